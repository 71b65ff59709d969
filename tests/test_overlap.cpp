// Output arrays laid over the call's own arrays: in place, shifted by one
// element either way, and over the tail. Each export either gives exactly
// what separate arrays holding the same values give, or refuses the overlap
// with status 2 before writing anything.
//
// Exports whose output arrays have no caller array to overlap (the error
// text, the geometric ladder, the handle readers) are not listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support.hpp"

using namespace qvtest;

namespace {

using Bytes = std::vector<unsigned char>;

// What a call gave besides its output array: the status, the text of a
// failure and any other state the case reads back (counts, info fields).
struct Outcome {
    Status status = QV_STATUS_OK;
    std::string text;
    // Extra values read back after the call, widened to uint64, so the overlapping and separate
    // runs can be compared as a whole.
    std::vector<std::uint64_t> state;
    // Defaulted equality compares status, text and state together; the laid-over run must match
    // the separate run in all three.
    friend bool operator==(const Outcome &, const Outcome &) = default;
};

Outcome outcome(Status status, std::vector<std::uint64_t> state = {}) {
    // The error text is read only on failure, so a successful outcome has empty text whatever
    // last_error still holds from earlier calls.
    return {status, status == QV_STATUS_OK ? "" : last_error(), std::move(state)};
}

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    // Used when an assertion fails, so the message shows the differing status, text and state.
    os << "status " << o.status << " \"" << o.text << "\" state";
    for (std::uint64_t v : o.state) os << ' ' << v;
    return os;
}

// One export. `in` is the caller array the output is laid over (in_bytes
// long, its values written by fill()); the output array is out_bytes long,
// in elements of `step` bytes. Every other argument is the case's own.
struct OverlapCase {
    std::string name;
    std::size_t in_bytes;
    std::size_t out_bytes;
    // Element size in bytes; every shift is a multiple of it, so the output stays aligned to its
    // element type.
    std::size_t step;
    // Writes the case's input values at in; called once per layout, before the snapshot.
    std::function<void(unsigned char *in)> fill;
    // Makes the export call on the given input and output and returns its outcome. It runs twice
    // per layout, once on copies and once on the overlapping arrays.
    std::function<Outcome(const unsigned char *in, unsigned char *out)> call;
    std::string refusal = {};      // non-empty: overlapping layouts are refused with this text
    Status status = QV_STATUS_OK;  // what separate arrays give
};

template <class T>
std::function<void(unsigned char *)> values(std::vector<T> v) {
    // v is captured by value, so each case owns its values and fill can run again for every shift.
    return [v](unsigned char *at) { std::memcpy(at, v.data(), v.size() * sizeof(T)); };
}

void append_counters(const PromotionCounter *counter, std::vector<std::uint64_t> &into) {
    // Up to eight counters are read, and only the n reported are appended. The status is
    // discarded: if the read fails, n stays 0 and nothing is appended.
    std::uint64_t counts[8];
    size_t n = 0;
    (void)qv_promotion_counter_counters(counter, counts, 8, &n);
    into.insert(into.end(), counts, counts + n);
}

const double kTicks[] = {1, 2, 3, 3, 2, 1};  // three sources of two values
// Four tiers with increasing epsilon and delta, shared by the ladder cases either as the input
// array or as handle content.
const Tier kTiers[] = {{0.5, 1, 1, 1}, {1, 2, 1, 1}, {2, 4, 2, 1}, {5, 10, 0, 1}};

