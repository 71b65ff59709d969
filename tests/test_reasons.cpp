// Failure reasons: every failure the interface can give, provoked once, with
// its status, reason and text read back together; the index of the failures
// that name one.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

using qvtest::kNaN;
using qvtest::last_error;
using qvtest::plant_error_text;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Starts from a preset value, so a reader that fails to write shows up as a mismatch.
uint32_t last_reason() {
    uint32_t reason = 0xDEADBEEF;
    EXPECT_EQ(qv_last_error_reason(&reason), QV_STATUS_OK);
    return reason;
}

// The text with every run of digits replaced by <n>: the text's form.
std::string form_of(const std::string &text) { return std::regex_replace(text, std::regex("[0-9]+"), "<n>"); }

// CRC-32C bit by bit, to reseal a damaged snapshot.
std::uint32_t crc32c(const std::uint8_t *p, std::size_t n) {
    // The CRC-32C register starts at all ones and is inverted at the end.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // One bit per round, in reflected order. 0u - (c & 1u) is all ones when the low bit is set
        // and zero otherwise, so the polynomial is folded in only then, without a branch.
        for (int b = 0; b < 8; ++b) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1u)));
    }
    return ~c;
}

// `width` bytes of `value` at `at`, little-endian, and the checksum made
// right again unless `reseal` is false.
Bytes damaged(Bytes b, std::size_t at, unsigned width, std::uint64_t value, bool reseal = true) {
    // Low byte first: value 3 with width 4 puts 03 00 00 00 at at..at+3.
    for (unsigned i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    if (reseal) {
        // The checksum covers every byte but the last four and is stored there little-endian, so a
        // resealed snapshot fails only on the changed field. Without resealing, the stale checksum
        // stays; that serves cases whose check comes before the checksum, or that test the
        // checksum itself.
        const std::uint32_t crc = crc32c(b.data(), b.size() - 4);
        for (unsigned i = 0; i < 4; ++i) b[b.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    return b;
}

// Saves a handle in two calls: a size query with no buffer, whose status is ignored, then a save
// into a buffer of exactly that size.
template <class Handle>
Bytes saved(Status (*save)(const Handle *, uint8_t *, size_t, size_t *), const Handle *h) {
    size_t n = 0;
    (void)save(h, nullptr, 0, &n);
    Bytes out(n);
    EXPECT_EQ(save(h, out.data(), n, &n), QV_STATUS_OK);
    return out;
}

// A meter of one tier (epsilon 1) over 2-D states with the state (0, 0)
// stored: dimension at 24, tiers 32, measure 40, metric code 44,
// observations 48, stored 56, the epsilon 64, the state 72, its mask 88.
Bytes meter_bytes() {
    // The cases below damage these offsets. At 40, a measure of 1 asks for a distance function and
    // 2 is unknown. At 44, code 1 with this 2-D state breaks the absolute-metric dimension rule. 1
    // in both 40 and 44, loaded with a function, reaches the reserved-field check. At 48, zero
    // observations is fewer than the one stored state. At 88, mask 0 lists the state in no tier,
    // and 3 reaches beyond the single tier.
    const double epsilon = 1.0, state[] = {0, 0};
    CoverageMeter *m = nullptr;
    EXPECT_EQ(qv_coverage_meter_new(&epsilon, 1, 2, QV_METRIC_EUCLIDEAN, &m), QV_STATUS_OK);
    uint8_t admitted = 0;
    size_t len = 0;
    // Observing (0, 0) stores it, so the snapshot holds one state and its mask.
    EXPECT_EQ(qv_coverage_meter_observe(m, state, 2, &admitted, 1, &len), QV_STATUS_OK);
    Bytes b = saved(qv_coverage_meter_save, m);
    qv_coverage_meter_free(m);
    return b;
}

// A log of one tier with one event in it: tiers at 24, events 32, the
// tier's event count 40, the payload 48, the tick 56.
Bytes log_bytes() {
    EventLog *log = qv_event_log_new(1);
    const double tick = 1.0;
    size_t at = 0;
    // Appends payload 7 with a single tick.
    EXPECT_EQ(qv_event_log_append(log, 7, &tick, 1, &at), QV_STATUS_OK);
    Bytes b = saved(qv_event_log_save, log);
    qv_event_log_free(log);
    return b;
}

// A counter of one tier with quota 3: tiers at 24, the quota 32, the count 40.
Bytes counter_bytes() {
    // The cases below set the tier count at 24 to 0, the quota at 32 to 0, and the count at 40 to
    // 3, equal to the quota. Each is resealed, so only the field check fails.
    const uint64_t quota = 3;
    PromotionCounter *c = nullptr;
    EXPECT_EQ(qv_promotion_counter_new(&quota, 1, &c), QV_STATUS_OK);
    Bytes b = saved(qv_promotion_counter_save, c);
    qv_promotion_counter_free(c);
    return b;
}

// Distance callback that ignores its inputs; it only makes a load take the path for meters that
// measure with a function.
double zero_distance(const double *, const double *, size_t, void *) { return 0.0; }

// Only the status matters; whatever handle the load left in m is freed at once. The other load
// helpers below work the same way.
Status load_meter(const Bytes &b) {
    CoverageMeter *m = nullptr;
    const Status s = qv_coverage_meter_load(b.data(), b.size(), &m);
    qv_coverage_meter_free(m);
    return s;
}
Status load_meter_with_function(const Bytes &b) {
    CoverageMeter *m = nullptr;
    const Status s = qv_coverage_meter_load_with_callback(b.data(), b.size(), zero_distance, nullptr, &m);
    qv_coverage_meter_free(m);
    return s;
}
Status load_log(const Bytes &b) {
    EventLog *log = nullptr;
    const Status s = qv_event_log_load(b.data(), b.size(), &log);
    qv_event_log_free(log);
    return s;
}
Status load_counter(const Bytes &b) {
    PromotionCounter *c = nullptr;
    const Status s = qv_promotion_counter_load(b.data(), b.size(), &c);
    qv_promotion_counter_free(c);
    return s;
}

// Builds and frees a meter just for the status. epsilons is taken by value so a braced list can be
// passed.
Status new_meter(std::vector<double> epsilons, size_t dimension, uint32_t metric) {
    CoverageMeter *m = nullptr;
    const Status s = qv_coverage_meter_new(epsilons.data(), epsilons.size(), dimension, metric, &m);
    qv_coverage_meter_free(m);
    return s;
}

Status new_ladder(std::vector<Tier> tiers) {
    Ladder *ladder = nullptr;
    const Status s = qv_ladder_new(tiers.data(), tiers.size(), &ladder);
    qv_ladder_free(ladder);
    return s;
}

// A log of two tiers with one event (ticks 1, 0) for the call.
template <class Call>
Status with_log(Call call) {
    // Payload 7 at index 0 across tiers 0 and 1, so index 5 and tier 5 are both out of range for
    // this log.
    EventLog *log = qv_event_log_new(2);
    const double ticks[] = {1.0, 0.0};
    size_t at = 0;
    EXPECT_EQ(qv_event_log_append(log, 7, ticks, 2, &at), QV_STATUS_OK);
    const Status s = call(log);
    qv_event_log_free(log);
    return s;
}

// what labels the case, and provoke makes the one failing call. status, reason and text are
// expected together. has_index marks the cases whose text names a tier index, which index then
// holds.
struct Case {
    const char *what;
    Status (*provoke)();
    Status status;
    uint32_t reason;
    const char *text;
    bool has_index = false;
    size_t index = 0;
};

// Tiers as {epsilon, delta, p, epsilon_ref}, the order qv_tier_new takes. Both are valid, kTier
// with epsilon 1 and delta 2.
const Tier kGood{0.1, 0.2, 0.0, 1.0};
const Tier kTier{1.0, 2.0, 0.0, 1.0};

// Every failure the interface can give. Two reasons cannot be met through
// it: QV_REASON_SHAPE_COVERAGE_ADMITTED (the exports size the flags
// themselves) and QV_REASON_PROMOTION_DEPTH (it needs a quota of 0, which
// every way of making a counter refuses); the internal tests give both.
const Case kCases[] = {
    {"null pointer", [] { return qv_euclidean_distance(nullptr, nullptr, 0, nullptr); }, 1,
     QV_REASON_NULL_POINTER, "null pointer"},
    {"buffer too small",
     [] {
         double out = 0;
         // One tier needs one output slot, and the capacity is 0: "need 1, got 0".
         return qv_ladder_distance(1.0, &kTier, 1, &out, 0);
     },
     3, QV_REASON_BUFFER_TOO_SMALL, "output buffer too small: need 1, got 0"},
    {"panic", [] { return new_meter({1.0}, SIZE_MAX, QV_METRIC_EUCLIDEAN); }, 255, QV_REASON_PANIC,
     "panic"},
    {"empty ladder", [] { return new_ladder({}); }, 2, QV_REASON_EMPTY_LADDER,
     "ladder must contain at least one tier"},

    {"tick vector",
     [] {
         return with_log([](EventLog *log) {
             const double tick = 1.0;
             size_t at = 0;
             // The log has two tiers, so a single tick is one short.
             return qv_event_log_append(log, 0, &tick, 1, &at);
         });
     },
     2, QV_REASON_SHAPE_TICK_VECTOR, "shape mismatch for tick vector: expected 2, got 1"},
    {"event flags",
     [] {
         const uint64_t quotas[] = {2, 2};
         PromotionCounter *c = nullptr;
         EXPECT_EQ(qv_promotion_counter_new(quotas, 2, &c), QV_STATUS_OK);
         const uint8_t flags[] = {1};
         uint8_t promoted[2];
         size_t len = 0;
         // One flag for two tiers, reported as expected 2, got 1.
         const Status s = qv_promotion_counter_step(c, flags, 1, promoted, 2, &len);
         qv_promotion_counter_free(c);
         return s;
     },
     2, QV_REASON_SHAPE_EVENT_FLAGS, "shape mismatch for event flags: expected 2, got 1"},
    {"coverage state",
     [] {
         const double epsilon = 1.0, state[] = {0.0};
         CoverageMeter *m = nullptr;
         EXPECT_EQ(qv_coverage_meter_new(&epsilon, 1, 2, QV_METRIC_EUCLIDEAN, &m), QV_STATUS_OK);
         uint8_t admitted = 0;
         size_t len = 0;
         // A 1-D state for a 2-D meter.
         const Status s = qv_coverage_meter_observe(m, state, 1, &admitted, 1, &len);
         qv_coverage_meter_free(m);
         return s;
     },
     2, QV_REASON_SHAPE_COVERAGE_STATE, "shape mismatch for coverage state dimension: expected 2, got 1"},

    {"tier epsilon", [] { return new_ladder({kGood, Tier{0, 1, 0, 1}}); }, 2, QV_REASON_TIER_EPSILON,
     "invalid tier at index 1: epsilon must be finite and > 0", true, 1},
    {"tier delta", [] { return new_ladder({kGood, kTier, Tier{3, 0, 0, 1}}); }, 2, QV_REASON_TIER_DELTA,
     "invalid tier at index 2: delta must be finite and > 0", true, 2},
    {"tier epsilon below delta", [] { return new_ladder({Tier{2, 1, 0, 1}}); }, 2,
     QV_REASON_TIER_EPSILON_BELOW_DELTA, "invalid tier at index 0: epsilon must be < delta", true, 0},
    {"tier p", [] { return new_ladder({kGood, Tier{1, 2, kNaN, 1}}); }, 2, QV_REASON_TIER_P,
     "invalid tier at index 1: p must be finite", true, 1},
    {"tier epsilon_ref", [] { return new_ladder({kGood, Tier{1, 2, 0, 0}}); }, 2, QV_REASON_TIER_EPSILON_REF,
     "invalid tier at index 1: epsilon_ref must be finite and > 0", true, 1},
    {"tier epsilon order", [] { return new_ladder({kTier, Tier{1, 3, 0, 1}}); }, 2,
     QV_REASON_TIER_EPSILON_INCREASING, "invalid tier at index 1: epsilon values must be strictly increasing",
     true, 1},
    {"tier delta order", [] { return new_ladder({kTier, Tier{1.5, 2, 0, 1}}); }, 2,
     QV_REASON_TIER_DELTA_INCREASING, "invalid tier at index 1: delta values must be strictly increasing",
     true, 1},

    {"absolute len",
     [] {
         const double a[] = {0, 0}, b[] = {1, 1};
         double out = 0;
         // Length 2 with the absolute metric, which takes only length 1.
         return qv_absolute_distance(a, b, 2, &out);
     },
     2, QV_REASON_ABSOLUTE_LEN, "invalid argument: absolute metric requires len == 1"},
    {"unknown metric",
     [] {
         const double a = 0, b = 1;
         double out = 0;
         // Metric id 7 is refused as unknown.
         return qv_tick_pair(7, &a, &b, 1, kTier, &out);
     },
     2, QV_REASON_UNKNOWN_METRIC, "invalid argument: unknown metric id"},
    {"distance",
     [] {
         double out = 0;
         // A negative distance breaks the >= 0 rule.
         return qv_tick_distance(-1.0, kTier, &out);
     },
     2, QV_REASON_DISTANCE, "invalid argument: distance must be finite and >= 0"},
    {"ratio",
     [] {
         Tier out[3];
         return qv_geometric_ladder(1, 2, 1.0, 3, 0, 1, out, 3);
     },
     2, QV_REASON_RATIO, "invalid argument: ratio must be finite and > 1"},
    {"gate sharpness",
     [] {
         double out = 0;
         return qv_smooth_tick_distance(1.0, kTier, 0.0, &out);
     },
     2, QV_REASON_GATE_SHARPNESS, "invalid argument: gate_sharpness must be finite and > 0"},
    {"normalization",
     [] {
         const double tick = 1.0;
         double out = 0;
         // Normalization id 9 is refused as unknown.
         return qv_normalize_ticks(&tick, 1, 9, &out);
     },
     2, QV_REASON_UNKNOWN_NORMALIZATION, "invalid argument: unknown normalization id"},
    {"coverage epsilon", [] { return new_meter({0.0}, 1, QV_METRIC_EUCLIDEAN); }, 2, QV_REASON_COVERAGE_EPSILON,
     "invalid argument: coverage epsilons must be finite and positive"},
    {"event index",
     [] {
         return with_log([](EventLog *log) {
             uint64_t payload = 0;
             double ticks[2];
             size_t len = 0;
             // Index 5 is past the log's single event.
             return qv_event_log_record(log, 5, &payload, ticks, 2, &len);
         });
     },
     2, QV_REASON_EVENT_INDEX, "invalid argument: event log index is out of bounds"},
    {"event tier",
     [] {
         return with_log([](EventLog *log) {
             size_t at = 0;
             uint8_t found = 0;
             // Tier 5 is past the log's two tiers.
             return qv_event_log_first_event(log, 5, &at, &found);
         });
     },
     2, QV_REASON_EVENT_TIER, "invalid argument: event log tier is out of bounds"},
    {"event index or tier",
     [] {
         return with_log([](EventLog *log) {
             size_t at = 0;
             uint8_t found = 0;
             // Tier 5 is out of range; this call reports index and tier together.
             return qv_event_log_next_event(log, 5, 0, &at, &found);
         });
     },
     2, QV_REASON_EVENT_INDEX_OR_TIER, "invalid argument: event log index or tier is out of bounds"},
    {"promotion quota",
     [] {
         const uint64_t quota = 0;
         PromotionCounter *c = nullptr;
         // A single zero quota.
         return qv_promotion_counter_new(&quota, 1, &c);
     },
     2, QV_REASON_PROMOTION_QUOTA, "invalid argument: promotion quotas must be > 0"},
    {"rows and cols", [] { return qv_weighted_consensus(nullptr, 0, 3, nullptr, nullptr, 0); }, 2,
     QV_REASON_ROWS_COLS, "invalid argument: rows and cols must be > 0"},
    {"rows * cols",
     [] { return qv_weighted_consensus(nullptr, size_t{1} << 32, size_t{1} << 32, nullptr, nullptr, 0); }, 2,
     QV_REASON_ROWS_COLS_OVERFLOW, "invalid argument: rows * cols overflow"},
    {"array bytes",
     [] { return qv_weighted_consensus(nullptr, size_t{1} << 30, size_t{1} << 30, nullptr, nullptr, 0); }, 2,
     QV_REASON_ARRAY_BYTES, "invalid argument: array byte length exceeds the largest signed machine-word value"},
    {"consensus weight",
     [] {
         // The two size cases above pass null arrays, yet their sizes fail first. 2^32 × 2^32 is
         // 2^64, past size_t. 2^30 × 2^30 doubles is 2^63 bytes, one past the largest signed
         // 64-bit value. Here weight -1 is refused before any total is taken.
         const double ticks[] = {1, 1}, weights[] = {-1, 1};
         double out = 0;
         return qv_weighted_consensus(ticks, 2, 1, weights, &out, 1);
     },
     2, QV_REASON_CONSENSUS_WEIGHT, "invalid argument: weights must be finite and >= 0"},
    {"consensus total",
     [] {
         const double ticks[] = {1, 1}, weights[] = {0, 0};
         double out = 0;
         // Only zero weights, so the total is 0.
         return qv_weighted_consensus(ticks, 2, 1, weights, &out, 1);
     },
     2, QV_REASON_CONSENSUS_TOTAL, "invalid argument: total consensus weight must be > 0"},
    {"no weight", [] { return qv_simple_weight_update(nullptr, nullptr, 0, 0, 0); }, 2, QV_REASON_NO_WEIGHT,
     "invalid argument: at least one weight is required"},
    {"learning rate",
     [] {
         double w = 1;
         const double r = 0;
         // A learning rate of -1, with the floor valid at 0.
         return qv_simple_weight_update(&w, &r, 1, -1, 0);
     },
     2, QV_REASON_LEARNING_RATE, "invalid argument: learning_rate must be finite and >= 0"},
    {"floor",
     [] {
         double w = 1;
         const double r = 0;
         // A floor of -1, with the learning rate valid at 0.
         return qv_simple_weight_update(&w, &r, 1, 0, -1);
     },
     2, QV_REASON_FLOOR, "invalid argument: floor must be finite and >= 0"},
    {"weights and residuals",
     [] {
         double w = 1;
         const double r = kNaN;
         // A NaN residual breaks the finite rule.
         return qv_simple_weight_update(&w, &r, 1, 0, 0);
     },
     2, QV_REASON_WEIGHT_RESIDUAL, "invalid argument: weights and residuals must be finite and >= 0"},
    {"batch size",
     [] {
         return with_log([](EventLog *log) {
             size_t first = 0, done = 0;
             // 3 × (SIZE_MAX / 2) exceeds SIZE_MAX, and this size check comes before the null
             // inputs are noticed.
             return qv_event_log_append_many(log, nullptr, nullptr, 3, SIZE_MAX / 2, &first, &done);
         });
     },
     2, QV_REASON_BATCH_SIZE, "invalid argument: item count * row length overflow"},
    {"batch overlap",
     [] {
         const double epsilons[] = {1.0, 0.5};
         CoverageMeter *m = nullptr;
         EXPECT_EQ(qv_coverage_meter_new(epsilons, 2, 2, QV_METRIC_EUCLIDEAN, &m), QV_STATUS_OK);
         double memory[8] = {0, 0, 1, 1, 1.25, 1.25, -1, -1};
         size_t len = 0, done = 0;
         const Status s = qv_coverage_meter_observe_many(m, memory, 3, 2,
                                                         reinterpret_cast<uint8_t *>(memory + 5), 6, &len, &done);
         qv_coverage_meter_free(m);
         return s;
     },
     2, QV_REASON_BATCH_OVERLAP, "invalid argument: batch output overlaps an input"},
    {"summary overlap",
     [] {
         return with_log([](EventLog *log) {
             uint64_t memory[4] = {};
             double ticks[2];
             size_t len = 0;
             // out_indices and out_payloads both point at memory.
             return qv_event_log_compact_summary(log, 0, reinterpret_cast<size_t *>(memory), memory, ticks, 1,
                                                 &len);
         });
     },
     2, QV_REASON_SUMMARY_OVERLAP, "invalid argument: out_indices, out_payloads and out_ticks must not overlap"},

    {"coverage dimension", [] { return new_meter({1.0}, 0, QV_METRIC_EUCLIDEAN); }, 2,
     QV_REASON_COVERAGE_DIMENSION, "coverage state dimension must be > 0"},
    {"coverage absolute dimension", [] { return new_meter({1.0}, 2, QV_METRIC_ABSOLUTE); }, 2,
     QV_REASON_COVERAGE_ABSOLUTE_DIMENSION, "absolute metric requires dimension 1"},
    {"coverage unknown metric", [] { return new_meter({1.0}, 1, 7); }, 2, QV_REASON_COVERAGE_UNKNOWN_METRIC,
     "unknown metric id"},
    {"path length",
     [] {
         double out = 0;
         return qv_progress_efficiency(1, 1.0, 0.0, &out);
     },
     2, QV_REASON_PATH_LENGTH, "path_length must be finite and positive"},

    {"snapshot magic", [] { return load_meter(damaged(meter_bytes(), 0, 1, 'q', false)); }, 2,
     QV_REASON_SNAPSHOT_WRONG_MAGIC, "snapshot: wrong magic"},
    {"snapshot truncated",
     [] {
         const Bytes whole = meter_bytes();
         // Ten bytes stop partway through the version at 8.
         return load_meter(Bytes(whole.begin(), whole.begin() + 10));
     },
     2, QV_REASON_SNAPSHOT_TRUNCATED, "snapshot: truncated"},
    {"snapshot version", [] { return load_meter(damaged(meter_bytes(), 8, 4, 3)); }, 2,
     QV_REASON_SNAPSHOT_UNKNOWN_VERSION, "snapshot: unknown version"},
    {"snapshot unknown kind", [] { return load_meter(damaged(meter_bytes(), 12, 4, 9)); }, 2,
     QV_REASON_SNAPSHOT_UNKNOWN_KIND, "snapshot: unknown kind"},
    {"snapshot wrong kind", [] { return load_log(meter_bytes()); }, 2, QV_REASON_SNAPSHOT_WRONG_KIND,
     "snapshot: wrong kind"},
    {"snapshot trailing bytes",
     [] {
         Bytes b = meter_bytes();
         b.push_back(0);
         // One byte after the checksum: the load reports trailing bytes, not a checksum mismatch.
         return load_meter(b);
     },
     2, QV_REASON_SNAPSHOT_TRAILING_BYTES, "snapshot: bytes after the end"},
    {"snapshot checksum", [] { return load_meter(damaged(meter_bytes(), 24, 1, 3, false)); }, 2,
     QV_REASON_SNAPSHOT_CHECKSUM, "snapshot: checksum mismatch"},
    {"snapshot lengths", [] { return load_meter(damaged(meter_bytes(), 32, 8, 2)); }, 2,
     QV_REASON_SNAPSHOT_LENGTHS, "snapshot: lengths do not add up"},
    {"snapshot no tiers", [] { return load_counter(damaged(counter_bytes(), 24, 8, 0)); }, 2,
     QV_REASON_SNAPSHOT_NO_TIERS, "snapshot: no tiers"},
    {"snapshot dimension", [] { return load_meter(damaged(meter_bytes(), 24, 8, 0)); }, 2,
     QV_REASON_SNAPSHOT_DIMENSION, "snapshot: coverage state dimension must be > 0"},
    {"snapshot unknown metric", [] { return load_meter(damaged(meter_bytes(), 40, 4, 2)); }, 2,
     QV_REASON_SNAPSHOT_UNKNOWN_METRIC, "snapshot: unknown metric"},
    {"snapshot reserved",
     [] { return load_meter_with_function(damaged(meter_bytes(), 40, 8, 1 | std::uint64_t{1} << 32)); }, 2,
     QV_REASON_SNAPSHOT_RESERVED, "snapshot: reserved field is not zero"},
    {"snapshot absolute dimension", [] { return load_meter(damaged(meter_bytes(), 44, 4, 1)); }, 2,
     QV_REASON_SNAPSHOT_ABSOLUTE_DIMENSION, "snapshot: absolute metric requires dimension 1"},
    {"snapshot needs function", [] { return load_meter(damaged(meter_bytes(), 40, 4, 1)); }, 2,
     QV_REASON_SNAPSHOT_NEEDS_FUNCTION, "snapshot: the meter measures with a distance function; load it with one"},
    {"snapshot needs no function", [] { return load_meter_with_function(meter_bytes()); }, 2,
     QV_REASON_SNAPSHOT_NEEDS_NO_FUNCTION,
     "snapshot: the meter measures with a built-in metric; load it without a distance function"},
    {"snapshot epsilon", [] { return load_meter(damaged(meter_bytes(), 64, 8, 0)); }, 2,
     QV_REASON_SNAPSHOT_EPSILON, "snapshot: coverage epsilon must be finite and > 0"},
    {"snapshot observations", [] { return load_meter(damaged(meter_bytes(), 48, 8, 0)); }, 2,
     QV_REASON_SNAPSHOT_OBSERVATIONS, "snapshot: fewer observations than stored states"},
    {"snapshot last observation", [] { return load_meter(damaged(meter_bytes(), 48, 8, UINT64_MAX)); }, 2,
     QV_REASON_SNAPSHOT_LAST_OBSERVATION, "snapshot: observation count at its limit"},
    {"snapshot unlisted", [] { return load_meter(damaged(meter_bytes(), 88, 1, 0)); }, 2,
     QV_REASON_SNAPSHOT_UNLISTED, "snapshot: stored state in no tier"},
    {"snapshot stray tier", [] { return load_meter(damaged(meter_bytes(), 88, 1, 3)); }, 2,
     QV_REASON_SNAPSHOT_STRAY_TIER, "snapshot: member of a tier beyond the tier count"},
    {"snapshot tier events", [] { return load_log(damaged(log_bytes(), 40, 8, 0)); }, 2,
     QV_REASON_SNAPSHOT_TIER_EVENTS, "snapshot: a tier's event count differs from its ticks"},
    {"snapshot quota", [] { return load_counter(damaged(counter_bytes(), 32, 8, 0)); }, 2,
     QV_REASON_SNAPSHOT_QUOTA, "snapshot: promotion quota must be > 0"},
    {"snapshot count", [] { return load_counter(damaged(counter_bytes(), 40, 8, 3)); }, 2,
     QV_REASON_SNAPSHOT_COUNT, "snapshot: count at or above its quota"},
};

}  // namespace

// Each failure gives its status, reason and text together; the index is
// there exactly for the failures whose text names one; and reasons and text
// forms pair one to one.
TEST(FailureReasons, EveryFailureHasItsReasonStatusAndText) {
    // Forms seen per reason and reasons per form. If every set ends with one member, reasons and
    // text forms pair one to one.
    std::map<uint32_t, std::set<std::string>> forms_of_reason;
    std::map<std::string, std::set<uint32_t>> reasons_of_form;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        // A planted text first means each case must store its own text and cannot inherit one.
        plant_error_text();
        EXPECT_EQ(c.provoke(), c.status);
        EXPECT_EQ(last_reason(), c.reason);
        EXPECT_EQ(last_error(), c.text);
        // 12345 marks the index as unwritten.
        size_t index = 12345;
        if (c.has_index) {
            EXPECT_EQ(qv_last_error_index(&index), QV_STATUS_OK);
            EXPECT_EQ(index, c.index);
        } else {
            // Without an index the reader fails and writes nothing.
            EXPECT_EQ(qv_last_error_index(&index), QV_STATUS_INVALID_ARGUMENT);
            EXPECT_EQ(index, 12345u);
        }
        // Reading the index, the reason or the text changed nothing.
        EXPECT_EQ(last_reason(), c.reason);
        EXPECT_EQ(last_error(), c.text);
        // Forms drop the numbers, so "need 1, got 0" and "need 2, got 1" are one form.
        forms_of_reason[c.reason].insert(form_of(c.text));
        reasons_of_form[form_of(c.text)].insert(c.reason);
    }
    for (const auto &[reason, forms] : forms_of_reason) EXPECT_EQ(forms.size(), 1u) << "reason " << reason;
    for (const auto &[form, reasons] : reasons_of_form) EXPECT_EQ(reasons.size(), 1u) << form;
    // No failure may report QV_REASON_NONE.
    EXPECT_EQ(forms_of_reason.count(QV_REASON_NONE), 0u);
}

TEST(FailureReasons, FollowTheTextsRules) {
    // A new thread starts with no stored error, since the error state is kept per thread.
    std::thread([] {
        // Nothing stored on a fresh thread.
        EXPECT_EQ(last_reason(), QV_REASON_NONE);
        size_t index = 7;
        EXPECT_EQ(qv_last_error_index(&index), QV_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(index, 7u);
        EXPECT_EQ(last_error(), "");
        EXPECT_EQ(last_reason(), QV_REASON_NONE);

        // Set with the text; a success leaves both.
        const Tier bad{0, 1, 0, 1};
        Tier out;
        EXPECT_EQ(qv_tier_new(bad.epsilon, bad.delta, bad.p, bad.epsilon_ref, &out), QV_STATUS_INVALID_ARGUMENT);
        // This success must not clear the reason or the index 0 that the failure above left.
        EXPECT_EQ(qv_tier_new(1, 2, 0, 1, &out), QV_STATUS_OK);
        EXPECT_EQ(last_reason(), QV_REASON_TIER_EPSILON);
        EXPECT_EQ(qv_last_error_index(&index), QV_STATUS_OK);
        EXPECT_EQ(index, 0u);

        // Another thread's failures are its own.
        std::thread([] {
            EXPECT_EQ(qv_ladder_new(nullptr, 0, nullptr), QV_STATUS_NULL_POINTER);
            EXPECT_EQ(last_reason(), QV_REASON_NULL_POINTER);
        }).join();
        EXPECT_EQ(last_reason(), QV_REASON_TIER_EPSILON);

        // A later failure without an index takes the index away with it.
        double d = 0;
        EXPECT_EQ(qv_tick_distance(-1, Tier{1, 2, 0, 1}, &d), QV_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(qv_last_error_index(&index), QV_STATUS_INVALID_ARGUMENT);
        // index still holds 0 from the earlier read, so the failing read left it unwritten.
        EXPECT_EQ(index, 0u);
        EXPECT_EQ(last_error(), "invalid argument: distance must be finite and >= 0");

        // A NULL out-pointer stores "null pointer", as qv_last_error_message
        // does, for both readers.
        EXPECT_EQ(qv_last_error_reason(nullptr), QV_STATUS_NULL_POINTER);
        EXPECT_EQ(last_error(), "null pointer");
        EXPECT_EQ(last_reason(), QV_REASON_NULL_POINTER);
        EXPECT_EQ(qv_tick_distance(-1, Tier{1, 2, 0, 1}, &d), QV_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(qv_last_error_index(nullptr), QV_STATUS_NULL_POINTER);
        EXPECT_EQ(last_error(), "null pointer");
        EXPECT_EQ(last_reason(), QV_REASON_NULL_POINTER);
        // And qv_last_error_message's own failures give its reason.
        EXPECT_EQ(qv_tick_distance(-1, Tier{1, 2, 0, 1}, &d), QV_STATUS_INVALID_ARGUMENT);
        // Null output and length pointers make the message reader fail with a null-pointer reason.
        EXPECT_EQ(qv_last_error_message(nullptr, 0, nullptr), QV_STATUS_NULL_POINTER);
        EXPECT_EQ(last_reason(), QV_REASON_NULL_POINTER);
    }).join();
}

TEST(CoverageMeterDimension, ReportsTheDimension) {
    // Each dimension is read from a new meter and from one reloaded from its snapshot.
    for (size_t dimension : {size_t{1}, size_t{3}, size_t{9}}) {
        const double epsilon = 1.0;
        CoverageMeter *m = nullptr;
        ASSERT_EQ(qv_coverage_meter_new(&epsilon, 1, dimension, QV_METRIC_EUCLIDEAN, &m), QV_STATUS_OK);
        size_t out = 0;
        EXPECT_EQ(qv_coverage_meter_dimension(m, &out), QV_STATUS_OK);
        EXPECT_EQ(out, dimension);
        // A loaded meter reports the dimension it was saved with.
        const Bytes b = saved(qv_coverage_meter_save, static_cast<const CoverageMeter *>(m));
        CoverageMeter *loaded = nullptr;
        ASSERT_EQ(qv_coverage_meter_load(b.data(), b.size(), &loaded), QV_STATUS_OK);
        out = 0;
        EXPECT_EQ(qv_coverage_meter_dimension(loaded, &out), QV_STATUS_OK);
        EXPECT_EQ(out, dimension);
        // Either pointer NULL: 1, and nothing written.
        out = 77;
        EXPECT_EQ(qv_coverage_meter_dimension(nullptr, &out), QV_STATUS_NULL_POINTER);
        EXPECT_EQ(out, 77u);
        EXPECT_EQ(last_error(), "null pointer");
        // A null out-pointer also fails.
        EXPECT_EQ(qv_coverage_meter_dimension(m, nullptr), QV_STATUS_NULL_POINTER);
        qv_coverage_meter_free(loaded);
        qv_coverage_meter_free(m);
    }
}

// The cases cover every reason the header defines, apart from the two the
// interface cannot reach (kCases says why).
TEST(FailureReasons, EveryReasonOfTheHeaderIsProvoked) {
    // QV_TEST_HEADER gives the header's path; when it cannot be opened, the test is skipped, not
    // failed.
    std::ifstream in(QV_TEST_HEADER);
    if (!in) GTEST_SKIP() << "the header cannot be read where the tests run";
    // The two unreachable reasons are counted as covered from the start.
    std::set<uint32_t> provoked = {QV_REASON_SHAPE_COVERAGE_ADMITTED, QV_REASON_PROMOTION_DEPTH};
    for (const Case &c : kCases) provoked.insert(c.reason);
    // Matches defines spelled #define QV_REASON_NAME ((uint32_t)N) and captures the name and the
    // value; other spellings are not counted.
    const std::regex define("#define (QV_REASON_[A-Z_]+) \\(\\(uint32_t\\)([0-9]+)\\)");
    std::string line;
    size_t defined = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, define) || m[1] == "QV_REASON_NONE") continue;
        ++defined;
        EXPECT_EQ(provoked.count(static_cast<uint32_t>(std::stoul(m[2]))), 1u) << m[1];
    }
    // Every defined value was found in provoked. If the header's values are distinct, equal counts
    // also leave no provoked reason missing from the header.
    EXPECT_EQ(defined, provoked.size());
}
