"""Tests of the Python wrapper, as a user runs it.

    python3 test_tavrel.py [DIR] [MODULE] [--installed] [--version X.Y.Z]
                           [--split-parts PROGRAM]

DIR is the folder that holds the `tavrel` package (python/ here, lib/ or
bin/ in a release archive); it goes first on sys.path. With --installed
there is none: the package must come from the running Python's own
site-packages, as pip installed it, with the module inside it. With
MODULE, the wrapper is pointed at it with tavrel.load(MODULE); without, it
must find the module itself. numpy is used if present; the tests that need
it are skipped otherwise, and the rest run on plain sequences and
array.array, where the wrapper must behave the same. With --split-parts,
PROGRAM is tests/split_parts.c built: the parts the C header makes, which
tavrel.split must make too.
"""
import array
import ctypes
import decimal
import fractions
import importlib
import importlib.util
import itertools
import math
import numbers
import os
import pkgutil
import pydoc
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

INSTALLED = "--installed" in sys.argv
if INSTALLED:
    sys.argv.remove("--installed")
VERSION = None
if "--version" in sys.argv:
    at = sys.argv.index("--version")
    VERSION = sys.argv[at + 1]
    del sys.argv[at:at + 2]
SPLIT_PARTS = None
if "--split-parts" in sys.argv:
    at = sys.argv.index("--split-parts")
    SPLIT_PARTS = os.path.abspath(sys.argv[at + 1])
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
# The submodules that need packages the wrapper does not: those packages,
# and the extra that installs them.
NEEDS = {"_threads": (["numpy"], "numpy"), "dask": (["numpy", "dask"], "dask")}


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


def pass_by_hand(keys, values, groupkeys, products):
    """The pass, step by step, reading and writing the arrays as they are
    (views that may share memory): what the module must do."""
    n, m = len(keys), len(groupkeys)
    start = 0
    for i in range(m):
        j = start
        while j < n:
            if keys[j] == groupkeys[i]:
                products[i] = products[i] * values[j]
            elif keys[j] > groupkeys[i]:
                start = j
                break
            j += 1


def random_view(rng, size, count, step):
    """(start, step, count) of a view of `count` elements of a buffer of
    `size`, at a random place."""
    if count == 0:
        return 0, step, 0
    span = (count - 1) * abs(step)
    start = rng.randrange(size - span)
    return (start + span if step < 0 else start), step, count


def cells_of(view):
    start, step, count = view
    return {start + step * j for j in range(count)}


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
    ("a long string", ["1" * 1000], TypeError, r"the string '1111.*\(1002 characters\)"),
    ("a range past 2**53", range(2 ** 53 - 1, TOO_LARGE + 1), ValueError,
     r"\[2\] is 9007199254740993 \(int\), which is not a double"),
    ("bytes in a memoryview", memoryview(bytes(16)), TypeError, r"buffer of bytes .*'B'"),
    ("a ctypes array of chars", ctypes.create_string_buffer(16), TypeError, "buffer of bytes"),
    ("a ctypes array of booleans", (ctypes.c_bool * 2)(), TypeError, "booleans are refused"),
    ("a ctypes array of long doubles", (ctypes.c_longdouble * 2)(), TypeError,
     "format '<g'"),
    ("a ctypes double", ctypes.c_double(1.0), TypeError, "not a single number"),
    ("a 2-d memoryview", memoryview(array.array("d", [1, 2, 3, 4])).cast("B").cast("d", [2, 2]),
     ValueError, "one dimension, not 2"),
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
        ("a 2-d array", numpy.ones((2, 1)), ValueError, "one dimension, not 2"),
        ("a memoryview of long doubles", memoryview(numpy.ones(2, dtype=numpy.longdouble)),
         TypeError, "format 'g'"),
    ]


# The exactness rule, for every argument: (what, element, None where it is
# taken, else words of the refusal after "<argument>[1] is ").
F = fractions.Fraction
EXACTNESS = [
    ("2**53", 2 ** 53, None),
    ("2**53 + 2", 2 ** 53 + 2, None),
    ("2**60", 2 ** 60, None),
    ("-2**63", -2 ** 63, None),
    ("2**64", 2 ** 64, None),
    ("2**1023", 2 ** 1023, None),
    ("a Fraction that is a double", F(3, 2 ** 60), None),
    ("2**53 + 1", TOO_LARGE, r"9007199254740993 \(\w+\), which is not a double: the nearest "
                             r"is 9007199254740992\.0"),
    ("-(2**53 + 1)", -TOO_LARGE, r"-9007199254740993 \(\w+\), .* is -9007199254740992\.0"),
    ("2**63 - 1", 2 ** 63 - 1, r"9223372036854775807 .* is 9\.223372036854776e\+18"),
    ("2**64 - 1", 2 ** 64 - 1, r"18446744073709551615 .* is 1\.8446744073709552e\+19"),
    ("a 401-digit integer", 10 ** 400, r"100000000000\.\.\.000000 \(int, 401 digits\), "
                                       r"beyond the range of doubles"),
    ("a 5001-digit integer", -10 ** 5000, r"-100000000000\.\.\.000000 \(int, 5001 digits\), "
                                          r"beyond"),
    ("Fraction(1, 3)", F(1, 3), r"1/3 \(Fraction\), which is not a double: the nearest is "
                                r"0\.3333333333333333"),
    ("1/3 + 10**-30", F(1, 3) + F(1, 10 ** 30), r"1000000000000000000000000000003/"
                                                r"3000000000000000000000000000000 \(Fraction\), "
                                                r"which is not a double: the nearest is "
                                                r"0\.3333333333333333"),
    ("Fraction(10**400)", F(10 ** 400), r"100000000000\.\.\.000000/1 \(Fraction, 401 digits\), "
                                        r"beyond the range"),
]


