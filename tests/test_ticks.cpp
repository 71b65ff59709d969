// Ticks through the C interface: checked and unchecked tick distance, tick
// pair, smooth tick distance, normalisation and carry rules.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support.hpp"

using namespace qvtest;

namespace {

// Fields run epsilon, delta, p, epsilon_ref, so the weight (epsilon / epsilon_ref)^p is 0.5 and
// each tick is one unit of distance wide.
const Tier kHalf = {0.5, 1, 1, 1};  // weight 0.5
// Written into every output before a call; finding it unchanged afterwards shows the call did not
// write its output.
constexpr double kMark = -12345.5;
const char *kDistanceText = "invalid argument: distance must be finite and >= 0";
// Single-tier calls report a bad tier as index 0, so every tier error text here starts with this
// prefix.
const std::string kAt0 = "invalid tier at index 0: ";

}  // namespace

// The cases trace weight * ceil(d / delta) once d reaches epsilon: d = 2.5 gives 0.5 * ceil(2.5) =
// 1.5, d = 0.49 is below epsilon 0.5 and gives 0, d = 0.5 gives 0.5 * 1, and d = 1.0000001 already
// needs two ticks, giving 1.0.
TEST(TickDistance, WorkedValues) {
    const struct {
        Tier t;
        double d, expected;
    } cases[] = {
        {kHalf, 2.5, 1.5},
        {kHalf, 0.49, 0},
        {kHalf, 0.5, 0.5},
        {kHalf, 1, 0.5},
        {kHalf, 1.0000001, 1.0},
        {kHalf, 0, 0},
        {kHalf, -0.0, 0},
        {{0.5, 1, 0, 7}, 41.5, 42},              // p = 0: the bare tick count
        {{1e-300, 1e-290, 1, 1}, kMax, kMax},    // count overflows
        {{1e-280, 1e-270, 5, 1}, kMax, 0},       // weight 0 times infinite count
        {{kSubnormal, 2, 0, 1}, kSubnormal, 1},  // quotient underflows: still one tick
    };
    // When the count overflows to infinity, a positive weight saturates at DBL_MAX. A weight that
    // underflows to 0 gives 0 rather than NaN, and a quotient that underflows to 0 still counts as
    // one tick.
    for (const auto &c : cases) {
        double out = kMark;
        // The raw call must give the same bits as the checked one, so -0.0 in must come out as
        // +0.0 from both.
        ASSERT_EQ(qv_tick_distance(c.d, c.t, &out), QV_STATUS_OK) << c.d;
        EXPECT_EQ(bits(out), bits(c.expected)) << c.d;
        EXPECT_EQ(bits(qv_tick_distance_raw(c.d, c.t.epsilon, c.t.delta, c.t.p, c.t.epsilon_ref)),
                  bits(c.expected))
            << c.d;
    }
}

// Rows also fill later fields with bad values, so each row fixes which check runs first: the
// output pointer, then epsilon, delta, epsilon < delta, p, epsilon_ref and last the distance. The
// p row, for example, also has epsilon_ref 0 and a NaN distance, yet it reports p.
TEST(TickDistance, ChecksInOrder) {
    const struct {
        Tier t;
        double d;
        bool null_out;
        Status status;
        std::string text;
    } cases[] = {
        {{kNaN, 0, 0, 0}, kNaN, true, 1, "null pointer"},
        {{kNaN, kNaN, kNaN, kNaN}, kNaN, false, 2, kAt0 + "epsilon must be finite and > 0"},
        {{1, -1, 0, 1}, 1, false, 2, kAt0 + "delta must be finite and > 0"},
        {{1, 1, 0, 1}, 1, false, 2, kAt0 + "epsilon must be < delta"},
        {{1, 2, kInf, 0}, kNaN, false, 2, kAt0 + "p must be finite"},
        {{1, 2, 0, kInf}, 1, false, 2, kAt0 + "epsilon_ref must be finite and > 0"},
        {kHalf, kNaN, false, 2, kDistanceText},
        {kHalf, kInf, false, 2, kDistanceText},
        {kHalf, -1, false, 2, kDistanceText},
    };
    for (const auto &c : cases) {
        double out = kMark;
        plant_error_text();
        EXPECT_EQ(qv_tick_distance(c.d, c.t, c.null_out ? nullptr : &out), c.status) << c.text;
        EXPECT_EQ(last_error(), c.text);
        // No failing row may write the output.
        EXPECT_EQ(out, kMark);
    }
}

