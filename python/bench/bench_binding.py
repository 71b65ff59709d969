#!/usr/bin/env python3
"""What the Python binding costs, measured in one run and printed as ratios.

    python/bench/bench_binding.py [BUILD_DIR] [--locked-call]   (default: build)

Needs a build with the benchmarks (the preset's build/ has them): the
staged package in BUILD_DIR/python and BUILD_DIR/bench/libqv_c_loops.so, the
C loops of single calls the batches replace.

Single calls: each binding method against a raw ctypes call of the same
export, given Python values as a host has them (a list becomes a ctypes
array; output buffers and byref objects made once beforehand, which favours
the raw call). Goal: at most 2x.

Batches: each batch method against the C loop of single calls on the same
items from the same handle state (10^5 2-D coverage states, 10^5 events,
steps and distances), with NumPy input (C-contiguous float64, read where it
lies) and, for the observation, with a list of lists too. Goal for
observe_many over NumPy states: within 1.3x of the C loop.

Each figure is the best of several repetitions in the process's CPU time
(the machine's other work only ever adds time, and time spent waiting for a
core is not counted); a binding method and its raw call take turns, so both
see the same machine.
"""

import ctypes
import os
import random
import sys
import time
from ctypes import byref, c_double, c_size_t, c_uint8

ARGUMENTS = [a for a in sys.argv[1:] if not a.startswith("--")]
BUILD = os.path.abspath(ARGUMENTS[0] if ARGUMENTS else "build")
sys.path.insert(0, os.path.join(BUILD, "python"))

import quorvane_ffi as qv  # noqa: E402
from quorvane_ffi import _convert, native  # noqa: E402

try:
    import numpy as np
except ImportError:
    sys.exit("bench_binding.py needs NumPy (python3-numpy)")

LIB = native.lib()
LOOPS = ctypes.CDLL(os.path.join(BUILD, "bench", "libqv_c_loops.so"))
EPSILONS = [0.01, 0.1, 1.0]
STATES = 100_000
SINGLE_CALLS = 20_000


clock = time.process_time


def best(function, repeat=5):
    """Best time of `repeat` runs of function(), in seconds."""
    times = []
    for _ in range(repeat):
        start = clock()
        function()
        times.append(clock() - start)
    return min(times)


def compare(binding, raw, repeat=9):
    """Best times of binding() and raw(), run by turns, per single call."""
    binding_times, raw_times = [], []
    for _ in range(repeat):
        for function, times in ((binding, binding_times), (raw, raw_times)):
            start = clock()
            function()
            times.append(clock() - start)
    return min(binding_times) / SINGLE_CALLS, min(raw_times) / SINGLE_CALLS


def walk(count, seed=7):
    """A 2-D Gaussian walk with steps of 0.01, as a (count, 2) array."""
    rng = np.random.default_rng(seed)
    return np.cumsum(rng.normal(0.0, 0.01, size=(count, 2)), axis=0)


def row(name, ours, theirs, goal):
    ratio = ours / theirs
    print("%-44s %9.3f us %9.3f us %7.2fx  (goal %s)" % (name, ours * 1e6, theirs * 1e6, ratio, goal))
    return ratio


# ---------------------------------------------------------------------------
# Single calls


