// Ticks on one tier, their smooth form, tick normalisation and carry rules.
#include <algorithm>

#include "core/metric.hpp"
#include "core/quota.hpp"
#include "core/ticks.hpp"
#include "ffi/frame.hpp"

using namespace qv::ffi;
namespace core = qv::core;

extern "C" QV_API Status qv_tick_distance(double distance, Tier tier, double *out) {
    return framed([&]() -> Status {
        // out is checked first, so a null out reports null_pointer even when the distance or tier
        // would be refused.
        if (out == nullptr) return null_pointer();
        auto value = core::tick_distance(distance, tier);
        QV_TRY(value);
        *out = *value;
        return ok();
    });
}

// Plain value export: no frame, no status, nothing to contain.
extern "C" QV_API double qv_tick_distance_raw(double distance, double epsilon, double delta, double p,
                                              double epsilon_ref) {
    return core::tick_distance_raw(distance, epsilon, delta, p, epsilon_ref);
}

extern "C" QV_API Status qv_tick_pair(uint32_t metric_id, const double *a, const double *b, size_t len,
                                      Tier tier, double *out) {
    return framed([&]() -> Status {
        if (out == nullptr) return null_pointer();
        // The metric rule comes before the points: an unknown id or an
        // absolute metric with len != 1 is reported even for null points.
        QV_TRY(core::check_metric(metric_id, len));
        if (missing(a, len) || missing(b, len)) return null_pointer();
        // The point distance goes straight into tick_distance, so a distance the tier rule
        // refuses, such as the one from a = 1e200 and b = -1e200 on the Euclidean metric, is
        // reported as an invalid distance rather than as a metric fault.
        auto value = core::tick_distance(core::point_distance(metric_id, a, b, len), tier);
        QV_TRY(value);
        *out = *value;
        return ok();
    });
}

extern "C" QV_API Status qv_smooth_tick_distance(double distance, Tier tier, double sharpness,
                                                 double *out) {
    return framed([&]() -> Status {
        if (out == nullptr) return null_pointer();
        auto value = core::smooth_tick_distance(distance, tier, sharpness);
        QV_TRY(value);
        *out = *value;
        return ok();
    });
}

extern "C" QV_API Status qv_normalize_ticks(const double *ticks, size_t len, uint32_t normalization,
                                            double *out) {
    return framed([&]() -> Status {
        // The id is checked before the length, so an unknown id is reported even for len 0 with
        // null arrays.
        QV_TRY(core::check_normalization(normalization));
        // An empty input succeeds without reading ticks or writing out, which may then both be
        // null.
        if (len == 0) return ok();
        if (ticks == nullptr || out == nullptr) return null_pointer();
        OutputArray<double> normalized(out, len, len, Input{ticks, len});
        const auto done = core::normalize_ticks({ticks, len}, normalization, normalized.target());
        // deliver() runs before the normalisation's status is checked, so it happens on failure as
        // well as on success.
        normalized.deliver();
        QV_TRY(done);
        return ok();
    });
}

extern "C" QV_API Status qv_carry_rules(const double *epsilons, size_t epsilon_count, uint64_t *out,
                                        size_t capacity, size_t *out_len) {
    return framed([&]() -> Status {
        if (missing(epsilons, epsilon_count)) return null_pointer();
        if (out_len == nullptr) return null_pointer();
        // The counts are built before the room is checked, so a size query with capacity 0 still
        // computes them.
        auto counts = core::carry_rules({epsilons, epsilon_count});
        QV_TRY(counts);
        QV_CHECK(size_query(out_len, counts->size(), capacity, out));
        std::copy(counts->begin(), counts->end(), out);
        return ok();
    });
}
