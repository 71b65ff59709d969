// The epsilon-to-quota mapping shared by the carry rules and the promotion
// counter.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/quota.hpp"

using namespace qv::core;

TEST(Quotas, CeilingAtLeastOneSaturating) {
    const std::vector<double> eps = {0.5, 2, 2.5, 1e30, std::numeric_limits<double>::denorm_min(),
                                     18446744073709549568.0, 18446744073709551616.0, 1.0000001};
    auto q = quotas_from_epsilons(eps);
    ASSERT_TRUE(q.ok());
    const std::vector<std::uint64_t> expected = {1, 2, 3, UINT64_MAX, 1, 18446744073709549568u,
                                                 UINT64_MAX, 2};
    EXPECT_EQ(*q, expected);
}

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
