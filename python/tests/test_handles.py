"""Handle ownership: every handle is released exactly once, however the
object ends; closed objects refuse use; copies have handles of their own; calls on
one object from several threads are serialized."""

import copy
import ctypes
import gc
import pickle
import sys
import threading
import unittest
import weakref

import quorvane_ffi as qv
from support import counting_frees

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

    def test_copies_own_their_handle(self):
        # A ladder has no snapshot: a copy would share its handle. The
        # others copy and pickle through a snapshot, into a handle of their
        # own.
        with self.make() as obj:
            if self.kind == "Ladder":
                for operation in (copy.copy, copy.deepcopy, pickle.dumps):
                    with self.subTest(operation=operation.__name__):
                        self.assertRaises(TypeError, operation, obj)
                return
            for name, operation in (("copy", copy.copy), ("deepcopy", copy.deepcopy),
                                    ("pickle", lambda o: pickle.loads(pickle.dumps(o)))):
                with self.subTest(operation=name):
                    twin = operation(obj)
                    self.assertIsInstance(twin, type(obj))
                    self.assertNotEqual(ctypes.cast(twin._slot.handle, ctypes.c_void_p).value,
                                        ctypes.cast(obj._slot.handle, ctypes.c_void_p).value)
                    self.assertEqual(self.use(twin), self.use(obj))
                    twin.close()
                    self.use(obj)

    def test_closing_while_other_threads_use_the_object(self):
        # Threads switch after every few bytecodes here, so without
        # serialization a call finds another thread's call still running
        # (RuntimeError) or the release runs under it. Every worker must
        # end normally: done, or stopped by the closed object.
        obj = self.make()
        outcomes = []
        start = threading.Barrier(5)

        def worker():
            start.wait()
            try:
                for _ in range(2000):
                    self.use(obj)
            except ValueError:
                outcomes.append("closed")
            except Exception as error:  # noqa: B902 - reported by the assertion below
                outcomes.append(repr(error))
            else:
                outcomes.append("done")

        interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-6)
        try:
            threads = [threading.Thread(target=worker) for _ in range(4)]
            for thread in threads:
                thread.start()
            start.wait()
            for _ in range(200):
                self.use(obj)
            obj.close()
            for thread in threads:
                thread.join()
        finally:
            sys.setswitchinterval(interval)
        self.assertEqual(sorted(set(outcomes) - {"closed", "done"}), [])
        self.assertEqual(len(outcomes), 4)


class LadderLifecycle(Lifecycle, unittest.TestCase):
    kind = "Ladder"


class CoverageMeterLifecycle(Lifecycle, unittest.TestCase):
    kind = "CoverageMeter"


class EventLogLifecycle(Lifecycle, unittest.TestCase):
    kind = "EventLog"


class PromotionCounterLifecycle(Lifecycle, unittest.TestCase):
    kind = "PromotionCounter"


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


class CallsFromTwoThreads(unittest.TestCase):
    """A meter whose distance function blocks holds one call open, so what
    another thread does meanwhile is seen for certain."""

    def setUp(self):
        self.inside = threading.Event()
        self.release = threading.Event()

        def distance(representative, state):
            self.inside.set()
            self.release.wait(10)
            return abs(representative[0] - state[0])

        self.meter = qv.CoverageMeter([0.5], 1, distance=distance)
        self.meter.observe([0.0])  # no member yet: the function is not called
        self.observed = []
        self.observer = threading.Thread(
            target=lambda: self.observed.append(self.meter.observe([5.0])))
        self.observer.start()
        self.assertTrue(self.inside.wait(10))

    def tearDown(self):
        self.release.set()
        self.observer.join()
        self.meter.close()

    def other_thread(self, call):
        """Starts call() on a new thread; returns the thread and its outcome
        list (the result, or the exception raised)."""
        outcome = []

        def run():
            try:
                outcome.append(call())
            except Exception as error:  # noqa: B902 - the test looks at it
                outcome.append(error)

        thread = threading.Thread(target=run)
        thread.start()
        return thread, outcome

    def test_a_call_waits_for_the_running_one(self):
        reader, outcome = self.other_thread(lambda: self.meter.unique_representatives)
        reader.join(0.3)
        self.assertTrue(reader.is_alive(), outcome)
        self.release.set()
        self.observer.join()
        reader.join()
        self.assertEqual(self.observed, [[True]])
        self.assertEqual(outcome, [2])

    def test_close_waits_for_the_running_call(self):
        with counting_frees("qv_coverage_meter_free") as frees:
            closer, outcome = self.other_thread(self.meter.close)
            closer.join(0.3)
            self.assertTrue(closer.is_alive(), outcome)
            self.assertEqual(frees, [])
            self.release.set()
            self.observer.join()
            closer.join()
            self.assertEqual(outcome, [None])
            self.assertEqual(len(frees), 1)
        self.assertEqual(self.observed, [[True]])
        self.assertTrue(self.meter.closed)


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
