"""Tavrel from Python: keyed product aggregation through ctypes.

    import tavrel
    products = tavrel.aggregate([1, 1, 2, 2, 2, 3], [2, 3, 5, 7, 11, 13], [1, 2, 3])
    # [6.0, 385.0, 13.0]

aggregate(keys, values, groupkeys, products=None) multiplies each group's
product by the factor of every element whose key equals the group's key,
in one merging pass over both key lists, which are expected in ascending
order. help(tavrel.aggregate) has the whole contract: the pass, step by
step, what comes of keys out of order, and what may share memory.

Input. Each of keys, values and groupkeys may be a list, tuple or range,
an array.array, a numpy array (or what numpy makes one of, such as a
pandas Series), a memoryview or any object exporting a one-dimensional
buffer of numbers (a ctypes array, say). numpy is not required, and the
rules are the same with it or without it:

  - Contiguous float64 numpy arrays, array.array('d') and contiguous
    buffers of native doubles go to the module as they are, with no copy
    and no look at their elements.
  - Anything else is converted, element by element, by one rule for every
    argument and every type: an element is taken when its double is
    exactly its value, and refused otherwise. Python ints, numpy int64 and
    uint64, long doubles, Fractions and other real numbers are taken when
    they are doubles (2**53 + 2 and 2**60 are; 2**53 + 1 is not, nor
    Fraction(1, 3), nor 10**400). Keys must be exact: a rounded key could
    match another key's group. Factors follow the same rule: the module
    multiplies doubles, and a rounded factor would make the products of
    other numbers than the caller's, where big integers, Fractions and long
    doubles are chosen for their precision. Where rounding is meant, say
    so: float(x), x.astype(float).
  - ValueError, naming the argument, the position, the value (shortened)
    and its nearest double, for an element that is not exactly a double;
    ValueError for more than one dimension, lengths that differ, and
    products that share memory with an input that must be copied first
    (the module would read the copy, not the products as they change).
  - TypeError for what is not real numbers: None, strings (numeric ones
    too), bytes and other buffers of bytes, dicts, sets, complex numbers,
    Decimal, booleans, masked arrays, other objects, and a single number
    where an array is expected; and for products that cannot be updated in
    place.

Large calls run on several threads (`threads=`, with the same bits as
one call); `split` and `in_order` cut one call into independent calls for
hosts with their own pools; `tavrel.dask` runs one call as Dask tasks.

The module (Tavrel.so on Linux, Tavrel.dll on Windows) is found where
load(path) was pointed, else where the TAVREL_MODULE environment variable
points, else in the package's native/ folder (as the wheel installs it),
else beside the package (as the release archives hold it).
"""
from __future__ import annotations

import array
import ctypes
import numbers
from typing import TYPE_CHECKING, Optional, TypeVar, overload

from . import _module
from ._convert import doubles as _doubles
from ._convert import writable_doubles as _writable_doubles
from ._memory import check_apart as _check_apart
from ._memory import pointer as _pointer
from ._module import load, module_name, module_path
from ._numpy import numpy
from ._order import check_order as _check_order
from ._split import Part, in_order, split

if numpy is not None:
    from . import _threads
else:
    _threads = None

if TYPE_CHECKING:
    from ._convert import NewProducts, Products, Reals

    P = TypeVar("P", bound=Products)

__all__ = ["Part", "aggregate", "in_order", "load", "module_name", "module_path", "split"]
__version__ = "1.2.0"

_c_double = ctypes.c_double
_byref = ctypes.byref


def _threads_wanted(threads: object) -> Optional[int]:
    """threads as the most threads a call may use, or None for any number."""
    if threads is None:
        return None
    if isinstance(threads, bool) or not isinstance(threads, numbers.Integral) or (
            numpy is not None and isinstance(threads, numpy.bool_)):
        what = "None" if threads is None else type(threads).__name__
        raise TypeError(f"threads must be None or an int, not {what}")
    if threads < 1:
        raise ValueError(f"threads must be at least 1, not {threads}")
    return int(threads)


@overload
def aggregate(keys: Reals, values: Reals, groupkeys: Reals, products: None = None, *,
              check_order: bool = False, threads: Optional[int] = None) -> NewProducts: ...


@overload
def aggregate(keys: Reals, values: Reals, groupkeys: Reals, products: P, *,
              check_order: bool = False, threads: Optional[int] = None) -> P: ...


