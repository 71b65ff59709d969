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
import ctypes
import math
import threading
import weakref
from ctypes import POINTER, byref, c_double, c_size_t, c_uint8, c_uint64
from typing import (Any, Callable, Iterator, List, NamedTuple, Optional, Sequence, Tuple, TypeVar,
                    Union)

from . import _convert as convert
from . import _rows as rows
from . import native
from ._calls import geometric_tiers, outputs
from ._snapshots import _Snapshots
from ._types import BoolRows, FloatRows, FlagRows, Flags, Integer, Integers, Real, RealRows, Reals
from .api import TierLike
from .errors import QuorvaneError, check, failure

_H = TypeVar("_H", bound="_Handle")
_R = TypeVar("_R")
#: A distance function of a coverage meter: f(representative, state) -> float.
DistanceFunction = Callable[[List[float], List[float]], float]


def _batch_failure(status: int, done: int) -> QuorvaneError:
    """The exception of a failed batch, with the items applied before it."""
    error = failure(status)
    error.done = done
    return error


class Summary(NamedTuple):
    """A tier's events as three parallel lists (EventLog.compact_summary)."""

    #: The events' indices in the log, in append order.
    indices: List[int]
    #: Their payloads.
    payloads: List[int]
    #: Their ticks on the tier.
    ticks: List[float]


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

    def __init__(self) -> None:
        self.handle: Any = None
        self.lock = threading.RLock()
        self.busy = False


def _release(free_name: str, slot: _Slot) -> None:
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
    """What the four handle classes share: ownership of the handle, its
    release, the lock that serializes calls, and `with` blocks."""

    _free_name: str  # the release export
    _handle_type: Any  # the opaque native type

    def __init__(self) -> None:
        self._slot = _Slot()
        self._finalizer: Optional[weakref.finalize] = None

    def _adopt(self, handle: Any) -> None:
        self._slot.handle = handle
        self._finalizer = weakref.finalize(self, _release, self._free_name, self._slot)

    def _create(self, export: Any, *args: Any) -> None:
        """Takes the handle made by a constructor export called with *args
        and the out-pointer."""
        handle = POINTER(self._handle_type)()
        check(export(*args, byref(handle)))
        self._adopt(handle)

    @classmethod
    def _blank(cls: "type[_H]") -> _H:
        """An object without a handle yet, for alternative constructors."""
        self: _H = object.__new__(cls)
        _Handle.__init__(self)
        return self

    def _refused(self) -> Exception:
        """Why the object cannot take a call now: it is closed (ValueError),
        or the call would come from inside one of its own (RuntimeError)."""
        if self._slot.handle is None:
            return ValueError("operation on a closed %s" % type(self).__name__)
        return RuntimeError("%s is in use by a call that has not returned" % type(self).__name__)

    def _call(self, function: Callable[..., _R], *args: Any) -> _R:
        """function(handle, *args) with the object taken for the call: under
        its lock, marked busy, refused when closed or already in a call of
        its own. Every call that reaches the handle goes through here. A
        plain function, not a context manager: the calls a host makes per
        item (observe, append, step, distance) pay for one more Python call
        only (python/bench/bench_binding.py measures it)."""
        slot = self._slot
        with slot.lock:
            if slot.busy or slot.handle is None:
                raise self._refused()
            slot.busy = True
            try:
                return function(slot.handle, *args)
            finally:
                slot.busy = False

    def close(self) -> None:
        """Releases the handle now; closing again does nothing. Calls on a
        closed object raise ValueError.

        Raises:
            RuntimeError: Called from inside one of the object's own calls
                (a distance function closing its meter).
        """
        with self._slot.lock:
            if self._slot.busy:
                raise RuntimeError("%s cannot be closed from inside one of its own calls"
                                   % type(self).__name__)
            if self._finalizer is not None:
                self._finalizer()

    @property
    def closed(self) -> bool:
        """Whether the handle has been released."""
        return self._slot.handle is None

    def __enter__(self: _H) -> _H:
        if self._slot.handle is None:
            raise ValueError("operation on a closed %s" % type(self).__name__)
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __copy__(self) -> Any:
        raise TypeError("%s objects own a handle and cannot be copied" % type(self).__name__)

    def __deepcopy__(self, memo: Any) -> Any:
        return self.__copy__()

    def __reduce__(self) -> Any:
        return self.__copy__()

    def _size(self, export: str) -> int:
        out = c_size_t()
        check(self._call(native.lib().bind(export), byref(out)))
        value: int = out.value
        return value

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return "<%s %s>" % (type(self).__name__, state)