def single_calls():
    print("Single calls, per call:%27s %12s %8s" % ("binding", "raw ctypes", "ratio"))
    rng = random.Random(1)
    states = [[rng.random(), rng.random()] for _ in range(SINGLE_CALLS)]
    ratios = []

    # One meter each, so both observe the same states into the same contents.
    meter, other = qv.CoverageMeter(EPSILONS, 2), qv.CoverageMeter(EPSILONS, 2)
    observe, handle = LIB.qv_coverage_meter_observe, other._slot.handle
    admitted, length = (c_uint8 * 3)(), byref(c_size_t())
    double2 = c_double * 2
    binding, raw = compare(lambda: [meter.observe(s) for s in states],
                           lambda: [observe(handle, double2(*s), 2, admitted, 3, length) for s in states])
    ratios.append(row("CoverageMeter.observe(list of 2)", binding, raw, "<= 2x"))
    meter.close()
    other.close()

    ticks = [[rng.uniform(-1, 2) for _ in range(4)] for _ in range(SINGLE_CALLS)]
    log = qv.EventLog(4)
    append, handle = LIB.qv_event_log_append, log._slot.handle
    index, double4 = byref(c_size_t()), c_double * 4
    binding, raw = compare(lambda: [log.append(7, t) for t in ticks],
                           lambda: [append(handle, 7, double4(*t), 4, index) for t in ticks])
    ratios.append(row("EventLog.append(payload, list of 4)", binding, raw, "<= 2x"))
    log.close()

    counter = qv.PromotionCounter([2, 3, 4, 5, 6, 7])
    steps = range(SINGLE_CALLS)
    step, handle = LIB.qv_promotion_counter_step, counter._slot.handle
    promoted = (c_uint8 * 6)()
    binding, raw = compare(lambda: [counter.step() for _ in steps],
                           lambda: [step(handle, None, 0, promoted, 6, length) for _ in steps])
    ratios.append(row("PromotionCounter.step()", binding, raw, "<= 2x"))
    flags = [[rng.random() < 0.2 for _ in range(6)] for _ in range(SINGLE_CALLS)]
    byte6 = c_uint8 * 6
    binding, raw = compare(lambda: [counter.step(f) for f in flags],
                           lambda: [step(handle, byte6(*f), 6, promoted, 6, length) for f in flags])
    ratios.append(row("PromotionCounter.step(list of 6 flags)", binding, raw, "<= 2x"))
    counter.close()

    distances = [rng.uniform(0, 50) for _ in range(SINGLE_CALLS)]
    ladder = qv.Ladder(qv.geometric_ladder(0.01, 0.1, 10.0, 5, 1.0, 1.0))
    owned, handle = LIB.qv_ladder_distance_owned, ladder._slot.handle
    out = (c_double * 5)()
    binding, raw = compare(lambda: [ladder.distance(d) for d in distances],
                           lambda: [owned(handle, d, out, 5) for d in distances])
    ratios.append(row("Ladder.distance(d)", binding, raw, "<= 2x"))
    ladder.close()

    tier = qv.tier_new(0.5, 1.0, 1.0, 1.0)
    tick, value = LIB.qv_tick_distance, c_double()
    binding, raw = compare(lambda: [qv.tick_distance(d, tier) for d in distances],
                           lambda: [tick(d, tier, byref(value)) for d in distances])
    ratios.append(row("tick_distance(d, Tier)", binding, raw, "<= 2x"))
    return ratios


# ---------------------------------------------------------------------------
# Batches


def pointer(array, ctype):
    return array.ctypes.data_as(ctypes.POINTER(ctype))


