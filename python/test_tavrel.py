"""Tests of the Python wrapper, as a user runs it.

    python3 test_tavrel.py [DIR_OF_tavrel.py] [MODULE]

With MODULE, the wrapper is pointed at it with tavrel.load(MODULE);
without, it must find the module beside itself. numpy is used if present;
the tests that need it are skipped otherwise, and the rest run on plain
sequences and array.array.
"""
import array
import ctypes
import math
import os
import random
import subprocess
import sys
import unittest

WRAPPER_DIR = os.path.dirname(os.path.abspath(__file__))
MODULE = None
if len(sys.argv) > 1:
    WRAPPER_DIR = os.path.abspath(sys.argv.pop(1))
if len(sys.argv) > 1:
    MODULE = os.path.abspath(sys.argv.pop(1))
sys.path.insert(0, WRAPPER_DIR)

import tavrel  # noqa: E402

try:
    import numpy
except ImportError:
    numpy = None

P = ctypes.POINTER(ctypes.c_double)


def direct(module, keys, values, groupkeys, products):
    """The same call made through ctypes by hand."""
    fn = ctypes.CDLL(module).aggregation
    fn.argtypes, fn.restype = [P] * 6, None
    k = (ctypes.c_double * len(keys))(*keys)
    v = (ctypes.c_double * len(values))(*values)
    g = (ctypes.c_double * len(groupkeys))(*groupkeys)
    p = (ctypes.c_double * len(products))(*products)
    fn(k, ctypes.byref(ctypes.c_double(len(keys))), ctypes.byref(ctypes.c_double(len(groupkeys))),
       v, g, p)
    return list(p)


def same(a, b):
    return len(a) == len(b) and all(x == y or (math.isnan(x) and math.isnan(y))
                                    for x, y in zip(a, b))


def sorted_input(rng, n, m):
    keys = sorted(float(rng.randrange(m + 5)) for _ in range(n))
    keys[rng.randrange(n)] = math.nan  # a key that matches nothing
    values = [rng.choice([2.0, 0.5, 3.0, -1.0, 1e300, math.inf]) for _ in range(n)]
    groupkeys = [float(i) for i in range(m)]
    return keys, values, groupkeys


