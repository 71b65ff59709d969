"""A small typed program that uses every public name of the package, for
mypy --strict to check the package's annotations from a user's side (the
test suite runs it too, so it also works). NumPy is needed for the batches'
types only where NumPy is installed; the program runs without it."""

from typing import Dict, List, Optional, Tuple, Union

import quorvane_ffi as qv
from quorvane_ffi import api, errors, handles, native


def ladders() -> Tuple[List[float], int]:
    tier: qv.Tier = qv.tier_new(0.5, 1.0, 1.0, 1.0)
    tiers: List[qv.Tier] = qv.geometric_ladder(0.01, 0.1, 10.0, 3, 1.0, 1.0)
    like: qv.TierLike = (0.5, 1.0, 1.0, 1.0)
    values: List[float] = qv.ladder_distance(0.5, tiers)
    adaptive: qv.AdaptiveDistance = qv.adaptive_ladder_distance(0.5, tiers)
    stop: Optional[int] = adaptive.stop_index
    with qv.Ladder(tiers) as ladder:
        ladder.validate()
        values += ladder.distance(0.25) + ladder.pair(qv.METRIC_EUCLIDEAN, [0.0], [0.5])
        many: qv.FloatRows = ladder.distance_many([0.1, 0.2])
        size: int = len(ladder) + len(many)
    with qv.Ladder.geometric(0.01, 0.1, 10.0, 3, 1.0, 1.0) as other:
        closed: bool = other.closed
    values += [qv.tick_distance(2.5, tier), qv.tick_distance(2.5, like),
               qv.tick_distance_raw(2.5, 0.5, 1.0, 1.0, 1.0),
               qv.tick_pair(qv.METRIC_ABSOLUTE, [0.0], [2.5], tier),
               qv.smooth_tick_distance(2.5, tier, 4.0),
               qv.absolute_distance([1.0], [2.0]), qv.euclidean_distance([0, 0], [3, 4]),
               qv.progress_efficiency(3, 1.0, 2.0)]
    values += qv.normalize_ticks([1.0, -2.0], qv.NORMALIZATION_MAX_ABS)
    values += qv.normalize_ticks([1.0], qv.NORMALIZATION_NONE)
    values += qv.normalize_ticks([1.0], qv.NORMALIZATION_TANH)
    values += qv.weighted_consensus([[1.0, 2.0], [3.0, 4.0]], [0.5, 0.5])
    values += qv.simple_weight_update([0.5, 0.5], [0.1, 0.2], 0.1, 0.01)
    carries: List[int] = qv.carry_rules([0.5, 2.5])
    regimes = {qv.REGIME_NONE, qv.REGIME_POSITIVE, qv.REGIME_FLAGGED, qv.REGIME_POSITIVE_FLAGGED}
    regime: int = qv.classify_regime(1.0, True)
    assert regime in regimes and (stop is None or stop >= 0) and not closed
    return values, size + sum(carries)


def coverage() -> Dict[str, object]:
    distance: qv.DistanceFunction = lambda r, s: abs(r[0] - s[0])
    with qv.CoverageMeter([1.0, 0.1], 1, distance=distance) as custom:
        custom.observe([0.0])
    with qv.CoverageMeter([1.0, 0.1], 2, qv.METRIC_EUCLIDEAN) as meter:
        admitted: List[bool] = meter.observe([0.0, 0.0])
        rows: qv.BoolRows = meter.observe_many([[0.5, 0.0], [2.0, 0.0]])
        data: bytes = meter.save()
        copy = qv.CoverageMeter.load(data)
        counts: List[int] = copy.counts()
        copy.close()
        return {"admitted": admitted, "rows": len(rows), "counts": counts,
                "tiers": meter.tier_count, "unique": meter.unique_representatives}


def events_and_promotions() -> Tuple[qv.Summary, List[bool]]:
    log = qv.EventLog(2)
    index: int = log.append(7, [1.0, 0.0])
    added: range = log.append_many([8, 9], [[1.0, 1.0], [0.0, 2.0]])
    payload, ticks = log.record(index)
    first: Optional[int] = log.first_event(0)
    following: Optional[int] = None if first is None else log.next_event(first, 0)
    chain: List[int] = list(log.events(1))
    summary: qv.Summary = log.compact_summary(0)
    assert not log.is_empty and log.tier_count == 2 and len(log) == 3
    assert payload == 7 and ticks and added and following is not None and chain
    log.close()
    counter = qv.PromotionCounter([2, 3])
    promoted: List[bool] = counter.step() + counter.step([True, False])
    steps: qv.BoolRows = counter.step_many(steps=2)
    counter.reset()
    quotas: List[int] = counter.quotas() + counter.counters()
    from_epsilons = qv.PromotionCounter.from_epsilons([0.5, 2.5])
    from_epsilons.close()
    assert len(steps) == 2 and quotas
    return summary, promoted


def failures() -> List[str]:
    seen: List[str] = []
    try:
        qv.tier_new(2.0, 2.0, 0.0, 1.0)
    except qv.InvalidArgumentError as error:
        seen.append("%d %s" % (error.status, error.message))
        reason: Union[qv.Reason, int, None] = error.reason
        index: Optional[int] = error.index
        seen.append("%r %r %s" % (reason, index, qv.reasons.BINDING_FIRST))
    try:
        qv.euclidean_distance([1j], [0.0])  # type: ignore[list-item]
    except qv.ConversionTypeError as refused:
        assert refused.reason is qv.Reason.CONVERSION_TYPE
    for kind in (qv.QuorvaneError, qv.NullPointerError, qv.BufferTooSmallError, qv.PanicError,
                 qv.ConversionError, qv.ConversionTypeError, qv.ConversionRangeError):
        seen.append(kind.__name__)
    statuses = [qv.STATUS_OK, qv.STATUS_NULL_POINTER, qv.STATUS_INVALID_ARGUMENT,
                qv.STATUS_BUFFER_TOO_SMALL, qv.STATUS_PANIC]
    seen += [qv.error_message(status) for status in statuses]
    seen.append(qv.last_error_message())
    try:
        raise qv.MissingExportError("qv_nothing", qv.library_path())
    except qv.MissingExportError as missing:
        seen.append(str(missing))
    seen.append(qv.LibraryNotFoundError.__name__)
    return seen


def packaging() -> str:
    library: native.Library = native.lib()
    version: Optional[Tuple[int, int, int]] = qv.version_info
    modules = (api.__name__, errors.__name__, handles.__name__, qv.native.__name__)
    return "%s %s %s %r %s" % (qv.__version__, version, library.path, modules, qv.library_path())


if __name__ == "__main__":
    print(ladders())
    print(coverage())
    print(events_and_promotions())
    print(failures())
    print(packaging())
