#include "core/promotion.hpp"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <utility>

#include "core/numeric.hpp"
#include "core/quota.hpp"

namespace qv::core {

Result<PromotionCounter> promotion_counter_from_quotas(std::vector<std::uint64_t> quotas) {
    if (quotas.empty()) return CoreError::empty_ladder();
    if (!std::all_of(quotas.begin(), quotas.end(), quota_accepted))
        return CoreError::invalid_argument(kPromotionQuotaRule);
    std::vector<std::uint64_t> counters(quotas.size(), 0);
    return PromotionCounter{std::move(quotas), std::move(counters)};
}

Result<PromotionCounter> promotion_counter_from_epsilons(std::span<const double> epsilons) {
    if (epsilons.empty()) return CoreError::empty_ladder();
    auto quotas = quotas_from_epsilons(epsilons);
    if (!quotas) return quotas.error();
    return promotion_counter_from_quotas(std::move(*quotas));
}

namespace detail {

void throw_mismatched_arrays() { throw std::logic_error("promotion counter arrays differ in length"); }

Result<void> promotion_passes(PromotionCounter &counter, const std::uint8_t *flag, std::uint8_t *mark) {
    std::uint64_t *const count = counter.counters_.data();
    const std::uint64_t *const quota = counter.quotas_.data();
    const std::size_t n = counter.counters_.size();
    // A quota of 0 promotes its tier on every pass: the passes run on until
    // the limit, and the step fails with whatever they have done by then.
    std::fill_n(mark, n, std::uint8_t{0});
    // The advance (every unflagged tier grows by one) rides on the first
    // pass: both only ever add one, saturating, so their order does not
    // matter. The walk goes upwards, so one pass carries through as many
    // tiers as needed.
    bool promoted_any =
        flag == nullptr
            ? carry_walk<false>(count, quota, mark, 0, n, [](std::size_t) { return std::uint64_t{1}; })
            : carry_walk<false>(count, quota, mark, 0, n, [flag](std::size_t j) {
                  return static_cast<std::uint64_t>(flag[j] == 0);
              });
    for (std::size_t passes = 0; promoted_any;) {
        if (++passes == kMaxPromotingPasses) return CoreError::invalid_argument(kPromotionDepthRule);
        // A pass promotes something exactly when some tier is due as it
        // starts; tiers below the first due one are left as they are.
        std::size_t first_due = 0;
        while (first_due < n && count[first_due] < quota[first_due]) ++first_due;
        promoted_any = first_due < n && carry_walk<false>(count, quota, mark, first_due, n,
                                                          [](std::size_t) { return std::uint64_t{0}; });
    }

    // Last: a flagged tier may have been promoted by a carry (and is reported
    // so), but whatever it holds now is discarded.
    if (flag != nullptr)
        for (std::size_t j = 0; j < n; ++j) count[j] = flag[j] != 0 ? 0 : count[j];
    return success();
}

}  // namespace detail

void promotion_reset(PromotionCounter &counter) {
    std::fill(counter.counters_.begin(), counter.counters_.end(), std::uint64_t{0});
}

PromotionCounter restore_promotion_counter(std::vector<std::uint64_t> quotas,
                                           std::vector<std::uint64_t> counters) {
    // What the caller has checked, checked again in debug builds.
    assert(!quotas.empty() && counters.size() == quotas.size());
    for (std::size_t j = 0; j < quotas.size(); ++j) assert(quotas[j] >= 1 && counters[j] < quotas[j]);
    return PromotionCounter{std::move(quotas), std::move(counters)};
}

}  // namespace qv::core
