"""The four handle types as Python classes.

Each object owns one library handle and releases it exactly once: on
close(), on leaving a `with` block, or when the object is collected (or the
interpreter exits), whichever comes first, and never while a call on another
thread still uses it: the release waits for that call to return. Using a
closed object raises ValueError. Calls on one object are serialized by a
lock, so an object may be shared between threads; a call made on an object
from inside one of its own calls (a coverage meter's distance function
calling the meter) raises RuntimeError instead of reaching the library.
A Ladder cannot be copied or pickled: a copy would share the handle. The
other three save their state as a snapshot (save, load, dump, open) and copy
and pickle through it, each copy with a handle of its own (_snapshots).

Batches (observe_many, append_many, step_many, distance_many) take many items
in one call; _rows says which inputs they take and what they return. A batch
that fails partway raises the exception of the failed item with the number
of items applied before it in the exception's `done` attribute.
"""

import array
import collections
import contextlib
import ctypes
import math
import struct
import threading
import weakref
from ctypes import POINTER, byref, c_double, c_size_t, c_uint8, c_uint64

from . import _convert as convert
from . import _rows as rows
from . import native
from ._calls import geometric_tiers, outputs
from ._snapshots import _Snapshots
from .errors import check, error_for_status


def _batch_failure(status, done):
    """The exception of a failed batch, with the items applied before it."""
    error = error_for_status(status, native.last_error_message())
    error.done = done
    return error


Summary = collections.namedtuple("Summary", "indices payloads ticks")
Summary.__doc__ = """A tier's events as three parallel lists."""


_U64_LIMIT = 1 << 64

# How long the release at interpreter exit waits for a call still running on
# another thread (a daemon thread) to return before it leaves the handle to
# the end of the process instead.
_EXIT_WAIT_SECONDS = 5.0


class _Slot:
    """The handle of one object with the lock and the in-use flag that
    guard it. The finalizer holds the slot and nothing else of the object,
    so the object (and a distance function that refers back to its owner)
    can be collected; the library needs nothing else to release a handle."""

    __slots__ = ("handle", "lock", "busy")

    def __init__(self):
        self.handle = None
        self.lock = threading.RLock()
        self.busy = False


def _release(free_name, slot):
    # No new call can start once the handle is taken out of the slot; a call
    # already running holds the lock, so the handle is freed after it
    # returns. At exit that call may be on a daemon thread that never comes
    # back (a distance function that blocks): the handle is then left to the
    # end of the process rather than freed under it.
    handle, slot.handle = slot.handle, None
    if handle is None or not slot.lock.acquire(timeout=_EXIT_WAIT_SECONDS):
        return
    try:
        if not slot.busy:  # the calling thread itself is not inside a call
            native.lib().bind(free_name)(handle)
    finally:
        slot.lock.release()


