// Ladder distances through the C interface: plain, handle, pair, adaptive,
// and the agreement of every per-tier path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support.hpp"

using namespace qvtest;

namespace {

// Each Tier is {epsilon, delta, p, epsilon_ref}, as `expected_tick` reads it. At d = 5 tier 0
// gives ceil(5/2) = 3 ticks times weight (1/1)^1 = 3, and tier 1 gives ceil(5/8) = 1 tick times
// (4/1)^2 = 16.
const std::vector<Tier> kTwoTiers = {{1, 2, 1, 1}, {4, 8, 2, 1}};
// The third tier has p = 0, so its weight is 1; it counts only at distances of 16 or more, so at d
// = 5 it gives 0.
const std::vector<Tier> kThreeTiers = {{1, 2, 1, 1}, {4, 8, 2, 1}, {16, 32, 0, 1}};
// Being negative and not a whole number, it cannot be mistaken for a ladder value, which these
// tests expect to be zero or positive.
constexpr double kMark = -12345.5;  // sentinel for output arrays

const char *kDistanceText = "invalid argument: distance must be finite and >= 0";
// Unlike the distance text, this text carries no "invalid argument:" prefix, and the expectations
// compare it exactly.
const char *kEmptyText = "ladder must contain at least one tier";

// Owns one Ladder from `qv_ladder_new` and frees it at scope end. Copying is deleted so the free
// runs once. EXPECT rather than ASSERT lets the test go on with a null pointer if construction
// fails.
struct LadderHandle {
    Ladder *ptr = nullptr;
    explicit LadderHandle(const std::vector<Tier> &tiers) {
        EXPECT_EQ(qv_ladder_new(tiers.data(), tiers.size(), &ptr), QV_STATUS_OK);
    }
    ~LadderHandle() { qv_ladder_free(ptr); }
    LadderHandle(const LadderHandle &) = delete;
    LadderHandle &operator=(const LadderHandle &) = delete;
};

// An AdaptiveLadderInfo whose every byte is `fill`.
AdaptiveLadderInfo filled_info(unsigned char fill) {
    // Filling every byte, padding included, lets `all_bytes` tell afterwards which bytes a call
    // wrote.
    AdaptiveLadderInfo info;
    std::memset(&info, fill, sizeof info);
    return info;
}

// With `from` = 18 this checks only the bytes past the four result fields (two 64-bit counters and
// two one-byte flags), which a call must leave alone.
bool all_bytes(const AdaptiveLadderInfo &info, unsigned char fill, std::size_t from = 0) {
    const auto *p = reinterpret_cast<const unsigned char *>(&info);
    for (std::size_t i = from; i < sizeof info; ++i)
        if (p[i] != fill) return false;
    return true;
}

}  // namespace

TEST(LadderDistance, WorkedValuesFromArrayAndHandle) {
    // Traced with kTwoTiers: d = 3 gives {ceil(1.5) = 2, 0 since 3 < 4}, d = 1 gives {1, 0}, and d
    // = 4 gives {2, 16}. An epsilon equal to d still counts, and 0 or -0.0 lies below every
    // epsilon.
    const struct {
        double d;
        double v0, v1;
    } cases[] = {{5, 3, 16}, {3, 2, 0}, {1, 1, 0}, {4, 2, 16}, {0, 0, 0}, {-0.0, 0, 0}};
    LadderHandle ladder(kTwoTiers);
    for (const auto &c : cases) {
        Sentinel<double> a(4, kMark), h(4, kMark);
        ASSERT_EQ(qv_ladder_distance(c.d, kTwoTiers.data(), 2, a.ptr(), 4), QV_STATUS_OK);
        ASSERT_EQ(qv_ladder_distance_owned(ladder.ptr, c.d, h.ptr(), 4), QV_STATUS_OK);
        for (auto *out : {&a, &h}) {
            EXPECT_EQ(bits(out->data[0]), bits(c.v0)) << c.d;  // +0.0, never -0.0
            EXPECT_EQ(bits(out->data[1]), bits(c.v1)) << c.d;
            // Capacity is 4 but only the tier count of 2 entries is written; the rest keep the
            // mark.
            EXPECT_TRUE(out->untouched(2));
        }
    }
}