def numpy_exactness():
    L = numpy.longdouble
    return [
        ("a numpy int64 past 2**53", numpy.int64(TOO_LARGE), r"9007199254740993 \(\w+\), which"),
        ("a numpy uint64 2**63", numpy.uint64(2 ** 63), None),
        ("a numpy uint64 2**64 - 1", numpy.uint64(2 ** 64 - 1), r".* is 1\.8446744073709552e\+19"),
        ("a float32", numpy.float32(0.1), None),
        ("a long double that is a double", L(1) + L(2) ** -52, None),
        ("a long double NaN", L("nan"), None),
        ("a long double infinity", -L("inf"), None),
        ("1 + 2**-60 in long double", L(1) + L(2) ** -60,
         r"1\.0000000000000000009 \(\w+\), which is not a double: the nearest is 1\.0,"),
        ("1e400 in long double", L("1e400"), r"1e\+400 \(\w+\), beyond the range"),
    ]


def holders(e):
    """Each way of passing the element e and one before it: (what, make),
    make taking the two elements."""
    yield "a list", list
    yield "a tuple", tuple
    if numpy is not None:
        yield "an object array", lambda xs: numpy.array(xs, dtype=object)
    if isinstance(e, numbers.Integral):
        for code, low, high in (("q", -2 ** 63, 2 ** 63), ("Q", 0, 2 ** 64)):
            if low <= e < high:
                yield f"array('{code}')", lambda xs, c=code: array.array(c, map(int, xs))
                yield f"a memoryview of array('{code}')", \
                    lambda xs, c=code: memoryview(array.array(c, map(int, xs)))
                if numpy is not None:
                    for dtype in (("<i8", ">i8") if code == "q" else ("<u8", ">u8")):
                        yield f"a {dtype} array", lambda xs, d=dtype: numpy.array(
                            [int(x) for x in xs], dtype=d)
    elif numpy is not None and isinstance(e, numpy.longdouble):
        yield "a long double array", lambda xs: numpy.array(xs, dtype=numpy.longdouble)


