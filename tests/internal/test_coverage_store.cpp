// The coverage meter core and memory: an observation that stores nothing
// allocates nothing, and when storing a state cannot get its memory the
// observation fails and leaves the meter exactly as it was, its memory
// included, and the meter goes on as if the failed call never happened.
// What a meter keeps per tier grows with little spare room: member lists
// by chunks, and the grids of a meter of many tiers by an eighth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/coverage/meter.hpp"
#include "core/growth.hpp"
#include "coverage_meter_seam.hpp"
#include "core/metric.hpp"
#include "counting_new.hpp"

using namespace qv::core;

namespace {

// Everything a failed observation must leave alone: the stored states (bit
// for bit), the member lists, and the room every array holds.
struct Snapshot {
    std::vector<std::uint64_t> states;
    std::vector<MemberList> members;
    std::vector<std::size_t> room;

    explicit Snapshot(const CoverageMeter &m) : members(m.tier_members()) {
        states.resize(m.representatives().size());
        if (!states.empty())
            std::memcpy(states.data(), m.representatives().data(), states.size() * sizeof(double));
        room = CoverageMeterTestSeam::room(m);
    }
    bool operator==(const Snapshot &) const = default;
};

}  // namespace

TEST(CoverageStore, FailedAllocationLeavesTheMeterAsItWas) {
    // Three tiers, one the grid cannot serve (its epsilon is too small for
    // cells), and states on a lattice with a non-finite one now and then, so
    // that the stores cross the growth points of every array: the grids
    // made with the first state, their links, loose lists and slot tables;
    // the kd tiers, their trees, built and merged; the member lists, the
    // store and the cache. The shared grids again with a fourth tier close
    // to the first, the two of them in one grid that keeps a mask per member,
    // and with six tiers, whose lists, links and masks grow by an eighth.
    const auto metric = CoverageMetric::built_in(kMetricEuclidean);
    const struct {
        AnyCoverageSearch search;
        std::vector<double> epsilons;
    } rows[] = {{GridSearch{}, {0.25, 1.0, 1e-200}},
                {SharedGridSearch{}, {0.25, 1.0, 1e-200}},
                {SharedGridSearch{}, {0.25, 1.0, 1e-200, 0.375}},
                {SharedGridSearch{}, {0.25, 1.0, 1e-200, 0.375, 0.3, 3.0}},
                {KdSearch{}, {0.25, 1.0, 1e-200}}};
    for (const auto &row : rows) {
        const AnyCoverageSearch &search = row.search;
        const std::vector<double> &epsilons = row.epsilons;
        SCOPED_TRACE(testing::Message() << "search " << search.index() << ", " << epsilons.size()
                                        << " tiers");
        auto meter = make_coverage_meter(epsilons, 2, metric, search);
        auto twin = make_coverage_meter(epsilons, 2, metric, search);  // sees only the successful calls
        ASSERT_TRUE(meter.ok() && twin.ok());

        std::size_t failures = 0;
        for (int n = 0; n < 160; ++n) {
            std::vector<double> state = {0.125 * ((n * 7) % 23), 0.125 * ((n * 5) % 19)};
            if (n % 29 == 28) state[n % 2] = std::numeric_limits<double>::infinity();
            std::vector<std::uint8_t> flags(epsilons.size()), twin_flags(epsilons.size());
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
                ASSERT_TRUE(Snapshot(*meter) == before)
                    << "observation " << n << ", allocation " << fail_at;
                ASSERT_LT(fail_at, 64);
            }
            ASSERT_TRUE(observe(*twin, state, twin_flags).ok());
            ASSERT_EQ(flags, twin_flags) << "observation " << n;
            ASSERT_EQ(meter->tier_members(), twin->tier_members()) << "observation " << n;
        }
        EXPECT_GT(failures, 20u);
        EXPECT_GT(meter->search_bytes(), 0u);  // the grids or trees were built
        EXPECT_GT(meter->tier_members()[0].size(), 16u);
    }
}