std::vector<OverlapCase> cases() {
    std::vector<OverlapCase> c;
    // One case per normalization mode, each over six doubles including NaN and -infinity, so
    // special values also pass through every layout.
    for (uint32_t norm : {QV_NORMALIZATION_NONE, QV_NORMALIZATION_MAX_ABS, QV_NORMALIZATION_TANH})
        c.push_back({"normalize_ticks/" + std::to_string(norm), 6 * 8, 6 * 8, 8,
                     values<double>({3, -4, kNaN, 0.5, -kInf, 2}),
                     [norm](const unsigned char *in, unsigned char *out) {
                         return outcome(qv_normalize_ticks(reinterpret_cast<const double *>(in), 6, norm,
                                                           reinterpret_cast<double *>(out)));
                     }});
    // Two sources of three ticks with weights 1 and 3 give the weighted means (1+9)/4 = 2.5,
    // (2+6)/4 = 2 and (3+3)/4 = 1.5.
    c.push_back({"weighted_consensus/ticks", 6 * 8, 3 * 8, 8, values<double>({1, 2, 3, 3, 2, 1}),
                 [](const unsigned char *in, unsigned char *out) {
                     const double w[] = {1, 3};
                     return outcome(qv_weighted_consensus(reinterpret_cast<const double *>(in), 2, 3, w,
                                                          reinterpret_cast<double *>(out), 3));
                 }});
    // A NaN weight: the sums of the sources before it are left behind.
    c.push_back({"weighted_consensus/ticks, failing", 9 * 8, 3 * 8, 8,
                 values<double>({1, 2, 3, 3, 2, 1, 5, 5, 5}),
                 [](const unsigned char *in, unsigned char *out) {
                     // refusal is empty, so overlapping layouts are not refused: the partial
                     // output left by the failure must equal the separate arrays' bytes exactly.
                     const double w[] = {1, 3, kNaN};
                     return outcome(qv_weighted_consensus(reinterpret_cast<const double *>(in), 3, 3, w,
                                                          reinterpret_cast<double *>(out), 3));
                 },
                 "", QV_STATUS_INVALID_ARGUMENT});
    c.push_back({"weighted_consensus/weights", 3 * 8, 2 * 8, 8, values<double>({1, 3, 2}),
                 [](const unsigned char *in, unsigned char *out) {
                     // Here the weights are the input laid under the output, and kTicks is read as
                     // three sources of two values.
                     return outcome(qv_weighted_consensus(kTicks, 3, 2,
                                                          reinterpret_cast<const double *>(in),
                                                          reinterpret_cast<double *>(out), 2));
                 }});
    c.push_back({"simple_weight_update", 4 * 8, 4 * 8, 8, values<double>({0.5, 1, 2, 0.25}),
                 [](const unsigned char *in, unsigned char *out) {
                     // The update writes into out from the values at in; the copies carry out's
                     // prior bytes, so both runs start from the same contents.
                     return outcome(qv_simple_weight_update(reinterpret_cast<double *>(out),
                                                            reinterpret_cast<const double *>(in), 4, 0.5,
                                                            0.01));
                 }});
    c.push_back({"ladder_distance", sizeof kTiers, 4 * 8, 8,
                 values<Tier>({std::begin(kTiers), std::end(kTiers)}),
                 [](const unsigned char *in, unsigned char *out) {
                     return outcome(qv_ladder_distance(7, reinterpret_cast<const Tier *>(in), 4,
                                                       reinterpret_cast<double *>(out), 4));
                 }});
    // The info fields are compared too, so an overlap must not change how many tiers were
    // evaluated or where evaluation stopped.
    c.push_back({"adaptive_ladder_distance", sizeof kTiers, 4 * 8, 8,
                 values<Tier>({std::begin(kTiers), std::end(kTiers)}),
                 [](const unsigned char *in, unsigned char *out) {
                     AdaptiveLadderInfo info{};
                     const Status s =
                         qv_adaptive_ladder_distance(3, reinterpret_cast<const Tier *>(in), 4,
                                                     reinterpret_cast<double *>(out), 4, &info);
                     return outcome(
                         s, {info.evaluated, info.stop_index, info.has_stop_index, info.stopped_early});
                 }});
    // The point a is the input, with b at the origin, so the Euclidean distance is sqrt(1 + 4 + 4)
    // = 3; len is compared as well.
    c.push_back({"ladder_pair/a", 3 * 8, 4 * 8, 8, values<double>({1, 2, 2}),
                 [](const unsigned char *in, unsigned char *out) {
                     Ladder *ladder = nullptr;
                     (void)qv_ladder_new(kTiers, 4, &ladder);
                     const double b[] = {0, 0, 0};
                     size_t len = 0;
                     const Status s =
                         qv_ladder_pair(QV_METRIC_EUCLIDEAN, reinterpret_cast<const double *>(in), b, 3,
                                        ladder, reinterpret_cast<double *>(out), 4, &len);
                     qv_ladder_free(ladder);
                     return outcome(s, {len});
                 }});
    // Three doubles in and three uint64 out, eight bytes each, so one step fits both arrays.
    c.push_back({"carry_rules", 3 * 8, 3 * 8, 8, values<double>({0.5, 2.5, 7}),
                 [](const unsigned char *in, unsigned char *out) {
                     size_t len = 0;
                     const Status s = qv_carry_rules(reinterpret_cast<const double *>(in), 3,
                                                     reinterpret_cast<uint64_t *>(out), 3, &len);
                     return outcome(s, {len});
                 }});
    // Quotas 1, 2, 2, 3, counts 0, 0, 0, 2 after a first step: with the
    // flags below only tier 0 promotes; ignoring them would carry to the top.
    c.push_back({"promotion_counter_step", 4, 4, 1, values<uint8_t>({0, 1, 0, 1}),
                 [](const unsigned char *in, unsigned char *out) {
                     const uint64_t quotas[] = {1, 2, 2, 3};
                     PromotionCounter *counter = nullptr;
                     (void)qv_promotion_counter_new(quotas, 4, &counter);
                     size_t len = 0;
                     uint8_t first[4];
                     (void)qv_promotion_counter_step(counter, nullptr, 0, first, 4, &len);
                     // Flags and output are both four one-byte entries, so the one-byte step
                     // shifts the output by a single flag either way.
                     const Status s = qv_promotion_counter_step(counter, in, 4, out, 4, &len);
                     std::vector<std::uint64_t> state{len};
                     // The counters after the step join the state, so an overlap that misreads a
                     // flag shows up as different counts even if the output bytes agree.
                     append_counters(counter, state);
                     qv_promotion_counter_free(counter);
                     return outcome(s, state);
                 }});
    // Two doubles of point input lie under three admission bytes. The second point, (0.3, 0.4), is
    // 0.5 from the first at the origin, against radii 0.1, 1 and 10.
    c.push_back({"coverage_meter_observe", 2 * 8, 3, 1, values<double>({0.3, 0.4}),
                 [](const unsigned char *in, unsigned char *out) {
                     const double eps[] = {0.1, 1, 10};
                     CoverageMeter *meter = nullptr;
                     (void)qv_coverage_meter_new(eps, 3, 2, QV_METRIC_EUCLIDEAN, &meter);
                     const double first[] = {0, 0};
                     uint8_t admitted[3];
                     size_t len = 0;
                     (void)qv_coverage_meter_observe(meter, first, 2, admitted, 3, &len);
                     const Status s = qv_coverage_meter_observe(
                         meter, reinterpret_cast<const double *>(in), 2, out, 3, &len);
                     size_t counts[3] = {};
                     (void)qv_coverage_meter_counts(meter, counts, 3, &len);
                     qv_coverage_meter_free(meter);
                     // len and then the per-tier counts, so any change in admission changes the
                     // state.
                     return outcome(s, {len, counts[0], counts[1], counts[2]});
                 }});
    // The summary's three arrays among themselves: indices laid over the
    // payloads, then the ticks over the indices.
    const auto summary = [](int which) {
        // which picks the layout: 0 lays the indices output over the payloads array passed as in,
        // 1 lays the ticks output over the indices array passed as in; the third array is a local.
        return [which](const unsigned char *in, unsigned char *out) {
            // The log holds three events with payloads 7, 8 and 9, each carrying one tick equal to
            // its payload.
            EventLog *log = qv_event_log_new(1);
            for (uint64_t p : {7, 8, 9}) {
                const double tick = static_cast<double>(p);
                size_t index;
                (void)qv_event_log_append(log, p, &tick, 1, &index);
            }
            size_t len = 0;
            uint64_t payloads[3];
            double ticks[3];
            const Status s =
                which == 0
                    ? qv_event_log_compact_summary(
                          log, 0, reinterpret_cast<size_t *>(out),
                          reinterpret_cast<uint64_t *>(const_cast<unsigned char *>(in)), ticks, 3, &len)
                    : qv_event_log_compact_summary(
                          log, 0, reinterpret_cast<size_t *>(const_cast<unsigned char *>(in)), payloads,
                          reinterpret_cast<double *>(out), 3, &len);
            qv_event_log_free(log);
            return outcome(s, {len});
        };
    };
    const std::string kSummaryRule =
        "invalid argument: out_indices, out_payloads and out_ticks must not overlap";
    // With 24-byte arrays and step 8 the shifts are -16, -8, 0, 8 and 16, each sharing bytes, so
    // every layout must be refused.
    c.push_back({"event_log_compact_summary/indices over payloads", 3 * 8, 3 * 8, 8,
                 values<uint64_t>({0, 0, 0}), summary(0), kSummaryRule});
    c.push_back({"event_log_compact_summary/ticks over indices", 3 * 8, 3 * 8, 8,
                 values<uint64_t>({0, 0, 0}), summary(1), kSummaryRule});
    // The batches refuse an output over an input they have not read yet,
    // and leave the handle as it was.
    const std::string kBatchRule = "invalid argument: batch output overlaps an input";
    // Three points of two doubles in, three admission bytes per point out. With a one-byte step
    // the output lands at odd offsets, while the doubles at in stay aligned.
    c.push_back({"coverage_meter_observe_many", 3 * 2 * 8, 3 * 3, 1,
                 values<double>({0, 0, 0.3, 0.4, 5, 5}),
                 [](const unsigned char *in, unsigned char *out) {
                     const double eps[] = {0.1, 1, 10};
                     CoverageMeter *meter = nullptr;
                     (void)qv_coverage_meter_new(eps, 3, 2, QV_METRIC_EUCLIDEAN, &meter);
                     size_t len = 0, done = 0, counts[3] = {}, tiers = 0;
                     const Status s = qv_coverage_meter_observe_many(
                         meter, reinterpret_cast<const double *>(in), 3, 2, out, 9, &len, &done);
                     (void)qv_coverage_meter_counts(meter, counts, 3, &tiers);
                     qv_coverage_meter_free(meter);
                     return outcome(s, {len, done, counts[0], counts[1], counts[2]});
                 },
                 kBatchRule});
    // Two steps of four flags under eight output bytes; every shift in -7..7 overlaps, so each
    // must be refused.
    c.push_back({"promotion_counter_step_many", 8, 8, 1, values<uint8_t>({0, 1, 0, 1, 1, 0, 0, 0}),
                 [](const unsigned char *in, unsigned char *out) {
                     const uint64_t quotas[] = {1, 2, 2, 3};
                     PromotionCounter *counter = nullptr;
                     (void)qv_promotion_counter_new(quotas, 4, &counter);
                     size_t len = 0, done = 0;
                     const Status s =
                         qv_promotion_counter_step_many(counter, in, 2, 4, out, 8, &len, &done);
                     std::vector<std::uint64_t> state{len, done};
                     append_counters(counter, state);
                     qv_promotion_counter_free(counter);
                     return outcome(s, state);
                 },
                 kBatchRule});
    // Three values in, four distances each out. The shift 8 - 96 = -88 puts the output's last
    // element over the input's first.
    c.push_back({"ladder_distance_many", 3 * 8, 3 * 4 * 8, 8, values<double>({7, 0.25, 30}),
                 [](const unsigned char *in, unsigned char *out) {
                     Ladder *ladder = nullptr;
                     (void)qv_ladder_new(kTiers, 4, &ladder);
                     size_t len = 0;
                     const Status s =
                         qv_ladder_distance_many(ladder, reinterpret_cast<const double *>(in), 3,
                                                 reinterpret_cast<double *>(out), 12, &len);
                     qv_ladder_free(ladder);
                     return outcome(s, {len});
                 },
                 kBatchRule});
    return c;
}

