// The consensus core writes its means into the start of the output and nothing past them.
#include <gtest/gtest.h>

#include <vector>

#include "core/consensus.hpp"

using namespace qv::core;

TEST(ConsensusCore, WritesTheMeansAndNothingBeyondThem) {
    const std::vector<double> ticks = {1, 2, 3, 3, 2, 1};
    const std::vector<double> weights = {1, 3};
    std::vector<double> out(5, -7.0);
    ASSERT_TRUE(weighted_consensus(ticks, 2, 3, weights, out).ok());
    EXPECT_EQ(out, (std::vector<double>{2.5, 2, 1.5, -7, -7}));
}
