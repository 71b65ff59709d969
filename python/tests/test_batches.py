"""Batches through the binding: each gives what the loop of single calls
gives, from lists, buffers and NumPy arrays alike; NumPy arrays come back
when NumPy imports, lists of lists when it does not."""

import array
import ctypes
import os
import random
import subprocess
import sys
import unittest

import quorvane_ffi as qv
from quorvane_ffi import _rows
from support import NAN, INF, bits, stand_in

try:
    import numpy as np
except ImportError:
    np = None

TIERS = [(1, 2, 1, 1), (4, 8, 2, 1), (16, 40, 0, 2)]


def as_lists(result):
    """A batch result as a list of lists, whichever form it came in."""
    return result.tolist() if np is not None else result


def some_doubles(rng, count):
    special = [0.0, -0.0, NAN, INF, -INF, 5e-324, -1.0, 1e300]
    return [rng.choice(special) if rng.random() < 0.2 else rng.uniform(-2, 30) for _ in range(count)]


class Recording:
    """A Python distance function (Euclidean) that records its calls and
    raises at call number `fail_at`."""

    def __init__(self, fail_at=None):
        self.calls = []
        self.fail_at = fail_at

    def __call__(self, representative, state):
        if len(self.calls) == self.fail_at:
            self.calls.append("raised")
            raise KeyError("distance %d" % self.fail_at)
        self.calls.append((tuple(representative), tuple(state)))
        return sum((r - s) ** 2 for r, s in zip(representative, state)) ** 0.5


def meter_state(meter):
    return meter.counts(), meter.unique_representatives


class ObserveMany(unittest.TestCase):
    def test_same_observations_as_the_loop(self):
        rng = random.Random(4)
        for round_ in range(40):
            dimension = rng.randrange(1, 4)
            epsilons = [rng.uniform(0.05, 1.5) for _ in range(rng.randrange(1, 4))]
            callback = round_ % 2 == 0
            makers = [Recording() if callback else None for _ in range(2)]
            meters = [qv.CoverageMeter(epsilons, dimension, distance=f) if callback
                      else qv.CoverageMeter(epsilons, dimension) for f in makers]
            with meters[0] as batch, meters[1] as loop:
                states = [[rng.uniform(-1, 1) for _ in range(dimension)]
                          for _ in range(rng.randrange(10))]
                got = as_lists(batch.observe_many(states)) if states else []
                self.assertEqual(got, [loop.observe(state) for state in states])
                self.assertEqual(meter_state(batch), meter_state(loop))
                if callback:
                    self.assertEqual(makers[0].calls, makers[1].calls)

    def test_an_exception_of_the_distance_function_ends_the_batch_where_it_was_raised(self):
        states = [[0.0], [2.0], [0.2], [5.0], [2.1]]
        for fail_at in range(6):
            with self.subTest(fail_at=fail_at):
                batch_f, loop_f = Recording(fail_at), Recording(fail_at)
                with qv.CoverageMeter([0.5, 3.0], 1, distance=batch_f) as batch, \
                        qv.CoverageMeter([0.5, 3.0], 1, distance=loop_f) as loop:
                    observed = 0
                    try:
                        for state in states:
                            observed += 1
                            loop.observe(state)
                    except KeyError:
                        pass
                    else:
                        observed = None
                    if observed is None:
                        batch.observe_many(states)
                    else:
                        with self.assertRaises(KeyError) as raised:
                            batch.observe_many(states)
                        self.assertEqual(raised.exception.done, observed)
                    self.assertEqual(batch_f.calls, loop_f.calls)
                    self.assertEqual(meter_state(batch), meter_state(loop))

    def test_refused_shapes_observe_nothing(self):
        f = Recording()
        with qv.CoverageMeter([1.0], 2, distance=f) as meter:
            meter.observe([0, 0])
            with self.assertRaises(qv.InvalidArgumentError) as raised:
                meter.observe_many([[1, 1, 1], [2, 2, 2]])
            self.assertEqual(raised.exception.message,
                             "shape mismatch for coverage state dimension: expected 2, got 3")
            self.assertEqual(raised.exception.done, 0)
            self.assertRaises(ValueError, meter.observe_many, [[1, 1], [2]])
            self.assertEqual(as_lists(meter.observe_many([])), [])
            self.assertEqual((meter_state(meter), f.calls), (([1], 1), []))

    def test_one_dimensional_input_for_dimension_one(self):
        with qv.CoverageMeter([1.0, 0.1], 1, qv.METRIC_ABSOLUTE) as meter:
            self.assertEqual(as_lists(meter.observe_many([0.0, 0.5])), [[True, True], [False, True]])
            self.assertEqual(meter.counts(), [1, 2])


