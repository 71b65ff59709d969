// The event log core when growing its arrays fails: an append that cannot
// get its memory leaves the log exactly as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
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
    // Ten appends cross several growth points of every array; at each, fail
    // the first, second, ... allocation until the append gets through.
    for (std::size_t n = 0; n < 10; ++n) {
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
            ASSERT_LT(fail_at, 3) << "an append grows at most three arrays";
        }
        ASSERT_EQ(log.size(), n + 1);
        EXPECT_EQ(log.last_in_tier(1), n);
    }
    EXPECT_EQ(*log.tier_length(0), 5u);
    EXPECT_EQ(*log.tier_length(1), 10u);
    EXPECT_EQ(*log.tier_length(2), 4u);
}
