// Batches against the loops of single calls they replace. Every randomized
// round builds twin handles with the same history, runs the batch on one and
// the loop of single calls on the other, and requires the same status and
// text, the same outputs (bit for bit) and the same handle state read back
// through the interface. The table tests cover the checks a batch makes
// before its first item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support.hpp"

using namespace qvtest;

namespace {

// Used both as a call index that is never reached and as the base for the overflow cases: for two
// outputs per item, kSizeMax / 2 items need kSizeMax - 1 outputs, while kSizeMax / 2 + 1 items
// overflow a size.
constexpr std::size_t kSizeMax = SIZE_MAX;
// The text every batch gives when its item count times a row length does not fit in a size.
constexpr const char *kSizeText = "invalid argument: item count * row length overflow";
// A pattern stored in out-parameters before a call, so an expectation can tell whether the call
// wrote them.
constexpr std::size_t kUnset = 0xA5A5A5A5A5A5A5A5u;

// A status and the text the thread holds after it (the planted text when
// the call succeeded).
struct Answer {
    // Equality is defaulted, so a mismatch in either the status or the text fails a comparison.
    Status status;
    std::string text;
    friend bool operator==(const Answer &, const Answer &) = default;
};
// Lets googletest print both parts of an Answer when an expectation fails.
std::ostream &operator<<(std::ostream &os, const Answer &a) {
    return os << a.status << " \"" << a.text << '"';
}

// Must be called right after the call whose status it takes, because any later interface call may
// replace the thread's text.
Answer answer(Status s) { return {s, last_error()}; }

// The loop a batch replaces: single(k) for k = 0, 1, ... until one fails or
// `count` have succeeded. Returns the loop's answer (the planted text when
// every call succeeded) and the number of calls that succeeded.
template <class Single>
std::pair<Answer, size_t> run_loop(size_t count, Single single) {
    // Planting first means the loop's success answer is the planted text, which matches the batch
    // side, where the same text is planted before the batch runs.
    plant_error_text();
    // Stops at the first failing call, so the count returned is the number of calls that succeeded
    // before it: with count 5 and single(2) failing, the result is {answer of that failure, 2}.
    for (size_t k = 0; k < count; ++k)
        if (const Status s = single(k); s != QV_STATUS_OK) return {answer(s), k};
    // The text here is not read back; the batch side does read its text, so an equality check also
    // requires a successful batch to leave the planted text in place.
    return {Answer{QV_STATUS_OK, "null pointer"}, count};
}

// Random values a host may send: ordinary ones most of the time, and the
// ones the library treats specially.
double some_double(std::mt19937_64 &rng) {
    // Signed zeros, NaN, both infinities, the largest double, the smallest subnormal, a negative
    // and a huge value.
    static const double special[] = {0.0, -0.0, kNaN, kInf, -kInf, kMax, kSubnormal, -1.0, 1e300};
    // About one draw in five takes a special value; the index is reduced modulo the table's size.
    if (rng() % 5 == 0) return special[rng() % std::size(special)];
    // The range starts below zero, so ordinary draws can also be distances a ladder refuses.
    return std::uniform_real_distribution<double>(-2.0, 10.0)(rng);
}

// ---------------------------------------------------------------------------
// Coverage meters

// A host's distance function (Euclidean) that records every call it gets
// and, at call number `fail_at`, faults by throwing.
struct Recorder {
    // Bits rather than doubles, so vector equality treats NaN coordinates as equal and keeps -0.0
    // apart from 0.0.
    std::vector<std::vector<uint64_t>> calls;  // representative, then state, as bits (NaN included)
    // Counts every call, including the one that throws.
    size_t made = 0;
    // The default is an index no test reaches, so the function does not fault unless a test sets
    // this.
    size_t fail_at = kSizeMax;
};

double recording_distance(const double *r, const double *s, size_t n, void *context) {
    auto &rec = *static_cast<Recorder *>(context);
    // The post-increment compares the call's own index, and the throw comes before anything is
    // recorded, so calls lists only the calls that returned.
    if (rec.made++ == rec.fail_at) throw std::runtime_error("the host's distance function failed");
    std::vector<uint64_t> call;
    for (size_t i = 0; i < n; ++i) call.push_back(bits(r[i]));
    for (size_t i = 0; i < n; ++i) call.push_back(bits(s[i]));
    rec.calls.push_back(std::move(call));
    double sum = 0;
    // Plain Euclidean distance, so callback meters should agree with the built-in metric on the
    // same inputs.
    for (size_t i = 0; i < n; ++i) sum += (r[i] - s[i]) * (r[i] - s[i]);
    return std::sqrt(sum);
}

// Owns one meter; copying is deleted because a callback meter holds the address of rec as its
// context, and a copy would free the handle twice.
struct Meter {
    CoverageMeter *ptr = nullptr;
    Recorder rec;
    Meter(const std::vector<double> &epsilons, size_t dimension, int metric) {
        // A negative metric selects the host callback with this object's recorder; any other value
        // is passed on as the library's metric id.
        const Status s =
            metric < 0 ? qv_coverage_meter_new_with_callback(epsilons.data(), epsilons.size(), dimension,
                                                             recording_distance, &rec, &ptr)
                       : qv_coverage_meter_new(epsilons.data(), epsilons.size(), dimension,
                                               static_cast<uint32_t>(metric), &ptr);
        // EXPECT rather than ASSERT, since a constructor cannot return early; on failure ptr is
        // left as the library set it and later calls report it.
        EXPECT_EQ(s, QV_STATUS_OK);
    }
    Meter(const Meter &) = delete;
    Meter &operator=(const Meter &) = delete;
    ~Meter() { qv_coverage_meter_free(ptr); }
};

// Summarises what a host can read of a meter: the number of stored representatives, then one count
// per tier (up to eight tiers, and the tests use at most three).
std::string meter_state(const CoverageMeter *m) {
    size_t counts[8] = {}, len = 0, stored = 0;
    EXPECT_EQ(qv_coverage_meter_counts(m, counts, 8, &len), QV_STATUS_OK);
    EXPECT_EQ(qv_coverage_meter_unique_representatives(m, &stored), QV_STATUS_OK);
    std::string out = "stored " + std::to_string(stored) + " counts";
    for (size_t i = 0; i < len; ++i) out += " " + std::to_string(counts[i]);
    return out;
}

TEST(ObserveMany, SameObservationsAsTheLoop) {
    // A fixed seed makes every round reproducible.
    std::mt19937_64 rng(14);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t dim = 1 + rng() % 3;
        // -1: the host's function; 0 Euclidean; 1 absolute (dimension 1).
        const int metric = rng() % 2 == 0 ? -1 : (dim == 1 ? static_cast<int>(rng() % 2) : 0);
        // One to three tiers, each epsilon drawn from [0.05, 1.5).
        std::vector<double> epsilons(1 + rng() % 3);
        for (double &e : epsilons) e = std::uniform_real_distribution<double>(0.05, 1.5)(rng);
        const size_t tiers = epsilons.size();
        // Twin meters built from the same arguments; each has its own recorder.
        Meter batch(epsilons, dim, metric), loop(epsilons, dim, metric);
        // About one coordinate in sixteen is NaN, so the meter's handling of NaN states is
        // compared too.
        auto some_state = [&](std::vector<double> &state) {
            for (double &x : state)
                x = rng() % 16 == 0 ? kNaN : std::uniform_real_distribution<double>(-1, 1)(rng);
        };
        std::vector<double> state(dim);
        std::vector<uint8_t> flags(tiers);
        // Zero to three earlier observations, applied identically to both twins so the batch
        // starts from a history that is not empty.
        for (size_t k = rng() % 4; k > 0; --k) {
            some_state(state);
            size_t len = 0;
            ASSERT_EQ(qv_coverage_meter_observe(batch.ptr, state.data(), dim, flags.data(), tiers, &len),
                      QV_STATUS_OK);
            ASSERT_EQ(qv_coverage_meter_observe(loop.ptr, state.data(), dim, flags.data(), tiers, &len),
                      QV_STATUS_OK);
        }
        const size_t count = rng() % 12;
        // One round in eight uses a random state length from 0 to 3, which often differs from the
        // dimension and makes the first item fail.
        const size_t len = rng() % 8 == 0 ? rng() % 4 : dim;
        std::vector<double> states(count * len);
        for (size_t k = 0; k < count; ++k) {
            std::vector<double> one(len);
            some_state(one);
            std::copy(one.begin(), one.end(), states.begin() + static_cast<std::ptrdiff_t>(k * len));
        }
        // One admission flag per tier per state, laid out row by row: state k's flags start at k *
        // tiers.
        const size_t need = count * tiers;
        // One round in ten draws a capacity from 0 to need, which can be too small; otherwise it
        // is need plus 0 to 2 spare bytes for the tail check.
        const size_t capacity = rng() % 10 == 0 ? rng() % (need + 1) : need + rng() % 3;
        // The host's function faults at a random call, or never.
        const size_t fail_at = rng() % 3 == 0 ? rng() % 24 : kSizeMax;
        // Resets calls and the call counter after the history, so only calls made by the batch and
        // by the loop are compared; the recorders stay where the meters point.
        batch.rec = loop.rec = Recorder{};
        batch.rec.fail_at = loop.rec.fail_at = fail_at;

        Sentinel<uint8_t> admitted(capacity, 0xA5);
        size_t out_len = kUnset, done = kUnset;
        plant_error_text();
        const Answer got = answer(qv_coverage_meter_observe_many(
            batch.ptr, states.data(), count, len, admitted.ptr(), capacity, &out_len, &done));
        // out_len holds the needed count whatever the outcome, including when the buffer is too
        // small.
        EXPECT_EQ(out_len, need);
        // The loop's output starts with the same sentinel byte as the batch's, so items the loop
        // never reached compare equal only if the batch also left them alone.
        std::vector<uint8_t> rows(need, 0xA5);
        // Too small a buffer is the batch's own check: no loop to compare.
        const auto [want, loop_done] =
            capacity < need
                ? std::pair{Answer{QV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need " +
                                                                   std::to_string(need) + ", got " +
                                                                   std::to_string(capacity)},
                            size_t{0}}
                : run_loop(count, [&](size_t k) {
                      // Item k reads its state at k * len and writes tiers flags at k * tiers, the
                      // same layout the batch uses.
                      size_t one = 0;
                      return qv_coverage_meter_observe(loop.ptr, states.data() + k * len, len,
                                                       rows.data() + k * tiers, tiers, &one);
                  });
        EXPECT_EQ(got, want);
        // The batch's done count must equal the number of single observations that succeeded
        // before the loop stopped.
        EXPECT_EQ(done, loop_done);
        if (capacity >= need) {
            // With enough room, the first need bytes must equal the loop's rows, including
            // sentinel bytes for items after a failure.
            EXPECT_EQ(std::vector<uint8_t>(admitted.data.begin(),
                                           admitted.data.begin() + static_cast<std::ptrdiff_t>(need)),
                      rows);
            // Spare bytes past need must keep the sentinel.
            EXPECT_TRUE(admitted.untouched(need));
        } else {
            // A refused buffer gets no bytes written at all.
            EXPECT_TRUE(admitted.untouched());
        }
        EXPECT_EQ(meter_state(batch.ptr), meter_state(loop.ptr));
        // The callback must have been called the same number of times, in the same order and with
        // the same arguments, on both sides.
        EXPECT_EQ(batch.rec.calls, loop.rec.calls);
        // The same store and caches: a further state meets both alike.
        batch.rec = loop.rec = Recorder{};
        some_state(state);
        std::vector<uint8_t> a(tiers), b(tiers);
        size_t one = 0;
        EXPECT_EQ(qv_coverage_meter_observe(batch.ptr, state.data(), dim, a.data(), tiers, &one),
                  QV_STATUS_OK);
        EXPECT_EQ(qv_coverage_meter_observe(loop.ptr, state.data(), dim, b.data(), tiers, &one),
                  QV_STATUS_OK);
        EXPECT_EQ(a, b);
        EXPECT_EQ(batch.rec.calls, loop.rec.calls);
    }
}

