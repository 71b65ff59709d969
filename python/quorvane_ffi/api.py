"""The exports as Python functions: sequences in, floats and lists out,
failures raised as QuorvaneError subclasses. Arguments keep the order of the
C functions, without the lengths, capacities and out-pointers."""

from ctypes import byref, c_double, c_uint64
from typing import Any, Callable, List, NamedTuple, Optional, Sequence, Union

from . import _convert as convert
from . import _rows as rows
from . import native
from ._calls import geometric_tiers, outputs
from ._types import Integer, Real, RealRows, Reals
from .errors import check

#: A tier as the functions take it: a Tier, or (epsilon, delta, p, epsilon_ref).
TierLike = Union[native.Tier, Sequence[Real]]


class AdaptiveDistance(NamedTuple):
    """Result of :func:`adaptive_ladder_distance`."""

    #: The per-tier values (0.0 for the tiers not examined).
    values: List[float]
    #: How many tiers were examined.
    evaluated: int
    #: The first tier whose epsilon exceeds the distance, or None when every
    #: tier resolves it.
    stop_index: Optional[int]


def _double_result(call: Callable[[Any], Any]) -> float:
    out = c_double()
    check(call(byref(out)))
    value: float = out.value
    return value


def error_message(status: Integer) -> str:
    """The fixed text of a status code.

    Args:
        status: A status code (0, 1, 2, 3 or 255).

    Returns:
        Its text, such as ``"invalid argument"``; ``"unknown status"`` for
        other values.

    Raises:
        ConversionError: `status` is not an integer in [0, 2**32).
    """
    code = convert.u32(status, "status")
    text: bytes = native.lib().qv_error_message(code)
    return text.decode("ascii")


def last_error_message() -> str:
    """The calling thread's last failure text ("" before any failure).

    Each exception carries its own text already (``error.message``); this
    reads what the library stored for the thread, for instance after a call
    made through :mod:`quorvane_ffi.native`.
    """
    return native.last_error_message()


# Point metrics --------------------------------------------------------------

def _point_pair(a: Reals, b: Reals) -> "tuple[Any, Any, int]":
    a_values, a_count = convert.doubles(a, "a")
    b_values, b_count = convert.doubles(b, "b")
    convert.same_length(a_count, b_count)
    return a_values, b_values, a_count


def absolute_distance(a: Reals, b: Reals) -> float:
    """The absolute difference of two one-coordinate points.

    Args:
        a: A point of one coordinate.
        b: Another point of one coordinate.

    Returns:
        ``abs(a[0] - b[0])``.

    Raises:
        InvalidArgumentError: A point without exactly one coordinate.
        ConversionError: A coordinate that is not a real number, or points
            of different lengths.

    Example:
        >>> qv.absolute_distance([2.0], [-1.5])
        3.5
    """
    a_values, b_values, count = _point_pair(a, b)
    return _double_result(lambda out: native.lib().qv_absolute_distance(a_values, b_values,
                                                                        count, out))


def euclidean_distance(a: Reals, b: Reals) -> float:
    """The Euclidean distance of two points of equal length.

    Args:
        a: A point.
        b: Another point with as many coordinates.

    Returns:
        The distance, exactly rounded as the library computes it.

    Raises:
        InvalidArgumentError: Points without coordinates, or coordinates
            that are not finite.
        ConversionError: A coordinate that is not a real number, or points
            of different lengths.

    Example:
        >>> qv.euclidean_distance([0, 0], [3, 4])
        5.0
    """
    a_values, b_values, count = _point_pair(a, b)
    return _double_result(lambda out: native.lib().qv_euclidean_distance(a_values, b_values,
                                                                         count, out))


# Tiers and ladders ------------------------------------------------------------

