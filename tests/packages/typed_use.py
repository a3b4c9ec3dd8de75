"""A program that uses the wrapper with type hints, for mypy --strict: it
passes only where the wrapper's hints are seen (py.typed) and say what each
call takes and returns. Each call in refused() is one the hints must
refuse: --strict also fails on an ignore that is not needed."""
import array
import ctypes
from typing import List

import tavrel

made = tavrel.aggregate([1, 1, 2], (2.0, 3.0, 5.0), range(1, 3), check_order=True)
print(list(made))
given = array.array("d", [1.0, 1.0])
same: "array.array[float]" = tavrel.aggregate([1.0, 2.0], [2.0, 3.0], [1.0, 2.0], given)
buffer = (ctypes.c_double * 2)(1.0, 1.0)
tavrel.aggregate(memoryview(given), given, [1.0, 2.0], buffer)
# One call cut into parts, each checked, then called on its slices.
keys = array.array("d", [1.0, 1.0, 2.0, 3.0])
groupkeys = array.array("d", [1.0, 2.0, 3.0])
products = array.array("d", [1.0] * 3)
parts: List[tavrel.Part] = tavrel.split(keys, groupkeys, 2, values=keys, products=products)
if all(tavrel.in_order(keys, groupkeys, part) for part in parts):
    for part in parts:
        elements: slice = part.keys
        groups: slice = part.groups
        products[groups] = tavrel.aggregate(keys[elements], keys[elements], groupkeys[groups],
                                            products[groups], threads=1)
print(list(products), tavrel.in_order([1, 2], [1], tavrel.Part(slice(0, 2), slice(0, 1))))
on_threads: "array.array[float]" = tavrel.aggregate(keys, keys, groupkeys, products, threads=None)
path: str = tavrel.module_path()
name: str = tavrel.module_name()
version: str = tavrel.__version__


def refused() -> None:
    """Calls the hints refuse; never run."""
    tavrel.aggregate(["1"], [2.0], [1.0])  # type: ignore[list-item]
    tavrel.aggregate([1.0], [2.0], [1.0], [1.0])  # type: ignore[call-overload]
    tavrel.aggregate([1.0], [2.0], [1.0], check_order="yes")  # type: ignore[call-overload]
    tavrel.aggregate([1.0], [2.0])  # type: ignore[call-overload]
    tavrel.aggregate([1.0], [2.0], [1.0], threads=2.0)  # type: ignore[call-overload]
    tavrel.split([1.0], [1.0], "2")  # type: ignore[arg-type]
    tavrel.in_order([1.0], [1.0], (0, 1))  # type: ignore[arg-type]
    count: int = tavrel.split([1.0], [1.0], 2)[0]  # type: ignore[assignment]
