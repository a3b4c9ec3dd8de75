"""Tavrel from Python: keyed product aggregation through ctypes.

    import tavrel
    products = tavrel.aggregate(keys, values, groupkeys)

`aggregate` multiplies each group's product by the factor of every element
whose key equals the group's key, in one merging pass; both key lists are
expected in ascending order (tavrel.h has the whole contract).

It takes lists, tuples, ranges, array.array and numpy arrays of real
numbers, and refuses anything else before the call, with the same rules
whether numpy is installed or not:

  - TypeError for what is not real numbers: None, strings (numeric ones
    too), bytes, dicts, sets, complex numbers, booleans, masked arrays,
    other objects, and a single number where an array is expected;
  - ValueError for integers beyond +-2**53, which have no exact double
    (2**53 + 1 would become 2**53 and match its group), for arrays of more
    than one dimension, and for lengths that differ.

Contiguous float64 numpy arrays and array.array('d') are handed to the
module as they are, with no copy and no look at their elements; anything
else is converted first. numpy is not required.

Large calls run on several threads (`threads=`, with the same bits as
one call); `split` and `in_order` cut one call into independent calls for
hosts with their own pools; `tavrel.dask` runs one call as Dask tasks.

The module is found where `load(path)` was pointed, else where the
TAVREL_MODULE environment variable points, else inside this package (as
the wheel installs it), else beside the package (as the release archives
hold it).
"""
import array
import ctypes
import numbers
import operator
import os
import sys
from itertools import compress, islice, repeat

try:
    import numpy
except ImportError:  # plain sequences work without it
    numpy = None

from ._split import Part, in_order, split

if numpy is not None:
    from . import _threads
else:  # without numpy every call is one call, on one thread
    _threads = None

__all__ = ["Part", "aggregate", "in_order", "load", "module_name", "module_path", "split"]
__version__ = "1.2.0"

# Integers up to this size, either sign, are exact as doubles; from 2**53 on
# some are not, and distinct keys would collapse into one.
_EXACT = 2 ** 53

if numpy is not None:
    _ndarray = numpy.ndarray
    _masked = numpy.ma.MaskedArray
    _float64 = numpy.dtype(numpy.float64)
    _numpy_scalars = (numpy.generic,)
else:  # isinstance(x, ()) is always False
    _ndarray = _masked = _numpy_scalars = ()
    _float64 = None

_aggregation = None
_module_path = None
_no_bytes = ctypes.c_char * 0


def module_name():
    """The module's file name on this platform."""
    return "Tavrel.dll" if sys.platform.startswith(("win", "cygwin")) else "Tavrel.so"


def _default_places():
    package = os.path.dirname(os.path.abspath(__file__))
    return [(os.path.join(package, module_name()), "inside the package"),
            (os.path.join(os.path.dirname(package), module_name()), "beside the package")]


def load(path=None):
    """Loads the module, from `path` if given, and returns its routine.

    Without a path: the TAVREL_MODULE environment variable if set, else the
    module inside this package, else the one beside it. The module loaded
    stays in use for the process.
    """
    global _aggregation, _module_path
    if path is None and _aggregation is not None:
        return _aggregation
    if path is not None:
        places = [(os.fspath(path), "the path given")]
    elif os.environ.get("TAVREL_MODULE"):
        places = [(os.environ["TAVREL_MODULE"], "TAVREL_MODULE")]
    else:
        places = _default_places()
    for place, _ in places:
        if os.path.isfile(place):
            try:
                fn = ctypes.CDLL(os.path.abspath(place)).aggregation
            except (OSError, AttributeError) as e:
                raise OSError(f"cannot load the Tavrel module {place}: {e}") from e
            fn.argtypes = [ctypes.c_void_p] * 6
            fn.restype = None
            _aggregation, _module_path = fn, os.path.abspath(place)
            return fn
    looked = ", ".join(f"{place} ({how})" for place, how in places)
    raise OSError(f"cannot find the Tavrel module: looked for {looked}; "
                  f"call tavrel.load(path) or set TAVREL_MODULE to the module's path")


def module_path():
    """The path of the module in use, loading it first if need be."""
    load()
    return _module_path


# Input: what the module can read, and the refusals.

def _what(x):
    return "None" if x is None else type(x).__name__


def _too_large(name, j, key):
    return ValueError(f"{name}[{j}] is {key}, beyond +-2**53: integers that large have no "
                      f"exact double, and distinct keys would become one; pass floats "
                      f"if rounding is meant")