class DistanceMany(unittest.TestCase):
    def test_rows_are_the_single_calls_bit_for_bit(self):
        rng = random.Random(1)
        with qv.Ladder(TIERS) as ladder:
            for _ in range(50):
                distances = [abs(d) if d == d and abs(d) != INF else 3.0
                             for d in some_doubles(rng, rng.randrange(8))]
                got = as_lists(ladder.distance_many(distances))
                want = [ladder.distance(d) for d in distances]
                self.assertEqual([[bits(v) for v in row] for row in got],
                                 [[bits(v) for v in row] for row in want])

    def test_the_first_refused_distance_fails_the_whole_call(self):
        with qv.Ladder(TIERS) as ladder:
            with self.assertRaises(qv.InvalidArgumentError) as raised:
                ladder.distance_many([5.0, -1.0, NAN])
            self.assertEqual(raised.exception.message,
                             "invalid argument: distance must be finite and >= 0")

    def test_inputs_of_every_form(self):
        want = [[3.0, 16.0, 0.0], [2.0, 0.0, 0.0]]
        inputs = [[5, 3], (5.0, 3.0), iter([5, 3]), array.array("d", [5, 3]),
                  array.array("i", [5, 3]), memoryview(array.array("d", [5, 3]).tobytes()).cast("d")]
        with qv.Ladder(TIERS) as ladder:
            for value in inputs:
                with self.subTest(value=value):
                    self.assertEqual(as_lists(ladder.distance_many(value)), want)
            self.assertEqual(as_lists(ladder.distance_many([])), [])
            self.assertRaises(TypeError, ladder.distance_many, [[5, 3]])
            self.assertRaises(TypeError, ladder.distance_many, ["5"])
            self.assertRaises(TypeError, ladder.distance_many, "53")


class AppendMany(unittest.TestCase):
    @staticmethod
    def state(log):
        return [(log.record(k)[0], [bits(t) for t in log.record(k)[1]]) for k in range(len(log))] + \
               [list(log.events(t)) for t in range(log.tier_count)]

    def test_same_log_as_the_loop_of_appends(self):
        rng = random.Random(2)
        for _ in range(30):
            with qv.EventLog(3) as batch, qv.EventLog(3) as loop:
                for _ in range(rng.randrange(3)):
                    ticks = some_doubles(rng, 3)
                    batch.append(9, ticks)
                    loop.append(9, ticks)
                count = rng.randrange(6)
                payloads = [rng.randrange(2 ** 64) for _ in range(count)]
                ticks = [some_doubles(rng, 3) for _ in range(count)]
                indices = batch.append_many(payloads, ticks)
                self.assertEqual(list(indices), [loop.append(p, t) for p, t in zip(payloads, ticks)])
                self.assertEqual(self.state(batch), self.state(loop))

    def test_a_refused_row_length_appends_nothing(self):
        with qv.EventLog(2) as log:
            with self.assertRaises(qv.InvalidArgumentError) as raised:
                log.append_many([1, 2], [[1, 2, 3], [4, 5, 6]])
            self.assertEqual(raised.exception.message,
                             "shape mismatch for tick vector: expected 2, got 3")
            self.assertEqual(raised.exception.done, 0)
            self.assertEqual(len(log), 0)
            self.assertEqual(log.append_many([], []), range(0, 0))

    def test_payloads_never_wrap_and_rows_must_pair_up(self):
        with qv.EventLog(1) as log:
            self.assertRaises(OverflowError, log.append_many, [-1], [1.0])
            self.assertRaises(OverflowError, log.append_many, [2 ** 64], [1.0])
            self.assertRaises(TypeError, log.append_many, [1.5], [1.0])
            self.assertRaises(ValueError, log.append_many, [1, 2], [1.0])
            self.assertRaises(ValueError, log.append_many, [1, 2], [[1.0], [2.0, 3.0]])
            # One tier: a one-dimensional input is one tick per event.
            self.assertEqual(log.append_many([2 ** 64 - 1, 0], [0.5, -0.5]), range(0, 2))
            self.assertEqual(log.record(0), (2 ** 64 - 1, [0.5]))
            self.assertEqual(list(log.events(0)), [0])


