// Coverage meter handles: construction, observation and queries.
#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "core/coverage.hpp"
#include "ffi/frame.hpp"

using namespace qv::ffi;
namespace core = qv::core;

// The core meter with the state dimension, the distance and a scratch copy of
// the state under observation, sized once at creation so that an observation
// that stores nothing allocates nothing.
struct qv_coverage_meter {
    core::Coverage meter;
    std::vector<double> scratch_state;
    std::size_t dimension = 0;
    core::CoverageMetric metric;
    bool observing = false;  // set while an observation runs
};

namespace {

// The steps both constructors share once their own checks have passed:
// the core meter from the epsilons, then the scratch array, then the handle.
Status finish_meter(const double *epsilons, size_t epsilon_count, size_t dimension,
                    const core::CoverageMetric &metric, CoverageMeter **out_meter) {
    // A caller's function is always walked: no grids to keep.
    const auto search = metric.function != nullptr ? core::CoverageSearch::scan : core::CoverageSearch::indexed;
    auto built = core::make_coverage(std::span<const double>(epsilons, epsilon_count), search);
    QV_TRY(built);
    auto handle = std::make_unique<CoverageMeter>();
    handle->meter = std::move(*built);
    handle->scratch_state.resize(dimension);  // a size not expressible in bytes throws: "panic"
    handle->dimension = dimension;
    handle->metric = metric;
    *out_meter = handle.release();
    return ok();
}

}  // namespace

extern "C" QV_API Status qv_coverage_meter_new(const double *epsilons, size_t epsilon_count,
                                               size_t dimension, uint32_t metric_id,
                                               CoverageMeter **out_meter) {
    return framed([&]() -> Status {
        if (out_meter == nullptr) return null_pointer();
        *out_meter = nullptr;
        if (missing(epsilons, epsilon_count)) return null_pointer();
        if (dimension == 0) return bare_failure(core::kCoverageDimensionRule);
        if (const char *rule = core::coverage_metric_rule(metric_id, dimension)) return bare_failure(rule);
        return finish_meter(epsilons, epsilon_count, dimension, core::CoverageMetric{metric_id, nullptr, nullptr},
                            out_meter);
    });
}

extern "C" QV_API Status qv_coverage_meter_new_with_callback(const double *epsilons, size_t epsilon_count,
                                                             size_t dimension,
                                                             qv_coverage_distance_fn distance,
                                                             void *context, CoverageMeter **out_meter) {
    return framed([&]() -> Status {
        if (out_meter == nullptr) return null_pointer();
        *out_meter = nullptr;
        if (missing(epsilons, epsilon_count)) return null_pointer();
        if (distance == nullptr) return null_pointer();
        if (dimension == 0) return bare_failure(core::kCoverageDimensionRule);
        return finish_meter(epsilons, epsilon_count, dimension, core::CoverageMetric{0, distance, context},
                            out_meter);
    });
}

extern "C" QV_API void qv_coverage_meter_free(CoverageMeter *meter) { delete meter; }

extern "C" QV_API Status qv_coverage_meter_observe(CoverageMeter *meter, const double *state,
                                                   size_t state_len, uint8_t *admitted,
                                                   size_t admitted_capacity, size_t *out_len) {
    return framed([&]() -> Status {
        if (meter == nullptr || out_len == nullptr) return null_pointer();
        const size_t tiers = meter->meter.tier_count();
        *out_len = tiers;
        if (admitted_capacity < tiers)
            return report_core_error(core::CoreError::buffer_too_small(tiers, admitted_capacity));
        if (missing(state, state_len)) return null_pointer();
        if (state_len != meter->dimension)
            return report_core_error(
                core::CoreError::shape_mismatch(core::kCoverageStateName, meter->dimension, state_len));
        if (missing(admitted, admitted_capacity)) return null_pointer();
        // A distance function that calls back into the meter it serves would
        // overwrite the state under observation: refused as a fault.
        if (meter->observing) return contain_fault();
        meter->observing = true;
        struct Done {
            bool &flag;
            ~Done() { flag = false; }
        } done{meter->observing};
        std::copy(state, state + state_len, meter->scratch_state.begin());
        QV_TRY(core::observe(meter->meter, meter->metric, meter->scratch_state,
                             std::span<uint8_t>(admitted, tiers)));
        return ok();
    });
}

extern "C" QV_API Status qv_coverage_meter_counts(const CoverageMeter *meter, size_t *counts,
                                                  size_t capacity, size_t *out_len) {
    return framed([&]() -> Status {
        if (meter == nullptr || out_len == nullptr) return null_pointer();
        const size_t tiers = meter->meter.tier_count();
        *out_len = tiers;
        if (capacity < tiers) return report_core_error(core::CoreError::buffer_too_small(tiers, capacity));
        if (missing(counts, capacity)) return null_pointer();
        for (size_t i = 0; i < tiers; ++i) counts[i] = meter->meter.tier_members[i].size();
        return ok();
    });
}

extern "C" QV_API Status qv_coverage_meter_tier_count(const CoverageMeter *meter, size_t *out_count) {
    return accessor(meter, out_count, [](const CoverageMeter &m) { return m.meter.tier_count(); });
}

extern "C" QV_API Status qv_coverage_meter_unique_representatives(const CoverageMeter *meter,
                                                                  size_t *out_count) {
    return accessor(meter, out_count, [](const CoverageMeter &m) { return m.meter.stored_count(); });
}
