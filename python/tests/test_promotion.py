"""The promotion counter: stepping, carry, flags, reset and readers."""

import unittest

import quorvane_ffi as qv


class Stepping(unittest.TestCase):
    def test_five_plain_steps(self):
        promoted = [[False, False], [True, False], [False, True], [True, False], [False, False]]
        counts = [[1, 1], [0, 3], [1, 0], [0, 2], [1, 3]]
        with qv.PromotionCounter([2, 4]) as counter:
            for step in range(5):
                with self.subTest(step=step):
                    self.assertEqual(counter.step(), promoted[step])
                    self.assertEqual(counter.counters(), counts[step])

    def test_flags_and_carry_chain(self):
        with qv.PromotionCounter([1, 5, 2]) as counter:
            counter.step([0, 0, 1])
            self.assertEqual(counter.step([False, False, True]), [True, False, False])
            self.assertEqual(counter.counters(), [0, 4, 0])
            self.assertEqual(counter.step([0, 1, 0]), [True, True, True])
            self.assertEqual(counter.counters(), [0, 0, 0])

    def test_empty_flags_are_flags_not_their_absence(self):
        with qv.PromotionCounter([2, 4]) as counter:
            with self.assertRaises(qv.InvalidArgumentError) as raised:
                counter.step([])
            self.assertEqual(raised.exception.message,
                             "shape mismatch for event flags: expected 2, got 0")
            self.assertEqual(counter.counters(), [0, 0])

    def test_reset_keeps_quotas(self):
        with qv.PromotionCounter([3, 2]) as counter:
            counter.step()
            counter.reset()
            self.assertEqual(counter.counters(), [0, 0])
            self.assertEqual(counter.quotas(), [3, 2])

    def test_construction_failures(self):
        cases = [([], "ladder must contain at least one tier"),
                 ([1, 0, 5], "invalid argument: promotion quotas must be > 0")]
        for quotas, text in cases:
            with self.subTest(quotas=quotas):
                with self.assertRaises(qv.InvalidArgumentError) as raised:
                    qv.PromotionCounter(quotas)
                self.assertEqual(raised.exception.message, text)
        self.assertRaises(OverflowError, qv.PromotionCounter, [2 ** 64])
        self.assertRaises(TypeError, qv.PromotionCounter, [1.5])


class FromEpsilons(unittest.TestCase):
    def test_quotas(self):
        with qv.PromotionCounter.from_epsilons([0.5, 2, 2.5, 1e30]) as counter:
            self.assertEqual(counter.quotas(), [1, 2, 3, 2 ** 64 - 1])
        with self.assertRaises(qv.InvalidArgumentError) as raised:
            qv.PromotionCounter.from_epsilons([1, -2, float("nan")])
        self.assertEqual(raised.exception.message,
                         "invalid tier at index 1: epsilon must be finite and > 0")


if __name__ == "__main__":
    unittest.main()
