#!/usr/bin/python3
"""What the Python wrapper costs on top of the call it makes.

    /usr/bin/python3 bench/wrapper.py MODULE WRAPPER [WRAPPER ...] [--elements N]

WRAPPER is a folder that holds the wrapper (a `tavrel` package, or an older
single-file `tavrel.py`). Each is imported under a name of its own and
pointed at MODULE, so several builds of the wrapper are timed in the same
run, in turn. Small calls need numpy (Debian's python3-numpy).

Small calls: the worked example (six elements, three groups), one call at a
time, as hosts that feed elements in chunks make them:

  raw ctypes     the call by hand: argtypes POINTER(c_double), the pointers
                 made once, only the counts made per call
  numpy          aggregate() on contiguous float64 numpy arrays, products
                 given and updated in place
  numpy, new     the same, with the products made by aggregate()
  lists          aggregate() on Python lists

The cost of a wrapper is its time less the raw call's, in microseconds, the
best of several rounds.

Large calls: N elements (10M unless --elements says otherwise) in contiguous
float64 arrays, one to eight elements a group, the best of several calls:
the raw call, aggregate(), and aggregate(check_order=True) where the
wrapper has it.
"""
import argparse
import ctypes
import importlib.util
import inspect
import os
import sys
import timeit

import numpy as np

P = ctypes.POINTER(ctypes.c_double)


def import_wrapper(folder, index, module):
    """The wrapper in `folder`, imported as tavrel_<index>, loading MODULE. A
    package is imported as one, so that its own modules import under that
    name too."""
    package = os.path.join(folder, "tavrel")
    name = f"tavrel_{index}"
    if os.path.exists(os.path.join(package, "__init__.py")):
        spec = importlib.util.spec_from_file_location(
            name, os.path.join(package, "__init__.py"), submodule_search_locations=[package])
    else:
        spec = importlib.util.spec_from_file_location(name, os.path.join(folder, "tavrel.py"))
    wrapper = importlib.util.module_from_spec(spec)
    sys.modules[name] = wrapper
    spec.loader.exec_module(wrapper)
    wrapper.load(module)
    return wrapper


def best(stmt, names, number, rounds=7):
    """Best time of one run of stmt, in microseconds."""
    return min(timeit.repeat(stmt, globals=names, number=number, repeat=rounds)) / number * 1e6


def raw_call(module):
    fn = ctypes.CDLL(module).aggregation
    fn.argtypes, fn.restype = [P] * 6, None
    return fn


def small_calls(module, wrappers, labels):
    keys = np.array([1.0, 1, 2, 2, 2, 3])
    values = np.array([2.0, 3, 5, 7, 11, 13])
    groupkeys = np.array([1.0, 2, 3])
    products = np.ones(3)
    fn = raw_call(module)
    names = dict(fn=fn, ctypes=ctypes, k=keys.ctypes.data_as(P), v=values.ctypes.data_as(P),
                 g=groupkeys.ctypes.data_as(P), p=products.ctypes.data_as(P), keys=keys,
                 values=values, groupkeys=groupkeys, products=products,
                 lk=keys.tolist(), lv=values.tolist(), lg=groupkeys.tolist())
    raw = "fn(k, ctypes.byref(ctypes.c_double(6)), ctypes.byref(ctypes.c_double(3)), v, g, p)"
    cases = [("numpy", "w.aggregate(keys, values, groupkeys, products)"),
             ("numpy, new", "w.aggregate(keys, values, groupkeys)"),
             ("lists", "w.aggregate(lk, lv, lg)")]
    number = 20000
    # Rounds in turn, so that a slow spell falls on every case.
    times = {}
    for _ in range(5):
        times.setdefault("raw", []).append(best(raw, names, number, 3))
        for label, wrapper in zip(labels, wrappers):
            names["w"] = wrapper
            for case, stmt in cases:
                times.setdefault((label, case), []).append(best(stmt, names, number, 3))
    raw_us = min(times["raw"])
    print(f"small calls (6 elements, 3 groups), best of 15 rounds of {number}:")
    print(f"  raw ctypes call: {raw_us:.2f} us")
    print(f"  {'wrapper':<28} {'case':<12} {'us a call':>10} {'over raw':>9}")
    for label in labels:
        for case, _ in cases:
            us = min(times[(label, case)])
            print(f"  {label:<28} {case:<12} {us:10.2f} {us - raw_us:9.2f}")


def large_calls(module, wrappers, labels, n):
    rng = np.random.default_rng(1)
    sizes = rng.integers(1, 9, size=n // 4 + 1)
    groupkeys = np.arange(len(sizes), dtype=np.float64)
    keys = np.repeat(groupkeys, sizes)[:n].copy()
    values = rng.choice([0.5, 2.0, 1.25, 0.75], size=len(keys))
    groupkeys = groupkeys[: int(keys[-1]) + 1].copy()
    products = np.ones(len(groupkeys))
    fn = raw_call(module)

    def raw():
        fn(keys.ctypes.data_as(P), ctypes.byref(ctypes.c_double(len(keys))),
           ctypes.byref(ctypes.c_double(len(groupkeys))), values.ctypes.data_as(P),
           groupkeys.ctypes.data_as(P), products.ctypes.data_as(P))

    calls = [("raw ctypes call", "", raw)]
    for label, wrapper in zip(labels, wrappers):
        calls.append((label, "default",
                      lambda w=wrapper: w.aggregate(keys, values, groupkeys, products)))
        if "check_order" in inspect.signature(wrapper.aggregate).parameters:
            calls.append((label, "check_order",
                          lambda w=wrapper: w.aggregate(keys, values, groupkeys, products,
                                                        check_order=True)))
    times = {}
    for _ in range(9):  # in turn, call by call
        for label, case, call in calls:
            times.setdefault((label, case), []).append(
                min(timeit.repeat(call, number=1, repeat=1)) * 1e3)
    print(f"large calls ({len(keys)} elements, {len(groupkeys)} groups), best of 9:")
    for label, case, _ in calls:
        ms = min(times[(label, case)])
        print(f"  {label:<28} {case:<12} {ms:8.2f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("module")
    parser.add_argument("wrappers", nargs="+")
    parser.add_argument("--elements", type=int, default=10_000_000)
    args = parser.parse_args()
    module = os.path.abspath(args.module)
    wrappers = [import_wrapper(os.path.abspath(w), i, module) for i, w in enumerate(args.wrappers)]
    labels = [os.path.relpath(w) for w in args.wrappers]
    small_calls(module, wrappers, labels)
    large_calls(module, wrappers, labels, args.elements)
    return 0


if __name__ == "__main__":
    sys.exit(main())
