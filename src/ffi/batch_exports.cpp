// Batches: one call for many observations, appends, steps or distances.
//
// Each batch gives exactly what the loop of single calls it replaces gives,
// item by item: the same outputs, the same handle state, the same callback
// calls. Its own checks (every argument and every shape) all come before the
// first item, so a call that fails them changes nothing. The three stateful
// batches then apply their items in order through the same core operations
// the single calls use; an item that fails (a step past its depth limit, a
// refused allocation, a fault in a caller's distance function) ends the call
// with the answer the single call would have given, the items before it
// applied and counted in *out_done.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/batch.hpp"
#include "core/coverage/meter.hpp"
#include "core/event_log.hpp"
#include "core/ladder_distance.hpp"
#include "core/promotion.hpp"
#include "ffi/frame.hpp"
#include "ffi/handles.hpp"

using namespace qv::ffi;
namespace core = qv::core;

namespace {

Status refuse_overlap() {
    return report_core_error(core::CoreError::invalid_argument(core::kBatchOverlapRule));
}

// The number of items a batch has fully applied, written through out_done
// however the call ends (a contained fault included): 0 from the moment
// the pointer is known, then one more after each item.
class Progress {
public:
    explicit Progress(size_t *out_done) noexcept : out_(out_done) { *out_ = 0; }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress() { *out_ = done_; }

    void advance() noexcept { ++done_; }

private:
    size_t *out_;
    size_t done_ = 0;
};

}  // namespace

extern "C" QV_API Status qv_coverage_meter_observe_many(CoverageMeter *meter, const double *states,
                                                        size_t state_count, size_t state_len,
                                                        uint8_t *admitted, size_t admitted_capacity,
                                                        size_t *out_len, size_t *out_done) {
    return framed([&]() -> Status {
        if (meter == nullptr || out_len == nullptr || out_done == nullptr) return null_pointer();
        Progress progress(out_done);
        const size_t tiers = meter->core.tier_count();
        auto needed = core::batch_elements(state_count, tiers);
        QV_TRY(needed);
        // The states' checks come between the room and the admitted array,
        // as in a single observation.
        QV_CHECK(size_query(out_len, *needed, admitted_capacity));
        auto elements = core::batch_elements(state_count, state_len);
        QV_TRY(elements);
        if (missing(states, *elements)) return null_pointer();
        if (state_count > 0) QV_TRY(core::check_state_length(meter->core, state_len));
        if (missing(admitted, admitted_capacity)) return null_pointer();
        if (OutputArray<uint8_t>::overlapping(admitted, *needed, *needed, Input{states, *elements}))
            return refuse_overlap();
        if (state_count == 0) return ok();
        // As for a single observation: a distance function that calls back
        // into the meter it serves is refused as a fault.
        if (meter->observing) return contain_fault();
        const BusyScope observing(meter->observing);
        for (size_t k = 0; k < state_count; ++k, progress.advance())
            QV_TRY(core::observe(meter->core, {states + k * state_len, state_len},
                                 {admitted + k * tiers, tiers}));
        return ok();
    });
}

extern "C" QV_API Status qv_event_log_append_many(EventLog *log, const uint64_t *payloads,
                                                  const double *ticks, size_t event_count,
                                                  size_t ticks_len, size_t *out_first_index,
                                                  size_t *out_done) {
    return framed([&]() -> Status {
        if (log == nullptr || out_first_index == nullptr || out_done == nullptr) return null_pointer();
        Progress progress(out_done);
        auto elements = core::batch_elements(event_count, ticks_len);
        QV_TRY(elements);
        if (missing(payloads, event_count) || missing(ticks, *elements)) return null_pointer();
        const size_t tiers = log->core.tier_count();
        if (event_count > 0 && ticks_len != tiers)
            return report_core_error(
                core::CoreError::shape_mismatch(core::kTickVectorName, tiers, ticks_len));
        *out_first_index = log->core.size();
        for (size_t k = 0; k < event_count; ++k, progress.advance())
            QV_TRY(log->core.append(payloads[k], {ticks + k * ticks_len, ticks_len}));
        return ok();
    });
}

extern "C" QV_API Status qv_promotion_counter_step_many(PromotionCounter *counter,
                                                        const uint8_t *event_flags, size_t step_count,
                                                        size_t flag_count, uint8_t *promoted,
                                                        size_t promoted_capacity, size_t *out_len,
                                                        size_t *out_done) {
    return framed([&]() -> Status {
        if (counter == nullptr || out_len == nullptr || out_done == nullptr) return null_pointer();
        Progress progress(out_done);
        const size_t n = counter->core.tier_count();
        auto needed = core::batch_elements(step_count, n);
        QV_TRY(needed);
        QV_CHECK(size_query(out_len, *needed, promoted_capacity, promoted));
        auto flag_elements = core::batch_elements(step_count, flag_count);
        QV_TRY(flag_elements);
        if (missing(event_flags, *flag_elements)) return null_pointer();
        // A non-null pointer means flags are given, even with a count of 0.
        if (step_count > 0 && event_flags != nullptr && flag_count != n)
            return report_core_error(
                core::CoreError::shape_mismatch(core::kEventFlagsName, n, flag_count));
        if (OutputArray<uint8_t>::overlapping(promoted, *needed, *needed,
                                              Input{event_flags, *flag_elements}))
            return refuse_overlap();
        std::optional<std::span<const std::uint8_t>> flags;
        for (size_t k = 0; k < step_count; ++k, progress.advance()) {
            if (event_flags != nullptr) flags.emplace(event_flags + k * flag_count, flag_count);
            QV_TRY(core::promotion_step(counter->core, flags,
                                        std::span<std::uint8_t>{promoted + k * n, n}));
        }
        return ok();
    });
}

extern "C" QV_API Status qv_ladder_distance_many(const Ladder *ladder, const double *distances,
                                                 size_t distance_count, double *out, size_t capacity,
                                                 size_t *out_len) {
    return framed([&]() -> Status {
        if (ladder == nullptr || out_len == nullptr) return null_pointer();
        auto needed = core::batch_elements(distance_count, ladder->core.size());
        QV_TRY(needed);
        QV_CHECK(size_query(out_len, *needed, capacity, out));
        if (missing(distances, distance_count)) return null_pointer();
        if (OutputArray<double>::overlapping(out, *needed, *needed, Input{distances, distance_count}))
            return refuse_overlap();
        QV_TRY(core::ladder_distance_rows(core::weighted(ladder->core), {distances, distance_count},
                                          {out, *needed}));
        return ok();
    });
}
