// The weighted consensus adds its sources with portable code, with SSE2 and,
// where the processor has it, with AVX2 (chosen at run time). All paths must
// give the same bits, on success and in the partial sums a failure leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/consensus.hpp"

using namespace qv::core;

namespace {

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

struct Outcome {
    std::string error;  // empty on success
    std::vector<double> out;
};

Outcome run(const std::vector<double> &ticks, std::size_t rows, std::size_t cols,
            const std::vector<double> &weights, ConsensusPath path) {
    Outcome o{"", std::vector<double>(cols + 3, 7.0)};
    // One element in front, so that no path sees an aligned output.
    auto r = weighted_consensus(ticks, rows, cols, weights,
                                std::span<double>(o.out).subspan(1, cols + 1), path);
    if (!r.ok()) o.error = r.error().message();
    return o;
}

// The consensus as defined, one element at a time: zeros, then every source
// in index order (stopping at an invalid weight), then the division. Sums
// here never overflow, so the recomputation has no part in it.
Outcome defined(const std::vector<double> &ticks, std::size_t rows, std::size_t cols,
                const std::vector<double> &weights) {
    Outcome o{"", std::vector<double>(cols + 3, 7.0)};
    double *y = o.out.data() + 1;
    std::fill(y, y + cols, 0.0);
    double total = 0;
    for (std::size_t j = 0; j < rows; ++j) {
        const double w = weights[j];
        if (!(std::isfinite(w) && w >= 0)) {
            o.error = "invalid argument: weights must be finite and >= 0";
            return o;
        }
        if (w == 0) continue;
        total = total + w;
        for (std::size_t k = 0; k < cols; ++k) {
            const double t = ticks[j * cols + k];
            y[k] = y[k] + (std::isnan(t) ? 0.0 : t) * w;
        }
    }
    if (total <= 0) {
        o.error = "invalid argument: total consensus weight must be > 0";
        return o;
    }
    for (std::size_t k = 0; k < cols; ++k) y[k] = y[k] / total;
    return o;
}

}  // namespace

// Long rows (the wide paths read ahead of their loads on those, and hand the
// last elements to a shorter loop) against the definition, on success and
// with the partial sums or zeros a failure leaves.
TEST(ConsensusPaths, LongRowsMatchTheDefinition) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> value(-1e3, 1e3), weight(0.0, 2.0);
    struct Case {
        std::size_t rows, cols;
        std::size_t bad_row;  // the row of an invalid weight; `rows` for none
        double bad_weight;
        bool all_zero;
    };
    const Case cases[] = {
        {1, 2000, 1, 0, false},  {9, 263, 9, 0, false},    {17, 264, 17, 0, false},
        {3, 265, 3, 0, false},   {6, 4099, 6, 0, false},   {9, 1031, 5, -1.0, false},
        {9, 777, 0, nan, false}, {10, 300, 9, nan, false}, {5, 1500, 5, 0, true},
    };
    for (const Case &c : cases) {
        std::vector<double> ticks(c.rows * c.cols), weights(c.rows);
        for (std::size_t i = 0; i < ticks.size(); ++i) ticks[i] = i % 97 == 3 ? nan : value(rng);
        for (std::size_t j = 0; j < c.rows; ++j)
            weights[j] = c.all_zero || j % 4 == 2 ? 0.0 : weight(rng);
        if (c.bad_row < c.rows) weights[c.bad_row] = c.bad_weight;
        const Outcome want = defined(ticks, c.rows, c.cols, weights);
        for (auto p :
             {ConsensusPath::best, ConsensusPath::portable, ConsensusPath::sse2, ConsensusPath::avx2}) {
            if (!consensus_path_available(p)) continue;
            const Outcome got = run(ticks, c.rows, c.cols, weights, p);
            ASSERT_EQ(got.error, want.error) << c.rows << "x" << c.cols;
            for (std::size_t k = 0; k < want.out.size(); ++k)
                ASSERT_EQ(bits(got.out[k]), bits(want.out[k]))
                    << c.rows << "x" << c.cols << " element " << k << " path " << static_cast<int>(p);
        }
    }
}

TEST(ConsensusPaths, EveryPathGivesTheSameBits) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double odd[] = {nan, inf, -inf, DBL_MAX, -DBL_MAX, -0.0, 4.9e-324, 1e300};
    std::vector<ConsensusPath> paths;
    for (auto p :
         {ConsensusPath::best, ConsensusPath::portable, ConsensusPath::sse2, ConsensusPath::avx2})
        if (consensus_path_available(p)) paths.push_back(p);
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<std::size_t> row_count(1, 19), col_count(1, 41), pick(0, 99);
    std::uniform_real_distribution<double> value(-1e3, 1e3), weight(0.0, 2.0);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t rows = row_count(rng), cols = col_count(rng);
        std::vector<double> ticks(rows * cols), weights(rows);
        for (double &t : ticks) t = pick(rng) < 5 ? odd[pick(rng) % 8] : value(rng);
        for (double &w : weights) {
            const std::size_t r = pick(rng);
            // Zero weights, now and then a huge one (sums that overflow and
            // are recomputed) or an invalid one (partial sums left behind).
            w = r < 15 ? 0.0 : r < 18 ? 1e306 : r < 19 ? -1.0 : r < 20 ? nan : weight(rng);
        }
        const Outcome first = run(ticks, rows, cols, weights, paths.front());
        for (std::size_t p = 1; p < paths.size(); ++p) {
            const Outcome other = run(ticks, rows, cols, weights, paths[p]);
            ASSERT_EQ(other.error, first.error) << "round " << round;
            for (std::size_t k = 0; k < first.out.size(); ++k)
                ASSERT_EQ(bits(other.out[k]), bits(first.out[k]))
                    << "round " << round << " element " << k << " path " << p;
        }
    }
}
