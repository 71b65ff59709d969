// The weighted consensus adds its sources with portable code, with SSE2 and,
// where the processor has it, with AVX2 (chosen at run time). All paths must
// give the same bits, on success and in the partial sums a failure leaves.
#include <gtest/gtest.h>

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

}  // namespace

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