TEST(LadderDistance, OverflowAndUnderflowAreFolded) {
    // Quotient overflows: DBL_MAX, unless the weight underflowed to 0 (inf * 0).
    const std::vector<Tier> tiers = {{1e-300, 1e-290, 1, 1}, {1e-280, 1e-270, 5, 1}};
    double out[2] = {kMark, kMark};
    // With d = DBL_MAX, tier 0's quotient overflows to inf ticks; times weight 1e-300 that stays
    // inf and is folded to DBL_MAX. Tier 1's weight (1e-280)^5 underflows to 0, and inf * 0 is
    // NaN, folded to +0.0.
    ASSERT_EQ(qv_ladder_distance(kMax, tiers.data(), 2, out, 2), QV_STATUS_OK);
    EXPECT_EQ(out[0], kMax);
    EXPECT_EQ(bits(out[1]), bits(0.0));
    // A weight that overflows times a finite count is DBL_MAX as well.
    const Tier heavy[] = {{1e-300, 1, -2, 1}};
    // Weight (1e-300 / 1)^-2 = 1e600 overflows to inf. d = 0.5 is at least 1e-300 and gives one
    // tick, so the product is inf and comes back as DBL_MAX.
    ASSERT_EQ(qv_ladder_distance(0.5, heavy, 1, out, 1), QV_STATUS_OK);
    EXPECT_EQ(out[0], kMax);
}

TEST(LadderDistance, ChecksInOrderAndNeverWritesOnFailure) {
    const std::vector<Tier> bad = {{1, 2, 1, 1}, {1, 3, 0, 1}};
    // The cases trace the check order. Null tiers come first, then a null output when the capacity
    // would suffice. Next comes the empty ladder, where a null tier pointer is accepted, then tier
    // validity, then the distance and last the capacity. A null output with too little capacity
    // reports the size it needs.
    const struct {
        const char *what;
        const Tier *tiers;
        size_t count;
        bool null_out;
        size_t capacity;
        double d;
        Status status;
        std::string text;
    } cases[] = {
        {"null tiers before null out", nullptr, 2, true, 2, kNaN, 1, "null pointer"},
        {"null out", kTwoTiers.data(), 2, true, 2, 5, 1, "null pointer"},
        {"empty ladder, null tiers accepted", nullptr, 0, false, 4, 5, 2, kEmptyText},
        {"tier before distance", bad.data(), 2, false, 4, kNaN, 2,
         "invalid tier at index 1: epsilon values must be strictly increasing"},
        {"distance before capacity", kTwoTiers.data(), 2, false, 1, kNaN, 2, kDistanceText},
        {"+inf", kTwoTiers.data(), 2, false, 4, kInf, 2, kDistanceText},
        {"-inf", kTwoTiers.data(), 2, false, 4, -kInf, 2, kDistanceText},
        {"tiny negative", kTwoTiers.data(), 2, false, 4, -1e-300, 2, kDistanceText},
        {"capacity", kTwoTiers.data(), 2, false, 1, 5, 3, "output buffer too small: need 2, got 1"},
        {"size query", kTwoTiers.data(), 1, true, 0, 5, 3, "output buffer too small: need 1, got 0"},
    };
    for (const auto &c : cases) {
        Sentinel<double> out(4, kMark);
        // Resets the error text before each call, so the text compared afterwards reflects this
        // case and no earlier one.
        plant_error_text();
        EXPECT_EQ(
            qv_ladder_distance(c.d, c.tiers, c.count, c.null_out ? nullptr : out.ptr(), c.capacity),
            c.status)
            << c.what;
        EXPECT_EQ(last_error(), c.text) << c.what;
        // On every failure the whole output array, including the entries within capacity, keeps
        // the mark.
        EXPECT_TRUE(out.untouched()) << c.what;
    }
}

