"""One call cut into independent calls with the same bits: the cut rule.

This is the rule of src/tavrel_split.h, step for step, with the same
constants, so that both make the same parts of the same input. It reads a
few keys around each cut (binary searches through indexing), never every
key. Why each condition holds is said there and in docs/design.md.

    parts = split(keys, groupkeys, 16)
    # every part checked: all(in_order(keys, groupkeys, p) for p in parts);
    # then each part called, on any thread, in any order:
    #     products[p.groups] = aggregate(keys[p.keys], values[p.keys],
    #                                    groupkeys[p.groups], products[p.groups],
    #                                    threads=1)
    # and if any check failed, one call over everything instead.
"""
from __future__ import annotations

import array
import math
from typing import TYPE_CHECKING, Any, List, NamedTuple, Optional, Tuple

from . import _memory
from ._convert import _is_native_doubles
from ._numpy import numpy
from ._order import first_out_of_order

if TYPE_CHECKING:
    from typing import Protocol

    from ._convert import Products, Reals

    class Keys(Protocol):
        """Keys read by position, one at a time: what _reader gives, and
        tavrel.dask's windows over the keys around a cut."""

        def __len__(self) -> int: ...

        def __getitem__(self, i: int) -> float: ...

# NaN keys a cut looks past, on each side, to find the keys around it; a cut
# inside a longer run of NaN keys is not made.
NAN_RUN = 256
# At most this many parts are made.
MAX_PARTS = 65536
# Far beyond any array: counts above it make one part.
_LIMIT = 1 << 50
_INF = math.inf

_NO, _YES, _DISORDER = 0, 1, 2


class Part(NamedTuple):
    """One independent call: the slice of elements (keys and values) and the
    slice of groups (group keys and products) it covers."""

    keys: slice
    groups: slice


# What _near finds: whether the cut can be made (_NO, _YES, _DISORDER), and
# where: elements [0, e) and groups [0, c) before it.
Found = Tuple[int, int, int]


def _next(a: Keys, start: int, stop: int) -> int:
    """The first position from start on, below stop, whose key is not NaN, or
    stop; -1 if more than NAN_RUN keys would have to be read."""
    p = start
    while p < stop:
        if p - start >= NAN_RUN:
            return -1
        x = a[p]
        if x == x:
            return p
        p += 1
    return stop


def _prev(a: Keys, stop: int) -> int:
    """The last position below stop whose key is not NaN, or -1 if there is
    none; -2 if more than NAN_RUN keys would have to be read."""
    p = stop - 1
    while p >= 0:
        if stop - 1 - p >= NAN_RUN:
            return -2
        x = a[p]
        if x == x:
            return p
        p -= 1
    return -1


def _key(a: Keys, i: int, n: int) -> Optional[float]:
    """The key at i or, where it is NaN, the first one after it that is not,
    +inf past the last; None if a long run of NaN keys hides it."""
    p = _next(a, i, n)
    if p < 0:
        return None
    return a[p] if p < n else _INF


def _searched(a: Keys, i: int, n: int) -> float:
    """The key at i as the binary searches read it: _key's, and where a long
    run of NaN keys hides it, above all, where NaN keys sorted last belong."""
    key = a[i]
    if key != key:
        found = _key(a, i, n)
        return _INF if found is None else found
    return key


def _bound(a: Keys, lo: int, hi: int, n: int, x: float, upper: bool) -> int:
    """The first position in [lo, hi) whose key (as _key gives it) is not
    below x (upper False) or is above x (upper True), or hi. A key hidden by
    a long run of NaN keys counts as above all, so that a search that lands
    among them goes on before them."""
    while lo < hi:
        mid = (lo + hi) >> 1
        key = _searched(a, mid, n)
        if (not key > x) if upper else key < x:
            lo = mid + 1
        else:
            hi = mid
    return lo


def _check(keys: Keys, n: int, groupkeys: Keys, m: int, e: int, c_lo: int, c: int) -> int:
    """Whether elements [0, e) and groups [0, c) can be called apart from the
    rest, given that both key lists ascend (the conditions of
    tavrel_cut_check)."""
    pa, pb = _prev(keys, e), _next(keys, e, n)
    gp, gn = _prev(groupkeys, c), _next(groupkeys, c, m)
    if pa == -2 or pb == -1 or gp == -2 or gn == -1:
        return _NO
    has_a, has_b = pa >= 0, pb < n
    a = keys[pa] if has_a else 0.0
    b = keys[pb] if has_b else 0.0
    if has_a and has_b and not a < b:
        return _DISORDER if a > b else _NO
    if gp >= 0 and gn < m and groupkeys[gp] > groupkeys[gn]:
        return _DISORDER
    if gp >= 0 and has_b and not groupkeys[gp] < b:
        return _NO
    if has_a:
        q, r = _prev(groupkeys, c_lo), _next(groupkeys, c_lo, m)
        if c < c_lo or q == -2 or r == -1:
            return _NO
        if q >= 0 and groupkeys[q] > a:
            return _NO
        if r < m and not groupkeys[r] > a and not (
                groupkeys[r] == a and has_b and q >= 0 and groupkeys[q] == a and c == c_lo):
            return _NO
        if q >= 0 and groupkeys[q] == a and has_b:
            qq = _prev(groupkeys, q)
            if qq == -2 or (qq >= 0 and not groupkeys[qq] < a):
                return _NO
    return _YES


