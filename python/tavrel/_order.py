"""check_order=True: the keys ascend, the group keys ascend strictly."""
from __future__ import annotations

import operator
from itertools import islice
from typing import Any, Optional, Tuple

from ._numpy import ndarray as _ndarray
from ._numpy import numpy


def _first_out_of_order(a: Any, strictly: bool) -> Optional[Tuple[int, int]]:
    """The positions (before, after) of the first two keys of a, NaN keys
    left out, where `after` is below `before` (or equal to it, if strictly);
    or None where they ascend."""
    if len(a) < 2:
        return None
    if numpy is not None:
        if not isinstance(a, _ndarray):  # array.array('d') or a buffer of doubles
            a = numpy.frombuffer(a, numpy.float64)
        ahead = a[:-1] < a[1:] if strictly else a[:-1] <= a[1:]
        if ahead.all():
            return None
        # A NaN key fails every compare; look again without them.
        kept = numpy.flatnonzero(~numpy.isnan(a))
        b = a[kept]
        ahead = b[:-1] < b[1:] if strictly else b[:-1] <= b[1:]
        behind = numpy.flatnonzero(~ahead)
        return (int(kept[behind[0]]), int(kept[behind[0] + 1])) if len(behind) else None
    at_least = operator.lt if strictly else operator.le
    if all(map(at_least, a, islice(a, 1, None))):
        return None
    before = None
    for j, key in enumerate(a):
        if key != key:  # NaN
            continue
        if before is not None and not at_least(a[before], key):
            return before, j
        before = j
    return None


def check_order(a: Any, name: str, strictly: bool) -> None:
    """Raises ValueError naming the first key of a, which the module reads,
    out of order."""
    where = _first_out_of_order(a, strictly)
    if where is None:
        return
    before, after = where
    x, y = float(a[before]), float(a[after])
    how = "strictly ascending order" if strictly else "ascending order"
    if x == y:  # only where strictly
        same = " (-0.0 == 0.0)" if str(x) != str(y) else ""
        raise ValueError(f"{name} is not in {how}: {name}[{before}] = {x!r} and "
                         f"{name}[{after}] = {y!r} are equal keys{same}, and group keys "
                         f"must not repeat")
    raise ValueError(f"{name} is not in {how}: {name}[{after}] = {y!r} comes after "
                     f"{name}[{before}] = {x!r}")
