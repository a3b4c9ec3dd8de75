#!/usr/bin/python3
"""Tavrel against what a Python user would write instead, on the same data.

    /usr/bin/python3 bench/peers.py path/to/Tavrel.so [elements]

Needs Debian's python3-numpy and python3-pandas. For each workload shape it
times one aggregation by the module (through ctypes) and by three peers:

  reduceat   numpy searchsorted for each group's range, then multiply.reduceat
  mul.at     numpy searchsorted to find each element's group, then multiply.at
  groupby    pandas groupby(key).prod(), looked up for each group key

It prints each peer's time as a multiple of the module's, and whether the
peer's products are bit-identical to the module's, both on the workload and
on a small case with empty groups and NaN factors.
"""
import ctypes
import sys
import time

import numpy as np
import pandas as pd

P = ctypes.POINTER(ctypes.c_double)


def load(path):
    fn = ctypes.CDLL(path).aggregation
    fn.argtypes = [P] * 6
    fn.restype = None
    return fn


def module(fn, keys, values, groupkeys, products):
    out = products.copy()
    fn(keys.ctypes.data_as(P), ctypes.byref(ctypes.c_double(len(keys))),
       ctypes.byref(ctypes.c_double(len(groupkeys))), values.ctypes.data_as(P),
       groupkeys.ctypes.data_as(P), out.ctypes.data_as(P))
    return out


def reduceat(keys, values, groupkeys, products):
    lo = np.searchsorted(keys, groupkeys, "left")
    hi = np.searchsorted(keys, groupkeys, "right")
    bounds = np.stack([lo, hi], axis=1).ravel()
    inside = bounds < len(values)
    segment = np.ones(len(bounds))
    segment[inside] = np.multiply.reduceat(values, bounds[inside])
    per_group = np.where(hi > lo, segment[0::2], 1.0)
    return products * per_group


def multiply_at(keys, values, groupkeys, products):
    out = products.copy()
    group = np.searchsorted(groupkeys, keys).clip(0, len(groupkeys) - 1)
    match = groupkeys[group] == keys
    np.multiply.at(out, group[match], values[match])
    return out


def groupby(keys, values, groupkeys, products):
    prod = pd.Series(values).groupby(keys).prod()
    return products * prod.reindex(groupkeys, fill_value=1.0).to_numpy()


PEERS = [("reduceat", reduceat), ("mul.at", multiply_at), ("groupby", groupby)]


def workloads(n, rng):
    def grouped(groupkeys, sizes, strays=None):
        keys = np.repeat(groupkeys, sizes)
        if strays is not None:
            keys = np.sort(np.concatenate([keys, strays]))
        return keys, groupkeys

    m = n // 4
    nonintegral = 0.1 + np.cumsum(0.001 + rng.integers(0, 1000, m) * 1e-7)
    stray_keys = np.repeat(2.0 * np.arange(m) + 1, rng.integers(1, 5, m))
    shapes = {
        "one_per_group": grouped(np.arange(float(n)), 1),
        "five_per_group": grouped(np.arange(float(n // 5)), 5),
        "random_1_to_8": grouped(np.arange(float(n // 4)), rng.integers(1, 9, n // 4)),
        "thousand_per_group": grouped(np.arange(float(n // 1000)), 1000),
        "half_groups_empty": grouped(
            np.arange(float(n // 2)),
            np.where(rng.random(n // 2) < 0.5, 0, rng.integers(1, 5, n // 2))),
        "strays_between_groups": grouped(2.0 * np.arange(m), rng.integers(1, 5, m), stray_keys),
        "non_integral_1_to_30": grouped(nonintegral[: n // 15], rng.integers(1, 31, n // 15)),
        "groups_past_last_key": (np.repeat(np.arange(10.0), n // 10), np.arange(200010.0)),
    }
    for name, (keys, groupkeys) in shapes.items():
        values = rng.uniform(0.5, 2.0, len(keys))
        yield name, keys, values, groupkeys.astype(float), np.ones(len(groupkeys))


def special_case():
    """Empty groups, a stray key and NaN factors."""
    keys = np.array([1.0, 1.0, 2.5, 3.0, 3.0, 5.0])
    values = np.array([2.0, np.nan, 7.0, 3.0, 0.5, 11.0])
    groupkeys = np.array([0.0, 1.0, 2.0, 3.0, 4.0, 5.0])
    return keys, values, groupkeys, np.full(len(groupkeys), 10.0)


def timed(f, *args, repeat=5):
    times, out = [], None
    for _ in range(repeat):
        t = time.perf_counter()
        out = f(*args)
        times.append(time.perf_counter() - t)
    return sorted(times)[len(times) // 2], out


def same(a, b):
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


def main():
    np.seterr(over="ignore", under="ignore")  # long products may overflow: all agree on inf
    fn = load(sys.argv[1])
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 4 << 20
    rng = np.random.default_rng(2026)

    small = special_case()
    expected = module(fn, *small)
    small_same = {name: same(peer(*small), expected) for name, peer in PEERS}

    print(f"{n} elements; each peer's time as a multiple of the module's "
          f"(identical: products bit for bit on the workload / on the small case)")
    print(f"{'workload':24} {'module ms':>10}" + "".join(f" {name:>22}" for name, _ in PEERS))
    for name, keys, values, groupkeys, products in workloads(n, rng):
        t_module, ours = timed(module, fn, keys, values, groupkeys, products)
        row = f"{name:24} {t_module * 1e3:10.2f}"
        for peer_name, peer in PEERS:
            t_peer, theirs = timed(peer, keys, values, groupkeys, products, repeat=3)
            identical = f"{'yes' if same(theirs, ours) else 'no'}/" \
                        f"{'yes' if small_same[peer_name] else 'no'}"
            row += f" {t_peer / t_module:13.1f}x {identical:>7}"
        print(row)


if __name__ == "__main__":
    main()
