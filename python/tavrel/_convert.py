"""Arguments as doubles the module can read, and the refusals.

Contiguous float64 numpy arrays, array.array('d') and buffers of native
doubles are read where they are, with no copy and no look at their
elements. Anything else is converted into a new array, element by element,
by the exactness rule (see _exact), or refused.
"""
from __future__ import annotations

import array
import numbers
import struct
import sys
from typing import TYPE_CHECKING, Any, Sequence, SupportsFloat, Union

from . import _exact
from ._numpy import float64 as _float64
from ._numpy import masked as _masked
from ._numpy import ndarray as _ndarray
from ._numpy import numpy
from ._numpy import scalars as _numpy_scalars

if TYPE_CHECKING:
    from typing import Protocol

    import numpy.typing as npt
    from _typeshed import ReadableBuffer, WriteableBuffer

    class SupportsArray(Protocol):
        """What numpy makes an array of: its own arrays, a pandas Series."""

        def __array__(self) -> Any: ...

    # What each of keys, values and groupkeys may be, and products. numpy's
    # arrays are named by what they do, not by their type, so that these
    # stay exact where numpy is not installed.
    Reals = Union[Sequence[SupportsFloat], "array.array[Any]", ReadableBuffer, SupportsArray]
    Products = Union["array.array[float]", WriteableBuffer, SupportsArray]
    # The products made for the caller.
    NewProducts = Union[npt.NDArray[numpy.float64], "array.array[float]"]

# A buffer's format: an optional byte order, then one struct code.
_NATIVE_ORDER = "<" if sys.byteorder == "little" else ">"
_ORDERS = {"": _NATIVE_ORDER, "@": _NATIVE_ORDER, "=": _NATIVE_ORDER, "<": "<", ">": ">",
           "!": ">"}
# The struct and array.array code of each kind of number and size.
_INTEGERS = {"bhilqn": {2: "h", 4: "i", 8: "q"}, "BHILQN": {2: "H", 4: "I", 8: "Q"}}
_FLOATS = {2: "e", 4: "f", 8: "d"}


def _what(x: Any) -> str:
    return "None" if x is None else type(x).__name__


def _is_bool(e: Any) -> bool:
    return isinstance(e, bool) or (numpy is not None and isinstance(e, numpy.bool_))


def _refuse_element(x: Sequence[Any], kind: type, name: str) -> Exception:
    """The error for the first element of x of type `kind`, which is not a real number."""
    j = next(j for j, e in enumerate(x) if type(e) is kind)
    e = x[j]
    if isinstance(e, (list, tuple, _ndarray, array.array, memoryview)):
        return ValueError(f"{name} must have one dimension, but {name}[{j}] is a "
                          f"{_what(e)}")
    if _is_bool(e):
        return TypeError(f"{name}[{j}] is {e!r}: booleans are refused, pass 0.0 and 1.0 "
                         f"if numbers are meant")
    if isinstance(e, (str, bytes)):
        return TypeError(f"{name}[{j}] is the string {_exact.shorten(repr(e))}, not a number: "
                         f"convert it first")
    return TypeError(f"{name}[{j}] is {_exact.shorten(repr(e))} ({_what(e)}), not a real "
                     f"number")


def _from_sequence(x: Sequence[Any], name: str) -> "array.array[float]":
    """A list, tuple or range of real numbers as array('d')."""
    if isinstance(x, range):
        if len(x) and max(abs(x[0]), abs(x[-1])) > _exact.EXACT:
            _exact.check(x, name)
        return array.array("d", x)
    for kind in set(map(type, x)):
        if issubclass(kind, float):  # a double already (numpy.float64 too)
            continue
        if issubclass(kind, (bool, str, bytes, bytearray, complex)) or not issubclass(
                kind, numbers.Real) or (numpy is not None and issubclass(kind, numpy.bool_)):
            raise _refuse_element(x, kind, name)
        if issubclass(kind, numbers.Integral):
            _exact.check_integers(x, name, kind)
        elif not (numpy is not None and issubclass(kind, numpy.floating)
                  and numpy.dtype(kind).itemsize <= 8):
            _exact.check(x, name, kind)  # Fraction, long double, other reals
    return array.array("d", x)


def _from_array(x: "array.array[Any]", name: str) -> "array.array[float]":
    """An array.array of numbers as array('d'), itself if it is one."""
    if x.typecode == "d":
        return x
    if x.typecode in ("u", "w"):
        raise TypeError(f"{name} is an array.array of characters, not numbers")
    if x.itemsize >= 8 and x.typecode in "lLqQ":
        _exact.check_integers(x, name)
    return array.array("d", x)


