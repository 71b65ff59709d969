"""Weighted consensus, weight update, progress efficiency and regimes."""

import array
import unittest

import quorvane_ffi as qv
from support import DBL_MAX, INF, NAN

ROWS = [[1, 2, 3], [3, 2, 1]]


class WeightedConsensus(unittest.TestCase):
    def test_rows_or_a_flat_buffer(self):
        self.assertEqual(qv.weighted_consensus(ROWS, [1, 3]), [2.5, 2, 1.5])
        self.assertEqual(qv.weighted_consensus(ROWS, [0, 5]), [3, 2, 1])
        flat = memoryview(array.array("d", [1, 2, 3, 3, 2, 1])).cast("B").cast("d", (2, 3))
        self.assertEqual(qv.weighted_consensus(flat, array.array("d", [1, 3])), [2.5, 2, 1.5])
        self.assertEqual(qv.weighted_consensus([[NAN, INF, -INF]], [1]),
                         [0, DBL_MAX, -DBL_MAX])

    def test_failures(self):
        cases = [
            ((ROWS, [0, 0]), "invalid argument: total consensus weight must be > 0"),
            ((ROWS, [1, -1]), "invalid argument: weights must be finite and >= 0"),
            (([], []), "invalid argument: rows and cols must be > 0"),
        ]
        for arguments, text in cases:
            with self.subTest(arguments=arguments):
                with self.assertRaises(qv.InvalidArgumentError) as raised:
                    qv.weighted_consensus(*arguments)
                self.assertEqual(raised.exception.message, text)
        self.assertRaises(ValueError, qv.weighted_consensus, [[1, 2], [3]], [1, 1])
        self.assertRaises(ValueError, qv.weighted_consensus, ROWS, [1])


class SimpleWeightUpdate(unittest.TestCase):
    def test_update(self):
        self.assertEqual(qv.simple_weight_update([1, 1], [0, 2], 0.5, 0),
                         [0.7310585786300049, 0.2689414213699951])
        self.assertEqual(qv.simple_weight_update([0, 0, 0], [0, 0, 0], 1, 0), [1 / 3] * 3)

    def test_the_callers_weights_stay_untouched_even_on_failure(self):
        weights = array.array("d", [1, 1, 1])
        with self.assertRaises(qv.InvalidArgumentError) as raised:
            qv.simple_weight_update(weights, [0, NAN, 0], 1, 0)
        self.assertEqual(raised.exception.message,
                         "invalid argument: weights and residuals must be finite and >= 0")
        self.assertEqual(list(weights), [1, 1, 1])
        self.assertEqual(qv.simple_weight_update(weights, [0, 0, 0], 1, 0), [1 / 3] * 3)
        self.assertEqual(list(weights), [1, 1, 1])
        self.assertRaises(ValueError, qv.simple_weight_update, [1, 1], [0], 1, 0)


class ProgressAndRegime(unittest.TestCase):
    def test_progress(self):
        self.assertEqual(qv.progress_efficiency(4, 2, 10), 0.6)
        self.assertEqual(qv.progress_efficiency(4, 5, 10), 1.0)
        with self.assertRaises(qv.InvalidArgumentError) as raised:
            qv.progress_efficiency(4, 2, 0)
        self.assertEqual(raised.exception.message, "path_length must be finite and positive")

    def test_regimes(self):
        cases = [(0.5, 7, qv.REGIME_POSITIVE_FLAGGED), (0.5, False, qv.REGIME_POSITIVE),
                 (0, True, qv.REGIME_FLAGGED), (-2, 0, qv.REGIME_NONE),
                 (NAN, 1, qv.REGIME_FLAGGED), (1, 2 ** 32, qv.REGIME_POSITIVE_FLAGGED)]
        for value, flag, expected in cases:
            with self.subTest(value=value, flag=flag):
                self.assertEqual(qv.classify_regime(value, flag), expected)


if __name__ == "__main__":
    unittest.main()