TEST(ObserveMany, ChecksBeforeTheFirstState) {
    // Three states of dimension 2, matching the meter built in each case.
    const double states[6] = {0, 0, 1, 1, 2, 2};
    // clang-format off
    const struct {
        const char *name;
        bool meter, len, done;
        const double *states;
        size_t count, state_len, capacity;
        bool admitted;
        Answer want;
        size_t len_written;
        bool done_written;
    } cases[] = {
        {"null meter", false, true, true, states, 3, 2, 6, true, {1, "null pointer"}, kUnset, false},
        {"null out_len", true, false, true, states, 3, 2, 6, true, {1, "null pointer"}, kUnset, false},
        {"null out_done", true, true, false, states, 3, 2, 6, true, {1, "null pointer"}, kUnset, false},
        {"needed count overflows", true, true, true, states, kSizeMax / 2 + 1, 2, 6, true, {2, kSizeText}, kUnset, true},
        // The largest count whose needed count is a size: measured, not refused.
        {"needed count at the limit", true, true, true, states, kSizeMax / 2, 2, 6, true,
         {3, "output buffer too small: need " + std::to_string(kSizeMax - 1) + ", got 6"}, kSizeMax - 1, true},
        {"size query before the states", true, true, true, nullptr, 3, 5, 0, false,
         {3, "output buffer too small: need 6, got 0"}, 6, true},
        {"state elements overflow", true, true, true, states, 3, kSizeMax / 2, 6, true, {2, kSizeText}, 6, true},
        // Exactly SIZE_MAX elements: a size, so the state length is what is refused.
        {"state elements at the limit", true, true, true, states, 3, kSizeMax / 3, 6, true,
         {2, "shape mismatch for coverage state dimension: expected 2, got " + std::to_string(kSizeMax / 3)},
         6, true},
        {"null states", true, true, true, nullptr, 3, 2, 6, true, {1, "null pointer"}, 6, true},
        {"wrong state length", true, true, true, states, 3, 1, 6, true,
         {2, "shape mismatch for coverage state dimension: expected 2, got 1"}, 6, true},
        {"null admitted", true, true, true, states, 3, 2, 6, false, {1, "null pointer"}, 6, true},
        {"no states: the state length is not examined", true, true, true, nullptr, 0, 9, 0, false,
         {0, "null pointer"}, 0, true},
    };
    // clang-format on
    for (const auto &c : cases) {
        // The cases also fix the order of checks: the three required pointers first, then the
        // needed-count overflow, then out_len is written and the capacity is compared before the
        // states pointer is looked at, then the state elements, the states pointer, the state
        // length and the admitted pointer.
        SCOPED_TRACE(c.name);
        // A fresh callback meter with two tiers each time, so no case sees another's effects.
        Meter meter({1.0, 0.5}, 2, -1);
        uint8_t flags[2];
        size_t n = 0;
        // One prior observation, which admits the first state in both tiers, giving the state
        // "stored 1 counts 1 1" that every case must leave unchanged.
        ASSERT_EQ(qv_coverage_meter_observe(meter.ptr, states, 2, flags, 2, &n), QV_STATUS_OK);
        // Resetting the recorder means any distance call made by a refused batch would show up as
        // a recorded call.
        meter.rec = Recorder{};
        Sentinel<uint8_t> admitted(6, 0xA5);
        size_t len = kUnset, done = kUnset;
        plant_error_text();
        EXPECT_EQ(answer(qv_coverage_meter_observe_many(
                      c.meter ? meter.ptr : nullptr, c.states, c.count, c.state_len,
                      c.admitted ? admitted.ptr() : nullptr, c.capacity, c.len ? &len : nullptr,
                      c.done ? &done : nullptr)),
                  c.want);
        EXPECT_EQ(len, c.len_written);
        // done is written as 0 in every case that gets past the three required pointers, including
        // the overflow cases, and left alone otherwise.
        EXPECT_EQ(done, c.done_written ? 0 : kUnset);
        EXPECT_TRUE(admitted.untouched());
        EXPECT_EQ(meter_state(meter.ptr), "stored 1 counts 1 1");
        // No case reaches the distance function, whether the call is refused or has no states at
        // all.
        EXPECT_TRUE(meter.rec.calls.empty());
    }
}

