"""Point metrics, tiers, ladders, ladder distances and ticks through the
Pythonic layer."""

import array
import math
import unittest

import quorvane_ffi as qv
from support import DBL_MAX, INF, NAN, bits, requires

TWO_TIERS = [(1, 2, 1, 1), (4, 8, 2, 1)]
HALF = (0.5, 1, 1, 1)  # tier weight 0.5


class Metrics(unittest.TestCase):
    def test_euclidean(self):
        self.assertEqual(qv.euclidean_distance([0, 0], [3, 4]), 5.0)
        self.assertEqual(qv.euclidean_distance([1e200], [-1e200]), INF)
        self.assertTrue(math.isnan(qv.euclidean_distance([NAN, 0], [0, 0])))
        empty = qv.euclidean_distance([], [])
        self.assertEqual(bits(empty), bits(-0.0))

    def test_absolute(self):
        self.assertEqual(qv.absolute_distance([3], [-2]), 5.0)
        for points in (([1, 2], [3, 4]), ([], [])):
            with self.subTest(points=points), self.assertRaises(qv.InvalidArgumentError) as raised:
                qv.absolute_distance(*points)
            self.assertEqual(raised.exception.message,
                             "invalid argument: absolute metric requires len == 1")


class TiersAndLadders(unittest.TestCase):
    def test_tier_rules_in_order(self):
        cases = [
            ((0, 2, 0, 1), "epsilon must be finite and > 0"),
            ((NAN, NAN, 0, 1), "epsilon must be finite and > 0"),
            ((1, INF, 0, 1), "delta must be finite and > 0"),
            ((2, 2, 0, 1), "epsilon must be < delta"),
            ((1, 2, NAN, 1), "p must be finite"),
            ((1, 2, 0, -1), "epsilon_ref must be finite and > 0"),
        ]
        for fields, reason in cases:
            with self.subTest(fields=fields), self.assertRaises(qv.InvalidArgumentError) as raised:
                qv.tier_new(*fields)
            self.assertEqual(raised.exception.message, "invalid tier at index 0: " + reason)
        self.assertEqual(qv.tier_new(5e-324, 1, -3, 5e-324), (5e-324, 1, -3, 5e-324))

    def test_geometric_ladder_to_handle(self):
        tiers = qv.geometric_ladder(1, 2, 2, 3, 1, 1)
        self.assertEqual(tiers, [(1, 2, 1, 1), (2, 4, 1, 1), (4, 8, 1, 1)])
        with qv.Ladder.geometric(1, 2, 2, 3, 1, 1) as ladder:
            self.assertEqual(len(ladder), 3)
            ladder.validate()

    def test_geometric_ladder_failures(self):
        cases = [
            ((1, 2, 2, 0, 1, 1), "ladder must contain at least one tier"),
            ((1, 2, 1, 3, 1, 1), "invalid argument: ratio must be finite and > 1"),
            ((1, 2, 10, 400, 1, 1), "invalid tier at index 308: delta must be finite and > 0"),
        ]
        for arguments, text in cases:
            with self.subTest(arguments=arguments):
                with self.assertRaises(qv.InvalidArgumentError) as raised:
                    qv.geometric_ladder(*arguments)
                self.assertEqual(raised.exception.message, text)

    def test_the_ladder_keeps_its_own_copy(self):
        tiers = [qv.Tier(1, 2, 0, 1), qv.Tier(2, 4, 0, 1)]
        with qv.Ladder(tiers) as ladder:
            tiers[0].epsilon = 100.0
            ladder.validate()
            self.assertEqual(len(ladder), 2)


@requires("qv_ladder_distance", "qv_ladder_distance_owned")
class LadderDistance(unittest.TestCase):
    def test_values_per_tier(self):
        for distance, expected in ((5, [3, 16]), (3, [2, 0]), (1, [1, 0]), (-0.0, [0, 0])):
            with self.subTest(distance=distance):
                self.assertEqual(qv.ladder_distance(distance, TWO_TIERS), expected)
                with qv.Ladder(TWO_TIERS) as ladder:
                    self.assertEqual(ladder.distance(distance), expected)

    def test_failures(self):
        cases = [
            ((NAN, TWO_TIERS), "invalid argument: distance must be finite and >= 0"),
            ((1, []), "ladder must contain at least one tier"),
            ((NAN, [(2, 2, 0, 1)]), "invalid tier at index 0: epsilon must be < delta"),
        ]
        for arguments, text in cases:
            with self.subTest(arguments=arguments):
                with self.assertRaises(qv.InvalidArgumentError) as raised:
                    qv.ladder_distance(*arguments)
                self.assertEqual(raised.exception.message, text)


@requires("qv_ladder_pair")
class LadderPair(unittest.TestCase):
    def test_metrics(self):
        with qv.Ladder(TWO_TIERS) as ladder:
            self.assertEqual(ladder.pair(qv.METRIC_ABSOLUTE, [3], [-2]), [3, 16])
            self.assertEqual(ladder.pair(qv.METRIC_EUCLIDEAN, [0, 0], [3, 4]), [3, 16])
            self.assertEqual(ladder.pair(qv.METRIC_EUCLIDEAN, [], []), [0, 0])
            for metric, a, b, text in ((qv.METRIC_ABSOLUTE, [1, 2], [3, 4],
                                        "invalid argument: absolute metric requires len == 1"),
                                       (7, [1], [2], "invalid argument: unknown metric id"),
                                       (qv.METRIC_EUCLIDEAN, [NAN], [0],
                                        "invalid argument: distance must be finite and >= 0")):
                with self.subTest(metric=metric, a=a):
                    with self.assertRaises(qv.InvalidArgumentError) as raised:
                        ladder.pair(metric, a, b)
                    self.assertEqual(raised.exception.message, text)