// Where the output starts relative to the input, in bytes.
std::vector<std::ptrdiff_t> shifts(const OverlapCase &c) {
    const auto step = static_cast<std::ptrdiff_t>(c.step);
    const auto in = static_cast<std::ptrdiff_t>(c.in_bytes),
               out = static_cast<std::ptrdiff_t>(c.out_bytes);
    // For in 24, out 96 and step 8 this gives 0, 8, -8, 8, 16 and -88, where in / 2 / step * step
    // rounds the midpoint down to a whole element. Sorting and removing duplicates leaves -88, -8,
    // 0, 8, 16.
    std::vector<std::ptrdiff_t> s = {0, step, -step, in / 2 / step * step, in - step, step - out};
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    return s;
}

// The input starts midway, so shifts as far as -512 and outputs reaching 512 bytes past the input
// stay inside the arena.
constexpr std::size_t kArena = 1024, kIn = 512;

// A pattern every case accepts as the untouched part of an output that also
// serves as input (the weights of the update): small positive doubles.
Bytes arena() {
    Bytes a(kArena);
    for (std::size_t i = 0; i < kArena / 8; ++i) {
        // Values cycle through 0.125, 0.25, 0.375, 0.5 and 0.625, one per eight bytes.
        const double v = 0.125 * static_cast<double>(i % 5 + 1);
        std::memcpy(a.data() + 8 * i, &v, 8);
    }
    return a;
}

}  // namespace