TEST(CoverageStore, AnObservationThatStoresNothingAllocatesNothing) {
    // States stored on a lattice (enough of them, over enough cells, for the
    // grids and trees to be searched), then observed again: covered at
    // every tier, under every search and any kind of distance.
    const auto caller = CoverageMetric::caller([](const double *r, const double *s, std::size_t n,
                                                  void *) { return euclidean_distance(r, s, n); },
                                               nullptr);
    const struct {
        const char *name;
        CoverageMetric metric;
        std::size_t dimension;
    } rows[] = {{"euclidean", CoverageMetric::built_in(kMetricEuclidean), 2},
                {"absolute", CoverageMetric::built_in(kMetricAbsolute), 1},
                {"caller", caller, 2}};
    const std::vector<double> epsilons = {0.25, 1.0};
    for (const auto &row : rows) {
        for (const AnyCoverageSearch &search :
             {AnyCoverageSearch(WalkSearch{}), AnyCoverageSearch(GridSearch{}),
              AnyCoverageSearch(SharedGridSearch{}), AnyCoverageSearch(KdSearch{})}) {
            SCOPED_TRACE(testing::Message() << row.name << ", search " << search.index());
            auto meter = make_coverage_meter(epsilons, row.dimension, row.metric, search);
            ASSERT_TRUE(meter.ok());
            std::vector<std::vector<double>> states;
            for (int i = 0; i < 15; ++i)
                for (int j = 0; j < 15; ++j)
                    states.push_back(row.dimension == 1 ? std::vector<double>{0.3 * (15 * i + j)}
                                                        : std::vector<double>{0.3 * i, 0.3 * j});
            std::vector<std::uint8_t> flags(2);
            for (const auto &s : states) ASSERT_TRUE(observe(*meter, s, flags).ok());
            ASSERT_EQ(meter->tier_members()[0].size(), states.size());
            for (std::size_t k = 0; k < states.size(); k += 7) {
                const std::size_t before = qvtest::allocations();
                ASSERT_TRUE(observe(*meter, states[k], flags).ok());
                EXPECT_EQ(qvtest::allocations() - before, 0u) << "state " << k;
                EXPECT_EQ(flags, (std::vector<std::uint8_t>{0, 0}));
            }
            EXPECT_EQ(meter->stored_count(), states.size());
        }
    }
}

TEST(CoverageStore, AFullStoreRefusesTheNextStateAndChangesNothing) {
    // The store's limit lowered to three states. A state admitted somewhere
    // after that fails like a refused allocation (the flags are written, the
    // meter keeps its states, lists and search), a covered state is still
    // observed, and with room again the refused state is stored as by a
    // meter that never failed. Under each search, and on a restored meter,
    // whose first observation gives the rebuilt search back when it fails.
    const auto caller = CoverageMetric::caller([](const double *r, const double *s, std::size_t n,
                                                  void *) { return euclidean_distance(r, s, n); },
                                               nullptr);
    const auto euclidean = CoverageMetric::built_in(kMetricEuclidean);
    const struct {
        const char *name;
        CoverageMetric metric;
        AnyCoverageSearch search;
        bool restored;
    } rows[] = {{"walk", caller, WalkSearch{}, false},
                {"grid", euclidean, GridSearch{}, false},
                {"kd", euclidean, KdSearch{}, false},
                {"shared grid", euclidean, SharedGridSearch{}, false},
                {"restored grid", euclidean, GridSearch{}, true},
                {"restored kd", euclidean, KdSearch{}, true}};
    const std::vector<double> epsilons = {0.5, 2.0, 0.5};
    const std::vector<std::vector<double>> stored = {{0, 0}, {1, 0}, {3, 0}};
    const std::vector<double> refused = {1, 5}, covered = {1.1, 0.1};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        auto made = make_coverage_meter(epsilons, 2, row.metric, row.search);
        auto twin = make_coverage_meter(epsilons, 2, row.metric, row.search);
        ASSERT_TRUE(made.ok() && twin.ok());
        std::vector<std::uint8_t> flags(3), twin_flags(3);
        for (const auto &s : stored) {
            ASSERT_TRUE(observe(*made, s, flags).ok());
            ASSERT_TRUE(observe(*twin, s, twin_flags).ok());
        }
        CoverageMeter meter =
            row.restored ? restore_coverage_meter(made->epsilons(), 2, row.metric, made->representatives(),
                                                  made->tier_members(), made->observation_count())
                         : std::move(*made);
        ASSERT_EQ(meter.stored_count(), 3u);
        CoverageMeterTestSeam::set_store_limit(meter, 3);

        const Snapshot before(meter);
        flags = {9, 9, 9};
        EXPECT_THROW((void)observe(meter, refused, flags), std::length_error);
        EXPECT_EQ(flags, (std::vector<std::uint8_t>{1, 1, 1}));
        EXPECT_TRUE(Snapshot(meter) == before);
        EXPECT_EQ(meter.rebuild_pending(), row.restored);

        ASSERT_TRUE(observe(meter, covered, flags).ok());
        ASSERT_TRUE(observe(*twin, covered, twin_flags).ok());
        EXPECT_EQ(flags, twin_flags);
        EXPECT_EQ(flags, (std::vector<std::uint8_t>{0, 0, 0}));

        CoverageMeterTestSeam::set_store_limit(meter, kMaxStored);
        ASSERT_TRUE(observe(meter, refused, flags).ok());
        ASSERT_TRUE(observe(*twin, refused, twin_flags).ok());
        EXPECT_EQ(flags, twin_flags);
        EXPECT_EQ(meter.tier_members(), twin->tier_members());
        // The search took the state: a neighbour of it is covered everywhere.
        ASSERT_TRUE(observe(meter, std::vector<double>{1.1, 5}, flags).ok());
        EXPECT_EQ(flags, (std::vector<std::uint8_t>{0, 0, 0}));
    }
}

