"""The exports as Python functions: sequences in, floats and lists out,
failures raised as QuorvaneError subclasses. Arguments keep the order of the
C functions, without the lengths, capacities and out-pointers."""

import collections
from ctypes import byref, c_double, c_uint64

from . import _convert as convert
from . import native
from ._calls import geometric_tiers, outputs
from .errors import check

AdaptiveDistance = collections.namedtuple("AdaptiveDistance", "values evaluated stop_index")
AdaptiveDistance.__doc__ = """Result of adaptive_ladder_distance: the per-tier
values, how many tiers were examined, and the first tier whose epsilon
exceeds the distance (None when every tier resolves it)."""


def _double_result(call):
    out = c_double()
    check(call(byref(out)))
    return out.value


def error_message(status):
    """The fixed text of a status code ("unknown status" for other values)."""
    code = convert.u32(status, "status")
    return native.lib().qv_error_message(code).decode("ascii")


def last_error_message():
    """The calling thread's last failure text ("" before any failure)."""
    return native.last_error_message()


# Point metrics --------------------------------------------------------------

def _point_pair(a, b):
    a_values, a_count = convert.doubles(a, "a")
    b_values, b_count = convert.doubles(b, "b")
    convert.same_length(a_count, b_count)
    return a_values, b_values, a_count


def absolute_distance(a, b):
    """|a[0] - b[0]| of two one-coordinate points."""
    a_values, b_values, count = _point_pair(a, b)
    return _double_result(lambda out: native.lib().qv_absolute_distance(a_values, b_values,
                                                                        count, out))


def euclidean_distance(a, b):
    """Euclidean distance of two points of equal length."""
    a_values, b_values, count = _point_pair(a, b)
    return _double_result(lambda out: native.lib().qv_euclidean_distance(a_values, b_values,
                                                                         count, out))


# Tiers and ladders ------------------------------------------------------------

def tier_new(epsilon, delta, p, epsilon_ref):
    """A checked Tier."""
    out = native.Tier()
    check(native.lib().qv_tier_new(convert.real(epsilon, "epsilon"), convert.real(delta, "delta"),
                                   convert.real(p, "p"), convert.real(epsilon_ref, "epsilon_ref"),
                                   byref(out)))
    return out


def geometric_ladder(epsilon0, delta0, ratio, tier_count, p, epsilon_ref):
    """tier_count tiers growing by `ratio`, as a list of Tier."""
    return geometric_tiers(epsilon0, delta0, ratio, tier_count, p, epsilon_ref)


# Ladder distances --------------------------------------------------------------

def ladder_distance(distance, tiers):
    """One tick value per tier for `distance`, as a list."""
    tier_values, count = convert.tiers(tiers)
    out = (c_double * max(count, 1))()
    check(native.lib().qv_ladder_distance(convert.real(distance, "distance"), tier_values, count,
                                          out, count))
    return out[:count]


def adaptive_ladder_distance(distance, tiers):
    """As ladder_distance, stopping at the first tier whose epsilon exceeds
    the distance; returns an AdaptiveDistance."""
    tier_values, count = convert.tiers(tiers)
    out = (c_double * max(count, 1))()
    info = native.AdaptiveLadderInfo()
    check(native.lib().qv_adaptive_ladder_distance(convert.real(distance, "distance"), tier_values,
                                                   count, out, count, byref(info)))
    stop = info.stop_index if info.has_stop_index else None
    return AdaptiveDistance(out[:count], info.evaluated, stop)


# Ticks --------------------------------------------------------------------------

def tick_distance(distance, tier):
    """Tick distance of `distance` on one tier (a Tier or 4-sequence)."""
    value = tier if type(tier) is native.Tier else convert.tier(tier)
    d = distance if type(distance) is float else convert.real(distance, "distance")
    out = c_double()
    status = native.lib().qv_tick_distance(d, value, byref(out))
    if status:
        check(status)
    return out.value


def tick_distance_raw(distance, epsilon, delta, p, epsilon_ref):
    """Unchecked tick distance; never fails, never NaN or infinite."""
    return native.lib().qv_tick_distance_raw(
        convert.real(distance, "distance"), convert.real(epsilon, "epsilon"),
        convert.real(delta, "delta"), convert.real(p, "p"), convert.real(epsilon_ref, "epsilon_ref"))


def tick_pair(metric_id, a, b, tier):
    """Tick distance on one tier of the distance between two points."""
    a_values, b_values, count = _point_pair(a, b)
    metric = convert.u32(metric_id, "metric_id")
    value = convert.tier(tier)
    return _double_result(lambda out: native.lib().qv_tick_pair(metric, a_values, b_values,
                                                                count, value, out))


def smooth_tick_distance(distance, tier, sharpness):
    """Logistic form of the tick distance."""
    value = convert.tier(tier)
    d = convert.real(distance, "distance")
    s = convert.real(sharpness, "sharpness")
    return _double_result(lambda out: native.lib().qv_smooth_tick_distance(d, value, s, out))


def normalize_ticks(ticks, normalization):
    """The ticks mapped under one of the NORMALIZATION_* ids, as a list."""
    values, count = convert.doubles(ticks, "ticks")
    out = (c_double * max(count, 1))()
    check(native.lib().qv_normalize_ticks(values, count,
                                          convert.u32(normalization, "normalization"), out))
    return out[:count]


def carry_rules(epsilons):
    """Whole-number carry count of each epsilon, as a list of ints."""
    values, count = convert.doubles(epsilons, "epsilons")
    (result,) = outputs([c_uint64], count,
                        lambda out, capacity, out_len: native.lib().qv_carry_rules(
                            values, count, out, capacity, out_len))
    return result


# Consensus, weights and progress ------------------------------------------------

def weighted_consensus(ticks, weights):
    """Weighted mean of the sources' tick vectors. `ticks` is a sequence of
    equally long rows (one per source) or a two-dimensional buffer."""
    tick_values, rows, cols = convert.matrix(ticks, "ticks")
    weight_values, weight_count = convert.doubles(weights, "weights")
    convert.same_length(rows, weight_count, "weights")
    out = (c_double * max(cols, 1))()
    check(native.lib().qv_weighted_consensus(tick_values, rows, cols, weight_values, out, cols))
    return out[:cols]


def simple_weight_update(weights, residuals, learning_rate, floor):
    """The updated, renormalized weights as a new list; `weights` itself is
    left as it was, also when the update fails."""
    weight_values, count = convert.doubles(weights, "weights", copy=True)
    residual_values, residual_count = convert.doubles(residuals, "residuals")
    convert.same_length(count, residual_count, "residuals")
    check(native.lib().qv_simple_weight_update(weight_values, residual_values, count,
                                               convert.real(learning_rate, "learning_rate"),
                                               convert.real(floor, "floor")))
    return weight_values[:count]


def progress_efficiency(count, step_length, path_length):
    """(count - 1) * step_length / path_length clamped to [0, 1]."""
    steps = convert.u64(count, "count")
    step = convert.real(step_length, "step_length")
    path = convert.real(path_length, "path_length")
    return _double_result(lambda out: native.lib().qv_progress_efficiency(steps, step, path, out))


def classify_regime(value, flag):
    """One of the REGIME_* codes from the sign of `value` and whether `flag`
    is set (a bool, or an int tested for non-zero)."""
    flag_value = convert.size(int(flag), "flag")
    return native.lib().qv_classify_regime(convert.real(value, "value"), flag_value)