class Ladder(_Handle):
    """An immutable, validated ladder of tiers, finest first, that turns a
    distance into one tick value per tier.

    Args:
        tiers: Each a Tier or (epsilon, delta, p, epsilon_ref); epsilons and
            deltas strictly increasing.

    Raises:
        InvalidArgumentError: The tiers make no valid ladder; the message
            names the first bad tier.
        ConversionError: A value that is not a real number.

    A Ladder cannot be copied or pickled (it has no snapshot); make another
    from the same tiers.

    Example:
        >>> with qv.Ladder(qv.geometric_ladder(0.01, 0.1, 10.0, 3, 0.0, 1.0)) as ladder:
        ...     ladder.distance(0.5)
        [5.0, 1.0, 0.0]
    """

    _free_name = "qv_ladder_free"
    _handle_type = native.Ladder

    def __init__(self, tiers: Sequence[TierLike]) -> None:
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
    def geometric(cls, epsilon0: Real, delta0: Real, ratio: Real, tier_count: Integer, p: Real,
                  epsilon_ref: Real) -> "Ladder":
        """A ladder of tiers growing by a constant ratio: the tiers of
        :func:`quorvane_ffi.geometric_ladder` with the same arguments.

        Args:
            epsilon0: The first tier's epsilon.
            delta0: The first tier's delta.
            ratio: The growth from one tier to the next.
            tier_count: How many tiers.
            p: Every tier's weight exponent.
            epsilon_ref: Every tier's weight reference.

        Returns:
            The ladder.

        Raises:
            InvalidArgumentError: The values make no valid ladder.
        """
        return cls(geometric_tiers(epsilon0, delta0, ratio, tier_count, p, epsilon_ref))

    def __len__(self) -> int:
        return self._size("qv_ladder_len")

    def validate(self) -> None:
        """Checks the ladder's tiers again (always passes for a live ladder).

        Raises:
            ValueError: The ladder is closed.
        """
        check(self._call(native.lib().qv_validate_ladder))

    def distance(self, distance: Real) -> List[float]:
        """One tick value per tier for a distance.

        Args:
            distance: A distance (finite, >= 0).

        Returns:
            Per tier: 0.0 below its epsilon, else ``ceil(distance / delta)``
            times its weight.

        Raises:
            InvalidArgumentError: The distance is negative or not finite.
            ConversionError: It is not a real number.
            ValueError: The ladder is closed.
        """
        value = distance if type(distance) is float else convert.real(distance, "distance")
        status, values = self._call(self._distance_into, value)
        if status:
            check(status)
        return values

    def _distance_into(self, handle: Any, value: float) -> Tuple[int, List[float]]:
        status = self._distance_owned(handle, value, self._values, self._tier_count)
        return status, self._distances.tolist()

    def distance_many(self, distances: Reals) -> FloatRows:
        """distance() of every value of a one-dimensional input, in one call:
        one row of tick values per distance (a float64 array of shape
        (len(distances), tier count), or a list of lists without NumPy). All
        or nothing: the first distance that distance() would refuse raises
        its error, and nothing is returned.

        Args:
            distances: The distances, one-dimensional.

        Returns:
            One row of tick values per distance.

        Raises:
            InvalidArgumentError: A distance that distance() refuses.
            ConversionError: A value that is not a real number, or an input
                of other than one dimension.
            ValueError: The ladder is closed.
        """
        values = rows.column(distances, rows.DOUBLES, "distances")
        out = rows.Output(values.rows, self._tier_count, c_double, False)
        result: FloatRows
        needed = c_size_t()
        check(self._call(native.lib().bind("qv_ladder_distance_many"), values.pointer,
                         values.rows, out.pointer, out.capacity, byref(needed)))
        result = out.result()
        return result

    def pair(self, metric_id: Integer, a: Reals, b: Reals) -> List[float]:
        """One tick value per tier for the distance between two points.

        Args:
            metric_id: METRIC_EUCLIDEAN or METRIC_ABSOLUTE.
            a: A point.
            b: Another point with as many coordinates.

        Returns:
            distance() of the points' distance under the metric.

        Raises:
            InvalidArgumentError: An unknown metric or invalid points.
            ConversionError: A value of the wrong type, or points of
                different lengths.
            ValueError: The ladder is closed.
        """
        a_values, a_count = convert.doubles(a, "a")
        b_values, b_count = convert.doubles(b, "b")
        convert.same_length(a_count, b_count)
        metric = convert.u32(metric_id, "metric_id")
        pair = native.lib().qv_ladder_pair
        values: List[float]
        (values,) = self._call(lambda handle: outputs(
            [c_double], self._tier_count, lambda out, capacity, out_len: pair(
                metric, a_values, b_values, a_count, handle, out, capacity, out_len)))
        return values