// A distance function that observes on the meter it serves: the inner
// batch is refused as a fault (as an inner single observation is), the
// outer one goes on.
struct Reentrant {
    // The meter this callback serves, set by the constructor call so the callback can call back
    // into it.
    CoverageMeter *meter = nullptr;
    // One answer for each nested batch call, in the order the callback was called.
    std::vector<Answer> inner;
    // The nested batch's out_done, expected to be written as 0.
    size_t inner_done = kUnset;
};

// r is the stored representative and s the state being measured; the nested batch observes that
// same state as one item of length 1.
double reentrant_distance(const double *r, const double *s, size_t, void *context) {
    auto &re = *static_cast<Reentrant *>(context);
    uint8_t flags[1];
    size_t len = 0;
    re.inner.push_back(
        answer(qv_coverage_meter_observe_many(re.meter, s, 1, 1, flags, 1, &len, &re.inner_done)));
    // Absolute difference in one dimension, since the meter here has dimension 1.
    return std::fabs(r[0] - s[0]);
}

TEST(ObserveMany, RefusedFromTheMetersOwnDistanceFunction) {
    Reentrant re;
    // With epsilon 0.5, the state 0.0 is stored first, 2.0 is 2.0 away and is stored too, and 0.25
    // is 0.25 from 0.0 and is not admitted, giving flags {1, 1, 0}.
    const double epsilon = 0.5;
    ASSERT_EQ(qv_coverage_meter_new_with_callback(&epsilon, 1, 1, reentrant_distance, &re, &re.meter),
              QV_STATUS_OK);
    const double states[3] = {0.0, 2.0, 0.25};
    uint8_t admitted[3];
    size_t len = 0, done = 0;
    EXPECT_EQ(qv_coverage_meter_observe_many(re.meter, states, 3, 1, admitted, 3, &len, &done),
              QV_STATUS_OK);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(std::vector<uint8_t>(admitted, admitted + 3), (std::vector<uint8_t>{1, 1, 0}));
    // At least one distance call must have happened, so at least one nested call was tried.
    ASSERT_FALSE(re.inner.empty());
    // Every nested call is refused with the panic status and text, while the outer batch still
    // completes all three items.
    for (const Answer &a : re.inner) EXPECT_EQ(a, (Answer{QV_STATUS_PANIC, "panic"}));
    EXPECT_EQ(re.inner_done, 0u);
    // Two stored representatives and a single tier count of 2, so no nested call stored anything.
    EXPECT_EQ(meter_state(re.meter), "stored 2 counts 2");
    qv_coverage_meter_free(re.meter);
}