def _refuse_element(x, kind, name):
    """The error for the first element of x of type `kind`, which is not a real number."""
    j = next(j for j, e in enumerate(x) if type(e) is kind)
    e = x[j]
    if isinstance(e, (list, tuple, _ndarray, array.array)):
        return ValueError(f"{name} must have one dimension, but {name}[{j}] is a "
                          f"{_what(e)}")
    if isinstance(e, (bool, numpy.bool_) if numpy is not None else bool):
        return TypeError(f"{name}[{j}] is {e!r}: booleans are refused, pass 0.0 and 1.0 "
                         f"if numbers are meant")
    if isinstance(e, (str, bytes)):
        return TypeError(f"{name}[{j}] is the string {e!r}, not a number: convert it "
                         f"first")
    return TypeError(f"{name}[{j}] is {e!r} ({_what(e)}), not a real number")


def _refuse_too_large(x, name, kind=None):
    """Raises for the first integer of x (of type `kind`, if given) beyond
    +-2**53; x is known to hold one. As Python ints: abs() of numpy's
    lowest int64 would wrap around."""
    j = next(j for j, e in enumerate(x)
             if (kind is None or type(e) is kind) and abs(int(e)) > _EXACT)
    raise _too_large(name, j, x[j])


def _check_integers(x, kind, name):
    """Refuses the integers of type `kind` in x that are beyond +-2**53."""
    mine = compress(x, map(operator.is_, map(type, x), repeat(kind)))
    if max(map(abs, map(int, mine)), default=0) > _EXACT:
        _refuse_too_large(x, name, kind)


def _from_sequence(x, name):
    """A list, tuple or range of real numbers as array('d')."""
    if isinstance(x, range):
        if len(x) and max(abs(x[0]), abs(x[-1])) > _EXACT:
            _refuse_too_large(x, name)
        return array.array("d", x)
    for kind in set(map(type, x)):
        if kind is float:
            continue
        if issubclass(kind, (bool, str, bytes, bytearray, complex)) or not issubclass(
                kind, numbers.Real) or (numpy is not None and issubclass(kind, numpy.bool_)):
            raise _refuse_element(x, kind, name)
        if issubclass(kind, numbers.Integral):
            _check_integers(x, kind, name)
    return array.array("d", x)


def _from_array(x, name):
    """An array.array of numbers as array('d'), itself if it is one."""
    if x.typecode == "d":
        return x
    if x.typecode in ("u", "w"):
        raise TypeError(f"{name} is an array.array of characters, not numbers")
    if x.itemsize >= 8 and len(x) and max(-min(x), max(x)) > _EXACT:
        _refuse_too_large(x, name)
    return array.array("d", x)


def _from_numpy(x, name):
    """A numpy array of real numbers as contiguous float64, itself if it is one."""
    if isinstance(x, _masked):
        raise TypeError(f"{name} is a masked array, whose mask the module would not see: "
                        f"pass {name}.compressed() or {name}.filled(value)")
    if x.ndim != 1:
        if x.ndim == 0:
            raise TypeError(f"{name} must be an array of numbers, not a single number")
        raise ValueError(f"{name} must have one dimension, not {x.ndim}")
    kind = x.dtype.kind
    if kind == "f":
        return numpy.require(x, numpy.float64, ["C", "A"])
    if kind in "iu":
        if x.dtype.itemsize >= 8 and len(x) and (x.min() < -_EXACT or x.max() > _EXACT):
            j = int(numpy.flatnonzero((x < -_EXACT) | (x > _EXACT))[0])
            raise _too_large(name, j, int(x[j]))
        return x.astype(numpy.float64)
    if kind == "O":  # Python objects: judged as a list of them would be
        return _from_sequence(x.tolist(), name)
    if kind == "b":
        raise TypeError(f"{name} is an array of booleans: booleans are refused, pass "
                        f"{name}.astype(float) if numbers are meant")
    raise TypeError(f"{name} is an array of {x.dtype}, not real numbers")


def _doubles(x, name):
    """x as doubles the module can read: x itself if it is contiguous float64
    (numpy, or array.array('d')), else a converted copy."""
    if isinstance(x, _ndarray):
        # The usual case first, with no look at the elements.
        if x.dtype == _float64 and x.ndim == 1 and type(x) is not _masked:
            flags = x.flags
            if flags.c_contiguous and flags.aligned:
                return x
        return _from_numpy(x, name)
    if type(x) is array.array:
        return _from_array(x, name)
    if isinstance(x, (list, tuple, range)):
        return _from_sequence(x, name)
    if numpy is not None and hasattr(x, "__array__") and not isinstance(x, _numpy_scalars):
        return _from_numpy(numpy.asarray(x), name)  # pandas and the like
    if isinstance(x, (numbers.Number, _numpy_scalars)):
        raise TypeError(f"{name} must be an array of numbers, not a single number "
                        f"({_what(x)})")
    raise TypeError(f"{name} must be a list, tuple, range, array.array or numpy array of "
                    f"real numbers, not {_what(x)}")


