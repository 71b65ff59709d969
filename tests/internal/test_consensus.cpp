// Shape rules of the consensus core that the C interface cannot reach: its
// matrix always has rows * cols elements and one weight per row.
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "core/consensus.hpp"

using namespace qv::core;

TEST(ConsensusCore, ShapeRulesInOrder) {
    const std::vector<double> six = {1, 2, 3, 3, 2, 1};
    const std::vector<double> two_weights = {1, 3};
    const struct {
        const char *what;
        std::size_t ticks, rows, cols, weights, out;
        const char *text;
    } cases[] = {
        {"no source", 6, 0, 3, 0, 3, "invalid argument: at least one source is required"},
        {"weight count", 6, 2, 3, 1, 0, "shape mismatch for source weights: expected 2, got 1"},
        {"empty vectors", 6, 2, 0, 2, 0, "ladder must contain at least one tier"},
        {"small output", 0, 2, 3, 2, 2, "output buffer too small: need 3, got 2"},
        {"second row short", 5, 2, 3, 2, 3, "shape mismatch for tick vector: expected 3, got 2"},
        {"second row missing", 3, 2, 3, 2, 3, "shape mismatch for tick vector: expected 3, got 0"},
        {"last row long", 6, 2, 2, 2, 3, "shape mismatch for tick vector: expected 2, got 4"},
        {"last row one over", 5, 2, 2, 2, 3, "shape mismatch for tick vector: expected 2, got 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> out(4, -7.0);
        auto r = weighted_consensus(std::span(six).first(c.ticks), c.rows, c.cols,
                                    std::span(two_weights).first(c.weights),
                                    std::span(out).first(c.out));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.text);
        EXPECT_EQ(out, std::vector<double>(4, -7.0));
    }
}

TEST(ConsensusCore, WritesTheMeansAndNothingBeyondThem) {
    const std::vector<double> ticks = {1, 2, 3, 3, 2, 1};
    const std::vector<double> weights = {1, 3};
    std::vector<double> out(5, -7.0);
    ASSERT_TRUE(weighted_consensus(ticks, 2, 3, weights, out).ok());
    EXPECT_EQ(out, (std::vector<double>{2.5, 2, 1.5, -7, -7}));
}

TEST(WeightUpdateCore, ResidualCountMustMatch) {
    std::vector<double> w = {1, 1};
    const std::vector<double> r = {0};
    auto result = simple_weight_update(w, r, 1, 0);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "shape mismatch for weight residuals: expected 2, got 1");
    EXPECT_EQ(w, (std::vector<double>{1, 1}));
    // The count is compared before the empty check.
    std::vector<double> none;
    auto empty = simple_weight_update(none, r, 1, 0);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message(), "shape mismatch for weight residuals: expected 0, got 1");
}
