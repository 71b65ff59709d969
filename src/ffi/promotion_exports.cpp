// Promotion counters: construction from quotas or epsilons, stepping, reset
// and the two array readers.
#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/promotion.hpp"
#include "ffi/frame.hpp"

using namespace qv::ffi;
namespace core = qv::core;

// The caller's opaque handle: the counter's quotas and counts.
struct qv_promotion_counter : core::PromotionCounts {};

namespace {

// Stores a newly built counter, or null after a rule failure.
Status deliver(core::Result<core::PromotionCounts> built, PromotionCounter **out_counter) {
    if (!built) {
        *out_counter = nullptr;
        return report_core_error(built.error());
    }
    *out_counter = new PromotionCounter{std::move(*built)};
    return ok();
}

// Shared opening of every export that writes one value per tier: null
// checks, the tier count written out, then the capacity compared with it.
template <class Body>
Status per_tier_output(const PromotionCounter *counter, std::size_t capacity, size_t *out_len,
                       Body &&body) {
    if (counter == nullptr || out_len == nullptr) return null_pointer();
    const std::size_t n = counter->counters.size();
    *out_len = n;
    if (capacity < n) return report_core_error(core::CoreError::buffer_too_small(n, capacity));
    return body(n);
}

Status copy_per_tier(const PromotionCounter *counter, const std::vector<std::uint64_t> PromotionCounter::*member,
                     uint64_t *out, size_t capacity, size_t *out_len) {
    return per_tier_output(counter, capacity, out_len, [&](std::size_t n) -> Status {
        if (missing(out, capacity)) return null_pointer();
        std::copy_n((counter->*member).data(), n, out);
        return ok();
    });
}

}  // namespace

extern "C" QV_API Status qv_promotion_counter_new(const uint64_t *quotas, size_t quota_count,
                                                  PromotionCounter **out_counter) {
    return framed([&]() -> Status {
        if (out_counter == nullptr) return null_pointer();
        if (missing(quotas, quota_count)) return null_pointer();
        // Sized first: a count whose byte size cannot be expressed is a
        // contained fault before the caller's array is read.
        std::vector<std::uint64_t> copy(quota_count);
        if (quota_count > 0) std::copy_n(quotas, quota_count, copy.data());
        return deliver(core::promotion_counter(std::move(copy)), out_counter);
    });
}

extern "C" QV_API Status qv_promotion_counter_from_epsilons(const double *epsilons, size_t epsilon_count,
                                                            PromotionCounter **out_counter) {
    return framed([&]() -> Status {
        if (out_counter == nullptr) return null_pointer();
        if (missing(epsilons, epsilon_count)) return null_pointer();
        return deliver(core::promotion_counter_from_epsilons({epsilons, epsilon_count}), out_counter);
    });
}

extern "C" QV_API void qv_promotion_counter_free(PromotionCounter *counter) { delete counter; }

extern "C" QV_API Status qv_promotion_counter_step(PromotionCounter *counter, const uint8_t *event_flags,
                                                   size_t flag_count, uint8_t *promoted, size_t promoted_len,
                                                   size_t *out_len) {
    return framed([&]() -> Status {
        return per_tier_output(counter, promoted_len, out_len, [&](std::size_t n) -> Status {
            if (missing(event_flags, flag_count)) return null_pointer();
            if (missing(promoted, promoted_len)) return null_pointer();
            // A non-null pointer means flags are given, even with a count of 0.
            std::optional<std::span<const std::uint8_t>> flags;
            if (event_flags != nullptr) flags.emplace(event_flags, flag_count);
            QV_TRY(core::promotion_step(*counter, flags, std::span<std::uint8_t>{promoted, n}));
            return ok();
        });
    });
}

extern "C" QV_API Status qv_promotion_counter_reset(PromotionCounter *counter) {
    return framed([&]() -> Status {
        if (counter == nullptr) return null_pointer();
        core::promotion_reset(*counter);
        return ok();
    });
}

extern "C" QV_API Status qv_promotion_counter_counters(const PromotionCounter *counter, uint64_t *out,
                                                       size_t capacity, size_t *out_len) {
    return framed([&]() -> Status {
        return copy_per_tier(counter, &PromotionCounter::counters, out, capacity, out_len);
    });
}

extern "C" QV_API Status qv_promotion_counter_quotas(const PromotionCounter *counter, uint64_t *out,
                                                     size_t capacity, size_t *out_len) {
    return framed([&]() -> Status {
        return copy_per_tier(counter, &PromotionCounter::quotas, out, capacity, out_len);
    });
}