TEST(Overlap, EveryArrayWritingExport) {
    for (const OverlapCase &c : cases()) {
        for (const std::ptrdiff_t shift : shifts(c)) {
            SCOPED_TRACE(c.name + ", output at input " + (shift >= 0 ? "+" : "") +
                         std::to_string(shift) + " bytes");
            // Static storage aligned to 16 keeps every double aligned; it is refilled from arena()
            // for each layout, so earlier runs leave no trace.
            alignas(16) static unsigned char storage[kArena];
            Bytes a = arena();
            std::memcpy(storage, a.data(), kArena);
            unsigned char *in = storage + kIn;
            unsigned char *out = in + shift;
            c.fill(in);
            // Snapshot of the whole arena after filling, used to check which bytes the overlapping
            // call may write.
            const Bytes before(storage, storage + kArena);

            // The same values in separate arrays.
            alignas(16) unsigned char in_copy[kArena], out_copy[kArena];
            // The copies take out's prior bytes too, so an export that reads part of its output
            // array sees the same values in both runs.
            std::memcpy(in_copy, in, c.in_bytes);
            std::memcpy(out_copy, out, c.out_bytes);
            // The separate run comes first: its status must match the case's expected status, and
            // its outcome is the reference for the overlapping run.
            const Outcome separate = c.call(in_copy, out_copy);
            ASSERT_EQ(separate.status, c.status) << separate;

            const Outcome laid_over = c.call(in, out);
            // Refusing cases must refuse every shift with the given text and leave the arena
            // byte-identical to the snapshot.
            if (!c.refusal.empty()) {
                EXPECT_EQ(laid_over.status, QV_STATUS_INVALID_ARGUMENT);
                EXPECT_EQ(laid_over.text, c.refusal);
                EXPECT_TRUE(std::equal(before.begin(), before.end(), storage))
                    << "written before refusing";
                continue;
            }
            EXPECT_EQ(laid_over, separate);
            EXPECT_EQ(Bytes(out, out + c.out_bytes), Bytes(out_copy, out_copy + c.out_bytes));
            // Nothing outside the output array changed.
            EXPECT_TRUE(std::equal(storage, out, before.begin()));
            EXPECT_TRUE(
                std::equal(out + c.out_bytes, storage + kArena,
                           before.begin() + (out - storage) + static_cast<std::ptrdiff_t>(c.out_bytes)));
        }
    }
}