def tier_new(epsilon: Real, delta: Real, p: Real, epsilon_ref: Real) -> native.Tier:
    """A checked tier.

    Args:
        epsilon: Below this a distance does not count (finite, > 0).
        delta: The width of one tick (finite, > epsilon).
        p: The weight's exponent (finite).
        epsilon_ref: The weight's reference (finite, > 0): the tier weighs
            ``(epsilon / epsilon_ref) ** p``.

    Returns:
        The tier.

    Raises:
        InvalidArgumentError: A value breaks its rule; the message says
            which, e.g. "invalid tier at index 0: epsilon must be < delta".
        ConversionError: A value that is not a real number.

    Example:
        >>> qv.tier_new(0.5, 1.0, 1.0, 1.0)
        Tier(epsilon=0.5, delta=1.0, p=1.0, epsilon_ref=1.0)
    """
    out = native.Tier()
    check(native.lib().qv_tier_new(convert.real(epsilon, "epsilon"), convert.real(delta, "delta"),
                                   convert.real(p, "p"), convert.real(epsilon_ref, "epsilon_ref"),
                                   byref(out)))
    return out


def geometric_ladder(epsilon0: Real, delta0: Real, ratio: Real, tier_count: Integer, p: Real,
                     epsilon_ref: Real) -> List[native.Tier]:
    """Tiers growing by a constant ratio: tier i has ``epsilon0 * ratio**i``
    and ``delta0 * ratio**i``.

    Args:
        epsilon0: The first tier's epsilon.
        delta0: The first tier's delta.
        ratio: The growth from one tier to the next (> 1).
        tier_count: How many tiers.
        p: Every tier's weight exponent.
        epsilon_ref: Every tier's weight reference.

    Returns:
        The tiers, finest first.

    Raises:
        InvalidArgumentError: The values make no valid ladder.
        ConversionError: A value of the wrong type or range.

    Example:
        >>> [t.epsilon for t in qv.geometric_ladder(0.01, 0.1, 10.0, 3, 1.0, 1.0)]
        [0.01, 0.1, 1.0]
    """
    return geometric_tiers(epsilon0, delta0, ratio, tier_count, p, epsilon_ref)


# Ladder distances --------------------------------------------------------------

def ladder_distance(distance: Real, tiers: Sequence[TierLike]) -> List[float]:
    """One tick value per tier for a distance.

    Args:
        distance: A distance (finite, >= 0).
        tiers: The ladder's tiers, finest first.

    Returns:
        Per tier: 0.0 below its epsilon, else ``ceil(distance / delta)``
        times its weight.

    Raises:
        InvalidArgumentError: An invalid distance or ladder.
        ConversionError: A value that is not a real number.

    Example:
        >>> qv.ladder_distance(0.5, qv.geometric_ladder(0.01, 0.1, 10.0, 3, 0.0, 1.0))
        [5.0, 1.0, 0.0]
    """
    tier_values, count = convert.tiers(tiers)
    out = (c_double * max(count, 1))()
    check(native.lib().qv_ladder_distance(convert.real(distance, "distance"), tier_values, count,
                                          out, count))
    return out[:count]


def adaptive_ladder_distance(distance: Real, tiers: Sequence[TierLike]) -> AdaptiveDistance:
    """As :func:`ladder_distance`, stopping at the first tier whose epsilon
    exceeds the distance.

    Args:
        distance: A distance (finite, >= 0).
        tiers: The ladder's tiers, finest first.

    Returns:
        The values (0.0 for tiers not examined), how many tiers were
        examined and where it stopped.

    Raises:
        InvalidArgumentError: An invalid distance or ladder.
        ConversionError: A value that is not a real number.
    """
    tier_values, count = convert.tiers(tiers)
    out = (c_double * max(count, 1))()
    info = native.AdaptiveLadderInfo()
    check(native.lib().qv_adaptive_ladder_distance(convert.real(distance, "distance"), tier_values,
                                                   count, out, count, byref(info)))
    stop = info.stop_index if info.has_stop_index else None
    return AdaptiveDistance(out[:count], info.evaluated, stop)


# Ticks --------------------------------------------------------------------------

