// Coverage meter handles: construction, observation and queries.
#include <utility>
#include <span>

#include "core/coverage/meter.hpp"
#include "ffi/frame.hpp"
#include "ffi/handles.hpp"

using namespace qv::ffi;
namespace core = qv::core;

namespace {

// What both constructors share once their pointer checks have passed: the
// core meter (its rules checked as it is made), then the handle.
Status finish_meter(const double *epsilons, size_t epsilon_count, size_t dimension,
                    const core::CoverageMetric &metric, CoverageMeter **out_meter) {
    // The core checks the epsilons, dimension and metric. On failure its status is returned and
    // *out_meter stays null, because both callers null it first.
    auto built =
        core::make_coverage_meter(std::span<const double>(epsilons, epsilon_count), dimension, metric);
    QV_TRY(built);
    *out_meter = new CoverageMeter{std::move(*built)};
    // Reached only after the handle is stored. If the allocation above throws, the frame reports a
    // panic and *out_meter is still null.
    return ok();
}

}  // namespace

// Builds a meter that uses the built-in metric chosen by metric_id. The caller owns the handle and
// releases it with qv_coverage_meter_free.
extern "C" QV_API Status qv_coverage_meter_new(const double *epsilons, size_t epsilon_count,
                                               size_t dimension, uint32_t metric_id,
                                               CoverageMeter **out_meter) {
    return framed([&]() -> Status {
        if (out_meter == nullptr) return null_pointer();
        *out_meter = nullptr;
        // *out_meter was nulled just above, so this failure and every later one leaves the caller
        // holding a null handle.
        if (missing(epsilons, epsilon_count)) return null_pointer();
        return finish_meter(epsilons, epsilon_count, dimension,
                            core::CoverageMetric::built_in(metric_id), out_meter);
    });
}

// Same as qv_coverage_meter_new, but distances come from the caller's function, with context
// handed to CoverageMetric::caller along with it.
extern "C" QV_API Status qv_coverage_meter_new_with_callback(const double *epsilons,
                                                             size_t epsilon_count, size_t dimension,
                                                             qv_coverage_distance_fn distance,
                                                             void *context, CoverageMeter **out_meter) {
    return framed([&]() -> Status {
        if (out_meter == nullptr) return null_pointer();
        *out_meter = nullptr;
        if (missing(epsilons, epsilon_count)) return null_pointer();
        if (distance == nullptr) return null_pointer();
        return finish_meter(epsilons, epsilon_count, dimension,
                            core::CoverageMetric::caller(distance, context), out_meter);
    });
}

// A null handle is accepted and does nothing.
extern "C" QV_API void qv_coverage_meter_free(CoverageMeter *meter) { delete meter; }

extern "C" QV_API Status qv_coverage_meter_observe(CoverageMeter *meter, const double *state,
                                                   size_t state_len, uint8_t *admitted,
                                                   size_t admitted_capacity, size_t *out_len) {
    return framed([&]() -> Status {
        // Checks run in this order: handle and out_len, then the tier count written to out_len,
        // then room, state, state length and finally the admitted array.
        if (meter == nullptr || out_len == nullptr) return null_pointer();
        const size_t tiers = meter->core.tier_count();
        // The state's checks come between the room and the admitted array.
        QV_CHECK(size_query(out_len, tiers, admitted_capacity));
        // state may be null only when state_len is 0, and check_state_length still decides whether
        // that length matches the meter.
        if (missing(state, state_len)) return null_pointer();
        QV_TRY(core::check_state_length(meter->core, state_len));
        if (missing(admitted, admitted_capacity)) return null_pointer();
        // A distance function that calls back into the meter it serves would
        // overwrite the state under observation: refused as a fault.
        if (meter->observing) return contain_fault();
        // Sets observing for the rest of this body and clears it on every exit, including a thrown
        // fault or a thread unwind out of the distance function.
        const BusyScope observing(meter->observing);
        // admitted is passed as exactly tiers elements rather than its capacity, so entries past
        // the tier count are never touched.
        QV_TRY(core::observe(meter->core, std::span<const double>(state, state_len),
                             std::span<uint8_t>(admitted, tiers)));
        return ok();
    });
}

extern "C" QV_API Status qv_coverage_meter_counts(const CoverageMeter *meter, size_t *counts,
                                                  size_t capacity, size_t *out_len) {
    return framed([&]() -> Status {
        if (meter == nullptr || out_len == nullptr) return null_pointer();
        const size_t tiers = meter->core.tier_count();
        // The tier count goes to out_len first, so a call with capacity 0 and a null counts only
        // reports that count.
        QV_CHECK(size_query(out_len, tiers, capacity, counts));
        // One count per tier, read from the core in tier order.
        for (size_t i = 0; i < tiers; ++i) counts[i] = meter->core.tier_size(i);
        return ok();
    });
}

// For these accessors, a null handle or a null out-pointer is the only possible failure.
extern "C" QV_API Status qv_coverage_meter_tier_count(const CoverageMeter *meter, size_t *out_count) {
    return accessor(meter, out_count, [](const CoverageMeter &m) { return m.core.tier_count(); });
}

extern "C" QV_API Status qv_coverage_meter_dimension(const CoverageMeter *meter, size_t *out_dimension) {
    return accessor(meter, out_dimension, [](const CoverageMeter &m) { return m.core.dimension(); });
}

extern "C" QV_API Status qv_coverage_meter_unique_representatives(const CoverageMeter *meter,
                                                                  size_t *out_count) {
    return accessor(meter, out_count, [](const CoverageMeter &m) { return m.core.stored_count(); });
}
