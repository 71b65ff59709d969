"""NumPy arrays as inputs: every dtype and layout is converted exactly or
refused with a QuorvaneError that says why. Skipped, with the reason shown,
where NumPy is not installed."""

import unittest

import quorvane_ffi as qv

try:
    import numpy
except ImportError:
    numpy = None

ROWS = [[1, 2, 3], [3, 2, 1]]


@unittest.skipIf(numpy is None, "NumPy is not installed (the Debian package python3-numpy)")
class NumpyInputs(unittest.TestCase):
    def test_matrices_of_every_plain_dtype_and_byte_order(self):
        expected = qv.weighted_consensus(ROWS, [1, 3])
        for dtype in (">f8", "<f8", ">f4", "f2", ">f2", ">i4", "<i2", "u1", "i8", ">u8"):
            with self.subTest(dtype=dtype):
                ticks = numpy.array(ROWS, dtype=dtype)
                weights = numpy.array([1, 3], dtype=dtype)
                self.assertEqual(qv.weighted_consensus(ticks, weights), expected)

    def test_values_arrive_exactly(self):
        # float16 and float32 values are exact doubles; so is a strided view.
        for dtype in ("f2", ">f2", "f4", ">f4"):
            with self.subTest(dtype=dtype):
                values = numpy.array([0.1, -3.3, 1e-4], dtype=dtype)
                self.assertEqual(qv.normalize_ticks(values, qv.NORMALIZATION_NONE),
                                 [float(v) for v in values])
        matrix = numpy.arange(12, dtype=">f8").reshape(3, 4)[:, ::2]
        self.assertEqual(qv.weighted_consensus(matrix, [1, 0, 0]), [0.0, 2.0])
        self.assertEqual(qv.weighted_consensus(matrix.T, [0, 1]), [2.0, 6.0, 10.0])
        big = numpy.array([2 ** 53, -(2 ** 53)], dtype=">i8")
        self.assertEqual(qv.normalize_ticks(big, qv.NORMALIZATION_NONE), [2.0 ** 53, -2.0 ** 53])
        quotas = numpy.array([2 ** 64 - 1, 3], dtype=">u8")
        with qv.PromotionCounter(quotas) as counter:
            self.assertEqual(counter.quotas(), [2 ** 64 - 1, 3])
        self.assertEqual(qv.euclidean_distance(numpy.float32(0.5) * numpy.ones(1), [numpy.float16(0)]),
                         0.5)

    def test_empty_matrices_get_the_librarys_own_rule(self):
        for shape in ((0, 3), (3, 0), (0, 0)):
            for dtype in ("f8", ">f8"):
                with self.subTest(shape=shape, dtype=dtype):
                    with self.assertRaises(qv.InvalidArgumentError) as raised:
                        qv.weighted_consensus(numpy.zeros(shape, dtype=dtype),
                                              numpy.ones(shape[0]))
                    self.assertEqual(raised.exception.message,
                                     "invalid argument: rows and cols must be > 0")

    def test_refusals_say_why(self):
        ticks = numpy.array(ROWS, dtype="f8")
        cases = [
            ("complex matrix", lambda: qv.weighted_consensus(ticks.astype(complex), [1, 1]),
             qv.ConversionTypeError, "invalid argument: ticks: complex values are not accepted"),
            ("complex with zero imaginary parts",
             lambda: qv.normalize_ticks(numpy.ones(2, dtype="c8"), 0),
             qv.ConversionTypeError, "invalid argument: ticks: complex values are not accepted"),
            ("complex scalars in a list",
             lambda: qv.euclidean_distance([numpy.complex128(1 + 2j)], [0]),
             qv.ConversionTypeError, "invalid argument: a: complex values are not accepted"),
            # NumPy scalars convert to floats on their own (a complex one
            # dropping its imaginary part): a state or tick list holding
            # them is checked value by value.
            ("a complex scalar in a state",
             lambda: qv.CoverageMeter([1.0], 2).observe([0.5, numpy.complex128(1)]),
             qv.ConversionTypeError, "invalid argument: state: complex values are not accepted"),
            ("a NumPy integer with no exact double in ticks",
             lambda: qv.EventLog(2).append(1, [0.5, numpy.int64(2 ** 53 + 1)]),
             qv.ConversionRangeError,
             "invalid argument: ticks: the integer 9007199254740993 has no exact double"),
            ("an integer with no exact double",
             lambda: qv.normalize_ticks(numpy.array([2 ** 53 + 1], dtype="i8"), 0),
             qv.ConversionRangeError,
             "invalid argument: ticks: the integer 9007199254740993 has no exact double"),
            ("fractions as quotas", lambda: qv.PromotionCounter(numpy.array([1.5, 2.0])),
             qv.ConversionTypeError, "invalid argument: quotas: expected integers"),
            ("negative quotas", lambda: qv.PromotionCounter(numpy.array([-1, 2], dtype=">i4")),
             qv.ConversionRangeError, "invalid argument: quotas: must be in [0, 2**64), got -1"),
            ("strings", lambda: qv.normalize_ticks(numpy.array(["1", "2"]), 0),
             qv.ConversionTypeError, "invalid argument: ticks: elements of format"),
            ("objects", lambda: qv.normalize_ticks(numpy.array([1.0, None]), 0),
             qv.ConversionTypeError, "invalid argument: ticks: elements of format"),
            ("long double", lambda: qv.normalize_ticks(numpy.ones(2, dtype=numpy.longdouble), 0),
             qv.ConversionTypeError, "invalid argument: ticks: elements of format"),
            ("three dimensions", lambda: qv.weighted_consensus(numpy.ones((1, 2, 3)), [1]),
             qv.ConversionError, "invalid argument: ticks: expected two dimensions, got 3"),
            ("weights longer than the rows",
             lambda: qv.weighted_consensus(ticks, numpy.ones(3)),
             qv.ConversionError, "shape mismatch for weights: expected 2, got 3"),
            ("residuals shorter than the weights",
             lambda: qv.simple_weight_update(numpy.ones(3), numpy.zeros(2), 1, 0),
             qv.ConversionError, "shape mismatch for residuals: expected 3, got 2"),
        ]
        for what, call, kind, text in cases:
            with self.subTest(what):
                with self.assertRaises(kind) as raised:
                    call()
                self.assertIsInstance(raised.exception, qv.QuorvaneError)
                self.assertEqual(raised.exception.status, qv.STATUS_INVALID_ARGUMENT)
                self.assertTrue(raised.exception.message.startswith(text),
                                raised.exception.message)


if __name__ == "__main__":
    unittest.main()