def tick_distance(distance: Real, tier: TierLike) -> float:
    """The tick value of a distance on one tier.

    Args:
        distance: A distance (finite, >= 0).
        tier: A Tier, or (epsilon, delta, p, epsilon_ref).

    Returns:
        0.0 below the tier's epsilon, else ``ceil(distance / delta)`` times
        the tier's weight.

    Raises:
        InvalidArgumentError: An invalid distance or tier.
        ConversionError: A value that is not a real number.

    Example:
        >>> qv.tick_distance(2.5, (0.5, 1.0, 1.0, 1.0))
        1.5
    """
    value = tier if type(tier) is native.Tier else convert.tier(tier)
    d = distance if type(distance) is float else convert.real(distance, "distance")
    out = c_double()
    status = native.lib().qv_tick_distance(d, value, byref(out))
    if status:
        check(status)
    return out.value


def tick_distance_raw(distance: Real, epsilon: Real, delta: Real, p: Real,
                      epsilon_ref: Real) -> float:
    """The tick value without any check: it never fails and is never NaN
    or infinite (invalid input gives 0.0).

    Args:
        distance: A distance.
        epsilon: The tier's epsilon.
        delta: The tier's delta.
        p: The tier's weight exponent.
        epsilon_ref: The tier's weight reference.

    Returns:
        The same value as :func:`tick_distance` for valid input.

    Raises:
        ConversionError: A value that is not a real number.
    """
    value: float = native.lib().qv_tick_distance_raw(
        convert.real(distance, "distance"), convert.real(epsilon, "epsilon"),
        convert.real(delta, "delta"), convert.real(p, "p"), convert.real(epsilon_ref, "epsilon_ref"))
    return value


def tick_pair(metric_id: Integer, a: Reals, b: Reals, tier: TierLike) -> float:
    """The tick value on one tier of the distance between two points.

    Args:
        metric_id: METRIC_EUCLIDEAN or METRIC_ABSOLUTE.
        a: A point.
        b: Another point with as many coordinates.
        tier: A Tier, or (epsilon, delta, p, epsilon_ref).

    Returns:
        :func:`tick_distance` of the points' distance.

    Raises:
        InvalidArgumentError: An unknown metric, invalid points or tier.
        ConversionError: A value of the wrong type, or points of unequal lengths.
    """
    a_values, b_values, count = _point_pair(a, b)
    metric = convert.u32(metric_id, "metric_id")
    value = convert.tier(tier)
    return _double_result(lambda out: native.lib().qv_tick_pair(metric, a_values, b_values,
                                                                count, value, out))


def smooth_tick_distance(distance: Real, tier: TierLike, sharpness: Real) -> float:
    """The logistic form of the tick value: smoothed stairs.

    Args:
        distance: A distance (finite, >= 0).
        tier: A Tier, or (epsilon, delta, p, epsilon_ref).
        sharpness: How steep each stair is (finite, > 0).

    Returns:
        The smoothed tick value.

    Raises:
        InvalidArgumentError: An invalid distance, tier or sharpness.
        ConversionError: A value that is not a real number.
    """
    value = convert.tier(tier)
    d = convert.real(distance, "distance")
    s = convert.real(sharpness, "sharpness")
    return _double_result(lambda out: native.lib().qv_smooth_tick_distance(d, value, s, out))


def normalize_ticks(ticks: Reals, normalization: Integer) -> List[float]:
    """Tick values mapped under a normalization.

    Args:
        ticks: The values.
        normalization: NORMALIZATION_NONE (a copy), NORMALIZATION_MAX_ABS
            (scaled by the largest magnitude) or NORMALIZATION_TANH.

    Returns:
        The mapped values.

    Raises:
        InvalidArgumentError: An unknown normalization or values that are
            not finite.
        ConversionError: A value of the wrong type.

    Example:
        >>> qv.normalize_ticks([1.0, -4.0], qv.NORMALIZATION_MAX_ABS)
        [0.25, -1.0]
    """
    values, count = convert.doubles(ticks, "ticks")
    out = (c_double * max(count, 1))()
    check(native.lib().qv_normalize_ticks(values, count,
                                          convert.u32(normalization, "normalization"), out))
    return out[:count]


