// The event log core when growing its arrays fails: an append that cannot
// get its memory leaves the log exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <span>
#include <vector>

#include "core/event_log.hpp"
#include "counting_new.hpp"

using qv::core::EventLog;

namespace {

// Everything a caller can observe of a log, links and tick bits included.
struct Snapshot {
    std::vector<std::size_t> firsts, lasts, links;
    std::vector<std::uint64_t> words;  // payloads and tick bits

    explicit Snapshot(const EventLog &log) {
        for (std::size_t t = 0; t < log.tier_count(); ++t) {
            firsts.push_back(log.first_in_tier(t));
            lasts.push_back(log.last_in_tier(t));
            for (std::size_t k = 0; k < log.size(); ++k) links.push_back(log.next_in_tier(k, t));
        }
        for (std::size_t k = 0; k < log.size(); ++k) {
            const auto event = log.event(k);
            words.push_back(event->payload);
            for (double x : event->ticks) {
                std::uint64_t u;
                std::memcpy(&u, &x, sizeof u);
                words.push_back(u);
            }
        }
    }
    bool operator==(const Snapshot &) const = default;
};

}  // namespace

TEST(EventLogGrowth, FailedAllocationLeavesTheLogAsItWas) {
    auto created = EventLog::create(3);
    ASSERT_TRUE(created.ok());
    EventLog &log = *created;
    // 150 appends cross several growth points of every array and fold two
    // blocks of 64; at each, fail the first, second, ... allocation until
    // the append gets through.
    for (std::size_t n = 0; n < 150; ++n) {
        for (long fail_at = 0;; ++fail_at) {
            // Each attempt has its own ticks, so a row left behind by a
            // failed attempt would show in the successful one.
            const double ticks[3] = {n % 2 == 0 ? 1.0 : 0.0, 2.0 + static_cast<double>(fail_at),
                                     n % 3 == 0 ? 3.0 : -1.0};
            const Snapshot before(log);
            qvtest::fail_allocation_after(fail_at);
            bool threw = false;
            try {
                auto index = log.append(100 + n, ticks);
                qvtest::fail_allocation_after(-1);
                ASSERT_TRUE(index.ok());
                EXPECT_EQ(*index, n);
                EXPECT_EQ(log.event(n)->ticks[1], ticks[1]);
                EXPECT_EQ(log.event(n)->payload, 100 + n);
            } catch (const std::bad_alloc &) {
                threw = true;
            }
            if (!threw) break;
            EXPECT_TRUE(Snapshot(log) == before) << "append " << n << ", allocation " << fail_at;
            ASSERT_LT(fail_at, 3) << "an append grows at most three arrays: ticks, payloads, blocks";
        }
        ASSERT_EQ(log.size(), n + 1);
        EXPECT_EQ(log.last_in_tier(1), n);
    }
    EXPECT_EQ(*log.tier_length(0), 75u);
    EXPECT_EQ(*log.tier_length(1), 150u);
    EXPECT_EQ(*log.tier_length(2), 50u);
}

