#!/usr/bin/python3
"""aggregate(..., threads=T) against one call and against the memory's pace.

    /usr/bin/python3 bench/threads.py MODULE [--wrapper DIR] [--sizes 1e6,1e7,1e8]
        [--groups 8,100] [--threads 1,2,4,8,all] [--rounds 5] [--given] [--csv FILE]

Needs Debian's python3-numpy. For each size (elements) and group size (each
group has 1 to G elements, at random), it times, in rounds taken in turn so
that a slow spell of the shared machine falls on every case alike:

  one call   aggregate(keys, values, groupkeys, threads=1)
  threads    aggregate(keys, values, groupkeys, threads=T)
  floor      a streaming pass over the same arrays on T threads: each
             thread sums its share of keys, values and group keys (numpy
             reductions) and reads and writes its share of the products;
             no aggregation on T threads can be faster than the memory
             lets this pass be

and prints the best time of each (with "unchecked", the threaded call with
the parts' order checks left out, which is what the checks cost; "nan"
where the call runs on one thread), the speed-up over one call, the time as
a multiple of the floor's, and the floor's nanoseconds per element. The
products are made by aggregate (ones), as the plain call makes them; with
--given they are the caller's, updated in place (each part's slice is then
saved before its call). Every threaded result is checked, bit for bit,
against one call. --csv writes the rows for bench/plot_threads.py.
"""
import argparse
import csv
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np


def workload(n, most, rng):
    """n elements in groups of 1 to `most` elements, keys 0, 1, 2, ..."""
    sizes = rng.integers(1, most + 1, size=2 * n // (most + 1) + 16)
    while sizes.sum() < n:
        sizes = np.concatenate([sizes, rng.integers(1, most + 1, size=len(sizes) // 8 + 16)])
    groupkeys = np.arange(len(sizes), dtype=np.float64)
    keys = np.repeat(groupkeys, sizes)[:n].copy()
    groupkeys = groupkeys[: int(keys[-1]) + 1].copy()
    values = rng.choice([0.5, 2.0, 1.25, 0.75], size=n)
    return keys, values, groupkeys


def floor_pass(pool, threads, keys, values, groupkeys, products):
    n, m = len(keys), len(groupkeys)

    def share(t):
        a, b = slice(t * n // threads, (t + 1) * n // threads), slice(
            t * m // threads, (t + 1) * m // threads)
        np.add.reduce(keys[a])
        np.add.reduce(values[a])
        np.add.reduce(groupkeys[b])
        np.multiply(products[b], 1.0, out=products[b])

    list(pool.map(share, range(threads)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("module")
    parser.add_argument("--wrapper", default=os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "..", "python"))
    parser.add_argument("--sizes", default="1e6,1e7,1e8")
    parser.add_argument("--groups", default="8,100")
    parser.add_argument("--threads", default="1,2,4,8,all")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--given", action="store_true")
    parser.add_argument("--csv")
    args = parser.parse_args()
    sys.path.insert(0, os.path.abspath(args.wrapper))
    import tavrel
    from tavrel import _threads

    tavrel.load(os.path.abspath(args.module))
    cores = _threads.cores()
    counts = sorted({cores if t == "all" else min(int(t), cores)
                     for t in args.threads.split(",")})
    pool = ThreadPoolExecutor(cores)
    rng = np.random.default_rng(2026)
    rows = []
    print(f"{cores} cores; products {'given' if args.given else 'made by aggregate'}; "
          f"best of {args.rounds} rounds")
    print(f"{'elements':>9} {'groups':>6} {'T':>3} {'one call ms':>11} {'threads ms':>10} "
          f"{'speed-up':>8} {'floor ms':>8} {'x floor':>7} {'floor ns/el':>11} {'unchecked':>9} "
          f"{'same bits':>9}")
    for size in (int(float(s)) for s in args.sizes.split(",")):
        for most in (int(g) for g in args.groups.split(",")):
            keys, values, groupkeys = workload(size, most, rng)
            start = np.ones(len(groupkeys))
            products = start.copy()

            def call(threads):
                if args.given:
                    products[:] = start  # not timed: see below
                    t = time.perf_counter()
                    out = tavrel.aggregate(keys, values, groupkeys, products, threads=threads)
                else:
                    t = time.perf_counter()
                    out = tavrel.aggregate(keys, values, groupkeys, threads=threads)
                return time.perf_counter() - t, out

            def unchecked(threads):
                # What the parts' order checks cost: the same run without them.
                many = _threads.threads_for(len(keys), len(groupkeys), threads)
                given = products if args.given else None
                if many > 1:
                    _threads.aggregate(tavrel.load(), keys, values, groupkeys, given, many,
                                       checked=True)
                return many

            one = call(1)[1].copy()
            times = {}
            for _ in range(args.rounds):
                times.setdefault("one", []).append(call(1)[0])
                for threads in counts:
                    dt, out = call(threads)
                    times.setdefault(threads, []).append(dt)
                    if not np.array_equal(out.view(np.uint64), one.view(np.uint64)):
                        raise SystemExit(f"threads={threads} differs from one call "
                                         f"({size} elements, groups of 1-{most})")
                    t = time.perf_counter()
                    if unchecked(threads) > 1:
                        times.setdefault(("unchecked", threads), []).append(
                            time.perf_counter() - t)
                    t = time.perf_counter()
                    floor_pass(pool, threads, keys, values, groupkeys, products)
                    times.setdefault(("floor", threads), []).append(time.perf_counter() - t)
            one_ms = min(times["one"]) * 1e3
            for threads in counts:
                ms = min(times[threads]) * 1e3
                floor_ms = min(times[("floor", threads)]) * 1e3
                free = min(times.get(("unchecked", threads), [float("nan")])) * 1e3
                row = dict(elements=size, groups=most, threads=threads, one_ms=one_ms,
                           threads_ms=ms, floor_ms=floor_ms, unchecked_ms=free,
                           floor_one_ms=min(times[("floor", 1)]) * 1e3 if 1 in counts else "")
                rows.append(row)
                print(f"{size:9.0e} {'1-' + str(most):>6} {threads:3} {one_ms:11.2f} {ms:10.2f} "
                      f"{one_ms / ms:7.2f}x {floor_ms:8.2f} {ms / floor_ms:6.2f}x "
                      f"{floor_ms * 1e6 / size:11.3f} {free:9.2f} {'yes':>9}")
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            writer = csv.DictWriter(f, fieldnames=list(rows[0]))
            writer.writeheader()
            writer.writerows(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
