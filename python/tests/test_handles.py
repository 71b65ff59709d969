"""Handle ownership: every handle is released exactly once, however the
object ends; closed objects refuse use; objects cannot be copied; calls on
one object from several threads are serialized."""

import copy
import gc
import pickle
import threading
import unittest
import weakref

import quorvane_ffi as qv
from support import counting_frees, requires

TIERS = [(1, 2, 0, 1), (2, 4, 0, 1)]

# (release export, factory, a call that uses the handle)
KINDS = {
    "Ladder": ("qv_ladder_free", lambda: qv.Ladder(TIERS), len),
    "CoverageMeter": ("qv_coverage_meter_free", lambda: qv.CoverageMeter([0.5], 1),
                      lambda meter: meter.tier_count),
    "EventLog": ("qv_event_log_free", lambda: qv.EventLog(2), len),
    "PromotionCounter": ("qv_promotion_counter_free", lambda: qv.PromotionCounter([2, 3]),
                         lambda counter: counter.quotas()),
}

EXPORTS = {
    "Ladder": ("qv_ladder_new", "qv_ladder_len"),
    "CoverageMeter": ("qv_coverage_meter_new", "qv_coverage_meter_tier_count"),
    "EventLog": ("qv_event_log_new", "qv_event_log_len"),
    "PromotionCounter": ("qv_promotion_counter_new", "qv_promotion_counter_quotas"),
}


class Lifecycle:
    """Mixed into one test class per handle type."""

    kind = None

    def setUp(self):
        self.free_name, self.make, self.use = KINDS[self.kind]

    def test_close_releases_once(self):
        with counting_frees(self.free_name) as frees:
            obj = self.make()
            self.use(obj)
            obj.close()
            obj.close()
            self.assertTrue(obj.closed)
            del obj
            gc.collect()
        self.assertEqual(len(frees), 1)

    def test_with_block_releases_once_and_closed_objects_refuse_use(self):
        with counting_frees(self.free_name) as frees:
            with self.make() as obj:
                self.use(obj)
            self.assertEqual(len(frees), 1)
            with self.assertRaisesRegex(ValueError, "closed"):
                self.use(obj)
            with self.assertRaises(ValueError):
                with obj:
                    pass
            del obj
            gc.collect()
        self.assertEqual(len(frees), 1)

    def test_collection_releases_once(self):
        with counting_frees(self.free_name) as frees:
            obj = self.make()
            address = obj._slot.handle
            del obj
            gc.collect()
        self.assertEqual(len(frees), 1)
        self.assertIsNotNone(address)

    def test_an_exception_in_a_with_block_still_releases(self):
        with counting_frees(self.free_name) as frees:
            with self.assertRaises(KeyError):
                with self.make():
                    raise KeyError("boom")
        self.assertEqual(len(frees), 1)

    def test_objects_cannot_be_copied_or_pickled(self):
        with self.make() as obj:
            for operation in (copy.copy, copy.deepcopy, pickle.dumps):
                with self.subTest(operation=operation.__name__):
                    self.assertRaises(TypeError, operation, obj)

    def test_closing_while_other_threads_use_the_object(self):
        # Without serialization the release could run while a call on the
        # handle is in progress.
        obj = self.make()
        outcomes = []
        start = threading.Barrier(5)

        def worker():
            start.wait()
            for _ in range(300):
                try:
                    self.use(obj)
                except ValueError:
                    outcomes.append("closed")
                    return
            outcomes.append("done")

        threads = [threading.Thread(target=worker) for _ in range(4)]
        for thread in threads:
            thread.start()
        start.wait()
        obj.close()
        for thread in threads:
            thread.join()
        self.assertEqual(len(outcomes), 4)


class LadderLifecycle(Lifecycle, unittest.TestCase):
    kind = "Ladder"


@requires(*EXPORTS["CoverageMeter"])
class CoverageMeterLifecycle(Lifecycle, unittest.TestCase):
    kind = "CoverageMeter"


@requires(*EXPORTS["EventLog"])
class EventLogLifecycle(Lifecycle, unittest.TestCase):
    kind = "EventLog"


@requires(*EXPORTS["PromotionCounter"])
class PromotionCounterLifecycle(Lifecycle, unittest.TestCase):
    kind = "PromotionCounter"


@requires("qv_coverage_meter_new_with_callback", "qv_coverage_meter_free")
class DistanceReferringToItsOwner(unittest.TestCase):
    def test_owner_and_meter_are_collected_together(self):
        class Owner:
            def __init__(self):
                self.meter = qv.CoverageMeter([0.1], 2, distance=self.distance)

            def distance(self, representative, state):
                return abs(representative[0] - state[0])

        with counting_frees("qv_coverage_meter_free") as frees:
            owner = Owner()
            owner.meter.observe([0, 0])
            owner.meter.observe([1, 0])
            alive = weakref.ref(owner)
            del owner
            gc.collect()
            self.assertIsNone(alive())
        self.assertEqual(len(frees), 1)


class FailedConstruction(unittest.TestCase):
    def test_a_refused_ladder_leaves_nothing_to_release(self):
        with counting_frees("qv_ladder_free") as frees:
            with self.assertRaises(qv.InvalidArgumentError) as raised:
                qv.Ladder([(1, 2, 0, 1), (1, 3, 0, 1)])
            gc.collect()
        self.assertEqual(frees, [])
        self.assertEqual(raised.exception.message,
                         "invalid tier at index 1: epsilon values must be strictly increasing")

    def test_an_empty_ladder_is_refused(self):
        with self.assertRaises(qv.InvalidArgumentError) as raised:
            qv.Ladder([])
        self.assertEqual(raised.exception.message, "ladder must contain at least one tier")


if __name__ == "__main__":
    unittest.main()
