// Event logs through the C interface: appending, reading back, walking the
// per-tier chains and summarising a tier.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support.hpp"

using namespace qvtest;

namespace {

// Lets unique_ptr release logs through qv_event_log_free, so each log is freed even when an ASSERT
// returns from the test early.
struct LogDeleter {
    void operator()(EventLog *log) const { qv_event_log_free(log); }
};
using LogPtr = std::unique_ptr<EventLog, LogDeleter>;

// A failed creation is recorded as a nonfatal expectation along with the thread text. The pointer,
// possibly null, is still returned.
LogPtr make_log(size_t tiers) {
    LogPtr log(qv_event_log_new(tiers));
    EXPECT_NE(log, nullptr) << last_error();
    return log;
}

// The index starts at 12345, so a success that never writes the index shows up as a wrong index in
// the caller's check.
size_t append(EventLog *log, uint64_t payload, const std::vector<double> &ticks) {
    size_t index = 12345;
    EXPECT_EQ(qv_event_log_append(log, payload, ticks.data(), ticks.size(), &index), QV_STATUS_OK)
        << last_error();
    return index;
}

size_t len(const EventLog *log) {
    size_t n = 12345;
    // The 12345 start likewise exposes a count that was never written.
    EXPECT_EQ(qv_event_log_len(log, &n), QV_STATUS_OK);
    return n;
}

std::optional<size_t> first(const EventLog *log, size_t tier) {
    size_t index = 12345;
    // found starts at 7, neither 0 nor 1, so an unwritten flag fails the check. When nothing is
    // found the index must be written as 0, not left alone.
    uint8_t found = 7;
    EXPECT_EQ(qv_event_log_first_event(log, tier, &index, &found), QV_STATUS_OK) << last_error();
    EXPECT_TRUE(found == 1 || (found == 0 && index == 0));
    if (!found) return std::nullopt;
    return index;
}

// Works like first(), but steps from event index within tier. out is the tier's next event, or 0
// with found 0.
std::optional<size_t> next(const EventLog *log, size_t index, size_t tier) {
    size_t out = 12345;
    uint8_t found = 7;
    EXPECT_EQ(qv_event_log_next_event(log, index, tier, &out, &found), QV_STATUS_OK) << last_error();
    EXPECT_TRUE(found == 1 || (found == 0 && out == 0));
    if (!found) return std::nullopt;
    return out;
}

// The tier's events, walked one step at a time. A walk that does not move
// forward, or goes past the end, fails and stops there: a broken chain must
// not loop without end.
std::vector<size_t> walk(const EventLog *log, size_t tier) {
    // n is read once. Each valid step must land in [0, n).
    const size_t n = len(log);
    std::vector<size_t> events;
    for (auto at = first(log, tier); at; at = next(log, *at, tier)) {
        // Steps must rise strictly. For example, a chain answering 0, 2, 2 stops at the second 2
        // with a failure instead of looping.
        if (*at >= n || (!events.empty() && *at <= events.back())) {
            ADD_FAILURE() << "tier " << tier << ": step to " << *at << " after " << events.size()
                          << " events of " << n;
            break;
        }
        events.push_back(*at);
    }
    return events;
}

// Three parallel arrays with one element per tier event. The ticks are kept as bit patterns so NaN
// and -0.0 entries compare exactly.
struct Summary {
    std::vector<size_t> indices;
    std::vector<uint64_t> payloads;
    std::vector<uint64_t> tick_bits;
};

// The tier's summary, read with the size query first.
Summary summary(const EventLog *log, size_t tier) {
    size_t n = 12345;
    // The query passes no arrays and capacity 0. An empty tier answers OK with n 0; a tier with
    // events answers status 3 and sets n to its count.
    const Status query = qv_event_log_compact_summary(log, tier, nullptr, nullptr, nullptr, 0, &n);
    EXPECT_EQ(query, n == 0 ? QV_STATUS_OK : QV_STATUS_BUFFER_TOO_SMALL);
    // The arrays are sized exactly n, so the second call also shows that exact capacity is enough.
    // For n 0 this relies on capacity 0 being accepted with any arrays.
    Summary s{std::vector<size_t>(n), std::vector<uint64_t>(n), {}};
    std::vector<double> ticks(n);
    size_t again = 12345;
    EXPECT_EQ(qv_event_log_compact_summary(log, tier, s.indices.data(), s.payloads.data(), ticks.data(),
                                           n, &again),
              QV_STATUS_OK);
    EXPECT_EQ(again, n);
    for (double t : ticks) s.tick_bits.push_back(bits(t));
    return s;
}

// Turns a whole tick vector into bit patterns, so vectors holding NaN can be compared in one
// EXPECT_EQ.
std::vector<uint64_t> bits_of(const std::vector<double> &v) {
    std::vector<uint64_t> out;
    for (double x : v) out.push_back(bits(x));
    return out;
}

double from_bits(uint64_t u) {
    double x;
    // memcpy copies the 64 bits unchanged, so the NaN sign and payload bits given as integers
    // reach the log exactly.
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// The log of the worked example: three tiers; event 0 in tier 0, event 1 in
// tier 1, event 2 in tier 0; tier 2 empty.
LogPtr worked_log() {
    // A tick of 0 keeps an event out of a tier, so tier 0 holds events 0 and 2 (ticks 1 and 3),
    // tier 1 holds event 1 (tick 2) and tier 2 holds none. Each payload is the index plus 10.
    LogPtr log = make_log(3);
    EXPECT_EQ(append(log.get(), 10, {1, 0, 0}), 0u);
    EXPECT_EQ(append(log.get(), 11, {0, 2, 0}), 1u);
    EXPECT_EQ(append(log.get(), 12, {3, 0, 0}), 2u);
    return log;
}

}  // namespace

TEST(EventLogNew, SizesAndEmptiness) {
    // After planting, the text reads "null pointer". A successful make_log must leave it
    // unchanged.
    plant_error_text();
    LogPtr log = make_log(3);
    EXPECT_EQ(last_error(), "null pointer");  // success leaves the text
    size_t n = 99;
    uint8_t empty = 7;
    ASSERT_EQ(qv_event_log_tier_count(log.get(), &n), QV_STATUS_OK);
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(qv_event_log_is_empty(log.get(), &empty), QV_STATUS_OK);
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(len(log.get()), 0u);
    // Before any append, no tier has a first event.
    for (size_t t = 0; t < 3; ++t) EXPECT_EQ(first(log.get(), t), std::nullopt);

    // Tier 1's tick of 0.0 keeps this event out of tier 1.
    append(log.get(), 7, {1.0, 0.0, 2.0});
    ASSERT_EQ(qv_event_log_is_empty(log.get(), &empty), QV_STATUS_OK);
    EXPECT_EQ(empty, 0);
    EXPECT_EQ(len(log.get()), 1u);
    // Freeing a null log is part of the test: the call must simply return.
    qv_event_log_free(nullptr);
}

TEST(EventLogNew, ZeroTiersIsAnEmptyLadder) {
    plant_error_text();
    // Zero tiers is refused with null, and its text replaces the planted one.
    EXPECT_EQ(qv_event_log_new(0), nullptr);
    EXPECT_EQ(last_error(), "ladder must contain at least one tier");
}

TEST(EventLogNew, SizesThatCannotBeHadAreContained) {
    // A tier count whose per-tier arrays exceed the largest expressible byte
    // count, or whose arrays memory cannot hold, gives null and "panic".
    std::vector<size_t> counts = {size_t{1} << 61, ~size_t{0}, (~size_t{0} >> 1) / 8 + 1};
    if (kRealOutOfMemoryThrows) counts.push_back(size_t{1} << 55);  // expressible, not allocatable
    for (size_t count : counts) {
        plant_error_text();
        EXPECT_EQ(qv_event_log_new(count), nullptr) << count;
        EXPECT_EQ(last_error(), "panic");
    }
    // A new log still works after these faults, so the refused creations broke nothing for later
    // calls.
    LogPtr log = make_log(1);  // still usable
    EXPECT_EQ(append(log.get(), 1, {1}), 0u);
}

TEST(EventLogAccessors, NullPointers) {
    LogPtr log = make_log(2);
    size_t n = 99;
    uint8_t flag = 7;
    // Each call has exactly one null pointer. Before each one, qv_event_log_new(0) sets another
    // text, so "null pointer" must come from the call under test.
    const std::function<Status()> calls[] = {
        [&] { return qv_event_log_len(nullptr, &n); },
        [&] { return qv_event_log_len(log.get(), nullptr); },
        [&] { return qv_event_log_tier_count(nullptr, &n); },
        [&] { return qv_event_log_tier_count(log.get(), nullptr); },
        [&] { return qv_event_log_is_empty(nullptr, &flag); },
        [&] { return qv_event_log_is_empty(log.get(), nullptr); },
    };
    for (const auto &call : calls) {
        EXPECT_EQ(qv_event_log_new(0), nullptr);  // some other text first
        EXPECT_EQ(call(), QV_STATUS_NULL_POINTER);
        EXPECT_EQ(last_error(), "null pointer");
    }
    // No failing call wrote to n or flag.
    EXPECT_EQ(n, 99u);
    EXPECT_EQ(flag, 7);
}

TEST(EventLogAppend, EventsJoinTheTiersWithPositiveTicks) {
    LogPtr log = make_log(3);
    EXPECT_EQ(append(log.get(), 7, {1.0, 0.0, 2.0}), 0u);
    EXPECT_EQ(walk(log.get(), 0), std::vector<size_t>{0});
    EXPECT_EQ(walk(log.get(), 1), std::vector<size_t>{});
    EXPECT_EQ(walk(log.get(), 2), std::vector<size_t>{0});

    // Zero, negative zero, negative and NaN ticks leave an event out of a
    // tier; it still gets the next index and is counted.
    EXPECT_EQ(append(log.get(), 8, {0.0, -0.0, -1.0}), 1u);
    EXPECT_EQ(append(log.get(), 9, {kNaN, -kInf, -kSubnormal}), 2u);
    // The smallest positive tick and infinity take part.
    EXPECT_EQ(append(log.get(), 10, {kSubnormal, kInf, kNaN}), 3u);
    // Events 1 and 2 join no tier but still count toward len. Event 3 joins tiers 0 and 1 only,
    // because its tier 2 tick is NaN.
    EXPECT_EQ(len(log.get()), 4u);
    EXPECT_EQ(walk(log.get(), 0), (std::vector<size_t>{0, 3}));
    EXPECT_EQ(walk(log.get(), 1), std::vector<size_t>{3});
    EXPECT_EQ(walk(log.get(), 2), std::vector<size_t>{0});
}

TEST(EventLogAppend, FailuresInOrderChangeNothing) {
    LogPtr log = make_log(2);
    append(log.get(), 1, {1, 1});
    const double ticks[3] = {1, 2, 3};
    size_t index = 777;
    // Every pointer check comes before the length check. In the third row the length 3 is wrong
    // and out is null, and the result is still null pointer. The huge counts show that only a
    // count whose byte size cannot be formed gives panic.
    const struct {
        EventLog *log;
        const double *ticks;
        size_t ticks_len;
        size_t *out;
        Status status;
        const char *text;
    } cases[] = {
        {nullptr, nullptr, 3, nullptr, QV_STATUS_NULL_POINTER, "null pointer"},
        {log.get(), nullptr, 2, nullptr, QV_STATUS_NULL_POINTER, "null pointer"},
        {log.get(), ticks, 3, nullptr, QV_STATUS_NULL_POINTER, "null pointer"},
        {log.get(), ticks, 3, &index, QV_STATUS_INVALID_ARGUMENT,
         "shape mismatch for tick vector: expected 2, got 3"},
        {log.get(), ticks, 1, &index, QV_STATUS_INVALID_ARGUMENT,
         "shape mismatch for tick vector: expected 2, got 1"},
        // A null array with count 0 is an empty vector, so only its length is wrong.
        {log.get(), nullptr, 0, &index, QV_STATUS_INVALID_ARGUMENT,
         "shape mismatch for tick vector: expected 2, got 0"},
        // A count whose bytes cannot be expressed is a contained fault; the
        // largest expressible one is merely the wrong length.
        {log.get(), ticks, ~size_t{0}, &index, QV_STATUS_PANIC, "panic"},
        {log.get(), ticks, size_t{1} << 61, &index, QV_STATUS_PANIC, "panic"},
        {log.get(), ticks, (~size_t{0} >> 1) / 8, &index, QV_STATUS_INVALID_ARGUMENT,
         "shape mismatch for tick vector: expected 2, got 1152921504606846975"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qv_event_log_append(c.log, 5, c.ticks, c.ticks_len, c.out), c.status);
        EXPECT_EQ(last_error(), c.text);
        // index keeps 777 through every row, so a failed append never writes its out index.
        EXPECT_EQ(index, 777u);
    }
    EXPECT_EQ(len(log.get()), 1u);
    EXPECT_EQ(walk(log.get(), 0), std::vector<size_t>{0});
    // The next successful append gets the index the failed ones would have had.
    EXPECT_EQ(append(log.get(), 2, {1, 1}), 1u);
    EXPECT_EQ(walk(log.get(), 1), (std::vector<size_t>{0, 1}));
}

TEST(EventLogRecord, TicksAndPayloadComeBackBitForBit) {
    // Values a lossy copy could change: NaN with sign and payload bits, a signalling NaN, -0.0,
    // infinity, a subnormal and -kMax.
    const std::vector<double> ticks = {
        kNaN,
        from_bits(0xfff8000000000abcu),  // negative NaN with a payload
        from_bits(0x7ff0000000000001u),  // signalling NaN
        -0.0,
        kInf,
        kSubnormal,
        -kMax,
    };
    LogPtr log = make_log(ticks.size());
    // A filler event of ones takes index 0, so the event under test is index 1, and reading index
    // 0 by mistake would show up.
    append(log.get(), 1, std::vector<double>(ticks.size(), 1.0));
    // UINT64_MAX checks that all 64 payload bits survive.
    EXPECT_EQ(append(log.get(), UINT64_MAX, ticks), 1u);

    // Capacity is two more than needed. n reports the tick count, and the slots past it must keep
    // their fill.
    Sentinel<double> out(ticks.size() + 2, -7.0);
    uint64_t payload = 0;
    size_t n = 0;
    ASSERT_EQ(qv_event_log_record(log.get(), 1, &payload, out.ptr(), out.data.size(), &n), QV_STATUS_OK);
    EXPECT_EQ(payload, UINT64_MAX);
    EXPECT_EQ(n, ticks.size());
    EXPECT_EQ(bits_of({out.data.begin(), out.data.begin() + n}), bits_of(ticks));
    EXPECT_TRUE(out.untouched(n));

    // Exact capacity is enough.
    ASSERT_EQ(qv_event_log_record(log.get(), 0, &payload, out.ptr(), ticks.size(), &n), QV_STATUS_OK);
    EXPECT_EQ(payload, 1u);
    EXPECT_EQ(out.data[0], 1.0);
}

TEST(EventLogRecord, FailuresInOrder) {
    LogPtr log = make_log(3);
    append(log.get(), 42, {1, 2, 3});
    LogPtr empty = make_log(1);
    uint64_t payload = 0;
    // The rows follow the check order: log and the length pointer, then the index bound, then
    // capacity, then the payload and tick pointers. Once the index is valid, n gets the tick count
    // 3 even when a later check fails, but payload and ticks are never written.
    const struct {
        const EventLog *log;
        size_t index;
        bool null_payload, null_ticks, null_len;
        size_t capacity;
        Status status;
        std::string text;
        bool len_written;
    } cases[] = {
        {nullptr, 0, false, false, false, 4, QV_STATUS_NULL_POINTER, "null pointer", false},
        {log.get(), 5, true, true, true, 0, QV_STATUS_NULL_POINTER, "null pointer", false},
        {log.get(), 1, true, true, false, 0, QV_STATUS_INVALID_ARGUMENT,
         "invalid argument: event log index is out of bounds", false},
        {empty.get(), 0, false, false, false, 4, QV_STATUS_INVALID_ARGUMENT,
         "invalid argument: event log index is out of bounds", false},
        {log.get(), SIZE_MAX, false, false, false, 4, QV_STATUS_INVALID_ARGUMENT,
         "invalid argument: event log index is out of bounds", false},
        {log.get(), 0, true, true, false, 2, QV_STATUS_BUFFER_TOO_SMALL,
         "output buffer too small: need 3, got 2", true},
        {log.get(), 0, true, true, false, 0, QV_STATUS_BUFFER_TOO_SMALL,
         "output buffer too small: need 3, got 0", true},
        {log.get(), 0, true, true, false, 3, QV_STATUS_NULL_POINTER, "null pointer", true},
        {log.get(), 0, false, true, false, 3, QV_STATUS_NULL_POINTER, "null pointer", true},
    };
    for (const auto &c : cases) {
        Sentinel<double> ticks(4, -7.0);
        size_t n = 99;
        payload = 555;
        EXPECT_EQ(qv_event_log_record(c.log, c.index, c.null_payload ? nullptr : &payload,
                                      c.null_ticks ? nullptr : ticks.ptr(), c.capacity,
                                      c.null_len ? nullptr : &n),
                  c.status)
            << c.text;
        EXPECT_EQ(last_error(), c.text);
        EXPECT_EQ(n, c.len_written ? 3u : 99u);
        EXPECT_EQ(payload, 555u);
        EXPECT_TRUE(ticks.untouched());
    }
}

TEST(EventLogWalk, WorkedLog) {
    LogPtr log = worked_log();
    EXPECT_EQ(first(log.get(), 0), 0u);
    // Stepping from event 0 in tier 0 goes to 2 and skips event 1, which is not in tier 0.
    EXPECT_EQ(next(log.get(), 0, 0), 2u);
    EXPECT_EQ(next(log.get(), 2, 0), std::nullopt);
    EXPECT_EQ(walk(log.get(), 1), std::vector<size_t>{1});
    EXPECT_EQ(first(log.get(), 2), std::nullopt);
    // Event 1 is not in tier 0: stepping from it finds nothing, although
    // event 2 of tier 0 comes later.
    EXPECT_EQ(next(log.get(), 1, 0), std::nullopt);

    // The summary lists tier 0's events in index order, with their payloads and their own tier 0
    // ticks.
    const Summary s0 = summary(log.get(), 0);
    EXPECT_EQ(s0.indices, (std::vector<size_t>{0, 2}));
    EXPECT_EQ(s0.payloads, (std::vector<uint64_t>{10, 12}));
    EXPECT_EQ(s0.tick_bits, bits_of({1, 3}));
    const Summary s1 = summary(log.get(), 1);
    EXPECT_EQ(s1.indices, std::vector<size_t>{1});
    EXPECT_EQ(s1.payloads, std::vector<uint64_t>{11});
    EXPECT_EQ(s1.tick_bits, bits_of({2}));
    EXPECT_TRUE(summary(log.get(), 2).indices.empty());
}

TEST(EventLogWalk, ResumesAsTheLogGrows) {
    LogPtr log = worked_log();
    // At the chain's end, next from event 2 finds nothing, but the same call may succeed once the
    // log grows.
    EXPECT_EQ(next(log.get(), 2, 0), std::nullopt);  // the walk of tier 0 has ended
    EXPECT_EQ(append(log.get(), 13, {0, 1, 0}), 3u);
    EXPECT_EQ(next(log.get(), 2, 0), std::nullopt);  // not a tier 0 event
    // Event 4 has ticks {5, 0, 0.5}, so it joins tiers 0 and 2. The tier 0 step from 2 now reaches
    // it, and it becomes tier 2's first event.
    EXPECT_EQ(append(log.get(), 14, {5, 0, 0.5}), 4u);
    EXPECT_EQ(next(log.get(), 2, 0), 4u);  // resumes from where it stopped
    // Event 3 had a tick of 1 in tier 1, so tier 1's chain now goes from event 1 to event 3.
    EXPECT_EQ(next(log.get(), 1, 1), 3u);
    EXPECT_EQ(first(log.get(), 2), 4u);
    EXPECT_EQ(walk(log.get(), 0), (std::vector<size_t>{0, 2, 4}));
}

TEST(EventLogWalk, FailuresInOrderWriteNothing) {
    LogPtr log = worked_log();
    const std::string tier_text = "invalid argument: event log tier is out of bounds";
    const std::string both_text = "invalid argument: event log index or tier is out of bounds";
    // Both calls check the log, then both out pointers, then the bounds; tier 9 with a null out
    // pointer still reports null pointer. For next, one text covers either bound. Index 3 equals
    // the log length 3, so it is out of range.
    const struct {
        bool is_next;
        const EventLog *log;
        size_t index, tier;
        bool null_index, null_found;
        Status status;
        std::string text;
    } cases[] = {
        {false, nullptr, 0, 0, false, false, QV_STATUS_NULL_POINTER, "null pointer"},
        {false, log.get(), 0, 9, true, false, QV_STATUS_NULL_POINTER, "null pointer"},
        {false, log.get(), 0, 9, false, true, QV_STATUS_NULL_POINTER, "null pointer"},
        {false, log.get(), 0, 3, false, false, QV_STATUS_INVALID_ARGUMENT, tier_text},
        {false, log.get(), 0, SIZE_MAX, false, false, QV_STATUS_INVALID_ARGUMENT, tier_text},
        {true, nullptr, 0, 0, false, false, QV_STATUS_NULL_POINTER, "null pointer"},
        {true, log.get(), 9, 9, true, false, QV_STATUS_NULL_POINTER, "null pointer"},
        {true, log.get(), 9, 9, false, true, QV_STATUS_NULL_POINTER, "null pointer"},
        {true, log.get(), 3, 0, false, false, QV_STATUS_INVALID_ARGUMENT, both_text},
        {true, log.get(), 0, 3, false, false, QV_STATUS_INVALID_ARGUMENT, both_text},
        {true, log.get(), SIZE_MAX, SIZE_MAX, false, false, QV_STATUS_INVALID_ARGUMENT, both_text},
    };
    for (const auto &c : cases) {
        size_t index = 99;
        uint8_t found = 7;
        size_t *pi = c.null_index ? nullptr : &index;
        uint8_t *pf = c.null_found ? nullptr : &found;
        const Status s = c.is_next ? qv_event_log_next_event(c.log, c.index, c.tier, pi, pf)
                                   : qv_event_log_first_event(c.log, c.tier, pi, pf);
        EXPECT_EQ(s, c.status) << c.text;
        EXPECT_EQ(last_error(), c.text);
        // No failure writes either output.
        EXPECT_EQ(index, 99u);
        EXPECT_EQ(found, 7);
    }
}

TEST(EventLogSummary, SizeQueriesAndLargerBuffers) {
    LogPtr log = worked_log();
    size_t n = 99;
    // An empty tier with capacity 0 and no arrays succeeds.
    plant_error_text();
    // An empty tier with capacity 0 needs no arrays and succeeds, and the planted text is kept.
    EXPECT_EQ(qv_event_log_compact_summary(log.get(), 2, nullptr, nullptr, nullptr, 0, &n),
              QV_STATUS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(last_error(), "null pointer");
    // A tier with events reports its count.
    EXPECT_EQ(qv_event_log_compact_summary(log.get(), 0, nullptr, nullptr, nullptr, 0, &n),
              QV_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(last_error(), "output buffer too small: need 2, got 0");

    // Elements beyond the count keep their contents.
    Sentinel<size_t> indices(4, 99);
    Sentinel<uint64_t> payloads(4, 99);
    Sentinel<double> ticks(4, -7.0);
    ASSERT_EQ(
        qv_event_log_compact_summary(log.get(), 0, indices.ptr(), payloads.ptr(), ticks.ptr(), 4, &n),
        QV_STATUS_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(indices.data[1], 2u);
    EXPECT_EQ(payloads.data[1], 12u);
    EXPECT_EQ(ticks.data[1], 3.0);
    EXPECT_TRUE(indices.untouched(2) && payloads.untouched(2) && ticks.untouched(2));
}

TEST(EventLogSummary, FailuresInOrderLeaveTheArrays) {
    LogPtr log = worked_log();
    // The rows follow the check order: log and length pointer (tier 9 with a null n still reports
    // null pointer), then the tier bound, then capacity, then each array. n is written once the
    // tier is valid.
    const struct {
        const EventLog *log;
        size_t tier;
        bool null_indices, null_payloads, null_ticks, null_len;
        size_t capacity;
        Status status;
        std::string text;
        size_t len_written;  // 99: not written
    } cases[] = {
        {nullptr, 0, false, false, false, false, 4, QV_STATUS_NULL_POINTER, "null pointer", 99},
        {log.get(), 9, true, true, true, true, 0, QV_STATUS_NULL_POINTER, "null pointer", 99},
        {log.get(), 3, true, true, true, false, 0, QV_STATUS_INVALID_ARGUMENT,
         "invalid argument: event log tier is out of bounds", 99},
        {log.get(), 0, false, false, false, false, 1, QV_STATUS_BUFFER_TOO_SMALL,
         "output buffer too small: need 2, got 1", 2},
        {log.get(), 0, true, true, true, false, 1, QV_STATUS_BUFFER_TOO_SMALL,
         "output buffer too small: need 2, got 1", 2},
        {log.get(), 0, true, false, false, false, 2, QV_STATUS_NULL_POINTER, "null pointer", 2},
        {log.get(), 0, false, true, false, false, 2, QV_STATUS_NULL_POINTER, "null pointer", 2},
        {log.get(), 0, false, false, true, false, 2, QV_STATUS_NULL_POINTER, "null pointer", 2},
        // Capacity above 0 needs the arrays even when the tier is empty.
        {log.get(), 2, false, true, false, false, 1, QV_STATUS_NULL_POINTER, "null pointer", 0},
    };
    for (const auto &c : cases) {
        Sentinel<size_t> indices(4, 99);
        Sentinel<uint64_t> payloads(4, 99);
        Sentinel<double> ticks(4, -7.0);
        size_t n = 99;
        EXPECT_EQ(qv_event_log_compact_summary(c.log, c.tier, c.null_indices ? nullptr : indices.ptr(),
                                               c.null_payloads ? nullptr : payloads.ptr(),
                                               c.null_ticks ? nullptr : ticks.ptr(), c.capacity,
                                               c.null_len ? nullptr : &n),
                  c.status)
            << c.text;
        EXPECT_EQ(last_error(), c.text);
        EXPECT_EQ(n, c.len_written);
        // The arrays are never written on any failure.
        EXPECT_TRUE(indices.untouched() && payloads.untouched() && ticks.untouched());
    }
}

TEST(EventLogChains, MatchABruteForceScan) {
    // Random logs, including failed appends, checked against a plain model:
    // every tier's walk and summary list exactly the events whose tick there
    // is > 0, in index order; stepping from any other event finds nothing.
    std::mt19937_64 rng(20240917);
    const double pool[] = {0.0, -0.0, -1.0, kNaN, -kInf, kInf, kSubnormal, 0.5, 2.0, 1e300};
    for (int round = 0; round < 6; ++round) {
        // Between 1 and 6 tiers per round.
        const size_t tiers = 1 + rng() % 6;
        LogPtr log = make_log(tiers);
        std::vector<std::vector<double>> model;
        std::vector<uint64_t> model_payloads;
        // The model rebuilds each tier's member list by scanning every stored event. From every
        // non-member event, next must find nothing.
        auto check = [&] {
            ASSERT_EQ(len(log.get()), model.size());
            for (size_t t = 0; t < tiers; ++t) {
                std::vector<size_t> expected;
                std::vector<uint64_t> payloads, tick_bits;
                for (size_t k = 0; k < model.size(); ++k) {
                    if (model[k][t] > 0) {
                        expected.push_back(k);
                        payloads.push_back(model_payloads[k]);
                        tick_bits.push_back(bits(model[k][t]));
                    } else {
                        ASSERT_EQ(next(log.get(), k, t), std::nullopt) << k << " " << t;
                    }
                }
                ASSERT_EQ(walk(log.get(), t), expected) << "tier " << t;
                const Summary s = summary(log.get(), t);
                ASSERT_EQ(s.indices, expected);
                ASSERT_EQ(s.payloads, payloads);
                ASSERT_EQ(s.tick_bits, tick_bits);
            }
        };
        for (int step = 0; step < 300; ++step) {
            // Sparse and dense tiers: tier t takes part with probability 1/(t+1).
            std::vector<double> ticks(tiers);
            for (size_t t = 0; t < tiers; ++t)
                ticks[t] = rng() % (t + 1) == 0 ? pool[6 + rng() % 4] : pool[rng() % 6];
            const uint64_t payload = rng();
            // About one step in ten adds an extra tick, making the length tiers + 1, so the append
            // is refused and the model is not changed.
            if (rng() % 10 == 0) {
                ticks.push_back(1.0);  // wrong length: refused, nothing changes
                size_t index = 777;
                EXPECT_EQ(qv_event_log_append(log.get(), payload, ticks.data(), ticks.size(), &index),
                          QV_STATUS_INVALID_ARGUMENT);
                EXPECT_EQ(index, 777u);
            } else {
                // A successful append's index equals the model size, because refused appends use
                // up no index.
                ASSERT_EQ(append(log.get(), payload, ticks), model.size());
                model.push_back(ticks);
                model_payloads.push_back(payload);
            }
            // Checking every 50 steps tests the chains while they are still growing, not only at
            // the end.
            if (step % 50 == 49) check();
            // A fatal ASSERT inside check() returns only from the lambda, so the test must stop
            // here itself.
            if (HasFatalFailure()) return;
        }
        check();
        if (HasFatalFailure()) return;
        // Every event reads back as appended.
        for (size_t k = 0; k < model.size(); ++k) {
            std::vector<double> out(tiers);
            uint64_t payload = 0;
            size_t n = 0;
            // Capacity exactly tiers, and each stored event must read back with the same payload
            // and tick bits.
            ASSERT_EQ(qv_event_log_record(log.get(), k, &payload, out.data(), tiers, &n), QV_STATUS_OK);
            ASSERT_EQ(payload, model_payloads[k]);
            ASSERT_EQ(bits_of(out), bits_of(model[k]));
        }
    }
}

// Logs built for the block layout (64 events a block): chains that end on a
// block's last event, with the log ending there or just after, and sparse
// tiers that miss whole blocks between two events. Every step, from every
// event, is checked against the member lists.
TEST(EventLogChains, BlockEndsAndTiersThatSkipBlocks) {
    // all(n) lists every event from 0 to n - 1, so the tier holds every event.
    const auto all = [](size_t n) {
        std::vector<size_t> v(n);
        for (size_t k = 0; k < n; ++k) v[k] = k;
        return v;
    };
    const struct {
        const char *name;
        size_t events;
        std::vector<std::vector<size_t>> members;  // per tier, in order
    } cases[] = {
        {"one tier, one full block", 64, {all(64)}},
        {"one tier, a block and one", 65, {all(65)}},
        {"one tier, one short of two blocks", 127, {all(127)}},
        {"one tier, two full blocks", 128, {all(128)}},
        {"one tier, two blocks and one", 129, {all(129)}},
        {"a block's first and last", 64, {{0, 63}}},
        {"a block's last and the next one's first", 65, {{63, 64}}},
        {"an event skipping a whole block", 200, {all(200), {0, 150}}},
        {"events skipping blocks, the last staged", 300, {{5, 130, 299}, all(300), {}}},
        {"every block end", 257, {{63, 127, 191, 255}, {64, 128, 192, 256}, {0, 256}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t tiers = c.members.size();
        LogPtr log = make_log(tiers);
        for (size_t k = 0; k < c.events; ++k) {
            std::vector<double> ticks(tiers, 0.0);
            for (size_t t = 0; t < tiers; ++t)
                if (std::binary_search(c.members[t].begin(), c.members[t].end(), k)) ticks[t] = 1.0;
            // The payload equals the index. A tick of 1.0 makes an event a member and 0.0 leaves
            // it out.
            ASSERT_EQ(append(log.get(), k, ticks), k);
        }
        for (size_t t = 0; t < tiers; ++t) {
            const std::vector<size_t> &m = c.members[t];
            ASSERT_EQ(first(log.get(), t), m.empty() ? std::nullopt : std::optional<size_t>(m.front()));
            // k visits every event, and at points to the next unmatched member. The expected step
            // is the following member when k is a member other than the last; otherwise nothing.
            // For members {63, 64}, stepping from 63 gives 64, and stepping from 64 or from 0
            // gives nothing.
            for (size_t k = 0, at = 0; k < c.events; ++k) {
                const bool member = at < m.size() && m[at] == k;
                const std::optional<size_t> want =
                    member && at + 1 < m.size() ? std::optional<size_t>(m[at + 1]) : std::nullopt;
                ASSERT_EQ(next(log.get(), k, t), want) << "tier " << t << ", from event " << k;
                at += member;
            }
            ASSERT_EQ(walk(log.get(), t), m) << "tier " << t;
            // The summary's indices must match the same member list as the walk.
            ASSERT_EQ(summary(log.get(), t).indices, m) << "tier " << t;
        }
    }
}
