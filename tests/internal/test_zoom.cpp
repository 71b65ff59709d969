// The smooth tick distance's own config rules, which the export cannot reach
// (it always passes an accepted sharpness and 4096 stairs).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/zoom.hpp"

using namespace qv::core;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const Tier kHalf = {0.5, 1, 1, 1};
}  // namespace

TEST(SmoothConfig, RulesInOrder) {
    const Tier bad = {kNaN, 1, 1, 1};
    const struct {
        Tier t;
        SmoothTickConfig config;
        double x;
        const char *text;
    } cases[] = {
        {bad, {0, 0, 0}, kNaN, "invalid tier at index 0: epsilon must be finite and > 0"},
        {kHalf, {0, 0, 0}, kNaN, "invalid argument: gate_sharpness must be finite and > 0"},
        {kHalf, {1, kNaN, 0}, kNaN, "invalid argument: stair_sharpness must be finite and > 0"},
        {kHalf, {1, 1, 0}, kNaN, "invalid argument: max_stairs must be > 0"},
        {kHalf, {1, 1, 1}, kNaN, "invalid argument: distance must be finite and >= 0"},
    };
    for (const auto &c : cases) {
        auto r = smooth_tick_distance(c.x, c.t, c.config);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.text);
    }
}

TEST(SmoothConfig, SeparateSharpnessAndStairLimit) {
    // Two stairs smoothed at most: 2.5 ticks is past the limit, plain ceiling.
    auto past = smooth_tick_distance(2.5, kHalf, {1000, 1000, 2});
    ASSERT_TRUE(past.ok());
    EXPECT_EQ(*past, 1.5);
    // A soft staircase (sharpness 1) under a sharp gate (1000, fully open
    // at 2.3): weight 0.5 times 1 + the stairs at 2.3 - k for k = 1..4, in
    // that order, not the sharp ceil(2.3) * 0.5 = 1.5.
    auto soft = smooth_tick_distance(2.3, kHalf, {1000, 1, 4096});
    ASSERT_TRUE(soft.ok());
    const auto logistic = [](double z) { return 1.0 / (1.0 + std::exp(-z)); };
    double stairs = 0.0;
    for (double k = 1; k <= 4; ++k) stairs += logistic(2.3 - k);
    EXPECT_EQ(*soft, 0.5 * (stairs + 1.0));
}

TEST(SmoothConfig, StairLimitNearTwoToThe64DoesNotOverflow) {
    // max_stairs rounds up to 2^64 as a double; a tick count of 2^64 is then
    // "within" the limit but has no 64-bit value: the stair sum is empty.
    const Tier tier = {0.5, 1, 0, 1};
    auto r = smooth_tick_distance(18446744073709551616.0, tier, {1, 1, UINT64_MAX});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 1.0);
}
