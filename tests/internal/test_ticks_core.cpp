// The smooth tick distance checks its sharpness before the tier, as the
// export documents.
#include <gtest/gtest.h>

#include <limits>

#include "core/ticks.hpp"

using namespace qv::core;

namespace {
// A NaN distance is never accepted, so the last case, with a valid tier and sharpness, fails on
// the distance check alone.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const Tier kHalf = {0.5, 1, 1, 1};
}  // namespace

TEST(SmoothTickCore, RulesInOrder) {
    // The NaN epsilon makes this tier invalid, yet the first two cases expect the sharpness
    // message, because sharpness is checked before the tier.
    const Tier bad = {kNaN, 1, 1, 1};
    const struct {
        Tier t;
        double sharpness;
        double x;
        const char *text;
    } cases[] = {
        {bad, 0, kNaN, "invalid argument: gate_sharpness must be finite and > 0"},
        {bad, kNaN, kNaN, "invalid argument: gate_sharpness must be finite and > 0"},
        {bad, 1, kNaN, "invalid tier at index 0: epsilon must be finite and > 0"},
        {kHalf, 1, kNaN, "invalid argument: distance must be finite and >= 0"},
    };
    // Each case must fail with the message of the first rule it breaks.
    for (const auto &c : cases) {
        auto r = smooth_tick_distance(c.x, c.t, c.sharpness);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.text);
    }
}