// ---------------------------------------------------------------------------
// Event logs

struct Log {
    // Created without a status; the constructor keeps whatever handle the library returns.
    EventLog *ptr;
    // Copying is deleted so the destructor frees each log exactly once.
    explicit Log(size_t tiers) : ptr(qv_event_log_new(tiers)) {}
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;
    ~Log() { qv_event_log_free(ptr); }
};

// Everything a host can read of a log: every event (tick bits included)
// and every tier's chain.
std::string log_state(const EventLog *log) {
    size_t len = 0, tiers = 0;
    EXPECT_EQ(qv_event_log_len(log, &len), QV_STATUS_OK);
    EXPECT_EQ(qv_event_log_tier_count(log, &tiers), QV_STATUS_OK);
    std::string out = "len " + std::to_string(len);
    // One tick buffer sized to the tier count, reused for every event.
    std::vector<double> ticks(tiers);
    for (size_t k = 0; k < len; ++k) {
        uint64_t payload = 0;
        size_t n = 0;
        EXPECT_EQ(qv_event_log_record(log, k, &payload, ticks.data(), tiers, &n), QV_STATUS_OK);
        out += " | " + std::to_string(payload);
        // Ticks are written as bits, so NaN payloads, signed zeros and subnormals all have to
        // match exactly.
        for (double t : ticks) out += " " + std::to_string(bits(t));
    }
    for (size_t t = 0; t < tiers; ++t) {
        out += " | tier";
        size_t at = 0;
        uint8_t found = 0;
        // Walks each tier's chain from its first event through next_event until the chain ends or
        // a call fails; the positions visited are part of the compared text.
        for (Status s = qv_event_log_first_event(log, t, &at, &found); s == QV_STATUS_OK && found != 0;
             s = qv_event_log_next_event(log, at, t, &at, &found))
            out += " " + std::to_string(at);
    }
    return out;
}

// Gives both logs the same events, so they start with the same history. An ASSERT failing here
// returns only from this helper.
void append_random(std::mt19937_64 &rng, size_t tiers, size_t events, Log &a, Log &b) {
    std::vector<double> ticks(tiers);
    for (size_t k = 0; k < events; ++k) {
        for (double &t : ticks) t = some_double(rng);
        const uint64_t payload = rng();
        size_t index = 0;
        // The same payload and ticks go to both logs; index is written but not used.
        ASSERT_EQ(qv_event_log_append(a.ptr, payload, ticks.data(), tiers, &index), QV_STATUS_OK);
        ASSERT_EQ(qv_event_log_append(b.ptr, payload, ticks.data(), tiers, &index), QV_STATUS_OK);
    }
}

