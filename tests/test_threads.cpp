// Many threads at once: each thread's failure text stays its own, and
// read-only calls on one handle may overlap. Built under ThreadSanitizer by
// the tsan preset, where any data race fails the run.
#include <gtest/gtest.h>

#include <algorithm>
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
        return {
            [need, got] { return qv_geometric_ladder(1, 2, 2, need, 1, 1, nullptr, got); },
            QV_STATUS_BUFFER_TOO_SMALL,
            "output buffer too small: need " + std::to_string(need) + ", got " + std::to_string(got)};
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
                "invalid tier at index " + std::to_string(at) +
                    ": epsilon values must be strictly increasing"};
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
                QV_STATUS_INVALID_ARGUMENT,
                "invalid tier at index " + std::to_string(at) + ": p must be finite"};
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
    bool ok = qv_tier_new(1, 2, 0, 1, &t) == QV_STATUS_OK &&
              qv_euclidean_distance(a, b, 2, &d) == QV_STATUS_OK && d == 5 &&
              qv_geometric_ladder(1, 2, 2, 3, 1, 1, tiers, 3) == QV_STATUS_OK &&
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
void read_together(const Handle *handle,
                   const std::vector<std::function<bool(const Handle *)>> &readers) {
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

    // Each distance reader has its own distance, so two readers that shared
    // any scratch would see each other's values; the values were computed
    // once on this thread from the tier array.
    const std::vector<double> distances = {0.0, 3.25, 77.5, 1234.0, 98765.5, 3.5e6};
    std::vector<std::vector<double>> expected;
    for (double d : distances) {
        std::vector<double> values(kTiers);
        ASSERT_EQ(qv_ladder_distance(d, tiers.data(), kTiers, values.data(), kTiers), QV_STATUS_OK);
        expected.push_back(values);
    }
    using Reader = std::function<bool(const Ladder *)>;
    std::vector<Reader> readers = {
        [](const Ladder *l) {
            size_t len = 0;
            return qv_ladder_len(l, &len) == QV_STATUS_OK && len == kTiers;
        },
        [](const Ladder *l) { return qv_validate_ladder(l) == QV_STATUS_OK; },
    };
    for (size_t k = 0; k < distances.size(); ++k) {
        readers.push_back([&, k](const Ladder *l) {
            std::vector<double> out(kTiers + 1, -1.0);
            return qv_ladder_distance_owned(l, distances[k], out.data(), kTiers) == QV_STATUS_OK &&
                   std::equal(expected[k].begin(), expected[k].end(), out.begin()) &&
                   out[kTiers] == -1.0;
        });
        // The same distance as the difference of two points.
        readers.push_back([&, k](const Ladder *l) {
            const double a[] = {distances[k]}, b[] = {0.0};
            std::vector<double> out(kTiers, -1.0);
            size_t len = 0;
            return qv_ladder_pair(QV_METRIC_ABSOLUTE, a, b, 1, l, out.data(), kTiers, &len) ==
                       QV_STATUS_OK &&
                   len == kTiers && out == expected[k];
        });
    }
    read_together<Ladder>(ladder, readers);
    qv_ladder_free(ladder);
}

TEST(Threads, ManyReadersShareOneMeter) {
    // Twelve tiers over states of three doubles, filled on this thread with
    // points of a lattice; the readers compare with what this thread read.
    std::vector<double> eps;
    for (size_t i = 0; i < 12; ++i) eps.push_back(0.25 * static_cast<double>(1 + (i * 5) % 12));
    CoverageMeter *meter = nullptr;
    ASSERT_EQ(qv_coverage_meter_new(eps.data(), eps.size(), 3, QV_METRIC_EUCLIDEAN, &meter),
              QV_STATUS_OK);
    uint8_t admitted[12];
    size_t len = 0;
    for (int k = 0; k < 400; ++k) {
        const double state[3] = {0.5 * (k % 17), 0.5 * ((k * 7) % 13), 0.5 * ((k * 3) % 5)};
        ASSERT_EQ(qv_coverage_meter_observe(meter, state, 3, admitted, 12, &len), QV_STATUS_OK);
    }
    std::vector<size_t> counts(12);
    size_t stored = 0;
    ASSERT_EQ(qv_coverage_meter_counts(meter, counts.data(), 12, &len), QV_STATUS_OK);
    ASSERT_EQ(qv_coverage_meter_unique_representatives(meter, &stored), QV_STATUS_OK);
    ASSERT_GT(stored, 12u);

    read_together<CoverageMeter>(
        meter,
        {
            [&](const CoverageMeter *m) {
                std::vector<size_t> seen(13, 7);
                size_t n = 0;
                return qv_coverage_meter_counts(m, seen.data(), seen.size(), &n) == QV_STATUS_OK &&
                       n == 12 && std::equal(counts.begin(), counts.end(), seen.begin()) &&
                       seen[12] == 7;
            },
            [](const CoverageMeter *m) {
                size_t n = 0;
                return qv_coverage_meter_tier_count(m, &n) == QV_STATUS_OK && n == 12;
            },
            [&](const CoverageMeter *m) {
                size_t n = 0;
                return qv_coverage_meter_unique_representatives(m, &n) == QV_STATUS_OK && n == stored;
            },
        });
    qv_coverage_meter_free(meter);
}

