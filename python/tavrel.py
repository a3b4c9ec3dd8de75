"""Tavrel from Python: keyed product aggregation through ctypes.

    import tavrel
    products = tavrel.aggregate(keys, values, groupkeys)

`aggregate` multiplies each group's product by the factor of every element
whose key equals the group's key, in one merging pass; both key lists are
expected in ascending order (see tavrel.h for the whole contract). It takes
numpy arrays or any sequences of numbers. Contiguous float64 numpy arrays
and array.array('d') objects are handed to the module as they are, with no
copy; anything else is converted first. numpy is not required.

The module is found beside this file, or where the TAVREL_MODULE
environment variable points, or wherever `load(path)` was given.
"""
import array
import ctypes
import os
import sys

try:
    import numpy
except ImportError:  # plain sequences work without it
    numpy = None

__all__ = ["aggregate", "load", "module_name"]

_DOUBLE_P = ctypes.POINTER(ctypes.c_double)
_aggregation = None


def module_name():
    """The module's file name on this platform."""
    return "Tavrel.dll" if sys.platform.startswith(("win", "cygwin")) else "Tavrel.so"


def load(path=None):
    """Loads the module, from `path` if given, and returns its routine.

    Without a path: the TAVREL_MODULE environment variable if set, else the
    module beside this file. The module loaded stays in use for the process.
    """
    global _aggregation
    if path is None and _aggregation is not None:
        return _aggregation
    if path is not None:
        places = [os.fspath(path)]
    elif os.environ.get("TAVREL_MODULE"):
        places = [os.environ["TAVREL_MODULE"]]
    else:
        places = [os.path.join(os.path.dirname(os.path.abspath(__file__)), module_name())]
    for place in places:
        if os.path.isfile(place):
            try:
                fn = ctypes.CDLL(os.path.abspath(place)).aggregation
            except (OSError, AttributeError) as e:
                raise OSError(f"cannot load the Tavrel module {place}: {e}") from e
            fn.argtypes = [_DOUBLE_P] * 6
            fn.restype = None
            _aggregation = fn
            return fn
    how = ("the path given" if path is not None
           else "TAVREL_MODULE" if os.environ.get("TAVREL_MODULE")
           else "beside tavrel.py")
    raise OSError(f"cannot find the Tavrel module: looked for {', '.join(places)} ({how}); "
                  f"call tavrel.load(path) or set TAVREL_MODULE to the module's path")


def _is_doubles(x):
    """Whether x can go to the module as it is: contiguous 1-D float64."""
    if numpy is not None and isinstance(x, numpy.ndarray):
        return x.dtype == numpy.float64 and x.ndim == 1 and x.flags.c_contiguous
    return isinstance(x, array.array) and x.typecode == "d"


def _dimensions(x):
    if numpy is not None and isinstance(x, numpy.ndarray):
        return x.ndim
    try:
        return memoryview(x).ndim
    except TypeError:
        return 1


def _doubles(x, name):
    """x as contiguous float64, with no copy where it already is."""
    dimensions = _dimensions(x)
    if dimensions != 1:
        raise ValueError(f"{name} must have one dimension, not {dimensions}")
    if _is_doubles(x):
        return x
    if numpy is not None:
        try:
            out = numpy.ascontiguousarray(x, dtype=numpy.float64)
        except (TypeError, ValueError) as e:
            raise TypeError(f"{name} must be a sequence of numbers: {e}") from e
        if out.ndim != 1:
            raise ValueError(f"{name} must have one dimension, not {out.ndim}")
        return out
    if isinstance(x, (list, tuple)) and x and isinstance(x[0], (list, tuple)):
        raise ValueError(f"{name} must have one dimension, not a sequence of sequences")
    try:
        return array.array("d", x)
    except TypeError as e:
        raise TypeError(f"{name} must be a flat sequence of numbers: {e}") from e


def _pointer(x):
    if numpy is not None and isinstance(x, numpy.ndarray):
        return x.ctypes.data_as(_DOUBLE_P)
    return ctypes.cast(x.buffer_info()[0], _DOUBLE_P)


def _writable_doubles(products):
    """Whether products is an array the module can update in place."""
    dimensions = _dimensions(products)
    if dimensions != 1:
        raise ValueError(f"products must have one dimension, not {dimensions}")
    writable = not (numpy is not None and isinstance(products, numpy.ndarray)) \
        or products.flags.writeable
    return _is_doubles(products) and writable


def aggregate(keys, values, groupkeys, products=None):
    """Multiplies products[i] by values[j] for every j with keys[j] == groupkeys[i].

    keys and values are the elements, one factor per key; groupkeys are the
    groups. Returns the products: a new array of ones multiplied in when
    `products` is None (a numpy array if numpy is present, else an
    array.array('d')), otherwise `products` itself, updated in place, which
    must then be a writable contiguous float64 array (numpy or
    array.array('d')) as long as groupkeys.

    Raises ValueError or TypeError, before calling the module, for lengths
    that differ, arrays of more than one dimension, or products that cannot
    be updated in place.
    """
    k = _doubles(keys, "keys")
    v = _doubles(values, "values")
    g = _doubles(groupkeys, "groupkeys")
    if len(v) != len(k):
        raise ValueError(f"values has {len(v)} elements and keys {len(k)}: one factor per key")
    if products is None:
        p = numpy.ones(len(g)) if numpy is not None else array.array("d", [1.0]) * len(g)
    else:
        if not _writable_doubles(products):
            raise TypeError("products must be a writable contiguous float64 array "
                            "(a numpy array or array.array('d')), updated in place")
        p = products
        if len(p) != len(g):
            raise ValueError(f"products has {len(p)} elements and groupkeys {len(g)}: "
                             f"one product per group")
    fn = load()
    nkeys, ngroups = ctypes.c_double(len(k)), ctypes.c_double(len(g))
    fn(_pointer(k), ctypes.byref(nkeys), ctypes.byref(ngroups), _pointer(v), _pointer(g),
       _pointer(p))
    return p
