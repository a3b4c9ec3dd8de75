"""Tavrel on Dask arrays: one aggregation as many tasks, on any scheduler,
with the same bits as one call.

    import tavrel.dask
    products = tavrel.dask.aggregate(keys, values, groupkeys)   # lazy
    products.compute()                                           # numpy

keys and values are one-dimensional Dask arrays (or numpy arrays) of any
chunks; groupkeys is a numpy array or a Dask array; products, if given,
the starting products (numpy or Dask, not changed). The result is a lazy
Dask array of the products, chunked by ranges of groups, one task for each
chunk of the keys: it runs on the threads, processes and distributed
schedulers alike, each task calling the module (from the tavrel package
installed where the task runs) on its own elements and groups.

How the bits stay those of one call. The chunks of the keys are cut again
where one call can be cut (the rule of tavrel.split): a cut between two
chunks moves out of the run of equal keys it falls in, to the nearer end
of the run, and the groups are cut where the rule says; a chunk boundary
inside a run of more than about two million equal keys (LOOK, grown
LOOK_ROUNDS times) is left out, and the chunks around it are one task.
Each task checks that its keys and group keys ascend before it calls the
module. Keys out of order cannot be cut exactly without one pass over all
of them, in order: such a task raises ValueError at compute, naming the
chunk and the position; use one call, tavrel.aggregate, for keys out of
order.

What is computed before the graph is built (small, and read where the data
lie): the keys around each chunk boundary (a few hundred each, more where a
run of equal keys is long), and, for a Dask groupkeys, one pass over it on
the cluster that finds where each cut falls (a few numbers per chunk), then
the group keys around each cut. With a numpy groupkeys the groups are
searched in memory. For keys read from files (np.memmap, zarr, ...) this
reads a few pages; for keys computed by other tasks, the chunks at each
boundary are computed once more.

Needs numpy and dask: pip install "tavrel[dask]" (Debian: python3-dask,
and python3-distributed for a cluster).
"""
from __future__ import annotations

import re
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Sequence, Tuple

try:
    import numpy

    import dask
    import dask.array as da
except ImportError as e:
    raise ImportError(f'tavrel.dask needs dask and numpy ({e}): pip install "tavrel[dask]"',
                      name=e.name) from e

from . import _split
from . import aggregate as _aggregate
from ._convert import doubles as _doubles
from ._order import first_out_of_order

if TYPE_CHECKING:
    import numpy.typing as npt

    from ._split import Keys

    Doubles = npt.NDArray[numpy.float64]
    # A dask.array.Array: dask does not annotate its methods, so mypy reads
    # it as Any.
    DaskArray = Any

__all__ = ["aggregate"]

# Keys fetched on each side of a chunk boundary at first; where a run of
# equal keys is longer, up to LOOK_ROUNDS more times, each that many times
# as many.
LOOK = 2 * _split.NAN_RUN + 8
LOOK_GROWTH = 16
LOOK_ROUNDS = 3

# The cut _element_cut gives where the keys around a boundary descend.
_DESCENT = -1

_UNORDERED = ("tavrel.dask.aggregate cuts the call where one call can be cut, which "
              "needs keys and group keys in ascending order (NaN keys anywhere); for "
              "keys out of order make one call, tavrel.aggregate(...)")


def _array(x: object, name: str) -> DaskArray:
    """x as a one-dimensional Dask array whose chunk sizes are known."""
    if isinstance(x, da.Array):  # type: ignore[attr-defined]
        a = x
    elif isinstance(x, numpy.ndarray):
        a = da.from_array(x, chunks="auto")  # type: ignore[attr-defined]
    else:
        raise TypeError(f"{name} must be a Dask array or a numpy array, "
                        f"not {type(x).__name__}")
    if a.ndim != 1:
        raise ValueError(f"{name} must have one dimension, not {a.ndim}")
    if any(c != c for c in a.chunks[0]):
        raise ValueError(f"{name} has chunks of unknown size (as after boolean indexing): "
                         f"call {name}.compute_chunk_sizes() first, which computes it once")
    if a.dtype.kind not in "fiuO":
        # The dtype tells: refused as the wrapper refuses it, before computing.
        _converted(numpy.empty(1, dtype=a.dtype), name, 0, 0)
    return a


def _as_doubles(block: Any) -> Doubles:
    """A chunk's keys as doubles for finding the cuts; NaN where they are not
    numbers (its task refuses them, naming them)."""
    try:
        return numpy.asarray(block, dtype=numpy.float64)
    except (TypeError, ValueError):
        return numpy.full(len(block), numpy.nan)