class StepMany(unittest.TestCase):
    def test_same_steps_as_the_loop_of_steps(self):
        rng = random.Random(3)
        for _ in range(40):
            quotas = [rng.randrange(1, 5) for _ in range(rng.randrange(1, 5))]
            with qv.PromotionCounter(quotas) as batch, qv.PromotionCounter(quotas) as loop:
                steps = rng.randrange(8)
                if rng.random() < 0.3:
                    got = batch.step_many(steps=steps)
                    want = [loop.step() for _ in range(steps)]
                else:
                    flags = [[rng.random() < 0.3 for _ in quotas] for _ in range(steps)]
                    got = batch.step_many(flags)
                    want = [loop.step(row) for row in flags]
                self.assertEqual(as_lists(got) if steps else [], want)
                self.assertEqual(batch.counters(), loop.counters())

    def test_refused_flags_change_nothing(self):
        with qv.PromotionCounter([2, 4]) as counter:
            counter.step()
            for flags, text in [([[0]], "shape mismatch for event flags: expected 2, got 1"),
                                ([[]], "shape mismatch for event flags: expected 2, got 0")]:
                with self.subTest(flags=flags):
                    with self.assertRaises(qv.InvalidArgumentError) as raised:
                        counter.step_many(flags)
                    self.assertEqual((raised.exception.message, raised.exception.done), (text, 0))
                    self.assertEqual(counter.counters(), [1, 1])
            self.assertRaises(TypeError, counter.step_many)
            self.assertRaises(ValueError, counter.step_many, [[0, 1]], steps=2)
            self.assertEqual(as_lists(counter.step_many(steps=0)), [])


