"""check_order=True: the keys ascend, the group keys ascend strictly."""
from __future__ import annotations

import operator
from itertools import islice
from typing import Any, Optional, Tuple

from ._numpy import numpy


def first_out_of_order(a: Any, strictly: bool,
                       scratch: Any = None) -> Optional[Tuple[int, int]]:
    """The positions (before, after) of the first two keys of a, NaN keys
    left out, where `after` is below `before` (or equal to it, if strictly);
    or None where they ascend.

    With numpy, a (an array, or any buffer of numbers) is read in numpy's
    loops, each key against the one before, and again without the NaN keys
    only where that fails; `scratch`, a boolean array at least as long as a,
    takes that first compare, for a caller that checks many parts. Lists,
    tuples and ranges, and anything without numpy, are read key by key."""
    if len(a) < 2:
        return None
    if numpy is not None and not isinstance(a, (list, tuple, range)):
        a = numpy.asarray(a)  # itself if an array; a view of a buffer
        compare: Any = numpy.less if strictly else numpy.less_equal
        ahead = compare(a[:-1], a[1:], out=None if scratch is None else scratch[:len(a) - 1])
        if ahead.all():
            return None
        # A NaN key fails every compare; look again without them, and find
        # the positions only where that fails too.
        keep = a == a
        b = a[keep]
        ahead = compare(b[:-1], b[1:])
        if ahead.all():
            return None
        kept, behind = numpy.flatnonzero(keep), numpy.flatnonzero(~ahead)
        return int(kept[behind[0]]), int(kept[behind[0] + 1])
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
    where = first_out_of_order(a, strictly)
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