def _converted(x: Any, name: str, chunk: int, start: int) -> Doubles:
    """A chunk as contiguous doubles, by the wrapper's rules; an error names
    the chunk and the position in the whole array."""
    try:
        return numpy.ascontiguousarray(_doubles(x, name), dtype=numpy.float64)
    except (TypeError, ValueError) as e:
        where = re.search(r"\[(\d+)\]", str(e))
        at = f", {name}[{start + int(where.group(1))}] of the whole array" if where else ""
        raise type(e)(f"{e} (chunk {chunk} of {name}, from {name}[{start}]{at})") from None


def _check_order(a: Doubles, name: str, chunk: int, start: int) -> None:
    where = first_out_of_order(a, False)
    if where is not None:
        before, after = where
        raise ValueError(f"{name} is not in ascending order in chunk {chunk}: "
                         f"{name}[{start + after}] = {float(a[after])!r} comes after "
                         f"{name}[{start + before}] = {float(a[before])!r}. {_UNORDERED}")


def _task(keys: Any, values: Any, groupkeys: Any, products: Any = None,
          block_info: Optional[Dict[Any, Dict[str, Any]]] = None) -> Doubles:
    """One part: checked, then called. block_info is Dask's: where each
    argument's chunk lies."""
    assert block_info is not None
    chunk = block_info[0]["chunk-location"][0]
    e = block_info[0]["array-location"][0][0]
    c = block_info[2]["array-location"][0][0]
    k = _converted(keys, "keys", chunk, e)
    v = _converted(values, "values", chunk, e)
    g = _converted(groupkeys, "groupkeys", chunk, c)
    _check_order(k, "keys", chunk, e)
    _check_order(g, "groupkeys", chunk, c)
    p = numpy.ones(len(g)) if products is None else numpy.array(
        _converted(products, "products", chunk, c), dtype=numpy.float64)
    return _aggregate(k, v, g, p, threads=1)


class _Outside(Exception):
    """A key was wanted outside the keys fetched."""


class _Window:
    """Keys [start, start + len(keys)) of an array of `length`, indexed by
    their position in the whole array."""

    def __init__(self, keys: Doubles, start: int, length: int) -> None:
        self.keys, self.start, self.length = keys, start, length
        self.stop = start + len(keys)

    def __len__(self) -> int:
        return self.length

    def __getitem__(self, i: int) -> float:
        if not self.start <= i < self.stop:
            raise _Outside(i)
        return float(self.keys[i - self.start])


class _Either:
    """Two windows over the same keys, read as one."""

    def __init__(self, first: _Window, second: _Window) -> None:
        self.first, self.second = first, second

    def __len__(self) -> int:
        return len(self.first)

    def __getitem__(self, i: int) -> float:
        try:
            return self.first[i]
        except _Outside:
            return self.second[i]


def _windows(a: DaskArray, positions: Sequence[int], half: int) -> List[_Window]:
    """The keys of a around each position: `half` on each side."""
    n = len(a)
    spans = [(max(p - half, 0), min(p + half, n)) for p in positions]
    if not spans:
        return []
    got = dask.compute(*[a[lo:hi] for lo, hi in spans])  # type: ignore[attr-defined]
    return [_Window(numpy.asarray(w, dtype=numpy.float64), lo, n)
            for w, (lo, _) in zip(got, spans)]


def _element_cut(w: _Window, b: int, n: int) -> Optional[Tuple[int, int, int]]:
    """The cut of the elements nearest to chunk boundary b, as the rule
    makes it: (cut, key before, key after), the cut _DESCENT where those
    two keys descend; None where there is none."""
    e = b
    moved = False
    while True:
        pa, pb = _split._prev(w, e), _split._next(w, e, n)
        if pa == -2 or pb == -1:
            return None
        if pa < 0 or pb >= n or w[pa] < w[pb]:
            return e, pa, pb
        if w[pa] > w[pb]:
            return _DESCENT, pa, pb
        if moved:
            return None
        run = w[pa]
        first = _split._bound(w, w.start, pa, n, run, False)
        past = _split._bound(w, pb, w.stop, n, run, True)
        if first < 0 or past < 0 or (first == w.start and w.start > 0) or (
                past == w.stop and w.stop < n):
            raise _Outside(e)  # the run goes on past the keys fetched
        e = first if e - first <= past - e else past
        moved = True


