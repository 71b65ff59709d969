"""The coverage meter, with a built-in metric and with a Python distance
function."""

import gc
import math
import unittest

import quorvane_ffi as qv


class BuiltInMetric(unittest.TestCase):
    def test_observations_and_counts(self):
        with qv.CoverageMeter([1.0, 0.1], 1, qv.METRIC_ABSOLUTE) as meter:
            self.assertEqual(meter.tier_count, 2)
            self.assertEqual(meter.observe([0.0]), [True, True])
            self.assertEqual(meter.observe([0.5]), [False, True])
            self.assertEqual(meter.observe([0.5]), [False, False])
            self.assertEqual(meter.counts(), [1, 2])
            self.assertEqual(meter.unique_representatives, 2)

    def test_construction_failures(self):
        cases = [
            (([0.5], 0, 7), "coverage state dimension must be > 0"),
            (([0.5], 2, qv.METRIC_ABSOLUTE), "absolute metric requires dimension 1"),
            (([0.5], 1, 2), "unknown metric id"),
            (([], 3, qv.METRIC_EUCLIDEAN), "ladder must contain at least one tier"),
            (([0.5, 0.1, -0.0], 1, qv.METRIC_EUCLIDEAN),
             "invalid argument: coverage epsilons must be finite and positive"),
        ]
        for arguments, text in cases:
            with self.subTest(arguments=arguments):
                with self.assertRaises(qv.InvalidArgumentError) as raised:
                    qv.CoverageMeter(*arguments)
                self.assertEqual(raised.exception.message, text)

    def test_a_state_of_the_wrong_dimension_changes_nothing(self):
        with qv.CoverageMeter([0.5], 2) as meter:
            with self.assertRaises(qv.InvalidArgumentError) as raised:
                meter.observe([1.0])
            self.assertEqual(raised.exception.message,
                             "shape mismatch for coverage state dimension: expected 2, got 1")
            self.assertEqual(meter.unique_representatives, 0)


class PythonDistance(unittest.TestCase):
    def test_the_function_gets_both_states_representative_first(self):
        calls = []

        def distance(representative, state):
            calls.append((representative, state))
            return abs(representative[0] - state[0]) + abs(representative[1] - state[1])

        with qv.CoverageMeter([1.0], 2, distance=distance) as meter:
            self.assertEqual(meter.observe([0, 0]), [True])
            self.assertEqual(calls, [])
            self.assertEqual(meter.observe([0.25, 0.5]), [False])
            self.assertEqual(calls, [([0.0, 0.0], [0.25, 0.5])])

    def test_the_function_lives_as_long_as_the_meter(self):
        def make():
            scale = [1.0]
            return qv.CoverageMeter([0.5], 1, distance=lambda r, s: scale[0] * abs(r[0] - s[0]))

        meter = make()
        gc.collect()
        self.assertEqual(meter.observe([0.0]), [True])
        self.assertEqual(meter.observe([1.0]), [True])
        self.assertEqual(meter.observe([1.25]), [False])
        meter.close()

    def test_an_exception_in_the_function_is_raised_after_observe(self):
        calls = []
        pending = [KeyError("distance failed")]

        def failing(representative, state):
            calls.append(representative[0])
            if representative[0] == 1.0 and pending:
                raise pending.pop()
            return abs(representative[0] - state[0])

        with qv.CoverageMeter([0.5, 3.0], 1, distance=failing) as meter:
            meter.observe([0.0])  # tier 0 keeps 0.0
            meter.observe([1.0])  # tier 0 keeps 1.0 as well; tier 1 only 0.0
            calls.clear()
            with self.assertRaisesRegex(KeyError, "distance failed"):
                meter.observe([5.0])
            # The failing call counts as NaN, which covers at tier 0; the
            # function is not called again in that observation, so 0.0 is
            # not measured for tier 1 and NaN covers there too.
            self.assertEqual(calls, [1.0])
            self.assertEqual(meter.unique_representatives, 2)
            self.assertEqual(meter.observe([-5.0]), [True, True])
            self.assertEqual(meter.counts(), [3, 2])

    def test_a_non_number_result_is_an_exception_too(self):
        with qv.CoverageMeter([0.5], 1, distance=lambda r, s: "far") as meter:
            meter.observe([0.0])
            self.assertRaises(ValueError, meter.observe, [1.0])

    def test_the_function_cannot_reach_its_own_meter(self):
        holder = {}

        def reentrant(representative, state):
            getattr(holder["meter"], holder["operation"])()
            return 1.0

        for operation in ("counts", "close", "observe"):
            with self.subTest(operation=operation):
                with qv.CoverageMeter([0.5], 1, distance=reentrant) as meter:
                    holder.update(meter=meter, operation=operation)
                    meter.observe([0.0])
                    with self.assertRaises((RuntimeError, TypeError)):
                        meter.observe([1.0])
                    self.assertFalse(meter.closed)
                    self.assertEqual(meter.counts(), [1])

    def test_metric_and_function_exclude_each_other(self):
        self.assertRaises(TypeError, qv.CoverageMeter, [0.5], 1, qv.METRIC_ABSOLUTE,
                          distance=lambda r, s: 0.0)
        self.assertRaises(TypeError, qv.CoverageMeter, [0.5], 1, distance=3.0)

    def test_nan_from_the_function_covers(self):
        with qv.CoverageMeter([0.5], 1, distance=lambda r, s: math.nan) as meter:
            self.assertEqual(meter.observe([0.0]), [True])
            self.assertEqual(meter.observe([9.0]), [False])


if __name__ == "__main__":
    unittest.main()