def aggregate(keys: Reals, values: Reals, groupkeys: Reals, products: Optional[P] = None, *,
              check_order: bool = False, threads: Optional[int] = None) -> NewProducts | P:
    """Multiplies products[i] by values[j] for every j with keys[j] == groupkeys[i].

    keys and values are the elements, one factor per key; groupkeys are the
    groups, one product each. Both key lists are expected in ascending
    order. The call is this pass, carried out on doubles:

        start = 0
        for i in range(len(groupkeys)):
            for j in range(start, len(keys)):
                if keys[j] == groupkeys[i]:
                    products[i] = products[i] * values[j]
                elif keys[j] > groupkeys[i]:
                    start = j  # the next group's scan begins on this element
                    break

    - Keys compare exactly, with IEEE == and >: no tolerance, -0.0 equals
      0.0, and a NaN key (element or group) never matches and never ends a
      scan. A scan that reaches the end leaves `start` where it was.
    - Each product is multiplied one factor at a time, in element order,
      from the value it held, in double precision: the bits of the loop
      above. So feeding the elements in consecutive chunks over the same
      products gives the bits of one call over all of them, and a product
      that no element matched is left as it was.
    - Keys out of order are not detected (see check_order) and the pass is
      followed as written: an element below a key before it can be missed
      by a cursor already past it; of repeated group keys the first takes
      the factors and the next are left as they were (unless no greater
      key follows, when each scans the rest again); a group below the one
      before sees nothing before the cursor.
    - products may share memory with the arrays the module reads as they
      are (contiguous float64): the result is that of the pass carried out
      step by step. Where an input must be converted first, the module
      would read a copy, so products sharing memory with it are refused.
    - The module keeps no state and allocates nothing; calls on different
      products may run at once in several threads (ctypes lets go of the
      GIL during the call) and share the read-only arrays.

    Each of keys, values and groupkeys takes a list, tuple, range,
    array.array, numpy array, memoryview or buffer of real numbers, each
    element exactly a double (see help(tavrel) for the rule and the
    refusals).

    Returns the products: a new array of ones multiplied in when `products`
    is None (a numpy array if numpy is present, else an array.array('d')),
    otherwise `products` itself, updated in place, which must then be a
    writable contiguous float64 array (numpy, array.array('d') or a buffer
    of doubles) as long as groupkeys.

    With check_order=True it first checks that the keys ascend (each at
    least the one before) and the group keys ascend strictly (no repeats,
    -0.0 and 0.0 being equal), leaving NaN keys out, since they match
    nothing wherever they are; it raises ValueError naming the first key
    out of order.

    threads: the most threads the call may run on (None, the default:
    every processor), with the same bits as one call. Each thread gets at
    least about two million elements and groups (below that, threads cost
    more than they gain), so smaller calls run on one thread; 1 is always
    one call. The call is cut into parts by the rule of split(); each
    thread checks that a part's keys and group keys ascend, then calls it;
    where any part's do not, the products are put back as they were and
    one call is made. Only with numpy: without it, every call is one call
    on one thread. Where products shares memory with an input, one call.

    Raises TypeError or ValueError, before calling the module, for input
    that is not real numbers, elements that are not exactly doubles,
    lengths that differ, arrays of more than one dimension, products that
    cannot be updated in place, or products sharing memory with an input
    that is copied; and for threads that are not None or an int of at
    least 1 (TypeError for floats and booleans, ValueError for 0 and
    negative counts).
    """
    most = _threads_wanted(threads)
    k = _doubles(keys, "keys")
    v = _doubles(values, "values")
    g = _doubles(groupkeys, "groupkeys")
    n, m = len(k), len(g)
    if len(v) != n:
        raise ValueError(f"values has {len(v)} elements and keys {n}: one factor per key")
    given = None
    if products is not None:
        given = _writable_doubles(products, m)
        if k is not keys or v is not values or g is not groupkeys:
            _check_apart(given, keys, k, "keys")
            _check_apart(given, values, v, "values")
            _check_apart(given, groupkeys, g, "groupkeys")
    if check_order:
        _check_order(k, "keys", False)
        _check_order(g, "groupkeys", True)
    fn = _module._aggregation or load()
    many = 1 if _threads is None or most == 1 else _threads.threads_for(n, m, most)
    if given is None:
        if numpy is not None:
            p = numpy.empty(m)
            if many == 1:  # on threads, each part's are set just before its call
                p.fill(1.0)
        else:
            p = array.array("d", [1.0]) * m
    else:
        p = given
    if many > 1:
        _threads.aggregate(fn, k, v, g, p, many, given is None, checked=check_order)
    else:
        fn(_pointer(k), _byref(_c_double(n)), _byref(_c_double(m)), _pointer(v), _pointer(g),
           _pointer(p))
    return p