class _Handle:
    _free_name = None  # the release export
    _handle_type = None  # the opaque native type

    def __init__(self):
        self._slot = _Slot()
        self._finalizer = None

    def _adopt(self, handle):
        self._slot.handle = handle
        self._finalizer = weakref.finalize(self, _release, self._free_name, self._slot)

    def _create(self, export, *args):
        """Takes the handle made by a constructor export called with *args
        and the out-pointer."""
        handle = POINTER(self._handle_type)()
        check(export(*args, byref(handle)))
        self._adopt(handle)

    @classmethod
    def _blank(cls):
        """An object without a handle yet, for alternative constructors."""
        self = object.__new__(cls)
        _Handle.__init__(self)
        return self

    def _refused(self):
        """Why the object cannot take a call now: it is closed (ValueError),
        or the call would come from inside one of its own (RuntimeError)."""
        if self._slot.handle is None:
            return ValueError("operation on a closed %s" % type(self).__name__)
        return RuntimeError("%s is in use by a call that has not returned" % type(self).__name__)

    # The calls a host makes per item (observe, append, step, distance) take
    # the object as _use() does, written out in place: a generator-based
    # context manager costs about as much as the library call itself.
    @contextlib.contextmanager
    def _use(self):
        slot = self._slot
        with slot.lock:
            if slot.busy or slot.handle is None:
                raise self._refused()
            slot.busy = True
            try:
                yield slot.handle
            finally:
                slot.busy = False

    def close(self):
        """Releases the handle; later calls do nothing."""
        with self._slot.lock:
            if self._slot.busy:
                raise RuntimeError("%s cannot be closed from inside one of its own calls"
                                   % type(self).__name__)
            if self._finalizer is not None:
                self._finalizer()

    @property
    def closed(self):
        return self._slot.handle is None

    def __enter__(self):
        if self._slot.handle is None:
            raise ValueError("operation on a closed %s" % type(self).__name__)
        return self

    def __exit__(self, *exc_info):
        self.close()

    def __copy__(self):
        raise TypeError("%s objects own a handle and cannot be copied" % type(self).__name__)

    def __deepcopy__(self, memo):
        return self.__copy__()

    def __reduce__(self):
        return self.__copy__()

    def _size(self, export):
        with self._use() as handle:
            out = c_size_t()
            check(native.lib().bind(export)(handle, byref(out)))
            return out.value

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return "<%s %s>" % (type(self).__name__, state)


class Ladder(_Handle):
    """An immutable, validated ladder: Ladder([tier, ...]) where each tier is
    a Tier or (epsilon, delta, p, epsilon_ref)."""

    _free_name = "qv_ladder_free"
    _handle_type = native.Ladder

    def __init__(self, tiers):
        super().__init__()
        tier_values, count = convert.tiers(tiers)
        self._create(native.lib().qv_ladder_new, tier_values, count)
        self._tier_count = count
        # Reused by every distance: calls on one object never overlap. The
        # library writes through the ctypes view; the array reads back fast.
        self._distances = array.array("d", bytes(8 * count))
        self._values = (c_double * count).from_buffer(self._distances)
        self._distance_owned = native.lib().bind("qv_ladder_distance_owned")

    @classmethod
    def geometric(cls, epsilon0, delta0, ratio, tier_count, p, epsilon_ref):
        """A ladder of tier_count tiers growing by `ratio`."""
        return cls(geometric_tiers(epsilon0, delta0, ratio, tier_count, p, epsilon_ref))

    def __len__(self):
        return self._size("qv_ladder_len")

    def validate(self):
        """Checks the ladder's tiers again (always passes for a live ladder)."""
        with self._use() as handle:
            check(native.lib().qv_validate_ladder(handle))

    def distance(self, distance):
        """One tick value per tier for `distance`, as a list."""
        value = distance if type(distance) is float else convert.real(distance, "distance")
        slot = self._slot
        with slot.lock:
            if slot.busy or slot.handle is None:
                raise self._refused()
            slot.busy = True
            try:
                status = self._distance_owned(slot.handle, value, self._values, self._tier_count)
                values = self._distances.tolist()
            finally:
                slot.busy = False
        if status:
            check(status)
        return values

    def distance_many(self, distances):
        """distance() of every value of a one-dimensional input, in one call:
        one row of tick values per distance (a float64 array of shape
        (len(distances), tier count), or a list of lists without NumPy). All
        or nothing: the first distance that distance() would refuse raises
        its error, and nothing is returned."""
        values = rows.column(distances, rows.DOUBLES, "distances")
        out = rows.Output(values.rows, self._tier_count, c_double, False)
        needed = c_size_t()
        with self._use() as handle:
            check(native.lib().bind("qv_ladder_distance_many")(
                handle, values.pointer, values.rows, out.pointer, out.capacity, byref(needed)))
        return out.result()

    def pair(self, metric_id, a, b):
        """One tick value per tier for the distance between two points."""
        a_values, a_count = convert.doubles(a, "a")
        b_values, b_count = convert.doubles(b, "b")
        convert.same_length(a_count, b_count)
        metric = convert.u32(metric_id, "metric_id")
        with self._use() as handle:
            (values,) = outputs([c_double], self._tier_count, lambda out, capacity, out_len: (
                native.lib().qv_ladder_pair(metric, a_values, b_values, a_count, handle, out,
                                            capacity, out_len)))
            return values