TEST(AppendMany, SameLogAsTheLoopOfAppends) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // One to four tiers, then zero to four earlier events.
        const size_t tiers = 1 + rng() % 4;
        Log batch(tiers), loop(tiers);
        append_random(rng, tiers, rng() % 5, batch, loop);
        // Mostly the right row length; sometimes a wrong one.
        const size_t count = rng() % 12;
        // One round in six draws a row length from 0 to 5, which may differ from the tier count.
        const size_t len = rng() % 6 == 0 ? rng() % 6 : tiers;
        std::vector<uint64_t> payloads(count);
        std::vector<double> ticks(count * len);
        for (auto &p : payloads) p = rng();
        for (double &t : ticks) t = some_double(rng);

        plant_error_text();
        size_t first = kUnset, done = kUnset;
        const Answer got = answer(qv_event_log_append_many(batch.ptr, payloads.data(), ticks.data(),
                                                           count, len, &first, &done));
        size_t loop_first = kUnset;
        // Records the index the loop's first append writes, which is what the batch should report
        // as its first index.
        const auto [want, loop_done] = run_loop(count, [&](size_t k) {
            size_t index = kUnset;
            const Status s =
                qv_event_log_append(loop.ptr, payloads[k], ticks.data() + k * len, len, &index);
            if (k == 0) loop_first = index;
            return s;
        });
        // With no events the loop writes nothing, so the expected first index is the log's current
        // length, the index the next event would get.
        if (count == 0) qv_event_log_len(loop.ptr, &loop_first);
        EXPECT_EQ(got, want);
        EXPECT_EQ(done, loop_done);
        // Written before the first append, so only a failed check leaves it.
        EXPECT_EQ(first, want.status == QV_STATUS_OK ? loop_first : kUnset);
        // Both logs must agree on every event, every tick's bits and every tier chain.
        EXPECT_EQ(log_state(batch.ptr), log_state(loop.ptr));
    }
}

TEST(AppendMany, ChecksBeforeTheFirstEvent) {
    const uint64_t payloads[2] = {1, 2};
    // Two rows of two ticks, matching the two-tier log built in each case.
    const double ticks[4] = {1, 0, 2, 3};
    // Reset for each case inside the loop.
    size_t first = kUnset, done = kUnset;
    // clang-format off
    const struct {
        const char *name;
        bool log, first, done;
        const uint64_t *payloads;
        const double *ticks;
        size_t count, len;
        Answer want;
        bool done_written;
    } cases[] = {
        {"null log", false, true, true, payloads, ticks, 2, 2, {1, "null pointer"}, false},
        {"null first index", true, false, true, payloads, ticks, 2, 2, {1, "null pointer"}, false},
        {"null done", true, true, false, payloads, ticks, 2, 2, {1, "null pointer"}, false},
        {"null payloads", true, true, true, nullptr, ticks, 2, 2, {1, "null pointer"}, true},
        {"null ticks", true, true, true, payloads, nullptr, 2, 2, {1, "null pointer"}, true},
        {"zero row length, null ticks", true, true, true, payloads, nullptr, 2, 0,
         {2, "shape mismatch for tick vector: expected 2, got 0"}, true},
        {"wrong row length", true, true, true, payloads, ticks, 1, 3,
         {2, "shape mismatch for tick vector: expected 2, got 3"}, true},
        {"overflowing ticks", true, true, true, payloads, ticks, kSizeMax / 2, 3, {2, kSizeText}, true},
        {"ticks at the limit", true, true, true, payloads, ticks, 3, kSizeMax / 3,
         {2, "shape mismatch for tick vector: expected 2, got " + std::to_string(kSizeMax / 3)}, true},
        {"overflow before null pointers", true, true, true, nullptr, nullptr, 3, kSizeMax / 2, {2, kSizeText},
         true},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Log log(2);
        first = done = kUnset;
        plant_error_text();
        EXPECT_EQ(answer(qv_event_log_append_many(c.log ? log.ptr : nullptr, c.payloads, c.ticks,
                                                  c.count, c.len, c.first ? &first : nullptr,
                                                  c.done ? &done : nullptr)),
                  c.want);
        // None of these cases writes the first index.
        EXPECT_EQ(first, kUnset);
        EXPECT_EQ(done, c.done_written ? 0 : kUnset);
        // A log with two tiers and no events, so no refused case appended anything.
        EXPECT_EQ(log_state(log.ptr), "len 0 | tier | tier");
    }
}

TEST(AppendMany, ZeroEventsExamineNothingElse) {
    Log log(3);
    const double one[3] = {1, 1, 1};
    // first and done start unset, so the expectations show that a zero-event batch writes both.
    size_t index = 0, first = kUnset, done = kUnset;
    ASSERT_EQ(qv_event_log_append(log.ptr, 5, one, 3, &index), QV_STATUS_OK);
    const std::string before = log_state(log.ptr);
    // Null arrays and a row length that is not the tier count.
    EXPECT_EQ(qv_event_log_append_many(log.ptr, nullptr, nullptr, 0, 7, &first, &done), QV_STATUS_OK);
    // The log already holds one event, so the first index a zero-event batch reports is 1.
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(log_state(log.ptr), before);
}

// ---------------------------------------------------------------------------
// Promotion counters

struct Counter {
    // Copying is deleted so each counter is freed once; a failed constructor call is reported by
    // EXPECT.
    PromotionCounter *ptr = nullptr;
    explicit Counter(const std::vector<uint64_t> &quotas) {
        EXPECT_EQ(qv_promotion_counter_new(quotas.data(), quotas.size(), &ptr), QV_STATUS_OK);
    }
    Counter(const Counter &) = delete;
    Counter &operator=(const Counter &) = delete;
    ~Counter() { qv_promotion_counter_free(ptr); }
};

// Reads up to sixteen counters and keeps the number the library reports writing; the tests use at
// most five.
std::vector<uint64_t> counts_of(const PromotionCounter *c) {
    std::vector<uint64_t> out(16);
    size_t n = 0;
    EXPECT_EQ(qv_promotion_counter_counters(c, out.data(), out.size(), &n), QV_STATUS_OK);
    out.resize(n);
    return out;
}

