// Promotion stepping on counter states that the constructors never produce:
// counts near 2^64 and a quota of 0. Also shows that stepping allocates
// nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "core/numeric.hpp"
#include "core/promotion.hpp"
#include "counting_new.hpp"
#include "quorvane_ffi.h"

namespace qv::core {

// Builds counters in states the library's own functions never make.
struct PromotionCounterTestSeam {
    // Both vectors are moved in as given, one entry per tier, so a test can start from counts at,
    // above or near the top of their quotas.
    static PromotionCounter make(std::vector<std::uint64_t> quotas, std::vector<std::uint64_t> counts) {
        return PromotionCounter(std::move(quotas), std::move(counts));
    }
};

}  // namespace qv::core

using namespace qv::core;

namespace {

constexpr std::uint64_t kMax = UINT64_MAX;
using Bytes = std::vector<std::uint8_t>;
using Counts = std::vector<std::uint64_t>;

// An empty vector stands for a step with no flags, in which every tier advances; a case therefore
// never passes a zero-length flag span.
std::optional<std::span<const std::uint8_t>> flags_of(const Bytes &flags) {
    if (flags.empty()) return std::nullopt;
    return std::span<const std::uint8_t>{flags};
}

// Copies the counts out so that whole states compare, and print, with EXPECT_EQ.
Counts counts_of(const qv::core::PromotionCounter &counter) {
    return Counts(counter.counters().begin(), counter.counters().end());
}

}  // namespace

