// Snapshot internals: the CRC-32C's two ways of computing agree with each
// other and with the published check values, and a restored meter rebuilds
// a search that does the same work as the original's, not only one that
// finds the same covers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "core/coverage/meter.hpp"
#include "core/metric.hpp"
#include "core/snapshot/crc32c.hpp"
#include "core/snapshot/snapshot.hpp"

using namespace qv::core;

TEST(Crc32c, KnownValuesAndBothPathsAgree) {
    const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32c(check), 0xE3069283u);
    EXPECT_EQ(crc32c_by_table(check), 0xE3069283u);
    const std::vector<std::uint8_t> zeros(32, 0), ones(32, 0xFF);
    EXPECT_EQ(crc32c(zeros), 0x8A9136AAu);  // RFC 3720, B.4
    EXPECT_EQ(crc32c(ones), 0x62A8AB43u);
    EXPECT_EQ(crc32c({}), 0u);

    // Every length and start up to a few words, and continuation in pieces.
    std::mt19937_64 rng(9);
    std::vector<std::uint8_t> data(200);
    for (auto &b : data) b = static_cast<std::uint8_t>(rng());
    const std::span<const std::uint8_t> all(data);
    for (std::size_t start = 0; start < 9; ++start)
        for (std::size_t len = 0; start + len <= 80; ++len) {
            const auto piece = all.subspan(start, len);
            ASSERT_EQ(crc32c(piece), crc32c_by_table(piece)) << start << " " << len;
        }
    for (std::size_t cut = 0; cut <= data.size(); cut += 13)
        EXPECT_EQ(crc32c(all.subspan(cut), crc32c(all.first(cut))), crc32c(all));
}

TEST(SnapshotCore, RestoredMeterSearchesLikeTheOriginal) {
    // 2-D meters search cell grids (shared by the two close tiers of the
    // second row), 8-D ones kd-trees; a tier with an epsilon too small for
    // either is walked. Now and then a state with an
    // infinite or huge coordinate is stored, which both searches keep apart.
    //
    // The grid's hint per tier (the member that covered last) is lookup
    // state that a snapshot does not carry: the first observations may
    // measure a few members more or fewer. Once every tier has covered again
    // the two searches do the same work. The trees keep no such state: the
    // work is the same from the first observation.
    const struct {
        std::size_t dimension;
        std::vector<double> epsilons;
        int settle;  // observations before the work is compared
    } rows[] = {{2, {0.05, 0.4, 1e-300}, 200},
                {2, {0.05, 0.4, 1e-300, 0.07}, 200},
                {8, {0.5, 2.5, 1e-300}, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "dimension " << row.dimension << ", " << row.epsilons.size()
                                        << " tiers");
        auto original =
            make_coverage_meter(row.epsilons, row.dimension, CoverageMetric::built_in(kMetricEuclidean));
        ASSERT_TRUE(original.ok());
        std::mt19937_64 rng(4);
        std::uniform_real_distribution<double> coord(-2.0, 2.0);
        const double kInf = std::numeric_limits<double>::infinity();
        int drawn = 0;
        const auto draw = [&] {
            std::vector<double> s(row.dimension);
            for (double &x : s) x = coord(rng);
            if (++drawn % 397 == 0) s[drawn % row.dimension] = drawn % 2 == 0 ? kInf : 1e300;
            return s;
        };
        std::vector<std::uint8_t> flags(row.epsilons.size()), twin_flags(row.epsilons.size());
        for (int i = 0; i < 3000; ++i) ASSERT_TRUE(observe(*original, draw(), flags));
        ASSERT_TRUE(row.dimension > 3                ? std::holds_alternative<KdSearch>(original->search())
                    : row.epsilons.size() == 3 ? std::holds_alternative<GridSearch>(original->search())
                                               : std::holds_alternative<SharedGridSearch>(original->search()));

        std::vector<std::uint8_t> bytes(coverage_meter_snapshot_size(*original));
        write_coverage_meter_snapshot(*original, bytes);
        auto restored = load_coverage_meter(bytes, std::nullopt);
        ASSERT_TRUE(restored);
        EXPECT_TRUE(restored->rebuild_pending());
        EXPECT_EQ(restored->search_bytes(), 0u);  // nothing built before the first observation

        const auto twin_observe = [&] {
            const std::vector<double> s = draw();
            ASSERT_TRUE(observe(*original, s, flags));
            ASSERT_TRUE(observe(*restored, s, twin_flags));
            ASSERT_EQ(flags, twin_flags);
        };
        for (int i = 0; i < row.settle; ++i) twin_observe();
        const std::uint64_t before = original->distance_evaluations();
        const std::uint64_t restored_before = restored->distance_evaluations();
        const std::size_t stored_before = original->stored_count();
        for (int i = 0; i < 3000; ++i) twin_observe();
        EXPECT_EQ(restored->distance_evaluations() - restored_before,
                  original->distance_evaluations() - before);
        EXPECT_EQ(restored->search_bytes(), original->search_bytes());
        EXPECT_EQ(restored->tier_members(), original->tier_members());
        // The comparison covered lookups that both cover and store.
        EXPECT_GT(original->stored_count(), stored_before);
        EXPECT_GT(original->distance_evaluations() - before, 3000u);
    }
}
