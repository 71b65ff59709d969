// Weighted consensus, weight update, progress efficiency and regime through
// the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support.hpp"

using namespace qvtest;

namespace {

// Expected when a size in bytes passes the largest signed 64-bit value, with 8-byte doubles: 2^30
// x 2^30 and 2^60 x 1 both need 2^63 bytes, one past that limit, and a capacity of 2^60 fails the
// same way.
const std::string kByteLength =
    "invalid argument: array byte length exceeds the largest signed machine-word value";
// Expected for a negative, NaN or infinite weight, at whatever index it sits.
const std::string kWeightRule = "invalid argument: weights must be finite and >= 0";
// Expected when every weight is zero, so the mean would divide by zero; -0.0 counts as zero here.
const std::string kTotalRule = "invalid argument: total consensus weight must be > 0";
// Compared whole against last_error(); unlike the three above it carries no "invalid argument:"
// prefix.
const std::string kPathRule = "path_length must be finite and positive";

// Sources (1, 2, 3) and (3, 2, 1).
const double kTicks[] = {1, 2, 3, 3, 2, 1};

// Copies the first n slots of the sentinel's buffer into a vector so results compare as a whole; n
// must not exceed the buffer size.
std::vector<double> head(const Sentinel<double> &s, std::size_t n) {
    return {s.data.begin(), s.data.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace

// With kTicks and weights 1 and 3: (1*1 + 3*3) / 4 = 2.5, (2 + 6) / 4 = 2, (3 + 3) / 4 = 1.5. A
// zero or negative-zero weight drops its row, and a subnormal weight alone still makes a positive
// total, so row 0 comes back unchanged.
TEST(WeightedConsensus, WeightedMeanOfTheRows) {
    const struct {
        double w[2];
        std::vector<double> expected;
    } cases[] = {
        {{1, 3}, {2.5, 2, 1.5}}, {{0, 5}, {3, 2, 1}},          {{-0.0, 5}, {3, 2, 1}},
        {{2, 2}, {2, 2, 2}},     {{kSubnormal, 0}, {1, 2, 3}},
    };
    for (const auto &c : cases) {
        // Five slots for three results, so untouched(3) can check that the two slots past the
        // result still hold -7.
        Sentinel<double> out(5, -7.0);
        ASSERT_EQ(qv_weighted_consensus(kTicks, 2, 3, c.w, out.ptr(), 5), QV_STATUS_OK);
        EXPECT_EQ(head(out, 3), c.expected) << c.w[0] << ", " << c.w[1];
        EXPECT_TRUE(out.untouched(3));
    }
}

// plant_error_text leaves "null pointer" as the last error; a successful call must neither clear
// nor replace it.
TEST(WeightedConsensus, SuccessLeavesTheErrorText) {
    plant_error_text();
    const double w[] = {1, 1};
    double out[3];
    ASSERT_EQ(qv_weighted_consensus(kTicks, 2, 3, w, out, 3), QV_STATUS_OK);
    EXPECT_EQ(last_error(), "null pointer");
}

// One row with weight 1 shows the cleaning alone: NaN becomes +0 and each infinity becomes the
// largest finite value of its sign.
TEST(WeightedConsensus, TicksAreCleanedBeforeWeighting) {
    const double ticks[] = {kNaN, kInf, -kInf, -0.0};
    const double one[] = {1};
    double out[4];
    ASSERT_EQ(qv_weighted_consensus(ticks, 1, 4, one, out, 4), QV_STATUS_OK);
    // Compared by bits, since 0.0 == -0.0 would pass for either sign.
    EXPECT_EQ(bits(out[0]), bits(0.0));
    EXPECT_EQ(out[1], kMax);
    EXPECT_EQ(out[2], -kMax);
    EXPECT_EQ(bits(out[3]), bits(0.0));  // 0 + (-0 * 1) is +0
}

TEST(WeightedConsensus, OverflowingSumsGiveTheFiniteMean) {
    // Cleaned infinities times weights above 1, or weights adding up past the
    // largest finite value, overflow the running sums; those elements are the
    // mean of the cleaned ticks all the same. Columns that did not overflow
    // keep the plain result.
    const struct {
        const char *what;
        // Row-major: the first two values are row 0, columns 0 and 1; the last two are row 1.
        std::vector<double> ticks;  // two rows
        double w[2];
        std::vector<double> expected;
    } cases[] = {
        {"+inf twice", {kInf, 1, kInf, 2}, {1, 1}, {kMax, 1.5}},
        {"+inf and -inf, equal weights", {kInf, 1, -kInf, 2}, {3, 3}, {0, 1.5}},
        {"+inf and -inf, 1:3",
         {kInf, 1, -kInf, 2},
         {1, 3},
         {-8.988465674311578e307, 1.75}},  // -max/2 to rounding
        {"largest finite, weight 4", {kMax, -kMax, 0, 0}, {4, 4}, {kMax / 2, -kMax / 2}},
        {"total overflows", {1, 1e-300, 3, kInf}, {kMax, kMax}, {2, kMax / 2}},
        {"weight at the largest finite value", {1, 7, 3, kNaN}, {0, kMax}, {3, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Traced: weights 1 and 3 on max and -max give (max - 3 max) / 4, about -max/2; weights
        // max and max overflow the total yet column 1, 1e-300 and cleaned +inf, gives max/2; with
        // weights 0 and max, 3 times max overflows column 0 yet the result is 3, while column 1's
        // NaN cleans to 0.
        double out[2] = {-7, -7};
        ASSERT_EQ(qv_weighted_consensus(c.ticks.data(), 2, 2, c.w, out, 2), QV_STATUS_OK);
        EXPECT_EQ(out[0], c.expected[0]);
        EXPECT_EQ(out[1], c.expected[1]);
    }
}

TEST(WeightedConsensus, SourcesAddUpInIndexOrder) {
    // 1e16 + 1 + 1 rounds differently from 1 + 1 + 1e16: the sources of each
    // element must be summed first to last.
    const std::size_t cols = 37;  // not a multiple of any vector width
    // Row-major, three rows: 1e16 in row 0 and ones in rows 1 and 2, in every column.
    std::vector<double> ticks(3 * cols);
    for (std::size_t k = 0; k < cols; ++k) {
        ticks[k] = 1e16;
        ticks[cols + k] = 1;
        ticks[2 * cols + k] = 1;
    }
    const double w[] = {1, 1, 1};
    std::vector<double> out(cols);
    ASSERT_EQ(qv_weighted_consensus(ticks.data(), 3, cols, w, out.data(), cols), QV_STATUS_OK);
    // Doubles near 1e16 lie 2 apart, so 1e16 + 1 ties and rounds back to 1e16 each time, while 1 +
    // 1 + 1e16 is exact; only first-to-last order yields this value.
    for (double v : out) EXPECT_EQ(v, ((1e16 + 1.0) + 1.0) / 3.0);
}

TEST(WeightedConsensus, FailuresInOrderWithTheStateOfTheOutput) {
    // 2^32 x 2^32 overflows a 64-bit size_t and is caught as an overflow; 2^30 x 2^30 = 2^60 fits
    // but fails the byte-length rule.
    const std::size_t kBig = std::size_t{1} << 32, kHuge = std::size_t{1} << 30;
    const std::size_t k2to60 = std::size_t{1} << 60;
    // Read as a check order: zero rows or cols, then rows * cols overflow, then byte length, all
    // before any null check; then null pointers; then capacity, which wins over a NaN weight. A
    // null out with capacity 0 is a size query answered with too-small rather than a null pointer.
    // Weight failures come last and leave partial sums.
    const struct {
        const char *what;
        bool null_ticks;
        std::size_t rows, cols;
        std::vector<double> weights;  // empty: null
        bool null_out;
        std::size_t capacity;
        // Plain numbers: 1 pairs with "null pointer", 2 with the invalid-argument texts, 3 with
        // the too-small texts.
        Status status;
        std::string text;
        std::vector<double> written;  // empty: out untouched
    } cases[] = {
        {"rows 0", true, 0, 3, {}, true, 0, 2, "invalid argument: rows and cols must be > 0", {}},
        {"cols 0", false, 2, 0, {1, 3}, false, 3, 2, "invalid argument: rows and cols must be > 0", {}},
        {"2^32 x 2^32", true, kBig, kBig, {}, true, 0, 2, "invalid argument: rows * cols overflow", {}},
        {"max x 2",
         false,
         SIZE_MAX,
         2,
         {1, 3},
         false,
         3,
         2,
         "invalid argument: rows * cols overflow",
         {}},
        {"2^30 x 2^30", true, kHuge, kHuge, {}, true, 0, 2, kByteLength, {}},
        {"2^60 x 1", true, k2to60, 1, {}, true, 0, 2, kByteLength, {}},
        {"capacity 2^60", false, 2, 3, {1, 3}, false, k2to60, 2, kByteLength, {}},
        {"ticks null", true, 2, 3, {1, 3}, false, 3, 1, "null pointer", {}},
        {"weights null", false, 2, 3, {}, false, 3, 1, "null pointer", {}},
        {"out null", false, 2, 3, {1, 3}, true, 3, 1, "null pointer", {}},
        {"capacity 2",
         false,
         2,
         3,
         {kNaN, 3},
         false,
         2,
         3,
         "output buffer too small: need 3, got 2",
         {}},
        {"size query", false, 2, 3, {1, 3}, true, 0, 3, "output buffer too small: need 3, got 0", {}},
        {"weight -1", false, 2, 3, {1, -1}, false, 5, 2, kWeightRule, {1, 2, 3}},
        {"weight NaN", false, 2, 3, {2, kNaN}, false, 5, 2, kWeightRule, {2, 4, 6}},
        {"weight inf", false, 2, 3, {kInf, 1}, false, 5, 2, kWeightRule, {0, 0, 0}},
        {"weight -inf after a zero", false, 2, 3, {0, -kInf}, false, 5, 2, kWeightRule, {0, 0, 0}},
        {"weights 0, -0", false, 2, 3, {0, -0.0}, false, 5, 2, kTotalRule, {0, 0, 0}},
        {"one row, weight 0", false, 1, 3, {0}, false, 5, 2, kTotalRule, {0, 0, 0}},
        {"capacity 2^60 - 1 passes", false, 1, 3, {kNaN}, false, k2to60 - 1, 2, kWeightRule, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sentinel<double> out(5, -7.0);
        // Replanted per case so the text checked does not carry over from the previous case.
        plant_error_text();
        EXPECT_EQ(qv_weighted_consensus(c.null_ticks ? nullptr : kTicks, c.rows, c.cols,
                                        c.weights.empty() ? nullptr : c.weights.data(),
                                        c.null_out ? nullptr : out.ptr(), c.capacity),
                  c.status);
        EXPECT_EQ(last_error(), c.text);
        // Weight failures write out: weights (1, -1) leave row 0 times 1, (1, 2, 3), undivided;
        // (2, NaN) leave (2, 4, 6); a bad first weight or an all-zero total leaves the zeroed
        // sums.
        if (c.written.empty()) {
            EXPECT_TRUE(out.untouched());
        } else {
            EXPECT_EQ(head(out, c.written.size()), c.written);
            EXPECT_TRUE(out.untouched(c.written.size()));
        }
    }
}

TEST(WeightedConsensus, PartialSumsHoldEverySourceBeforeTheBadWeight) {
    // Rows j = 0 .. 6 hold the value 2^j in all five columns; weight 1 each,
    // with a zero weight among them and the bad weight at index 6.
    const std::size_t cols = 5;
    std::vector<double> ticks;
    for (int j = 0; j < 7; ++j) ticks.insert(ticks.end(), cols, std::ldexp(1.0, j));
    for (double bad : {kNaN, -1.0, kInf}) {
        // The zero weight at index 2 adds nothing, so the sums before index 6 are 1 + 2 + 8 + 16 +
        // 32 = 59 in every column, left undivided.
        const double w[] = {1, 1, 0, 1, 1, 1, bad};
        // One slot past the columns, to check the failing call writes no further.
        Sentinel<double> out(cols + 1, -7.0);
        EXPECT_EQ(qv_weighted_consensus(ticks.data(), 7, cols, w, out.ptr(), cols + 1),
                  QV_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(last_error(), kWeightRule);
        EXPECT_EQ(head(out, cols), std::vector<double>(cols, 1 + 2 + 8 + 16 + 32));
        EXPECT_TRUE(out.untouched(cols));
    }
}

// Out starts as -0.0 and the NaN weight on row 0 stops before any row is added; every slot reading
// +0 shows the sums are reset to +0 before that weight is checked.
TEST(WeightedConsensus, PartialSumsKeepThePositiveZeroOfTheReset) {
    Sentinel<double> out(3, -0.0);
    const double w[] = {kNaN};
    ASSERT_EQ(qv_weighted_consensus(kTicks, 1, 3, w, out.ptr(), 3), QV_STATUS_INVALID_ARGUMENT);
    for (double v : out.data) EXPECT_EQ(bits(v), bits(0.0));
}

TEST(WeightedConsensus, LargeMatchesAScalarReference) {
    // Many sources over a row length that straddles any vector width, with
    // non-finite ticks and zero weights mixed in. The weights add up to less
    // than 1, so cleaned infinities never overflow a sum.
    const std::size_t rows = 9, cols = 1003;
    std::vector<double> ticks(rows * cols), w(rows);
    // Fixed-seed 64-bit linear congruential generator, so the data is the same on every run.
    std::uint64_t s = 0x9e3779b97f4a7c15u;
    for (double &t : ticks) {
        s = s * 6364136223846793005u + 1442695040888963407u;
        // The top 53 bits scaled by 1e-9 and shifted by -4e6 spread the ticks over about -4e6 to
        // 5e6.
        t = static_cast<double>(static_cast<std::int64_t>(s >> 11)) * 1e-9 - 4e6;
        // Other bits make about one tick in 50 NaN and one in 50 -inf.
        if ((s >> 3) % 50 == 0) t = kNaN;
        if ((s >> 3) % 50 == 1) t = -kInf;
    }
    // Rows 2 and 6 weigh 0; the rest take 0.02 * (j + 1), totalling 0.70.
    for (std::size_t j = 0; j < rows; ++j) w[j] = j % 4 == 2 ? 0.0 : 0.02 * static_cast<double>(j + 1);

    // Scalar reference: each cleaned tick times its weight is added row by row from +0, then
    // divided once by the total of the nonzero weights.
    std::vector<double> expected(cols, 0.0);
    double total = 0;
    for (std::size_t j = 0; j < rows; ++j) {
        if (w[j] == 0) continue;
        total += w[j];
        for (std::size_t k = 0; k < cols; ++k) {
            double t = ticks[j * cols + k];
            t = std::isnan(t) ? 0.0 : std::isinf(t) ? (t > 0 ? kMax : -kMax) : t;
            expected[k] = expected[k] + t * w[j];
        }
    }
    for (double &e : expected) e = e / total;

    // Unaligned output and input, to reach every head and tail path.
    std::vector<double> shifted_ticks(rows * cols + 1);
    std::copy(ticks.begin(), ticks.end(), shifted_ticks.begin() + 1);
    std::vector<double> out(cols + 1);
    ASSERT_EQ(
        qv_weighted_consensus(shifted_ticks.data() + 1, rows, cols, w.data(), out.data() + 1, cols),
        QV_STATUS_OK);
    // Bit-for-bit, so any other summation order or rounding in the library fails here.
    for (std::size_t k = 0; k < cols; ++k) ASSERT_EQ(bits(out[k + 1]), bits(expected[k])) << k;
}

// Each case fits w * exp(-lr * r), raised to at least floor, then divided by the sum: (1, 1) with
// r (0, 2) and lr 0.5 gives 1 and e^-1, shares 0.731 and 0.269; (2, 2) with r (0, 1000) underflows
// to (2, 0), or to (2, 0.01) under floor 0.01. All-zero weights come back uniform.
TEST(SimpleWeightUpdate, WorkedExamples) {
    const struct {
        std::vector<double> w, r;
        double lr, floor;
        std::vector<double> expected;
    } cases[] = {
        {{1, 1}, {0, 2}, 0.5, 0, {0.7310585786300049, 0.2689414213699951}},
        {{1, 3}, {0, 0}, 7, 0, {0.25, 0.75}},
        {{1, 0}, {0, 0}, 1, 0.5, {0.6666666666666666, 0.3333333333333333}},
        {{0, 0, 0}, {1, 2, 3}, 1, 0, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
        {{2, 2}, {0, 1000}, 1, 0, {1, 0}},
        {{2, 2}, {0, 1000}, 1, 0.01, {0.9950248756218907, 0.0049751243781094535}},
        {{1, 2, 5}, {9, 9, 9}, 0, 0, {0.125, 0.25, 0.625}},
        {{1, 2, 5}, {9, 9, 9}, -0.0, 6, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
        {{-0.0, 4}, {-0.0, 0}, 1, 0, {0, 1}},
    };
    for (const auto &c : cases) {
        // Copied per case, since the update writes the weights in place.
        auto w = c.w;
        plant_error_text();
        ASSERT_EQ(qv_simple_weight_update(w.data(), c.r.data(), w.size(), c.lr, c.floor), QV_STATUS_OK);
        EXPECT_EQ(w, c.expected);
        EXPECT_EQ(last_error(), "null pointer");
    }
}

TEST(SimpleWeightUpdate, WeightsAddingUpPastTheLargestFiniteValueStillSumToOne) {
    // Dividing by an infinite total would leave every weight 0; the shares
    // of the weights are kept instead.
    const struct {
        const char *what;
        std::vector<double> w;
        double floor;
        std::vector<double> expected;
    } cases[] = {
        {"two largest weights", {kMax, kMax}, 0, {0.5, 0.5}},
        {"largest and half of it", {kMax, kMax / 2, 0}, 0, {2.0 / 3, 1.0 / 3, 0}},
        {"the largest floor", {1, 1, 1}, kMax, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto w = c.w;
        // Zero residuals leave each weight as it is, so only the floor and the normalisation act:
        // max and max / 2 sum past the largest finite value yet keep shares 2/3 and 1/3.
        const std::vector<double> r(w.size(), 0.0);
        ASSERT_EQ(qv_simple_weight_update(w.data(), r.data(), w.size(), 1, c.floor), QV_STATUS_OK);
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so these rows pin the shares, not
        // their exact rounding.
        for (std::size_t i = 0; i < w.size(); ++i) EXPECT_DOUBLE_EQ(w[i], c.expected[i]) << i;
    }
}

// Check order read from the rows: len 0 is reported even with both pointers null, then null
// pointers, then learning_rate (a NaN floor goes unreported beside lr -1), then floor, then
// residuals, which are checked one index at a time during the update.
TEST(SimpleWeightUpdate, FailuresInOrderWithTheStateOfTheWeights) {
    const std::string bad_item = "invalid argument: weights and residuals must be finite and >= 0";
    const struct {
        const char *what;
        bool null_weights, null_residuals;
        std::size_t len;
        std::vector<double> r;
        double lr, floor;
        Status status;
        std::string text;
        std::vector<double> after;  // weights start as (1, 1, 1)
    } cases[] = {
        {"weights null", true, false, 3, {0, 0, 0}, kNaN, kNaN, 1, "null pointer", {1, 1, 1}},
        {"residuals null", false, true, 3, {0, 0, 0}, kNaN, kNaN, 1, "null pointer", {1, 1, 1}},
        {"len 0",
         true,
         true,
         0,
         {},
         kNaN,
         kNaN,
         2,
         "invalid argument: at least one weight is required",
         {1, 1, 1}},
        {"learning_rate -1",
         false,
         false,
         3,
         {0, kNaN, 0},
         -1,
         kNaN,
         2,
         "invalid argument: learning_rate must be finite and >= 0",
         {1, 1, 1}},
        {"learning_rate inf",
         false,
         false,
         3,
         {0, 0, 0},
         kInf,
         0,
         2,
         "invalid argument: learning_rate must be finite and >= 0",
         {1, 1, 1}},
        {"floor NaN",
         false,
         false,
         3,
         {0, kNaN, 0},
         1,
         kNaN,
         2,
         "invalid argument: floor must be finite and >= 0",
         {1, 1, 1}},
        {"floor -1",
         false,
         false,
         3,
         {0, 0, 0},
         1,
         -1,
         2,
         "invalid argument: floor must be finite and >= 0",
         {1, 1, 1}},
        {"residual 1 NaN", false, false, 3, {0, kNaN, 0}, 1, 0, 2, bad_item, {1, 1, 1}},
        {"residual 2 -1", false, false, 3, {1, 0, -1}, 1, 0.5, 2, bad_item, {0.5, 1, 1}},
        {"residual 0 inf", false, false, 3, {kInf, 0, 0}, 1, 0, 2, bad_item, {1, 1, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> w = {1, 1, 1};
        auto r = c.r;
        EXPECT_EQ(qv_simple_weight_update(c.null_weights ? nullptr : w.data(),
                                          c.null_residuals ? nullptr : r.data(), c.len, c.lr, c.floor),
                  c.status);
        EXPECT_EQ(last_error(), c.text);
        // In "residual 2 -1", weight 0 becomes e^-1, about 0.37, raised to the floor 0.5; weight 1
        // stays 1; the bad residual at index 2 then stops the update with no renormalising.
        EXPECT_EQ(w, c.after);
    }
}

TEST(SimpleWeightUpdate, InvalidWeightStopsTheUpdateAtItsIndex) {
    // Weight 1 is updated (2 * e^-1) and not renormalised; weight 2 is the
    // invalid one and it and the rest stay as they were.
    std::vector<double> w = {2, 2, -3, kNaN};
    const double r[] = {1, 1, 0, 0};
    ASSERT_EQ(qv_simple_weight_update(w.data(), r, 4, 1, 0), QV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(w[0], 2 * std::exp(-1.0));
    EXPECT_EQ(w[1], 2 * std::exp(-1.0));
    // -3 is the first invalid weight; the NaN after it is never reached and stays NaN.
    EXPECT_EQ(w[2], -3);
    EXPECT_TRUE(std::isnan(w[3]));
}

// Each case fits (count - 1) * step / path, with count 0 treated as 1, clamped to [0, 1]: 3 * 2 /
// 10 = 0.6, 3 * 5 / 10 clamps to 1, 3 * -3 / 10 clamps to +0. For UINT64_MAX, count - 1 rounds to
// 2^64 as a double, giving 2^64 / 1e300.
TEST(ProgressEfficiency, RatioClampedToZeroOne) {
    const struct {
        std::uint64_t count;
        double step, path, expected;
    } cases[] = {
        {4, 2, 10, 0.6},       {4, 5, 10, 1},
        {0, 7, 10, 0},         {1, 7, 10, 0},
        {4, -3, 10, 0},        {4, kInf, 10, 1},
        {3, 1, kSubnormal, 1}, {UINT64_MAX, 1, 1e300, 18446744073709551616.0 / 1e300},
    };
    for (const auto &c : cases) {
        double out = -7;
        plant_error_text();
        ASSERT_EQ(qv_progress_efficiency(c.count, c.step, c.path, &out), QV_STATUS_OK);
        // By bits, so a negative ratio must clamp to +0, not -0.
        EXPECT_EQ(bits(out), bits(c.expected)) << c.count << " " << c.step << " " << c.path;
        EXPECT_EQ(last_error(), "null pointer");
    }
}

// A zero count factor times a negative step gives -0.0, which the clamp lets through; 0 times
// infinity and a NaN step give NaN, also returned as is.
TEST(ProgressEfficiency, SignedZeroAndNaNAreStored) {
    double out = 7;
    ASSERT_EQ(qv_progress_efficiency(1, -2, 10, &out), QV_STATUS_OK);
    EXPECT_EQ(bits(out), bits(-0.0));
    ASSERT_EQ(qv_progress_efficiency(0, -2, 10, &out), QV_STATUS_OK);
    EXPECT_EQ(bits(out), bits(-0.0));
    for (auto [count, step] : {std::pair<std::uint64_t, double>{4, kNaN}, {0, kInf}, {1, -kInf}}) {
        out = 7;
        ASSERT_EQ(qv_progress_efficiency(count, step, 10, &out), QV_STATUS_OK);
        EXPECT_TRUE(std::isnan(out)) << count << " " << step;
    }
}

// Zero, negative and non-finite lengths all fail and leave out untouched; a NaN length with a null
// out reports the null pointer, so that check comes first.
TEST(ProgressEfficiency, PathLengthRuleAndNullOut) {
    for (double path : {0.0, -0.0, -1.0, kNaN, kInf, -kInf}) {
        double out = 7;
        EXPECT_EQ(qv_progress_efficiency(4, 2, path, &out), QV_STATUS_INVALID_ARGUMENT) << path;
        EXPECT_EQ(last_error(), kPathRule);
        EXPECT_EQ(out, 7);
    }
    EXPECT_EQ(qv_progress_efficiency(4, 2, kNaN, nullptr), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(last_error(), "null pointer");
}

// Positive means value > 0, so NaN and -0.0 are not positive; flagged means any set bit of flag,
// up to bit 63.
TEST(ClassifyRegime, SignOfValueAndAnyBitOfFlag) {
    const struct {
        double value;
        std::size_t flag;
        std::uint32_t code;
    } cases[] = {
        {0.5, 7, QV_REGIME_POSITIVE_FLAGGED},
        {0.5, 0, QV_REGIME_POSITIVE},
        {0, 1, QV_REGIME_FLAGGED},
        {-2, 0, QV_REGIME_NONE},
        {kNaN, 1, QV_REGIME_FLAGGED},
        {kNaN, 0, QV_REGIME_NONE},
        {-0.0, 0, QV_REGIME_NONE},
        {kSubnormal, 0, QV_REGIME_POSITIVE},
        {kInf, std::size_t{1} << 32, QV_REGIME_POSITIVE_FLAGGED},
        {-kInf, std::size_t{1} << 63, QV_REGIME_FLAGGED},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qv_classify_regime(c.value, c.flag), c.code) << c.value << " " << c.flag;
    EXPECT_EQ(QV_REGIME_NONE, 0u);
    EXPECT_EQ(QV_REGIME_POSITIVE_FLAGGED, 1u);
    EXPECT_EQ(QV_REGIME_POSITIVE, 2u);
    EXPECT_EQ(QV_REGIME_FLAGGED, 3u);
}

// Returns a regime code, not a status, and leaves the planted error text alone.
TEST(ClassifyRegime, LeavesTheErrorText) {
    plant_error_text();
    (void)qv_classify_regime(1, 1);
    EXPECT_EQ(last_error(), "null pointer");
}