TEST(Threads, ManyReadersShareOneLog) {
    // Five tiers and 120 events, each in the tiers where its tick is above
    // zero; the readers compare with the events as appended.
    constexpr size_t kTiers = 5, kEvents = 120;
    EventLog *log = qv_event_log_new(kTiers);
    ASSERT_NE(log, nullptr);
    std::vector<std::vector<double>> ticks(kEvents);
    std::vector<std::vector<size_t>> chains(kTiers);
    for (size_t k = 0; k < kEvents; ++k) {
        for (size_t t = 0; t < kTiers; ++t) {
            const double tick = (k * (t + 3)) % 4 == 0 ? kNaN : static_cast<double>((k + t) % 3) - 0.5;
            ticks[k].push_back(tick);
            if (tick > 0) chains[t].push_back(k);
        }
        size_t index = 0;
        ASSERT_EQ(qv_event_log_append(log, 1000 + k, ticks[k].data(), kTiers, &index), QV_STATUS_OK);
    }

    read_together<EventLog>(
        log, {
                 [&](const EventLog *l) {
                     bool ok = true;
                     for (size_t k = 0; k < kEvents; k += 17) {
                         uint64_t payload = 0;
                         double got[kTiers];
                         size_t n = 0;
                         ok = ok &&
                              qv_event_log_record(l, k, &payload, got, kTiers, &n) == QV_STATUS_OK &&
                              n == kTiers && payload == 1000 + k;
                         for (size_t t = 0; ok && t < kTiers; ++t)
                             ok = bits(got[t]) == bits(ticks[k][t]);
                     }
                     return ok;
                 },
                 [&](const EventLog *l) {
                     // Every tier walked with first/next.
                     for (size_t t = 0; t < kTiers; ++t) {
                         std::vector<size_t> walked;
                         size_t at = 0;
                         uint8_t found = 0;
                         for (Status s = qv_event_log_first_event(l, t, &at, &found); found != 0;
                              s = qv_event_log_next_event(l, at, t, &at, &found)) {
                             if (s != QV_STATUS_OK || walked.size() == kEvents) return false;
                             walked.push_back(at);
                         }
                         if (walked != chains[t]) return false;
                     }
                     return true;
                 },
                 [&](const EventLog *l) {
                     const size_t t = 2;
                     std::vector<size_t> indices(kEvents);
                     std::vector<uint64_t> payloads(kEvents);
                     std::vector<double> got(kEvents);
                     size_t n = 0;
                     if (qv_event_log_compact_summary(l, t, indices.data(), payloads.data(), got.data(),
                                                      kEvents, &n) != QV_STATUS_OK ||
                         n != chains[t].size())
                         return false;
                     for (size_t j = 0; j < n; ++j)
                         if (indices[j] != chains[t][j] || payloads[j] != 1000 + indices[j] ||
                             bits(got[j]) != bits(ticks[indices[j]][t]))
                             return false;
                     return true;
                 },
                 [](const EventLog *l) {
                     size_t len = 0, tiers = 0;
                     uint8_t empty = 1;
                     return qv_event_log_len(l, &len) == QV_STATUS_OK && len == kEvents &&
                            qv_event_log_tier_count(l, &tiers) == QV_STATUS_OK && tiers == kTiers &&
                            qv_event_log_is_empty(l, &empty) == QV_STATUS_OK && empty == 0;
                 },
             });
    qv_event_log_free(log);
}
