"""Loading, declarations, versions, the missing-export rule, errors and
argument conversion."""

import array
import ctypes
import os
import re
import subprocess
import sys
import unittest

import quorvane_ffi as qv
from quorvane_ffi import native
from support import LIB, library_without_exports

HEADER = os.environ.get("QV_TEST_HEADER")
VERSION_HEADER = os.environ.get("QV_TEST_VERSION_HEADER")


def header_declarations(text):
    """{name: (result, [argument types])} of every export in the header,
    types as written (parameter names dropped)."""
    declarations = {}
    for match in re.finditer(r"QV_API\s+([^;]*?)\b(qv_\w+)\s*\(([^)]*)\)\s*;", text):
        result, name, arguments = match.groups()
        types = []
        for argument in arguments.split(","):
            argument = " ".join(argument.split())
            if argument and argument != "void":
                types.append(re.sub(r"\s*\b\w+$", "", argument))
        declarations[name] = (" ".join(result.split()), types)
    return declarations


BASE_TYPES = {
    "double": ctypes.c_double, "size_t": ctypes.c_size_t, "uint8_t": ctypes.c_uint8,
    "uint32_t": ctypes.c_uint32, "uint64_t": ctypes.c_uint64, "qv_status": ctypes.c_uint32,
    "char": ctypes.c_char, "qv_tier": native.Tier,
    "qv_adaptive_ladder_info": native.AdaptiveLadderInfo, "qv_ladder": native.Ladder,
    "qv_coverage_meter": native.CoverageMeter, "qv_event_log": native.EventLog,
    "qv_promotion_counter": native.PromotionCounter,
    "qv_coverage_distance_fn": native.qv_coverage_distance_fn,
}


def ctypes_of(c_type, is_result=False):
    stars = c_type.count("*")
    base = c_type.replace("const", "").replace("*", "").strip()
    if base == "void":
        return None if stars == 0 else ctypes.c_void_p
    if base == "char" and stars == 1 and is_result:
        return ctypes.c_char_p
    mapped = BASE_TYPES[base]
    for _ in range(stars):
        mapped = ctypes.POINTER(mapped)
    return mapped


@unittest.skipUnless(HEADER, "QV_TEST_HEADER names the public header")
class DeclarationsMatchTheHeader(unittest.TestCase):
    def setUp(self):
        with open(HEADER, encoding="utf-8") as f:
            self.declared = header_declarations(f.read())

    def test_every_export_is_declared_with_its_exact_types(self):
        self.assertEqual(set(self.declared), set(native.SIGNATURES))
        for name, (result, arguments) in self.declared.items():
            with self.subTest(name=name):
                restype, argtypes = native.SIGNATURES[name]
                self.assertIs(restype, ctypes_of(result, is_result=True))
                self.assertEqual(argtypes, [ctypes_of(a) for a in arguments])

    def test_records_have_the_header_layout(self):
        self.assertEqual(ctypes.sizeof(native.Tier), 32)
        self.assertEqual([native.Tier.epsilon.offset, native.Tier.delta.offset,
                          native.Tier.p.offset, native.Tier.epsilon_ref.offset], [0, 8, 16, 24])
        info = native.AdaptiveLadderInfo
        self.assertEqual(ctypes.sizeof(info), 24)
        self.assertEqual([info.evaluated.offset, info.stop_index.offset,
                          info.has_stop_index.offset, info.stopped_early.offset], [0, 8, 16, 17])