TEST(CoverageStore, GridArraysKeptPerTierGrowByAnEighth) {
    // What one growth step asks for: doubling for the arrays a meter has
    // one of, an eighth (and at least a few elements) for those it keeps per
    // tier, and never less than the room asked for. The copy holds the
    // elements; the original is not touched.
    const struct {
        Growth growth;
        std::size_t size, extra, capacity;
    } rows[] = {{Growth::doubling, 0, 1, 1},      {Growth::doubling, 100, 1, 200},
                {Growth::doubling, 100, 150, 250}, {Growth::eighth, 0, 1, kLeastEighthStep},
                {Growth::eighth, 100, 1, 112 + kLeastEighthStep},
                {Growth::eighth, 100, 50, 150},    {Growth::eighth, 8000, 1, 9000 + kLeastEighthStep}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "size " << row.size << ", extra " << row.extra);
        std::vector<std::uint32_t> v(row.size);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint32_t>(3 * i + 1);
        v.shrink_to_fit();
        const std::vector<std::uint32_t> original = v;
        const std::vector<std::uint32_t> bigger = grown_copy(v, row.extra, row.growth);
        EXPECT_EQ(bigger.capacity(), row.capacity);
        EXPECT_EQ(bigger, original);
        EXPECT_EQ(v, original);
    }
    const std::vector<double> few(CoverageMeter::kFewTiers, 1.0), more(CoverageMeter::kFewTiers + 1, 1.0);
    const auto metric = CoverageMetric::built_in(kMetricEuclidean);
    EXPECT_EQ(make_coverage_meter(few, 2, metric)->tier_growth(), Growth::doubling);
    EXPECT_EQ(make_coverage_meter(more, 2, metric)->tier_growth(), Growth::eighth);
}