def _bounds_in_blocks(groupkeys: DaskArray, queries: Sequence[Tuple[float, bool]]) -> List[int]:
    """For each (x, upper) of queries, where the rule's bound search puts x
    in groupkeys, found block by block on the cluster: the first block
    whose own bound falls inside it."""
    xs = numpy.array([x for x, _ in queries], dtype=numpy.float64)
    upper = numpy.array([u for _, u in queries], dtype=bool)

    def local(block: Any) -> npt.NDArray[numpy.int64]:
        b = numpy.ascontiguousarray(block, dtype=numpy.float64)
        m = _split._reader(b, "groupkeys")
        return numpy.array([_split._bound(m, 0, len(b), len(b), float(x), bool(u))
                            for x, u in zip(xs, upper)], dtype=numpy.int64)[None, :]

    sizes = groupkeys.chunks[0]
    found = groupkeys.map_blocks(local, chunks=((1,) * len(sizes), (len(xs),)),
                                 new_axis=1, dtype=numpy.int64).compute()
    out: List[int] = []
    for j in range(len(xs)):
        start, at = 0, len(groupkeys)
        for size, local_at in zip(sizes, found[:, j]):
            if local_at < 0:
                at = -1
                break
            if local_at < size:
                at = start + int(local_at)
                break
            start += size
        out.append(at)
    return out


def _cuts(keys: DaskArray, groupkeys: DaskArray, g_numpy: Optional[Keys]) -> List[Tuple[int, int]]:
    """The cuts (e, c) between the tasks, as the rule makes them near each
    boundary between the chunks of the keys."""
    n, m = len(keys), len(groupkeys)
    if n == 0 or m == 0:
        return []
    starts = numpy.cumsum((0,) + keys.chunks[0])[1:-1]
    wanted = sorted({int(b) for b in starts if 0 < b < n})
    # The element cuts, from the keys around each boundary.
    found: Dict[int, Tuple[Optional[Tuple[int, int, int]], _Window]] = {}
    half, todo = LOOK, wanted
    for _ in range(LOOK_ROUNDS + 1):
        longer = []
        for b, w in zip(todo, _windows(keys, todo, half)):
            try:
                found[b] = _element_cut(w, b, n), w
            except _Outside:
                longer.append(b)
        if not longer:
            break
        half, todo = half * LOOK_GROWTH, longer
    elements: List[Tuple[int, int, int, _Window]] = []
    for b in wanted:
        if b not in found:
            continue
        cut, w = found[b]
        if cut is None:
            continue
        e, pa, pb = cut
        if e == _DESCENT:
            raise ValueError(f"keys are not in ascending order: keys[{pb}] = {w[pb]!r} comes "
                             f"after keys[{pa}] = {w[pa]!r}. {_UNORDERED}")
        elements.append((e, pa, pb, w))

    # The group cuts around each: the bounds the rule searches for (of the
    # keys before and after the cut; 0.0 where there is none, unused).
    queries: List[Tuple[float, bool]] = []
    for e, pa, pb, w in elements:
        before = w[pa] if pa >= 0 else 0.0
        after = w[pb] if pb < n else 0.0
        queries += [(before, False), (before, True), (after, False)]
    if g_numpy is not None:
        bounds = [_split._bound(g_numpy, 0, m, m, x, u) for x, u in queries]
    else:
        bounds = _bounds_in_blocks(groupkeys, queries)
    ranges: List[Tuple[int, int, int, _Window, int, int, int]] = []
    for j, (e, pa, pb, w) in enumerate(elements):
        low_a, past_a, low_b = bounds[3 * j:3 * j + 3]
        ranges.append((e, pa, pb, w, low_a, past_a, low_b))
    places = [x for r in ranges for x in (r[4], r[5], r[6]) if x >= 0]
    gw: Dict[int, _Window] = {}  # the group keys around each, where not in memory
    if g_numpy is None and places:
        for p, window in zip(places, _windows(groupkeys, places, LOOK)):
            gw[p] = window

    # Where the groups are cut, then the check of each cut; the group keys
    # each check reads, fetched in one go.
    planned: List[Tuple[int, _Window, int, int]] = []
    for e, pa, pb, w, low_a, past_a, low_b in ranges:
        try:
            if pa >= 0 and pb < n:
                if low_a < 0:
                    continue
                g: Keys = g_numpy if g_numpy is not None else gw[low_a]
                c_lo = low_a
                following = _split._key(g, c_lo, m)
                if following is None:
                    continue
                if following == w[pa]:
                    c_lo = _split._next(g, c_lo, m) + 1
                    following = _split._key(g, c_lo, m)
                    if following is None:
                        continue
                c_hi = c_lo if following == w[pa] else low_b
            elif pa >= 0:
                c_lo, c_hi = past_a, m
            else:
                c_lo, c_hi = 0, low_b
        except (_Outside, KeyError):
            continue
        if c_lo < 0 or c_hi < c_lo:
            continue
        planned.append((e, w, c_lo, min(max(round(m * e / n), c_lo), c_hi)))
    fetched: List[_Either] = []
    if g_numpy is None:
        near = _windows(groupkeys, [x for _, _, c_lo, c in planned for x in (c_lo, c)], LOOK)
        fetched = [_Either(near[2 * j], near[2 * j + 1]) for j in range(len(planned))]

    cuts: List[Tuple[int, int]] = []
    last = (0, 0)
    for j, (e, w, c_lo, c) in enumerate(planned):
        gk: Keys = g_numpy if g_numpy is not None else fetched[j]
        try:
            if _split._check(w, n, gk, m, e, c_lo, c) != _split._YES:
                continue
        except _Outside:
            continue
        if e < last[0] or c < last[1] or (e, c) == last or (e == n and c == m):
            continue
        cuts.append((e, c))
        last = (e, c)
    return cuts


