#include "core/promotion.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/quota.hpp"

namespace qv::core {

Result<PromotionCounts> promotion_counter(std::vector<std::uint64_t> quotas) {
    if (quotas.empty()) return CoreError::empty_ladder();
    if (std::find(quotas.begin(), quotas.end(), std::uint64_t{0}) != quotas.end())
        return CoreError::invalid_argument(kPromotionQuotaRule);
    std::vector<std::uint64_t> counters(quotas.size(), 0);
    return PromotionCounts{std::move(quotas), std::move(counters)};
}

Result<PromotionCounts> promotion_counter_from_epsilons(std::span<const double> epsilons) {
    if (epsilons.empty()) return CoreError::empty_ladder();
    auto quotas = quotas_from_epsilons(epsilons);
    if (!quotas) return quotas.error();
    return promotion_counter(std::move(*quotas));
}

Result<void> promotion_step(PromotionCounts &counter,
                            std::optional<std::span<const std::uint8_t>> flags,
                            std::span<std::uint8_t> promoted) {
    std::uint64_t *const count = counter.counters.data();
    const std::uint64_t *const quota = counter.quotas.data();
    const std::size_t n = counter.counters.size();
    if (counter.quotas.size() != n) throw std::logic_error("promotion counter arrays differ in length");
    if (promoted.size() < n) return CoreError::buffer_too_small(n, promoted.size());
    if (flags && flags->size() != n) return CoreError::shape_mismatch(kEventFlagsName, n, flags->size());
    const std::uint8_t *const flag = flags ? flags->data() : nullptr;
    std::uint8_t *const mark = promoted.data();

    std::fill_n(mark, n, std::uint8_t{0});
    for (std::size_t j = 0; j < n; ++j)
        if (flag == nullptr || flag[j] == 0) count[j] = saturating_increment(count[j]);

    // The walk goes upwards, so a carry is examined later in the same pass
    // and one pass carries through as many tiers as needed.
    for (std::size_t passes = 0;;) {
        bool promoted_any = false;
        for (std::size_t j = 0; j < n; ++j) {
            if (count[j] < quota[j]) continue;
            count[j] = 0;
            mark[j] = 1;
            promoted_any = true;
            if (j + 1 < n) count[j + 1] = saturating_increment(count[j + 1]);
        }
        if (!promoted_any) break;
        if (++passes == kMaxPromotingPasses) return CoreError::invalid_argument(kPromotionDepthRule);
    }

    // Last: a flagged tier may have been promoted by a carry (and is reported
    // so), but whatever it holds now is discarded.
    if (flag != nullptr)
        for (std::size_t j = 0; j < n; ++j)
            if (flag[j] != 0) count[j] = 0;
    return success();
}

void promotion_reset(PromotionCounts &counter) {
    std::fill(counter.counters.begin(), counter.counters.end(), std::uint64_t{0});
}

}  // namespace qv::core