def _writable_doubles(products, m):
    """products, if the module can update it in place and it has m slots."""
    if isinstance(products, _ndarray):
        if isinstance(products, _masked):
            raise TypeError("products is a masked array, whose mask the module would not see: "
                            "pass a plain float64 array")
        if products.ndim > 1:
            raise ValueError(f"products must have one dimension, not {products.ndim}")
        flags = products.flags
        ok = (products.dtype == _float64 and products.ndim == 1 and flags.c_contiguous
              and flags.aligned and flags.writeable)
    else:
        ok = type(products) is array.array and products.typecode == "d"
    if not ok:
        raise TypeError("products must be a writable contiguous float64 array "
                        "(a numpy array or array.array('d')), updated in place")
    if len(products) != m:
        raise ValueError(f"products has {len(products)} elements and groupkeys {m}: "
                         f"one product per group")
    return products


def _first_out_of_order(a, strictly):
    """The positions (before, after) of the first two keys of a, NaN keys
    left out, where `after` is below `before` (or equal to it, if strictly);
    or None where they ascend."""
    if len(a) < 2:
        return None
    if isinstance(a, _ndarray):
        ahead = a[:-1] < a[1:] if strictly else a[:-1] <= a[1:]
        if ahead.all():
            return None
        # A NaN key fails every compare; look again without them.
        kept = numpy.flatnonzero(~numpy.isnan(a))
        b = a[kept]
        ahead = b[:-1] < b[1:] if strictly else b[:-1] <= b[1:]
        behind = numpy.flatnonzero(~ahead)
        return (int(kept[behind[0]]), int(kept[behind[0] + 1])) if len(behind) else None
    ahead = operator.lt if strictly else operator.le
    if all(map(ahead, a, islice(a, 1, None))):
        return None
    before = None
    for j, key in enumerate(a):
        if key != key:  # NaN
            continue
        if before is not None and not ahead(a[before], key):
            return before, j
        before = j
    return None


def _check_order(a, name, strictly):
    where = _first_out_of_order(a, strictly)
    if where is not None:
        before, after = where
        how = "strictly ascending order" if strictly else "ascending order"
        raise ValueError(f"{name} is not in {how}: {name}[{after}] = {float(a[after])!r} "
                         f"comes after {name}[{before}] = {float(a[before])!r}")


def _pointer(a):
    """The address of a's first element, for the module. A view of no
    bytes takes any writable buffer, an empty one too."""
    try:
        return ctypes.byref(_no_bytes.from_buffer(a))
    except TypeError:  # a read-only numpy array
        return ctypes.c_void_p(a.ctypes.data)


def _threads_wanted(threads):
    if threads is None:
        return None
    if isinstance(threads, bool) or not isinstance(threads, numbers.Integral) or (
            numpy is not None and isinstance(threads, numpy.bool_)):
        raise TypeError(f"threads must be None or an int, not {_what(threads)}")
    if threads < 1:
        raise ValueError(f"threads must be at least 1, not {threads}")
    return int(threads)


def aggregate(keys, values, groupkeys, products=None, *, check_order=False, threads=None):
    """Multiplies products[i] by values[j] for every j with keys[j] == groupkeys[i].

    keys and values are the elements, one factor per key; groupkeys are the
    groups. Each takes a list, tuple, range, array.array or numpy array of
    real numbers (see the module's help for what is refused).

    Returns the products: a new array of ones multiplied in when `products`
    is None (a numpy array if numpy is present, else an array.array('d')),
    otherwise `products` itself, updated in place, which must then be a
    writable contiguous float64 array (numpy or array.array('d')) as long
    as groupkeys.

    With check_order=True it first checks that the keys ascend (each at
    least the one before) and the group keys ascend strictly (no repeats),
    leaving NaN keys out, since they match nothing wherever they are; it
    raises ValueError naming the first key out of order. Without it, keys
    out of order are not detected, and the module follows its pass: an
    element whose key is below an earlier one can be missed.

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
    that is not real numbers, integers beyond +-2**53, lengths that
    differ, arrays of more than one dimension, or products that cannot be
    updated in place; and for threads that are not None or an int of at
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
    if products is not None:
        products = _writable_doubles(products, m)
    if check_order:
        _check_order(k, "keys", False)
        _check_order(g, "groupkeys", True)
    fn = _aggregation or load()
    if _threads is not None:
        many = _threads.threads_for(n, m, most)
        if many > 1:
            return _threads.aggregate(fn, k, v, g, products, many, checked=check_order)
    if products is None:
        if numpy is not None:
            p = numpy.empty(m)
            p.fill(1.0)
        else:
            p = array.array("d", [1.0]) * m
    else:
        p = products
    fn(_pointer(k), ctypes.byref(ctypes.c_double(n)), ctypes.byref(ctypes.c_double(m)),
       _pointer(v), _pointer(g), _pointer(p))
    return p