// First case traced: both counts advance to 2^64 - 1 and meet their quotas, tier 0 resets and
// carries into tier 1, which stays at 2^64 - 1 instead of wrapping to 0, then promotes and resets:
// promoted {1, 1}, counts {0, 0}.
TEST(PromotionCore, CountsSaturateInsteadOfWrapping) {
    // A wrapped count would read 0 and escape its promotion.
    const struct {
        const char *what;
        Counts quotas, before;
        Bytes flags;
        Bytes promoted;
        Counts after;
    } cases[] = {
        {"carry into a tier that the advance brought to 2^64 - 1",
         {kMax, kMax},
         {kMax - 1, kMax - 1},
         {},
         {1, 1},
         {0, 0}},
        {"advance of a count already at 2^64 - 1", {kMax}, {kMax}, {}, {1}, {0}},
        {"carry into a flagged tier at 2^64 - 1", {1, kMax}, {0, kMax}, {0, 1}, {1, 1}, {0, 0}},
        {"carry into the top tier just below it",
         {1, 1, kMax},
         {0, 0, kMax - 1},
         {0, 0, 1},
         {1, 1, 1},
         {0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto counter = PromotionCounterTestSeam::make(c.quotas, c.before);
        // Filled with 0xA5 so that the expected 0 and 1 bytes show every entry was written.
        Bytes promoted(c.quotas.size(), 0xA5);
        ASSERT_TRUE(promotion_step(counter, flags_of(c.flags), promoted).ok());
        EXPECT_EQ(promoted, c.promoted);
        EXPECT_EQ(counts_of(counter), c.after);
    }
    // The helper clamps at 2^64 - 1; one below plus one also lands there.
    EXPECT_EQ(saturating_add(kMax, 1), kMax);
    EXPECT_EQ(saturating_add(kMax - 1, 1), kMax);
}

// Quotas {0, 2^64 - 1}: tier 0 is at or above its quota on every pass, while tier 1 never reaches
// its quota.
TEST(PromotionCore, DepthLimitKeepsEveryChange) {
    // A quota of 0 promotes on every pass: tier 1 receives one carry per
    // pass, so its count shows that exactly 1001 passes ran, and the flagged
    // tiers are not cleared after the failure.
    const struct {
        Bytes flags;
        Counts after;
    } cases[] = {
        {{}, {0, 1 + 1001}},
        {{0, 1}, {0, 1001}},
        {{1, 0}, {0, 1 + 1001}},
    };
    // With flags {1, 0}, tier 0 does not advance but still promotes, since 0 >= 0; tier 1 starts
    // at 1 and gains 1001 carries. With {0, 1}, tier 1 starts at 0 and keeps its 1001 because no
    // clearing follows the error.
    for (const auto &c : cases) {
        auto counter = PromotionCounterTestSeam::make({0, kMax}, {0, 0});
        Bytes promoted = {0xA5, 0xA5};
        auto r = promotion_step(counter, flags_of(c.flags), promoted);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "invalid argument: promotion depth exceeded");
        EXPECT_EQ(promoted, (Bytes{1, 0}));
        EXPECT_EQ(counts_of(counter), c.after);
    }
}

// Three flags for two tiers, then room for one result out of two: both are refused before any
// count or output byte changes.
TEST(PromotionCore, ShortBuffersAndWrongFlagsChangeNothing) {
    auto counter = PromotionCounterTestSeam::make({2, 2}, {1, 1});
    Bytes promoted = {0xA5, 0xA5, 0xA5};
    const Bytes three_flags = {0, 0, 0};
    auto shape = promotion_step(counter, std::span<const std::uint8_t>{three_flags}, promoted);
    ASSERT_FALSE(shape.ok());
    EXPECT_EQ(shape.error().message(), "shape mismatch for event flags: expected 2, got 3");
    auto room = promotion_step(counter, std::nullopt, std::span<std::uint8_t>{promoted}.first(1));
    ASSERT_FALSE(room.ok());
    EXPECT_EQ(room.error().message(), "output buffer too small: need 2, got 1");
    EXPECT_EQ(promoted, (Bytes{0xA5, 0xA5, 0xA5}));
    EXPECT_EQ(counts_of(counter), (Counts{1, 1}));
}

// The step written out literally: advance, then whole passes that add each
// carry to the next tier at once, then the flagged tiers cleared.
bool literal_step(const Counts &quotas, Counts &counts, const Bytes &flags, Bytes &promoted) {
    // Every tier is reset to 0 first, so tiers that never promote read 0.
    const std::size_t n = quotas.size();
    promoted.assign(n, 0);
    // Flagged tiers skip the advance; any nonzero byte counts as a flag.
    for (std::size_t j = 0; j < n; ++j)
        if (flags.empty() || flags[j] == 0) counts[j] = saturating_add(counts[j], 1);
    // Tiers are scanned upward, so a carry into tier j + 1 is seen later in the same pass.
    for (std::size_t passes = 0;;) {
        bool any = false;
        for (std::size_t j = 0; j < n; ++j) {
            // A quota of 0 is always met, so such a tier promotes on every pass.
            if (counts[j] < quotas[j]) continue;
            counts[j] = 0;
            promoted[j] = 1;
            any = true;
            if (j + 1 < n) counts[j + 1] = saturating_add(counts[j + 1], 1);
        }
        if (!any) break;
        // The limit is counted only after a pass that promoted; returning early skips the clearing
        // below, as the depth-limit test expects.
        if (++passes == kMaxPromotingPasses) return false;
    }
    // Clearing comes last, so carries that reached a flagged tier are dropped, though that tier
    // may already have promoted.
    if (!flags.empty())
        for (std::size_t j = 0; j < n; ++j)
            if (flags[j] != 0) counts[j] = 0;
    return true;
}

TEST(PromotionCore, AgreesWithTheLiteralStepOnAnyState) {
    std::mt19937_64 rng(0x9e3779b97f4a7c15u);
    auto pick = [&](std::size_t k) { return static_cast<std::size_t>(rng() % k); };
    for (int run = 0; run < 3000; ++run) {
        const std::size_t n = 1 + pick(8);
        Counts quotas(n), counts(n);
        Bytes flags;
        for (std::size_t j = 0; j < n; ++j) {
            // The trailing 0 is drawn only on every 50th run, because pick(8) cannot reach it.
            const std::uint64_t q_choices[] = {1, 1, 2, 3, 7, kMax - 1, kMax, rng(), 0};
            quotas[j] = q_choices[pick(run % 50 == 0 ? 9 : 8)];  // now and then a quota of 0
            const std::uint64_t q = quotas[j];
            // For q = 0, q - 1 wraps to 2^64 - 1; for q = 2^64 - 1, q + 1 wraps to 0. q | 1 keeps
            // the modulus nonzero.
            const std::uint64_t c_choices[] = {0, 1, q - 1, q, q + 1, kMax - 1, kMax, rng() % (q | 1)};
            counts[j] = c_choices[pick(8)];
        }
        if (pick(2)) {
            flags.resize(n);
            for (auto &f : flags) f = pick(3) == 0 ? static_cast<std::uint8_t>(1 + pick(255)) : 0;
        }
        auto counter = PromotionCounterTestSeam::make(quotas, counts);
        Counts expected_counts = counts;
        Bytes expected_promoted, promoted(n, 0xA5);
        const bool expected_ok = literal_step(quotas, expected_counts, flags, expected_promoted);
        const auto r = promotion_step(counter, flags_of(flags), promoted);
        // ASSERT stops at the first disagreeing run, with its number.
        ASSERT_EQ(r.ok(), expected_ok) << "run " << run;
        ASSERT_EQ(counts_of(counter), expected_counts) << "run " << run;
        ASSERT_EQ(promoted, expected_promoted) << "run " << run;
    }
}

// 64 tiers with quotas 1 to 4, stepped 2000 times with and without flags, and then read and reset;
// the allocation count must not move.
TEST(PromotionCore, SteppingAllocatesNothing) {
    ::PromotionCounter *counter = nullptr;
    Counts quotas(64);
    for (std::size_t j = 0; j < quotas.size(); ++j) quotas[j] = 1 + j % 4;
    ASSERT_EQ(qv_promotion_counter_new(quotas.data(), quotas.size(), &counter), QV_STATUS_OK);
    Bytes flags(64, 0), promoted(64);
    Counts counts(64);
    size_t len = 0;

    const std::size_t before = qvtest::allocations();
    for (int i = 0; i < 1000; ++i) {
        // Each step changes one flag, so the flagged set shifts from step to step.
        flags[static_cast<std::size_t>(i) % 64] = static_cast<std::uint8_t>(i & 1);
        ASSERT_EQ(qv_promotion_counter_step(counter, flags.data(), 64, promoted.data(), 64, &len),
                  QV_STATUS_OK);
        // A null pointer with length 0 is the no-flags form.
        ASSERT_EQ(qv_promotion_counter_step(counter, nullptr, 0, promoted.data(), 64, &len),
                  QV_STATUS_OK);
    }
    ASSERT_EQ(qv_promotion_counter_counters(counter, counts.data(), 64, &len), QV_STATUS_OK);
    ASSERT_EQ(qv_promotion_counter_reset(counter), QV_STATUS_OK);
    EXPECT_EQ(qvtest::allocations() - before, 0u);

    // The counter does see allocations: building a counter makes some.
    ::PromotionCounter *other = nullptr;
    // Building a second counter must raise the count, which shows the counter is live for this
    // code.
    ASSERT_EQ(qv_promotion_counter_new(quotas.data(), quotas.size(), &other), QV_STATUS_OK);
    EXPECT_GT(qvtest::allocations() - before, 0u);
    qv_promotion_counter_free(other);
    qv_promotion_counter_free(counter);
}