// The raw form has no status; the rows below show it folding bad input into a number instead of
// failing.
TEST(TickDistanceRaw, FoldsEveryInputIntoANumber) {
    const double w = qv_tick_distance_raw(2.5, 0.5, 1, 1, 1);
    EXPECT_EQ(w, 1.5);
    // Negative and NaN distances both give +0.0.
    EXPECT_EQ(bits(qv_tick_distance_raw(-5, 0.5, 1, 1, 1)), bits(0.0));
    EXPECT_EQ(bits(qv_tick_distance_raw(kNaN, 0.5, 1, 1, 1)), bits(0.0));
    // An infinite distance is taken as DBL_MAX.
    EXPECT_EQ(bits(qv_tick_distance_raw(kInf, 0.5, 1, 1, 1)),
              bits(qv_tick_distance_raw(kMax, 0.5, 1, 1, 1)));
    // Delta 0 makes d / delta infinite, and weight 1 times that count saturates at DBL_MAX.
    EXPECT_EQ(qv_tick_distance_raw(3, 1, 0, 1, 1), kMax);  // delta 0: infinite count
    // A NaN epsilon does not stop the computation; the NaN weight folds to 0.
    EXPECT_EQ(bits(qv_tick_distance_raw(3, kNaN, 1, 1, 1)), bits(0.0));
    // A negative weight times an infinite count is still +DBL_MAX.
    EXPECT_EQ(qv_tick_distance_raw(3, -1, 0, 1, 1), kMax);

    // Garbage in any position never comes out as NaN or infinity.
    const double pool[] = {kNaN,   kInf, -kInf, 0.0, -0.0,  -1.0, kSubnormal, -kSubnormal,
                           1e-300, 0.5,  1.0,   3.0, 1e300, kMax, -kMax};
    // Fifteen values in five positions make 759,375 calls, and each result must be finite.
    for (double d : pool)
        for (double e : pool)
            for (double dl : pool)
                for (double p : pool)
                    for (double r : pool) {
                        const double v = qv_tick_distance_raw(d, e, dl, p, r);
                        ASSERT_TRUE(std::isfinite(v))
                            << d << " " << e << " " << dl << " " << p << " " << r;
                    }
}

// The rows show the order of checks. A null output comes first, even with an unknown metric. Next
// come the metric's own length and point checks, then an unknown metric id, then the tier, and
// last the computed distance. With metric 1, a length other than 1 is reported before its null
// points are looked at.
TEST(TickPair, MetricAndPointsBeforeTheTier) {
    const Tier bad = {2, 1, 0, 1};
    const double a0[] = {0, 0}, b0[] = {3, 4}, one[] = {1}, nan_pt[] = {kNaN, 0};
    const struct {
        const char *what;
        uint32_t metric;
        const double *a, *b;
        size_t len;
        Tier t;
        bool null_out;
        Status status;
        std::string text;
    } cases[] = {
        {"null out wins", 7, nullptr, nullptr, 2, bad, true, 1, "null pointer"},
        {"euclidean null point", 0, a0, nullptr, 2, bad, false, 1, "null pointer"},
        {"absolute len 2", 1, nullptr, nullptr, 2, bad, false, 2,
         "invalid argument: absolute metric requires len == 1"},
        {"absolute len 0", 1, nullptr, nullptr, 0, bad, false, 2,
         "invalid argument: absolute metric requires len == 1"},
        {"absolute null point", 1, one, nullptr, 1, bad, false, 1, "null pointer"},
        {"unknown metric", 7, nullptr, nullptr, 1, bad, false, 2, "invalid argument: unknown metric id"},
        {"tier", 0, a0, b0, 2, bad, false, 2, kAt0 + "epsilon must be < delta"},
        {"NaN coordinate", 0, nan_pt, b0, 2, kHalf, false, 2, kDistanceText},
    };
    // A NaN coordinate is not rejected as a point; the NaN distance it yields fails the final
    // distance check.
    for (const auto &c : cases) {
        double out = kMark;
        plant_error_text();
        EXPECT_EQ(qv_tick_pair(c.metric, c.a, c.b, c.len, c.t, c.null_out ? nullptr : &out), c.status)
            << c.what;
        EXPECT_EQ(last_error(), c.text) << c.what;
        // Every row fails, so the output must keep its mark.
        EXPECT_EQ(out, kMark) << c.what;
    }
}

