"""Tests of the Python wrapper, as a user runs it.

    python3 test_tavrel.py [DIR] [MODULE] [--installed] [--version X.Y.Z]

DIR is the folder that holds the `tavrel` package (python/ here, lib/ or
bin/ in a release archive); it goes first on sys.path. With --installed
there is none: the package must come from the running Python's own
site-packages, as pip installed it, with the module inside it. With
MODULE, the wrapper is pointed at it with tavrel.load(MODULE); without, it
must find the module itself. numpy is used if present; the tests that need
it are skipped otherwise, and the rest run on plain sequences and
array.array, where the wrapper must behave the same.
"""
import array
import ctypes
import decimal
import fractions
import math
import os
import random
import subprocess
import sys
import unittest

INSTALLED = "--installed" in sys.argv
if INSTALLED:
    sys.argv.remove("--installed")
VERSION = None
if "--version" in sys.argv:
    at = sys.argv.index("--version")
    VERSION = sys.argv[at + 1]
    del sys.argv[at:at + 2]
WRAPPER_DIR = None
MODULE = None
if not INSTALLED and len(sys.argv) > 1:
    WRAPPER_DIR = os.path.abspath(sys.argv.pop(1))
    sys.path.insert(0, WRAPPER_DIR)
if len(sys.argv) > 1:
    MODULE = os.path.abspath(sys.argv.pop(1))

import tavrel  # noqa: E402

try:
    import numpy
except ImportError:
    numpy = None

P = ctypes.POINTER(ctypes.c_double)
TOO_LARGE = 2 ** 53 + 1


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


class Opaque:
    pass


# Arrays of what is not real numbers, each the same with and without numpy:
# (what, the array, the error, words the message must hold). Each is tried
# as keys, as values and as groupkeys, where the message must name it.
NOT_NUMBERS = [
    ("None", [1.0, None], TypeError, r"\[1\] is None"),
    ("numeric strings", ["1", "1", "2"], TypeError, r"\[0\] is the string '1'"),
    ("a string", "112", TypeError, "not str"),
    ("bytes", bytes(16), TypeError, "not bytes"),
    ("a bytearray", bytearray(16), TypeError, "not bytearray"),
    ("a dict", {1.0: 2.0, 2.0: 3.0}, TypeError, "not dict"),
    ("a set", {1.0, 2.0}, TypeError, "not set"),
    ("complex numbers", [1.0, 2 + 0j], TypeError, r"\[1\] is \(2\+0j\)"),
    ("booleans", [True, False], TypeError, "booleans are refused"),
    ("decimals", [decimal.Decimal(1)], TypeError, "not a real number"),
    ("other objects", [1.0, Opaque()], TypeError, r"\[1\] is .*Opaque"),
    ("an object", Opaque(), TypeError, "not Opaque"),
    ("a generator", (x for x in [1.0]), TypeError, "not generator"),
    ("a single float", 3.0, TypeError, "not a single number"),
    ("a single int", 3, TypeError, "not a single number"),
    ("characters", array.array("u", "ab"), TypeError, "characters"),
    ("nested lists", [[1.0], [2.0]], ValueError, "one dimension"),
    ("an int above 2**53", [1.0, TOO_LARGE], ValueError, r"\[1\] is 9007199254740993, beyond"),
    ("an int below -2**53", [-TOO_LARGE, 1], ValueError, r"\[0\] is -9007199254740993"),
    ("a range past 2**53", range(2 ** 53 - 1, TOO_LARGE + 1), ValueError, r"\[2\] is"),
    ("an int64 array past 2**53", array.array("q", [1, TOO_LARGE]), ValueError, r"\[1\] is"),
]


def numpy_not_numbers():
    """The same for numpy's own kinds of array."""
    masked = numpy.ma.masked_array([1.0, 2.0, 3.0], mask=[False, True, False])
    return [
        ("an object array with None", numpy.array([1.0, None]), TypeError, r"\[1\] is None"),
        ("an array of numeric strings", numpy.array(["1", "2"]), TypeError, "<U1"),
        ("a masked array", masked, TypeError, "masked array"),
        ("a numpy scalar", numpy.float64(1.0), TypeError, "single number"),
        ("a 0-d array", numpy.array(1.0), TypeError, "single number"),
        ("a boolean array", numpy.array([True, False]), TypeError, "booleans are refused"),
        ("numpy booleans in a list", [numpy.bool_(True)], TypeError, "booleans are refused"),
        ("a complex array", numpy.array([1 + 1j]), TypeError, "complex128"),
        ("dates", numpy.array(["2026-01-01"], dtype="datetime64[D]"), TypeError,
         "datetime64"),
        ("an int64 array past 2**53", numpy.array([1, TOO_LARGE]), ValueError, r"\[1\] is"),
        ("a uint64 array past 2**53", numpy.array([2 ** 63], dtype=numpy.uint64), ValueError,
         r"\[0\] is 9223372036854775808"),
        ("numpy ints in a list", [numpy.int64(-2 ** 63)], ValueError, "beyond"),
        ("a 2-d array", numpy.ones((2, 1)), ValueError, "one dimension, not 2"),
    ]