class Loading(unittest.TestCase):
    def run_python(self, code, **environment):
        env = dict(os.environ, **environment)
        return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                              text=True, check=False)

    def test_without_the_variable_the_package_s_own_library_is_used(self):
        # The build tree's, the one installed beside the package, or the one
        # inside it (a wheel): _config names it relative to the package.
        package = os.path.dirname(native.__file__)
        configured = os.path.join(package, native._config.LIBRARY)
        self.assertEqual(os.path.realpath(qv.library_path()), os.path.realpath(configured))
        expected_root = os.environ.get("QV_TEST_INSTALLED_UNDER")
        if expected_root:  # the installed package's test: nothing from the source tree
            for path in (qv.library_path(), qv.__file__):
                self.assertTrue(os.path.realpath(path).startswith(
                    os.path.realpath(expected_root) + os.sep), path)

    def test_the_environment_variable_names_the_library(self):
        path = os.path.realpath(qv.library_path())
        run = self.run_python("import quorvane_ffi as qv; print(qv.library_path()); "
                              "print(qv.euclidean_distance([0, 0], [3, 4]))",
                              QUORVANE_FFI_LIBRARY=path)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.split(), [path, "5.0"])

    def test_a_wrong_variable_is_reported_not_passed_over(self):
        run = self.run_python("import quorvane_ffi as qv; qv.euclidean_distance([1], [2])",
                              QUORVANE_FFI_LIBRARY="/nonexistent/libquorvane_ffi.so.0")
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("LibraryNotFoundError", run.stderr)
        self.assertIn("/nonexistent/libquorvane_ffi.so.0", run.stderr)
        self.assertIn("QUORVANE_FFI_LIBRARY", run.stderr)


    def test_the_library_file_name_on_each_platform(self):
        for platform, major, names in [
                ("win32", 0, ["quorvane_ffi.dll"]),
                ("win32", 3, ["quorvane_ffi.dll"]),
                ("linux", 0, ["libquorvane_ffi.so.0"]),
                ("linux", 2, ["libquorvane_ffi.so.2"]),
                ("darwin", 1, ["libquorvane_ffi.1.dylib", "libquorvane_ffi.dylib"])]:
            self.assertEqual(native.library_names(platform, major), names, platform)
        self.assertEqual(native.library_names(), native.library_names(sys.platform))


@unittest.skipUnless(VERSION_HEADER, "QV_TEST_VERSION_HEADER names the version header")
class Version(unittest.TestCase):
    def test_package_library_file_and_header_agree(self):
        with open(VERSION_HEADER, encoding="ascii") as f:
            macros = dict(re.findall(r"#define (QV_VERSION_\w+) (\S+)", f.read()))
        expected = (int(macros["QV_VERSION_MAJOR"]), int(macros["QV_VERSION_MINOR"]),
                    int(macros["QV_VERSION_PATCH"]))
        self.assertEqual(qv.version_info, expected)
        self.assertEqual(qv.__version__, macros["QV_VERSION_STRING"].strip('"'))
        self.assertEqual(qv.__version__, "%d.%d.%d" % expected)
        if sys.platform.startswith("linux"):
            # Loaded by its interface name; in a build or an installed tree
            # that is a link to libquorvane_ffi.so.MAJOR.MINOR.PATCH, in a
            # wheel the file itself.
            path = qv.library_path()
            self.assertEqual(os.path.basename(path), "libquorvane_ffi.so.%d" % expected[0])
            if os.path.islink(path):
                self.assertEqual(os.path.basename(os.path.realpath(path)),
                                 "libquorvane_ffi.so." + qv.__version__)


class MissingExports(unittest.TestCase):
    def test_a_missing_export_fails_only_when_called_and_names_itself(self):
        with library_without_exports() as stub:
            self.assertFalse(stub.has("qv_tier_new"))
            with self.assertRaises(native.MissingExportError) as raised:
                qv.tier_new(1, 2, 0, 1)
            self.assertEqual(raised.exception.name, "qv_tier_new")
            self.assertIn("qv_tier_new", str(raised.exception))
        self.assertTrue(LIB.has("qv_tier_new"))
        self.assertEqual(list(qv.tier_new(1, 2, 0, 1)), [1, 2, 0, 1])

    def test_names_outside_the_interface_are_not_exports(self):
        self.assertFalse(LIB.has("qv_no_such_export"))
        with self.assertRaises(AttributeError):
            LIB.qv_no_such_export


