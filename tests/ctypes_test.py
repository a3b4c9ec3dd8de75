"""The module as a Python host uses it: through ctypes, with plain double
arrays and the counts passed by reference.

    ctypes_test.py path/to/Tavrel.so
"""
import array
import ctypes
import math
import os
import sys
import unittest

MODULE = None
P = ctypes.POINTER(ctypes.c_double)


def load():
    fn = ctypes.CDLL(MODULE).aggregation
    fn.argtypes = [P] * 6
    fn.restype = None
    return fn


def buffer_of(a):
    """A ctypes pointer into an array.array('d') without copying it."""
    address, _ = a.buffer_info()
    return ctypes.cast(address, P)


class CtypesHost(unittest.TestCase):
    def setUp(self):
        self.fn = load()

    def call(self, keys, values, groupkeys, products, nkeys=None, ngroups=None):
        k, v, g = (array.array("d", x) for x in (keys, values, groupkeys))
        p = array.array("d", products)
        nk = ctypes.c_double(len(keys) if nkeys is None else nkeys)
        ng = ctypes.c_double(len(groupkeys) if ngroups is None else ngroups)
        self.fn(buffer_of(k), ctypes.byref(nk), ctypes.byref(ng), buffer_of(v), buffer_of(g),
                buffer_of(p))
        return list(p), nk.value, ng.value

    def test_products_update_in_place(self):
        products, nk, ng = self.call([1, 1, 2, 2, 2, 3], [2, 3, 5, 7, 11, 13], [1, 2, 3], [1, 1, 1])
        self.assertEqual(products, [6, 385, 13])
        self.assertEqual((nk, ng), (6, 3))  # counts are read, never written

    def test_incoming_products_are_kept_and_scaled(self):
        products, _, _ = self.call([0, 1, 3], [7, 3, 5], [1, 2, 3], [10, -4, 0.5])
        self.assertEqual(products, [30, -4, 2.5])

    def test_nan_keys_and_factors(self):
        products, _, _ = self.call([1, math.nan, 1, 2], [2, 100, 3, math.nan],
                                   [math.nan, 1, 2], [1, 1, 1])
        self.assertEqual(products[:2], [1, 6])
        self.assertTrue(math.isnan(products[2]))

    def test_counts_that_cover_nothing(self):
        for nkeys, ngroups in [(0, 3), (math.nan, 3), (3, 0), (3, -1), (3, math.nan)]:
            with self.subTest(nkeys=nkeys, ngroups=ngroups):
                products, _, _ = self.call([1, 2, 3], [2, 3, 5], [1, 2, 3], [1, 1, 1],
                                           nkeys, ngroups)
                self.assertEqual(products, [1, 1, 1])

    def test_null_arrays_with_no_groups(self):
        ng = ctypes.c_double(0)
        self.fn(None, None, ctypes.byref(ng), None, None, None)


if __name__ == "__main__":
    MODULE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