TEST(StepMany, SameStepsAsTheLoopOfSteps) {
    std::mt19937_64 rng(12);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t n = 1 + rng() % 5;
        std::vector<uint64_t> quotas(n);
        // A quarter of the quotas are UINT64_MAX; the rest are 1 to 4.
        for (auto &q : quotas) q = rng() % 4 == 0 ? UINT64_MAX : 1 + rng() % 4;
        Counter batch(quotas), loop(quotas);
        // Zero to five earlier steps with no flags, applied to both twins alike.
        for (size_t k = rng() % 6; k > 0; --k) {
            uint8_t promoted[8];
            size_t len = 0;
            ASSERT_EQ(qv_promotion_counter_step(batch.ptr, nullptr, 0, promoted, 8, &len), QV_STATUS_OK);
            ASSERT_EQ(qv_promotion_counter_step(loop.ptr, nullptr, 0, promoted, 8, &len), QV_STATUS_OK);
        }
        const size_t steps = rng() % 12;
        // No flags, flags of the tier count, or (rarely) of another count.
        const int form = static_cast<int>(rng() % 6);
        const bool given = form != 0;
        const size_t flag_count = form == 5 ? rng() % 7 : (given ? n : 0);
        // At least one element, so data() is a real pointer even when the batch holds no flags.
        std::vector<uint8_t> flags(std::max<size_t>(steps * flag_count, 1));
        // About a third of the flags are random bytes, so any nonzero value is tried as a flag.
        for (auto &f : flags) f = rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : 0;
        // One round in eight draws a capacity from 0 to the need, which can be too small;
        // otherwise the need plus 0 to 2 spare bytes.
        const size_t capacity = rng() % 8 == 0 ? rng() % (steps * n + 1) : steps * n + rng() % 3;
        Sentinel<uint8_t> promoted(capacity, 0xA5);
        size_t len = kUnset, done = kUnset;

        plant_error_text();
        const Answer got =
            answer(qv_promotion_counter_step_many(batch.ptr, given ? flags.data() : nullptr, steps,
                                                  flag_count, promoted.ptr(), capacity, &len, &done));
        // len holds steps * n however the call turns out.
        EXPECT_EQ(len, steps * n);
        // A refused buffer leaves the promotions untouched and done at 0, and the counters must
        // still equal the untouched twin's.
        if (capacity < steps * n) {
            EXPECT_EQ(got, (Answer{QV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need " +
                                                                   std::to_string(steps * n) + ", got " +
                                                                   std::to_string(capacity)}));
            EXPECT_EQ(done, 0u);
            EXPECT_TRUE(promoted.untouched());
            EXPECT_EQ(counts_of(batch.ptr), counts_of(loop.ptr));
            continue;
        }
        std::vector<uint8_t> rows(steps * n, 0xA5);
        // Step k reads its flags at k * flag_count (or null) and writes n promotion flags at k *
        // n.
        const auto [want, loop_done] = run_loop(steps, [&](size_t k) {
            size_t one = 0;
            return qv_promotion_counter_step(loop.ptr, given ? flags.data() + k * flag_count : nullptr,
                                             flag_count, rows.data() + k * n, n, &one);
        });
        EXPECT_EQ(got, want);
        EXPECT_EQ(done, loop_done);
        // The first steps * n bytes must match the loop's rows, including sentinel bytes for steps
        // after a failure.
        EXPECT_EQ(std::vector<uint8_t>(promoted.data.begin(), promoted.data.begin() + steps * n), rows);
        EXPECT_TRUE(promoted.untouched(steps * n));
        EXPECT_EQ(counts_of(batch.ptr), counts_of(loop.ptr));
    }
}

TEST(StepMany, ChecksBeforeTheFirstStep) {
    // Two steps of flags for two tiers: {0, 1}, then {0, 0}.
    const uint8_t flags[4] = {0, 1, 0, 0};
    // clang-format off
    const struct {
        const char *name;
        bool counter, len, done;
        const uint8_t *flags;
        size_t steps, flag_count, capacity;
        bool promoted;
        Answer want;
        size_t len_written;  // kUnset: untouched
        bool done_written;
    } cases[] = {
        {"null counter", false, true, true, nullptr, 2, 0, 4, true, {1, "null pointer"}, kUnset, false},
        {"null out_len", true, false, true, nullptr, 2, 0, 4, true, {1, "null pointer"}, kUnset, false},
        {"null out_done", true, true, false, nullptr, 2, 0, 4, true, {1, "null pointer"}, kUnset, false},
        {"needed count overflows", true, true, true, nullptr, kSizeMax / 2 + 1, 0, 4, true, {2, kSizeText},
         kUnset, true},
        {"needed count at the limit", true, true, true, nullptr, kSizeMax / 2, 0, 4, true,
         {3, "output buffer too small: need " + std::to_string(kSizeMax - 1) + ", got 4"}, kSizeMax - 1, true},
        {"size query", true, true, true, nullptr, 2, 0, 0, false, {3, "output buffer too small: need 4, got 0"},
         4, true},
        {"promoted too small", true, true, true, flags, 2, 2, 3, true,
         {3, "output buffer too small: need 4, got 3"}, 4, true},
        {"null promoted", true, true, true, nullptr, 2, 0, 4, false, {1, "null pointer"}, 4, true},
        {"flag count overflows", true, true, true, flags, 2, kSizeMax, 4, true, {2, kSizeText}, 4, true},
        {"flag count at the limit", true, true, true, flags, 2, kSizeMax / 2, 4, true,
         {2, "shape mismatch for event flags: expected 2, got " + std::to_string(kSizeMax / 2)}, 4, true},
        {"null flags with a count", true, true, true, nullptr, 2, 2, 4, true, {1, "null pointer"}, 4, true},
        {"flags of the wrong length", true, true, true, flags, 2, 1, 4, true,
         {2, "shape mismatch for event flags: expected 2, got 1"}, 4, true},
        {"flags given with count 0", true, true, true, flags, 2, 0, 4, true,
         {2, "shape mismatch for event flags: expected 2, got 0"}, 4, true},
        {"no steps: flags not examined", true, true, true, flags, 0, 5, 0, false, {0, "null pointer"}, 0, true},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Quotas {2, 3}, then one step without flags, which brings the counters to {1, 1}.
        Counter counter({2, 3});
        uint8_t one[2];
        size_t n = 0;
        ASSERT_EQ(qv_promotion_counter_step(counter.ptr, nullptr, 0, one, 2, &n), QV_STATUS_OK);
        Sentinel<uint8_t> promoted(4, 0xA5);
        size_t len = kUnset, done = kUnset;
        plant_error_text();
        EXPECT_EQ(answer(qv_promotion_counter_step_many(
                      c.counter ? counter.ptr : nullptr, c.flags, c.steps, c.flag_count,
                      c.promoted ? promoted.ptr() : nullptr, c.capacity, c.len ? &len : nullptr,
                      c.done ? &done : nullptr)),
                  c.want);
        EXPECT_EQ(len, c.len_written);
        EXPECT_EQ(done, c.done_written ? 0 : kUnset);
        EXPECT_TRUE(promoted.untouched());
        // No refused case changes a counter.
        EXPECT_EQ(counts_of(counter.ptr), (std::vector<uint64_t>{1, 1}));
    }
}