class Errors(unittest.TestCase):
    def test_each_status_has_its_exception_type(self):
        cases = [(1, qv.NullPointerError), (2, qv.InvalidArgumentError),
                 (3, qv.BufferTooSmallError), (255, qv.PanicError), (7, qv.QuorvaneError)]
        for status, kind in cases:
            with self.subTest(status=status):
                error = qv.errors.failure(status)
                self.assertIs(type(error), kind)
                self.assertIsInstance(error, qv.QuorvaneError)
                text = qv.last_error_message()
                self.assertEqual((error.status, error.message, str(error)), (status, text, text))

    def test_failures_carry_status_and_the_library_text(self):
        with self.assertRaises(qv.InvalidArgumentError) as raised:
            qv.tier_new(2, 2, 0, 1)
        self.assertEqual(raised.exception.status, qv.STATUS_INVALID_ARGUMENT)
        self.assertEqual(raised.exception.message,
                         "invalid tier at index 0: epsilon must be < delta")
        self.assertIsInstance(raised.exception, ValueError)
        self.assertEqual(qv.last_error_message(), raised.exception.message)

    def test_statuses_raised_from_direct_calls(self):
        check = qv.errors.check
        with self.assertRaises(qv.NullPointerError) as raised:
            check(LIB.qv_ladder_len(None, None))
        self.assertEqual(raised.exception.message, "null pointer")
        with self.assertRaises(qv.BufferTooSmallError) as raised:
            check(LIB.qv_geometric_ladder(1, 2, 2, 3, 1, 1, None, 0))
        self.assertEqual(raised.exception.message, "output buffer too small: need 3, got 0")
        # A ladder whose size cannot be had is a contained fault.
        out = native.Tier()
        size_max = 2 ** (8 * ctypes.sizeof(ctypes.c_size_t)) - 1
        with self.assertRaises(qv.PanicError) as raised:
            check(LIB.qv_geometric_ladder(1, 2, 2, size_max, 1, 1, ctypes.byref(out), size_max))
        self.assertEqual((raised.exception.status, raised.exception.message), (255, "panic"))
        self.assertEqual(qv.euclidean_distance([0], [2]), 2.0)

    def test_status_texts(self):
        self.assertEqual([qv.error_message(s) for s in (0, 1, 2, 3, 255, 4)],
                         ["ok", "null pointer", "invalid argument", "buffer too small", "panic",
                          "unknown status"])