TEST(LadderDistanceOwned, ChecksInOrder) {
    LadderHandle ladder(kTwoTiers);
    Sentinel<double> out(4, kMark);
    // A null ladder is reported even when the distance is NaN, so the handle check comes before
    // the distance check.
    EXPECT_EQ(qv_ladder_distance_owned(nullptr, kNaN, nullptr, 2), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(qv_ladder_distance_owned(ladder.ptr, kNaN, nullptr, 2), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(last_error(), "null pointer");
    // A NaN distance is reported ahead of the too-small capacity of 1.
    EXPECT_EQ(qv_ladder_distance_owned(ladder.ptr, kNaN, out.ptr(), 1), QV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(last_error(), kDistanceText);
    // A null output with capacity 0 acts as a size query: it yields the buffer-too-small text with
    // the needed count.
    EXPECT_EQ(qv_ladder_distance_owned(ladder.ptr, 5, nullptr, 0), QV_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(last_error(), "output buffer too small: need 2, got 0");
    EXPECT_TRUE(out.untouched());
}

TEST(LadderPair, DistanceOfThePointsThenTheLadder) {
    LadderHandle ladder(kThreeTiers);
    double expected[3];
    // Both pairs below lie exactly 5 apart: |3 - (-2)| = 5 and sqrt(9 + 16) = 5. So the pair form
    // must reproduce the handle form at d = 5, bit for bit.
    ASSERT_EQ(qv_ladder_distance_owned(ladder.ptr, 5, expected, 3), QV_STATUS_OK);

    const double a1[] = {3}, b1[] = {-2};
    const double a2[] = {0, 0}, b2[] = {3, 4};
    const struct {
        uint32_t metric;
        const double *a, *b;
        size_t len;
    } cases[] = {{QV_METRIC_ABSOLUTE, a1, b1, 1}, {QV_METRIC_EUCLIDEAN, a2, b2, 2}};
    for (const auto &c : cases) {
        Sentinel<double> out(5, kMark);
        size_t n = 0;
        ASSERT_EQ(qv_ladder_pair(c.metric, c.a, c.b, c.len, ladder.ptr, out.ptr(), 5, &n), QV_STATUS_OK);
        // `n` receives the tier count, 3. Entries 3 and 4 of the five-slot buffer stay marked.
        EXPECT_EQ(n, 3u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(bits(out.data[i]), bits(expected[i])) << i;
        EXPECT_TRUE(out.untouched(3));
    }

    // No coordinates: the distance is -0.0, counted as zero.
    double out[3] = {kMark, kMark, kMark};
    size_t n = 0;
    ASSERT_EQ(qv_ladder_pair(QV_METRIC_EUCLIDEAN, nullptr, nullptr, 0, ladder.ptr, out, 3, &n),
              QV_STATUS_OK);
    // A zero distance lies below every epsilon, so each of the three tiers yields +0.0.
    for (double v : out) EXPECT_EQ(bits(v), bits(0.0));

    // The output may share memory with a point: the distance is taken first.
    double shared[3] = {0, 0, kMark};
    const double far[] = {3, 4};
    // `shared` is both point a and the output. The check passes only if the distance is taken from
    // the original coordinates before any output entry is overwritten.
    ASSERT_EQ(qv_ladder_pair(QV_METRIC_EUCLIDEAN, shared, far, 2, ladder.ptr, shared, 3, &n),
              QV_STATUS_OK);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bits(shared[i]), bits(expected[i])) << i;
}

// Metric 1 is the absolute metric and 0 the Euclidean one here; 7 is unknown. The point length is
// checked against the metric before any pointer, the ladder and `out_len` before the output, and
// `out_len` receives the tier count before capacity is checked.
TEST(LadderPair, ChecksInOrder) {
    LadderHandle ladder(kThreeTiers);
    const double pt[] = {1, 2}, nan_pt[] = {kNaN, 0}, big[] = {1e200}, minus_big[] = {-1e200};
    // A value the call never writes, marking an `out_len` left alone.
    const size_t kUnset = 77;
    const struct {
        const char *what;
        uint32_t metric;
        const double *a, *b;
        size_t len;
        bool null_ladder, null_out, null_out_len;
        size_t capacity;
        Status status;
        std::string text;
        size_t out_len;
    } cases[] = {
        {"absolute with len 2 before null ladder", 1, nullptr, nullptr, 2, true, true, true, 0, 2,
         "invalid argument: absolute metric requires len == 1", kUnset},
        {"absolute with len 0", 1, nullptr, nullptr, 0, false, false, false, 3, 2,
         "invalid argument: absolute metric requires len == 1", kUnset},
        {"unknown metric before null ladder", 7, nullptr, nullptr, 1, true, true, true, 0, 2,
         "invalid argument: unknown metric id", kUnset},
        {"null ladder", 0, pt, pt, 2, true, false, false, 3, 1, "null pointer", kUnset},
        {"null out_len", 0, pt, pt, 2, false, false, true, 3, 1, "null pointer", kUnset},
        {"capacity after the count is written", 0, nullptr, nullptr, 2, false, true, false, 0, 3,
         "output buffer too small: need 3, got 0", 3},
        {"null out", 0, nullptr, nullptr, 2, false, true, false, 3, 1, "null pointer", 3},
        {"null a", 0, nullptr, pt, 2, false, false, false, 3, 1, "null pointer", 3},
        {"null b", 1, pt, nullptr, 1, false, false, false, 3, 1, "null pointer", 3},
        {"NaN coordinate", 0, nan_pt, pt, 2, false, false, false, 3, 2, kDistanceText, 3},
        {"squares overflow", 0, big, minus_big, 1, false, false, false, 3, 2, kDistanceText, 3},
    };
    for (const auto &c : cases) {
        Sentinel<double> out(4, kMark);
        size_t out_len = kUnset;
        plant_error_text();
        EXPECT_EQ(qv_ladder_pair(c.metric, c.a, c.b, c.len, c.null_ladder ? nullptr : ladder.ptr,
                                 c.null_out ? nullptr : out.ptr(), c.capacity,
                                 c.null_out_len ? nullptr : &out_len),
                  c.status)
            << c.what;
        EXPECT_EQ(last_error(), c.text) << c.what;
        EXPECT_EQ(out_len, c.out_len) << c.what;
        EXPECT_TRUE(out.untouched()) << c.what;
    }
    // The same large points are fine under the absolute metric.
    double out[3];
    size_t n = 0;
    // Under the absolute metric the distance is |1e200 - (-1e200)| = 2e200, which is finite. Under
    // the Euclidean metric the square of that difference overflows, so the same points are
    // rejected with the distance text.
    EXPECT_EQ(qv_ladder_pair(1, big, minus_big, 1, ladder.ptr, out, 3, &n), QV_STATUS_OK);
}

// The walk halts at the first tier whose epsilon exceeds d, and `evaluated` includes that tier.
// For d = 3, tier 0 (epsilon 1) is computed and tier 1 (epsilon 4 > 3) stops it: 2 evaluated, stop
// at 1. For d = 0.5 it stops at tier 0 with 1 evaluated. Without a stop, `stop_index` is 0 and
// both flags are 0.
TEST(AdaptiveLadderDistance, StopsAtTheFirstTierAboveTheDistance) {
    const struct {
        double d;
        double v0, v1;
        uint64_t evaluated, stop_index;
        uint8_t stopped;
    } cases[] = {
        {3, 2, 0, 2, 1, 1},    {5, 3, 16, 2, 0, 0},
        {0.5, 0, 0, 1, 0, 1},  {4, 2, 16, 2, 0, 0},  // equal to the last epsilon: no stop
        {-0.0, 0, 0, 1, 0, 1},
    };
    for (const auto &c : cases) {
        Sentinel<double> out(4, kMark);
        AdaptiveLadderInfo info = filled_info(0xAB);
        ASSERT_EQ(qv_adaptive_ladder_distance(c.d, kTwoTiers.data(), 2, out.ptr(), 4, &info),
                  QV_STATUS_OK);
        EXPECT_EQ(bits(out.data[0]), bits(c.v0)) << c.d;
        EXPECT_EQ(bits(out.data[1]), bits(c.v1)) << c.d;
        EXPECT_TRUE(out.untouched(2)) << c.d;
        EXPECT_EQ(info.evaluated, c.evaluated) << c.d;
        EXPECT_EQ(info.stop_index, c.stop_index) << c.d;
        EXPECT_EQ(info.has_stop_index, c.stopped) << c.d;
        EXPECT_EQ(info.stopped_early, c.stopped) << c.d;
        EXPECT_TRUE(all_bytes(info, 0xAB, 18)) << "padding written at d = " << c.d;
    }
}

TEST(AdaptiveLadderDistance, ChecksInOrderAndWritesNothingOnFailure) {
    // Tier 1 also breaks the strictly increasing epsilons, yet the delta text is expected. Each
    // tier's own fields are therefore checked before the ordering between tiers.
    const std::vector<Tier> bad = {{1, 2, 1, 1}, {0.5, kNaN, 0, 1}};
    const struct {
        const char *what;
        const Tier *tiers;
        size_t count;
        bool null_out, null_info;
        size_t capacity;
        double d;
        Status status;
        std::string text;
    } cases[] = {
        {"null tiers", nullptr, 2, true, true, 2, kNaN, 1, "null pointer"},
        {"null out", kTwoTiers.data(), 2, true, true, 2, 5, 1, "null pointer"},
        {"null info", kTwoTiers.data(), 2, false, true, 2, 5, 1, "null pointer"},
        {"empty", nullptr, 0, false, false, 4, 5, 2, kEmptyText},
        {"tier", bad.data(), 2, false, false, 4, kNaN, 2,
         "invalid tier at index 1: delta must be finite and > 0"},
        {"distance", kTwoTiers.data(), 2, false, false, 0, -1, 2, kDistanceText},
        {"capacity", kTwoTiers.data(), 2, false, false, 1, 5, 3,
         "output buffer too small: need 2, got 1"},
    };
    for (const auto &c : cases) {
        Sentinel<double> out(4, kMark);
        AdaptiveLadderInfo info = filled_info(0x5C);
        plant_error_text();
        EXPECT_EQ(qv_adaptive_ladder_distance(c.d, c.tiers, c.count, c.null_out ? nullptr : out.ptr(),
                                              c.capacity, c.null_info ? nullptr : &info),
                  c.status)
            << c.what;
        EXPECT_EQ(last_error(), c.text) << c.what;
        EXPECT_TRUE(out.untouched()) << c.what;
        // On failure not a single byte of the info, fields or padding, may change.
        EXPECT_TRUE(all_bytes(info, 0x5C)) << c.what;
    }
}

namespace {

// The per-tier value written out from its definition: 0 below epsilon,
// otherwise ceil(d / delta) ticks (at least one for a positive d) times
// the weight (epsilon / epsilon_ref)^p, NaN folded to 0 and infinities to
// DBL_MAX. The weight is the library's own value at exactly one tick
// (d = delta, which is above epsilon in a valid tier): the library's pow is
// correctly rounded, checked against MPFR by the math tests, where the C
// library's pow may be an ulp off. A weight that overflowed comes back as
// DBL_MAX, and one that was NaN as 0; either gives the same folded product.
double expected_tick(const Tier &t, double d) {
    if (d == 0.0) d = 0.0;  // -0.0 counts as +0.0
    if (d < t.epsilon) return 0.0;
    // A huge d over a tiny delta can give inf ticks, and the final fold covers this.
    double ticks = std::ceil(d / t.delta);
    // A subnormal d over a delta near 1e5 divides to 0, whose ceiling is 0. A positive distance
    // still counts one tick.
    if (d > 0.0 && ticks == 0.0) ticks = 1.0;
    const double weight = qv_tick_distance_raw(t.delta, t.epsilon, t.delta, t.p, t.epsilon_ref);
    const double value = ticks * weight;
    // NaN arises here from inf ticks times a weight that underflowed to 0.
    if (std::isnan(value)) return 0.0;
    if (std::isinf(value)) return kMax;
    return value;
}

}  // namespace

// Random valid ladders and distances over the whole double range: the array,
// handle, pair and adaptive ladder forms, the checked tick distance and the
// unchecked one all give the value of the definition bit for bit, and no
// value is NaN or infinite.
TEST(TickAgreement, EveryPathGivesTheDefinedBits) {
    // A fixed seed makes every run draw the same ladders and distances.
    std::mt19937_64 rng(0x5eed2024);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto log_uniform = [&](double lo_exp, double hi_exp) {
        return std::pow(10.0, lo_exp + (hi_exp - lo_exp) * unit(rng));
    };
    // The exponents mix p = 0, small integers from -4 to 4, wide reals up to ±400 and ±1e6. The
    // extremes drive weights to overflow or underflow.
    auto exponent = [&]() -> double {
        switch (rng() % 5) {
        case 0: return 0.0;
        case 1: return static_cast<double>(static_cast<int>(rng() % 9) - 4);
        case 2: return -400 + 800 * unit(rng);
        case 3: return (rng() % 2 ? 1 : -1) * 1e6;
        default: return -3 + 6 * unit(rng);
        }
    };
    // The result is never below x. When it equals x (u = 0), or for instance overflows, the ladder
    // may fail to build; it is then skipped and not counted.
    auto grow = [&](double x) {
        switch (rng() % 3) {
        case 0: return std::nextafter(x, kInf);
        case 1: return x * (1 + unit(rng));
        default: return x * log_uniform(0, 40);
        }
    };

    size_t ladders = 0, checked = 0, stopped = 0, saturated = 0;
    while (ladders < 1500) {
        std::vector<Tier> tiers;
        const size_t n = 1 + rng() % 10;
        // One ladder in four starts at a small multiple of kSubnormal, giving tiny epsilons next
        // to large deltas.
        double eps =
            rng() % 4 == 0 ? kSubnormal * static_cast<double>(1 + rng() % 8) : log_uniform(-320, 300);
        // Now and then a first delta far above a tiny epsilon, so that a
        // distance of a few subnormals divides to zero ticks (counted as one).
        double delta = rng() % 8 == 0 ? log_uniform(0, 10) : grow(eps);
        for (size_t i = 0; i < n; ++i) {
            // A subnormal reference makes epsilon / epsilon_ref huge, so saturated weights appear.
            const double ref = rng() % 6 == 0 ? kSubnormal : log_uniform(-320, 300);
            tiers.push_back(Tier{eps, delta, exponent(), ref});
            eps = grow(eps);
            // Delta grows from at least the next epsilon, so a later delta is never below the
            // tier's epsilon.
            delta = grow(std::fmax(delta, eps));
        }
        Ladder *ladder = nullptr;
        // Building a handle doubles as the validity test: the remaining paths need a ladder that
        // `qv_ladder_new` accepts.
        if (qv_ladder_new(tiers.data(), tiers.size(), &ladder) != QV_STATUS_OK) continue;
        ++ladders;

        // Fixed edge distances, two random magnitudes, and per tier its epsilon (the smallest
        // distance that counts), the double just below it (which gives 0), and 1 to 5 whole
        // deltas.
        std::vector<double> distances = {
            0.0, -0.0, kSubnormal, kMax, log_uniform(-323, 308), log_uniform(-300, 300)};
        for (const Tier &t : tiers) {
            distances.push_back(t.epsilon);
            distances.push_back(std::nextafter(t.epsilon, 0.0));
            distances.push_back(t.delta * static_cast<double>(1 + rng() % 5));
        }
        for (const double d : distances) {
            if (!std::isfinite(d)) continue;  // a multiple of a huge delta may overflow
            std::vector<double> plain(n), owned(n), pair(n), adaptive(n);
            AdaptiveLadderInfo info{};
            size_t pair_len = 0;
            // The absolute distance |d - 0| is exactly d, so the pair path sees the same distance
            // as the others.
            const double a[] = {d}, b[] = {0.0};
            ASSERT_EQ(qv_ladder_distance(d, tiers.data(), n, plain.data(), n), QV_STATUS_OK);
            ASSERT_EQ(qv_ladder_distance_owned(ladder, d, owned.data(), n), QV_STATUS_OK);
            ASSERT_EQ(qv_ladder_pair(QV_METRIC_ABSOLUTE, a, b, 1, ladder, pair.data(), n, &pair_len),
                      QV_STATUS_OK);
            ASSERT_EQ(qv_adaptive_ladder_distance(d, tiers.data(), n, adaptive.data(), n, &info),
                      QV_STATUS_OK);

            // Ends as the index of the first tier with epsilon above d, or n if there is none.
            // This is where the adaptive form must stop.
            size_t first_above = n;
            for (size_t i = 0; i < n; ++i) {
                if (first_above == n && tiers[i].epsilon > d) first_above = i;
                const Tier &t = tiers[i];
                double checked_value = kMark;
                ASSERT_EQ(qv_tick_distance(d, t, &checked_value), QV_STATUS_OK);
                // The unchecked form takes the tier fields separately.
                const double raw = qv_tick_distance_raw(d, t.epsilon, t.delta, t.p, t.epsilon_ref);
                const uint64_t expected = bits(expected_tick(t, d));
                ASSERT_EQ(bits(plain[i]), expected) << "tier " << i << " d " << d;
                ASSERT_EQ(bits(owned[i]), expected) << "tier " << i << " d " << d;
                ASSERT_EQ(bits(pair[i]), expected) << "tier " << i << " d " << d;
                ASSERT_EQ(bits(adaptive[i]), expected) << "tier " << i << " d " << d;
                ASSERT_EQ(bits(checked_value), expected) << "tier " << i << " d " << d;
                ASSERT_EQ(bits(raw), expected) << "tier " << i << " d " << d;
                ASSERT_TRUE(std::isfinite(plain[i]));
                if (plain[i] == kMax) ++saturated;
                ++checked;
            }
            const bool stop = first_above < n;
            stopped += stop;
            // A stop at tier k means k + 1 tiers were evaluated; with no stop all n were evaluated
            // and `stop_index` is 0.
            ASSERT_EQ(info.evaluated, stop ? first_above + 1 : n);
            ASSERT_EQ(info.stop_index, stop ? first_above : 0u);
            ASSERT_EQ(info.has_stop_index, stop ? 1 : 0);
            ASSERT_EQ(info.stopped_early, stop ? 1 : 0);
        }
        qv_ladder_free(ladder);
    }
    // The sample reaches the interesting regions, not just the easy middle.
    EXPECT_GT(stopped, 1000u);
    // These minimums confirm that the sample reached stopping ladders, DBL_MAX saturation and a
    // large number of values.
    EXPECT_GT(saturated, 100u);
    EXPECT_GT(checked, 50000u);
}