def _from_numpy(x: Any, name: str) -> Any:
    """A numpy array of real numbers as contiguous float64, itself if it is one."""
    if isinstance(x, _masked):
        raise TypeError(f"{name} is a masked array, whose mask the module would not see: "
                        f"pass {name}.compressed() or {name}.filled(value)")
    if x.ndim != 1:
        if x.ndim == 0:
            raise TypeError(f"{name} must be an array of numbers, not a single number")
        raise ValueError(f"{name} must have one dimension, not {x.ndim}")
    kind = x.dtype.kind
    if kind in "iuf":
        j = _exact.first_inexact_in_array(x)
        if j is not None:
            raise _exact.refusal(name, j, x[j])
        return numpy.require(x, numpy.float64, ["C", "A"])
    if kind == "O":  # Python objects: judged as a list of them would be
        return _from_sequence(x.tolist(), name)
    if kind == "b":
        raise TypeError(f"{name} is an array of booleans: booleans are refused, pass "
                        f"{name}.astype(float) if numbers are meant")
    raise TypeError(f"{name} is an array of {x.dtype}, not real numbers")


def _itemsize(m: memoryview) -> int:
    """The size of m's items, which Python before 3.10 gives as 0 for an
    empty ctypes array; its format tells it still."""
    if m.itemsize or not m.format:
        return m.itemsize
    try:
        return struct.calcsize(m.format)
    except struct.error:
        return 0


def _from_buffer(m: memoryview, x: Any, name: str) -> Union[memoryview, "array.array[float]"]:
    """The buffer m of x (a memoryview, a ctypes array, ...): a view of
    native doubles where it holds them contiguously, else a converted copy.
    Buffers of bytes are refused: raw bytes read as small integers are
    rarely what is meant."""
    if m.ndim != 1:
        if m.ndim == 0:
            raise TypeError(f"{name} must be an array of numbers, not a single number "
                            f"({_what(x)})")
        raise ValueError(f"{name} must have one dimension, not {m.ndim}")
    order, code = _ORDERS.get(m.format[:-1]), m.format[-1:]
    native = order == _NATIVE_ORDER
    size = _itemsize(m)
    if code == "d" and native and size == 8 and m.c_contiguous:
        return m if m.format == "d" else m.cast("B").cast("d")
    if code == "?":
        raise TypeError(f"{name} is a buffer of booleans: booleans are refused, pass 0.0 "
                        f"and 1.0 if numbers are meant")
    if code in ("b", "B", "c"):
        raise TypeError(f"{name} is a buffer of bytes ({_what(x)}, format {m.format!r}): "
                        f"pass array.array('B', {name}) if its bytes are the numbers, or "
                        f"memoryview({name}).cast('d') if it holds doubles")
    if code in ("d", "f", "e"):
        struct_code = _FLOATS.get(size)
    else:
        struct_code = next((codes.get(size) for kinds, codes in _INTEGERS.items()
                            if code in kinds), None)
    if order is None or struct_code is None:
        raise TypeError(f"{name} is a buffer of format {m.format!r} ({_what(x)}), not real "
                        f"numbers this wrapper reads: pass an array.array or a numpy array")
    data = m.tobytes()  # in element order, whatever the strides
    if struct_code == "d" and native:
        return array.array("d", data)
    elements: Sequence[Any]
    if struct_code == "e" or not native:
        elements = [e for e, in struct.iter_unpack(order + struct_code, data)]
    else:
        elements = array.array(struct_code, data)
    if struct_code in ("q", "Q"):
        _exact.check_integers(elements, name)
    return array.array("d", elements)


def doubles(x: Any, name: str) -> Any:
    """x as doubles the module can read: x itself if it is contiguous float64
    (numpy, or array.array('d')), a view of it if it is a buffer of native
    doubles, else a converted copy."""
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
    if isinstance(x, (str, bytes, bytearray)):
        raise TypeError(f"{name} must be an array of real numbers, not {_what(x)}")
    if numpy is not None and hasattr(x, "__array__") and not isinstance(x, _numpy_scalars):
        return _from_numpy(numpy.asarray(x), name)  # pandas and the like
    if isinstance(x, (numbers.Number, _numpy_scalars)):
        raise TypeError(f"{name} must be an array of numbers, not a single number "
                        f"({_what(x)})")
    try:
        m = memoryview(x)
    except TypeError:
        raise TypeError(f"{name} must be a list, tuple, range, array.array, memoryview or "
                        f"numpy array of real numbers, not {_what(x)}") from None
    return _from_buffer(m, x, name)


def _is_native_doubles(m: memoryview) -> bool:
    return (m.ndim == 1 and _itemsize(m) == 8 and m.format[-1:] == "d"
            and _ORDERS.get(m.format[:-1]) == _NATIVE_ORDER)


def writable_doubles(products: Any, m: int) -> Any:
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
        length = len(products) if ok else 0
    elif type(products) is array.array:
        ok, length = products.typecode == "d", len(products)
    else:
        try:
            view = memoryview(products)
        except TypeError:
            view = None
        if view is not None and view.ndim > 1:
            raise ValueError(f"products must have one dimension, not {view.ndim}")
        ok = (view is not None and not view.readonly and view.c_contiguous
              and _is_native_doubles(view))
        length = len(view) if ok and view is not None else 0
    if not ok:
        raise TypeError("products must be a writable contiguous float64 array "
                        "(a numpy array, array.array('d') or a buffer of doubles), updated in "
                        "place")
    if length != m:
        raise ValueError(f"products has {length} elements and groupkeys {m}: "
                         f"one product per group")
    return products
