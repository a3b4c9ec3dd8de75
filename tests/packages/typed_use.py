"""A program that uses the wrapper with type hints, for mypy --strict: it
passes only where the wrapper's hints are seen (py.typed) and say what each
call takes and returns. Each call in refused() is one the hints must
refuse: --strict also fails on an ignore that is not needed."""
import array
import ctypes

import tavrel

made = tavrel.aggregate([1, 1, 2], (2.0, 3.0, 5.0), range(1, 3), check_order=True)
print(list(made))
given = array.array("d", [1.0, 1.0])
same: "array.array[float]" = tavrel.aggregate([1.0, 2.0], [2.0, 3.0], [1.0, 2.0], given)
buffer = (ctypes.c_double * 2)(1.0, 1.0)
tavrel.aggregate(memoryview(given), given, [1.0, 2.0], buffer)
path: str = tavrel.module_path()
name: str = tavrel.module_name()
version: str = tavrel.__version__


def refused() -> None:
    """Calls the hints refuse; never run."""
    tavrel.aggregate(["1"], [2.0], [1.0])  # type: ignore[list-item]
    tavrel.aggregate([1.0], [2.0], [1.0], [1.0])  # type: ignore[call-overload]
    tavrel.aggregate([1.0], [2.0], [1.0], check_order="yes")  # type: ignore[call-overload]
    tavrel.aggregate([1.0], [2.0])  # type: ignore[call-overload]
