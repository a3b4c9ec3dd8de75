"""A minimal Python host: load the Tavrel module with ctypes and aggregate.

    python3 host.py [path-to-module]
"""
import ctypes
import os
import sys

DoubleArray = ctypes.POINTER(ctypes.c_double)


def load(path):
    module = ctypes.CDLL(path)
    fn = module.aggregation
    fn.argtypes = [DoubleArray] * 6
    fn.restype = None
    return fn


def aggregate(fn, keys, values, groupkeys, products):
    """Multiply products[i] by every factor whose key equals groupkeys[i]."""
    n, m = len(keys), len(groupkeys)
    k = (ctypes.c_double * n)(*keys)
    v = (ctypes.c_double * n)(*values)
    g = (ctypes.c_double * m)(*groupkeys)
    p = (ctypes.c_double * m)(*products)
    fn(k, ctypes.byref(ctypes.c_double(n)), ctypes.byref(ctypes.c_double(m)), v, g, p)
    return list(p)


def main():
    name = "Tavrel.dll" if os.name == "nt" else "Tavrel.so"
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.getcwd(), name)
    fn = load(path)
    groupkeys = [1, 2, 3]
    products = aggregate(fn, [1, 1, 2, 2, 2, 3], [2, 3, 5, 7, 11, 13], groupkeys, [1, 1, 1])
    for key, product in zip(groupkeys, products):
        print(f"group {key:g}: {product:g}")


if __name__ == "__main__":
    main()