def carry_rules(epsilons: Reals) -> List[int]:
    """The whole-number carry count of each epsilon.

    Args:
        epsilons: A ladder's epsilons, finest first.

    Returns:
        One count per epsilon.

    Raises:
        InvalidArgumentError: Epsilons that break the ladder's rules.
        ConversionError: A value that is not a real number.
    """
    values, count = convert.doubles(epsilons, "epsilons")
    (result,) = outputs([c_uint64], count,
                        lambda out, capacity, out_len: native.lib().qv_carry_rules(
                            values, count, out, capacity, out_len))
    return result


# Consensus, weights and progress ------------------------------------------------

def weighted_consensus(ticks: RealRows, weights: Reals) -> List[float]:
    """The weighted mean of several sources' tick vectors.

    Args:
        ticks: One row per source, all of one length: equally long
            sequences or a two-dimensional buffer (a NumPy array).
        weights: One weight per source.

    Returns:
        One value per column: the weighted mean of that column.

    Raises:
        InvalidArgumentError: Weights or ticks that break the rules.
        ConversionError: Values of the wrong type, rows of different
            lengths, a number of weights other than of rows, or an input of
            other than two dimensions.

    Example:
        >>> qv.weighted_consensus([[1.0, 2.0], [3.0, 4.0]], [0.5, 0.5])
        [2.0, 3.0]
    """
    tick_rows = rows.matrix(ticks, rows.DOUBLES, "ticks")
    weight_values, weight_count = convert.doubles(weights, "weights")
    convert.same_length(tick_rows.rows, weight_count, "weights")
    cols = tick_rows.cols
    out = (c_double * max(cols, 1))()
    # An empty shape is the library's to judge: its ticks point somewhere.
    tick_values = tick_rows.pointer if tick_rows.pointer is not None else out
    check(native.lib().qv_weighted_consensus(tick_values, tick_rows.rows, cols, weight_values,
                                             out, cols))
    consensus: List[float] = out[:cols]
    return consensus


def simple_weight_update(weights: Reals, residuals: Reals, learning_rate: Real,
                         floor: Real) -> List[float]:
    """Weights moved against their sources' residuals, floored and
    renormalized to sum to 1.

    Args:
        weights: The current weights (left as they are, also on failure).
        residuals: One residual per weight.
        learning_rate: The step size.
        floor: The smallest weight kept.

    Returns:
        The updated weights, as a new list.

    Raises:
        InvalidArgumentError: Values that break the update's rules.
        ConversionError: Values of the wrong type, or lengths that differ.
    """
    weight_values, count = convert.doubles(weights, "weights", copy=True)
    residual_values, residual_count = convert.doubles(residuals, "residuals")
    convert.same_length(count, residual_count, "residuals")
    check(native.lib().qv_simple_weight_update(weight_values, residual_values, count,
                                               convert.real(learning_rate, "learning_rate"),
                                               convert.real(floor, "floor")))
    updated: List[float] = weight_values[:count]
    return updated


def progress_efficiency(count: Integer, step_length: Real, path_length: Real) -> float:
    """How straight a path was: ``(count - 1) * step_length / path_length``
    clamped to [0, 1].

    Args:
        count: The number of points on the path.
        step_length: The length of one step.
        path_length: The path's length.

    Returns:
        The efficiency in [0, 1].

    Raises:
        InvalidArgumentError: Lengths that break the rules.
        ConversionError: A value of the wrong type or range.
    """
    steps = convert.u64(count, "count")
    step = convert.real(step_length, "step_length")
    path = convert.real(path_length, "path_length")
    return _double_result(lambda out: native.lib().qv_progress_efficiency(steps, step, path, out))


def classify_regime(value: Real, flag: object) -> int:
    """The regime of a value: one of the REGIME_* codes, from the sign of
    `value` and whether `flag` is set.

    Args:
        value: The value to classify.
        flag: A bool, or an int tested for non-zero.

    Returns:
        REGIME_NONE, REGIME_POSITIVE_FLAGGED, REGIME_POSITIVE or
        REGIME_FLAGGED.

    Raises:
        ConversionError: A value that is not a real number.
    """
    flag_value = convert.size(int(flag), "flag")  # type: ignore[call-overload]
    regime: int = native.lib().qv_classify_regime(convert.real(value, "value"), flag_value)
    return regime