class AStatusFailurePartway(unittest.TestCase):
    """A batch whose item k fails with a status raises that status's
    exception with `done == k`, the k items before it applied. No item of
    these batches fails on ordinary input, so a stand-in for the export
    fails it: the real export applies the first k items, then a call as the
    real one refuses it (a null state, a null handle) gives the status."""

    @staticmethod
    def item_fails(k):
        """Stand-in for qv_coverage_meter_observe: call k gets a null state."""
        def make(real):
            calls = []

            def observe(handle, state, *rest):
                calls.append(None)
                return real(handle, None if len(calls) == k + 1 else state, *rest)
            return observe
        return make

    @staticmethod
    def batch_fails(k, count_at):
        """Stand-in for a batch export (its item count at argument
        `count_at`): the first k items, then a refused call that writes
        nothing."""
        def make(real):
            def batch(handle, *rest):
                rest = list(rest)
                rest[count_at - 1] = k
                if real(handle, *rest):
                    raise AssertionError("the first %d items failed" % k)
                return real(None, *rest)
            return batch
        return make

    def check_failure(self, raised, k):
        self.assertEqual((raised.exception.status, raised.exception.message, raised.exception.done),
                         (qv.STATUS_NULL_POINTER, "null pointer", k))

    def test_observe_many(self):
        states = [[0.0], [2.0], [0.2], [5.0]]
        for with_function in (True, False):
            for k in range(len(states)):
                with self.subTest(with_function=with_function, k=k):
                    make = (self.item_fails(k) if with_function else
                            self.batch_fails(k, 2))
                    name = "qv_coverage_meter_observe" + ("" if with_function else "_many")
                    distance = Recording() if with_function else None
                    with qv.CoverageMeter([0.5, 3.0], 1) as loop, stand_in(name, make), \
                            qv.CoverageMeter([0.5, 3.0], 1, distance=distance) as batch:
                        with self.assertRaises(qv.NullPointerError) as raised:
                            batch.observe_many(states)
                        self.check_failure(raised, k)
                        for state in states[:k]:
                            loop.observe(state)
                        self.assertEqual(meter_state(batch), meter_state(loop))

    def test_append_many(self):
        for k in range(3):
            with self.subTest(k=k), qv.EventLog(2) as log:
                with stand_in("qv_event_log_append_many", self.batch_fails(k, 3)):
                    with self.assertRaises(qv.NullPointerError) as raised:
                        log.append_many([7, 8, 9], [[1, 0], [0, 1], [1, 1]])
                self.check_failure(raised, k)
                self.assertEqual([log.record(i)[0] for i in range(len(log))], [7, 8, 9][:k])

    def test_step_many(self):
        for k in range(3):
            flags = [[1, 0], [1, 1], [0, 1]]
            with self.subTest(k=k), qv.PromotionCounter([2, 5]) as counter, \
                    qv.PromotionCounter([2, 5]) as loop:
                with stand_in("qv_promotion_counter_step_many", self.batch_fails(k, 2)):
                    with self.assertRaises(qv.NullPointerError) as raised:
                        counter.step_many(flags)
                self.check_failure(raised, k)
                for row in flags[:k]:
                    loop.step(row)
                self.assertEqual(counter.counters(), loop.counters())


