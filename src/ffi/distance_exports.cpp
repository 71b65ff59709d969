// Ladder distances: from a distance over a tier array or a ladder handle,
// from two points, and adaptively.
#include <span>

#include "core/ladder_distance.hpp"
#include "core/metric.hpp"
#include "ffi/frame.hpp"
#include "ffi/handles.hpp"

using namespace qv::ffi;
namespace core = qv::core;

// Writes one value per tier of the caller's tier array for the given distance, computed by
// core::ladder_distances.
extern "C" QV_API Status qv_ladder_distance(double distance, const Tier *tiers, size_t tier_count,
                                            double *out, size_t capacity) {
    return framed([&]() -> Status {
        if (missing(tiers, tier_count)) return null_pointer();
        if (missing(out, capacity)) return null_pointer();
        // Staged through a scratch copy when out shares memory with tiers, so every tier is read
        // as it was at the call.
        OutputArray<double> values(out, capacity, tier_count, Input{tiers, tier_count});
        const auto done = core::ladder_distances({tiers, tier_count}, distance, values.target());
        // Delivered before the result is checked, so a failure's partial output still reaches out.
        values.deliver();
        QV_TRY(done);
        return ok();
    });
}

// Gives the same values for a ladder held by a handle. Its tiers are library memory, so out goes
// to the core without staging.
extern "C" QV_API Status qv_ladder_distance_owned(const Ladder *ladder, double distance, double *out,
                                                  size_t capacity) {
    return framed([&]() -> Status {
        if (ladder == nullptr) return null_pointer();
        if (missing(out, capacity)) return null_pointer();
        QV_TRY(core::ladder_distances(core::weighted(ladder->core), distance, {out, capacity}));
        return ok();
    });
}

// The capacity is checked before, and the ladder and the distance are checked
// before anything is written, so no failure can leave a partial result
// behind.
extern "C" QV_API Status qv_ladder_pair(uint32_t metric_id, const double *a, const double *b, size_t len,
                                        const Ladder *ladder, double *out, size_t capacity,
                                        size_t *out_len) {
    return framed([&]() -> Status {
        // The metric and length are checked first, so an unknown metric is reported even when the
        // pointers are null.
        QV_TRY(core::check_metric(metric_id, len));
        if (ladder == nullptr || out_len == nullptr) return null_pointer();
        // The ladder's size goes to out_len before the room check, so a call with capacity 0 and a
        // null out is a size query.
        QV_CHECK(size_query(out_len, ladder->core.size(), capacity, out));
        if (missing(a, len) || missing(b, len)) return null_pointer();
        // Staged only when out overlaps a or b, the two arrays the core reads while writing.
        OutputArray<double> values(out, capacity, ladder->core.size(), Input{a, len}, Input{b, len});
        const auto done = core::ladder_pair_distances(metric_id, {a, len}, {b, len},
                                                      core::weighted(ladder->core), values.target());
        values.deliver();
        QV_TRY(done);
        return ok();
    });
}

extern "C" QV_API Status qv_adaptive_ladder_distance(double distance, const Tier *tiers,
                                                     size_t tier_count, double *out, size_t capacity,
                                                     AdaptiveLadderInfo *info) {
    return framed([&]() -> Status {
        if (missing(tiers, tier_count)) return null_pointer();
        if (missing(out, capacity)) return null_pointer();
        // info is required up front, even though it is written only after the core call succeeds.
        if (info == nullptr) return null_pointer();
        OutputArray<double> values(out, capacity, tier_count, Input{tiers, tier_count});
        auto stop = core::adaptive_ladder_distances({tiers, tier_count}, distance, values.target());
        values.deliver();
        QV_TRY(stop);
        // Field by field: the six padding bytes after stopped_early are the
        // caller's and are never written.
        info->evaluated = stop->evaluated;
        // Set to 0 when there is no stop index; has_stop_index is what tells that case apart from
        // a stop at index 0.
        info->stop_index = stop->stop_index.value_or(0);
        info->has_stop_index = stop->stop_index.has_value() ? 1 : 0;
        info->stopped_early = stop->stopped_early ? 1 : 0;
        return ok();
    });
}