def _near(keys: Keys, n: int, groupkeys: Keys, m: int, t: int) -> Found:
    """The cut nearest to where the merged order of elements and groups
    reaches t: (found, e, c), elements [0, e) and groups [0, c) before it."""
    # Where the merge of the two lists reaches t: an element goes before a
    # group whose key is not below its own.
    lo, hi = (t - m if t > m else 0), (t if t < n else n)
    while lo < hi:
        mid = (lo + hi) >> 1
        # A key hidden by a long run of NaN keys counts as above all.
        if _searched(keys, mid, n) <= _searched(groupkeys, t - mid - 1, m):
            lo = mid + 1
        else:
            hi = mid
    e = lo

    # Inside a run of equal keys the cut moves to the nearer end of it.
    moved = False
    while True:
        pa, pb = _prev(keys, e), _next(keys, e, n)
        if pa == -2 or pb == -1:
            return _NO, e, 0
        if pa < 0 or pb >= n or keys[pa] < keys[pb]:
            break
        if keys[pa] > keys[pb]:
            return _DISORDER, e, 0
        if moved:
            return _NO, e, 0
        run = keys[pa]
        first = _bound(keys, 0, pa, n, run, False)
        past = _bound(keys, pb, n, n, run, True)
        e = first if e - first <= past - e else past
        moved = True

    # The groups: those up to a (only one of key a, if b follows) before the
    # cut, those from b on after it, and those in between, which have no
    # elements, on the side the balance wants.
    if pa >= 0:
        a = keys[pa]
        if pb < n:
            c_lo = _bound(groupkeys, 0, m, m, a, False)
            following = _key(groupkeys, c_lo, m)
            if following is None:
                return _NO, e, 0
            if following == a:
                # The first group of key a goes before the cut; any repeat of
                # it, which gets nothing, after it.
                c_lo = _next(groupkeys, c_lo, m) + 1
                following = _key(groupkeys, c_lo, m)
                if following is None:
                    return _NO, e, 0
            c_hi = c_lo if following == a else _bound(groupkeys, c_lo, m, m, keys[pb], False)
        else:
            c_lo = _bound(groupkeys, 0, m, m, a, True)
            c_hi = m
    else:
        c_lo = 0
        c_hi = _bound(groupkeys, 0, m, m, keys[pb], False) if pb < n else m
    c = min(max(t - e, c_lo), c_hi)
    return _check(keys, n, groupkeys, m, e, c_lo, c), e, c


def _reader(x: Any, name: str) -> Keys:
    """x as something indexed by position that gives its numbers, with no
    copy: a memoryview of native doubles where x holds them contiguously
    (its items are then plain floats, the fastest to read), else x itself."""
    if numpy is not None and isinstance(x, numpy.ndarray):
        if x.ndim != 1:
            raise ValueError(f"{name} must have one dimension, not {x.ndim}")
        if x.dtype.kind not in "fiu":
            raise TypeError(f"{name} is an array of {x.dtype}, not real numbers")
        if x.dtype == numpy.float64 and x.dtype.isnative and x.flags.c_contiguous:
            # As "d" whatever byte order the dtype spells ("=d" cannot be indexed).
            return x.data.cast("B").cast("d")
        return x
    if isinstance(x, array.array):
        if x.typecode in ("u", "w"):
            raise TypeError(f"{name} is an array.array of characters, not numbers")
        return x
    if isinstance(x, (list, tuple, range)):
        return x
    try:
        view = memoryview(x)
    except TypeError:
        view = None
    if view is not None and view.ndim == 1 and _is_native_doubles(view):
        if view.format == "d":
            return view
        if view.c_contiguous:  # "<d", "=d" (ctypes arrays, ...): as "d"
            return view.cast("B").cast("d")
    raise TypeError(f"{name} must be a numpy array, array.array, buffer of doubles, list, "
                    f"tuple or range, not {type(x).__name__}")


def _extent(x: Any) -> Optional[Tuple[int, int]]:
    """The bytes x's elements lie within, as (first, past), or None where they
    are not in memory of their own (a list, a range)."""
    where = _memory.span(x)
    if where is None:
        return None
    start, step, count, size = where
    last = start + (count - 1) * step if count > 0 else start
    return min(start, last), max(start, last) + size


