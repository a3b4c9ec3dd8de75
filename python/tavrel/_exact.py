"""The exactness rule: an element is taken when its double is exactly its
value, and refused otherwise, with a message that names it.

Every argument follows it. For keys, a rounded key could match another
key's group, which merges groups in silence. For factors, the module
multiplies doubles: a rounded factor would give the products of other
numbers than the caller's, where the types that can hold such numbers
(big integers, Fraction, long double) are chosen for their precision. One
rule for all leaves the rounding to the caller: float(x) or
x.astype(float) says it is meant.
"""
from __future__ import annotations

import math
import numbers
import sys
from fractions import Fraction
from itertools import compress, repeat
from operator import is_
from typing import Any, Optional, Sequence, Tuple

# Integers up to this size, either sign, are all exact as doubles; beyond
# it, an integer is exact when its odd part is below it too.
EXACT = 2 ** 53
_LONG = 10 ** 40  # integers shown in full up to this size


def _digits(a: int) -> int:
    """The number of decimal digits of a > 0, without str(), which Python
    limits to 4300 digits."""
    n = int((a.bit_length() - 1) * 0.30102999566398120) + 1
    return n + 1 if a >= 10 ** n else n


def _short(e: Any) -> Tuple[str, str]:
    """e for a message, in full if short, else its head and tail; and what
    was left out, if anything."""
    if isinstance(e, numbers.Integral) and not isinstance(e, bool):
        i = int(e)
        if -_LONG < i < _LONG:
            return str(i), ""
        a, n = abs(i), _digits(abs(i))
        return f"{'-' if i < 0 else ''}{a // 10 ** (n - 12)}...{a % 10 ** 6:06d}", f"{n} digits"
    if isinstance(e, Fraction):
        (top, over), (bottom, under) = _short(e.numerator), _short(e.denominator)
        return f"{top}/{bottom}", " over ".join(filter(None, (over, under)))
    try:
        s = str(e)
    except Exception:  # a str() that fails is no reason to hide the refusal
        s = object.__repr__(e)
    return (s, "") if len(s) <= 40 else (f"{s[:24]}...{s[-12:]}", f"{len(s)} characters")


def shorten(e: Any) -> str:
    """e for a message, shortened."""
    text, left_out = _short(e)
    return f"{text} ({left_out})" if left_out else text


def describe(e: Any) -> str:
    """e for a message, shortened, with its type."""
    text, left_out = _short(e)
    return f"{text} ({type(e).__name__}{', ' + left_out if left_out else ''})"


def nearest(e: Any) -> Optional[float]:
    """The double nearest to the real number e, or None beyond their range."""
    try:
        d = float(int(e)) if isinstance(e, numbers.Integral) else float(e)
    except OverflowError:
        return None
    return None if math.isinf(d) and d != e else d


def is_exact(e: Any) -> bool:
    """Whether the real number e is exactly its double. Integers compare as
    Python ints, since numpy compares its own as doubles."""
    if isinstance(e, numbers.Integral):
        i = int(e)
        return -EXACT <= i <= EXACT or nearest(i) == i
    d = nearest(e)
    return d is not None and (bool(d == e) or (d != d and e != e))


def refusal(name: str, j: int, e: Any) -> ValueError:
    """The error for element j of argument `name`, which is not exactly a double."""
    shown = describe(e)
    if name == "values":
        why = "its factor would be another number"
    else:
        why = "keys that differ could match one group"
    d = nearest(e)
    if d is None:
        return ValueError(f"{name}[{j}] is {shown}, beyond the range of doubles "
                          f"(+-{sys.float_info.max!r}): {why}")
    return ValueError(f"{name}[{j}] is {shown}, which is not a double: the nearest is {d!r}, "
                      f"and {why}; convert it with float() first if rounding is meant")


def first_inexact(x: Sequence[Any], kind: Optional[type] = None) -> Optional[int]:
    """The position of the first element of x (of type `kind`, if given)
    that is not exactly a double, or None."""
    for j, e in enumerate(x):
        if (kind is None or type(e) is kind) and not is_exact(e):
            return j
    return None


def check(x: Sequence[Any], name: str, kind: Optional[type] = None) -> None:
    """Raises for the first element of x (of type `kind`, if given) that is
    not exactly a double."""
    j = first_inexact(x, kind)
    if j is not None:
        raise refusal(name, j, x[j])


def check_integers(x: Sequence[Any], name: str, kind: Optional[type] = None) -> None:
    """check() for integers, with a first look that only finds their
    largest magnitude: most never pass 2**53."""
    mine = x if kind is None else compress(x, map(is_, map(type, x), repeat(kind)))
    if max(map(int.__abs__, map(int, mine)), default=0) > EXACT:
        check(x, name, kind)


def first_inexact_in_array(x: Any) -> Optional[int]:
    """first_inexact() for a numpy array of integers or floats, vectorised."""
    import numpy

    kind, size = x.dtype.kind, x.dtype.itemsize
    if kind in "iu" and size >= 8:
        # As Python ints: numpy compares uint64 with an int as doubles.
        if not len(x) or (int(x.min()) >= -EXACT and int(x.max()) <= EXACT):
            return None
        if not x.dtype.isnative:
            x = x.astype(x.dtype.newbyteorder("="))
        # Magnitudes as uint64 (-2**63 too); exact when the odd part, the
        # magnitude over its lowest set bit, has at most 53 bits.
        u = x.view(numpy.uint64)
        if kind == "i":
            u = numpy.where(x < 0, ~u + numpy.uint64(1), u)
        big = numpy.flatnonzero(u > numpy.uint64(EXACT))
        m = u[big]
        bad = big[m // (m & (~m + numpy.uint64(1))) >= numpy.uint64(EXACT)]
    elif kind == "f" and size > 8:  # long double: exact when its double compares equal
        with numpy.errstate(over="ignore", invalid="ignore"):
            d = x.astype(numpy.float64)
        bad = numpy.flatnonzero((d != x) & (x == x))
    else:
        return None
    return int(bad[0]) if len(bad) else None
