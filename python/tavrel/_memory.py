"""Where arrays lie in memory: the addresses handed to the module, and
whether the products share memory with an input that was copied.

The module reads its arguments step by step, so products may overlap the
arrays it is given. An input converted before the call is another matter:
the module reads the copy, and does not see the products change the
original during the call. aggregate() refuses that case.
"""
from __future__ import annotations

import array
import ctypes
from typing import Any, Optional, Tuple

from ._numpy import ndarray as _ndarray
from ._numpy import numpy

_no_bytes = ctypes.c_char * 0

# A run of elements in memory: the address of the first, the step from one
# to the next (negative for a reversed view), their number and size.
Span = Tuple[int, int, int, int]


class _Buffer(ctypes.Structure):
    """Python's Py_buffer, as PyObject_GetBuffer fills it."""

    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.c_void_p),
                ("len", ctypes.c_ssize_t), ("itemsize", ctypes.c_ssize_t),
                ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.POINTER(ctypes.c_ssize_t)),
                ("strides", ctypes.POINTER(ctypes.c_ssize_t)), ("suboffsets", ctypes.c_void_p),
                ("internal", ctypes.c_void_p)]


_PyBUF_RECORDS_RO = 0x001C  # strides and format; no writable buffer asked for
_python = getattr(ctypes, "pythonapi", None)  # CPython's own C API
if _python is not None:
    _get_buffer = _python.PyObject_GetBuffer
    _get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_Buffer), ctypes.c_int]
    _get_buffer.restype = ctypes.c_int
    _release_buffer = _python.PyBuffer_Release
    _release_buffer.argtypes = [ctypes.POINTER(_Buffer)]
    _release_buffer.restype = None


def _buffer_span(x: Any) -> Span:
    """The span of a one-dimensional buffer, read-only ones too, which
    ctypes' from_buffer does not take."""
    if _python is None:
        raise NotImplementedError("this Python has no C API for ctypes to find where a buffer "
                                  "lies: pass a writable buffer or a numpy array")
    view = _Buffer()
    _get_buffer(x, ctypes.byref(view), _PyBUF_RECORDS_RO)
    try:
        # An exporter may leave strides NULL for a contiguous buffer (ctypes
        # arrays do), and shape NULL for a single item.
        count = view.shape[0] if view.shape else view.len // max(view.itemsize, 1)
        step = view.strides[0] if view.strides else view.itemsize
        return view.buf or 0, step, count, view.itemsize
    finally:
        _release_buffer(ctypes.byref(view))


def pointer(a: Any) -> Any:
    """The address of a's first element, for the module; a is contiguous
    and stays alive through the call. A view of no bytes takes any writable
    buffer, an empty one too."""
    try:
        return ctypes.byref(_no_bytes.from_buffer(a))
    except TypeError:  # read-only
        if isinstance(a, _ndarray):
            return ctypes.c_void_p(a.ctypes.data)
        return ctypes.c_void_p(_buffer_span(a)[0])


def span(x: Any) -> Optional[Span]:
    """Where the elements of an argument, one-dimensional, lie in memory; None
    for what holds no numbers of its own in memory (lists, tuples, ranges)."""
    if isinstance(x, _ndarray):
        return x.__array_interface__["data"][0], x.strides[0], len(x), x.itemsize
    if isinstance(x, array.array):
        return x.buffer_info()[0], x.itemsize, len(x), x.itemsize
    if isinstance(x, (list, tuple, range)):
        return None
    if numpy is not None and hasattr(x, "__array__"):
        return span(numpy.asarray(x))
    try:
        return _buffer_span(x)
    except TypeError:
        return None


def share(a: Span, b: Span) -> bool:
    """Whether some element of a and the contiguous run b share a byte."""
    start, step, count, size = a
    low, _, length, width = b
    high = low + length * width
    if count <= 0 or high <= low:
        return False
    if step < 0:  # the same elements, in ascending order
        start, step = start + (count - 1) * step, -step
    if step == 0:
        return start < high and start + size > low
    # The first element that ends past `low`, then whether it starts before `high`.
    j = max(0, (low - size - start) // step + 1)
    return j < count and start + j * step < high


def check_apart(products: Any, given: Any, read: Any, name: str) -> None:
    """Refuses products that share memory with the argument `given` where
    the module reads it as `read`, a copy."""
    if read is given:
        return
    source = span(given)
    if source is None or span(read) == source:  # nothing in memory, or read where it is
        return
    target = span(products)
    if target is not None and share(source, target):
        raise ValueError(f"products shares memory with {name}, which is converted (copied) "
                         f"before the call: the module would read the copy, not {name} as "
                         f"the products change it; pass {name} as a contiguous float64 "
                         f"array, or products in memory of their own")
