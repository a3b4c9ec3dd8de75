#!/usr/bin/python3
"""tavrel.dask on a local cluster against one call and against Dask's own
groupby().prod(), on the same data and cluster.

    /usr/bin/python3 bench/dask_bench.py MODULE [--elements 1e8] [--files DIR]
        [--workers 4] [--threads-per-worker 2] [--memory-limit 2GiB]
        [--chunk 16777216] [--no-groupby]

Needs Debian's python3-numpy, python3-pandas, python3-dask and
python3-distributed. The data are N elements in groups of 1 to 8 (keys 0,
1, 2, ...), factors uniform in [0.5, 2) (whose products depend on the order
they are taken in). With --files DIR they are
written to .npy files there and read back from them as np.memmap, chunk by
chunk, by the workers (more than their memory limits hold, for large N:
out of core); the products of tavrel.dask go to .npy files there too, one
per chunk (da.to_npy_stack), and are compared chunk by chunk with one
call's, which is made on the memmapped files (the files are removed at the
end). Without it the data are numpy arrays in this process, and the
products are gathered.

It prints, for each: the time, and whether the products are the same bits
as one call's:

  one call          tavrel.aggregate(..., threads=1), in this process
  threads=None      tavrel.aggregate on every core, in this process
  tavrel.dask       tavrel.dask.aggregate(...), computed on the cluster
                    (the cutting, which reads keys around each chunk
                    boundary, timed apart)
  groupby().prod()  dask.dataframe's groupby(key).prod() of the same
                    arrays, on the same cluster, its result in as many
                    partitions as the input (split_out), looked up for
                    each group

In memory, the arrays are persisted on the workers first, and both results
are computed there and left there (the time), then gathered to compare.
"""
import argparse
import os
import shutil
import sys
import time

import numpy as np