class Arguments(unittest.TestCase):
    def test_sequences_and_buffers_of_doubles(self):
        inputs = [
            [3.0, 4.0], (3, 4), iter([3, 4]), array.array("d", [3, 4]),
            memoryview(array.array("d", [3, 4]).tobytes()).cast("d"),  # read-only
            array.array("i", [3, 4]),  # a buffer in another format is converted
        ]
        for value in inputs:
            with self.subTest(value=value):
                self.assertEqual(qv.euclidean_distance([0, 0], value), 5.0)

    def test_a_writable_buffer_is_read_in_place_and_left_unchanged(self):
        weights = array.array("d", [1, 3])
        self.assertEqual(qv.euclidean_distance(weights, [1, 3]), 0.0)
        self.assertEqual(list(weights), [1.0, 3.0])

    def test_bad_shapes_and_types_are_refused_before_the_call(self):
        cases = [
            (ValueError, lambda: qv.euclidean_distance([0, 0], [1])),
            (ValueError, lambda: qv.absolute_distance([0], [])),
            (TypeError, lambda: qv.euclidean_distance(["x"], [1])),
            (TypeError, lambda: qv.euclidean_distance(b"\0" * 8, [1])),
            (ValueError, lambda: qv.euclidean_distance(
                memoryview(array.array("d", [1, 2, 3, 4])).cast("B").cast("d", (2, 2)), [1, 2])),
            (ValueError, lambda: qv.Ladder([(1, 2, 0)])),
        ]
        for kind, call in cases:
            with self.subTest(kind=kind):
                self.assertRaises(kind, call)

    def test_every_number_arrives_exactly_or_is_refused_with_a_reason(self):
        # Big-endian buffers without NumPy: ctypes arrays of swapped types.
        big_endian = (ctypes.c_double.__ctype_be__ * 2)(3.0, 4.0)
        self.assertEqual(qv.euclidean_distance([0, 0], big_endian), 5.0)
        matrix = ((ctypes.c_int32.__ctype_be__ * 3) * 2)((1, 2, 3), (3, 2, 1))
        self.assertEqual(qv.weighted_consensus(matrix, [1, 3]), [2.5, 2, 1.5])
        self.assertEqual(qv.normalize_ticks([2 ** 53, True], qv.NORMALIZATION_NONE),
                         [2.0 ** 53, 1.0])
        cases = [
            (lambda: qv.euclidean_distance([1 + 2j], [0]), qv.ConversionTypeError,
             "invalid argument: a: complex values are not accepted"),
            (lambda: qv.normalize_ticks([2 ** 53 + 1], 0), qv.ConversionRangeError,
             "invalid argument: ticks: the integer 9007199254740993 has no exact double"),
            (lambda: qv.tick_distance(10 ** 400, (1, 2, 0, 1)), qv.ConversionRangeError,
             "invalid argument: distance: the integer 1"),
            (lambda: qv.tick_distance(1j, (1, 2, 0, 1)), qv.ConversionTypeError,
             "invalid argument: distance: complex values are not accepted"),
            (lambda: qv.euclidean_distance([0, 0], [1]), qv.ConversionError,
             "shape mismatch for b: expected 2, got 1"),
            (lambda: qv.weighted_consensus([[1, 2], [3]], [1, 1]), qv.ConversionError,
             "shape mismatch for ticks row 1: expected 2, got 1"),
            (lambda: qv.weighted_consensus([[1, 2]], [1, 1]), qv.ConversionError,
             "shape mismatch for weights: expected 1, got 2"),
        ]
        for call, kind, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(kind) as raised:
                    call()
                self.assertIsInstance(raised.exception, qv.InvalidArgumentError)
                self.assertTrue(raised.exception.message.startswith(text),
                                raised.exception.message)

    def test_the_calls_made_per_item_are_as_strict(self):
        # A list of floats is packed without the checks; a list with
        # anything else in it must still meet them.
        meter = qv.CoverageMeter([1.0], 2)
        log = qv.EventLog(2)
        ladder = qv.Ladder([(1, 2, 1, 1)])
        self.addCleanup(meter.close)
        self.addCleanup(log.close)
        self.addCleanup(ladder.close)
        self.assertEqual(meter.observe((0.0, 2 ** 53)), [True])
        self.assertEqual(log.append(True, [2 ** 60, -0.5]), 0)
        self.assertEqual(log.record(0), (1, [2.0 ** 60, -0.5]))
        cases = [
            (lambda: meter.observe([0.5, 1 + 0j]), qv.ConversionTypeError,
             "invalid argument: state: complex values are not accepted"),
            (lambda: meter.observe([0.5, 2 ** 53 + 1]), qv.ConversionRangeError,
             "invalid argument: state: the integer 9007199254740993 has no exact double"),
            (lambda: meter.observe((0.5, "1")), qv.ConversionTypeError,
             "invalid argument: state: expected a real number, got str"),
            (lambda: log.append(1, [0.5, 10 ** 400]), qv.ConversionRangeError,
             "invalid argument: ticks: the integer 1"),
            (lambda: log.append(-1, [0.5, 0.5]), qv.ConversionRangeError,
             "invalid argument: payload: must be in [0, 2**64), got -1"),
            (lambda: log.append(1.0, [0.5, 0.5]), qv.ConversionTypeError,
             "invalid argument: payload: expected an integer, got float"),
            (lambda: ladder.distance(2 ** 53 + 1), qv.ConversionRangeError,
             "invalid argument: distance: the integer 9007199254740993 has no exact double"),
            (lambda: ladder.distance(1j), qv.ConversionTypeError,
             "invalid argument: distance: complex values are not accepted"),
        ]
        for call, kind, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(kind) as raised:
                    call()
                self.assertTrue(raised.exception.message.startswith(text),
                                raised.exception.message)
        self.assertEqual((meter.counts(), len(log)), ([1], 1))

    def test_unsigned_arguments_never_wrap(self):
        self.assertRaises(OverflowError, qv.classify_regime, 1.0, -1)
        self.assertRaises(OverflowError, qv.geometric_ladder, 1, 2, 2, -1, 1, 1)
        self.assertRaises(OverflowError, qv.error_message, 2 ** 32)
        self.assertRaises(TypeError, qv.geometric_ladder, 1, 2, 2, 1.5, 1, 1)

    def test_tiers_from_records_or_sequences(self):
        tier = qv.tier_new(1, 2, 0, 1)
        self.assertEqual(tier, (1, 2, 0, 1))
        self.assertEqual(repr(tier), "Tier(epsilon=1.0, delta=2.0, p=0.0, epsilon_ref=1.0)")
        self.assertEqual(len(qv.Ladder([tier, [2, 4, 0, 1]])), 2)


if __name__ == "__main__":
    unittest.main()