// ---------------------------------------------------------------------------
// Ladder distances

struct OwnedLadder {
    // Owns one ladder; copying is deleted so it is freed once.
    Ladder *ptr = nullptr;
    explicit OwnedLadder(const std::vector<Tier> &tiers) {
        EXPECT_EQ(qv_ladder_new(tiers.data(), tiers.size(), &ptr), QV_STATUS_OK);
    }
    OwnedLadder(const OwnedLadder &) = delete;
    OwnedLadder &operator=(const OwnedLadder &) = delete;
    ~OwnedLadder() { qv_ladder_free(ptr); }
};

TEST(DistanceMany, EveryRowAsTheSingleCallOrNothing) {
    std::mt19937_64 rng(13);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // One to five tiers per ladder.
        const size_t n = 1 + rng() % 5;
        std::vector<Tier> tiers(n);
        // Only epsilon and delta are changed per tier below; the third and fourth fields stay the
        // same for every tier of the round.
        Tier t{0.5 + static_cast<double>(rng() % 4), 0, static_cast<double>(rng() % 5) - 2.0,
               0.5 + (rng() % 3)};
        for (auto &tier : tiers) {
            // Each tier's delta is epsilon times 1.5, 2.5 or 3.5, and the next epsilon is that
            // delta times 1 or 2; epsilon 1.5 with factor 2.5 gives delta 3.75 and then an epsilon
            // of 3.75 or 7.5.
            t.delta = t.epsilon * (1.5 + static_cast<double>(rng() % 3));
            tier = t;
            t.epsilon = t.delta * (1.0 + static_cast<double>(rng() % 2));
        }
        OwnedLadder ladder(tiers);
        const size_t count = rng() % 10;
        std::vector<double> distances(count);
        // About half the rounds hold only valid distances.
        const bool hostile = rng() % 2 == 0;
        for (double &d : distances) {
            d = some_double(rng);
            // The negated test also catches NaN, so valid rounds replace NaN, infinity and
            // negatives with 3.0.
            if (!hostile && !(d >= 0 && d < kInf)) d = 3.0;
        }
        // The capacity is always enough here, at most one spare element.
        const size_t capacity = count * n + rng() % 2;
        // A sentinel of -7.25 shows any element the batch wrote.
        Sentinel<double> out(capacity, -7.25);
        size_t len = kUnset;
        plant_error_text();
        const Answer got = answer(
            qv_ladder_distance_many(ladder.ptr, distances.data(), count, out.ptr(), capacity, &len));
        EXPECT_EQ(len, count * n);

        // The loop of single calls starts from the same planted text, so a fully valid loop
        // expects the "null pointer" text.
        plant_error_text();
        Answer want{QV_STATUS_OK, "null pointer"};
        std::vector<double> rows(count * n);
        // Stops at the first refused distance, whose answer is the one expected of the batch.
        for (size_t k = 0; k < count && want.status == QV_STATUS_OK; ++k) {
            const Status s = qv_ladder_distance_owned(ladder.ptr, distances[k], rows.data() + k * n, n);
            if (s != QV_STATUS_OK) want = answer(s);
        }
        EXPECT_EQ(got, want);
        if (want.status != QV_STATUS_OK) {
            // Unlike the other batches, a refused distance leaves the whole output untouched, even
            // rows for the valid distances before it.
            EXPECT_TRUE(out.untouched());
            continue;
        }
        for (size_t i = 0; i < count * n; ++i)
            EXPECT_EQ(bits(out.data[i]), bits(rows[i])) << "element " << i;
        EXPECT_TRUE(out.untouched(count * n));
    }
}