def make(n, rng, files):
    """Keys, values, group keys: numpy arrays, or .npy files in `files`."""
    block = 1 << 24
    if files is None:
        sizes = rng.integers(1, 9, size=n // 4 + 16)
        while sizes.sum() < n:
            sizes = np.concatenate([sizes, rng.integers(1, 9, size=len(sizes) // 8 + 16)])
        groupkeys = np.arange(len(sizes), dtype=np.float64)
        keys = np.repeat(groupkeys, sizes)[:n].copy()
        groupkeys = groupkeys[: int(keys[-1]) + 1].copy()
        return keys, rng.uniform(0.5, 2.0, size=n), groupkeys
    os.makedirs(files, exist_ok=True)
    keys = np.lib.format.open_memmap(os.path.join(files, "keys.npy"), "w+", np.float64, (n,))
    values = np.lib.format.open_memmap(os.path.join(files, "values.npy"), "w+", np.float64,
                                       (n,))
    at, group = 0, 0.0
    while at < n:
        sizes = rng.integers(1, 9, size=block // 4)
        run = np.repeat(group + np.arange(len(sizes), dtype=np.float64), sizes)[: n - at]
        keys[at:at + len(run)] = run
        values[at:at + len(run)] = rng.uniform(0.5, 2.0, size=len(run))
        at += len(run)
        group += len(sizes)
    m = int(keys[-1]) + 1
    keys.flush()
    values.flush()
    groupkeys = np.lib.format.open_memmap(os.path.join(files, "groupkeys.npy"), "w+",
                                          np.float64, (m,))
    for a in range(0, m, block):
        groupkeys[a:a + block] = np.arange(a, min(a + block, m), dtype=np.float64)
    groupkeys.flush()
    del keys, values, groupkeys
    return tuple(np.load(os.path.join(files, f"{name}.npy"), mmap_mode="r")
                 for name in ("keys", "values", "groupkeys"))


def _read(path, start, stop):
    return np.array(np.load(path, mmap_mode="r")[start:stop])


def from_npy(path, length, chunk):
    """A Dask array whose tasks read their chunk from the .npy file."""
    import dask
    import dask.array as da
    parts = [da.from_delayed(dask.delayed(_read)(path, a, min(a + chunk, length)),
                             (min(a + chunk, length) - a,), np.float64)
             for a in range(0, length, chunk)]
    return da.concatenate(parts)


def same(a, b):
    return a.shape == b.shape and np.array_equal(np.asarray(a).view(np.uint64),
                                                 np.asarray(b).view(np.uint64))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("module")
    parser.add_argument("--wrapper", default=os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "..", "python"))
    parser.add_argument("--elements", type=float, default=1e8)
    parser.add_argument("--files")
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--threads-per-worker", type=int, default=2)
    parser.add_argument("--memory-limit", default="2GiB")
    parser.add_argument("--chunk", type=int, default=1 << 24)
    parser.add_argument("--no-groupby", action="store_true")
    args = parser.parse_args()
    wrapper = os.path.abspath(args.wrapper)
    sys.path.insert(0, wrapper)
    os.environ["PYTHONPATH"] = wrapper
    os.environ["TAVREL_MODULE"] = os.path.abspath(args.module)
    import dask.array as da
    import dask.dataframe as dd
    import distributed
    import pandas as pd
    import tavrel
    import tavrel.dask

    n = int(args.elements)
    files = os.path.abspath(args.files) if args.files else None
    t = time.perf_counter()
    keys, values, groupkeys = make(n, np.random.default_rng(2026), files)
    m = len(groupkeys)
    print(f"{n:.0e} elements, {m} groups, {'files in ' + files if files else 'in memory'} "
          f"(made in {time.perf_counter() - t:.0f} s); cluster: {args.workers} workers x "
          f"{args.threads_per_worker} threads, {args.memory_limit} each")
    try:
        if files:
            one = np.lib.format.open_memmap(os.path.join(files, "one.npy"), "w+", np.float64,
                                            (m,))
            one[:] = 1.0
        else:
            one = np.ones(m)
        t = time.perf_counter()
        tavrel.aggregate(keys, values, groupkeys, one, threads=1)
        t_one = time.perf_counter() - t
        print(f"  {'one call':<18} {t_one:8.2f} s")
        if not files:
            t = time.perf_counter()
            many = tavrel.aggregate(keys, values, groupkeys)
            print(f"  {'threads=None':<18} {time.perf_counter() - t:8.2f} s   "
                  f"same bits: {'yes' if same(many, one) else 'NO'}")
            del many

        with distributed.LocalCluster(n_workers=args.workers,
                                      threads_per_worker=args.threads_per_worker,
                                      memory_limit=args.memory_limit, dashboard_address=None,
                                      silence_logs=40) as cluster, \
                distributed.Client(cluster) as client:
            if files:
                k = from_npy(os.path.join(files, "keys.npy"), n, args.chunk)
                v = from_npy(os.path.join(files, "values.npy"), n, args.chunk)
                g = from_npy(os.path.join(files, "groupkeys.npy"), m, args.chunk)
            else:
                k, v, g = (da.from_array(a, chunks=args.chunk) for a in (keys, values,
                                                                        groupkeys))
                k, v, g = client.persist([k, v, g])  # on the workers, as data computed there are
                distributed.wait([k, v, g])
            t = time.perf_counter()
            lazy = tavrel.dask.aggregate(k, v, g)
            t_cut = time.perf_counter() - t
            t = time.perf_counter()
            if files:
                out = os.path.join(files, "products")
                da.to_npy_stack(out, lazy)
                t_run = time.perf_counter() - t
                ok, at = True, 0
                for j, size in enumerate(lazy.chunks[0]):
                    part = np.load(os.path.join(out, f"{j}.npy"))
                    ok &= same(part, one[at:at + size])
                    at += size
            else:
                # Computed on the cluster and left there, as the next step of
                # a pipeline would use it; gathered afterwards, untimed.
                done = client.persist(lazy)
                distributed.wait(done)
                t_run = time.perf_counter() - t
                ok = same(done.compute(), one)
                del done
            print(f"  {'tavrel.dask':<18} {t_cut + t_run:8.2f} s   same bits: "
                  f"{'yes' if ok else 'NO'}   ({t_cut:.2f} s cutting, {len(lazy.chunks[0])} "
                  f"tasks, {one.nbytes / 2**20:.0f} MiB of products)")

            if not args.no_groupby:
                t = time.perf_counter()
                try:
                    frame = dd.from_dask_array(da.stack([k, v], axis=1), columns=["k", "v"])
                    # The result spread over as many partitions as the input
                    # (in one, it does not fit a worker's memory limit).
                    prod = frame.groupby("k").v.prod(split_out=frame.npartitions)
                    prod = client.persist(prod)
                    distributed.wait(prod)
                    t_theirs = time.perf_counter() - t
                    prod = prod.compute()
                    theirs = np.asarray(prod.reindex(pd.Index(np.asarray(groupkeys)),
                                                     fill_value=1.0), dtype=np.float64)
                    print(f"  {'groupby().prod()':<18} {t_theirs:8.2f} s   "
                          f"same bits: {'yes' if same(theirs, one) else 'NO'} "
                          f"({int((theirs.view(np.uint64) != np.asarray(one).view(np.uint64)).sum())}"
                          f" groups differ)")
                except Exception as e:  # a cluster out of memory, say
                    print(f"  {'groupby().prod()':<18} failed after "
                          f"{time.perf_counter() - t:.0f} s: {type(e).__name__}: {e}"[:300])
    finally:
        if files:
            del keys, values, groupkeys, one
            for name in ("keys.npy", "values.npy", "groupkeys.npy", "one.npy"):
                path = os.path.join(files, name)
                if os.path.exists(path):
                    os.remove(path)
            shutil.rmtree(os.path.join(files, "products"), ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