class _DistanceCallback:
    """Calls a Python distance function for the library. An exception never
    crosses into C: the first one is kept, the library gets NaN (which
    covers) for that call and every later one of the same observation, and
    the exception is raised again once the observation has returned."""

    def __init__(self, function):
        self.function = function
        self.error = None
        self.c_function = native.qv_coverage_distance_fn(self._call)

    def _call(self, representative, state, dimension, context):
        if self.error is not None:
            return math.nan
        try:
            return float(self.function(representative[:dimension], state[:dimension]))
        except BaseException as error:  # noqa: B902 - nothing may reach C
            self.error = error
            return math.nan

    def take_error(self):
        error, self.error = self.error, None
        return error


class CoverageMeter(_Snapshots, _Handle):
    """Per-tier epsilon-separated representatives of a stream of states.

    CoverageMeter(epsilons, dimension, metric_id=METRIC_EUCLIDEAN) uses a
    built-in metric; CoverageMeter(epsilons, dimension, distance=f) calls
    f(representative, state) -> float with two lists of `dimension` floats.
    The meter keeps f alive as long as it exists, and no longer: f may refer
    back to the meter's owner. A meter saved with f is loaded with a
    distance function (CoverageMeter.load(data, distance=f)), and pickles
    only if f does: f is pickled along with the snapshot."""

    _free_name = "qv_coverage_meter_free"
    _handle_type = native.CoverageMeter
    _save_name = "qv_coverage_meter_save"
    _load_name = "qv_coverage_meter_load"

    @classmethod
    def load(cls, data, distance=None):
        """A meter from a snapshot; `distance` is required for a meter saved
        with a distance function, and refused for one with a built-in
        metric."""
        if distance is None:
            self = cls._load_handle(native.lib().qv_coverage_meter_load, data)
            self._callback = None
        else:
            if not callable(distance):
                raise TypeError("distance must be callable")
            callback = _DistanceCallback(distance)
            self = cls._load_handle(native.lib().qv_coverage_meter_load_with_callback, data,
                                    callback.c_function, None)
            self._callback = callback
        # The library has no dimension query; a snapshot it accepted holds
        # the dimension as the body's first field (docs/snapshot-format.md).
        dimension = struct.unpack_from("<Q", memoryview(data).cast("B"), 24)[0]
        self._observing(self.tier_count, dimension)
        return self

    def _snapshot_extra(self):
        return () if self._callback is None else (self._callback.function,)

    def __init__(self, epsilons, dimension, metric_id=None, *, distance=None):
        super().__init__()
        values, count = convert.doubles(epsilons, "epsilons")
        dim = convert.size(dimension, "dimension")
        library = native.lib()
        self._callback = None
        if distance is None:
            metric = native.METRIC_EUCLIDEAN if metric_id is None else metric_id
            self._create(library.qv_coverage_meter_new, values, count, dim,
                         convert.u32(metric, "metric_id"))
        else:
            if metric_id is not None:
                raise TypeError("give either metric_id or distance, not both")
            if not callable(distance):
                raise TypeError("distance must be callable")
            # Kept on the object alone: the release never calls it, so it
            # need not outlive the object.
            self._callback = _DistanceCallback(distance)
            self._create(library.qv_coverage_meter_new_with_callback, values, count, dim,
                         self._callback.c_function, None)
        self._observing(count, dim)

    def _observing(self, tier_count, dimension):
        self._tier_count = tier_count
        self._dimension = dimension
        # Reused by every observation: calls on one object never overlap.
        self._admitted_bytes = bytearray(tier_count)
        self._admitted = (c_uint8 * tier_count).from_buffer(self._admitted_bytes)
        self._len_ref = byref(c_size_t())
        self._observe = native.lib().bind("qv_coverage_meter_observe")

    def observe(self, state):
        """Observes one state; returns one bool per tier, True where the
        state was admitted."""
        values, count = convert.doubles(state, "state")
        slot = self._slot
        with slot.lock:
            if slot.busy or slot.handle is None:
                raise self._refused()
            slot.busy = True
            try:
                status = self._observe(slot.handle, values, count, self._admitted,
                                       self._tier_count, self._len_ref)
                result = list(map(bool, self._admitted_bytes))
                error = self._callback.take_error() if self._callback is not None else None
            finally:
                slot.busy = False
        if error is not None:
            raise error
        if status:
            check(status)
        return result

    def observe_many(self, states):
        """observe() of every state in order, in one call: one state per row
        of a two-dimensional input (or per element of a one-dimensional one,
        for a meter of dimension 1). Returns one row of admitted flags per
        state (a bool array of shape (len(states), tier count), or a list of
        lists without NumPy).

        With a Python distance function the states are observed one call
        each, so that an exception the function raises ends the batch where
        it was raised: that state is observed as observe() observes it (the
        failing distance and the rest of its calls count as NaN), and the
        exception is raised with `done`, the states observed, that one
        included."""
        values = rows.rows(states, rows.DOUBLES, "states", self._dimension)
        out = rows.Output(values.rows, self._tier_count, c_uint8, True)
        if self._callback is not None and values.rows > 0 and values.cols == self._dimension:
            self._observe_each(values, out)
            return out.result()
        needed = c_size_t()
        done = c_size_t()
        with self._use() as handle:
            status = native.lib().bind("qv_coverage_meter_observe_many")(
                handle, values.pointer, values.rows, values.cols, out.pointer, out.capacity,
                byref(needed), byref(done))
        if status:
            raise _batch_failure(status, done.value)
        return out.result()

    def _observe_each(self, values, out):
        tiers, cols = self._tier_count, values.cols
        state_at = ctypes.cast(values.pointer, ctypes.c_void_p).value
        admitted_at = ctypes.cast(out.pointer, ctypes.c_void_p).value
        observe = self._observe
        with self._use() as handle:
            for k in range(values.rows):
                status = observe(handle, ctypes.cast(state_at + 8 * cols * k, POINTER(c_double)),
                                 cols, ctypes.cast(admitted_at + tiers * k, POINTER(c_uint8)),
                                 tiers, self._len_ref)
                error = self._callback.take_error()
                if error is not None:
                    try:
                        error.done = k + 1
                    except AttributeError:
                        pass
                    raise error
                if status:
                    raise _batch_failure(status, k)

    def counts(self):
        """Representatives per tier, as a list of ints."""
        with self._use() as handle:
            (counts,) = outputs([c_size_t], self._tier_count, lambda out, capacity, out_len: (
                native.lib().qv_coverage_meter_counts(handle, out, capacity, out_len)))
            return counts

    @property
    def tier_count(self):
        return self._size("qv_coverage_meter_tier_count")

    @property
    def unique_representatives(self):
        """Number of distinct stored states."""
        return self._size("qv_coverage_meter_unique_representatives")


