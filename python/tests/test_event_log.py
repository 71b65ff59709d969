"""The event log: appending, reading back, walking and summarising."""

import math
import unittest

import quorvane_ffi as qv


def sample_log():
    log = qv.EventLog(3)
    for payload, ticks in ((10, [1, 0, 0]), (11, [0, 2, 0]), (12, [3, 0, 0])):
        log.append(payload, ticks)
    return log


class Store(unittest.TestCase):
    def test_append_and_read_back(self):
        with qv.EventLog(3) as log:
            self.assertTrue(log.is_empty)
            self.assertEqual(log.tier_count, 3)
            self.assertEqual(log.append(7, [1.0, math.nan, -2.0]), 0)
            self.assertEqual(log.append(2 ** 64 - 1, [0, 0, 0]), 1)
            self.assertFalse(log.is_empty)
            self.assertEqual(len(log), 2)
            payload, ticks = log.record(0)
            self.assertEqual(payload, 7)
            self.assertEqual((ticks[0], ticks[2]), (1.0, -2.0))
            self.assertTrue(math.isnan(ticks[1]))
            self.assertEqual(log.record(1), (2 ** 64 - 1, [0, 0, 0]))

    def test_failures(self):
        with self.assertRaises(qv.InvalidArgumentError) as raised:
            qv.EventLog(0)
        self.assertEqual(raised.exception.message, "ladder must contain at least one tier")
        with qv.EventLog(2) as log:
            with self.assertRaises(qv.InvalidArgumentError) as raised:
                log.append(1, [1.0])
            self.assertEqual(raised.exception.message,
                             "shape mismatch for tick vector: expected 2, got 1")
            self.assertEqual(log.append(1, [1.0, 1.0]), 0)
            with self.assertRaises(qv.InvalidArgumentError) as raised:
                log.record(1)
            self.assertEqual(raised.exception.message,
                             "invalid argument: event log index is out of bounds")
            self.assertRaises(OverflowError, log.append, -1, [1.0, 1.0])


class Reading(unittest.TestCase):
    def test_walk_and_summary(self):
        with sample_log() as log:
            self.assertEqual(log.first_event(0), 0)
            self.assertEqual(log.next_event(0, 0), 2)
            self.assertIsNone(log.next_event(2, 0))
            self.assertIsNone(log.next_event(1, 0))
            self.assertEqual(list(log.events(0)), [0, 2])
            self.assertEqual(list(log.events(2)), [])
            self.assertEqual(log.compact_summary(0), qv.Summary([0, 2], [10, 12], [1, 3]))
            self.assertEqual(log.compact_summary(2), qv.Summary([], [], []))

    def test_a_walk_resumes_as_the_log_grows(self):
        with sample_log() as log:
            self.assertIsNone(log.next_event(2, 0))
            log.append(13, [4, 0, 0])
            self.assertEqual(log.next_event(2, 0), 3)

    def test_out_of_bounds(self):
        with sample_log() as log:
            cases = [(lambda: log.first_event(3), "event log tier is out of bounds"),
                     (lambda: log.next_event(3, 0), "event log index or tier is out of bounds"),
                     (lambda: log.compact_summary(3), "event log tier is out of bounds")]
            for call, reason in cases:
                with self.subTest(reason=reason):
                    with self.assertRaises(qv.InvalidArgumentError) as raised:
                        call()
                    self.assertEqual(raised.exception.message, "invalid argument: " + reason)


if __name__ == "__main__":
    unittest.main()
