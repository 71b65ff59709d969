// The epsilon-to-quota mapping shared by the carry rules and the promotion
// counter: its values are tested through both exports (EpsilonQuotas).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/quota.hpp"

using namespace qv::core;

TEST(Quotas, FirstInvalidEpsilonStopsTheMapping) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto q = quotas_from_epsilons(std::vector<double>{1, -2, nan});
    ASSERT_FALSE(q.ok());
    EXPECT_EQ(q.error().message(), "invalid tier at index 1: epsilon must be finite and > 0");
    for (double bad : {0.0, -0.0, nan, std::numeric_limits<double>::infinity()}) {
        auto r = quotas_from_epsilons(std::vector<double>{bad});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "invalid tier at index 0: epsilon must be finite and > 0");
    }
}