class EventLog(_Snapshots, _Handle):
    """Append-only events (a payload and one tick per tier) threaded into one
    chain per tier: EventLog(tier_count)."""

    _free_name = "qv_event_log_free"
    _handle_type = native.EventLog
    _save_name = "qv_event_log_save"
    _load_name = "qv_event_log_load"

    def _restore_state(self):
        self._appending(self.tier_count)

    def __init__(self, tier_count):
        super().__init__()
        count = convert.size(tier_count, "tier_count")
        handle = native.lib().qv_event_log_new(count)
        if not handle:
            # The constructor returns no status: by its contract a null for
            # no tiers breaks the rule, any other null is a contained fault.
            status = native.STATUS_INVALID_ARGUMENT if count == 0 else native.STATUS_PANIC
            raise error_for_status(status, native.last_error_message())
        self._adopt(handle)
        self._appending(count)

    def _appending(self, tier_count):
        self._tier_count = tier_count
        self._index = c_size_t()
        self._index_ref = byref(self._index)
        self._append = native.lib().bind("qv_event_log_append")

    def append(self, payload, ticks):
        """Appends an event; returns its index."""
        if type(payload) is int and 0 <= payload < _U64_LIMIT:
            value = payload
        else:
            value = convert.u64(payload, "payload")
        tick_values, count = convert.doubles(ticks, "ticks")
        slot = self._slot
        with slot.lock:
            if slot.busy or slot.handle is None:
                raise self._refused()
            slot.busy = True
            try:
                status = self._append(slot.handle, value, tick_values, count, self._index_ref)
                index = self._index.value
            finally:
                slot.busy = False
        if status:
            check(status)
        return index

    def append_many(self, payloads, ticks):
        """append() of many events in one call: payloads[k] with row k of
        `ticks` (one tick per tier; a one-dimensional input for a log of one
        tier). Returns the range of the new events' indices."""
        payload_rows = rows.column(payloads, rows.U64S, "payloads")
        tick_rows = rows.rows(ticks, rows.DOUBLES, "ticks", self._tier_count)
        convert.same_length(payload_rows.rows, tick_rows.rows, "ticks rows")
        first = c_size_t()
        done = c_size_t()
        with self._use() as handle:
            status = native.lib().bind("qv_event_log_append_many")(
                handle, payload_rows.pointer, tick_rows.pointer, tick_rows.rows, tick_rows.cols,
                byref(first), byref(done))
        if status:
            raise _batch_failure(status, done.value)
        return range(first.value, first.value + done.value)

    def record(self, index):
        """(payload, ticks) of event `index`."""
        position = convert.size(index, "index")
        payload = c_uint64()
        with self._use() as handle:
            (ticks,) = outputs([c_double], self._tier_count, lambda out, capacity, out_len: (
                native.lib().qv_event_log_record(handle, position, byref(payload), out,
                                                 capacity, out_len)))
            return payload.value, ticks

    def __len__(self):
        return self._size("qv_event_log_len")

    @property
    def is_empty(self):
        with self._use() as handle:
            out = c_uint8()
            check(native.lib().qv_event_log_is_empty(handle, byref(out)))
            return bool(out.value)

    @property
    def tier_count(self):
        return self._size("qv_event_log_tier_count")

    def _found(self, call):
        with self._use() as handle:
            index = c_size_t()
            found = c_uint8()
            check(call(handle, byref(index), byref(found)))
            return index.value if found.value else None

    def first_event(self, tier):
        """Index of the tier's first event, or None."""
        position = convert.size(tier, "tier")
        return self._found(lambda handle, index, found: native.lib().qv_event_log_first_event(
            handle, position, index, found))

    def next_event(self, index, tier):
        """Index of the tier's next event after event `index`, or None."""
        start = convert.size(index, "index")
        position = convert.size(tier, "tier")
        return self._found(lambda handle, out, found: native.lib().qv_event_log_next_event(
            handle, start, position, out, found))

    def events(self, tier):
        """Iterates over the indices of a tier's events, in append order."""
        index = self.first_event(tier)
        while index is not None:
            yield index
            index = self.next_event(index, tier)

    def compact_summary(self, tier):
        """A tier's events as a Summary of three parallel lists."""
        position = convert.size(tier, "tier")
        with self._use() as handle:
            indices, payloads, ticks = outputs(
                [c_size_t, c_uint64, c_double], 0,
                lambda out_indices, out_payloads, out_ticks, capacity, out_len: (
                    native.lib().qv_event_log_compact_summary(handle, position, out_indices,
                                                              out_payloads, out_ticks,
                                                              capacity, out_len)))
            return Summary(indices, payloads, ticks)


