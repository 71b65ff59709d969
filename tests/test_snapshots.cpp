// Snapshots through the C interface: randomized runs saved at random points
// and continued on both the original and the loaded handle, the save side's
// size query, snapshots written by hand from the documented layout, and a
// table of damaged snapshots, each refused with its text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support.hpp"

using namespace qvtest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// CRC-32C written out bit by bit, independent of the library's.
std::uint32_t reference_crc(const std::uint8_t *p, std::size_t n) {
    // The register starts at all ones and is complemented on return; each byte is folded in low
    // bit first, so each of the eight shifts moves out the bit the polynomial depends on.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the mask picks
        // the polynomial or nothing without a branch.
        for (int b = 0; b < 8; ++b) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1u)));
    }
    return ~c;
}

// Writes the low sizeof(T) bytes of value at offset at, least significant byte first; b must
// already hold at + sizeof(T) bytes, since nothing is resized here.
template <class T>
void put(Bytes &b, std::size_t at, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
// Grows b before writing so put has room; e.g. a uint32_t appended to the eight magic bytes lands
// at offsets 8 to 11.
template <class T>
void append(Bytes &b, T value) {
    b.resize(b.size() + sizeof(T));
    put(b, b.size() - sizeof(T), value);
}
// The double goes in as its bit pattern from bits(), so NaN payloads and the sign of zero are
// written exactly.
void append_double(Bytes &b, double x) { append(b, bits(x)); }

// Rewrites the trailing checksum after a change, so that the checks behind
// it are reached.
void reseal(Bytes &b) {
    // The last four bytes are the checksum field itself; the CRC covers everything before them, so
    // b must already end in four bytes to overwrite.
    const std::size_t covered = b.size() - 4;
    put(b, covered, reference_crc(b.data(), covered));
}

// A snapshot in the documented layout around a body.
Bytes framed_body(std::uint32_t kind, const Bytes &body) {
    // Magic at 0, version 1 at 8, kind at 12, body length at 16, body from 24, then a zero
    // placeholder that reseal replaces with the CRC; the frame adds 28 bytes, so a 40-byte body
    // makes 68.
    Bytes b = {'Q', 'V', 'S', 'N', 'A', 'P', '\r', '\n'};
    append(b, std::uint32_t{1});
    append(b, kind);
    append(b, static_cast<std::uint64_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    append(b, std::uint32_t{0});
    reseal(b);
    return b;
}

// Saves through a size query and a second call with exactly that room.
template <class Handle>
Bytes save(Status (*saver)(const Handle *, uint8_t *, size_t, size_t *), const Handle *h) {
    // The call without a buffer is the size query and must report BUFFER_TOO_SMALL while setting
    // n; the second call gets exactly n bytes and must report writing all of them. EXPECT rather
    // than ASSERT keeps the function returning bytes on failure.
    size_t n = 0;
    EXPECT_EQ(saver(h, nullptr, 0, &n), QV_STATUS_BUFFER_TOO_SMALL);
    Bytes out(n);
    size_t written = 0;
    EXPECT_EQ(saver(h, out.data(), out.size(), &written), QV_STATUS_OK);
    EXPECT_EQ(written, n);
    return out;
}

// Move-only owner of one C handle: declaring the move constructor leaves copying deleted, so no
// handle is freed twice. The destructor calls Free even on an empty owner, so the free functions
// are given NULL here.
template <class Handle, void (*Free)(Handle *)>
struct Owned {
    Handle *ptr = nullptr;
    Owned() = default;
    explicit Owned(Handle *p) : ptr(p) {}
    Owned(Owned &&o) noexcept : ptr(o.ptr) { o.ptr = nullptr; }
    // Swapping instead of freeing hands the old handle to o, whose destructor releases it.
    Owned &operator=(Owned &&o) noexcept {
        std::swap(ptr, o.ptr);
        return *this;
    }
    ~Owned() { Free(ptr); }
};
using Meter = Owned<CoverageMeter, qv_coverage_meter_free>;
using Log = Owned<EventLog, qv_event_log_free>;
using Counter = Owned<PromotionCounter, qv_promotion_counter_free>;

// m.ptr is the loader's out parameter, so the owner takes the handle directly; on a failed load
// the failure is recorded and the owner comes back possibly empty, which callers check with
// ASSERT_NE where it matters.
Meter load_meter(const Bytes &b) {
    Meter m;
    EXPECT_EQ(qv_coverage_meter_load(b.data(), b.size(), &m.ptr), QV_STATUS_OK) << last_error();
    return m;
}
Log load_log(const Bytes &b) {
    Log l;
    EXPECT_EQ(qv_event_log_load(b.data(), b.size(), &l.ptr), QV_STATUS_OK) << last_error();
    return l;
}
Counter load_counter(const Bytes &b) {
    Counter c;
    EXPECT_EQ(qv_promotion_counter_load(b.data(), b.size(), &c.ptr), QV_STATUS_OK) << last_error();
    return c;
}

// Runs op(original, nullptr) `before` times, saves and loads, then runs
// op(original, loaded) `after` times (an op on two handles checks that they
// answer alike); both must show the same state throughout and re-save to
// the same bytes.
template <class Handle, class Loaded, class Op, class State>
void continue_both(Handle *original, size_t before, size_t after, Op op,
                   Status (*saver)(const Handle *, uint8_t *, size_t, size_t *),
                   Loaded (*loader)(const Bytes &), State state) {
    // The loaded handle does not exist yet, so the first phase drives the original alone.
    for (size_t i = 0; i < before; ++i) op(original, nullptr);
    const Bytes saved = save(saver, original);
    Loaded restored = loader(saved);
    ASSERT_NE(restored.ptr, nullptr);
    EXPECT_EQ(state(restored.ptr), state(original));
    // Loading and at once saving again must reproduce the saved bytes before any further op.
    EXPECT_EQ(save(saver, restored.ptr), saved);
    // Each op now gets both handles with the same inputs, so a divergence the op checks is caught
    // at the step where it arises.
    for (size_t i = 0; i < after; ++i) op(original, restored.ptr);
    EXPECT_EQ(state(restored.ptr), state(original));
    EXPECT_EQ(save(saver, restored.ptr), save(saver, original));
}

// ---------------------------------------------------------------------------
// Coverage meters

// Records every call of the distance function: the representative and the
// state, as their coordinates' bits. The distance is Euclidean.
struct CallLog {
    // One inner vector per call, coordinates interleaved as r0, s0, r1, s1 and so on, held as bit
    // patterns so NaN and -0.0 compare exactly.
    std::vector<std::vector<std::uint64_t>> calls;
};
// context must point to a CallLog; the sum of squared differences is not guarded, so a NaN or
// infinite coordinate carries into the returned distance.
double logged_distance(const double *r, const double *s, size_t dim, void *context) {
    auto *log = static_cast<CallLog *>(context);
    std::vector<std::uint64_t> call;
    double sum = 0;
    for (size_t i = 0; i < dim; ++i) {
        call.push_back(bits(r[i]));
        call.push_back(bits(s[i]));
        sum += (r[i] - s[i]) * (r[i] - s[i]);
    }
    log->calls.push_back(std::move(call));
    return std::sqrt(sum);
}

// Per-tier counts followed by the number of unique representatives, so one comparison covers both;
// the status of the size query is ignored and only n is used.
std::vector<size_t> meter_counts(const CoverageMeter *m) {
    size_t n = 0;
    qv_coverage_meter_counts(m, nullptr, 0, &n);
    std::vector<size_t> counts(n);
    EXPECT_EQ(qv_coverage_meter_counts(m, counts.data(), n, &n), QV_STATUS_OK);
    size_t stored = 0;
    EXPECT_EQ(qv_coverage_meter_unique_representatives(m, &stored), QV_STATUS_OK);
    counts.push_back(stored);
    return counts;
}

// Each slot starts at 9 so a tier the call fails to write stands out against the 0 or 1 it should
// write; the written length n is not checked.
std::vector<std::uint8_t> observe(CoverageMeter *m, const std::vector<double> &state, size_t tiers) {
    std::vector<std::uint8_t> admitted(tiers, 9);
    size_t n = 0;
    EXPECT_EQ(qv_coverage_meter_observe(m, state.data(), state.size(), admitted.data(), tiers, &n),
              QV_STATUS_OK);
    return admitted;
}

enum class MeterKind { Euclidean, Absolute, Function };

// One configuration of the round-trip test; the length of epsilons is also the tier count.
struct MeterRun {
    MeterKind kind;
    size_t dimension;
    std::vector<double> epsilons;
};

// States on a coarse lattice with an occasional NaN or infinity, so that
// runs both cover and admit, and the grid's loose members appear.
std::vector<double> random_state(std::mt19937_64 &rng, size_t dimension) {
    std::vector<double> s(dimension);
    for (double &x : s) {
        // One pick in 64 is NaN, one is negative infinity, the rest are one of 41 lattice points
        // from -5 to 5 in steps of 0.25 (rng() % 41 of 20 gives 0.0, of 40 gives 5.0).
        const unsigned pick = rng() % 64;
        x = pick == 0 ? kNaN : pick == 1 ? -kInf : static_cast<double>(rng() % 41) * 0.25 - 5.0;
    }
    return s;
}

// Function meters measure through logged_distance and record into calls; the others use a built-in
// metric and leave calls alone. A failed creation is recorded and an empty owner returned.
Meter make_meter(const MeterRun &run, CallLog *calls) {
    Meter m;
    const Status s =
        run.kind == MeterKind::Function
            ? qv_coverage_meter_new_with_callback(run.epsilons.data(), run.epsilons.size(),
                                                  run.dimension, logged_distance, calls, &m.ptr)
            : qv_coverage_meter_new(
                  run.epsilons.data(), run.epsilons.size(), run.dimension,
                  run.kind == MeterKind::Absolute ? QV_METRIC_ABSOLUTE : QV_METRIC_EUCLIDEAN, &m.ptr);
    EXPECT_EQ(s, QV_STATUS_OK);
    return m;
}

TEST(SnapshotRoundTrip, MetersContinueAsTheOriginal) {
    // The absolute metric appears only with dimension 1, which the loader demands; its nine tiers
    // include a repeated 0.3 and are in no order.
    const MeterRun runs[] = {
        {MeterKind::Euclidean, 2, {0.5, 2.0, 0.125}},
        {MeterKind::Euclidean, 5, {1.5, 0.75}},
        {MeterKind::Absolute, 1, {0.3, 1.0, 0.3, 4.0, 0.01, 2.0, 8.0, 0.6, 0.1}},
        {MeterKind::Function, 2, {0.5, 2.0, 0.125}},
        {MeterKind::Function, 3, {1.0}},
    };
    // A fixed seed makes every trial's states reproducible.
    std::mt19937_64 rng(18);
    for (const MeterRun &run : runs) {
        for (int trial = 0; trial < 6; ++trial) {
            SCOPED_TRACE("dimension " + std::to_string(run.dimension) + " trial " +
                         std::to_string(trial));
            CallLog original_calls, restored_calls;
            Meter original = make_meter(run, &original_calls);
            const size_t tiers = run.epsilons.size();
            // before ranges from 0 to 399, so snapshots are taken of empty, small and larger
            // meters; the continuation is always 300 states.
            const size_t before = rng() % 400, after = 300;
            for (size_t i = 0; i < before; ++i)
                observe(original.ptr, random_state(rng, run.dimension), tiers);

            const Bytes saved = save(qv_coverage_meter_save, original.ptr);
            Meter restored;
            // A function meter can come back only through the loader that takes a distance
            // function; the plain loader refuses it, as MeterMetricMustMatchTheLoader shows.
            if (run.kind == MeterKind::Function) {
                ASSERT_EQ(
                    qv_coverage_meter_load_with_callback(saved.data(), saved.size(), logged_distance,
                                                         &restored_calls, &restored.ptr),
                    QV_STATUS_OK)
                    << last_error();
            } else {
                restored = load_meter(saved);
            }
            ASSERT_NE(restored.ptr, nullptr);
            EXPECT_EQ(save(qv_coverage_meter_save, restored.ptr), saved);
            EXPECT_EQ(meter_counts(restored.ptr), meter_counts(original.ptr));

            // Drops the first phase's calls so both logs start the second phase empty;
            // restored_calls is already empty, since loading measures nothing.
            original_calls.calls.clear();
            for (size_t i = 0; i < after; ++i) {
                const std::vector<double> state = random_state(rng, run.dimension);
                // Both meters get the same state and must admit it at the same tiers at every
                // step; ASSERT ends the trial at the first divergence.
                ASSERT_EQ(observe(restored.ptr, state, tiers), observe(original.ptr, state, tiers));
            }
            EXPECT_EQ(meter_counts(restored.ptr), meter_counts(original.ptr));
            // The loaded meter must call the distance function with the same arguments in the same
            // order, which pins its search order and not only its answers.
            EXPECT_EQ(restored_calls.calls, original_calls.calls);
            EXPECT_EQ(save(qv_coverage_meter_save, restored.ptr),
                      save(qv_coverage_meter_save, original.ptr));
        }
    }
}

// A meter whose grids have many members in many cells: the loaded meter's
// search must find exactly the same covers.
TEST(SnapshotRoundTrip, LargeMeterWithGrids) {
    // With epsilon 0.05 over the square from -3 to 3, many of the 5000 states stay apart and are
    // stored at tier 0, while 0.3 stores fewer.
    const double epsilons[] = {0.05, 0.3};
    Meter original;
    ASSERT_EQ(qv_coverage_meter_new(epsilons, 2, 2, QV_METRIC_EUCLIDEAN, &original.ptr), QV_STATUS_OK);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> coord(-3.0, 3.0);
    for (int i = 0; i < 5000; ++i) observe(original.ptr, {coord(rng), coord(rng)}, 2);
    const Bytes saved = save(qv_coverage_meter_save, original.ptr);
    Meter restored = load_meter(saved);
    // The generator continues past the first 5000 states, so the second phase probes points
    // neither meter has seen.
    for (int i = 0; i < 5000; ++i) {
        const std::vector<double> s = {coord(rng), coord(rng)};
        ASSERT_EQ(observe(restored.ptr, s, 2), observe(original.ptr, s, 2));
    }
    EXPECT_EQ(save(qv_coverage_meter_save, restored.ptr), save(qv_coverage_meter_save, original.ptr));
}

TEST(SnapshotLoad, MeterMetricMustMatchTheLoader) {
    const double epsilons[] = {1.0};
    CallLog calls;
    Meter builtin, function;
    ASSERT_EQ(qv_coverage_meter_new(epsilons, 1, 2, QV_METRIC_EUCLIDEAN, &builtin.ptr), QV_STATUS_OK);
    ASSERT_EQ(
        qv_coverage_meter_new_with_callback(epsilons, 1, 2, logged_distance, &calls, &function.ptr),
        QV_STATUS_OK);
    // b and f come from meters that differ only in how they measure; each is then given to the
    // loader of the other kind.
    const Bytes b = save(qv_coverage_meter_save, builtin.ptr);
    const Bytes f = save(qv_coverage_meter_save, function.ptr);

    // A non-NULL value is planted in out so the test can see the failed load overwrite it.
    CoverageMeter *out = reinterpret_cast<CoverageMeter *>(&calls);  // planted: must become NULL
    EXPECT_EQ(qv_coverage_meter_load(f.data(), f.size(), &out), QV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(last_error(), "snapshot: the meter measures with a distance function; load it with one");
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(qv_coverage_meter_load_with_callback(b.data(), b.size(), logged_distance, &calls, &out),
              QV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(
        last_error(),
        "snapshot: the meter measures with a built-in metric; load it without a distance function");
    EXPECT_EQ(out, nullptr);
    // The function is checked for NULL before the bytes are looked at.
    EXPECT_EQ(qv_coverage_meter_load_with_callback(b.data(), b.size(), nullptr, nullptr, &out),
              QV_STATUS_NULL_POINTER);
    EXPECT_EQ(calls.calls.size(), 0u);  // loading measures nothing
}

// ---------------------------------------------------------------------------
// Event logs

// Everything a host can read of a log: every event's payload and tick bits,
// and every tier's chain with its summary.
std::vector<std::uint64_t> log_contents(const EventLog *log) {
    // Flattens into one vector: length, tier count, each event's payload and tick bits, then for
    // each tier its chain of event indexes and its summary length, so a single equality compares
    // everything.
    size_t len = 0, tiers = 0;
    EXPECT_EQ(qv_event_log_len(log, &len), QV_STATUS_OK);
    EXPECT_EQ(qv_event_log_tier_count(log, &tiers), QV_STATUS_OK);
    std::vector<std::uint64_t> out = {len, tiers};
    std::vector<double> ticks(tiers);
    for (size_t k = 0; k < len; ++k) {
        uint64_t payload = 0;
        size_t n = 0;
        EXPECT_EQ(qv_event_log_record(log, k, &payload, ticks.data(), tiers, &n), QV_STATUS_OK);
        out.push_back(payload);
        // Ticks go in as bits so NaN and -0.0 must come back exactly.
        for (double t : ticks) out.push_back(bits(t));
    }
    for (size_t t = 0; t < tiers; ++t) {
        size_t at = 0, n = 0;
        uint8_t found = 0;
        // Walks a tier's chain from its first event and stops when a call fails or reports nothing
        // found, so a tier without events adds no indexes.
        for (Status s = qv_event_log_first_event(log, t, &at, &found); s == QV_STATUS_OK && found;
             s = qv_event_log_next_event(log, at, t, &at, &found))
            out.push_back(at);
        // A size query with every output NULL; only n, the summary's length, is kept and the
        // status is not checked.
        qv_event_log_compact_summary(log, t, nullptr, nullptr, nullptr, 0, &n);
        out.push_back(n);
    }
    return out;
}

// Zero, negative zero, a negative value, NaN, or an eighth from 0 to 12.375, all exact in binary,
// so ticks on both sides of zero are exercised.
double random_tick(std::mt19937_64 &rng) {
    switch (rng() % 6) {
    case 0: return 0.0;
    case 1: return -1.5;
    case 2: return kNaN;
    case 3: return -0.0;
    default: return static_cast<double>(rng() % 100) / 8.0;
    }
}

TEST(SnapshotRoundTrip, EventLogsContinueAsTheOriginal) {
    std::mt19937_64 rng(1);
    for (size_t tiers : {1, 3, 9}) {
        for (int trial = 0; trial < 5; ++trial) {
            // qv_event_log_new returns the handle itself rather than a status.
            Log original(qv_event_log_new(tiers));
            // Draws ticks and payload once and appends that event to a and, when given, to b; both
            // appends must return the same index.
            auto append_random = [&](EventLog *a, EventLog *b) {
                std::vector<double> ticks(tiers);
                for (double &t : ticks) t = random_tick(rng);
                const std::uint64_t payload = rng();
                size_t ia = 0, ib = 0;
                ASSERT_EQ(qv_event_log_append(a, payload, ticks.data(), tiers, &ia), QV_STATUS_OK);
                if (b != nullptr) {
                    ASSERT_EQ(qv_event_log_append(b, payload, ticks.data(), tiers, &ib), QV_STATUS_OK);
                    ASSERT_EQ(ia, ib);
                }
            };
            // The snapshot is taken after 0 to 199 appends, then 100 more go to both logs.
            continue_both(original.ptr, rng() % 200, 100, append_random, qv_event_log_save, load_log,
                          log_contents);
        }
    }
}

// ---------------------------------------------------------------------------
// Promotion counters

std::vector<std::uint64_t> counter_state(const PromotionCounter *c) {
    // Counts followed by quotas; the size query's status is ignored and only n is used.
    size_t n = 0;
    qv_promotion_counter_counters(c, nullptr, 0, &n);
    std::vector<std::uint64_t> counts(n), quotas(n);
    EXPECT_EQ(qv_promotion_counter_counters(c, counts.data(), n, &n), QV_STATUS_OK);
    EXPECT_EQ(qv_promotion_counter_quotas(c, quotas.data(), n, &n), QV_STATUS_OK);
    counts.insert(counts.end(), quotas.begin(), quotas.end());
    return counts;
}

TEST(SnapshotRoundTrip, PromotionCountersContinueAsTheOriginal) {
    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 30; ++trial) {
        const size_t n = 1 + rng() % 6;
        std::vector<std::uint64_t> quotas(n);
        // One quota in four sits at UINT64_MAX or one below, the rest are 1 to 5 so those tiers
        // promote within a few steps.
        for (auto &q : quotas) q = rng() % 4 == 0 ? UINT64_MAX - rng() % 2 : 1 + rng() % 5;
        Counter original;
        ASSERT_EQ(qv_promotion_counter_new(quotas.data(), n, &original.ptr), QV_STATUS_OK);
        // Without flags the step gets NULL and length 0 in place of the flag array; promoted has
        // one slot per tier.
        auto step = [&](PromotionCounter *c, const std::vector<std::uint8_t> &flags, bool with_flags) {
            std::vector<std::uint8_t> promoted(n);
            size_t len = 0;
            EXPECT_EQ(qv_promotion_counter_step(c, with_flags ? flags.data() : nullptr,
                                                with_flags ? n : 0, promoted.data(), n, &len),
                      QV_STATUS_OK);
            return promoted;
        };
        auto random_op = [&](PromotionCounter *a, PromotionCounter *b) {
            // One op in twenty resets both handles instead of stepping.
            if (rng() % 20 == 0) {
                ASSERT_EQ(qv_promotion_counter_reset(a), QV_STATUS_OK);
                if (b != nullptr) {
                    ASSERT_EQ(qv_promotion_counter_reset(b), QV_STATUS_OK);
                }
                return;
            }
            std::vector<std::uint8_t> flags(n);
            // Each tier's flag is set with chance one in four.
            for (auto &f : flags) f = rng() % 4 == 0;
            const bool with_flags = rng() % 2 == 0;
            const auto pa = step(a, flags, with_flags);
            if (b != nullptr) {
                ASSERT_EQ(step(b, flags, with_flags), pa);
            }
        };
        // 0 to 59 ops before the snapshot, 60 after it.
        continue_both(original.ptr, rng() % 60, 60, random_op, qv_promotion_counter_save, load_counter,
                      counter_state);
    }
}

// ---------------------------------------------------------------------------
// The documented layout, written by hand

TEST(SnapshotLayout, HandWrittenSnapshotsLoad) {
    // Pins reference_crc to a fixed value for the nine digits before it is used to seal the
    // hand-written frames.
    EXPECT_EQ(reference_crc(reinterpret_cast<const std::uint8_t *>("123456789"), 9), 0xE3069283u);

    Bytes counter_body;
    // The tier count leads the body, so the body is 8 + 16 + 16 = 40 bytes.
    append(counter_body, std::uint64_t{2});
    for (std::uint64_t v : {3, 5, 2, 4}) append(counter_body, v);  // quotas (3, 5), counts (2, 4)
    const Bytes counter_bytes = framed_body(3, counter_body);
    // The example of docs/snapshot-format.md, checksum included.
    EXPECT_EQ(Bytes(counter_bytes.end() - 4, counter_bytes.end()), (Bytes{0x58, 0x38, 0xD3, 0xEA}));
    Counter c = load_counter(counter_bytes);
    // counter_state lists counts before quotas, hence {2, 4, 3, 5} from quotas (3, 5) and counts
    // (2, 4).
    EXPECT_EQ(counter_state(c.ptr), (std::vector<std::uint64_t>{2, 4, 3, 5}));
    // The loaded counter must save back to the hand-written bytes, so save writes this same
    // layout.
    EXPECT_EQ(save(qv_promotion_counter_save, c.ptr), counter_bytes);

    // Two tiers, events {1, 0} payload 10 and {0, 2} payload 11.
    Bytes log_body;
    // Tier count 2, event count 2, per-tier event counts 1 and 1, payloads 10 and 11.
    for (std::uint64_t v : {2, 2, 1, 1, 10, 11}) append(log_body, v);  // one event in each tier
    // Ticks run event by event, one per tier; a tick above zero puts the event in that tier, so
    // event 0 is in tier 0 and event 1 in tier 1.
    for (double t : {1.0, 0.0, 0.0, 2.0}) append_double(log_body, t);
    const Bytes log_bytes = framed_body(2, log_body);
    Log l = load_log(log_bytes);
    // 9 is planted in both outputs so the call has to write them; tier 1's only event has index 1.
    size_t at = 9;
    uint8_t found = 9;
    ASSERT_EQ(qv_event_log_first_event(l.ptr, 1, &at, &found), QV_STATUS_OK);
    EXPECT_EQ(at, 1u);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(save(qv_event_log_save, l.ptr), log_bytes);

    // Absolute metric, epsilons {1, 0.1}: states 0 (both tiers) and 0.5
    // (tier 1 only) after two observations; 0.55 is then covered at both.
    Bytes meter_body;
    // Dimension 1 and two tiers.
    for (std::uint64_t v : {1, 2}) append(meter_body, v);
    // Metric 1, the absolute one, then the reserved field, which must be zero.
    append(meter_body, std::uint32_t{1});
    append(meter_body, std::uint32_t{0});
    // Two observations, two stored states.
    for (std::uint64_t v : {2, 2}) append(meter_body, v);
    // Epsilons 1 and 0.1, then the stored states 0 and 0.5.
    for (double x : {1.0, 0.1, 0.0, 0.5}) append_double(meter_body, x);
    // One mask byte per stored state, bit k for tier k: 0x03 puts state 0 in both tiers, 0x02 puts
    // 0.5 in tier 1 only.
    meter_body.push_back(0x03);
    meter_body.push_back(0x02);
    const Bytes meter_bytes = framed_body(1, meter_body);
    Meter m = load_meter(meter_bytes);
    // Tier 0 holds one state, tier 1 holds two, and two unique states are stored.
    EXPECT_EQ(meter_counts(m.ptr), (std::vector<size_t>{1, 2, 2}));
    EXPECT_EQ(save(qv_coverage_meter_save, m.ptr), meter_bytes);
    // 0.55 is within 1 of 0 for tier 0 and 0.05 from 0.5 for tier 1, so neither tier admits it.
    EXPECT_EQ(observe(m.ptr, {0.55}, 2), (std::vector<std::uint8_t>{0, 0}));
    // 0.3 is within 1 of 0 for tier 0, but at tier 1 it is 0.3 from 0 and 0.2 from 0.5, both above
    // 0.1, so only tier 1 admits it.
    EXPECT_EQ(observe(m.ptr, {0.3}, 2), (std::vector<std::uint8_t>{0, 1}));
}

// A meter without stored states may have any dimension; loading it takes
// memory in proportion to the snapshot only (room for a state comes with
// the first observation).
TEST(SnapshotLayout, EmptyMeterOfAnyDimensionLoads) {
    Bytes body;
    // Dimension 2^40 and one tier, followed by metric 0 and a zero reserved field.
    for (std::uint64_t v : {std::uint64_t{1} << 40, std::uint64_t{1}}) append(body, v);
    append(body, std::uint32_t{0});
    append(body, std::uint32_t{0});
    for (std::uint64_t v : {5, 0}) append(body, v);  // five observations, nothing stored
    // The single epsilon; with nothing stored, no states or masks follow.
    append_double(body, 0.5);
    const Bytes bytes = framed_body(1, body);
    Meter m = load_meter(bytes);
    // One tier with count 0, and no stored states.
    EXPECT_EQ(meter_counts(m.ptr), (std::vector<size_t>{0, 0}));
    EXPECT_EQ(save(qv_coverage_meter_save, m.ptr), bytes);
}

// ---------------------------------------------------------------------------
// The save side's size query, and the loaders' pointer checks

TEST(SnapshotSave, FollowsTheOutputArrayRules) {
    const std::uint64_t quotas[] = {4, 4, 4};
    Counter c;
    ASSERT_EQ(qv_promotion_counter_new(quotas, 3, &c.ptr), QV_STATUS_OK);
    // 24 header bytes, 8 for the tier count, 48 for three quotas and three counts, 4 for the
    // checksum: 84.
    const size_t need = 24 + 8 + 48 + 4;

    size_t n = 0;
    EXPECT_EQ(qv_promotion_counter_save(c.ptr, nullptr, 0, &n), QV_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, need);
    EXPECT_EQ(last_error(), "output buffer too small: need 84, got 0");

    // need + 3 bytes, each set to 0xA5, so any write outside what is allowed shows.
    Sentinel<std::uint8_t> out(need + 3, 0xA5);
    n = 0;
    // One byte short is refused like the size query, n still reports 84, and the buffer must keep
    // its fill.
    EXPECT_EQ(qv_promotion_counter_save(c.ptr, out.ptr(), need - 1, &n), QV_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, need);
    EXPECT_TRUE(out.untouched());
    // NULL with room claimed is a pointer error, unlike NULL with room 0, which is the size query.
    EXPECT_EQ(qv_promotion_counter_save(c.ptr, nullptr, need, &n), QV_STATUS_NULL_POINTER);
    // More room than needed is accepted; exactly 84 bytes are reported and the spare ones must
    // keep their fill.
    EXPECT_EQ(qv_promotion_counter_save(c.ptr, out.ptr(), need + 3, &n), QV_STATUS_OK);
    EXPECT_EQ(n, need);
    EXPECT_TRUE(out.untouched(need));
    EXPECT_EQ(qv_promotion_counter_save(nullptr, out.ptr(), need, &n), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(qv_promotion_counter_save(c.ptr, out.ptr(), need, nullptr), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(qv_event_log_save(nullptr, nullptr, 0, &n), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(qv_coverage_meter_save(nullptr, nullptr, 0, &n), QV_STATUS_NULL_POINTER);
}

TEST(SnapshotLoad, PointerChecksComeFirst) {
    const Bytes junk = {1, 2, 3};
    // A non-NULL value is planted so the load's clearing of it can be seen.
    PromotionCounter *pc = reinterpret_cast<PromotionCounter *>(0x10);
    EXPECT_EQ(qv_promotion_counter_load(junk.data(), junk.size(), nullptr), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(qv_promotion_counter_load(nullptr, 1, &pc), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(pc, nullptr);  // set to NULL before the data is looked at
    // NULL data with length 0 is not a pointer error: it reads as an empty snapshot and fails as
    // truncated.
    EXPECT_EQ(qv_promotion_counter_load(nullptr, 0, &pc), QV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(last_error(), "snapshot: truncated");
    EventLog *log = nullptr;
    EXPECT_EQ(qv_event_log_load(nullptr, 5, &log), QV_STATUS_NULL_POINTER);
    CoverageMeter *m = nullptr;
    EXPECT_EQ(qv_coverage_meter_load(nullptr, 5, &m), QV_STATUS_NULL_POINTER);
    // Every argument but the out parameter is usable, so only the NULL out can cause this status.
    EXPECT_EQ(qv_coverage_meter_load_with_callback(junk.data(), 3, logged_distance, nullptr, nullptr),
              QV_STATUS_NULL_POINTER);
}

// ---------------------------------------------------------------------------
// Damaged snapshots

// A load of `bytes` by the loader of one kind: the status and the text; a
// handle it makes is released.
struct Attempt {
    // text stays empty when the load succeeds.
    Status status;
    std::string text;
};
using Loader = std::function<Attempt(const Bytes &)>;

template <class Handle>
Attempt run_loader(Status (*load)(const uint8_t *, size_t, Handle **), void (*release)(Handle *),
                   const Bytes &b) {
    // The planted value catches a failed load that leaves the out parameter unwritten.
    Handle *h = reinterpret_cast<Handle *>(0x10);
    const Status s = load(b.data(), b.size(), &h);
    // last_error is read only on failure, before release runs.
    Attempt a{s, s == QV_STATUS_OK ? "" : last_error()};
    if (s != QV_STATUS_OK) {
        EXPECT_EQ(h, nullptr);
    }
    // Only a handle the load made is freed; on failure release gets NULL.
    release(s == QV_STATUS_OK ? h : nullptr);
    return a;
}
// Each kind's loader and free function wrapped in one signature, so one table can hold all kinds.
const Loader kLoadMeter = [](const Bytes &b) {
    return run_loader(qv_coverage_meter_load, qv_coverage_meter_free, b);
};
const Loader kLoadLog = [](const Bytes &b) {
    return run_loader(qv_event_log_load, qv_event_log_free, b);
};
const Loader kLoadCounter = [](const Bytes &b) {
    return run_loader(qv_promotion_counter_load, qv_promotion_counter_free, b);
};

// Small real snapshots of each kind.
Bytes meter_snapshot() {
    // Three tiers, 1, 0.25 and 4, over 2-D states with the Euclidean metric.
    const double epsilons[] = {1.0, 0.25, 4.0};
    Meter m;
    EXPECT_EQ(qv_coverage_meter_new(epsilons, 3, 2, QV_METRIC_EUCLIDEAN, &m.ptr), QV_STATUS_OK);
    // The first state is admitted at all three tiers.
    observe(m.ptr, {0, 0}, 3);
    // 2 from the origin: beyond 1 and 0.25, within 4.
    observe(m.ptr, {2, 0}, 3);    // tiers 0 and 1
    // 0.5 from the origin: within 1 and 4, beyond 0.25.
    observe(m.ptr, {0.5, 0}, 3);  // tier 1 only
    return save(qv_coverage_meter_save, m.ptr);
}
Bytes log_snapshot() {
    // Two tiers: payload 7 with ticks {1, 0}, payload 8 with ticks {0.5, 3}.
    Log l(qv_event_log_new(2));
    const double ticks[] = {1.0, 0.0, 0.5, 3.0};
    size_t i = 0;
    qv_event_log_append(l.ptr, 7, ticks, 2, &i);
    qv_event_log_append(l.ptr, 8, ticks + 2, 2, &i);
    return save(qv_event_log_save, l.ptr);
}
Bytes counter_snapshot() {
    const std::uint64_t quotas[] = {3, 2};
    Counter c;
    EXPECT_EQ(qv_promotion_counter_new(quotas, 2, &c.ptr), QV_STATUS_OK);
    std::uint8_t promoted[2];
    size_t n = 0;
    // One step without flags, which leaves the counts noted here.
    qv_promotion_counter_step(c.ptr, nullptr, 0, promoted, 2, &n);  // counts (1, 1)
    return save(qv_promotion_counter_save, c.ptr);
}

TEST(SnapshotLoad, EveryTruncationIsRefused) {
    const std::pair<Bytes, Loader> kinds[] = {
        {meter_snapshot(), kLoadMeter}, {log_snapshot(), kLoadLog}, {counter_snapshot(), kLoadCounter}};
    for (const auto &[whole, load] : kinds) {
        // The whole snapshot must load, so every refusal below comes from the cut alone.
        ASSERT_EQ(load(whole).status, QV_STATUS_OK);
        // Every prefix from empty to one byte short, those ending inside the magic included, must
        // read as truncated.
        for (size_t len = 0; len < whole.size(); ++len) {
            const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
            const Attempt a = load(part);
            EXPECT_EQ(a.status, QV_STATUS_INVALID_ARGUMENT) << len;
            EXPECT_EQ(a.text, "snapshot: truncated") << len;
        }
        // One extra zero byte gets the trailing-bytes text instead.
        Bytes longer = whole;
        longer.push_back(0);
        EXPECT_EQ(load(longer).text, "snapshot: bytes after the end");
    }
}

// One damage: a field of a snapshot overwritten (little-endian, `width`
// bytes at `offset`; offsets from the end when negative), the checksum
// rewritten or not.
struct Damage {
    const char *what;
    std::ptrdiff_t offset;
    unsigned width;
    std::uint64_t value;
    bool reseal;
    const char *text;
};

// b is a copy, so each table row damages the same good snapshot; offset -1 on a 143-byte snapshot
// writes byte 142, the checksum's last.
Bytes damaged(Bytes b, const Damage &d) {
    const std::size_t at = d.offset < 0 ? b.size() - static_cast<std::size_t>(-d.offset)
                                        : static_cast<std::size_t>(d.offset);
    for (unsigned i = 0; i < d.width; ++i) b[at + i] = static_cast<std::uint8_t>(d.value >> (8 * i));
    // Without resealing, any changed byte outside the magic fails the checksum, which is what the
    // unresealed rows test.
    if (d.reseal) reseal(b);
    return b;
}

// Each row runs under a trace of its name and must give INVALID_ARGUMENT with exactly its text.
void expect_refusals(const Bytes &good, const Loader &load, std::initializer_list<Damage> table) {
    for (const Damage &d : table) {
        SCOPED_TRACE(d.what);
        const Attempt a = load(damaged(good, d));
        EXPECT_EQ(a.status, QV_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(a.text, d.text);
    }
}

// Offsets in the frame: magic 0, version 8, kind 12, body length 16, body 24.
constexpr const char *kChecksum = "snapshot: checksum mismatch";
constexpr const char *kSizes = "snapshot: lengths do not add up";

TEST(SnapshotLoad, DamagedFramesAreRefused) {
    const Bytes meter = meter_snapshot();
    const std::pair<Bytes, Loader> kinds[] = {
        {meter, kLoadMeter}, {log_snapshot(), kLoadLog}, {counter_snapshot(), kLoadCounter}};
    for (const auto &[good, load] : kinds) {
        // The magic's last byte, left with a stale checksum, still reads as wrong magic, so the
        // magic is judged first. The length rows set the body length one below and one above its
        // real value, size minus 28: one below leaves a byte over, one above runs past the end,
        // and UINT64_MAX also reads as truncated. Kinds 1, 2 and 3 are in use, so 0 and 4 are
        // refused.
        expect_refusals(
            good, load,
            {
                {"magic", 0, 1, 'q', true, "snapshot: wrong magic"},
                {"magic's last byte", 7, 1, '\n' + 1, false, "snapshot: wrong magic"},
                {"version 0", 8, 4, 0, true, "snapshot: unknown version"},
                {"version 2", 8, 4, 2, true, "snapshot: unknown version"},
                {"kind 0", 12, 4, 0, true, "snapshot: unknown kind"},
                {"kind 4", 12, 4, 4, true, "snapshot: unknown kind"},
                {"length short", 16, 8, good.size() - 29, true, "snapshot: bytes after the end"},
                {"length long", 16, 8, good.size() - 27, true, "snapshot: truncated"},
                {"length huge", 16, 8, UINT64_MAX, true, "snapshot: truncated"},
                {"a body byte", 24, 1, 0x5A, false, kChecksum},
                {"the checksum", -1, 1, 0x00, false, kChecksum},
            });
    }
    // Each kind given to another kind's loader.
    EXPECT_EQ(kLoadLog(meter).text, "snapshot: wrong kind");
    EXPECT_EQ(kLoadCounter(meter).text, "snapshot: wrong kind");
    EXPECT_EQ(kLoadMeter(counter_snapshot()).text, "snapshot: wrong kind");
    // Garbage shorter than the magic is told by its bytes.
    EXPECT_EQ(kLoadCounter(Bytes{'Q', 'V', 'X'}).text, "snapshot: wrong magic");
    // 'Q', 'V', 'X' differs from the magic at its third byte; 'Q', 'V', 'S' matches as far as it
    // goes and is only short.
    EXPECT_EQ(kLoadCounter(Bytes{'Q', 'V', 'S'}).text, "snapshot: truncated");
}

// Meter body offsets: dimension 24, tiers 32, metric 40, reserved 44,
// observations 48, stored 56, epsilons 64; the snapshot holds 2-D states,
// tiers {1, 0.25, 4} and three stored states, whose masks are the last
// three bytes before the checksum.
TEST(SnapshotLoad, MeterContentsAreChecked) {
    const Bytes good = meter_snapshot();
    // 24 header bytes, 40 of fixed fields, 24 for three epsilons, 48 for three 2-D states, 3 masks
    // and 4 for the checksum: 143.
    ASSERT_EQ(good.size(), 24u + 40 + 24 + 48 + 3 + 4);
    // Dimension 3, tiers 2 and stored 4 change how long the body should be; metric 1 is absolute
    // and 2 a distance function; 64, 72 and 80 are the three epsilons; observations 2 falls below
    // the three stored states; 0x0B at -6 sets bit 3 with only three tiers. The huge values must
    // give the length text even where the byte count would pass 2^64.
    expect_refusals(
        good, kLoadMeter,
        {
            {"dimension 0", 24, 8, 0, true, "snapshot: coverage state dimension must be > 0"},
            {"dimension 3", 24, 8, 3, true, kSizes},
            {"dimension huge", 24, 8, UINT64_MAX / 2, true, kSizes},
            {"no tiers", 32, 8, 0, true, "snapshot: no tiers"},
            {"tiers 2", 32, 8, 2, true, kSizes},
            {"metric 3", 40, 4, 3, true, "snapshot: unknown metric"},
            {"absolute in 2-D", 40, 4, 1, true, "snapshot: absolute metric requires dimension 1"},
            {"a function's meter", 40, 4, 2, true,
             "snapshot: the meter measures with a distance function; load it with one"},
            {"reserved", 44, 4, 1, true, "snapshot: reserved field is not zero"},
            {"stored 4", 56, 8, 4, true, kSizes},
            {"stored huge", 56, 8, UINT64_MAX, true, kSizes},
            {"epsilon 0", 64, 8, 0, true, "snapshot: coverage epsilon must be finite and > 0"},
            {"epsilon -0", 72, 8, 0x8000000000000000u, true,
             "snapshot: coverage epsilon must be finite and > 0"},
            {"epsilon NaN", 80, 8, 0x7FF8000000000000u, true,
             "snapshot: coverage epsilon must be finite and > 0"},
            {"observations 2", 48, 8, 2, true, "snapshot: fewer observations than stored states"},
            {"observations at the limit", 48, 8, UINT64_MAX, true,
             "snapshot: observation count at its limit"},
            {"a state in no tier", -5, 1, 0, true, "snapshot: stored state in no tier"},
            {"a tier bit beyond three", -6, 1, 0x0B, true,
             "snapshot: member of a tier beyond the tier count"},
        });
    // Undamaged fields pass: the last mask may move to any non-empty set.
    EXPECT_EQ(kLoadMeter(damaged(good, {"", -5, 1, 0x07, true, ""})).status, QV_STATUS_OK);
    EXPECT_EQ(kLoadMeter(damaged(good, {"", 48, 8, 1000, true, ""})).status, QV_STATUS_OK);
}

// Log body: tiers 24, events 32, per-tier counts 40, payloads 56, ticks
// 72; ticks {1, 0} and {0.5, 3}.
TEST(SnapshotLoad, EventLogContentsAreChecked) {
    const Bytes good = log_snapshot();
    constexpr const char *kTierEvents = "snapshot: a tier's event count differs from its ticks";
    // Events 3 and 2^62 (times 2 tiers times 8 bytes of ticks, past 2^64) give the length text;
    // the counts at 40 and 48 belong to tiers 0 and 1; the tick at 72 is event 0's 1.0 for tier 0,
    // which -0.0 drops, and at 80 event 0's 0.0 for tier 1, which 1.0 adds.
    expect_refusals(good, kLoadLog,
                    {
                        {"no tiers", 24, 8, 0, true, "snapshot: no tiers"},
                        {"tiers 1", 24, 8, 1, true, kSizes},
                        {"tiers huge", 24, 8, UINT64_MAX, true, kSizes},
                        {"events 3", 32, 8, 3, true, kSizes},
                        {"events huge", 32, 8, std::uint64_t{1} << 62, true, kSizes},
                        {"tier 0 counted short", 40, 8, 1, true, kTierEvents},
                        {"tier 1 counted long", 48, 8, 2, true, kTierEvents},
                        {"a tick leaving its tier", 72, 8, 0x8000000000000000u, true, kTierEvents},
                        {"a tick joining a tier", 80, 8, 0x3FF0000000000000u, true, kTierEvents},
                    });
    // Any payload is one an append takes, and so is any tick on the right
    // side of zero: +inf for 3, NaN for 0.
    EXPECT_EQ(kLoadLog(damaged(good, {"", 56, 8, UINT64_MAX, true, ""})).status, QV_STATUS_OK);
    // 96 is event 1's tick 3 for tier 1, replaced by +inf.
    EXPECT_EQ(kLoadLog(damaged(good, {"", 96, 8, 0x7FF0000000000000u, true, ""})).status, QV_STATUS_OK);
    // 80 is event 0's tick 0 for tier 1, replaced by a NaN.
    EXPECT_EQ(kLoadLog(damaged(good, {"", 80, 8, 0x7FF8000000000001u, true, ""})).status, QV_STATUS_OK);
}

// Counter body: tiers 24, quotas 32, counts 48; quotas (3, 2), counts (1, 1).
TEST(SnapshotLoad, CounterContentsAreChecked) {
    const Bytes good = counter_snapshot();
    // The quota at 40 is the second, 2, and the count at 48 the first, 1, raised to its quota 3;
    // lowering the second quota to 1 meets its count 1; quota 0 gets its own text though its count
    // 1 is also above it. UINT64_MAX/8 tiers at 16 bytes each would pass 2^64.
    expect_refusals(
        good, kLoadCounter,
        {
            {"no tiers", 24, 8, 0, true, "snapshot: no tiers"},
            {"tiers 1", 24, 8, 1, true, kSizes},
            {"tiers huge", 24, 8, UINT64_MAX / 8, true, kSizes},
            {"quota 0", 40, 8, 0, true, "snapshot: promotion quota must be > 0"},
            {"count at its quota", 48, 8, 3, true, "snapshot: count at or above its quota"},
            {"count above its quota", 56, 8, UINT64_MAX, true, "snapshot: count at or above its quota"},
            {"quota down to its count", 40, 8, 1, true, "snapshot: count at or above its quota"},
        });
}

// Bodies made of the fixed fields alone, read to their last byte: each
// reaches the first check of its contents; a byte less and the fields do
// not fit.
TEST(SnapshotLoad, BodiesOfTheFixedFieldsAloneReachTheContentChecks) {
    // Builds a body from 64-bit fields in order.
    const auto u64s = [](std::initializer_list<std::uint64_t> values) {
        Bytes b;
        for (std::uint64_t v : values) append(b, v);
        return b;
    };
    // The meter's fixed fields are dimension, tier count, metric, reserved, observations and
    // stored: 40 bytes.
    Bytes meter = u64s({1, 0});  // dimension 1, no tiers
    append(meter, std::uint32_t{0});
    append(meter, std::uint32_t{0});
    for (std::uint64_t v : {0, 0}) append(meter, v);  // observations, stored
    Bytes flat_meter = meter;
    // This body has both dimension 0 and no tiers, yet the dimension text is expected, so the
    // dimension is checked before the tier count.
    put(flat_meter, 0, std::uint64_t{0});  // dimension 0
    // Fixed-field bodies of 8 bytes for the counter, 16 for the log and 40 for the meter, each
    // framed with its kind.
    const struct {
        const char *what;
        std::uint32_t kind;
        const Loader &load;
        Bytes body;
        const char *text;
    } cases[] = {
        {"counter, no tiers", 3, kLoadCounter, u64s({0}), "snapshot: no tiers"},
        {"event log, no tiers", 2, kLoadLog, u64s({0, 0}), "snapshot: no tiers"},
        {"meter, no tiers", 1, kLoadMeter, meter, "snapshot: no tiers"},
        {"meter, dimension 0", 1, kLoadMeter, flat_meter, "snapshot: coverage state dimension must be > 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Attempt whole = c.load(framed_body(c.kind, c.body));
        EXPECT_EQ(whole.status, QV_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(whole.text, c.text);
        // One byte off the end leaves the body too short for its fixed fields.
        const Bytes short_body(c.body.begin(), c.body.end() - 1);
        EXPECT_EQ(c.load(framed_body(c.kind, short_body)).text, kSizes);
    }
}

}  // namespace
