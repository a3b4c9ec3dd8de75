"""Tests of tavrel.dask on a distributed cluster of worker processes, and on
Dask's threads and processes schedulers, as a user runs them.

    python3 test_dask.py [DIR] [MODULE] [--installed]

DIR is the folder that holds the `tavrel` package, MODULE the module to
load (both passed on to the workers through PYTHONPATH and TAVREL_MODULE);
with --installed, both come from the running Python's site-packages, as
pip installed them, in every worker too. Needs numpy, dask and distributed
(Debian's python3-dask and python3-distributed); where they are missing the
tests are skipped, or fail with TAVREL_REQUIRE_HOSTS=1 (as in CI).
"""
import os
import signal
import sys
import time
import unittest

INSTALLED = "--installed" in sys.argv
# Only in the process the tests run in: the workers of the processes
# scheduler and of the cluster import this file again, with the same
# sys.argv, and inherit what is set here through the environment.
if __name__ == "__main__":
    if INSTALLED:
        sys.argv.remove("--installed")
    if not INSTALLED and len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        WRAPPER_DIR = os.path.abspath(sys.argv.pop(1))
        sys.path.insert(0, WRAPPER_DIR)
        os.environ["PYTHONPATH"] = os.pathsep.join(
            [WRAPPER_DIR] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        os.environ["TAVREL_MODULE"] = os.path.abspath(sys.argv.pop(1))
    elif INSTALLED:
        os.environ.pop("TAVREL_MODULE", None)

try:
    import numpy as np
    import dask
    import dask.array as da
    import distributed
except ImportError as e:
    if os.environ.get("TAVREL_REQUIRE_HOSTS") == "1":
        raise SystemExit(f"FAIL: tavrel.dask cannot be tested: {e} (install python3-dask and "
                         f"python3-distributed)")
    print(f"skipped: {e}")
    sys.exit(0)

import tavrel  # noqa: E402
import tavrel.dask  # noqa: E402


def bits(a):
    return np.asarray(a, dtype=np.float64).tobytes()


def shapes(rng, n=100_000):
    """Survey-like inputs: (name, keys, values, groupkeys)."""
    def grouped(sizes, keys_of=None):
        groupkeys = np.arange(len(sizes), dtype=np.float64) if keys_of is None else keys_of
        return np.repeat(groupkeys, sizes), groupkeys

    out = {
        "one per group": grouped(np.ones(n, dtype=int)),
        "random 1 to 8": grouped(rng.integers(1, 9, n // 4)),
        "random 1 to 100": grouped(rng.integers(1, 101, n // 50)),
        "half the groups empty": grouped(np.where(rng.random(n // 2) < 0.5, 0,
                                                  rng.integers(1, 5, n // 2))),
        "non-integral keys": grouped(rng.integers(1, 31, n // 15),
                                     0.1 + np.cumsum(0.001 + rng.integers(0, 1000, n // 15)
                                                     * 1e-7)),
        "a thousand per group": grouped(np.full(n // 1000, 1000)),
    }
    keys, groupkeys = grouped(rng.integers(1, 9, n // 4))
    out["groups past the last key"] = (keys[: n // 2], groupkeys)
    out["keys past the last group"] = (keys, groupkeys[: len(groupkeys) // 2])
    nan = keys.copy()
    nan[rng.random(len(keys)) < 0.05] = np.nan
    out["NaN keys, 5 in 100"] = (nan, groupkeys)
    tail = keys.copy()
    tail[-len(keys) // 5:] = np.nan
    out["NaN keys sorted last, a fifth"] = (tail, groupkeys)
    out["NaN group keys"] = (keys, np.where(rng.random(len(groupkeys)) < 0.01, np.nan,
                                            groupkeys))
    out["repeated group keys"] = (keys, np.sort(np.concatenate([groupkeys, groupkeys[::3]])))
    zeros = keys - 1000.0
    out["signed zeros"] = (np.where(zeros == 0, -0.0, zeros),
                           np.where(groupkeys - 1000.0 == 0, 0.0, groupkeys - 1000.0))
    out["sparse groups"] = (np.sort(rng.integers(0, 10 * n, n // 10)).astype(float),
                            np.arange(10.0 * n))
    # No NaN factor beside the infinities and zeros, whose products make NaN
    # of the other sign: where a product meets both, which NaN the module
    # keeps depends on its code path, not only on the factors.
    factors = np.array([2.0, 0.5, 3.0, -1.0, 1e300, 1e-300, np.inf, -0.0, 1.25])
    for name, (keys, groupkeys) in out.items():
        yield name, keys, factors[rng.integers(0, len(factors), len(keys))], groupkeys


def chunkings(rng, n):
    """Chunks of the keys: through groups at random, with empty chunks, one
    chunk, many tiny ones."""
    sizes = rng.integers(0, n // 10 + 2, 40)
    sizes = sizes[np.cumsum(sizes) < n]
    random_sizes = tuple(int(s) for s in sizes) + (n - int(sizes.sum()),)
    third = n // 3
    return {
        "random sizes": random_sizes,
        "with empty chunks": (third, 0, 0, third, 0, n - 2 * third),
        "one chunk": (n,),
        "many tiny ones": max(n // 64, 1),
    }


class Cluster(unittest.TestCase):
    """A LocalCluster of two worker processes, each loading the module from
    the tavrel package it imports."""

    @classmethod
    def setUpClass(cls):
        cls.cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2,
                                               processes=True, dashboard_address=None,
                                               silence_logs=40)
        cls.client = distributed.Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def test_the_workers_load_the_module_from_the_package(self):
        paths = self.client.run(tavrel.module_path)
        self.assertEqual(len(paths), 2)
        here = tavrel.module_path()
        for path in paths.values():
            self.assertEqual(path, here)
        if INSTALLED:  # the wheel holds it in tavrel/native/
            self.assertEqual(here, os.path.join(os.path.dirname(tavrel.__file__), "native",
                                                tavrel.module_name()))
        pids = self.client.run(os.getpid)
        self.assertNotIn(os.getpid(), pids.values())

    def same_as_one_call(self, keys, values, groupkeys, chunks, what, variant):
        """tavrel.dask against one call, with numpy or Dask groupkeys and
        products made or given, as `variant` (0 to 3) says."""
        k = da.from_array(keys, chunks=chunks)
        v = da.from_array(values, chunks=max(len(values) // 7, 1))  # chunked otherwise
        dask_groups, given = variant & 1, variant & 2
        g = da.from_array(groupkeys, chunks=max(len(groupkeys) // 5, 1)) if dask_groups \
            else groupkeys
        start = np.linspace(-2.0, 2.0, len(groupkeys)) if given else None
        one = tavrel.aggregate(keys, values, groupkeys, None if start is None else start.copy(),
                               threads=1)
        with self.subTest(what, chunks=chunks if isinstance(chunks, int) else len(chunks),
                          groupkeys="Dask" if dask_groups else "numpy",
                          products="given" if given else "made"):
            lazy = tavrel.dask.aggregate(
                k, v, g, None if start is None else da.from_array(start, chunks=1000))
            self.assertEqual(sum(lazy.chunks[0]), len(groupkeys))
            self.assertEqual(bits(lazy.compute()), bits(one))
            if given:
                self.assertEqual(bits(start), bits(np.linspace(-2.0, 2.0, len(groupkeys))))
            return len(lazy.chunks[0])

    def test_survey_shapes_in_any_chunks(self):
        rng = np.random.default_rng(40)
        tasks = []
        for j, (what, keys, values, groupkeys) in enumerate(shapes(rng)):
            for i, chunks in enumerate(chunkings(rng, len(keys)).values()):
                tasks.append(self.same_as_one_call(keys, values, groupkeys, chunks, what,
                                                   (i + j) % 4))
        # The chunks were cut, not made one: most runs were many tasks.
        self.assertGreater(sum(t > 1 for t in tasks), len(tasks) * 2 // 3)

    def test_many_tasks_for_many_chunks(self):
        keys = np.repeat(np.arange(50_000.0), 4)
        lazy = tavrel.dask.aggregate(da.from_array(keys, chunks=10_000), np.ones(len(keys)),
                                     np.arange(50_000.0))
        self.assertEqual(len(lazy.chunks[0]), 20)

    def test_a_worker_killed_during_a_compute_leaves_the_exact_result(self):
        rng = np.random.default_rng(41)
        sizes = rng.integers(1, 9, 500_000)
        groupkeys = np.arange(len(sizes), dtype=np.float64)
        keys = np.repeat(groupkeys, sizes)
        values = rng.choice([0.5, 2.0, 1.25, 0.75], len(keys))
        one = tavrel.aggregate(keys, values, groupkeys, threads=1)
        lazy = tavrel.dask.aggregate(da.from_array(keys, chunks=5_000),
                                     da.from_array(values, chunks=5_000), groupkeys)
        before = self.client.run(os.getpid)
        future = self.client.compute(lazy)
        victim = None
        deadline = time.monotonic() + 60
        while victim is None and not future.done() and time.monotonic() < deadline:
            busy = [w for w, tasks in self.client.processing().items() if tasks]
            if busy:
                victim = busy[0]
                os.kill(before[victim], signal.SIGKILL)
            time.sleep(0.001)
        self.assertIsNotNone(victim, "the compute ended before a worker could be killed")
        self.assertEqual(bits(future.result(timeout=120)), bits(one))
        # The nanny started another worker in its place.
        self.client.wait_for_workers(2, timeout=60)
        self.assertNotIn(before[victim], self.client.run(os.getpid).values())

    def test_keys_out_of_order_are_refused_at_compute_naming_the_chunk(self):
        keys = np.repeat(np.arange(1000.0), 10)
        keys[5005], keys[5006] = keys[5006] + 0.5, keys[5005]
        lazy = tavrel.dask.aggregate(da.from_array(keys, chunks=1000), np.ones(len(keys)),
                                     np.arange(1000.0))
        with self.assertRaisesRegex(ValueError, r"keys is not in ascending order in chunk 5: "
                                                r"keys\[5006\] = 500.0 comes after "
                                                r"keys\[5005\] = 500.5.*tavrel\.aggregate"):
            lazy.compute()
        groupkeys = np.arange(1000.0)
        groupkeys[[10, 11]] = groupkeys[[11, 10]]
        lazy = tavrel.dask.aggregate(da.from_array(np.sort(keys), chunks=1000),
                                     np.ones(len(keys)), da.from_array(groupkeys, chunks=100))
        with self.assertRaisesRegex(ValueError, r"groupkeys is not in ascending order"):
            lazy.compute()

    def test_keys_out_of_order_at_a_boundary_are_refused(self):
        keys = np.repeat(np.arange(1000.0), 10)
        keys[3000:3010] = 999.0  # the keys of the chunk before the boundary at 3000 are lower
        with self.assertRaisesRegex(ValueError, "not in ascending order.*tavrel.aggregate"):
            tavrel.dask.aggregate(da.from_array(keys, chunks=1000), np.ones(len(keys)),
                                  np.arange(1000.0)).compute()

    def test_dtypes_follow_the_wrappers_rules(self):
        keys = np.repeat(np.arange(100), 10)
        values = np.ones(len(keys))
        groupkeys = np.arange(100.0)
        got = tavrel.dask.aggregate(da.from_array(keys, chunks=128),
                                    da.from_array(values.astype(np.float32), chunks=100),
                                    groupkeys).compute()
        self.assertEqual(bits(got), bits(np.ones(100)))
        # Where the dtype tells, before any compute.
        for bad, words in ((keys > 5, "booleans are refused"),
                           (keys.astype(complex), "complex128, not real numbers")):
            with self.subTest(words):
                with self.assertRaisesRegex(TypeError, f"keys is an array of .*{words}"):
                    tavrel.dask.aggregate(da.from_array(bad, chunks=128), values, groupkeys)
        # Where it does not, at compute, naming the chunk and the position.
        big = keys.astype(np.int64)
        big[700] = 2 ** 53 + 1
        lazy = tavrel.dask.aggregate(da.from_array(big, chunks=300), values, groupkeys)
        with self.assertRaisesRegex(ValueError, r"is 9007199254740993 \(int64\), which is not a "
                                                r"double: the nearest is 9007199254740992\.0.*"
                                                r"\(chunk 2 of keys, from keys\[\d+\], "
                                                r"keys\[700\] of the whole array\)"):
            lazy.compute()
        with self.assertRaisesRegex(ValueError, "values has 3 elements and keys 1000"):
            tavrel.dask.aggregate(keys, np.ones(3), groupkeys)
        with self.assertRaisesRegex(ValueError, "one dimension"):
            tavrel.dask.aggregate(da.ones((10, 2)), values, groupkeys)

    def test_unknown_chunk_sizes_are_refused_with_the_way_out(self):
        keys = da.from_array(np.arange(100.0), chunks=10)
        unknown = keys[keys > 50]
        with self.assertRaisesRegex(ValueError, r"keys has chunks of unknown size.*"
                                                r"keys\.compute_chunk_sizes\(\)"):
            tavrel.dask.aggregate(unknown, unknown, np.arange(100.0))
        known = unknown.compute_chunk_sizes()
        got = tavrel.dask.aggregate(known, da.ones_like(known), np.arange(100.0)).compute()
        self.assertEqual(list(got), [1.0] * 100)


class Schedulers(unittest.TestCase):
    """The same on Dask's own schedulers, without a cluster."""

    def test_threads_and_processes(self):
        rng = np.random.default_rng(42)
        for what, keys, values, groupkeys in list(shapes(rng, 50_000))[::3]:
            one = tavrel.aggregate(keys, values, groupkeys, threads=1)
            lazy = tavrel.dask.aggregate(da.from_array(keys, chunks=3_001), values,
                                         da.from_array(groupkeys, chunks=4_000))
            for scheduler in ("threads", "processes", "synchronous"):
                with self.subTest(what, scheduler=scheduler):
                    with dask.config.set(scheduler=scheduler):
                        self.assertEqual(bits(lazy.compute()), bits(one))


if __name__ == "__main__":
    unittest.main()