@requires("qv_adaptive_ladder_distance")
class AdaptiveLadderDistance(unittest.TestCase):
    def test_where_it_stops(self):
        cases = [(3, [2, 0], 2, 1), (5, [3, 16], 2, None), (0.5, [0, 0], 1, 0), (4, [2, 16], 2, None)]
        for distance, values, evaluated, stop in cases:
            with self.subTest(distance=distance):
                result = qv.adaptive_ladder_distance(distance, TWO_TIERS)
                self.assertEqual(result, qv.AdaptiveDistance(values, evaluated, stop))

    def test_failure(self):
        with self.assertRaises(qv.InvalidArgumentError):
            qv.adaptive_ladder_distance(-1, TWO_TIERS)


@requires("qv_tick_distance", "qv_tick_distance_raw")
class TickDistance(unittest.TestCase):
    def test_values(self):
        for distance, expected in ((2.5, 1.5), (0.49, 0.0), (0.5, 0.5), (1, 0.5),
                                   (1.0000001, 1.0), (-0.0, 0.0)):
            with self.subTest(distance=distance):
                self.assertEqual(qv.tick_distance(distance, HALF), expected)
                self.assertEqual(qv.tick_distance(distance, qv.Tier(*HALF)), expected)
                self.assertEqual(qv.tick_distance_raw(distance, *HALF), expected)

    def test_checked_and_raw_forms_on_bad_input(self):
        with self.assertRaises(qv.InvalidArgumentError) as raised:
            qv.tick_distance(INF, HALF)
        self.assertEqual(raised.exception.message,
                         "invalid argument: distance must be finite and >= 0")
        self.assertEqual(qv.tick_distance_raw(NAN, *HALF), 0.0)
        self.assertEqual(qv.tick_distance_raw(INF, *HALF), DBL_MAX * 0.5)  # +inf counts as DBL_MAX
        self.assertEqual(qv.tick_distance_raw(1, 0.5, 0, 1, 1), DBL_MAX)


@requires("qv_tick_pair")
class TickPair(unittest.TestCase):
    def test_metrics(self):
        self.assertEqual(qv.tick_pair(qv.METRIC_EUCLIDEAN, [0, 0], [3, 4], HALF), 2.5)
        self.assertEqual(qv.tick_pair(qv.METRIC_ABSOLUTE, [3], [0.5], HALF), 1.5)
        self.assertEqual(qv.tick_pair(qv.METRIC_ABSOLUTE, [1e200], [-1e200], HALF), 1e200)
        with self.assertRaises(qv.InvalidArgumentError) as raised:
            qv.tick_pair(7, [], [], (2, 2, 0, 1))
        self.assertEqual(raised.exception.message, "invalid argument: unknown metric id")


@requires("qv_smooth_tick_distance")
class SmoothTickDistance(unittest.TestCase):
    def test_values(self):
        cases = [(2.5, 10, 1.4999999969082696), (2.5, 1000, 1.5),
                 (0, 10, 0.0016732127310712139), (0.5, 10, 0.25167328920662796),
                 (4096.5, 10, 2048.5)]
        for distance, sharpness, expected in cases:
            with self.subTest(distance=distance, sharpness=sharpness):
                self.assertEqual(qv.smooth_tick_distance(distance, HALF, sharpness), expected)
        with self.assertRaises(qv.InvalidArgumentError) as raised:
            qv.smooth_tick_distance(1, (2, 2, 0, 1), 0)
        self.assertEqual(raised.exception.message,
                         "invalid argument: gate_sharpness must be finite and > 0")


@requires("qv_normalize_ticks")
class NormalizeTicks(unittest.TestCase):
    def test_each_normalization(self):
        self.assertEqual(qv.normalize_ticks([3, -4, NAN, INF], qv.NORMALIZATION_MAX_ABS),
                         [0.75, -1, 0, 4.4942328371557893e307])
        self.assertEqual(qv.normalize_ticks([0, 1, -INF, NAN], qv.NORMALIZATION_TANH),
                         [0, 0.7615941559557649, -1, 0])
        copied = qv.normalize_ticks(array.array("d", [NAN, -INF]), qv.NORMALIZATION_NONE)
        self.assertTrue(math.isnan(copied[0]))
        self.assertEqual(copied[1], -INF)
        self.assertEqual(qv.normalize_ticks([], qv.NORMALIZATION_NONE), [])
        with self.assertRaises(qv.InvalidArgumentError) as raised:
            qv.normalize_ticks([], 3)
        self.assertEqual(raised.exception.message, "invalid argument: unknown normalization id")


@requires("qv_carry_rules")
class CarryRules(unittest.TestCase):
    def test_counts_and_failures(self):
        self.assertEqual(qv.carry_rules([0.5, 2, 2.5, 1e30]), [1, 2, 3, 2 ** 64 - 1])
        self.assertEqual(qv.carry_rules([3, 1]), [3, 1])
        for epsilons, text in (([1, -2, NAN], "invalid tier at index 1: "
                                              "epsilon must be finite and > 0"),
                               ([], "ladder must contain at least one tier")):
            with self.subTest(epsilons=epsilons):
                with self.assertRaises(qv.InvalidArgumentError) as raised:
                    qv.carry_rules(epsilons)
                self.assertEqual(raised.exception.message, text)


if __name__ == "__main__":
    unittest.main()
