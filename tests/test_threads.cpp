// Many threads at once: each thread's failure text stays its own, and
// read-only calls on one handle may overlap. Built under ThreadSanitizer by
// the tsan preset, where any data race fails the run.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

using namespace qvtest;

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 1000;

// Runs body(i) for i in [0, n) on n threads released at the same moment.
void run_together(int n, const std::function<void(int)> &body) {
    std::latch start(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            body(i);
        });
    for (std::thread &t : threads) t.join();
}

// What went wrong on one thread; checked on the main thread after joining.
struct Findings {
    int mismatches = 0;
    std::string first;
    void expect(bool ok, const std::string &what) {
        if (ok) return;
        if (mismatches++ == 0) first = what;
    }
};

void expect_no_findings(const std::vector<Findings> &findings) {
    for (size_t i = 0; i < findings.size(); ++i)
        EXPECT_EQ(findings[i].mismatches, 0) << "thread " << i << ": " << findings[i].first;
}

// A failure of thread i's own: a different export or rule per thread, and a
// text that carries the thread's index.
struct OwnFailure {
    std::function<Status()> call;
    Status status;
    std::string text;
};

OwnFailure own_failure(int i) {
    const size_t at = static_cast<size_t>(i) + 1;  // the failing tier's index
    switch (i % 4) {
    case 0: {
        const size_t need = 1000 + static_cast<size_t>(i), got = static_cast<size_t>(i % 7);
        return {[need, got] { return qv_geometric_ladder(1, 2, 2, need, 1, 1, nullptr, got); },
                QV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need " + std::to_string(need) + ", got " +
                                                std::to_string(got)};
    }
    case 1: {
        // Equal neighbouring epsilons at index `at`.
        std::vector<Tier> tiers;
        for (size_t k = 0; k <= at; ++k) tiers.push_back(tier(1.0 + k, 10.0 + 2.0 * k, 0, 1));
        tiers[at].epsilon = tiers[at - 1].epsilon;
        return {[tiers] {
                    Ladder *l = nullptr;
                    return qv_ladder_new(tiers.data(), tiers.size(), &l);
                },
                QV_STATUS_INVALID_ARGUMENT,
                "invalid tier at index " + std::to_string(at) + ": epsilon values must be strictly increasing"};
    }
    case 2: {
        // A non-finite p at index `at`, through the constructor's second name.
        std::vector<Tier> tiers;
        for (size_t k = 0; k <= at; ++k) tiers.push_back(tier(1.0 + k, 10.0 + 2.0 * k, 0, 1));
        tiers[at].p = kInf;
        return {[tiers] {
                    Ladder *l = nullptr;
                    return qv_custom_ladder(tiers.data(), tiers.size(), &l);
                },
                QV_STATUS_INVALID_ARGUMENT, "invalid tier at index " + std::to_string(at) + ": p must be finite"};
    }
    default:
        return {[i] {
                    double out;
                    return qv_absolute_distance(nullptr, nullptr, 2 + static_cast<size_t>(i), &out);
                },
                QV_STATUS_INVALID_ARGUMENT, "invalid argument: absolute metric requires len == 1"};
    }
}

// Successful calls, which must leave the thread's text alone.
bool succeed() {
    Tier t;
    double d;
    const double a[] = {0, 0}, b[] = {3, 4};
    Tier tiers[3];
    Ladder *l = nullptr;
    bool ok = qv_tier_new(1, 2, 0, 1, &t) == QV_STATUS_OK && qv_euclidean_distance(a, b, 2, &d) == QV_STATUS_OK &&
              d == 5 && qv_geometric_ladder(1, 2, 2, 3, 1, 1, tiers, 3) == QV_STATUS_OK &&
              qv_ladder_new(tiers, 3, &l) == QV_STATUS_OK;
    qv_ladder_free(l);
    return ok;
}

}  // namespace

TEST(Threads, EachThreadReadsBackItsOwnText) {
    std::vector<Findings> findings(kThreads);
    run_together(kThreads, [&](int i) {
        Findings &f = findings[static_cast<size_t>(i)];
        const OwnFailure mine = own_failure(i);
        for (int round = 0; round < kRounds; ++round) {
            if (round % 3 == 0) {
                f.expect(qv_validate_ladder(nullptr) == QV_STATUS_NULL_POINTER, "null handle status");
                f.expect(last_error() == "null pointer", "null pointer text: " + last_error());
            }
            f.expect(mine.call() == mine.status, "status of the thread's own failure");
            f.expect(last_error() == mine.text, "after failing: " + last_error());
            f.expect(succeed(), "a successful call failed");
            f.expect(last_error() == mine.text, "after succeeding: " + last_error());
            // A read with too little room fails without touching the text.
            size_t len = 0;
            f.expect(qv_last_error_message(nullptr, 0, &len) == QV_STATUS_BUFFER_TOO_SMALL &&
                         len == mine.text.size() + 1,
                     "size query");
        }
    });
    expect_no_findings(findings);
}

// Read-only calls on one handle from many threads at once: thread i runs
// the readers in turn, starting at reader i. Each reader returns whether it
// saw what the handle holds.
template <class Handle>
void read_together(const Handle *handle, const std::vector<std::function<bool(const Handle *)>> &readers) {
    std::vector<Findings> findings(kThreads);
    run_together(kThreads, [&](int i) {
        for (int round = 0; round < kRounds; ++round) {
            const size_t r = static_cast<size_t>(i + round) % readers.size();
            findings[static_cast<size_t>(i)].expect(readers[r](handle), "reader " + std::to_string(r));
        }
    });
    expect_no_findings(findings);
}

TEST(Threads, ManyReadersShareOneLadder) {
    constexpr size_t kTiers = 32;
    std::vector<Tier> tiers(kTiers);
    ASSERT_EQ(qv_geometric_ladder(0.5, 1, 1.5, kTiers, 1, 1, tiers.data(), kTiers), QV_STATUS_OK);
    Ladder *ladder = nullptr;
    ASSERT_EQ(qv_ladder_new(tiers.data(), kTiers, &ladder), QV_STATUS_OK);

    // The read-only ladder exports; qv_ladder_distance_owned and
    // qv_ladder_pair belong here too, compared with values computed once
    // on this thread.
    read_together<Ladder>(ladder, {
        [](const Ladder *l) {
            size_t len = 0;
            return qv_ladder_len(l, &len) == QV_STATUS_OK && len == kTiers;
        },
        [](const Ladder *l) { return qv_validate_ladder(l) == QV_STATUS_OK; },
    });
    qv_ladder_free(ladder);
}

// One coverage meter and one event log, filled on this thread and then read
// by many threads at once, join here as ManyReadersShareOneMeter and
// ManyReadersShareOneLog when those handles land: read_together with their
// read-only exports (meter: counts, tier count, unique representatives;
// log: record, is_empty, len, tier count, first/next event, compact summary).
