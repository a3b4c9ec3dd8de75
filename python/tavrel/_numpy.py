"""numpy, where it is installed: the wrapper works without it, on plain
sequences and buffers, by the same rules."""
from __future__ import annotations

from typing import Any, Tuple

try:
    import numpy as numpy  # the name re-exported
except ImportError:  # pragma: no cover - the tests run both ways
    numpy = None  # type: ignore[assignment]

ndarray: Any
masked: Any
scalars: Tuple[type, ...]
if numpy is not None:
    ndarray = numpy.ndarray
    masked = numpy.ma.MaskedArray
    float64 = numpy.dtype(numpy.float64)
    scalars = (numpy.generic,)
else:  # isinstance(x, ()) is always False
    ndarray = masked = scalars = ()
    float64 = None
