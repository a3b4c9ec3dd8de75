"""One aggregation run as independent calls on several threads, with the
same bits as one call.

The call is cut by the rule (_split.split) into many parts, a few for each
thread, which the threads take in turn. For each part a thread checks that
its keys and group keys ascend (numpy's loops, which bring the part's keys
into the cache and release the GIL), then calls the module on it (ctypes
releases the GIL too). Products must not change unless they can be put
back: where the caller gave them, each part's slice is copied aside before
its call; where the wrapper made them, each part's slice is filled with
ones just before its call, nothing to save. A part that fails its check
stops the others at their next part; the products are then put back (the
saved slices copied in, or every product set to one) and one call is made
over everything, which is always right.

Only with numpy: a check in plain Python would take far longer than the
call, so without numpy every call is one call, on one thread, and this
module is not imported.
"""
from __future__ import annotations

import ctypes
import itertools
import os
import threading
from concurrent.futures import ThreadPoolExecutor, wait
from typing import TYPE_CHECKING, Any, List, Optional, Union

from ._memory import pointer
from ._numpy import numpy
from ._order import first_out_of_order
from ._split import split

if TYPE_CHECKING:
    import numpy.typing as npt

    from ._module import Routine

    Doubles = npt.NDArray[numpy.float64]

if numpy is None:
    raise ImportError('tavrel._threads needs numpy: pip install "tavrel[numpy]"', name="numpy")

# Each thread gets at least this many elements and groups together: below
# it, starting a thread and cutting the call cost more than the thread
# gains (bench/threads.py measured it), so a call of fewer than twice as
# many runs on one thread, however many it may use.
PER_THREAD = 1 << 21
# Parts for each thread, which the threads take in turn: two lets a thread
# that is slowed leave some of its share to the others; more cost more in
# cutting the call and in handing the GIL about than they gain.
PARTS_PER_THREAD = 2

_pool: Optional[ThreadPoolExecutor] = None
_pool_lock = threading.Lock()


def cores() -> int:
    """How many processors this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def _executor() -> ThreadPoolExecutor:
    global _pool
    with _pool_lock:
        if _pool is None:
            _pool = ThreadPoolExecutor(max(cores() - 1, 1), thread_name_prefix="tavrel")
        return _pool


def _forget_pool() -> None:
    # A forked child has none of its parent's threads.
    global _pool, _pool_lock
    _pool, _pool_lock = None, threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_pool)


def threads_for(n: int, m: int, most: Optional[int]) -> int:
    """How many threads a call of n elements and m groups runs on: at most
    `most` (None: every processor), and no more than get PER_THREAD each."""
    many = (n + m) // PER_THREAD
    return max(1, min(many, cores(), many if most is None else most))


_local = threading.local()


def _scratch(length: int) -> npt.NDArray[numpy.bool_]:
    """A boolean array of at least `length`: this thread's own, kept for its
    next calls up to a few megabytes (a new one costs the first touch of its
    pages each time), a new one beyond."""
    s: Optional[npt.NDArray[numpy.bool_]] = getattr(_local, "scratch", None)
    if s is None or len(s) < length:
        s = numpy.empty(max(length, 1 << 16), dtype=bool)
        if length <= 1 << 22:
            _local.scratch = s
    return s


def _view(a: Any) -> Doubles:
    """a as a numpy array of doubles, with no copy: a contiguous numpy array
    itself, or a numpy view of any other buffer of doubles (array.array('d'),
    a memoryview, ...)."""
    if isinstance(a, numpy.ndarray):
        return a
    return numpy.frombuffer(a, dtype=numpy.float64) if len(a) else numpy.empty(0)


def _address(a: Any) -> int:
    """The address of a's first double."""
    return _view(a).ctypes.data


def aggregate(fn: Routine, keys: Any, values: Any, groupkeys: Any, products: Any,
              threads: int, made: bool, checked: bool = False) -> None:
    """One call of fn (the module's routine) on converted arrays, on at most
    `threads` threads, updating products in place. With made, the products
    are a new numpy array whose values are not set yet: each part's are set
    to one before its call. With checked, the caller has seen both key lists
    ascend, and parts are not checked again."""
    n, m = len(keys), len(groupkeys)
    parts = split(keys, groupkeys, threads * PARTS_PER_THREAD, values=values,
                  products=None if made else products)
    if len(parts) == 1:
        _one_call(fn, keys, values, groupkeys, products, made)
        return

    k, g, pv = _view(keys), _view(groupkeys), _view(products)
    ka, va, ga, pa = (_address(keys), _address(values), _address(groupkeys),
                      _address(products))
    taken = itertools.count()
    saved: List[Optional[Doubles]] = [None] * len(parts)
    # Not empty once a check fails or anything raises.
    stop: List[Union[str, BaseException]] = []
    longest = max(max(part.keys.stop - part.keys.start, part.groups.stop - part.groups.start)
                  for part in parts)
    c_double, byref = ctypes.c_double, ctypes.byref

    def work() -> None:
        try:
            # None where the caller has checked the order already.
            scratch = None if checked else _scratch(longest)
            while not stop:
                i = next(taken)
                if i >= len(parts):
                    return
                ks, gs = parts[i]
                if scratch is not None and (first_out_of_order(k[ks], False, scratch) or
                                            first_out_of_order(g[gs], False, scratch)):
                    stop.append("out of order")
                    return
                if made:
                    pv[gs].fill(1.0)
                else:
                    saved[i] = pv[gs].copy()
                e, c = ks.start, gs.start
                fn(ka + 8 * e, byref(c_double(ks.stop - e)), byref(c_double(gs.stop - c)),
                   va + 8 * e, ga + 8 * c, pa + 8 * c)
        except BaseException as error:  # raised by the caller, once all are done
            stop.append(error)

    futures = [_executor().submit(work) for _ in range(min(threads, len(parts)) - 1)]
    try:
        work()
    finally:
        # Those not started yet (the pool busy with other calls) are not
        # needed: every part has been taken.
        wait([f for f in futures if not f.cancel()])
    if stop:
        # Put the products back as they were before any part was called.
        if made:
            pv.fill(1.0)
        else:
            for part, copy in zip(parts, saved):
                if copy is not None:
                    pv[part.groups] = copy
        for error in stop:
            if isinstance(error, BaseException):
                raise error
        fn(ka, byref(c_double(n)), byref(c_double(m)), va, ga, pa)


def _one_call(fn: Routine, keys: Any, values: Any, groupkeys: Any, p: Any, made: bool) -> None:
    if made:
        p.fill(1.0)
    fn(pointer(keys), ctypes.byref(ctypes.c_double(len(keys))),
       ctypes.byref(ctypes.c_double(len(groupkeys))), pointer(values), pointer(groupkeys),
       pointer(p))