class _DistanceCallback:
    """Calls a Python distance function for the library. An exception never
    crosses into C: the first one is kept, the library gets NaN (which
    covers) for that call and every later one of the same observation, and
    the exception is raised again once the observation has returned."""

    def __init__(self, function: DistanceFunction) -> None:
        self.function = function
        self.error: Optional[BaseException] = None
        self.c_function = native.qv_coverage_distance_fn(self._call)

    def _call(self, representative: Any, state: Any, dimension: int, context: Any) -> float:
        if self.error is not None:
            return math.nan
        try:
            return float(self.function(representative[:dimension], state[:dimension]))
        except BaseException as error:  # noqa: B902 - nothing may reach C
            self.error = error
            return math.nan

    def take_error(self) -> Optional[BaseException]:
        error, self.error = self.error, None
        return error


class CoverageMeter(_Snapshots, _Handle):
    """How much of a space a stream of states has covered, at several
    resolutions at once.

    Per tier the meter stores representatives: a state is stored (admitted)
    on a tier when no stored state of that tier lies within the tier's
    epsilon, so the representatives of a tier are epsilon-separated and
    cover every state observed. Their counts say how much room the stream
    has explored at each resolution.

    Args:
        epsilons: One resolution per tier (finite, > 0).
        dimension: The number of coordinates of every state.
        metric_id: METRIC_EUCLIDEAN (the default) or METRIC_ABSOLUTE.
        distance: Instead of a metric, a function f(representative, state)
            -> float called with two lists of `dimension` floats. The meter
            keeps it alive as long as it exists, and no longer (it may refer
            back to the meter's owner). An exception it raises is raised
            again once the observation returns; that distance counts as NaN
            (which covers).

    Raises:
        InvalidArgumentError: Epsilons, dimension or metric that break the
            rules.
        ConversionError: A value of the wrong type.
        TypeError: Both metric_id and distance, or a distance that is not
            callable.

    Snapshots: save() gives bytes, CoverageMeter.load(data) a new meter
    (with distance=f for a meter saved with a distance function); dump()
    and open() do the same with files; copies and pickles go through a
    snapshot (a meter with a distance function pickles only if f does).
    Calls on one meter are serialized by a lock, so a meter may be shared
    between threads.

    Example:
        >>> with qv.CoverageMeter([1.0, 0.1], 2) as meter:
        ...     meter.observe([0.0, 0.0]), meter.observe([0.5, 0.0])
        ...     meter.counts()
        ([True, True], [False, True])
        [1, 2]
    """

    _free_name = "qv_coverage_meter_free"
    _handle_type = native.CoverageMeter
    _save_name = "qv_coverage_meter_save"
    _load_name = "qv_coverage_meter_load"

    @classmethod
    def load(cls, data: Any, distance: Optional[DistanceFunction] = None) -> "CoverageMeter":
        """A meter from a snapshot made by save().

        Args:
            data: The snapshot, as bytes or any bytes-like object.
            distance: The distance function, required for a meter saved
                with one and refused for one with a built-in metric.

        Returns:
            The meter, with a handle of its own.

        Raises:
            InvalidArgumentError: The library refuses the snapshot, or the
                distance function's presence does not match it.
            TypeError: `distance` is not callable, or `data` is a str.
        """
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
        self._observing(self.tier_count, self._size("qv_coverage_meter_dimension"))
        return self

    def _snapshot_extra(self) -> Tuple[Any, ...]:
        return () if self._callback is None else (self._callback.function,)

    def __init__(self, epsilons: Reals, dimension: Integer, metric_id: Optional[Integer] = None, *,
                 distance: Optional[DistanceFunction] = None) -> None:
        super().__init__()
        values, count = convert.doubles(epsilons, "epsilons")
        dim = convert.size(dimension, "dimension")
        library = native.lib()
        self._callback: Optional[_DistanceCallback] = None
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

    def _observing(self, tier_count: int, dimension: int) -> None:
        self._tier_count = tier_count
        self._dimension = dimension
        # Reused by every observation: calls on one object never overlap.
        self._admitted_bytes = bytearray(tier_count)
        self._admitted = (c_uint8 * tier_count).from_buffer(self._admitted_bytes)
        self._len_ref = byref(c_size_t())
        self._observe = native.lib().bind("qv_coverage_meter_observe")

    def observe(self, state: Reals) -> List[bool]:
        """Observes one state.

        Args:
            state: The state: `dimension` real numbers.

        Returns:
            One bool per tier, True where the state was stored.

        Raises:
            InvalidArgumentError: A state of another length or with values
                that are not finite.
            ConversionError: A value that is not a real number.
            ValueError: The meter is closed.
            Exception: Whatever the meter's distance function raised.
        """
        values, count = convert.doubles(state, "state")
        status, result, error = self._call(self._observe_into, values, count)
        if error is not None:
            raise error
        if status:
            check(status)
        return result

    def _observe_into(self, handle: Any, values: Any,
                      count: int) -> Tuple[int, List[bool], Optional[BaseException]]:
        status = self._observe(handle, values, count, self._admitted, self._tier_count,
                               self._len_ref)
        result = list(map(bool, self._admitted_bytes))
        error = self._callback.take_error() if self._callback is not None else None
        return status, result, error

    def observe_many(self, states: RealRows) -> BoolRows:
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
        included.

        Args:
            states: The states, one per row.

        Returns:
            One row of admitted flags per state.

        Raises:
            QuorvaneError: A state the library refuses; `done` says how
                many were observed before it.
            ConversionError: A value that is not a real number, or rows of
                different lengths.
            ValueError: The meter is closed.

        Example:
            >>> with qv.CoverageMeter([1.0], 1) as meter:
            ...     [[bool(flag) for flag in row] for row in meter.observe_many([0.0, 0.5, 2.0])]
            [[True], [False], [True]]
        """
        values = rows.rows(states, rows.DOUBLES, "states", self._dimension)
        out = rows.Output(values.rows, self._tier_count, c_uint8, True)
        result: BoolRows
        if self._callback is not None and values.rows > 0 and values.cols == self._dimension:
            self._observe_each(values, out)
            result = out.result()
            return result
        needed = c_size_t()
        done = c_size_t()
        status = self._call(native.lib().bind("qv_coverage_meter_observe_many"), values.pointer,
                            values.rows, values.cols, out.pointer, out.capacity, byref(needed),
                            byref(done))
        if status:
            raise _batch_failure(status, done.value)
        result = out.result()
        return result

    def _observe_each(self, values: rows.Rows, out: rows.Output) -> None:
        self._call(self._observe_each_taken, values, out)

    def _observe_each_taken(self, handle: Any, values: rows.Rows, out: rows.Output) -> None:
        tiers, cols = self._tier_count, values.cols
        state_at: int = ctypes.cast(values.pointer, ctypes.c_void_p).value or 0
        admitted_at: int = ctypes.cast(out.pointer, ctypes.c_void_p).value or 0
        observe = self._observe
        for k in range(values.rows):
            status = observe(handle, ctypes.cast(state_at + 8 * cols * k, POINTER(c_double)),
                             cols, ctypes.cast(admitted_at + tiers * k, POINTER(c_uint8)),
                             tiers, self._len_ref)
            error = self._callback.take_error() if self._callback is not None else None
            if error is not None:
                try:
                    setattr(error, "done", k + 1)
                except AttributeError:
                    pass
                raise error
            if status:
                raise _batch_failure(status, k)

    def counts(self) -> List[int]:
        """The number of stored states per tier.

        Raises:
            ValueError: The meter is closed.
        """
        counts_export = native.lib().qv_coverage_meter_counts
        counts: List[int]
        (counts,) = self._call(lambda handle: outputs(
            [c_size_t], self._tier_count, lambda out, capacity, out_len: counts_export(
                handle, out, capacity, out_len)))
        return counts

    @property
    def tier_count(self) -> int:
        """The number of tiers."""
        return self._size("qv_coverage_meter_tier_count")

    @property
    def unique_representatives(self) -> int:
        """The number of distinct stored states, over all tiers (a state
        stored on several tiers counts once)."""
        return self._size("qv_coverage_meter_unique_representatives")


class EventLog(_Snapshots, _Handle):
    """Append-only events, each a payload and one tick per tier, threaded
    into one chain per tier: an event joins tier i when its tick i is
    greater than 0.

    Args:
        tier_count: The number of tiers (> 0).

    Raises:
        InvalidArgumentError: No tiers.
        ConversionError: A tier count of the wrong type or range.

    Snapshots, copies and pickles as for CoverageMeter.

    Example:
        >>> with qv.EventLog(2) as log:
        ...     log.append(7, [1.0, 0.0]), log.append(8, [2.0, 1.0])
        ...     list(log.events(0)), list(log.events(1))
        (0, 1)
        ([0, 1], [1])
    """

    _free_name = "qv_event_log_free"
    _handle_type = native.EventLog
    _save_name = "qv_event_log_save"
    _load_name = "qv_event_log_load"

    def _restore_state(self) -> None:
        self._appending(self.tier_count)

    def __init__(self, tier_count: Integer) -> None:
        super().__init__()
        count = convert.size(tier_count, "tier_count")
        handle = native.lib().qv_event_log_new(count)
        if not handle:
            # The constructor returns no status: by its contract a null for
            # no tiers breaks the rule, any other null is a contained fault.
            status = native.STATUS_INVALID_ARGUMENT if count == 0 else native.STATUS_PANIC
            raise failure(status)
        self._adopt(handle)
        self._appending(count)

    def _appending(self, tier_count: int) -> None:
        self._tier_count = tier_count
        self._index = c_size_t()
        self._index_ref = byref(self._index)
        self._append = native.lib().bind("qv_event_log_append")

    def append(self, payload: Integer, ticks: Reals) -> int:
        """Appends an event.

        Args:
            payload: The event's payload, an integer in [0, 2**64).
            ticks: One tick per tier (finite).

        Returns:
            The new event's index (0 for the first).

        Raises:
            InvalidArgumentError: Ticks of another count or not finite.
            ConversionError: Values of the wrong type or range.
            ValueError: The log is closed.
        """
        if type(payload) is int and 0 <= payload < _U64_LIMIT:
            value = payload
        else:
            value = convert.u64(payload, "payload")
        tick_values, count = convert.doubles(ticks, "ticks")
        status, index = self._call(self._append_into, value, tick_values, count)
        if status:
            check(status)
        return index

    def _append_into(self, handle: Any, value: int, tick_values: Any,
                     count: int) -> Tuple[int, int]:
        status = self._append(handle, value, tick_values, count, self._index_ref)
        return status, self._index.value

    def append_many(self, payloads: Integers, ticks: RealRows) -> range:
        """append() of many events in one call: payloads[k] with row k of
        `ticks` (one tick per tier; a one-dimensional input for a log of one
        tier).

        Args:
            payloads: One payload per event.
            ticks: One row of ticks per event.

        Returns:
            The range of the new events' indices.

        Raises:
            QuorvaneError: An event the library refuses; `done` says how
                many were appended before it.
            ConversionError: Values of the wrong type or range, or as many
                payloads as rows of ticks.
            ValueError: The log is closed.
        """
        payload_rows = rows.column(payloads, rows.U64S, "payloads")
        tick_rows = rows.rows(ticks, rows.DOUBLES, "ticks", self._tier_count)
        convert.same_length(payload_rows.rows, tick_rows.rows, "ticks rows")
        first = c_size_t()
        done = c_size_t()
        status = self._call(native.lib().bind("qv_event_log_append_many"), payload_rows.pointer,
                            tick_rows.pointer, tick_rows.rows, tick_rows.cols, byref(first),
                            byref(done))
        if status:
            raise _batch_failure(status, done.value)
        return range(first.value, first.value + done.value)

    def record(self, index: Integer) -> Tuple[int, List[float]]:
        """An event as it was appended.

        Args:
            index: The event's index.

        Returns:
            (payload, ticks).

        Raises:
            InvalidArgumentError: No event has that index.
            ValueError: The log is closed.
        """
        position = convert.size(index, "index")
        payload = c_uint64()
        record = native.lib().qv_event_log_record
        ticks: List[float]
        (ticks,) = self._call(lambda handle: outputs(
            [c_double], self._tier_count, lambda out, capacity, out_len: record(
                handle, position, byref(payload), out, capacity, out_len)))
        return payload.value, ticks

    def __len__(self) -> int:
        return self._size("qv_event_log_len")

    @property
    def is_empty(self) -> bool:
        """Whether no event has been appended."""
        out = c_uint8()
        check(self._call(native.lib().qv_event_log_is_empty, byref(out)))
        return bool(out.value)

    @property
    def tier_count(self) -> int:
        """The number of tiers."""
        return self._size("qv_event_log_tier_count")

    def _found(self, export: Any, *args: Any) -> Optional[int]:
        index = c_size_t()
        found = c_uint8()
        check(self._call(export, *args, byref(index), byref(found)))
        value: int = index.value
        return value if found.value else None

    def first_event(self, tier: Integer) -> Optional[int]:
        """The index of a tier's first event.

        Args:
            tier: The tier.

        Returns:
            The index, or None when the tier has no event.

        Raises:
            InvalidArgumentError: No such tier.
            ValueError: The log is closed.
        """
        position = convert.size(tier, "tier")
        return self._found(native.lib().qv_event_log_first_event, position)

    def next_event(self, index: Integer, tier: Integer) -> Optional[int]:
        """The index of a tier's next event after an event of that tier.

        Args:
            index: An event of the tier.
            tier: The tier.

        Returns:
            The index, or None after the tier's last event.

        Raises:
            InvalidArgumentError: No such tier or event.
            ValueError: The log is closed.
        """
        start = convert.size(index, "index")
        position = convert.size(tier, "tier")
        return self._found(native.lib().qv_event_log_next_event, start, position)

    def events(self, tier: Integer) -> Iterator[int]:
        """The indices of a tier's events, in append order, one by one.

        Args:
            tier: The tier.

        Raises:
            InvalidArgumentError: No such tier.
            ValueError: The log is closed.
        """
        index = self.first_event(tier)
        while index is not None:
            yield index
            index = self.next_event(index, tier)

    def compact_summary(self, tier: Integer) -> Summary:
        """A tier's events, all at once.

        Args:
            tier: The tier.

        Returns:
            The events' indices, payloads and ticks on the tier.

        Raises:
            InvalidArgumentError: No such tier.
            ValueError: The log is closed.
        """
        position = convert.size(tier, "tier")
        summary = native.lib().qv_event_log_compact_summary
        indices, payloads, ticks = self._call(lambda handle: outputs(
            [c_size_t, c_uint64, c_double], 0,
            lambda out_indices, out_payloads, out_ticks, capacity, out_len: summary(
                handle, position, out_indices, out_payloads, out_ticks, capacity, out_len)))
        return Summary(indices, payloads, ticks)


class PromotionCounter(_Snapshots, _Handle):
    """Per-tier counts with quotas, promotion and carry. Each step adds one
    to every tier without an event; a tier that reaches its quota goes back
    to 0, is promoted and carries one into the next tier; tiers with an
    event end the step at 0.

    Args:
        quotas: One quota per tier (> 0).

    Raises:
        InvalidArgumentError: No tiers, or a quota of 0.
        ConversionError: Values of the wrong type or range.

    PromotionCounter.from_epsilons(epsilons) takes quotas from a ladder's
    epsilons. Snapshots, copies and pickles as for CoverageMeter.

    Example:
        >>> with qv.PromotionCounter([2, 4]) as counter:
        ...     counter.step(), counter.step()
        ...     counter.counters()
        ([False, False], [True, False])
        [0, 3]
    """

    _free_name = "qv_promotion_counter_free"
    _handle_type = native.PromotionCounter
    _save_name = "qv_promotion_counter_save"
    _load_name = "qv_promotion_counter_load"

    def _restore_state(self) -> None:
        self._tier_count = 0  # quotas() asks for it
        self._stepping(len(self.quotas()))

    def __init__(self, quotas: Integers) -> None:
        super().__init__()
        values, count = convert.u64s(quotas, "quotas")
        self._create(native.lib().qv_promotion_counter_new, values, count)
        self._stepping(count)

    @classmethod
    def from_epsilons(cls, epsilons: Reals) -> "PromotionCounter":
        """A counter whose quotas are ``max(ceil(epsilon), 1)``.

        Args:
            epsilons: One epsilon per tier.

        Returns:
            The counter.

        Raises:
            InvalidArgumentError: Epsilons that break the rules.
            ConversionError: A value that is not a real number.
        """
        values, count = convert.doubles(epsilons, "epsilons")
        self: PromotionCounter = cls._blank()
        self._create(native.lib().qv_promotion_counter_from_epsilons, values, count)
        self._stepping(count)
        return self

    def _stepping(self, tier_count: int) -> None:
        # Reused by every step: calls on one object never overlap.
        self._tier_count = tier_count
        self._promoted_bytes = bytearray(tier_count)
        self._promoted = (c_uint8 * tier_count).from_buffer(self._promoted_bytes)
        self._len_ref = byref(c_size_t())
        self._step = native.lib().bind("qv_promotion_counter_step")

    def step(self, event_flags: Optional[Flags] = None) -> List[bool]:
        """One step.

        Args:
            event_flags: One truth value per tier, true for the tiers that
                had an event; None for a step without events.

        Returns:
            One bool per tier, True where the tier was promoted.

        Raises:
            InvalidArgumentError: Flags of another count.
            ValueError: The counter is closed.
        """
        if event_flags is None:
            flag_values, flag_count = None, 0
        else:
            flag_values, flag_count = convert.flags(event_flags)
        status, result = self._call(self._step_into, flag_values, flag_count)
        if status:
            check(status)
        return result

    def _step_into(self, handle: Any, flag_values: Any,
                   flag_count: int) -> Tuple[int, List[bool]]:
        status = self._step(handle, flag_values, flag_count, self._promoted, self._tier_count,
                            self._len_ref)
        return status, list(map(bool, self._promoted_bytes))

    def step_many(self, event_flags: Optional[FlagRows] = None,
                  steps: Optional[Integer] = None) -> BoolRows:
        """step() taken many times in one call. Row k of `event_flags` (a
        two-dimensional input of truth values) holds the flags of step k;
        without flags, give the number of `steps`, each taken without
        events. Returns one row of promoted flags per step (a bool array of
        shape (steps, tier count), or a list of lists without NumPy).

        Args:
            event_flags: One row of flags per step.
            steps: The number of steps (without flags: each without
                events; with flags: must equal their rows).

        Returns:
            One row of promoted flags per step.

        Raises:
            QuorvaneError: A step the library refuses; `done` says how many
                were taken before it.
            ConversionError: Rows of different lengths, or a number of
                steps other than of rows.
            TypeError: Neither flags nor steps.
            ValueError: The counter is closed.
        """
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
        result: BoolRows
        needed = c_size_t()
        done = c_size_t()
        status = self._call(native.lib().bind("qv_promotion_counter_step_many"), pointer, count,
                            flag_count, out.pointer, out.capacity, byref(needed), byref(done))
        if status:
            raise _batch_failure(status, done.value)
        result = out.result()
        return result

    def reset(self) -> None:
        """Sets every count to 0.

        Raises:
            ValueError: The counter is closed.
        """
        check(self._call(native.lib().qv_promotion_counter_reset))

    def _read(self, export: str) -> List[int]:
        function = native.lib().bind(export)
        values: List[int]
        (values,) = self._call(lambda handle: outputs(
            [c_uint64], self._tier_count, lambda out, capacity, out_len: function(
                handle, out, capacity, out_len)))
        return values

    def counters(self) -> List[int]:
        """The current count of each tier.

        Raises:
            ValueError: The counter is closed.
        """
        return self._read("qv_promotion_counter_counters")

    def quotas(self) -> List[int]:
        """The quota of each tier.

        Raises:
            ValueError: The counter is closed.
        """
        return self._read("qv_promotion_counter_quotas")
