// Allocation failure: for every export that allocates, each allocation its
// call makes is made to fail in turn. The call must return 255 with the
// text "panic" (a handle constructor returning one: null with "panic"),
// keep nothing it allocated, leave the handle it was given as it was, and
// the same call with allocation working must then give its usual answer.
//
// Every attempt runs on a new thread, whose text slot has never been used,
// so a thread's first failure is covered too. Storing a text never
// allocates: failures with fixed texts are checked to allocate nothing.
//
// A batch may apply some of its items before an allocation fails: its
// handle must then hold exactly those items, as single calls on a twin
// handle with the same history make them (Case::applied and
// Case::state_after), and only then may the call keep allocations.
//
// Adding an export: one row in scenarios() below (constructor() for a
// handle constructor, plain() for the rest; a row whose call is given a
// handle sets Case::state to read that handle back through the interface).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <utility>
#include <vector>

#include "alloc_hook.hpp"
#include "ffi/frame.hpp"
#include "support.hpp"

namespace {

using qvtest::last_error;

// One use of an export on a fresh fixture.
struct Case {
    // The export call. A constructor that returns its handle reports null
    // as QV_STATUS_PANIC (its only way to fail here).
    std::function<Status()> call;
    // The observable state of the handle the call is given, read through
    // the interface (empty when it is given none).
    std::function<std::string()> state = [] { return std::string(); };
    // Releases the fixture and whatever successful calls made.
    std::function<void()> release = [] {};
    // Batches: the number of items the last call applied, and the state
    // the handle must have after a failed call that applied that many.
    std::function<std::size_t()> applied = nullptr;
    std::function<std::string(std::size_t)> state_after = nullptr;
};

struct Scenario {
    const char *name;
    std::function<Case()> fixture;
    Status status;     // the answer with allocation working
    std::string text;  // and its text, when it is a failure
};

// A constructor call whose handle, when it gets one, is released with the
// fixture by `release_handle` (the handle type's _free export).
template <class Handle>
Case constructor(std::function<Status(Handle **)> make, void (*release_handle)(Handle *)) {
    auto made = std::make_shared<std::vector<Handle *>>();
    made->reserve(2);  // the counted call itself must be the only allocator
    Case c;
    c.call = [make, made] {
        Handle *h = nullptr;
        const Status s = make(&h);
        if (h != nullptr) made->push_back(h);
        return s;
    };
    c.release = [made, release_handle] {
        for (Handle *h : *made) release_handle(h);
    };
    return c;
}

Case ladder_constructor(std::function<Status(Ladder **)> make) {
    return constructor(std::move(make), qv_ladder_free);
}

// A call with no handle and nothing to release.
Case plain(std::function<Status()> call) {
    Case c;
    c.call = std::move(call);
    return c;
}

const Tier kTiers[] = {{1, 2, 0, 1}, {2, 4, 1, 1}, {4, 8, 2, 1}};
const Tier kBadTiers[] = {{1, 2, 0, 1}, {2, 4, 1, 1}, {4, 8, 2, 0}};
constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();

// A call given a ladder of kTiers; its state is its length.
Case ladder_call(std::function<Status(const Ladder *)> call) {
    Ladder *ladder = nullptr;
    if (qv_ladder_new(kTiers, 3, &ladder) != QV_STATUS_OK) std::abort();
    Case c;
    c.call = [call, ladder] { return call(ladder); };
    c.state = [ladder] {
        std::size_t len = 0;
        qv_ladder_len(ladder, &len);
        return std::to_string(len);
    };
    c.release = [ladder] { qv_ladder_free(ladder); };
    return c;
}

// A call given a promotion counter with quotas (2, 3) that has taken one
// step, so its counts are (1, 1); its state is its counts and quotas.
Case promotion_counter_call(std::function<Status(PromotionCounter *)> call) {
    static constexpr std::uint64_t kQuotas[] = {2, 3};
    PromotionCounter *counter = nullptr;
    std::uint8_t promoted[2];
    std::size_t n = 0;
    if (qv_promotion_counter_new(kQuotas, 2, &counter) != QV_STATUS_OK ||
        qv_promotion_counter_step(counter, nullptr, 0, promoted, 2, &n) != QV_STATUS_OK)
        std::abort();
    Case c;
    c.call = [call, counter] { return call(counter); };
    c.state = [counter] {
        std::uint64_t counts[2] = {}, quotas[2] = {};
        std::size_t len = 0;
        qv_promotion_counter_counters(counter, counts, 2, &len);
        qv_promotion_counter_quotas(counter, quotas, 2, &len);
        return std::to_string(counts[0]) + " " + std::to_string(counts[1]) + " / " +
               std::to_string(quotas[0]) + " " + std::to_string(quotas[1]);
    };
    c.release = [counter] { qv_promotion_counter_free(counter); };
    return c;
}

// ---------------------------------------------------------------------------
// Coverage meters and event logs

// A call given a handle made for it before counting starts; `read` shows
// what a host can see of the handle.
template <class Handle>
Case given(Handle *handle, std::function<Status(Handle *)> call, std::string (*read)(const Handle *),
           void (*release_handle)(Handle *)) {
    Case c;
    c.call = [handle, call] { return call(handle); };
    c.state = [handle, read] { return read(handle); };
    c.release = [handle, release_handle] { release_handle(handle); };
    return c;
}

// What a call returns when it succeeded with another result than the one
// expected (no export returns it).
constexpr Status kWrongResult = 99;

const double kMeterEpsilons[] = {1.0, 0.25, 4.0};
const double kBadMeterEpsilons[] = {1.0, 0.25, -0.0};
const double kOrigin[] = {0.0, 0.0};
const double kTwoAway[] = {2.0, 0.0};  // admitted at the tiers of 1.0 and 0.25, covered at 4.0

// A host's distance function: Euclidean, counting its calls in the context.
double counting_distance(const double *r, const double *s, size_t, void *context) {
    if (context != nullptr) ++*static_cast<size_t *>(context);
    const double dx = r[0] - s[0], dy = r[1] - s[1];
    return std::sqrt(dx * dx + dy * dy);
}

Case meter_constructor(std::function<Status(CoverageMeter **)> make) {
    return constructor(std::move(make), qv_coverage_meter_free);
}

// A meter of three tiers over states of two doubles that has stored the
// origin; with `calls`, its distances come from counting_distance.
CoverageMeter *meter_with_origin(size_t *calls) {
    CoverageMeter *m = nullptr;
    const Status made =
        calls != nullptr
            ? qv_coverage_meter_new_with_callback(kMeterEpsilons, 3, 2, counting_distance, calls, &m)
            : qv_coverage_meter_new(kMeterEpsilons, 3, 2, QV_METRIC_EUCLIDEAN, &m);
    uint8_t flags[3];
    size_t len = 0;
    EXPECT_EQ(made, QV_STATUS_OK);
    EXPECT_EQ(qv_coverage_meter_observe(m, kOrigin, 2, flags, 3, &len), QV_STATUS_OK);
    return m;
}

std::string meter_state(const CoverageMeter *m) {
    size_t counts[3] = {}, len = 0, stored = 0;
    const Status a = qv_coverage_meter_counts(m, counts, 3, &len);
    const Status b = qv_coverage_meter_unique_representatives(m, &stored);
    return std::to_string(a) + std::to_string(b) + " counts " + std::to_string(counts[0]) + " " +
           std::to_string(counts[1]) + " " + std::to_string(counts[2]) + " stored " +
           std::to_string(stored);
}

Case with_meter(std::function<Status(CoverageMeter *)> call) {
    return given<CoverageMeter>(meter_with_origin(nullptr), std::move(call), meter_state,
                                qv_coverage_meter_free);
}

// Observing kTwoAway next to the origin stores it. A failed attempt must
// leave the meter as it was: the retry is then admitted exactly as on a
// meter that only ever saw the origin, after the same single call of the
// host's function (the origin measured once, then taken from the cache).
Case observe_two_away(bool callback) {
    auto calls = std::make_shared<size_t>(0);
    CoverageMeter *m = meter_with_origin(callback ? calls.get() : nullptr);
    return given<CoverageMeter>(
        m,
        [calls, callback](CoverageMeter *meter) {
            *calls = 0;
            uint8_t flags[4] = {9, 9, 9, 9};
            size_t len = 0;
            const Status s = qv_coverage_meter_observe(meter, kTwoAway, 2, flags, 4, &len);
            if (s != QV_STATUS_OK) return s;
            const bool as_expected = flags[0] == 1 && flags[1] == 1 && flags[2] == 0 && flags[3] == 9 &&
                                     *calls == (callback ? 1u : 0u);
            return as_expected ? s : kWrongResult;
        },
        meter_state, qv_coverage_meter_free);
}

Case log_constructor(size_t tier_count) {
    // The handle is the result; null is the failure (its text tells which).
    return constructor<EventLog>(
        [tier_count](EventLog **out) {
            *out = qv_event_log_new(tier_count);
            return *out != nullptr ? Status{QV_STATUS_OK} : Status{QV_STATUS_PANIC};
        },
        qv_event_log_free);
}

// Everything a host can read of a log: its sizes, every event (tick bits
// included) and every tier's chain.
std::string log_state(const EventLog *log) {
    size_t len = 0, tiers = 0;
    std::string out = std::to_string(qv_event_log_len(log, &len)) +
                      std::to_string(qv_event_log_tier_count(log, &tiers)) + " len " +
                      std::to_string(len);
    for (size_t k = 0; k < len; ++k) {
        uint64_t payload = 0;
        double ticks[3] = {};
        size_t n = 0;
        out += " | " + std::to_string(qv_event_log_record(log, k, &payload, ticks, 3, &n)) + " " +
               std::to_string(payload);
        for (double t : ticks) out += " " + std::to_string(qvtest::bits(t));
    }
    for (size_t t = 0; t < tiers; ++t) {
        out += " | tier";
        size_t at = 0;
        uint8_t found = 0;
        for (Status s = qv_event_log_first_event(log, t, &at, &found); s == QV_STATUS_OK && found != 0;
             s = qv_event_log_next_event(log, at, t, &at, &found))
            out += " " + std::to_string(at);
    }
    return out;
}

// A log of three tiers holding one event: ticks {1, 0, 2}, payload 7.
EventLog *log_with_one_event() {
    EventLog *log = qv_event_log_new(3);
    const double ticks[] = {1.0, 0.0, 2.0};
    size_t index = 9;
    EXPECT_EQ(qv_event_log_append(log, 7, ticks, 3, &index), QV_STATUS_OK);
    return log;
}

Case with_log(std::function<Status(EventLog *)> call) {
    return given<EventLog>(log_with_one_event(), std::move(call), log_state, qv_event_log_free);
}

// A batch of four events appended to the log of with_log(): the log grows
// three times on the way (to room for 2, 4 and 8 events), so allocations
// fail before the first event and after some of them. A twin log with the
// same history gets the applied events by single calls.
Case append_many() {
    static constexpr uint64_t kPayloads[4] = {8, 9, 10, 11};
    static constexpr double kTicks[12] = {0, 3, -1, 1, 1, 1, qvtest::kNaN, 2, 0, 5, 0, 5};
    auto done = std::make_shared<size_t>(0);
    Case c = given<EventLog>(
        log_with_one_event(),
        [done](EventLog *log) {
            size_t first = 0;
            const Status s = qv_event_log_append_many(log, kPayloads, kTicks, 4, 3, &first, done.get());
            return s != QV_STATUS_OK || *done == 4 ? s : kWrongResult;
        },
        log_state, qv_event_log_free);
    EventLog *twin = log_with_one_event();
    c.applied = [done] { return *done; };
    c.state_after = [twin](size_t applied) {
        for (size_t k = 0; k < applied; ++k) {
            size_t index = 0;
            EXPECT_EQ(qv_event_log_append(twin, kPayloads[k], kTicks + 3 * k, 3, &index), QV_STATUS_OK);
        }
        return log_state(twin);
    };
    c.release = [release = c.release, twin] {
        release();
        qv_event_log_free(twin);
    };
    return c;
}

// ---------------------------------------------------------------------------
// Snapshots

using SnapshotBytes = std::vector<std::uint8_t>;

template <class Handle>
SnapshotBytes saved(Status (*save)(const Handle *, uint8_t *, size_t, size_t *), const Handle *h) {
    size_t n = 0;
    (void)save(h, nullptr, 0, &n);
    SnapshotBytes out(n);
    EXPECT_EQ(save(h, out.data(), n, &n), QV_STATUS_OK);
    return out;
}

// A snapshot of meter_with_origin's meter after it has also stored kTwoAway.
SnapshotBytes meter_snapshot(size_t *calls) {
    CoverageMeter *m = meter_with_origin(calls);
    uint8_t flags[3];
    size_t len = 0;
    EXPECT_EQ(qv_coverage_meter_observe(m, kTwoAway, 2, flags, 3, &len), QV_STATUS_OK);
    SnapshotBytes bytes = saved(qv_coverage_meter_save, m);
    qv_coverage_meter_free(m);
    return bytes;
}

// A log of three tiers holding with_log's event.
SnapshotBytes log_snapshot() {
    EventLog *log = qv_event_log_new(3);
    const double ticks[] = {1.0, 0.0, 2.0};
    size_t index = 9;
    EXPECT_EQ(qv_event_log_append(log, 7, ticks, 3, &index), QV_STATUS_OK);
    SnapshotBytes bytes = saved(qv_event_log_save, static_cast<const EventLog *>(log));
    qv_event_log_free(log);
    return bytes;
}

// promotion_counter_call's counter: quotas (2, 3), counts (1, 1).
SnapshotBytes counter_snapshot() {
    SnapshotBytes bytes;
    Case c = promotion_counter_call([&bytes](PromotionCounter *counter) {
        bytes = saved(qv_promotion_counter_save, static_cast<const PromotionCounter *>(counter));
        return Status{QV_STATUS_OK};
    });
    c.call();
    c.release();
    return bytes;
}

// The snapshot with one byte of its checksum changed.
SnapshotBytes broken_checksum(SnapshotBytes bytes) {
    bytes.back() ^= 1;
    return bytes;
}

// A snapshot in the caller's hands for a load scenario.
std::shared_ptr<const SnapshotBytes> held(SnapshotBytes bytes) {
    return std::make_shared<const SnapshotBytes>(std::move(bytes));
}

std::vector<Scenario> scenarios() {
    return {
        {"ladder_new",
         [] { return ladder_constructor([](Ladder **out) { return qv_ladder_new(kTiers, 3, out); }); },
         QV_STATUS_OK, ""},
        {"custom_ladder",
         [] {
             return ladder_constructor([](Ladder **out) { return qv_custom_ladder(kTiers, 3, out); });
         },
         QV_STATUS_OK, ""},
        {"ladder_new_rejecting_a_tier",
         [] {
             return ladder_constructor([](Ladder **out) { return qv_ladder_new(kBadTiers, 3, out); });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid tier at index 2: epsilon_ref must be finite and > 0"},
        {"geometric_ladder",
         [] {
             return plain([] {
                 Tier out[5];
                 return qv_geometric_ladder(1, 2, 2, 5, 1, 1, out, 5);
             });
         },
         QV_STATUS_OK, ""},
        {"geometric_ladder_rejecting_a_tier",
         [] {
             return plain([] {
                 Tier out[5];
                 return qv_geometric_ladder(1, 2, 2, 5, qvtest::kNaN, 1, out, 5);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid tier at index 0: p must be finite"},
        // The longest text a CoreError can have: two twenty-digit numbers.
        {"report_core_error_longest_text",
         [] {
             return plain(
                 [] { return qv_geometric_ladder(1, 2, 2, kMaxSize, 1, 1, nullptr, kMaxSize - 1); });
         },
         QV_STATUS_BUFFER_TOO_SMALL,
         "output buffer too small: need 18446744073709551615, got 18446744073709551614"},
        {"tier_new_rejecting",
         [] {
             return plain([] {
                 Tier t;
                 return qv_tier_new(1, 2, 0, -1, &t);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid tier at index 0: epsilon_ref must be finite and > 0"},
        {"absolute_distance_rejecting",
         [] { return plain([] { return qv_absolute_distance(nullptr, nullptr, 2, nullptr); }); },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: absolute metric requires len == 1"},

        // Ladder distances, ticks, carry rules, promotion counters and
        // consensus. Most of these allocate nothing but a failure text longer
        // than a short string: one failing call each.
        {"ladder_distance_rejecting_the_distance",
         [] {
             return plain([] {
                 double out[3];
                 return qv_ladder_distance(qvtest::kNaN, kTiers, 3, out, 3);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: distance must be finite and >= 0"},
        {"ladder_distance_owned_too_small",
         [] {
             return ladder_call(
                 [](const Ladder *l) { return qv_ladder_distance_owned(l, 1, nullptr, 0); });
         },
         QV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 3, got 0"},
        {"ladder_pair_unknown_metric",
         [] {
             return plain(
                 [] { return qv_ladder_pair(7, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr); });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: unknown metric id"},
        {"adaptive_ladder_distance_rejecting_a_tier",
         [] {
             return plain([] {
                 double out[3];
                 AdaptiveLadderInfo info;
                 return qv_adaptive_ladder_distance(1, kBadTiers, 3, out, 3, &info);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid tier at index 2: epsilon_ref must be finite and > 0"},
        {"tick_distance_rejecting_a_tier",
         [] {
             return plain([] {
                 double out;
                 return qv_tick_distance(1, Tier{1, 1, 0, 1}, &out);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid tier at index 0: epsilon must be < delta"},
        {"tick_pair_rejecting_the_distance",
         [] {
             return plain([] {
                 const double a = 1e200, b = -1e200;
                 double out;
                 return qv_tick_pair(QV_METRIC_EUCLIDEAN, &a, &b, 1, Tier{1, 2, 1, 1}, &out);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: distance must be finite and >= 0"},
        {"smooth_tick_distance_rejecting_the_sharpness",
         [] {
             return plain([] {
                 double out;
                 return qv_smooth_tick_distance(1, Tier{1, 2, 1, 1}, 0, &out);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: gate_sharpness must be finite and > 0"},
        {"normalize_ticks_unknown_id",
         [] { return plain([] { return qv_normalize_ticks(nullptr, 0, 3, nullptr); }); },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: unknown normalization id"},
        {"carry_rules",
         [] {
             return plain([] {
                 const double epsilons[] = {0.5, 2, 2.5};
                 std::uint64_t out[3];
                 std::size_t n = 0;
                 return qv_carry_rules(epsilons, 3, out, 3, &n);
             });
         },
         QV_STATUS_OK, ""},
        // The counts are made, then refused for lack of room: both the
        // temporary array and the text.
        {"carry_rules_size_query",
         [] {
             return plain([] {
                 const double epsilons[] = {0.5, 2, 2.5};
                 std::size_t n = 0;
                 return qv_carry_rules(epsilons, 3, nullptr, 0, &n);
             });
         },
         QV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 3, got 0"},
        {"carry_rules_rejecting_an_epsilon",
         [] {
             return plain([] {
                 const double epsilons[] = {1, -2, qvtest::kNaN};
                 std::uint64_t out[3];
                 std::size_t n = 0;
                 return qv_carry_rules(epsilons, 3, out, 3, &n);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid tier at index 1: epsilon must be finite and > 0"},
        {"promotion_counter_new",
         [] {
             return constructor<PromotionCounter>(
                 [](PromotionCounter **out) {
                     const std::uint64_t quotas[] = {3, 2};
                     return qv_promotion_counter_new(quotas, 2, out);
                 },
                 qv_promotion_counter_free);
         },
         QV_STATUS_OK, ""},
        {"promotion_counter_new_rejecting_a_quota",
         [] {
             return constructor<PromotionCounter>(
                 [](PromotionCounter **out) {
                     const std::uint64_t quotas[] = {1, 0, 5};
                     return qv_promotion_counter_new(quotas, 3, out);
                 },
                 qv_promotion_counter_free);
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: promotion quotas must be > 0"},
        {"promotion_counter_from_epsilons",
         [] {
             return constructor<PromotionCounter>(
                 [](PromotionCounter **out) {
                     const double epsilons[] = {0.5, 2, 2.5, 1e30};
                     return qv_promotion_counter_from_epsilons(epsilons, 4, out);
                 },
                 qv_promotion_counter_free);
         },
         QV_STATUS_OK, ""},
        {"promotion_counter_from_epsilons_rejecting",
         [] {
             return constructor<PromotionCounter>(
                 [](PromotionCounter **out) {
                     const double epsilons[] = {1, -2, qvtest::kNaN};
                     return qv_promotion_counter_from_epsilons(epsilons, 3, out);
                 },
                 qv_promotion_counter_free);
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid tier at index 1: epsilon must be finite and > 0"},
        {"promotion_counter_step_shape_mismatch",
         [] {
             return promotion_counter_call([](PromotionCounter *c) {
                 const std::uint8_t flags[] = {0};
                 std::uint8_t promoted[2];
                 std::size_t n = 0;
                 return qv_promotion_counter_step(c, flags, 1, promoted, 2, &n);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "shape mismatch for event flags: expected 2, got 1"},
        {"promotion_counter_counters_too_small",
         [] {
             return promotion_counter_call([](PromotionCounter *c) {
                 std::uint64_t out[1];
                 std::size_t n = 0;
                 return qv_promotion_counter_counters(c, out, 1, &n);
             });
         },
         QV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 2, got 1"},
        {"promotion_counter_quotas_too_small",
         [] {
             return promotion_counter_call([](PromotionCounter *c) {
                 std::size_t n = 0;
                 return qv_promotion_counter_quotas(c, nullptr, 0, &n);
             });
         },
         QV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 2, got 0"},
        {"weighted_consensus_byte_length",
         [] {
             return plain([] {
                 return qv_weighted_consensus(nullptr, std::size_t{1} << 30, std::size_t{1} << 30,
                                              nullptr, nullptr, 0);
             });
         },
         QV_STATUS_INVALID_ARGUMENT,
         "invalid argument: array byte length exceeds the largest signed machine-word value"},
        {"simple_weight_update_rejecting_the_rate",
         [] {
             return plain([] {
                 double weights[] = {1, 1};
                 const double residuals[] = {0, 1};
                 return qv_simple_weight_update(weights, residuals, 2, -1, 0);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: learning_rate must be finite and >= 0"},

        // Coverage meters and event logs.
        {"coverage_meter_new",
         [] {
             return meter_constructor([](CoverageMeter **out) {
                 return qv_coverage_meter_new(kMeterEpsilons, 3, 2, QV_METRIC_EUCLIDEAN, out);
             });
         },
         QV_STATUS_OK, ""},
        {"coverage_meter_new_with_callback",
         [] {
             return meter_constructor([](CoverageMeter **out) {
                 return qv_coverage_meter_new_with_callback(kMeterEpsilons, 3, 2, counting_distance,
                                                            nullptr, out);
             });
         },
         QV_STATUS_OK, ""},
        {"coverage_meter_new_rejecting_an_epsilon",
         [] {
             return meter_constructor([](CoverageMeter **out) {
                 return qv_coverage_meter_new(kBadMeterEpsilons, 3, 2, QV_METRIC_EUCLIDEAN, out);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: coverage epsilons must be finite and positive"},
        {"coverage_meter_observe_admitting", [] { return observe_two_away(false); }, QV_STATUS_OK, ""},
        {"coverage_meter_observe_admitting_with_callback", [] { return observe_two_away(true); },
         QV_STATUS_OK, ""},
        {"coverage_meter_observe_shape_mismatch",
         [] {
             return with_meter([](CoverageMeter *m) {
                 uint8_t flags[3];
                 size_t len = 0;
                 return qv_coverage_meter_observe(m, kTwoAway, 1, flags, 3, &len);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "shape mismatch for coverage state dimension: expected 2, got 1"},
        {"coverage_meter_counts_too_small",
         [] {
             return with_meter([](CoverageMeter *m) {
                 size_t counts[1], len = 0;
                 return qv_coverage_meter_counts(m, counts, 1, &len);
             });
         },
         QV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 3, got 1"},
        {"event_log_new", [] { return log_constructor(3); }, QV_STATUS_OK, ""},
        // Null with the text of the empty ladder.
        {"event_log_new_zero_tiers", [] { return log_constructor(0); }, QV_STATUS_PANIC,
         "ladder must contain at least one tier"},
        {"event_log_append",
         [] {
             return with_log([](EventLog *log) {
                 const double ticks[] = {0.0, 3.0, -1.0};
                 size_t index = 9;
                 const Status s = qv_event_log_append(log, 8, ticks, 3, &index);
                 return s != QV_STATUS_OK || index == 1 ? s : kWrongResult;
             });
         },
         QV_STATUS_OK, ""},
        {"event_log_append_shape_mismatch",
         [] {
             return with_log([](EventLog *log) {
                 const double ticks[] = {1.0, 1.0};
                 size_t index = 9;
                 return qv_event_log_append(log, 8, ticks, 2, &index);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "shape mismatch for tick vector: expected 3, got 2"},
        {"event_log_record_out_of_bounds",
         [] {
             return with_log([](EventLog *log) {
                 uint64_t payload;
                 double ticks[3];
                 size_t len = 0;
                 return qv_event_log_record(log, 1, &payload, ticks, 3, &len);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: event log index is out of bounds"},
        {"event_log_first_event_tier_out_of_bounds",
         [] {
             return with_log([](EventLog *log) {
                 size_t at = 0;
                 uint8_t found = 0;
                 return qv_event_log_first_event(log, 3, &at, &found);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: event log tier is out of bounds"},
        {"event_log_next_event_out_of_bounds",
         [] {
             return with_log([](EventLog *log) {
                 size_t at = 0;
                 uint8_t found = 0;
                 return qv_event_log_next_event(log, 1, 0, &at, &found);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: event log index or tier is out of bounds"},
        {"event_log_append_many", [] { return append_many(); }, QV_STATUS_OK, ""},
        {"event_log_append_many_shape_mismatch",
         [] {
             return with_log([](EventLog *log) {
                 const uint64_t payloads[2] = {1, 2};
                 const double ticks[4] = {1, 1, 1, 1};
                 size_t first = 0, done = 0;
                 return qv_event_log_append_many(log, payloads, ticks, 2, 2, &first, &done);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "shape mismatch for tick vector: expected 3, got 2"},
        {"promotion_counter_step_many_overflow",
         [] {
             return promotion_counter_call([](PromotionCounter *c) {
                 std::size_t n = 0, done = 0;
                 return qv_promotion_counter_step_many(c, nullptr, kMaxSize, 0, nullptr, 0, &n, &done);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: item count * row length overflow"},
        {"promotion_counter_step_many_shape_mismatch",
         [] {
             return promotion_counter_call([](PromotionCounter *c) {
                 const std::uint8_t flags[3] = {0, 0, 0};
                 std::uint8_t promoted[6];
                 std::size_t n = 0, done = 0;
                 return qv_promotion_counter_step_many(c, flags, 3, 1, promoted, 6, &n, &done);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "shape mismatch for event flags: expected 2, got 1"},
        {"ladder_distance_many_rejecting_a_distance",
         [] {
             return ladder_call([](const Ladder *l) {
                 const double distances[3] = {1, 2, -1};
                 double out[9];
                 std::size_t n = 0;
                 return qv_ladder_distance_many(l, distances, 3, out, 9, &n);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: distance must be finite and >= 0"},
        {"event_log_compact_summary_too_small",
         [] {
             return with_log([](EventLog *log) {
                 size_t n = 0;
                 return qv_event_log_compact_summary(log, 0, nullptr, nullptr, nullptr, 0, &n);
             });
         },
         QV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 1, got 0"},
        // Snapshots: a load builds the handle; the first observation of a
        // loaded meter rebuilds its search.
        {"coverage_meter_load",
         [] {
             auto bytes = held(meter_snapshot(nullptr));
             return meter_constructor([bytes](CoverageMeter **out) {
                 return qv_coverage_meter_load(bytes->data(), bytes->size(), out);
             });
         },
         QV_STATUS_OK, ""},
        {"coverage_meter_load_with_callback",
         [] {
             auto bytes = held(meter_snapshot(std::make_shared<size_t>(0).get()));
             return meter_constructor([bytes](CoverageMeter **out) {
                 return qv_coverage_meter_load_with_callback(bytes->data(), bytes->size(),
                                                             counting_distance, nullptr, out);
             });
         },
         QV_STATUS_OK, ""},
        {"coverage_meter_observe_after_load",
         [] {
             const SnapshotBytes bytes = meter_snapshot(nullptr);
             CoverageMeter *m = nullptr;
             EXPECT_EQ(qv_coverage_meter_load(bytes.data(), bytes.size(), &m), QV_STATUS_OK);
             return given<CoverageMeter>(
                 m,
                 [](CoverageMeter *meter) {
                     // Covered at the tiers of 1.0 and 4.0 by the origin,
                     // admitted at 0.25; stored.
                     const double state[] = {0.5, 0.0};
                     uint8_t flags[3] = {9, 9, 9};
                     size_t len = 0;
                     const Status s = qv_coverage_meter_observe(meter, state, 2, flags, 3, &len);
                     if (s != QV_STATUS_OK) return s;
                     return flags[0] == 0 && flags[1] == 1 && flags[2] == 0 ? s : kWrongResult;
                 },
                 meter_state, qv_coverage_meter_free);
         },
         QV_STATUS_OK, ""},
        {"event_log_load",
         [] {
             auto bytes = held(log_snapshot());
             return constructor<EventLog>(
                 [bytes](EventLog **out) {
                     return qv_event_log_load(bytes->data(), bytes->size(), out);
                 },
                 qv_event_log_free);
         },
         QV_STATUS_OK, ""},
        {"promotion_counter_load",
         [] {
             auto bytes = held(counter_snapshot());
             return constructor<PromotionCounter>(
                 [bytes](PromotionCounter **out) {
                     return qv_promotion_counter_load(bytes->data(), bytes->size(), out);
                 },
                 qv_promotion_counter_free);
         },
         QV_STATUS_OK, ""},
    };
}

// Failures whose texts are fixed (rule texts and the closing step's
// generic texts): they allocate nothing at all, not even on a thread's
// first failure, so they cannot turn into a contained fault.
std::vector<Scenario> text_only_scenarios() {
    return {
        // The frame's own texts: a rule text longer than a short string
        // and the closing step's generic text.
        {"frame_rule_text",
         [] {
             return plain([] {
                 return qv::ffi::framed(
                     [] {
                         return qv::ffi::report_core_error(qv::core::CoreError::stand_alone(
                             qv::core::Rule{"a rule text longer than fifteen", qv::core::Reason::PathLength}));
                     });
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "a rule text longer than fifteen"},
        {"frame_generic_text",
         [] {
             return plain(
                 [] { return qv::ffi::framed([] { return Status{QV_STATUS_INVALID_ARGUMENT}; }); });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument"},
        // The readers of the stored failure store only "null pointer".
        {"last_error_reason_null", [] { return plain([] { return qv_last_error_reason(nullptr); }); },
         QV_STATUS_NULL_POINTER, "null pointer"},
        {"last_error_index_null", [] { return plain([] { return qv_last_error_index(nullptr); }); },
         QV_STATUS_NULL_POINTER, "null pointer"},
        {"coverage_meter_dimension_null",
         [] { return plain([] { return qv_coverage_meter_dimension(nullptr, nullptr); }); },
         QV_STATUS_NULL_POINTER, "null pointer"},
        {"progress_efficiency_rule_text",
         [] {
             return plain([] {
                 double out;
                 return qv_progress_efficiency(4, 2, 0, &out);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "path_length must be finite and positive"},
        {"coverage_meter_new_rejecting_the_dimension",
         [] {
             return meter_constructor([](CoverageMeter **out) {
                 return qv_coverage_meter_new_with_callback(kMeterEpsilons, 3, 0, counting_distance,
                                                            nullptr, out);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "coverage state dimension must be > 0"},
        // A refused snapshot allocates nothing.
        {"coverage_meter_load_refused",
         [] {
             auto bytes = held(broken_checksum(meter_snapshot(nullptr)));
             return meter_constructor([bytes](CoverageMeter **out) {
                 return qv_coverage_meter_load(bytes->data(), bytes->size(), out);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "snapshot: checksum mismatch"},
        {"coverage_meter_load_with_callback_refused",
         [] {
             auto bytes = held(meter_snapshot(nullptr));
             return meter_constructor([bytes](CoverageMeter **out) {
                 return qv_coverage_meter_load_with_callback(bytes->data(), bytes->size(),
                                                             counting_distance, nullptr, out);
             });
         },
         QV_STATUS_INVALID_ARGUMENT,
         "snapshot: the meter measures with a built-in metric; load it without a distance function"},
        {"event_log_load_refused",
         [] {
             auto bytes = held(broken_checksum(log_snapshot()));
             return constructor<EventLog>(
                 [bytes](EventLog **out) {
                     return qv_event_log_load(bytes->data(), bytes->size(), out);
                 },
                 qv_event_log_free);
         },
         QV_STATUS_INVALID_ARGUMENT, "snapshot: checksum mismatch"},
        {"promotion_counter_load_refused",
         [] {
             auto bytes = held(log_snapshot());
             return constructor<PromotionCounter>(
                 [bytes](PromotionCounter **out) {
                     return qv_promotion_counter_load(bytes->data(), bytes->size(), out);
                 },
                 qv_promotion_counter_free);
         },
         QV_STATUS_INVALID_ARGUMENT, "snapshot: wrong kind"},
    };
}

struct Attempt {
    qvalloc::Window window;
    Status status = 0;
    std::string text;
    std::string before, after;  // the given handle's state around the call
    std::size_t applied = 0;    // items a batch applied before failing
    std::string expected;       // the state the handle must have after a failure
    bool batch = false;         // whether the call may apply items before failing
    Status retry_status = 0;
    std::string retry_text;
};

// Runs the scenario on a new thread with allocation `fail_at` failing (0:
// none), then, if an allocation did fail, the same call again.
Attempt attempt(const Scenario &sc, std::size_t fail_at) {
    Attempt a;
    std::thread([&] {
        Case c = sc.fixture();
        a.before = c.state();
        qvalloc::arm(fail_at);
        a.status = c.call();
        a.window = qvalloc::disarm();
        a.text = last_error();
        a.after = c.state();
        a.applied = c.applied ? c.applied() : 0;
        a.expected = c.state_after ? c.state_after(a.applied) : a.before;
        a.batch = static_cast<bool>(c.state_after);
        if (a.window.failed) {
            a.retry_status = c.call();
            a.retry_text = last_error();
        }
        c.release();
    }).join();
    return a;
}

// Makes each allocation of the scenario's call fail in turn.
class AllocationFailure : public ::testing::Test {
public:
    explicit AllocationFailure(Scenario scenario) : scenario_(std::move(scenario)) {}
    void TestBody() override;

private:
    Scenario scenario_;
};

void AllocationFailure::TestBody() {
    const Scenario &sc = scenario_;
    const Attempt clean = attempt(sc, 0);
    ASSERT_EQ(clean.status, sc.status);
    if (sc.status != QV_STATUS_OK) {
        ASSERT_EQ(clean.text, sc.text);
    }
    ASSERT_GT(clean.window.allocations, 0u) << "the scenario reaches no allocation";

    bool partway = false;
    for (std::size_t n = 1; n <= clean.window.allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " +
                     std::to_string(clean.window.allocations));
        const Attempt a = attempt(sc, n);
        ASSERT_TRUE(a.window.failed);
        EXPECT_EQ(a.status, QV_STATUS_PANIC);
        EXPECT_EQ(a.text, "panic");
        if (a.applied == 0) {
            EXPECT_EQ(a.window.live, 0u) << "allocations kept after the failed call";
        }
        partway |= a.applied > 0;
        EXPECT_EQ(a.after, a.expected) << "the handle holds other than the items applied";
        EXPECT_EQ(a.retry_status, sc.status) << "the next call with allocation working";
        if (sc.status != QV_STATUS_OK) {
            EXPECT_EQ(a.retry_text, sc.text);
        }
    }
    if (clean.batch && sc.status == QV_STATUS_OK) {
        EXPECT_TRUE(partway) << "no allocation failed after the batch's first item";
    }
}

// The scenarios' names are their tests' names.
TEST(Scenarios, NamesAreUnique) {
    std::set<std::string> names;
    for (const Scenario &sc : scenarios()) EXPECT_TRUE(names.insert(sc.name).second) << sc.name;
    for (const Scenario &sc : text_only_scenarios())
        EXPECT_TRUE(names.insert(sc.name).second) << sc.name;
}

// One test per scenario, named after it alone: Exports.<name>, which ctest
// lists as alloc.Exports.<name>.
[[maybe_unused]] const bool registered = [] {
    for (const Scenario &sc : scenarios()) {
        ::testing::RegisterTest("Exports", sc.name, nullptr, nullptr, __FILE__, __LINE__,
                                [sc]() -> ::testing::Test * { return new AllocationFailure(sc); });
    }
    return true;
}();

class TextOnlyFailure : public ::testing::Test {
public:
    explicit TextOnlyFailure(Scenario sc) : sc_(std::move(sc)) {}
    void TestBody() override {
        const Attempt clean = attempt(sc_, 0);
        EXPECT_EQ(clean.status, sc_.status);
        EXPECT_EQ(clean.text, sc_.text);
        EXPECT_EQ(clean.window.allocations, 0u);
    }

private:
    Scenario sc_;
};

// TextsOnly.<name>, listed by ctest as alloc.TextsOnly.<name>.
[[maybe_unused]] const bool registered_texts = [] {
    for (const Scenario &sc : text_only_scenarios()) {
        ::testing::RegisterTest("TextsOnly", sc.name, nullptr, nullptr, __FILE__, __LINE__,
                                [sc]() -> ::testing::Test * { return new TextOnlyFailure(sc); });
    }
    return true;
}();

}  // namespace
