// The coverage meter core when storing a state cannot get its memory: the
// observation fails and leaves the meter exactly as it was, its memory
// included, and the meter goes on as if the failed call never happened.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/coverage/meter.hpp"
#include "core/metric.hpp"
#include "counting_new.hpp"

using namespace qv::core;

namespace {

// Everything a failed observation must leave alone: the stored states (bit
// for bit), the member lists, and the room every array holds.
struct Snapshot {
    std::vector<std::uint64_t> states;
    std::vector<std::vector<std::size_t>> members;
    std::vector<std::size_t> room;

    explicit Snapshot(const CoverageMeter &m) : members(m.tier_members) {
        states.resize(m.representatives.size());
        if (!states.empty()) std::memcpy(states.data(), m.representatives.data(), states.size() * sizeof(double));
        room = {m.representatives.capacity(), m.distance_cache.size(), m.distance_cache.capacity(),
                m.search_bytes()};
        for (const auto &list : m.tier_members) room.push_back(list.capacity());
    }
    bool operator==(const Snapshot &) const = default;
};

}  // namespace

TEST(CoverageStore, FailedAllocationLeavesTheMeterAsItWas) {
    // Two gridded tiers, one the grid cannot serve (its epsilon is too
    // small for cells), and states on a lattice with a non-finite one now
    // and then, so that the stores cross the growth points of every array:
    // the grids made with the first state, their links, loose lists and
    // slot tables, the member lists, the store and the cache.
    const std::vector<double> epsilons = {0.25, 1.0, 1e-200};
    const auto metric = CoverageMetric::built_in(kMetricEuclidean);
    auto meter = make_coverage_meter(epsilons, 2, metric);
    auto twin = make_coverage_meter(epsilons, 2, metric);  // sees only the successful calls
    ASSERT_TRUE(meter.ok() && twin.ok());

    std::size_t failures = 0;
    for (int n = 0; n < 160; ++n) {
        std::vector<double> state = {0.125 * ((n * 7) % 23), 0.125 * ((n * 5) % 19)};
        if (n % 29 == 28) state[n % 2] = std::numeric_limits<double>::infinity();
        std::vector<std::uint8_t> flags(3), twin_flags(3);
        for (long fail_at = 0;; ++fail_at) {
            const Snapshot before(*meter);
            qvtest::fail_allocation_after(fail_at);
            bool threw = false;
            try {
                const auto done = observe(*meter, state, flags);
                qvtest::fail_allocation_after(-1);
                ASSERT_TRUE(done.ok());
            } catch (const std::bad_alloc &) {
                threw = true;
            }
            if (!threw) break;
            ++failures;
            ASSERT_TRUE(Snapshot(*meter) == before) << "observation " << n << ", allocation " << fail_at;
            ASSERT_LT(fail_at, 32);
        }
        ASSERT_TRUE(observe(*twin, state, twin_flags).ok());
        ASSERT_EQ(flags, twin_flags) << "observation " << n;
        ASSERT_EQ(meter->tier_members, twin->tier_members) << "observation " << n;
    }
    EXPECT_GT(failures, 20u);
    EXPECT_GT(meter->search_bytes(), 0u);  // the grids were built
    EXPECT_GT(meter->tier_members[0].size(), 16u);
}