TEST(TickPair, WorkedValues) {
    const double o[] = {0, 0}, p[] = {3, 4}, three[] = {3}, one[] = {1}, half[] = {0.5};
    const double big[] = {1e200}, minus_big[] = {-1e200};
    double out = kMark;
    // The Euclidean distance from (0,0) to (3,4) is 5, and five ticks at weight 0.5 give 2.5.
    ASSERT_EQ(qv_tick_pair(0, o, p, 2, kHalf, &out), QV_STATUS_OK);
    EXPECT_EQ(out, 2.5);
    // |3 - 1| = 2 gives 0.5 * 2 = 1.0; in the next call 2.5 rounds up to 3 ticks, giving 1.5.
    ASSERT_EQ(qv_tick_pair(1, three, one, 1, kHalf, &out), QV_STATUS_OK);
    EXPECT_EQ(out, 1.0);
    ASSERT_EQ(qv_tick_pair(1, three, half, 1, kHalf, &out), QV_STATUS_OK);
    EXPECT_EQ(out, 1.5);
    // Reset so that the zero written by the empty call below shows up as a write.
    out = kMark;
    // With length 0 the null points are accepted, and the distance 0 gives +0.0.
    ASSERT_EQ(qv_tick_pair(0, nullptr, nullptr, 0, kHalf, &out), QV_STATUS_OK);
    EXPECT_EQ(bits(out), bits(0.0));
    // The absolute difference stays finite where the squared one overflows.
    ASSERT_EQ(qv_tick_pair(1, big, minus_big, 1, kHalf, &out), QV_STATUS_OK);
    // 2e200 is already whole, so ceil keeps it, and half of it is 1e200.
    EXPECT_EQ(out, 1e200);
    // Squaring 2e200 overflows to infinity, so the Euclidean distance is not finite and the call
    // fails with the distance text.
    EXPECT_EQ(qv_tick_pair(0, big, minus_big, 1, kHalf, &out), QV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(last_error(), kDistanceText);
}

namespace {

// The smooth value written out in the documented order, for comparison of
// the exact bits: stairs k = 1..n+1 in increasing order onto a sum starting
// at 0, then 1 added last; weight * gate * stairs.
double logistic(double z) {
    // Clamping at -60 keeps exp finite; above 60 the value is taken as exactly 1.
    const double zc = z < -60 ? -60 : z;
    return zc > 60 ? 1.0 : 1.0 / (1.0 + std::exp(-zc));
}

// Example with kHalf, k = 10 and x = 0: gate = logistic(-5) ≈ 0.00669, u = 0 takes the first
// branch with logistic(0) = 0.5, and 0.5 * 0.00669 * 0.5 ≈ 0.0016732, the value expected in
// WorkedValues.
double smooth_reference(double x, const Tier &t, double k) {
    const double gate = logistic(k * (x - t.epsilon));
    const double u = x / t.delta;
    double stairs;
    if (u <= 0) {
        stairs = logistic(k * u);
    } else if (std::ceil(u) > 4096) {
        // Above 4096 whole ticks the stairs are the plain ceiling: x = 4096.5 gives 4097 stairs,
        // and 0.5 * 4097 is the 2048.5 expected below.
        stairs = std::ceil(u);
    } else {
        const auto n = static_cast<uint64_t>(std::ceil(u));
        double sum = 0;
        // For u = 0.5, n = 1, and stairs i = 1 and 2 add logistic(-5) and logistic(-15) before the
        // final 1, for about 1.00669.
        for (uint64_t i = 1; i <= n + 1; ++i) sum += logistic(k * (u - static_cast<double>(i)));
        stairs = sum + 1;
    }
    return std::pow(t.epsilon / t.epsilon_ref, t.p) * gate * stairs;
}

}  // namespace

// A large sharpness drives the gate and every stair to 0 or 1, so d = 2.5 with k = 1000 gives
// exactly the tick distance 1.5; -0.0 matches 0.
TEST(SmoothTickDistance, WorkedValues) {
    const struct {
        double d, k, expected;
    } cases[] = {
        {2.5, 10, 1.4999999969082696},  {2.5, 1000, 1.5},  // saturated: equals the tick distance
        {0, 10, 0.0016732127310712139}, {-0.0, 10, 0.0016732127310712139},
        {0.5, 10, 0.25167328920662796}, {4096.5, 10, 2048.5},  // past 4096 stairs: the plain ceiling
        {5000.5, 10, 2500.5},
    };
    for (const auto &c : cases) {
        double out = kMark;
        ASSERT_EQ(qv_smooth_tick_distance(c.d, kHalf, c.k, &out), QV_STATUS_OK) << c.d;
        EXPECT_EQ(bits(out), bits(c.expected)) << c.d << " " << c.k;
    }
    // At a whole tick position the stair for that tick contributes one half.
    double out = 0;
    // At u = 4096 the ceiling is not above 4096, so all 4097 stairs are summed: 4095 near 1, the
    // one at i = 4096 equal to logistic(0) = 0.5, and the last near 0. Adding 1 gives about
    // 4096.5, which halves to 2048.25.
    ASSERT_EQ(qv_smooth_tick_distance(4096, kHalf, 10, &out), QV_STATUS_OK);
    EXPECT_NEAR(out, 2048.25, 1e-6);
}

// Floating-point addition is not associative, so matching bits with smooth_reference pins the
// stair order as well as the formula. The tiers include weights with p = 1.5 and p = -1, and the
// distances fall on both sides of 4096 stairs.
TEST(SmoothTickDistance, SummationOrderIsExact) {
    const Tier tiers[] = {kHalf, {0.01, 0.3, 1.5, 0.7}, {2, 3.7, -1, 5}};
    const double distances[] = {0.3, 7.25, 99.9, 1000, 1228.7, 4096};
    const double sharpness[] = {0.3, 2.5, 10};
    for (const Tier &t : tiers)
        for (double d : distances)
            for (double k : sharpness) {
                double out = kMark;
                ASSERT_EQ(qv_smooth_tick_distance(d, t, k, &out), QV_STATUS_OK);
                EXPECT_EQ(bits(out), bits(smooth_reference(d, t, k))) << d << " " << k;
            }
}

// Sharpness is checked right after the output pointer and before the tier, which comes before the
// distance. Unlike the raw form, any negative distance fails, even -1e-300.
TEST(SmoothTickDistance, ChecksInOrderAndFoldsOverflow) {
    const Tier bad = {kNaN, 1, 1, 1};
    const struct {
        double d, k;
        Tier t;
        bool null_out;
        Status status;
        std::string text;
    } cases[] = {
        {kNaN, kNaN, bad, true, 1, "null pointer"},
        {1, 0, bad, false, 2, "invalid argument: gate_sharpness must be finite and > 0"},
        {1, -1, bad, false, 2, "invalid argument: gate_sharpness must be finite and > 0"},
        {1, kNaN, bad, false, 2, "invalid argument: gate_sharpness must be finite and > 0"},
        {1, kInf, bad, false, 2, "invalid argument: gate_sharpness must be finite and > 0"},
        {kNaN, 10, bad, false, 2, kAt0 + "epsilon must be finite and > 0"},
        {kNaN, 10, kHalf, false, 2, kDistanceText},
        {-kInf, 10, kHalf, false, 2, kDistanceText},
        {-1e-300, 10, kHalf, false, 2, kDistanceText},
    };
    for (const auto &c : cases) {
        double out = kMark;
        plant_error_text();
        EXPECT_EQ(qv_smooth_tick_distance(c.d, c.t, c.k, c.null_out ? nullptr : &out), c.status)
            << c.text;
        EXPECT_EQ(last_error(), c.text);
        EXPECT_EQ(out, kMark);
    }
    // A weight that overflows comes out as DBL_MAX, never as infinity.
    double out = 0;
    // With p = -2 the weight (1e-300)^-2 overflows to infinity, and the result comes out as
    // DBL_MAX.
    ASSERT_EQ(qv_smooth_tick_distance(5, Tier{1e-300, 1, -2, 1}, 10, &out), QV_STATUS_OK);
    EXPECT_EQ(out, kMax);
    // Here the weight is 1, but DBL_MAX / 1e-300 is infinite, so the stairs take the ceiling
    // branch and come out infinite before ending at DBL_MAX.
    ASSERT_EQ(qv_smooth_tick_distance(kMax, Tier{1e-310, 1e-300, 0, 1}, 10, &out), QV_STATUS_OK);
    EXPECT_EQ(out, kMax);
}

// Max-abs divides by the largest finite magnitude, 4 in the first row, after turning NaN into 0
// and infinity into DBL_MAX; that is why infinity maps to DBL_MAX / 4. When that magnitude is 0,
// every output is 0, and DBL_MAX / 0.5 overflows back to infinity. Tanh sends NaN to 0, and none
// copies bits unchanged.
TEST(NormalizeTicks, Tables) {
    const struct {
        uint32_t id;
        std::vector<double> in, expected;
    } cases[] = {
        {QV_NORMALIZATION_MAX_ABS, {3, -4, kNaN, kInf}, {0.75, -1, 0, 4.4942328371557893e307}},
        {QV_NORMALIZATION_MAX_ABS, {0, 0}, {0, 0}},
        {QV_NORMALIZATION_MAX_ABS, {kNaN, kInf}, {0, 0}},
        {QV_NORMALIZATION_MAX_ABS, {-0.0}, {0}},
        {QV_NORMALIZATION_MAX_ABS, {0.5, kInf}, {1, kInf}},
        {QV_NORMALIZATION_TANH, {0, 1, -kInf, kNaN}, {0, 0.7615941559557649, -1, 0}},
        {QV_NORMALIZATION_NONE, {kNaN, -kInf, -0.0}, {kNaN, -kInf, -0.0}},
    };
    for (const auto &c : cases) {
        // Two spare slots past the inputs' length start as kMark and must stay so.
        Sentinel<double> out(c.in.size() + 2, kMark);
        ASSERT_EQ(qv_normalize_ticks(c.in.data(), c.in.size(), c.id, out.ptr()), QV_STATUS_OK);
        for (size_t i = 0; i < c.in.size(); ++i)
            EXPECT_EQ(bits(out.data[i]), bits(c.expected[i])) << "id " << c.id << " element " << i;
        EXPECT_TRUE(out.untouched(c.in.size()));
    }
    // The copy keeps the NaN's payload.
    const double payload = std::nan("0x2a");
    double copy = 0;
    // Normalization none must carry the NaN's payload bits through unchanged.
    ASSERT_EQ(qv_normalize_ticks(&payload, 1, QV_NORMALIZATION_NONE, &copy), QV_STATUS_OK);
    EXPECT_EQ(bits(copy), bits(payload));
}

// Writing into the input buffer must give the same bits as writing into a separate one; for
// max-abs on this input, the scale 8 has to be taken before -8 is overwritten.
TEST(NormalizeTicks, InPlace) {
    for (uint32_t id : {QV_NORMALIZATION_NONE, QV_NORMALIZATION_MAX_ABS, QV_NORMALIZATION_TANH}) {
        const std::vector<double> in = {2, -8, kNaN, 0.5, kInf};
        std::vector<double> separate(in.size()), same = in;
        ASSERT_EQ(qv_normalize_ticks(in.data(), in.size(), id, separate.data()), QV_STATUS_OK);
        ASSERT_EQ(qv_normalize_ticks(same.data(), same.size(), id, same.data()), QV_STATUS_OK);
        for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(bits(same[i]), bits(separate[i])) << id;
    }
}

TEST(NormalizeTicks, ChecksInOrder) {
    const double one[] = {1};
    double out = kMark;
    plant_error_text();
    // The id is checked before the pointers, so an unknown id wins even with null pointers.
    EXPECT_EQ(qv_normalize_ticks(nullptr, 0, 3, nullptr), QV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(last_error(), "invalid argument: unknown normalization id");
    EXPECT_EQ(qv_normalize_ticks(one, 1, 0xFFFFFFFFu, &out), QV_STATUS_INVALID_ARGUMENT);
    // Ids 0 to 2 are the known ones: with length 0 null pointers pass, and with length 1 either
    // null pointer fails.
    plant_error_text();
    for (uint32_t id = 0; id < 3; ++id) {
        EXPECT_EQ(qv_normalize_ticks(nullptr, 0, id, nullptr), QV_STATUS_OK);
        EXPECT_EQ(qv_normalize_ticks(nullptr, 1, id, &out), QV_STATUS_NULL_POINTER);
        EXPECT_EQ(qv_normalize_ticks(one, 1, id, nullptr), QV_STATUS_NULL_POINTER);
    }
    EXPECT_EQ(last_error(), "null pointer");
    // No call in this test wrote to out.
    EXPECT_EQ(out, kMark);
}

// The quota of an epsilon, max(ceil(epsilon), 1) saturating at 2^64 - 1, is
// given by the carry rules and taken by a promotion counter made from
// epsilons: one table for both.
TEST(EpsilonQuotas, CarryRulesAndPromotionCounterFollowOneTable) {
    const struct {
        double epsilon;
        uint64_t quota;
    } table[] = {
        {0.5, 1},
        {kSubnormal, 1},
        {1e-300, 1},
        {1, 1},
        {1.0000000000000002, 2},
        {1.0000001, 2},
        {2, 2},
        {2.5, 3},
        {3, 3},  // any order: 3 before 1 below
        {1, 1},
        {9007199254740993.0, 9007199254740992u},          // the double nearest 2^53 + 1 is 2^53
        {18446744073709549568.0, 18446744073709549568u},  // largest double below 2^64
        {18446744073709551616.0, UINT64_MAX},             // 2^64 saturates
        {1e30, UINT64_MAX},
        {kMax, UINT64_MAX},
    };
    std::vector<double> eps;
    std::vector<uint64_t> expected;
    for (const auto &row : table) {
        eps.push_back(row.epsilon);
        expected.push_back(row.quota);
    }
    const size_t n = eps.size();

    // A capacity of n + 2 exceeds the need, so len must report n and the two spare slots keep 99.
    Sentinel<uint64_t> out(n + 2, 99);
    size_t len = 0;
    ASSERT_EQ(qv_carry_rules(eps.data(), n, out.ptr(), n + 2, &len), QV_STATUS_OK);
    EXPECT_EQ(len, n);
    EXPECT_EQ(std::vector<uint64_t>(out.data.begin(), out.data.begin() + static_cast<std::ptrdiff_t>(n)),
              expected);
    EXPECT_TRUE(out.untouched(n));

    PromotionCounter *counter = nullptr;
    // A counter built from the same epsilons must hold the same quotas and start every counter at
    // zero; the 99 fill shows the zeros were written.
    ASSERT_EQ(qv_promotion_counter_from_epsilons(eps.data(), n, &counter), QV_STATUS_OK);
    std::vector<uint64_t> quotas(n), counts(n, 99);
    EXPECT_EQ(qv_promotion_counter_quotas(counter, quotas.data(), n, &len), QV_STATUS_OK);
    EXPECT_EQ(quotas, expected);
    EXPECT_EQ(qv_promotion_counter_counters(counter, counts.data(), n, &len), QV_STATUS_OK);
    EXPECT_EQ(counts, std::vector<uint64_t>(n, 0));
    qv_promotion_counter_free(counter);
}

// The rows fix the order. Null epsilons or a null out_len come first, then an empty list; count 0
// with null epsilons is not a null-pointer case. Next is the first bad epsilon (index 1, before
// the NaN at 2), then capacity, with a null out caught only once capacity suffices. out_len is
// written once the epsilons pass, even when the call then fails.
TEST(CarryRules, ChecksInOrder) {
    const double three[] = {1, 2, 3}, bad[] = {1, -2, kNaN};
    // Marks out_len as never written.
    const size_t kUnset = 77;
    const struct {
        const char *what;
        const double *eps;
        size_t count;
        bool null_out, null_out_len;
        size_t capacity;
        Status status;
        std::string text;
        size_t out_len;
    } cases[] = {
        {"null epsilons", nullptr, 3, true, true, 0, 1, "null pointer", kUnset},
        {"null out_len", three, 3, false, true, 5, 1, "null pointer", kUnset},
        {"no epsilons", nullptr, 0, true, false, 0, 2, "ladder must contain at least one tier", kUnset},
        {"first bad epsilon", bad, 3, false, false, 5, 2,
         "invalid tier at index 1: epsilon must be finite and > 0", kUnset},
        {"size query", three, 3, true, false, 0, 3, "output buffer too small: need 3, got 0", 3},
        {"capacity", three, 3, false, false, 2, 3, "output buffer too small: need 3, got 2", 3},
        {"null out", three, 3, true, false, 3, 1, "null pointer", 3},
    };
    for (const auto &c : cases) {
        Sentinel<uint64_t> out(5, 99);
        size_t out_len = kUnset;
        plant_error_text();
        EXPECT_EQ(qv_carry_rules(c.eps, c.count, c.null_out ? nullptr : out.ptr(), c.capacity,
                                 c.null_out_len ? nullptr : &out_len),
                  c.status)
            << c.what;
        EXPECT_EQ(last_error(), c.text) << c.what;
        EXPECT_EQ(out_len, c.out_len) << c.what;
        // Every row fails, so no row may write into out.
        EXPECT_TRUE(out.untouched()) << c.what;
    }
}