TEST(DistanceMany, ChecksInOrder) {
    // Two tiers, so every distance needs two output elements.
    OwnedLadder ladder({{1, 2, 1, 1}, {4, 8, 2, 1}});
    // A valid distance, then NaN, then a negative: a batch of all three is refused.
    const double distances[3] = {5, kNaN, -1};
    // clang-format off
    const struct {
        const char *name;
        bool ladder, len;
        const double *distances;
        size_t count, capacity;
        bool out;
        Answer want;
        size_t len_written;
    } cases[] = {
        {"null ladder", false, true, distances, 1, 2, true, {1, "null pointer"}, kUnset},
        {"null out_len", true, false, distances, 1, 2, true, {1, "null pointer"}, kUnset},
        {"needed count overflows", true, true, distances, kSizeMax / 2 + 1, 2, true, {2, kSizeText}, kUnset},
        {"needed count at the limit", true, true, distances, kSizeMax / 2, 2, true,
         {3, "output buffer too small: need " + std::to_string(kSizeMax - 1) + ", got 2"}, kSizeMax - 1},
        {"size query before the distances", true, true, distances, 3, 0, false,
         {3, "output buffer too small: need 6, got 0"}, 6},
        {"null out", true, true, distances, 1, 2, false, {1, "null pointer"}, 2},
        {"null distances", true, true, nullptr, 1, 2, true, {1, "null pointer"}, 2},
        {"the first refused distance decides", true, true, distances, 3, 6, true,
         {2, "invalid argument: distance must be finite and >= 0"}, 6},
        {"no distances", true, true, nullptr, 0, 0, false, {0, "null pointer"}, 0},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sentinel<double> out(6, -7.25);
        size_t len = kUnset;
        plant_error_text();
        EXPECT_EQ(answer(qv_ladder_distance_many(c.ladder ? ladder.ptr : nullptr, c.distances, c.count,
                                                 c.out ? out.ptr() : nullptr, c.capacity,
                                                 c.len ? &len : nullptr)),
                  c.want);
        EXPECT_EQ(len, c.len_written);
        // No case writes any output element, including the valid first distance in the refused
        // batch.
        EXPECT_TRUE(out.untouched());
    }
}

}  // namespace

namespace {

// An output sharing memory with an input is refused before anything
// changes; right next to it, it is not.
TEST(Batches, OutputsOverlappingInputsAreRefused) {
    // The same status and text for all three batches.
    const Answer overlap{QV_STATUS_INVALID_ARGUMENT, "invalid argument: batch output overlaps an input"};
    {
        Meter meter({1.0, 0.5}, 2, 0);
        // Three states of dimension 2 fill memory[0] through memory[5]; memory[6] and memory[7]
        // lie past them.
        double memory[8] = {0, 0, 1, 1, 1.25, 1.25, -1, -1};
        // Six admission bytes starting at memory + 5 overlap the last state's second coordinate.
        auto *inside = reinterpret_cast<uint8_t *>(memory + 5);
        size_t len = 0, done = kUnset;
        EXPECT_EQ(
            answer(qv_coverage_meter_observe_many(meter.ptr, memory, 3, 2, inside, 6, &len, &done)),
            overlap);
        EXPECT_EQ(done, 0u);
        // The state the output overlapped keeps its value, and the meter stores nothing.
        EXPECT_EQ(memory[5], 1.25);
        EXPECT_EQ(meter_state(meter.ptr), "stored 0 counts 0 0");
        // The bytes at memory + 6 start right where the states end, so they share no memory with
        // them.
        auto *after = reinterpret_cast<uint8_t *>(memory + 6);
        EXPECT_EQ(qv_coverage_meter_observe_many(meter.ptr, memory, 3, 2, after, 6, &len, &done),
                  QV_STATUS_OK);
        // (0, 0) is admitted in both tiers, (1, 1) is about 1.41 away and is admitted too, and
        // (1.25, 1.25) is about 0.35 from (1, 1), within both epsilons, so it is not.
        EXPECT_EQ(std::vector<uint8_t>(after, after + 6), (std::vector<uint8_t>{1, 1, 1, 1, 0, 0}));
    }
    {
        Counter counter({2, 3});
        // Two steps of two flags fill bytes 0 to 3; bytes 4 to 7 hold 9 so any write shows.
        uint8_t memory[8] = {0, 1, 0, 0, 9, 9, 9, 9};
        size_t len = 0, done = kUnset;
        // Four output bytes at memory + 3 overlap the last flag byte.
        EXPECT_EQ(answer(qv_promotion_counter_step_many(counter.ptr, memory, 2, 2, memory + 3, 4, &len,
                                                        &done)),
                  overlap);
        EXPECT_EQ(done, 0u);
        // Both counters are still 0, so the refused batch took no step.
        EXPECT_EQ(counts_of(counter.ptr), (std::vector<uint64_t>{0, 0}));
        // memory + 4 starts right after the flags, so this batch is accepted.
        EXPECT_EQ(qv_promotion_counter_step_many(counter.ptr, memory, 2, 2, memory + 4, 4, &len, &done),
                  QV_STATUS_OK);
        EXPECT_EQ(std::vector<uint8_t>(memory + 4, memory + 8), (std::vector<uint8_t>{0, 0, 1, 0}));
    }
    {
        OwnedLadder ladder({{1, 2, 1, 1}, {4, 8, 2, 1}});
        // Two distances, 5 and 3, in memory[0] and memory[1]; the rest is sentinel.
        double memory[6] = {5, 3, -7, -7, -7, -7};
        size_t len = 0;
        // Four outputs at memory + 1 would overwrite the second distance.
        EXPECT_EQ(answer(qv_ladder_distance_many(ladder.ptr, memory, 2, memory + 1, 4, &len)), overlap);
        EXPECT_EQ(memory[1], 3.0);
        // memory + 2 starts just past the distances, so this call is accepted and writes two
        // elements per distance.
        EXPECT_EQ(qv_ladder_distance_many(ladder.ptr, memory, 2, memory + 2, 4, &len), QV_STATUS_OK);
        EXPECT_EQ(std::vector<double>(memory + 2, memory + 6), (std::vector<double>{3, 16, 2, 0}));
    }
}

}  // namespace