# What check_order is tried on: the module's own arrays, and a list.
ORDERED_KINDS = [("list", list), ("memoryview", lambda xs: memoryview(array.array("d", xs)))]
if numpy is not None:
    ORDERED_KINDS.append(("numpy", numpy.array))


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

    def test_empty_input(self):
        self.assertEqual(list(tavrel.aggregate([], [], [1.0, 2.0])), [1.0, 1.0])
        self.assertEqual(len(tavrel.aggregate([1.0], [2.0], [])), 0)
        self.assertEqual(list(tavrel.aggregate(array.array("d"), array.array("d"), [1.0])),
                         [1.0])
        # Empty ctypes arrays, whose item size older Pythons give as 0.
        nothing = (ctypes.c_double * 0)()
        self.assertIs(tavrel.aggregate(nothing, (ctypes.c_int32 * 0)(), nothing, nothing),
                      nothing)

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
                    self.assertLess(len(message), 250)

    def test_an_element_is_taken_when_its_double_is_exactly_its_value(self):
        cases = EXACTNESS + (numpy_exactness() if numpy is not None else [])
        for what, e, words in cases:
            zero = 0 if isinstance(e, numbers.Integral) else 1.0
            for how, make in holders(e):
                for name in ("keys", "values", "groupkeys"):
                    with self.subTest(what, holder=how, argument=name):
                        if words is None:
                            pair = [float(zero), float(e)]
                            args = {"keys": pair, "values": [2.0, 3.0], "groupkeys": pair}
                            if name == "values":
                                args = {"keys": [1.0, 2.0], "values": pair,
                                        "groupkeys": [1.0, 2.0]}
                            expected = [1.0, 1.0]
                            pass_by_hand(args["keys"], args["values"], args["groupkeys"],
                                         expected)
                            args[name] = make([zero, e])
                            self.assertTrue(same(list(tavrel.aggregate(**args)), expected))
                        else:
                            args = {"keys": [1.0, 2.0], "values": [1.0, 2.0],
                                    "groupkeys": [1.0, 2.0], name: make([zero, e])}
                            with self.assertRaises(ValueError) as raised:
                                tavrel.aggregate(**args)
                            message = str(raised.exception)
                            self.assertRegex(message, f"^{name}\\[1\\] is {words}")
                            self.assertLess(len(message), 250)

    def test_keys_that_are_not_doubles_no_longer_merge_groups(self):
        # As doubles, each pair would be one key, and both factors would
        # go to the first group.
        pairs = [(2 ** 53, TOO_LARGE), (F(1, 3), F(1, 3) + F(1, 10 ** 30))]
        if numpy is not None:
            one = numpy.longdouble(1)
            pairs.append((one, one + numpy.longdouble(2) ** -60))
        for low, high in pairs:
            with self.subTest(high=str(high)):
                with self.assertRaisesRegex(ValueError, r"^keys\[[01]\] is .*keys that differ"):
                    tavrel.aggregate([low, high], [2, 3], [low, high])

    def test_buffers_of_doubles_are_read_where_they_are(self):
        data = array.array("d", [1, 1, 2, 2, 2, 3])
        raw = data.tobytes()
        # (what, the buffer, the address of its first element)
        cases = [
            ("array.array('d')", data, data.buffer_info()[0]),
            ("a memoryview", memoryview(data), data.buffer_info()[0]),
            ("a read-only memoryview", memoryview(raw).cast("d"),
             ctypes.cast(ctypes.c_char_p(raw), ctypes.c_void_p).value),
        ]
        doubles = (ctypes.c_double * 6)(*data)
        cases.append(("a ctypes array", doubles, ctypes.addressof(doubles)))
        if numpy is not None:
            a = numpy.array(data)
            cases.append(("a contiguous float64 array", a, a.ctypes.data))
        for what, keys, address in cases:
            with self.subTest(what):
                read = tavrel._convert.doubles(keys, "keys")
                self.assertEqual(tavrel._memory.span(read), (address, 8, 6, 8))
                self.assertEqual(list(tavrel.aggregate(keys, [2, 3, 5, 7, 11, 13], [1, 2, 3])),
                                 [6.0, 385.0, 13.0])

    def test_buffers_of_other_numbers_are_converted(self):
        keys = [1, 1, 2, 2, 2, 3]
        strided = array.array("d", [x for k in keys for x in (k, -1.0)])
        big_endian = (ctypes.c_double.__ctype_be__ * 6)(*keys)
        cases = [
            ("a strided memoryview", memoryview(strided)[::2]),
            ("big-endian ctypes doubles", big_endian),
            ("a memoryview of floats", memoryview(array.array("f", keys))),
            ("a memoryview of ints", memoryview(array.array("i", keys))),
            ("a memoryview of int64", memoryview(array.array("q", keys))),
            ("ctypes int16", (ctypes.c_int16 * 6)(*keys)),
            ("ctypes uint64", (ctypes.c_uint64 * 6)(*keys)),
        ]
        if numpy is not None:
            for dtype in (numpy.float16, ">f8", ">i8", numpy.uint32, numpy.intp):
                cases.append((f"a memoryview of {dtype}", memoryview(numpy.array(keys, dtype))))
        for what, buffer in cases:
            with self.subTest(what):
                self.assertEqual(list(tavrel.aggregate(buffer, [2, 3, 5, 7, 11, 13], [1, 2, 3])),
                                 [6.0, 385.0, 13.0])
        with self.assertRaisesRegex(ValueError, r"^keys\[1\] is 9007199254740993 \(int\)"):
            tavrel.aggregate((ctypes.c_int64 * 2)(1, TOO_LARGE), [1, 2], [1])

    def test_products_are_updated_in_place(self):
        start = [10.0, -4.0, 0.5]
        given = [array.array("d", start), (ctypes.c_double * 3)(*start),
                 memoryview(array.array("d", start))]
        if numpy is not None:
            given.append(numpy.array(start))
        for products in given:
            with self.subTest(type(products).__name__):
                out = tavrel.aggregate([0, 1, 3], [7, 3, 5], [1, 2, 3], products)
                self.assertIs(out, products)
                self.assertEqual(list(products), [30.0, -4.0, 2.5])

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
        bad = [[1.0, 1.0], (1.0, 1.0), array.array("f", [1, 1]), "ab", bytearray(16),
               memoryview(bytes(16)).cast("d"), memoryview(array.array("d", [1, 1, 1]))[::2],
               memoryview(array.array("f", [1, 1])), (ctypes.c_float * 2)()]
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
        square = memoryview(array.array("d", [1, 1, 1, 1])).cast("B").cast("d", [2, 2])
        with self.assertRaisesRegex(ValueError, "products must have one dimension, not 2"):
            tavrel.aggregate(keys, values, groupkeys, square)

    def test_products_sharing_memory_with_an_input_give_the_pass_or_a_refusal(self):
        # Views of one buffer: keys, values and groupkeys at random steps,
        # products a contiguous run. A strided view (a step other than 1,
        # over two elements or more) is copied before the call; the others
        # are read where they are. Where products shares memory with a
        # copy, the call is refused and nothing is written; otherwise the
        # buffer ends as the pass by hand leaves it, bit for bit.
        buffers = [("memoryview", lambda cells: memoryview(array.array("d", cells)))]
        if numpy is not None:
            buffers.append(("numpy", numpy.array))
        rng = random.Random(22)
        size = 24
        for how, make in buffers:
            outcomes = {"refused": 0, "passed": 0}
            for _ in range(3000):
                cells = [rng.choice([0.0, 1.0, 2.0, 3.0, 0.5, -1.0]) for _ in range(size)]
                n, m = rng.randrange(9), rng.randrange(7)
                steps = [rng.choice([1, 1, 2, 3, -1, -2]) for _ in range(3)] + [1]
                views = [random_view(rng, size, count, step)
                         for count, step in zip((n, n, m, m), steps)]
                copied = [view for view in views[:3] if view[1] != 1 and view[2] > 1]
                refusal = any(cells_of(view) & cells_of(views[3]) for view in copied)
                expected = make(cells)
                pass_by_hand(*[expected[start::step][:count] for start, step, count in views])
                buffer = make(cells)
                with self.subTest(how, views=views):
                    try:
                        tavrel.aggregate(*[buffer[start::step][:count]
                                           for start, step, count in views])
                    except ValueError as e:
                        self.assertTrue(refusal, e)
                        self.assertRegex(str(e), r"^products shares memory with (keys|values|"
                                                 r"groupkeys), which is converted")
                        self.assertTrue(same(list(buffer), cells))
                        outcomes["refused"] += 1
                    else:
                        self.assertFalse(refusal)
                        self.assertTrue(same(list(buffer), list(expected)))
                        outcomes["passed"] += 1
            # The random views reach both outcomes.
            self.assertGreater(min(outcomes.values()), 300, outcomes)

    def test_products_sharing_memory_with_a_converted_input_of_another_type(self):
        data = array.array("d", [1.0, 2.0, 3.0, 4.0])
        as_floats = memoryview(data).cast("B").cast("f")  # the same bytes, read as float32
        with self.assertRaisesRegex(ValueError, "products shares memory with values"):
            tavrel.aggregate([1.0] * 8, as_floats, [1.0], memoryview(data)[3:])
        # Apart from it, the call goes on.
        tavrel.aggregate([1.0] * 4, as_floats[:4], [1.0], memoryview(data)[3:])
        if numpy is not None:
            buffer = numpy.arange(8.0)
            with self.assertRaisesRegex(ValueError, "products shares memory with keys"):
                tavrel.aggregate(buffer[:4].view(numpy.int64), [1.0] * 4, [1.0], buffer[2:3])
        # ctypes arrays, whose buffers give no strides: four floats over the
        # first two of four doubles.
        cells = (ctypes.c_double * 4)(1.0, 2.0, 3.0, 4.0)
        floats = (ctypes.c_float * 4).from_buffer(cells)
        with self.assertRaisesRegex(ValueError, "products shares memory with values"):
            tavrel.aggregate([1.0] * 4, floats, [1.0], (ctypes.c_double * 1).from_buffer(cells, 8))
        apart = (ctypes.c_double * 1).from_buffer(cells, 16)
        expected = 3.0
        for factor in floats:
            expected *= factor
        self.assertEqual(list(tavrel.aggregate([1.0] * 4, floats, [1.0], apart)), [expected])

    def test_check_order_names_the_first_key_out_of_order(self):
        nan = math.nan
        cases = [
            ("a key below the one before", [1, 2, 1], [1, 2], r"keys\[2\] = 1.0 comes after "
                                                              r"keys\[1\] = 2.0"),
            ("a descent across a NaN key", [1, 2, nan, 1.5], [1, 2],
             r"keys\[3\] = 1.5 comes after keys\[1\] = 2.0"),
            ("a repeated group key", [1, 1, 2], [1, 1],
             r"groupkeys is not in strictly ascending order: groupkeys\[0\] = 1\.0 and "
             r"groupkeys\[1\] = 1\.0 are equal keys, and group keys must not repeat"),
            ("descending group keys", [1, 2, 3, 4], [2, 1], r"groupkeys\[1\] = 1.0 comes after"),
            ("-0.0 after 0.0 in the groups", [0.0], [0.0, -0.0], r"groupkeys\[1\] = -0.0"),
            ("-0.0 and 0.0 in the groups", [0.0], [-0.0, 0.0],
             r"groupkeys\[0\] = -0\.0 and groupkeys\[1\] = 0\.0 are equal keys \(-0\.0 == 0\.0\)"),
        ]
        for what, keys, groupkeys, words in cases:
            for how, kind in ORDERED_KINDS:
                with self.subTest(what, kind=how):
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
        for how, kind in ORDERED_KINDS:
            with self.subTest(how):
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
        inside = os.path.join(here, "native", tavrel.module_name())
        self.assertEqual(tavrel.module_path(), inside)

    def test_the_package_is_typed(self):
        here = os.path.dirname(os.path.abspath(tavrel.__file__))
        self.assertTrue(os.path.isfile(os.path.join(here, "py.typed")))

    def test_help_shows_the_contract_and_no_module_as_a_submodule(self):
        text = pydoc.render_doc(tavrel, renderer=pydoc.plaintext)
        listed = text.split("PACKAGE CONTENTS\n", 1)[1].split("\n\n", 1)[0].split()
        found = [name for _, name, _ in pkgutil.iter_modules(tavrel.__path__)]
        self.assertEqual(sorted(listed), sorted(found))
        for name in found:  # each listed submodule imports, or says what it needs
            needs, extra = NEEDS.get(name, ([], ""))
            missing = [package for package in needs if importlib.util.find_spec(package) is None]
            if not missing:
                importlib.import_module(f"tavrel.{name}")
                continue
            with self.subTest(name, missing=missing):
                with self.assertRaises(ImportError) as raised:
                    importlib.import_module(f"tavrel.{name}")
                # Missing for want of one of those packages, and saying so.
                self.assertIn(raised.exception.name, missing)
                self.assertIn(f'pip install "tavrel[{extra}]"', str(raised.exception))
        self.assertNotIn("Tavrel", listed)
        with self.assertRaises(ModuleNotFoundError):
            importlib.import_module("tavrel.Tavrel")
        # The pass itself, the rule for the input, where the module is found.
        for words in ("start = 0", "if keys[j] == groupkeys[i]:", "no tolerance",
                      "exactly its value", "TAVREL_MODULE", "check_order=True"):
            self.assertTrue(words in text, words)

    def test_the_module_is_found_inside_beside_and_where_pointed(self):
        name = tavrel.module_name()
        source = os.path.dirname(os.path.abspath(tavrel.__file__))
        script = ("import sys, tavrel\n"
                  "if len(sys.argv) > 1: tavrel.load(sys.argv[1])\n"
                  "print(tavrel.module_path())\n"
                  "print(list(tavrel.aggregate([1, 1, 2], [2, 3, 5], [1, 2])))\n")
        with tempfile.TemporaryDirectory() as top:
            package = os.path.join(top, "tavrel")
            shutil.copytree(source, package, ignore=shutil.ignore_patterns("__pycache__",
                                                                           "native"))
            inside = os.path.join(package, "native", name)
            beside = os.path.join(top, name)
            elsewhere = os.path.join(top, "elsewhere", "any.so")
            for path in (inside, beside, elsewhere):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                shutil.copy(self.module, path)
            env = {k: v for k, v in os.environ.items() if k != "TAVREL_MODULE"}
            env["PYTHONPATH"] = top
            told = dict(env, TAVREL_MODULE=elsewhere)
            # In order: each place is taken before the ones after it.
            cases = [("the path given", told, [beside], beside),
                     ("TAVREL_MODULE", told, [], elsewhere),
                     ("inside the package", env, [], inside),
                     ("beside the package", env, [], beside)]
            for what, environment, args, expected in cases:
                with self.subTest(what):
                    out = subprocess.run([sys.executable, "-c", script] + args, env=environment,
                                         cwd=top, capture_output=True, text=True)
                    self.assertEqual(out.returncode, 0, out.stderr)
                    self.assertEqual(out.stdout.splitlines(), [expected, "[6.0, 5.0]"])
                if what == "inside the package":
                    os.remove(inside)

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