class Wrapper(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if MODULE:
            tavrel.load(MODULE)
        cls.module = tavrel.module_path()
        if MODULE:
            assert cls.module == MODULE, cls.module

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
        self.assertIsInstance(out, array.array if numpy is None else numpy.ndarray)

    def test_every_kind_of_real_numbers_is_taken(self):
        # Each gives the worked example's products.
        kinds = [
            ("lists of ints", [1, 1, 2, 2, 2, 3], [2, 3, 5, 7, 11, 13], [1, 2, 3]),
            ("tuples", (1.0, 1.0, 2.0, 2.0, 2.0, 3.0), (2, 3, 5, 7, 11, 13), (1.0, 2.0, 3.0)),
            ("a range of group keys", [1, 1, 2, 2, 2, 3], [2, 3, 5, 7, 11, 13], range(1, 4)),
            ("fractions", [fractions.Fraction(2, 2)] * 2 + [2] * 3 + [3],
             [2, 3, 5, 7, 11, 13], [1, 2, 3]),
            ("array.array of ints and floats", array.array("q", [1, 1, 2, 2, 2, 3]),
             array.array("f", [2, 3, 5, 7, 11, 13]), array.array("i", [1, 2, 3])),
        ]
        if numpy is not None:
            kinds += [
                ("int64 and float32 arrays", numpy.array([1, 1, 2, 2, 2, 3]),
                 numpy.array([2, 3, 5, 7, 11, 13], dtype=numpy.float32),
                 numpy.array([1, 2, 3], dtype=numpy.uint8)),
                ("object arrays of numbers", numpy.array([1, 1, 2, 2, 2, 3], dtype=object),
                 [2, 3, 5, 7, 11, 13], [1, 2, 3]),
                ("big-endian and strided arrays", numpy.array([1, 1, 2, 2, 2, 3], dtype=">f8"),
                 numpy.array([2, 0, 3, 0, 5, 0, 7, 0, 11, 0, 13, 0.0])[::2],
                 numpy.array([3, 2, 1.0])[::-1]),
                ("numpy scalars in a list", [numpy.float32(1)] * 2 + [numpy.int16(2)] * 3 + [3],
                 [2, 3, 5, 7, 11, 13], [1, 2, 3]),
            ]
        for what, keys, values, groupkeys in kinds:
            with self.subTest(what):
                self.assertEqual(list(tavrel.aggregate(keys, values, groupkeys)),
                                 [6.0, 385.0, 13.0])

    def test_integers_up_to_2_to_the_53_are_exact_keys(self):
        for exact in (2 ** 53, -2 ** 53):
            with self.subTest(exact):
                self.assertEqual(list(tavrel.aggregate([exact, exact], [2, 3], [exact])), [6.0])

    def test_empty_input(self):
        self.assertEqual(list(tavrel.aggregate([], [], [1.0, 2.0])), [1.0, 1.0])
        self.assertEqual(len(tavrel.aggregate([1.0], [2.0], [])), 0)
        self.assertEqual(list(tavrel.aggregate(array.array("d"), array.array("d"), [1.0])),
                         [1.0])

    def test_what_is_not_real_numbers_is_refused_in_every_argument(self):
        good = [1.0, 2.0]
        cases = NOT_NUMBERS + (numpy_not_numbers() if numpy is not None else [])
        for what, bad, error, words in cases:
            for name in ("keys", "values", "groupkeys"):
                with self.subTest(what, argument=name):
                    args = {"keys": good, "values": good, "groupkeys": good, name: bad}
                    with self.assertRaises(error) as raised:
                        tavrel.aggregate(**args)
                    message = str(raised.exception)
                    self.assertRegex(message, f"^{name}(\\[| )")  # names the argument
                    self.assertRegex(message, words)

    def test_ints_past_2_to_the_53_no_longer_collapse_into_one_key(self):
        # As doubles, 2**53 + 1 rounds to 2**53: both keys would match the
        # group, giving 6 where 3 is right.
        with self.assertRaisesRegex(ValueError, r"keys\[1\] is 9007199254740993"):
            tavrel.aggregate([2 ** 53, TOO_LARGE], [2, 3], [TOO_LARGE])
        if numpy is not None:
            with self.assertRaisesRegex(ValueError, r"groupkeys\[0\] is 9007199254740993"):
                tavrel.aggregate([1.0], [2.0], numpy.array([TOO_LARGE]))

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
        self.assertEqual(tavrel._doubles(a.astype(numpy.float32), "keys").dtype, numpy.float64)

    @unittest.skipIf(numpy is None, "needs numpy")
    def test_read_only_and_misaligned_arrays_are_read_where_they_are(self):
        keys = numpy.frombuffer(numpy.array([1.0, 1, 2, 2, 2, 3]).tobytes())
        self.assertFalse(keys.flags.writeable)
        raw = numpy.zeros(6 * 8 + 1, dtype=numpy.uint8)
        values = raw[1:].view(numpy.float64)
        values[:] = [2, 3, 5, 7, 11, 13]
        self.assertFalse(values.flags.aligned)
        self.assertEqual(list(tavrel.aggregate(keys, values, [1.0, 2.0, 3.0])),
                         [6.0, 385.0, 13.0])

    def test_products_that_cannot_be_updated_in_place_are_refused(self):
        keys, values, groupkeys = [1.0, 2.0], [3.0, 4.0], [1.0, 2.0]
        with self.assertRaisesRegex(ValueError, "values has 1 elements and keys 2"):
            tavrel.aggregate(keys, [3.0], groupkeys)
        with self.assertRaisesRegex(ValueError, "products has 3 elements and groupkeys 2"):
            tavrel.aggregate(keys, values, groupkeys, array.array("d", [1, 1, 1]))
        bad = [[1.0, 1.0], (1.0, 1.0), array.array("f", [1, 1]), "ab"]
        if numpy is not None:
            read_only = numpy.ones(2)
            read_only.flags.writeable = False
            bad += [read_only, numpy.ones(4)[::2], numpy.ones(2, dtype=numpy.float32),
                    numpy.ones(2, dtype=numpy.int64)]
        for products in bad:
            with self.subTest(type(products).__name__):
                with self.assertRaisesRegex(TypeError, "writable contiguous float64"):
                    tavrel.aggregate(keys, values, groupkeys, products)
        if numpy is not None:
            with self.assertRaisesRegex(TypeError, "products is a masked array"):
                tavrel.aggregate(keys, values, groupkeys, numpy.ma.ones(2))
            with self.assertRaisesRegex(ValueError, "one dimension"):
                tavrel.aggregate(keys, values, groupkeys, numpy.ones((2, 1)))

    def test_check_order_names_the_first_key_out_of_order(self):
        nan = math.nan
        cases = [
            ("a key below the one before", [1, 2, 1], [1, 2], r"keys\[2\] = 1.0 comes after "
                                                              r"keys\[1\] = 2.0"),
            ("a descent across a NaN key", [1, 2, nan, 1.5], [1, 2],
             r"keys\[3\] = 1.5 comes after keys\[1\] = 2.0"),
            ("a repeated group key", [1, 1, 2], [1, 1], r"groupkeys is not in strictly "
                                                        r"ascending order: groupkeys\[1\]"),
            ("descending group keys", [1, 2, 3, 4], [2, 1], r"groupkeys\[1\] = 1.0 comes after"),
            ("-0.0 after 0.0 in the groups", [0.0], [0.0, -0.0], r"groupkeys\[1\] = -0.0"),
        ]
        for what, keys, groupkeys, words in cases:
            kinds = [list] + ([numpy.array] if numpy is not None else [])
            for kind in kinds:
                with self.subTest(what, kind=kind.__name__):
                    with self.assertRaisesRegex(ValueError, words):
                        tavrel.aggregate(kind(keys), kind([2.0] * len(keys)), kind(groupkeys),
                                         check_order=True)
                    # Without the check, the pass goes on as the contract says.
                    tavrel.aggregate(kind(keys), kind([2.0] * len(keys)), kind(groupkeys))

    def test_check_order_takes_ascending_keys_and_nan_keys_anywhere(self):
        nan = math.nan
        keys = [nan, 1, 1, nan, 2, 2, 2, 3, nan]
        values = [100, 2, 3, 100, 5, 7, 11, 13, 100]
        groupkeys = [1, nan, 2, 3]
        kinds = [list] + ([numpy.array] if numpy is not None else [])
        for kind in kinds:
            with self.subTest(kind.__name__):
                got = tavrel.aggregate(kind(keys), kind(values), kind(groupkeys),
                                       check_order=True)
                self.assertEqual(list(got), [6.0, 1.0, 385.0, 13.0])

    def test_the_version_is_the_project_version(self):
        if VERSION is None:
            self.skipTest("no --version given")
        self.assertEqual(tavrel.__version__, VERSION)

    @unittest.skipUnless(INSTALLED, "only for an installed wheel")
    def test_an_installed_wrapper_holds_its_module(self):
        here = os.path.dirname(os.path.abspath(tavrel.__file__))
        self.assertTrue(here.startswith(os.path.realpath(sys.prefix)), here)
        self.assertTrue(os.path.isfile(os.path.join(here, tavrel.module_name())))

    def test_a_module_that_is_not_there_is_named(self):
        script = ("import tavrel\n"
                  "try:\n"
                  "    tavrel.aggregate([1.0], [2.0], [1.0])\n"
                  "except OSError as e:\n"
                  "    print(e)\n")
        missing = os.path.join(os.getcwd(), "no", "Tavrel.so")
        env = dict(os.environ, TAVREL_MODULE=missing)
        if WRAPPER_DIR:
            env["PYTHONPATH"] = WRAPPER_DIR
        out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                             text=True, check=True).stdout
        self.assertIn("cannot find the Tavrel module", out)
        self.assertIn(missing, out)
        self.assertIn("TAVREL_MODULE", out)


if __name__ == "__main__":
    unittest.main()