class PromotionCounter(_Snapshots, _Handle):
    """Per-tier counts with quotas, promotion and carry:
    PromotionCounter(quotas) or PromotionCounter.from_epsilons(epsilons)."""

    _free_name = "qv_promotion_counter_free"
    _handle_type = native.PromotionCounter
    _save_name = "qv_promotion_counter_save"
    _load_name = "qv_promotion_counter_load"

    def _restore_state(self):
        self._tier_count = 0  # quotas() asks for it
        self._stepping(len(self.quotas()))

    def __init__(self, quotas):
        super().__init__()
        values, count = convert.u64s(quotas, "quotas")
        self._create(native.lib().qv_promotion_counter_new, values, count)
        self._stepping(count)

    @classmethod
    def from_epsilons(cls, epsilons):
        """A counter whose quotas are max(ceil(epsilon), 1)."""
        values, count = convert.doubles(epsilons, "epsilons")
        self = cls._blank()
        self._create(native.lib().qv_promotion_counter_from_epsilons, values, count)
        self._stepping(count)
        return self

    def _stepping(self, tier_count):
        # Reused by every step: calls on one object never overlap.
        self._tier_count = tier_count
        self._promoted_bytes = bytearray(tier_count)
        self._promoted = (c_uint8 * tier_count).from_buffer(self._promoted_bytes)
        self._len_ref = byref(c_size_t())
        self._step = native.lib().bind("qv_promotion_counter_step")

    def step(self, event_flags=None):
        """One step; `event_flags` (one truth value per tier) marks the tiers
        that had an event. Returns one bool per tier, True where promoted."""
        if event_flags is None:
            flag_values, flag_count = None, 0
        else:
            flag_values, flag_count = convert.flags(event_flags)
        slot = self._slot
        with slot.lock:
            if slot.busy or slot.handle is None:
                raise self._refused()
            slot.busy = True
            try:
                status = self._step(slot.handle, flag_values, flag_count, self._promoted,
                                    self._tier_count, self._len_ref)
                result = list(map(bool, self._promoted_bytes))
            finally:
                slot.busy = False
        if status:
            check(status)
        return result

    def step_many(self, event_flags=None, steps=None):
        """step() taken many times in one call. Row k of `event_flags` (a
        two-dimensional input of truth values) holds the flags of step k;
        without flags, give the number of `steps`, each taken without
        events. Returns one row of promoted flags per step (a bool array of
        shape (steps, tier count), or a list of lists without NumPy)."""
        if event_flags is None:
            if steps is None:
                raise TypeError("step_many needs event_flags or steps")
            count = convert.size(steps, "steps")
            pointer, flag_count = None, 0
        else:
            flag_rows = rows.rows(event_flags, rows.FLAGS, "event_flags", self._tier_count)
            count, flag_count = flag_rows.rows, flag_rows.cols
            if steps is not None:
                convert.same_length(convert.size(steps, "steps"), count, "event_flags rows")
            # Given flags are flags even without elements (a row length of
            # 0 is refused as by step()): the pointer must not be null.
            pointer = flag_rows.pointer if flag_rows.pointer is not None else self._promoted
        out = rows.Output(count, self._tier_count, c_uint8, True)
        needed = c_size_t()
        done = c_size_t()
        with self._use() as handle:
            status = native.lib().bind("qv_promotion_counter_step_many")(
                handle, pointer, count, flag_count, out.pointer, out.capacity, byref(needed),
                byref(done))
        if status:
            raise _batch_failure(status, done.value)
        return out.result()

    def reset(self):
        """Sets every count to 0."""
        with self._use() as handle:
            check(native.lib().qv_promotion_counter_reset(handle))

    def _read(self, export):
        with self._use() as handle:
            (values,) = outputs([c_uint64], self._tier_count, lambda out, capacity, out_len: (
                native.lib().bind(export)(handle, out, capacity, out_len)))
            return values

    def counters(self):
        """Current counts, as a list of ints."""
        return self._read("qv_promotion_counter_counters")

    def quotas(self):
        """Quotas, as a list of ints."""
        return self._read("qv_promotion_counter_quotas")