TEST(CoverageStore, MemberListsGrowByChunksAndChangeNothingWhenRefused) {
    // A list grown member by member across its first chunk's growth and the
    // whole chunks after it, each room first refused at every allocation it
    // makes: a refused room leaves the list as it was (members, room,
    // memory), and the list always reads as the vector of the same members.
    MemberList list;
    std::vector<MemberIndex> expected;
    std::size_t refusals = 0;
    for (MemberIndex k = 0; k < 3 * MemberList::kChunk + 5; ++k) {
        const MemberIndex member = 7 * k + 3;
        for (long fail_at = 0;; ++fail_at) {
            const std::size_t size = list.size(), capacity = list.capacity(), bytes = list.bytes();
            qvtest::fail_allocation_after(fail_at);
            try {
                MemberList::Room room = list.room();
                qvtest::fail_allocation_after(-1);
                list.take(std::move(room));
                break;
            } catch (const std::bad_alloc &) {
                ++refusals;
                ASSERT_EQ(list.size(), size);
                ASSERT_EQ(list.capacity(), capacity);
                ASSERT_EQ(list.bytes(), bytes);
                ASSERT_LT(fail_at, 4);
            }
        }
        ASSERT_TRUE(list.has_room());
        list.push_back(member);
        expected.push_back(member);
        ASSERT_EQ(list.size(), expected.size());
        ASSERT_EQ(list.back(), member);
        // Spare room: at most the list's own length while the first chunk
        // grows, less than a chunk after.
        ASSERT_LE(list.capacity() - list.size(), std::max(list.size(), MemberList::kChunk - 1)) << k;
    }
    EXPECT_GT(refusals, 10u);
    EXPECT_TRUE(std::equal(list.begin(), list.end(), expected.begin(), expected.end()));
    for (std::size_t p = 0; p < expected.size(); ++p) ASSERT_EQ(list[p], expected[p]) << p;
    const MemberView view = list.view();
    ASSERT_EQ(view.size(), expected.size());
    for (std::size_t p = 0; p < expected.size(); ++p) ASSERT_EQ(view[p], expected[p]) << p;

    // Copies, and lists filled from their members as a restore fills them,
    // hold just enough room and equal the original; a list that differs in
    // one member does not.
    const auto filled = [](std::span<const MemberIndex> members) {
        MemberList made;
        made.reserve(members.size());
        for (const MemberIndex k : members) made.push_back(k);
        return made;
    };
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, MemberList::kChunk, MemberList::kChunk + 1,
                                expected.size()}) {
        SCOPED_TRACE(n);
        const MemberList made = filled(std::span<const MemberIndex>(expected.data(), n));
        ASSERT_EQ(made.size(), n);
        EXPECT_LT(made.capacity() - n, MemberList::kChunk);
        const MemberList copy = made;
        EXPECT_TRUE(copy == made);
        EXPECT_EQ(copy.capacity(), made.capacity());
        if (n != 0) {
            EXPECT_EQ(copy.back(), expected[n - 1]);
        }
        if (n == expected.size()) {
            EXPECT_TRUE(copy == list);
        }
    }
    std::vector<MemberIndex> other = expected;
    other[MemberList::kChunk + 2] += 1;
    EXPECT_FALSE(filled(other) == list);
}

TEST(CoverageStore, ManyTiersKeepLittleSpareRoom) {
    // A meter of 64 close tiers over uniform 2-D states: however its member
    // lists grew, none holds a chunk of spare room or more (or more than its
    // length, while short).
    std::vector<double> epsilons(64);
    for (std::size_t i = 0; i < epsilons.size(); ++i)
        epsilons[i] = 0.01 * std::pow(100.0, static_cast<double>(i) / 63.0);
    auto meter = make_coverage_meter(epsilons, 2, CoverageMetric::built_in(kMetricEuclidean));
    ASSERT_TRUE(meter.ok());
    std::vector<std::uint8_t> flags(epsilons.size());
    std::uint64_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(seed >> 11) * 0x1p-53;
    };
    while (meter->stored_count() < 3000)
        ASSERT_TRUE(observe(*meter, std::vector<double>{next(), next()}, flags).ok());
    const auto &lists = meter->tier_members();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const std::size_t spare = lists[i].capacity() - lists[i].size();
        EXPECT_LT(spare, MemberList::kChunk) << "tier " << i;
        EXPECT_LE(spare, std::max(lists[i].size(), MemberList::kFirstRoom)) << "tier " << i;
    }
    EXPECT_GT(lists[0].size(), 2000u);
}