class Wrapper(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.module = MODULE or os.path.join(WRAPPER_DIR, tavrel.module_name())
        if MODULE:
            tavrel.load(MODULE)

    def test_worked_example(self):
        products = tavrel.aggregate([1, 1, 2, 2, 2, 3], [2, 3, 5, 7, 11, 13], [1, 2, 3])
        self.assertEqual(list(products), [6.0, 385.0, 13.0])

    def test_same_bits_as_a_direct_ctypes_call(self):
        rng = random.Random(7)
        for _ in range(50):
            keys, values, groupkeys = sorted_input(rng, rng.randrange(1, 400),
                                                   rng.randrange(1, 60))
            start = [rng.choice([1.0, -2.0, 0.25]) for _ in groupkeys]
            expected = direct(self.module, keys, values, groupkeys, start)
            products = array.array("d", start)
            tavrel.aggregate(keys, values, groupkeys, products)
            self.assertTrue(same(list(products), expected))
            if numpy is not None:
                got = tavrel.aggregate(numpy.array(keys), numpy.array(values),
                                       numpy.array(groupkeys), numpy.array(start))
                self.assertTrue(same(list(got), expected))

    def test_products_are_updated_in_place(self):
        products = array.array("d", [10.0, -4.0, 0.5])
        out = tavrel.aggregate([0, 1, 3], [7, 3, 5], [1, 2, 3], products)
        self.assertIs(out, products)
        self.assertEqual(list(products), [30.0, -4.0, 2.5])

    def test_new_products_start_at_one(self):
        out = tavrel.aggregate([5.0], [3.0], [1.0, 5.0])
        self.assertEqual(list(out), [1.0, 3.0])
        if numpy is None:
            self.assertIsInstance(out, array.array)
        else:
            self.assertIsInstance(out, numpy.ndarray)

    def test_plain_sequences_and_empty_input(self):
        self.assertEqual(list(tavrel.aggregate((1.0, 2.0), (3, 4), range(3))), [1.0, 3.0, 4.0])
        self.assertEqual(list(tavrel.aggregate([], [], [1.0, 2.0])), [1.0, 1.0])
        self.assertEqual(len(tavrel.aggregate([1.0], [2.0], [])), 0)

    def test_arrays_of_doubles_are_not_copied(self):
        a = array.array("d", [1.0, 2.0])
        self.assertIs(tavrel._doubles(a, "keys"), a)
        self.assertIsNot(tavrel._doubles(array.array("f", [1.0]), "keys"), a)

    @unittest.skipIf(numpy is None, "needs numpy")
    def test_contiguous_float64_numpy_arrays_are_not_copied(self):
        a = numpy.arange(10.0)
        self.assertIs(tavrel._doubles(a, "keys"), a)
        strided = a[::2]
        copied = tavrel._doubles(strided, "keys")
        self.assertIsNot(copied, strided)
        self.assertTrue(copied.flags.c_contiguous)
        as_float32 = tavrel._doubles(a.astype(numpy.float32), "keys")
        self.assertEqual(as_float32.dtype, numpy.float64)

    def test_refusals_before_the_call(self):
        keys, values, groupkeys = [1.0, 2.0], [3.0, 4.0], [1.0, 2.0]
        with self.assertRaisesRegex(ValueError, "values has 1 elements and keys 2"):
            tavrel.aggregate(keys, [3.0], groupkeys)
        with self.assertRaisesRegex(ValueError, "products has 3 elements and groupkeys 2"):
            tavrel.aggregate(keys, values, groupkeys, array.array("d", [1, 1, 1]))
        for bad in ([1.0, 1.0], (1.0, 1.0), array.array("f", [1, 1]), "ab"):
            with self.assertRaisesRegex(TypeError, "writable contiguous float64"):
                tavrel.aggregate(keys, values, groupkeys, bad)
        with self.assertRaisesRegex(ValueError, "one dimension"):
            tavrel.aggregate([[1.0], [2.0]], values, groupkeys)
        with self.assertRaises(TypeError):
            tavrel.aggregate(["a", "b"], values, groupkeys)

    @unittest.skipIf(numpy is None, "needs numpy")
    def test_numpy_refusals_before_the_call(self):
        keys, values, groupkeys = numpy.array([1.0, 2.0]), numpy.ones(2), numpy.array([1.0, 2.0])
        read_only = numpy.ones(2)
        read_only.flags.writeable = False
        for bad in (read_only, numpy.ones(4)[::2], numpy.ones(2, dtype=numpy.float32),
                    numpy.ones(2, dtype=numpy.int64)):
            with self.assertRaisesRegex(TypeError, "writable contiguous float64"):
                tavrel.aggregate(keys, values, groupkeys, bad)
        with self.assertRaisesRegex(ValueError, "one dimension"):
            tavrel.aggregate(numpy.ones((2, 1)), values, groupkeys)
        with self.assertRaisesRegex(ValueError, "one dimension"):
            tavrel.aggregate(keys, values, groupkeys, numpy.ones((2, 1)))

    def test_a_module_that_is_not_there_is_named(self):
        script = ("import tavrel\n"
                  "try:\n"
                  "    tavrel.aggregate([1.0], [2.0], [1.0])\n"
                  "except OSError as e:\n"
                  "    print(e)\n")
        env = dict(os.environ, TAVREL_MODULE=os.path.join(WRAPPER_DIR, "no", "Tavrel.so"),
                   PYTHONPATH=WRAPPER_DIR)
        out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                             text=True, check=True).stdout
        self.assertIn("cannot find the Tavrel module", out)
        self.assertIn(os.path.join("no", "Tavrel.so"), out)
        self.assertIn("TAVREL_MODULE", out)


if __name__ == "__main__":
    unittest.main()