def bits(a):
    """The products as their bit patterns, so that NaN equals NaN and -0.0
    differs from 0.0."""
    return array.array("d", a).tobytes()


def shapes(rng, n=600):
    """Inputs like the survey's, small: (name, keys, values, groupkeys)."""
    nan = math.nan
    # No NaN factor beside the infinities and zeros, whose products make NaN
    # of the other sign: where a product meets both, which NaN the module
    # keeps depends on its code path, not only on the factors.
    factors = [2.0, 0.5, 3.0, -1.0, 1e300, 1e-300, math.inf, -0.0, 1.25]

    def grouped(groupkeys, sizes):
        keys = [key for key, size in zip(groupkeys, sizes) for _ in range(size)]
        return keys, [float(k) for k in groupkeys]

    def sized(m, low, high):
        return [rng.randint(low, high) for _ in range(m)]

    out = {
        "one per group": grouped(range(n), [1] * n),
        "five per group": grouped(range(n // 5), [5] * (n // 5)),
        "random 1 to 8": grouped(range(n // 4), sized(n // 4, 1, 8)),
        "hundred per group": grouped(range(6), [100] * 6),
        "half the groups empty": grouped(range(n // 2), [rng.choice([0, rng.randint(1, 4)])
                                                         for _ in range(n // 2)]),
        "non-integral keys": grouped([0.1 + 0.001 * i + 1e-7 * rng.randrange(1000)
                                      for i in range(n // 10)], sized(n // 10, 1, 20)),
        "groups past the last key": (sorted([float(rng.randrange(10)) for _ in range(n)]),
                                     [float(i) for i in range(2 * n)]),
        "sparse groups": (sorted(float(rng.randrange(n)) for _ in range(n // 20)),
                          [float(i) for i in range(n)]),
        "every element in one group": ([7.0] * n, [1.0, 7.0, 9.0]),
        "keys past the last group": (sorted(float(rng.randrange(3 * n)) for _ in range(n)),
                                     [float(i) for i in range(n // 3)]),
    }
    keys, groupkeys = grouped(range(n // 3), sized(n // 3, 1, 5))
    out["strays between groups"] = (sorted(keys + [k + 0.5 for k in keys[::7]]), groupkeys)
    keys, groupkeys = grouped(range(n // 4), sized(n // 4, 1, 8))
    out["NaN keys, 5 in 100"] = ([nan if rng.random() < 0.05 else k for k in keys], groupkeys)
    out["NaN keys in runs"] = ([nan if (i // 40) % 5 == 2 else k for i, k in enumerate(keys)],
                               groupkeys)
    out["NaN keys sorted last, a fifth"] = (keys[: 4 * len(keys) // 5]
                                            + [nan] * (len(keys) // 5), groupkeys)
    out["NaN group keys"] = (keys, [nan if rng.random() < 0.05 else g for g in groupkeys])
    out["repeated group keys"] = (keys, sorted(groupkeys + groupkeys[::3]))
    out["signed zeros"] = ([-0.0 if k == 0 else k for k in keys[:60]] + [0.0] * 10 + keys[60:],
                           [-1.0, -0.0] + groupkeys[1:])
    out["keys out of order"] = (keys[:200] + [keys[350]] + keys[200:], groupkeys)
    out["group keys out of order"] = (keys, groupkeys[:30] + [groupkeys[80]] + groupkeys[30:])
    out["keys descending"] = (keys[::-1], groupkeys)
    for name, (keys, groupkeys) in out.items():
        keys, groupkeys = [float(k) for k in keys], [float(g) for g in groupkeys]
        yield name, keys, [rng.choice(factors) for _ in keys], groupkeys


def random_inputs(rng, count):
    """Small random inputs with NaN keys, signed zeros, repeats and keys out
    of order: (keys, values, groupkeys)."""
    for _ in range(count):
        n, m = rng.randrange(0, 120), rng.randrange(0, 40)
        keys = sorted(float(rng.randrange(-3, m + 3)) for _ in range(n))
        groupkeys = sorted(float(rng.randrange(-3, m + 3)) for _ in range(m))
        for _ in range(rng.randrange(4)):
            if n:
                keys[rng.randrange(n)] = math.nan
        if rng.random() < 0.3:
            keys = [-0.0 if k == 0 else k for k in keys]
        if rng.random() < 0.2 and m:
            groupkeys[rng.randrange(m)] = math.nan
        if rng.random() < 0.2 and n > 1:
            i = rng.randrange(n - 1)
            keys[i], keys[i + 1] = keys[i + 1], keys[i]
        if rng.random() < 0.1 and m > 1:
            i = rng.randrange(m - 1)
            groupkeys[i], groupkeys[i + 1] = groupkeys[i + 1], groupkeys[i]
        values = [rng.choice([2.0, 0.5, -3.0, math.nan, 1e300]) for _ in keys]
        yield keys, values, groupkeys


def ascending(a):
    """Whether a's keys ascend, NaN keys left out: one at a time."""
    kept = [x for x in a if x == x]
    return all(x <= y for x, y in zip(kept, kept[1:]))


# The edge cases at a cut, each split in two: (what, keys, groupkeys, the
# parts as (first key, past key, first group, past group), whether each
# part is in order).
nan = math.nan
CUT_CASES = [
    ("a group spans the wanted cut: it moves to the nearer end of the run",
     [1, 2, 2, 2, 2, 2, 2, 3], [1, 2, 3], [(0, 1, 0, 1), (1, 8, 1, 3)], [True, True]),
    ("empty groups at the cut go where the balance wants them",
     [1, 1, 1, 5, 5, 5], [1, 2, 3, 4, 5], [(0, 3, 0, 2), (3, 6, 2, 5)], [True, True]),
    ("a NaN key at the cut", [1, 1, 1, nan, 2, 2, 2], [1, 2],
     [(0, 3, 0, 1), (3, 7, 1, 2)], [True, True]),
    ("a run of NaN keys at the cut", [1] * 3 + [nan] * 5 + [2] * 3, [1, 2],
     [(0, 5, 0, 1), (5, 11, 1, 2)], [True, True]),
    ("a run of NaN keys longer than the rule looks: no cut", [1] * 3 + [nan] * 600 + [2] * 3,
     [1, 2], [(0, 606, 0, 2)], [True]),
    ("a -0.0 group after 0.0 keys", [-1, -1, 0.0, 0.0, 1, 1], [-1, -0.0, 1],
     [(0, 2, 0, 1), (2, 6, 1, 3)], [True, True]),
    ("keys out of order before the cut: the part's check fails", [1, 2, 3, 5, 4, 6, 7, 8],
     [1, 2, 3, 4, 5, 6, 7, 8], [(0, 5, 0, 4), (5, 8, 4, 8)], [False, True]),
    ("keys out of order at the cut: no cut", [1, 2, 5, 4, 6, 7], [2, 3, 6, 7],
     [(0, 6, 0, 4)], [False]),
    ("every element in one group", [5] * 10, [1, 5, 9], [(0, 0, 0, 1), (0, 10, 1, 3)],
     [True, True]),
    ("a repeated group key at the cut: the repeat, which gets nothing, after it",
     [1, 1, 2, 2], [1, 1, 1, 2], [(0, 2, 0, 1), (2, 4, 1, 4)], [True, True]),
    ("groups past the last key", [1, 2], [1, 2, 3, 4, 5, 6, 7, 8],
     [(0, 2, 0, 3), (2, 2, 3, 8)], [True, True]),
    ("no groups", [1, 2, 3], [], [(0, 3, 0, 0)], [True]),
    ("no keys", [], [1, 2, 3], [(0, 0, 0, 3)], [True]),
]


class Split(unittest.TestCase):
    """tavrel.split and tavrel.in_order, then the parts called one by one
    through the module: the same bits as one call whenever every part is in
    order."""

    kinds = [("lists and array.array", lambda x: array.array("d", x))]
    if numpy is not None:
        kinds.append(("numpy", lambda x: numpy.array(x, dtype=float)))

    @classmethod
    def setUpClass(cls):
        if MODULE:
            tavrel.load(MODULE)

    def by_parts(self, keys, values, groupkeys, start, parts, kind):
        """The module called on every part in turn, as a host's pool would."""
        k, v, g, p = kind(keys), kind(values), kind(groupkeys), kind(start)
        for ks, gs in parts:
            p[gs] = tavrel.aggregate(k[ks], v[ks], g[gs], p[gs])
        return p

    def check_parts(self, keys, values, groupkeys, count, what):
        n, m = len(keys), len(groupkeys)
        start = [-2.0 if i % 3 == 0 else 1.0 for i in range(m)]
        one = bits(tavrel.aggregate(keys, values, groupkeys, array.array("d", start)))
        for label, kind in self.kinds:
            parts = tavrel.split(kind(keys), kind(groupkeys), count)
            # Consecutive, in order, covering everything.
            self.assertTrue(1 <= len(parts) <= count, what)
            self.assertEqual((parts[0].keys.start, parts[0].groups.start), (0, 0), what)
            self.assertEqual((parts[-1].keys.stop, parts[-1].groups.stop), (n, m), what)
            for a, b in zip(parts, parts[1:]):
                self.assertEqual((a.keys.stop, a.groups.stop), (b.keys.start, b.groups.start))
            checks = [tavrel.in_order(kind(keys), kind(groupkeys), part) for part in parts]
            self.assertEqual(checks, [ascending(keys[ks]) and ascending(groupkeys[gs])
                                      for ks, gs in parts], what)
            if all(checks):
                got = self.by_parts(keys, values, groupkeys, start, parts, kind)
                self.assertEqual(bits(got), one, f"{what}, {count} parts, {label}")
        return parts, all(checks)

    def test_survey_shapes_in_1_to_16_parts(self):
        rng = random.Random(20)
        for what, keys, values, groupkeys in shapes(rng):
            ordered = ascending(keys) and ascending(groupkeys)
            for count in range(1, 17):
                with self.subTest(what, parts=count):
                    parts, in_order = self.check_parts(keys, values, groupkeys, count, what)
                    if ordered:
                        self.assertTrue(in_order)

    def test_ordered_shapes_are_cut_into_balanced_parts(self):
        rng = random.Random(21)
        for what, keys, values, groupkeys in shapes(rng):
            if what not in ("one per group", "random 1 to 8", "half the groups empty",
                            "groups past the last key", "sparse groups", "NaN keys, 5 in 100",
                            "NaN group keys", "repeated group keys"):
                continue
            with self.subTest(what):
                parts = tavrel.split(keys, groupkeys, 8)
                weights = [len(keys[ks]) + len(groupkeys[gs]) for ks, gs in parts]
                self.assertEqual(len(parts), 8, what)
                # Each within a run of equal keys (and a few NaN keys) of its share.
                run = max(len(list(same)) for _, same in itertools.groupby(keys))
                self.assertLessEqual(max(weights), (len(keys) + len(groupkeys)) / 8 + run + 8,
                                     what)

    def test_random_inputs_in_1_to_16_parts(self):
        rng = random.Random(22)
        passed = failed = 0
        for keys, values, groupkeys in random_inputs(rng, 300):
            count = rng.randrange(1, 17)
            with self.subTest(keys=keys, groupkeys=groupkeys, parts=count):
                _, ok = self.check_parts(keys, values, groupkeys, count, "random")
                passed, failed = passed + ok, failed + (not ok)
        # Both ways are met.
        self.assertGreater(passed, 100)
        self.assertGreater(failed, 10)

    def test_the_edge_cases_at_a_cut(self):
        for what, keys, groupkeys, expected, checks in CUT_CASES:
            keys, groupkeys = [float(k) for k in keys], [float(g) for g in groupkeys]
            values = [float(i + 2) for i in range(len(keys))]
            for label, kind in self.kinds:
                with self.subTest(what, kind=label):
                    parts = tavrel.split(kind(keys), kind(groupkeys), 2)
                    self.assertEqual([(ks.start, ks.stop, gs.start, gs.stop)
                                      for ks, gs in parts], expected)
                    self.assertEqual([tavrel.in_order(kind(keys), kind(groupkeys), part)
                                      for part in parts], checks)
                    self.check_parts(keys, values, groupkeys, 2, what)

    def test_products_that_share_memory_with_an_input_make_one_part(self):
        buffer = array.array("d", [float(i // 2) for i in range(40)])
        keys = buffer
        groupkeys = [float(i) for i in range(20)]
        self.assertGreater(len(tavrel.split(keys, groupkeys, 4)), 1)
        self.assertEqual(len(tavrel.split(keys, groupkeys, 4, products=buffer)), 1)
        self.assertEqual(len(tavrel.split(keys, groupkeys, 4, values=buffer, products=buffer)),
                         1)
        self.assertGreater(len(tavrel.split(keys, groupkeys, 4,
                                            products=array.array("d", [1.0] * 20))), 1)
        if numpy is not None:
            a = numpy.arange(60.0)
            self.assertEqual(len(tavrel.split(a[:40] // 2, a[:20], 4, values=a[:40],
                                              products=a[30:50])), 1)

    def test_split_refuses_what_it_cannot_read(self):
        for parts, error in ((0, ValueError), (-1, ValueError), (2.0, TypeError),
                             (True, TypeError), ("2", TypeError)):
            with self.subTest(parts=parts):
                with self.assertRaises(error):
                    tavrel.split([1.0], [1.0], parts)
        with self.assertRaisesRegex(TypeError, "keys must be"):
            tavrel.split({1.0}, [1.0], 2)
        with self.assertRaisesRegex(TypeError, "characters"):
            tavrel.split([1.0], array.array("u", "ab"), 2)
        if numpy is not None:
            with self.assertRaisesRegex(ValueError, "one dimension"):
                tavrel.split(numpy.ones((2, 2)), [1.0], 2)

    def test_buffers_of_doubles_give_the_parts_of_a_list(self):
        # As aggregate() reads them: ctypes arrays (format "<d"), read-only
        # and strided memoryviews.
        def strided(x):
            return memoryview(array.array("d", [y for key in x for y in (key, nan)]))[::2]

        kinds = [("a ctypes array", lambda x: (ctypes.c_double * len(x))(*x)),
                 ("a memoryview of one", lambda x: memoryview((ctypes.c_double * len(x))(*x))),
                 ("a read-only memoryview", lambda x: memoryview(bytes(array.array("d", x)))
                  .cast("d")),
                 ("a strided memoryview", strided)]
        for what, keys, _, groupkeys in shapes(random.Random(24)):
            expected = tavrel.split(keys, groupkeys, 5)
            checks = [tavrel.in_order(keys, groupkeys, part) for part in expected]
            for label, kind in kinds:
                with self.subTest(what, kind=label):
                    k, g = kind(keys), kind(groupkeys)
                    parts = tavrel.split(k, g, 5)
                    self.assertEqual(parts, expected)
                    self.assertEqual([tavrel.in_order(k, g, part) for part in parts], checks)

    @unittest.skipUnless(SPLIT_PARTS, "needs --split-parts")
    def test_the_same_parts_as_the_c_header(self):
        rng = random.Random(23)
        inputs = [(k, g) for _, k, _, g in shapes(rng)]
        inputs += [(k, g) for k, _, g in random_inputs(rng, 200)]
        inputs += [(k, g) for _, k, g, _, _ in CUT_CASES]
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "input")
            for keys, groupkeys in inputs:
                keys, groupkeys = [float(k) for k in keys], [float(g) for g in groupkeys]
                with open(path, "wb") as f:
                    f.write(array.array("d", keys + groupkeys).tobytes())
                for count in (2, 3, 7, 16):
                    with self.subTest(keys=keys, groupkeys=groupkeys, parts=count):
                        out = subprocess.run([SPLIT_PARTS, path, str(len(keys)),
                                              str(len(groupkeys)), str(count)],
                                             capture_output=True, text=True, check=True).stdout
                        theirs = [tuple(map(int, line.split())) for line in out.splitlines()]
                        ours = [(ks.start, ks.stop - ks.start, gs.start, gs.stop - gs.start)
                                for ks, gs in tavrel.split(keys, groupkeys, count)]
                        self.assertEqual(ours, theirs)


class Threads(unittest.TestCase):
    """aggregate(..., threads=T): the same bits as one call, always."""

    @classmethod
    def setUpClass(cls):
        if MODULE:
            tavrel.load(MODULE)

    def setUp(self):
        # Small inputs are cut too: every element and group may make a thread's share.
        if tavrel._threads is not None:
            saved = tavrel._threads.PER_THREAD
            tavrel._threads.PER_THREAD = 1
            self.addCleanup(setattr, tavrel._threads, "PER_THREAD", saved)

    def same_as_one_call(self, keys, values, groupkeys, what):
        start = [-2.0 if i % 3 == 0 else 1.0 for i in range(len(groupkeys))]
        one = bits(tavrel.aggregate(keys, values, groupkeys, threads=1))
        given = bits(tavrel.aggregate(keys, values, groupkeys, array.array("d", start), threads=1))
        kinds = [("lists", list, lambda x: array.array("d", x)),
                 # Read-only buffers in, products a ctypes array.
                 ("buffers", lambda x: memoryview(bytes(array.array("d", x))).cast("d"),
                  lambda x: (ctypes.c_double * len(x))(*x))]
        if numpy is not None:
            kinds += [("numpy", numpy.array, numpy.array)]
        for label, kind, own in kinds:
            for threads in (2, 3, 8, 15):
                with self.subTest(what, kind=label, threads=threads):
                    got = tavrel.aggregate(kind(keys), kind(values), kind(groupkeys),
                                           threads=threads)
                    self.assertEqual(bits(got), one)
                    p = own(start)
                    out = tavrel.aggregate(kind(keys), kind(values), kind(groupkeys), p,
                                           threads=threads)
                    self.assertIs(out, p)
                    self.assertEqual(bits(p), given)

    def test_survey_shapes(self):
        for what, keys, values, groupkeys in shapes(random.Random(30)):
            self.same_as_one_call(keys, values, groupkeys, what)

    def test_random_inputs(self):
        for keys, values, groupkeys in random_inputs(random.Random(31), 200):
            self.same_as_one_call(keys, values, groupkeys, "random")

    def test_the_edge_cases_at_a_cut(self):
        for what, keys, groupkeys, _, _ in CUT_CASES:
            keys, groupkeys = [float(k) for k in keys], [float(g) for g in groupkeys]
            self.same_as_one_call(keys, [float(i + 2) for i in range(len(keys))], groupkeys,
                                  what)

    @unittest.skipIf(numpy is None, "needs numpy")
    def test_products_that_share_memory_with_an_input_make_one_call(self):
        # The products are the values' last elements: the module's own pass
        # over them, one step at a time, is the answer.
        def layout():
            values = numpy.array([2.0, 3.0, 5.0, 7.0] * 50)
            return numpy.repeat(numpy.arange(100.0), 2), values, numpy.arange(100.0), values[100:]

        k, v, g, p = layout()
        tavrel.aggregate(k, v, g, p, threads=1)
        expected = v.copy()
        k, v, g, p = layout()
        tavrel.aggregate(k, v, g, p, threads=8)
        self.assertEqual(v.tobytes(), expected.tobytes())

    @unittest.skipIf(numpy is None, "needs numpy")
    def test_a_check_that_fails_puts_the_products_back_first(self):
        # Keys out of order late in the call: the parts before it have been
        # called by the time its check fails.
        keys = numpy.repeat(numpy.arange(1000.0), 3)
        keys[2900], keys[2950] = keys[2950], keys[2900]
        values = numpy.full(len(keys), 3.0)
        groupkeys = numpy.arange(1000.0)
        start = numpy.linspace(-2, 2, 1000)
        one = tavrel.aggregate(keys, values, groupkeys, start.copy(), threads=1)
        for threads in (2, 4, 15):
            with self.subTest(threads=threads):
                got = tavrel.aggregate(keys, values, groupkeys, start.copy(), threads=threads)
                self.assertEqual(got.tobytes(), one.tobytes())
                made = tavrel.aggregate(keys, values, groupkeys, threads=threads)
                self.assertEqual(made.tobytes(), tavrel.aggregate(keys, values, groupkeys,
                                                                  threads=1).tobytes())

    def test_threads_that_are_not_a_count_are_refused(self):
        cases = [(0, ValueError, "at least 1, not 0"), (-2, ValueError, "at least 1, not -2"),
                 (2.0, TypeError, "not float"), (1.5, TypeError, "not float"),
                 (True, TypeError, "not bool"), (False, TypeError, "not bool"),
                 ("4", TypeError, "not str")]
        if numpy is not None:
            cases += [(numpy.bool_(True), TypeError, "not bool"),
                      (numpy.float64(2), TypeError, "not float64")]
        for threads, error, words in cases:
            with self.subTest(threads=threads):
                with self.assertRaisesRegex(error, "threads must be .*" + words):
                    tavrel.aggregate([1.0], [2.0], [1.0], threads=threads)
        if numpy is not None:
            self.assertEqual(list(tavrel.aggregate([1.0], [2.0], [1.0],
                                                   threads=numpy.int64(3))), [2.0])

    def test_without_numpy_every_call_is_one_call(self):
        if numpy is not None:
            self.skipTest("numpy is present")
        self.assertIsNone(tavrel._threads)
        keys = [float(i // 3) for i in range(3000)]
        got = tavrel.aggregate(keys, [2.0] * 3000, [float(i) for i in range(1000)], threads=8)
        self.assertEqual(list(got), [8.0] * 1000)


if __name__ == "__main__":
    unittest.main()
