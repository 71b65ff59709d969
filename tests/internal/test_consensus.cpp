// What the consensus core reports that the C interface does not pass on.
#include <gtest/gtest.h>

#include <vector>

#include "core/consensus.hpp"

using namespace qv::core;

TEST(ConsensusCore, SummaryOfASuccess) {
    const std::vector<double> ticks = {1, 2, 3, 3, 2, 1};
    const std::vector<double> weights = {1, 3};
    std::vector<double> out(3);
    auto r = weighted_consensus(ticks, 2, 3, weights, out);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->sources, 2u);
    EXPECT_EQ(r->length, 3u);
    EXPECT_EQ(r->total_weight, 4);
}