def batches():
    print("\nBatches of 10^5 items, per item:%18s %12s %8s" % ("binding", "C loop", "ratio"))
    states = walk(STATES)
    states_list = states.tolist()
    ratios = []

    def fresh_meter():
        return qv.CoverageMeter(EPSILONS, 2)

    def c_loop_observe():
        meter = fresh_meter()
        admitted = np.empty((STATES, 3), dtype=np.uint8)
        start = clock()
        status = LOOPS.qv_loop_observe(meter._slot.handle, pointer(states, c_double), c_size_t(STATES),
                                       c_size_t(2), pointer(admitted, c_uint8), c_size_t(3))
        elapsed = clock() - start
        assert status == 0
        meter.close()
        return elapsed, admitted

    def binding_observe(values):
        meter = fresh_meter()
        start = clock()
        admitted = meter.observe_many(values)
        elapsed = clock() - start
        meter.close()
        return elapsed, admitted

    loop_time = min(c_loop_observe()[0] for _ in range(5))
    _, loop_admitted = c_loop_observe()
    _, admitted = binding_observe(states)
    assert (admitted == loop_admitted.astype(bool)).all(), "observe_many differs from the C loop"
    batch_time = min(binding_observe(states)[0] for _ in range(5))
    ratios.append(row("CoverageMeter.observe_many(ndarray)", batch_time / STATES, loop_time / STATES,
                      "<= 1.3x"))
    list_time = min(binding_observe(states_list)[0] for _ in range(3))
    row("CoverageMeter.observe_many(list of lists)", list_time / STATES, loop_time / STATES, "-")

    payloads = np.arange(STATES, dtype=np.uint64)
    ticks = np.random.default_rng(3).integers(-2, 3, size=(STATES, 4)).astype(np.float64)

    def append_loop():
        log = qv.EventLog(4)
        start = clock()
        assert LOOPS.qv_loop_append(log._slot.handle, pointer(payloads, ctypes.c_uint64), pointer(ticks, c_double),
                                    c_size_t(STATES), c_size_t(4)) == 0
        elapsed = clock() - start
        log.close()
        return elapsed

    def append_batch():
        log = qv.EventLog(4)
        start = clock()
        log.append_many(payloads, ticks)
        elapsed = clock() - start
        log.close()
        return elapsed

    ratios.append(row("EventLog.append_many(ndarrays)", min(append_batch() for _ in range(5)) / STATES,
                      min(append_loop() for _ in range(5)) / STATES, "<= 1.05x"))

    flags = np.random.default_rng(5).random((STATES, 6)) < 0.125
    counter = qv.PromotionCounter([2, 3, 4, 5, 6, 7])

    def step_loop():
        counter.reset()
        promoted = np.empty((STATES, 6), dtype=np.uint8)
        start = clock()
        assert LOOPS.qv_loop_step(counter._slot.handle, pointer(flags, c_uint8), c_size_t(STATES), c_size_t(6),
                                  pointer(promoted, c_uint8)) == 0
        return clock() - start

    def step_batch():
        counter.reset()
        start = clock()
        counter.step_many(flags)
        return clock() - start

    ratios.append(row("PromotionCounter.step_many(ndarray)", min(step_batch() for _ in range(5)) / STATES,
                      min(step_loop() for _ in range(5)) / STATES, "<= 1.05x"))
    counter.close()

    distances = np.random.default_rng(9).uniform(0, 50, size=STATES)
    ladder = qv.Ladder(qv.geometric_ladder(0.01, 0.1, 10.0, 5, 1.0, 1.0))

    def distance_loop():
        out = np.empty((STATES, 5))
        start = clock()
        assert LOOPS.qv_loop_distance(ladder._slot.handle, pointer(distances, c_double), c_size_t(STATES),
                                      pointer(out, c_double), c_size_t(5)) == 0
        return clock() - start

    def distance_batch():
        start = clock()
        ladder.distance_many(distances)
        return clock() - start

    ratios.append(row("Ladder.distance_many(ndarray)", min(distance_batch() for _ in range(5)) / STATES,
                      min(distance_loop() for _ in range(5)) / STATES, "< 1x"))
    ladder.close()
    return ratios


# ---------------------------------------------------------------------------
# The locked call: one helper against the block written out in place


def inline_distance(ladder, distance):
    value = distance if type(distance) is float else float(distance)
    slot = ladder._slot
    with slot.lock:
        if slot.busy or slot.handle is None:
            raise ladder._refused()
        slot.busy = True
        try:
            status = ladder._distance_owned(slot.handle, value, ladder._values, ladder._tier_count)
            values = ladder._distances.tolist()
        finally:
            slot.busy = False
    if status:
        raise RuntimeError(status)
    return values