TEST(Overlap, DisjointSummaryArraysAreAccepted) {
    // Adjacent but not overlapping: the refusal is about shared bytes only.
    EventLog *log = qv_event_log_new(1);
    const double tick = 2;
    size_t index = 0;
    ASSERT_EQ(qv_event_log_append(log, 5, &tick, 1, &index), QV_STATUS_OK);
    // Three slots eight bytes apart (indices, payloads, ticks) that touch but share no byte.
    alignas(8) unsigned char block[24];
    size_t len = 0;
    EXPECT_EQ(qv_event_log_compact_summary(log, 0, reinterpret_cast<size_t *>(block),
                                           reinterpret_cast<uint64_t *>(block + 8),
                                           reinterpret_cast<double *>(block + 16), 1, &len),
              QV_STATUS_OK);
    qv_event_log_free(log);
}

// The cases hosts reported, with their values spelled out.
TEST(Overlap, ReportedCases) {
    double t[] = {1, 2, 3, 3, 2, 1};
    double w[] = {1, 3};
    // The output lies over the ticks: source 0's ticks 1, 2, 3 are overwritten by the means 2.5, 2
    // and 1.5, which must not be read back as ticks.
    ASSERT_EQ(qv_weighted_consensus(t, 2, 3, w, t, 3), QV_STATUS_OK);
    EXPECT_EQ(std::vector<double>(t, t + 3), (std::vector<double>{2.5, 2, 1.5}));

    const double ticks[] = {1, 2, 3, 3, 2, 1};
    double weights[] = {1, 3, 0};
    // The output lies over the weights, with room for three but only two weights read; the result
    // must equal the separate run even though the weights get overwritten.
    ASSERT_EQ(qv_weighted_consensus(ticks, 2, 3, weights, weights, 3), QV_STATUS_OK);
    EXPECT_EQ(std::vector<double>(weights, weights + 3), (std::vector<double>{2.5, 2, 1.5}));

    double shifted[] = {4, -2, 1, 0};
    // The output is shifted one element past the input. The max-abs of 4, -2, 1 is 4, giving 1,
    // -0.5 and 0.25 in slots 1 to 3 while slot 0 keeps 4; writing slot 1 before reading it would
    // change the second input.
    ASSERT_EQ(qv_normalize_ticks(shifted, 3, QV_NORMALIZATION_MAX_ABS, shifted + 1), QV_STATUS_OK);
    EXPECT_EQ(std::vector<double>(shifted, shifted + 4), (std::vector<double>{4, 1, -0.5, 0.25}));

    const uint64_t quotas[] = {5, 5};
    PromotionCounter *counter = nullptr;
    ASSERT_EQ(qv_promotion_counter_new(quotas, 2, &counter), QV_STATUS_OK);
    uint8_t flags[] = {1, 0};
    size_t len = 0;
    // Flags and output are one array; the counts read afterwards must follow the flags as given,
    // not as the output overwrote them.
    ASSERT_EQ(qv_promotion_counter_step(counter, flags, 2, flags, 2, &len), QV_STATUS_OK);
    uint64_t counts[2];
    ASSERT_EQ(qv_promotion_counter_counters(counter, counts, 2, &len), QV_STATUS_OK);
    EXPECT_EQ(counts[0], 0u);  // flagged: not advanced
    EXPECT_EQ(counts[1], 1u);
    qv_promotion_counter_free(counter);
}
