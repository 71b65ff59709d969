"""Snapshots: save and load, continuing both objects alike; dump and open
through an atomically written file; pickling, a meter's distance function
included; damaged snapshots refused with the library's text."""

import math
import os
import pickle
import random
import tempfile
import unittest
from unittest import mock

import quorvane_ffi as qv


def manhattan(representative, state):
    """A distance function that pickles (it lives in a module)."""
    return sum(abs(r - s) for r, s in zip(representative, state))


def random_states(rng, count, dimension):
    return [[rng.choice([0.0, 0.5, 1.0, 2.5, -1.0, math.nan]) for _ in range(dimension)]
            for _ in range(count)]


class RoundTrips(unittest.TestCase):
    def test_meter_continues_as_the_original(self):
        rng = random.Random(5)
        for distance in (None, manhattan):
            with self.subTest(distance=distance):
                if distance is None:
                    meter = qv.CoverageMeter([0.6, 2.0], 3)
                else:
                    meter = qv.CoverageMeter([0.6, 2.0], 3, distance=distance)
                for state in random_states(rng, 40, 3):
                    meter.observe(state)
                data = meter.save()
                self.assertIsInstance(data, bytes)
                twin = qv.CoverageMeter.load(data, distance)
                self.assertEqual(twin.save(), data)
                self.assertEqual(twin.counts(), meter.counts())
                for state in random_states(rng, 40, 3):
                    self.assertEqual(twin.observe(state), meter.observe(state))
                self.assertEqual(twin.unique_representatives, meter.unique_representatives)
                self.assertEqual(twin.save(), meter.save())

    def test_event_log_and_counter_continue_as_the_original(self):
        log = qv.EventLog(3)
        log.append(7, [1.0, 0.0, math.nan])
        log.append(2**64 - 1, [0.0, 2.0, 3.0])
        twin = qv.EventLog.load(bytearray(log.save()))
        self.assertEqual(twin.append(9, [1, 1, 1]), log.append(9, [1, 1, 1]))
        self.assertEqual(list(twin.events(0)), [0, 2])
        self.assertEqual(twin.compact_summary(2), log.compact_summary(2))
        self.assertEqual(twin.save(), log.save())

        counter = qv.PromotionCounter([2, 3])
        counter.step()
        twin = qv.PromotionCounter.load(memoryview(counter.save()))
        self.assertEqual(twin.counters(), [1, 1])
        for flags in (None, [0, 1], None, [1, 0]):
            self.assertEqual(twin.step(flags), counter.step(flags))
        self.assertEqual(twin.counters(), counter.counters())


class Files(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.directory.name, "counter.qvsnap")

    def tearDown(self):
        self.directory.cleanup()

    def test_dump_and_open(self):
        counter = qv.PromotionCounter([4, 5])
        counter.step()
        counter.dump(self.path)
        counter.step()
        counter.dump(self.path)  # replaces the file
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), counter.save())
        self.assertEqual(os.listdir(self.directory.name), ["counter.qvsnap"])
        self.assertEqual(qv.PromotionCounter.open(self.path).counters(), [2, 2])

        meter = qv.CoverageMeter([1.0], 1, distance=manhattan)
        meter.observe([0.0])
        meter.dump(self.path)
        opened = qv.CoverageMeter.open(self.path, distance=manhattan)
        self.assertEqual(opened.observe([0.5]), [False])

    def test_a_failed_dump_leaves_the_old_file(self):
        counter = qv.PromotionCounter([4, 5])
        counter.dump(self.path)
        old = counter.save()
        counter.step()
        with mock.patch("os.fsync", side_effect=OSError("disk full")):
            with self.assertRaises(OSError):
                counter.dump(self.path)
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(os.listdir(self.directory.name), ["counter.qvsnap"])


class Pickling(unittest.TestCase):
    def test_meter_pickles_with_its_distance_function(self):
        meter = qv.CoverageMeter([1.0, 3.0], 2, distance=manhattan)
        meter.observe([0.0, 0.0])
        meter.observe([2.0, 0.0])
        twin = pickle.loads(pickle.dumps(meter))
        self.assertEqual(twin.counts(), [2, 1])
        self.assertEqual(twin.observe([1.0, 1.5]), meter.observe([1.0, 1.5]))

    def test_meter_with_an_unpicklable_function_does_not_pickle(self):
        meter = qv.CoverageMeter([1.0], 1, distance=lambda r, s: abs(r[0] - s[0]))
        with self.assertRaises((pickle.PicklingError, AttributeError, TypeError)):
            pickle.dumps(meter)

    def test_built_in_meter_pickles(self):
        meter = qv.CoverageMeter([0.5], 2)
        meter.observe([0.0, 0.0])
        self.assertEqual(pickle.loads(pickle.dumps(meter)).save(), meter.save())


class Refusals(unittest.TestCase):
    def test_damaged_snapshots_raise_with_the_text(self):
        data = bytearray(qv.EventLog(2).save())
        data[-1] ^= 1
        with self.assertRaisesRegex(qv.InvalidArgumentError, "snapshot: checksum mismatch"):
            qv.EventLog.load(bytes(data))
        with self.assertRaisesRegex(qv.InvalidArgumentError, "snapshot: truncated"):
            qv.EventLog.load(b"")
        with self.assertRaisesRegex(qv.InvalidArgumentError, "snapshot: wrong kind"):
            qv.PromotionCounter.load(qv.EventLog(2).save())
        with self.assertRaises(TypeError):
            qv.EventLog.load("not bytes")

    def test_meter_metric_must_match(self):
        built_in = qv.CoverageMeter([0.5], 1).save()
        with_function = qv.CoverageMeter([0.5], 1, distance=manhattan).save()
        with self.assertRaisesRegex(qv.InvalidArgumentError, "load it with one"):
            qv.CoverageMeter.load(with_function)
        with self.assertRaisesRegex(qv.InvalidArgumentError, "load it without"):
            qv.CoverageMeter.load(built_in, manhattan)


if __name__ == "__main__":
    unittest.main()