def inline_step(counter):
    slot = counter._slot
    with slot.lock:
        if slot.busy or slot.handle is None:
            raise counter._refused()
        slot.busy = True
        try:
            status = counter._step(slot.handle, None, 0, counter._promoted, counter._tier_count,
                                   counter._len_ref)
            result = list(map(bool, counter._promoted_bytes))
        finally:
            slot.busy = False
    if status:
        raise RuntimeError(status)
    return result


def inline_append(log, payload, ticks):
    tick_values, count = _convert.doubles(ticks, "ticks")
    slot = log._slot
    with slot.lock:
        if slot.busy or slot.handle is None:
            raise log._refused()
        slot.busy = True
        try:
            status = log._append(slot.handle, payload, tick_values, count, log._index_ref)
            index = log._index.value
        finally:
            slot.busy = False
    if status:
        raise RuntimeError(status)
    return index


def inline_observe(meter, state):
    values, count = _convert.doubles(state, "state")
    slot = meter._slot
    with slot.lock:
        if slot.busy or slot.handle is None:
            raise meter._refused()
        slot.busy = True
        try:
            status = meter._observe(slot.handle, values, count, meter._admitted,
                                    meter._tier_count, meter._len_ref)
            result = list(map(bool, meter._admitted_bytes))
            error = meter._callback.take_error() if meter._callback is not None else None
        finally:
            slot.busy = False
    if error is not None:
        raise error
    if status:
        raise RuntimeError(status)
    return result


def locked_call():
    """ns per call of the four per-item methods through _Handle._call
    against the same method with the lock block written out in place; the
    two take turns, best of many windows."""
    print("\nThe locked call, ns per call:%21s %12s %8s" % ("helper", "inline", "ratio"))
    rng = random.Random(5)
    distances = [rng.uniform(0, 50) for _ in range(SINGLE_CALLS)]
    ticks = [[rng.uniform(-1, 2) for _ in range(4)] for _ in range(SINGLE_CALLS)]
    # States on a small grid: the meters stop growing, so both forms see
    # the same work on every repetition.
    states = [[rng.randrange(30) * 0.1, rng.randrange(30) * 0.1] for _ in range(SINGLE_CALLS)]
    ladder = qv.Ladder(qv.geometric_ladder(0.01, 0.1, 10.0, 5, 1.0, 1.0))
    counter = qv.PromotionCounter([2, 3, 4, 5, 6, 7])
    log, other_log = qv.EventLog(4), qv.EventLog(4)
    meter = qv.CoverageMeter(EPSILONS, 2)
    for s in states:
        meter.observe(s)
    cases = [
        ("Ladder.distance(d)", lambda: [ladder.distance(d) for d in distances],
         lambda: [inline_distance(ladder, d) for d in distances]),
        ("PromotionCounter.step()", lambda: [counter.step() for _ in distances],
         lambda: [inline_step(counter) for _ in distances]),
        ("EventLog.append(7, list of 4)", lambda: [log.append(7, t) for t in ticks],
         lambda: [inline_append(other_log, 7, t) for t in ticks]),
        ("CoverageMeter.observe(list of 2)", lambda: [meter.observe(s) for s in states],
         lambda: [inline_observe(meter, s) for s in states]),
    ]
    for name, helper, inline in cases:
        helper_time, inline_time = compare(helper, inline, repeat=15)
        print("%-44s %9.0f ns %9.0f ns %7.3fx" % (name, helper_time * 1e9, inline_time * 1e9,
                                                  helper_time / inline_time))
    for handle in (ladder, counter, log, other_log, meter):
        handle.close()


if __name__ == "__main__":
    for name in ("qv_loop_observe", "qv_loop_append", "qv_loop_step", "qv_loop_distance"):
        getattr(LOOPS, name).restype = ctypes.c_uint32
    print("quorvane_ffi %s, %s, NumPy %s\n" % (qv.__version__, qv.library_path(), np.__version__))
    if "--locked-call" in sys.argv:
        locked_call()
        sys.exit(0)
    single_calls()
    batches()
    locked_call()
