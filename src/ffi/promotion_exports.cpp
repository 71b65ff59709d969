// Promotion counters: construction from quotas or epsilons, stepping, reset
// and the two array readers.
#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/numeric.hpp"
#include "core/promotion.hpp"
#include "ffi/frame.hpp"
#include "ffi/handles.hpp"

using namespace qv::ffi;
namespace core = qv::core;

namespace {

// Stores a newly built counter, or null after a rule failure.
Status deliver(core::Result<core::PromotionCounter> built, PromotionCounter **out_counter) {
    // Every caller has already checked out_counter for null. On a rule failure *out_counter is set
    // to null before the error is reported.
    if (!built) {
        *out_counter = nullptr;
        return report_core_error(built.error());
    }
    *out_counter = new PromotionCounter{std::move(*built)};
    return ok();
}

// One array of a counter, one value per tier, behind the size query.
Status copy_per_tier(std::span<const std::uint64_t> values, uint64_t *out, size_t capacity,
                     size_t *out_len) {
    // size_query takes the value count, the capacity and out, and returns early unless the copy
    // may go ahead; only then are all values copied.
    QV_CHECK(size_query(out_len, values.size(), capacity, out));
    std::copy(values.begin(), values.end(), out);
    return ok();
}

// A step whose promoted array lies over its flags: staged. Kept apart, so
// that the usual step carries none of its weight.
[[gnu::noinline]] Status staged_step(PromotionCounter &counter, std::span<const std::uint8_t> flags,
                                     std::span<std::uint8_t> out) {
    // promotion_step writes into promoted.target() rather than straight into out, and deliver()
    // runs before the step's result is checked, so whatever the step wrote reaches the caller's
    // array even when the step failed.
    OutputArray<std::uint8_t> promoted(out.data(), out.size(), out.size(),
                                       Input{flags.data(), flags.size()});
    const auto done = core::promotion_step(counter.core, flags, promoted.target());
    promoted.deliver();
    QV_TRY(done);
    return ok();
}

}  // namespace

extern "C" QV_API Status qv_promotion_counter_new(const uint64_t *quotas, size_t quota_count,
                                                  PromotionCounter **out_counter) {
    return framed([&]() -> Status {
        if (out_counter == nullptr) return null_pointer();
        if (missing(quotas, quota_count)) return null_pointer();
        // A count no array could hold is a fault before the caller's array
        // is read.
        if (quota_count > core::max_elements<std::uint64_t>()) return contain_fault();
        // The quotas are copied into a vector that the core builder receives.
        return deliver(core::promotion_counter_from_quotas(
                           std::vector<std::uint64_t>(quotas, quotas + quota_count)),
                       out_counter);
    });
}

extern "C" QV_API Status qv_promotion_counter_from_epsilons(const double *epsilons, size_t epsilon_count,
                                                            PromotionCounter **out_counter) {
    return framed([&]() -> Status {
        if (out_counter == nullptr) return null_pointer();
        if (missing(epsilons, epsilon_count)) return null_pointer();
        // The epsilons are passed as a span over the caller's array; the core builder reads them
        // from there.
        return deliver(core::promotion_counter_from_epsilons({epsilons, epsilon_count}), out_counter);
    });
}

// Deleting a null handle does nothing.
extern "C" QV_API void qv_promotion_counter_free(PromotionCounter *counter) { delete counter; }

extern "C" QV_API Status qv_promotion_counter_step(PromotionCounter *counter, const uint8_t *event_flags,
                                                   size_t flag_count, uint8_t *promoted,
                                                   size_t promoted_len, size_t *out_len) {
    return framed([&]() -> Status {
        if (counter == nullptr || out_len == nullptr) return null_pointer();
        // The promoted array always holds one entry per tier of the counter.
        const size_t n = counter->core.tier_count();
        // The size query runs before the flags are checked, so a caller can learn the needed
        // length without supplying event flags.
        QV_CHECK(size_query(out_len, n, promoted_len, promoted));
        // A null event_flags is accepted here only when missing lets it pass; in that case flags
        // stays empty and promotion_step receives no flags.
        if (missing(event_flags, flag_count)) return null_pointer();
        // A non-null pointer means flags are given, even with a count of 0.
        std::optional<std::span<const std::uint8_t>> flags;
        if (event_flags != nullptr) flags.emplace(event_flags, flag_count);
        // The staged path is taken only when flag_count equals the tier count and the flags
        // overlap the promoted array; for example, with 3 tiers, 3 flags and promoted pointing at
        // event_flags, the step goes through staged_step.
        if (flag_count == n &&
            OutputArray<std::uint8_t>::overlapping(promoted, n, n, Input{event_flags, flag_count}))
            return staged_step(*counter, {event_flags, flag_count}, {promoted, n});
        // Without overlap, promotion_step writes straight into the caller's first n promoted
        // entries.
        QV_TRY(core::promotion_step(counter->core, flags, std::span<std::uint8_t>{promoted, n}));
        return ok();
    });
}

extern "C" QV_API Status qv_promotion_counter_reset(PromotionCounter *counter) {
    return framed([&]() -> Status {
        if (counter == nullptr) return null_pointer();
        // The reset cannot fail here, so only a null handle is refused.
        core::promotion_reset(counter->core);
        return ok();
    });
}

extern "C" QV_API Status qv_promotion_counter_counters(const PromotionCounter *counter, uint64_t *out,
                                                       size_t capacity, size_t *out_len) {
    return framed([&]() -> Status {
        if (counter == nullptr || out_len == nullptr) return null_pointer();
        // Copies one counter value per tier behind the size query.
        return copy_per_tier(counter->core.counters(), out, capacity, out_len);
    });
}

extern "C" QV_API Status qv_promotion_counter_quotas(const PromotionCounter *counter, uint64_t *out,
                                                     size_t capacity, size_t *out_len) {
    return framed([&]() -> Status {
        if (counter == nullptr || out_len == nullptr) return null_pointer();
        // Copies one quota per tier behind the size query.
        return copy_per_tier(counter->core.quotas(), out, capacity, out_len);
    });
}