class Conversion(unittest.TestCase):
    """A batch converts its values as the single calls do: exactly, or
    refused before the call with the single calls' ConversionError texts."""

    def setUp(self):
        self.meter = qv.CoverageMeter([0.5], 2)
        self.log = qv.EventLog(2)
        self.counter = qv.PromotionCounter([2, 3])
        self.ladder = qv.Ladder(TIERS)
        for handle in (self.meter, self.log, self.counter, self.ladder):
            self.addCleanup(handle.close)

    def check_refusals(self, cases):
        for what, call, kind, text in cases:
            with self.subTest(what):
                with self.assertRaises(kind) as raised:
                    call()
                self.assertEqual(raised.exception.status, qv.STATUS_INVALID_ARGUMENT)
                self.assertTrue(raised.exception.message.startswith(text),
                                raised.exception.message)
        # Nothing refused reached a handle.
        self.assertEqual((self.meter.counts(), len(self.log), self.counter.counters()),
                         ([0], 0, [0, 0]))

    def test_exact_values_from_lists_and_buffers(self):
        # Integers with an exact double, bools and big-endian buffers (ctypes
        # arrays of swapped types, without NumPy) give what floats give.
        big = ((ctypes.c_int64.__ctype_be__ * 2) * 2)((2 ** 60, 1), (0, 0))
        want = as_lists(self.meter.observe_many([[2.0 ** 60, 1.0], [0.0, 0.0]]))
        with qv.CoverageMeter([0.5], 2) as meter:
            self.assertEqual(as_lists(meter.observe_many(big)), want)
        with qv.CoverageMeter([0.5], 2) as meter:
            self.assertEqual(as_lists(meter.observe_many([(2 ** 60, True), [0, False]])), want)
        self.assertEqual(as_lists(self.ladder.distance_many((ctypes.c_double.__ctype_be__ * 2)(5, 3))),
                         [[3.0, 16.0, 0.0], [2.0, 0.0, 0.0]])
        self.assertEqual(self.log.append_many((ctypes.c_uint64.__ctype_be__ * 1)(2 ** 64 - 1),
                                              [[True, 2 ** 53]]), range(0, 1))
        self.assertEqual(self.log.record(0), (2 ** 64 - 1, [1.0, 2.0 ** 53]))

    def test_refusals_say_why(self):
        self.check_refusals([
            ("a complex state value", lambda: self.meter.observe_many([[0.0, 0.0], [1 + 0j, 0.0]]),
             qv.ConversionTypeError, "invalid argument: states: complex values are not accepted"),
            ("an integer with no exact double",
             lambda: self.meter.observe_many([[0.0, 2 ** 53 + 1]]), qv.ConversionRangeError,
             "invalid argument: states: the integer 9007199254740993 has no exact double"),
            ("text in a row", lambda: self.meter.observe_many([(0.0, "1")]),
             qv.ConversionTypeError, "invalid argument: states: expected a real number, got str"),
            ("text as a row", lambda: self.meter.observe_many([[0.0, 1.0], "ab"]),
             qv.ConversionTypeError, "invalid argument: states: expected a sequence of numbers"),
            ("rows of two lengths", lambda: self.meter.observe_many([[1, 1], [2]]),
             qv.ConversionError, "shape mismatch for states row 1: expected 2, got 1"),
            ("a complex distance", lambda: self.ladder.distance_many([1.0, 1j]),
             qv.ConversionTypeError, "invalid argument: distances: complex values are not accepted"),
            ("rows of distances", lambda: self.ladder.distance_many([[5, 3]]),
             qv.ConversionTypeError, "invalid argument: distances: expected a real number, got list"),
            ("a fractional payload", lambda: self.log.append_many([1.5], [[1, 2]]),
             qv.ConversionTypeError, "invalid argument: payloads: expected an integer, got float"),
            ("a negative payload", lambda: self.log.append_many([1, -1], [[1, 2], [3, 4]]),
             qv.ConversionRangeError, "invalid argument: payloads: must be in [0, 2**64), got -1"),
            ("a payload past 64 bits", lambda: self.log.append_many([2 ** 64], [[1, 2]]),
             qv.ConversionRangeError, "invalid argument: payloads: must be in [0, 2**64)"),
            ("float payloads in a buffer", lambda: self.log.append_many(array.array("d", [1]), [[1, 2]]),
             qv.ConversionTypeError, "invalid argument: payloads: expected integers"),
            ("a tick with no exact double", lambda: self.log.append_many([1], [[1, 10 ** 400]]),
             qv.ConversionRangeError, "invalid argument: ticks: the integer 1"),
            ("fewer tick rows than payloads", lambda: self.log.append_many([1, 2], [[1, 2]]),
             qv.ConversionError, "shape mismatch for ticks rows: expected 2, got 1"),
            ("flag rows of two lengths", lambda: self.counter.step_many([[1, 0], [1]]),
             qv.ConversionError, "shape mismatch for event_flags row 1: expected 2, got 1"),
            ("flags as bytes", lambda: self.counter.step_many(b"\x01\x00"),
             qv.ConversionTypeError, "invalid argument: event_flags: expected a sequence of numbers"),
            ("three dimensions", lambda: self.meter.observe_many(((ctypes.c_double * 2) * 1 * 1)()),
             qv.ConversionError, "invalid argument: states: expected 1 or 2 dimensions, got 3"),
        ])


