// Ladder validation: the all-rules pass that runs first must accept exactly
// the ladders the ordered walk accepts, and a failing ladder must still be
// reported at its first failing tier with that tier's first broken rule.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/ladder.hpp"
#include "core/ladder_sse2.hpp"

using namespace qv::core;

namespace {

// The rules walked one after the other, as written: the first failure is the
// answer.
std::optional<std::string> first_failure(const std::vector<Tier> &tiers) {
    for (std::size_t i = 0; i < tiers.size(); ++i) {
        if (auto fields = check_tier_at(tiers[i], i); !fields) return fields.error().message();
        if (i == 0) continue;
        if (!(tiers[i].epsilon > tiers[i - 1].epsilon))
            return CoreError::invalid_tier(i, kEpsilonIncreasingRule).message();
        if (!(tiers[i].delta > tiers[i - 1].delta))
            return CoreError::invalid_tier(i, kDeltaIncreasingRule).message();
    }
    return std::nullopt;
}

}  // namespace

TEST(LadderValidation, AllRulesPassAgreesWithTheOrderedWalk) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Values at the edges of every rule: zeros of both signs, the smallest
    // subnormal, the largest finite double, infinities and NaN.
    const double specials[] = {0.0, -0.0, 4.9e-324, DBL_MAX, -DBL_MAX, inf, -inf, nan, -1.0};
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<std::size_t> length(1, 9), pick(0, 8), coin(0, 3);
    std::size_t valid = 0, invalid = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<Tier> tiers(length(rng));
        for (std::size_t i = 0; i < tiers.size(); ++i) {
            const double e = std::ldexp(1.0, static_cast<int>(i));
            tiers[i] = Tier{e, 1.5 * e, 0.5, 1.0};
        }
        // Break nothing (a quarter of the ladders), or one to three fields:
        // a special value, or a copy of a neighbour's field (equal values).
        for (std::size_t k = coin(rng); k > 0; --k) {
            const std::size_t i = pick(rng) % tiers.size(), field = pick(rng) % 4;
            double *slot = &tiers[i].epsilon + field;
            if (coin(rng) == 0 && i > 0)
                *slot = *(&tiers[i - 1].epsilon + field);
            else if (coin(rng) == 0)
                *slot = *(&tiers[i].epsilon + (field + 1) % 4);
            else
                *slot = specials[pick(rng)];
        }
        const auto expected = first_failure(tiers);
        EXPECT_EQ(all_tiers_valid(tiers), !expected.has_value());
        EXPECT_EQ(detail::all_tiers_valid_portable(tiers), !expected.has_value());
#if defined(__SSE2__)
        EXPECT_EQ(detail::all_tiers_valid_sse2(tiers), !expected.has_value());
#endif
        const auto result = validate_ladder(tiers);
        if (expected) {
            ++invalid;
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message(), *expected);
        } else {
            ++valid;
            EXPECT_TRUE(result.ok());
        }
    }
    // Both outcomes are well represented.
    EXPECT_GT(valid, 4000u);
    EXPECT_GT(invalid, 4000u);
}