def _overlaps(x: Any, y: Any) -> bool:
    a, b = _extent(x), _extent(y)
    return a is not None and b is not None and a[0] < b[1] and b[0] < a[1]


def _whole(n: int, m: int) -> Part:
    return Part(slice(0, n), slice(0, m))


def split(keys: Reals, groupkeys: Reals, parts: int, *, values: Optional[Reals] = None,
          products: Optional[Products] = None) -> List[Part]:
    """Cuts one aggregation into at most `parts` independent calls.

    Returns a list of Part(keys, groups), consecutive and in order, each a
    pair of slices: the elements (of keys and values) and the groups (of
    groupkeys and products) one call covers. Calling the module on every
    part gives the same bits as one call over everything, provided every
    part passes in_order(keys, groupkeys, part); where any fails, make one
    call instead. Where the products are updated in place (given by the
    caller), check every part before calling any:

        from concurrent.futures import ThreadPoolExecutor
        parts = tavrel.split(keys, groupkeys, 8)
        with ThreadPoolExecutor(8) as pool:
            if all(pool.map(lambda p: tavrel.in_order(keys, groupkeys, p), parts)):
                def call(p):
                    k, g = p
                    products[g] = tavrel.aggregate(keys[k], values[k], groupkeys[g],
                                                   products[g], threads=1)
                list(pool.map(call, parts))
            else:
                tavrel.aggregate(keys, values, groupkeys, products)

    (With numpy arrays the slices are views and `products[g]` is updated
    where it is; with array.array they are copies, and the assignment puts
    the part's products back.)

    The parts are balanced by elements and groups together. A cut is made
    only where it is exact: out of a run of equal keys, with the groups
    arranged around it as the rule needs; where none is found near a
    wanted cut, it is left out, so there may be fewer parts, down to one:
    where the keys around a cut do not ascend, where a run of more than
    NAN_RUN NaN keys covers it, or where `products` (if given) shares
    memory with keys, values or groupkeys. One part is the whole call, and
    needs no check.

    keys and groupkeys are numpy arrays, array.array, buffers of doubles
    (memoryviews, ctypes arrays), lists or tuples, the same ones the calls
    are made on. split reads a few of their keys around
    each cut (binary searches), not all of them, and so neither converts
    nor checks them: pass them as aggregate() will read them.
    """
    if isinstance(parts, bool) or not isinstance(parts, int):
        raise TypeError(f"parts must be an int, not {type(parts).__name__}")
    if parts < 1:
        raise ValueError(f"parts must be at least 1, not {parts}")
    k, g = _reader(keys, "keys"), _reader(groupkeys, "groupkeys")
    n, m = len(k), len(g)
    if parts == 1 or n == 0 or m == 0 or n > _LIMIT or m > _LIMIT:
        return [_whole(n, m)]
    if products is not None and any(_overlaps(products, x)
                                    for x in (keys, values, groupkeys) if x is not None):
        return [_whole(n, m)]
    count = min(parts, MAX_PARTS)

    # Cut j is wanted where the merged order reaches j/count of n + m.
    w = n + m
    step, rest = divmod(w, count)
    cuts = [(0, 0)]
    for j in range(1, count):
        t = j * step + j * rest // count
        found, e, c = _near(k, n, g, m, t)
        if found == _DISORDER:
            return [_whole(n, m)]
        e_prev, c_prev = cuts[-1]
        if found != _YES or e < e_prev or c < c_prev or (e == e_prev and c == c_prev) or (
                e == n and c == m):
            continue
        cuts.append((e, c))
    cuts.append((n, m))
    return [Part(slice(e0, e1), slice(c0, c1))
            for (e0, c0), (e1, c1) in zip(cuts, cuts[1:])]


def ascending(a: Any) -> bool:
    """Whether the keys of a (a numpy array, or a sequence of numbers)
    ascend: each at least the last one before it that is not NaN (NaN keys
    left out)."""
    return first_out_of_order(a, False) is None


def _as_numpy(x: Keys) -> Any:
    """Keys from _reader as a numpy array, with no copy, where numpy is
    present and they are a buffer (an array.array, a memoryview, strided
    too); else as they are."""
    if numpy is not None and isinstance(x, (array.array, memoryview)):
        return numpy.asarray(x)
    return x


def in_order(keys: Reals, groupkeys: Reals, part: Tuple[slice, slice]) -> bool:
    """Whether the part's keys ascend and its group keys ascend (NaN keys left
    out, repeats allowed): the check each part of split() must pass before
    the parts are called apart. keys and groupkeys are those given to
    split(). It reads every key of the part once, in numpy's loops where
    numpy is present."""
    ks, gs = part
    return (ascending(_as_numpy(_reader(keys, "keys"))[ks])
            and ascending(_as_numpy(_reader(groupkeys, "groupkeys"))[gs]))