@unittest.skipIf(np is None, "NumPy is not importable here")
class NumpyArrays(unittest.TestCase):
    def test_contiguous_arrays_are_read_where_they_lie(self):
        values = np.arange(12, dtype=np.float64).reshape(6, 2)
        converted = _rows.rows(values, _rows.DOUBLES, "states", 2)
        self.assertEqual(qv.native.ctypes.addressof(converted.pointer.contents), values.ctypes.data)
        payloads = np.arange(3, dtype=np.uint64)
        converted = _rows.column(payloads, _rows.U64S, "payloads")
        self.assertEqual(qv.native.ctypes.addressof(converted.pointer.contents), payloads.ctypes.data)

    def test_other_layouts_and_types_give_the_same_results(self):
        base = np.array([5.0, 3.0, 1.0, 0.5])
        with qv.Ladder(TIERS) as ladder:
            want = ladder.distance_many(base)
            self.assertEqual(want.dtype, np.float64)
            self.assertEqual(want.shape, (4, 3))
            forms = [base.astype(">f8"), base.astype(np.float32), np.repeat(base, 2)[::2],
                     np.asfortranarray(base), base.astype(np.float64)[np.newaxis, :][0]]
            for value in forms:
                with self.subTest(dtype=value.dtype, strides=value.strides):
                    np.testing.assert_array_equal(ladder.distance_many(value), want)
            self.assertRaises(TypeError, ladder.distance_many, np.array(["5"]))
            self.assertRaises(ValueError, ladder.distance_many, base.reshape(2, 2))

    def test_states_from_arrays(self):
        rng = np.random.default_rng(6)
        states = np.cumsum(rng.normal(0, 0.05, size=(400, 2)), axis=0)
        with qv.CoverageMeter([0.05, 0.5], 2) as batch, qv.CoverageMeter([0.05, 0.5], 2) as loop:
            got = batch.observe_many(states)
            self.assertEqual((got.dtype, got.shape), (np.bool_, (400, 2)))
            self.assertEqual(got.tolist(), [loop.observe(state) for state in states.tolist()])
            # Another layout and element type, the same states.
            more = rng.normal(0, 1, size=(50, 2))
            np.testing.assert_array_equal(batch.observe_many(np.asfortranarray(more)),
                                          loop.observe_many(more.astype(">f8")))
            self.assertEqual(meter_state(batch), meter_state(loop))

    def test_every_dtype_is_converted_exactly_or_refused(self):
        states = [[1, 2], [3, 2], [0, 0], [2, 1]]
        with qv.CoverageMeter([0.5, 2.0], 2) as meter:
            want = meter.observe_many(np.array(states, dtype=np.float64))
        for dtype in (">f8", "f4", ">f4", "f2", ">f2", ">i4", "<i2", "u1", "i8", ">i8", ">u8"):
            with self.subTest(dtype=dtype), qv.CoverageMeter([0.5, 2.0], 2) as meter:
                np.testing.assert_array_equal(meter.observe_many(np.array(states, dtype=dtype)), want)
        # Wide integers: exact where their doubles are, refused where not.
        with qv.Ladder(TIERS) as ladder:
            np.testing.assert_array_equal(ladder.distance_many(np.array([2 ** 60, 7], dtype=">i8")),
                                          ladder.distance_many([2.0 ** 60, 7.0]))
            with qv.PromotionCounter([2, 3]) as batch, qv.PromotionCounter([2, 3]) as loop:
                flags = np.array([[np.nan, -0.0], [0.0, 0.5], [1e-300, 0.0]])
                self.assertEqual(batch.step_many(flags).tolist(),
                                 [loop.step(row) for row in flags.tolist()])
            cases = [
                ("complex states", lambda: ladder.distance_many(np.ones(2, dtype="c16")),
                 qv.ConversionTypeError, "invalid argument: distances: complex values are not accepted"),
                ("an int64 with no exact double",
                 lambda: ladder.distance_many(np.array([3, 2 ** 53 + 1], dtype=np.int64)),
                 qv.ConversionRangeError,
                 "invalid argument: distances: the integer 9007199254740993 has no exact double"),
                ("a uint64 with no exact double",
                 lambda: ladder.distance_many(np.array([2 ** 53 + 1], dtype=np.uint64)),
                 qv.ConversionRangeError,
                 "invalid argument: distances: the integer 9007199254740993 has no exact double"),
                ("objects", lambda: ladder.distance_many(np.array([1.0, None])),
                 qv.ConversionTypeError, "invalid argument: distances: elements of format"),
                ("long doubles", lambda: ladder.distance_many(np.ones(2, dtype=np.longdouble)),
                 qv.ConversionTypeError, "invalid argument: distances: elements of format"),
                ("two dimensions", lambda: ladder.distance_many(np.ones((2, 2))),
                 qv.ConversionError, "invalid argument: distances: expected one dimension, got 2"),
                ("float payloads", lambda: qv.EventLog(1).append_many(np.array([1.0]), [0.5]),
                 qv.ConversionTypeError, "invalid argument: payloads: expected integers"),
                ("negative payloads", lambda: qv.EventLog(1).append_many(np.array([3, -2], ">i4"), [0.5, 1]),
                 qv.ConversionRangeError, "invalid argument: payloads: must be in [0, 2**64), got -2"),
                ("complex flags", lambda: qv.PromotionCounter([2]).step_many(np.ones((2, 1), "c8")),
                 qv.ConversionTypeError, "invalid argument: event_flags: complex values are not accepted"),
                ("complex states", lambda: qv.CoverageMeter([1.0], 2).observe_many(np.ones((2, 2), "c16")),
                 qv.ConversionTypeError, "invalid argument: states: complex values are not accepted"),
            ]
            for what, call, kind, text in cases:
                with self.subTest(what):
                    with self.assertRaises(kind) as raised:
                        call()
                    self.assertTrue(raised.exception.message.startswith(text),
                                    raised.exception.message)

    def test_flags_payloads_and_ticks_from_arrays(self):
        with qv.PromotionCounter([2, 3]) as batch, qv.PromotionCounter([2, 3]) as loop:
            flags = np.array([[0, 1], [0, 0], [2, 0], [0, 0], [0, 0]], dtype=np.int64)
            got = batch.step_many(flags)
            self.assertEqual((got.dtype, got.shape), (np.bool_, (5, 2)))
            self.assertEqual(got.tolist(), [loop.step(row) for row in flags.tolist()])
            np.testing.assert_array_equal(batch.step_many(flags.astype(bool)),
                                          batch.step_many(flags.T.copy().T))
        with qv.EventLog(2) as log:
            ticks = np.array([[1.0, 0.0], [0.0, 2.0], [3.0, 3.0]])
            self.assertEqual(log.append_many(np.array([7, 8, 9], dtype=np.uint64), ticks), range(3))
            self.assertEqual(log.append_many(np.array([1], dtype=np.int8), ticks[:1]), range(3, 4))
            self.assertRaises(OverflowError, log.append_many, np.array([-1]), ticks[:1])
            self.assertRaises(TypeError, log.append_many, np.array([1.0]), ticks[:1])
            self.assertEqual(log.record(1), (8, [0.0, 2.0]))
            self.assertEqual(list(log.events(0)), [0, 2, 3])


class WithoutNumpy(unittest.TestCase):
    def test_batches_return_lists_of_lists(self):
        code = "\n".join([
            "import sys",
            "sys.modules['numpy'] = None",
            "import quorvane_ffi as qv",
            "with qv.Ladder([(1, 2, 1, 1), (4, 8, 2, 1)]) as ladder:",
            "    print(ladder.distance_many([5, 3]))",
            "with qv.PromotionCounter([2, 4]) as counter:",
            "    print(counter.step_many(steps=2))",
            "with qv.EventLog(2) as log:",
            "    print(log.append_many([1], [[1, 2]]))",
            "with qv.CoverageMeter([1.0], 1) as meter:",
            "    print(meter.observe_many([[0.0], [0.5], [3.0]]))",
        ])
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             env=dict(os.environ), check=True).stdout
        self.assertEqual(out.splitlines(), ["[[3.0, 16.0], [2.0, 0.0]]",
                                            "[[False, False], [True, False]]",
                                            "range(0, 1)",
                                            "[[True], [False], [True]]"])


if __name__ == "__main__":
    unittest.main()
