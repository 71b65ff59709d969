"""Point metrics, tiers, ladders, ladder distances and ticks through the
Pythonic layer."""

import array
import math
import unittest

import quorvane_ffi as qv
from support import DBL_MAX, INF, NAN, bits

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


class DistanceAndTickForms(unittest.TestCase):
    """One row per form: the binding converts the arguments (tuples, Tier
    objects, lists, arrays, large integers), calls the export and turns its
    outputs or its failure into Python values. The values themselves are
    the C tests' business."""

    def test_values(self):
        with qv.Ladder(TWO_TIERS) as ladder:
            rows = [
                ("ladder_distance", lambda: qv.ladder_distance(5, TWO_TIERS), [3, 16]),
                ("Ladder.distance", lambda: ladder.distance(3), [2, 0]),
                ("Ladder.pair", lambda: ladder.pair(qv.METRIC_EUCLIDEAN, [0, 0], [3, 4]), [3, 16]),
                ("Ladder.pair, absolute", lambda: ladder.pair(qv.METRIC_ABSOLUTE, [3], [-2]),
                 [3, 16]),
                ("Ladder.pair, empty points", lambda: ladder.pair(qv.METRIC_EUCLIDEAN, [], []),
                 [0, 0]),
                ("adaptive_ladder_distance, stopped",
                 lambda: qv.adaptive_ladder_distance(3, TWO_TIERS),
                 qv.AdaptiveDistance([2, 0], 2, 1)),
                ("adaptive_ladder_distance, not stopped",
                 lambda: qv.adaptive_ladder_distance(5, TWO_TIERS),
                 qv.AdaptiveDistance([3, 16], 2, None)),
                ("tick_distance", lambda: qv.tick_distance(2.5, HALF), 1.5),
                ("tick_distance, Tier", lambda: qv.tick_distance(2.5, qv.Tier(*HALF)), 1.5),
                ("tick_distance_raw", lambda: qv.tick_distance_raw(INF, *HALF), DBL_MAX * 0.5),
                ("tick_pair", lambda: qv.tick_pair(qv.METRIC_EUCLIDEAN, [0, 0], [3, 4], HALF), 2.5),
                ("smooth_tick_distance", lambda: qv.smooth_tick_distance(2.5, HALF, 10),
                 1.4999999969082696),
                ("normalize_ticks", lambda: qv.normalize_ticks([3, -4, NAN, INF],
                                                               qv.NORMALIZATION_MAX_ABS),
                 [0.75, -1, 0, 4.4942328371557893e307]),
                ("normalize_ticks, array", lambda: qv.normalize_ticks(
                    array.array("d", [1.5, -INF]), qv.NORMALIZATION_NONE), [1.5, -INF]),
                ("normalize_ticks, empty", lambda: qv.normalize_ticks([], qv.NORMALIZATION_TANH), []),
                ("carry_rules", lambda: qv.carry_rules([3, 0.5, 1e30]), [3, 1, 2 ** 64 - 1]),
            ]
            for form, call, expected in rows:
                with self.subTest(form=form):
                    self.assertEqual(call(), expected)

    def test_failures(self):
        distance_rule = "invalid argument: distance must be finite and >= 0"
        with qv.Ladder(TWO_TIERS) as ladder:
            rows = [
                ("ladder_distance", lambda: qv.ladder_distance(NAN, TWO_TIERS), distance_rule),
                ("ladder_distance, no tiers", lambda: qv.ladder_distance(1, []),
                 "ladder must contain at least one tier"),
                ("Ladder.distance", lambda: ladder.distance(-1), distance_rule),
                ("Ladder.pair", lambda: ladder.pair(7, [1], [2]), "invalid argument: unknown metric id"),
                ("adaptive_ladder_distance", lambda: qv.adaptive_ladder_distance(-1, TWO_TIERS),
                 distance_rule),
                ("tick_distance", lambda: qv.tick_distance(INF, HALF), distance_rule),
                ("tick_pair", lambda: qv.tick_pair(qv.METRIC_ABSOLUTE, [1, 2], [3, 4], HALF),
                 "invalid argument: absolute metric requires len == 1"),
                ("smooth_tick_distance", lambda: qv.smooth_tick_distance(1, (2, 2, 0, 1), 0),
                 "invalid argument: gate_sharpness must be finite and > 0"),
                ("normalize_ticks", lambda: qv.normalize_ticks([], 3),
                 "invalid argument: unknown normalization id"),
                ("carry_rules", lambda: qv.carry_rules([1, -2, NAN]),
                 "invalid tier at index 1: epsilon must be finite and > 0"),
            ]
            for form, call, text in rows:
                with self.subTest(form=form):
                    with self.assertRaises(qv.InvalidArgumentError) as raised:
                        call()
                    self.assertEqual(raised.exception.message, text)


if __name__ == "__main__":
    unittest.main()
