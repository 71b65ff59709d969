// The event log core when growing its arrays fails: an append that cannot
// get its memory leaves the log exactly as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The growth test and the chain test run at the normal link width and at a
// width of 2 bits, where the indices outgrow the low bits a tier's list
// keeps every 4 events (as they would past 2^32 events at the normal width).
class EventLogAtWidth : public ::testing::TestWithParam<unsigned> {};

TEST_P(EventLogAtWidth, FailedAllocationLeavesTheLogAsItWas) {
    auto created = EventLog::create(3, GetParam());
    ASSERT_TRUE(created.ok());
    EventLog &log = *created;
    // 150 appends cross several growth points of every array; at each, fail
    // the first, second, ... allocation until the append gets through.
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
            // The two event arrays, the blocks, the list of grown tier lists
            // and one list per tier; at a new high part also the array of
            // the tiers' steps and one per tier.
            ASSERT_LT(fail_at, 11) << "an append grows at most eleven arrays here";
        }
        ASSERT_EQ(log.size(), n + 1);
        EXPECT_EQ(log.last_in_tier(1), n);
    }
    EXPECT_EQ(*log.tier_length(0), 75u);
    EXPECT_EQ(*log.tier_length(1), 150u);
    EXPECT_EQ(*log.tier_length(2), 50u);
}

TEST_P(EventLogAtWidth, ChainsMatchABruteForceScan) {
    // Tiers of every density, an empty one included, over enough events to
    // fill several blocks of 64 and, at 2 bits, many high parts.
    constexpr std::size_t kTiers = 5, kEvents = 700;
    auto created = EventLog::create(kTiers, GetParam());
    ASSERT_TRUE(created.ok());
    EventLog &log = *created;
    std::vector<double> rows(kTiers * kEvents);
    std::uint64_t s = 5;
    for (std::size_t k = 0; k < kEvents; ++k) {
        for (std::size_t t = 0; t < kTiers; ++t) {
            s = s * 6364136223846793005u + 1442695040888963407u;
            const std::uint64_t r = (s >> 33) % 100;
            // Tier t takes part with probability 0, 1/100, 1/2, 99/100, 1.
            const std::uint64_t odds[kTiers] = {0, 1, 50, 99, 100};
            rows[k * kTiers + t] = r < odds[t] ? 1.0 + static_cast<double>(r) : -static_cast<double>(r);
        }
        ASSERT_EQ(*log.append(k, std::span<const double>(rows.data() + k * kTiers, kTiers)), k);
    }
    for (std::size_t t = 0; t < kTiers; ++t) {
        std::vector<std::size_t> chain;
        for (std::size_t k = 0; k < kEvents; ++k)
            if (rows[k * kTiers + t] > 0) chain.push_back(k);
        ASSERT_EQ(*log.tier_length(t), chain.size());
        EXPECT_EQ(log.first_in_tier(t), chain.empty() ? EventLog::kAbsent : chain.front());
        EXPECT_EQ(log.last_in_tier(t), chain.empty() ? EventLog::kAbsent : chain.back());
        std::size_t at = 0;
        for (std::size_t k = 0; k < kEvents; ++k) {
            const bool member = at < chain.size() && chain[at] == k;
            const std::size_t next = member && at + 1 < chain.size() ? chain[at + 1] : EventLog::kAbsent;
            ASSERT_EQ(log.next_in_tier(k, t), next) << "tier " << t << " event " << k;
            at += member;
        }
        std::vector<std::size_t> indices(chain.size());
        std::vector<std::uint64_t> payloads(chain.size());
        std::vector<double> ticks(chain.size());
        log.write_chain(t, indices, payloads, ticks);
        EXPECT_EQ(indices, chain);
        for (std::size_t j = 0; j < chain.size(); ++j) {
            EXPECT_EQ(payloads[j], chain[j]);
            EXPECT_EQ(ticks[j], rows[chain[j] * kTiers + t]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LinkWidths, EventLogAtWidth, ::testing::Values(EventLog::kLinkBits, 2u));