def aggregate(keys: DaskArray | npt.NDArray[Any], values: DaskArray | npt.NDArray[Any],
              groupkeys: DaskArray | npt.NDArray[Any],
              products: DaskArray | npt.NDArray[Any] | None = None) -> DaskArray:
    """The products of tavrel.aggregate(keys, values, groupkeys, products),
    as a lazy Dask array chunked by ranges of groups, computed task by task
    with the same bits as one call (see the module's help).

    keys, values: one-dimensional Dask or numpy arrays of the same length,
    any chunks (values are re-chunked as the keys are). groupkeys: numpy or
    Dask. products: the starting products (numpy or Dask), not changed;
    ones if None. Dtypes follow tavrel.aggregate's rules: refused here where
    the dtype tells (booleans, strings, complex numbers, dates), at compute
    otherwise (integers that are not doubles, objects that are not real
    numbers), naming the chunk and the position. Keys or group keys out of
    order raise ValueError at compute (or here, where the keys read to cut
    the call show it).
    """
    k = _array(keys, "keys")
    v = _array(values, "values")
    g_numpy: Optional[Doubles] = None
    if isinstance(groupkeys, numpy.ndarray):
        # In memory already: converted here, searched here.
        if groupkeys.ndim != 1:
            raise ValueError(f"groupkeys must have one dimension, not {groupkeys.ndim}")
        g_numpy = _converted(groupkeys, "groupkeys", 0, 0)
        g = da.from_array(g_numpy, chunks=(max(len(g_numpy), 1),))  # type: ignore[attr-defined]
    else:
        g = _array(groupkeys, "groupkeys")
    n, m = len(k), len(g)
    if len(v) != n:
        raise ValueError(f"values has {len(v)} elements and keys {n}: one factor per key")
    if products is not None:
        p = _array(products, "products")
        if len(p) != m:
            raise ValueError(f"products has {len(p)} elements and groupkeys {m}: "
                             f"one product per group")

    cuts = _cuts(k if k.dtype.kind == "f" else k.map_blocks(_as_doubles, dtype=numpy.float64),
                 g if g.dtype.kind == "f" else g.map_blocks(_as_doubles, dtype=numpy.float64),
                 None if g_numpy is None else _split._reader(g_numpy, "groupkeys"))
    es = [0] + [e for e, _ in cuts] + [n]
    cs = [0] + [c for _, c in cuts] + [m]
    ek = (tuple(b - a for a, b in zip(es, es[1:])),)
    ck = (tuple(b - a for a, b in zip(cs, cs[1:])),)
    if g_numpy is not None:
        g = da.from_array(g_numpy, chunks=ck)  # type: ignore[attr-defined]
    else:
        g = g.rechunk(ck)
    args = [k.rechunk(ek), v.rechunk(ek), g]
    if products is not None:
        args.append(p.rechunk(ck))
    return da.map_blocks(_task, *args, chunks=ck,  # type: ignore[attr-defined]
                         dtype=numpy.float64, name="tavrel-aggregate", meta=numpy.empty(0))