// Every read against a scan of the ticks, at lengths that leave the newest
// block empty, partly filled and full, right before, at and after the first
// two block ends. The parameter is the tier count: one tier (every event in
// it: a full block is a full word), 7 (one byte of staged bits) and 70 (more
// than 64, nine bytes). Tiers take part at densities from none to all,
// among them 1 in 64 and rarer, so that a tier misses whole blocks.
class EventLogChains : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EventLogChains, MatchABruteForceScan) {
    const std::size_t tiers = GetParam();
    constexpr std::size_t kEvents = 700;
    auto created = EventLog::create(tiers);
    ASSERT_TRUE(created.ok());
    EventLog &log = *created;
    std::vector<double> rows(tiers * kEvents);
    std::uint64_t s = 5;
    // A read that goes wrong fails at once: the first mismatch ends the
    // test, so that a broken log cannot flood it.
    const auto check = [&](std::size_t events) {
        for (std::size_t t = 0; t < tiers; ++t) {
            std::vector<std::size_t> chain;
            for (std::size_t k = 0; k < events; ++k)
                if (rows[k * tiers + t] > 0) chain.push_back(k);
            ASSERT_EQ(*log.tier_length(t), chain.size());
            ASSERT_EQ(log.first_in_tier(t), chain.empty() ? EventLog::kAbsent : chain.front());
            ASSERT_EQ(log.last_in_tier(t), chain.empty() ? EventLog::kAbsent : chain.back());
            std::size_t at = 0;
            for (std::size_t k = 0; k < events; ++k) {
                const bool member = at < chain.size() && chain[at] == k;
                const std::size_t next = member && at + 1 < chain.size() ? chain[at + 1] : EventLog::kAbsent;
                ASSERT_EQ(log.next_in_tier(k, t), next) << events << " events, tier " << t << " event " << k;
                at += member;
            }
            std::vector<std::size_t> indices(chain.size());
            std::vector<std::uint64_t> payloads(chain.size());
            std::vector<double> ticks(chain.size());
            log.write_chain(t, indices, payloads, ticks);
            ASSERT_EQ(indices, chain);
            for (std::size_t j = 0; j < chain.size(); ++j) {
                ASSERT_EQ(payloads[j], chain[j]);
                ASSERT_EQ(ticks[j], rows[chain[j] * tiers + t]);
            }
        }
    };
    // Tier t takes part with probability odds[t % 7] / 6400: all, 1/64,
    // none, 1/100, 1/2, 99/100, 1/256.
    constexpr std::uint64_t odds[7] = {6400, 100, 0, 64, 3200, 6336, 25};
    const std::size_t lengths[] = {1, 63, 64, 65, 127, 128, 129, 191, 192, 193, kEvents};
    for (std::size_t k = 0; k < kEvents; ++k) {
        for (std::size_t t = 0; t < tiers; ++t) {
            s = s * 6364136223846793005u + 1442695040888963407u;
            const std::uint64_t r = (s >> 33) % 6400;
            rows[k * tiers + t] = r < odds[t % 7] ? 1.0 + static_cast<double>(r) : -static_cast<double>(r);
        }
        ASSERT_EQ(*log.append(k, std::span<const double>(rows.data() + k * tiers, tiers)), k);
        const std::size_t events = k + 1;
        if (std::find(std::begin(lengths), std::end(lengths), events) != std::end(lengths)) {
            check(events);
            if (HasFatalFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TierCounts, EventLogChains,
                         ::testing::Values(std::size_t{1}, std::size_t{7}, std::size_t{70}));

#if defined(__SSE2__)
// The SSE2 participation bits against their portable twins: the same row,
// the same staged bytes and the same words, on ticks at and around zero
// (NaN and -0 do not participate) and every tier count up to a few columns.
TEST(EventLogBits, VectorFormsMatchPortable) {
    namespace d = qv::core::detail;
    constexpr std::size_t kBlock = 64;
    std::uint64_t seed = 7;
    const auto next = [&seed] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return seed >> 33;
    };
    const double values[] = {0.0,
                             -0.0,
                             1.5,
                             -2.0,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             4.9e-324};
    for (std::size_t count = 0; count <= 27; ++count) {
        for (int round = 0; round < 20; ++round) {
            std::vector<double> from(count);
            for (double &x : from) x = values[next() % std::size(values)];
            const std::size_t columns = (count + 7) / 8 + 1;
            std::vector<double> row_a(count, 9.0), row_b(count, 9.0);
            std::vector<std::uint8_t> staged_a(columns * kBlock, 0xAA), staged_b(columns * kBlock, 0xAA);

            std::uint8_t *at = staged_a.data();
            unsigned bits = 0;
            const std::size_t t = d::copy_ticks_sse2<kBlock>(from.data(), row_a.data(), count, at, bits);
            d::copy_ticks_from<kBlock>(t, from.data(), row_a.data(), count, at, bits);
            d::copy_ticks_from<kBlock>(0, from.data(), row_b.data(), count, staged_b.data(), 0);
            // Compared as bytes (NaN ticks included); nothing to compare when empty.
            if (count > 0) {
                ASSERT_EQ(std::memcmp(row_a.data(), row_b.data(), count * sizeof(double)), 0) << count;
            }
            ASSERT_EQ(staged_a, staged_b) << count;
        }
    }
    std::vector<std::uint8_t> bytes(kBlock);
    for (int round = 0; round < 200; ++round) {
        for (auto &b : bytes) b = static_cast<std::uint8_t>(next());
        std::uint64_t sse2[8], portable[8];
        d::staged_words_sse2<kBlock>(bytes.data(), sse2);
        d::staged_words_portable<kBlock>(bytes.data(), portable);
        for (unsigned bit = 0; bit < 8; ++bit) {
            EXPECT_EQ(sse2[bit], portable[bit]);
            EXPECT_EQ(d::staged_word_sse2<kBlock>(bytes.data(), bit),
                      d::staged_word_portable<kBlock>(bytes.data(), bit));
        }
    }
}
#endif
