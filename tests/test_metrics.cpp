// Point metrics through the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "support.hpp"

using namespace qvtest;

TEST(Euclidean, Values) {
    const double a[] = {0, 0}, b[] = {3, 4};
    double out = -1;
    ASSERT_EQ(qv_euclidean_distance(a, b, 2, &out), QV_STATUS_OK);
    // The 3-4-5 triangle: sqrt(9 + 16) is exactly 5.
    EXPECT_EQ(out, 5.0);

    // The difference 2e200 squares to 4e400, beyond the double range, so the result is infinity:
    // the squares are not rescaled to avoid overflow.
    const double big_a[] = {1e200}, big_b[] = {-1e200};
    ASSERT_EQ(qv_euclidean_distance(big_a, big_b, 1, &out), QV_STATUS_OK);
    EXPECT_EQ(out, kInf);

    // A NaN coordinate comes back as a NaN result with status OK; input values are not rejected.
    const double nan_a[] = {1, kNaN}, nan_b[] = {1, 2};
    ASSERT_EQ(qv_euclidean_distance(nan_a, nan_b, 2, &out), QV_STATUS_OK);
    EXPECT_TRUE(std::isnan(out));
}

TEST(Euclidean, EmptyPointsGiveNegativeZeroWithoutLookingAtPointers) {
    double out = 1;
    // Length zero gives -0.0, matching a sum that starts at -0.0 since sqrt(-0.0) is -0.0, and the
    // null points are accepted because nothing is read.
    ASSERT_EQ(qv_euclidean_distance(nullptr, nullptr, 0, &out), QV_STATUS_OK);
    EXPECT_EQ(bits(out), bits(-0.0));
}

TEST(Euclidean, SumsInIndexOrderOnOneAccumulator) {
    // Values chosen so that any other summation order rounds differently.
    const double a[] = {1e8, 1, 1, 1, 1, 1e-8, 3};
    const double b[] = {0, 0, 0, 0, 0, 0, 0};
    // The reference starts from -0.0, as the empty case above requires, and adds strictly left to
    // right.
    double s = -0.0;
    for (double v : a) s = s + v * v;
    double out = 0;
    ASSERT_EQ(qv_euclidean_distance(a, b, 7, &out), QV_STATUS_OK);
    EXPECT_EQ(bits(out), bits(std::sqrt(s)));
}

TEST(Euclidean, EveryLengthMatchesTheSerialSum) {
    // Magnitudes spread over many binades, so that a different grouping of
    // the additions (a wider kernel, a remainder loop summed apart) rounds
    // differently at some length.
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    // Every length from 1 to 40 is tried, so any chunked loop shows its remainder handling at some
    // length.
    for (std::size_t n = 1; n <= 40; ++n) {
        std::vector<double> a(n), b(n);
        double s = -0.0;
        for (std::size_t i = 0; i < n; ++i) {
            a[i] = std::ldexp(mantissa(rng), exponent(rng));
            b[i] = std::ldexp(mantissa(rng), exponent(rng));
            const double d = a[i] - b[i];
            s = s + d * d;
        }
        double out = 0;
        ASSERT_EQ(qv_euclidean_distance(a.data(), b.data(), n, &out), QV_STATUS_OK);
        EXPECT_EQ(bits(out), bits(std::sqrt(s))) << "length " << n;
    }
}

TEST(Euclidean, NullPointerChecks) {
    const double a[] = {1};
    double out = 7;
    EXPECT_EQ(qv_euclidean_distance(a, a, 1, nullptr), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(last_error(), "null pointer");
    EXPECT_EQ(qv_euclidean_distance(nullptr, a, 1, &out), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(qv_euclidean_distance(a, nullptr, 1, &out), QV_STATUS_NULL_POINTER);
    // out still holds 7 after the null-input calls, so nothing is written when an argument is
    // null.
    EXPECT_EQ(out, 7);
}

TEST(Absolute, ValuesAndChecks) {
    const double a[] = {3}, b[] = {-2};
    double out = 0;
    ASSERT_EQ(qv_absolute_distance(a, b, 1, &out), QV_STATUS_OK);
    EXPECT_EQ(out, 5.0);

    const double inf[] = {kInf};
    ASSERT_EQ(qv_absolute_distance(inf, inf, 1, &out), QV_STATUS_OK);
    // inf - inf is NaN, and the result must have a clear sign bit, as taking the absolute value of
    // the difference gives.
    EXPECT_TRUE(std::isnan(out));
    EXPECT_FALSE(std::signbit(out));

    // The length rule comes before any pointer.
    for (size_t len : {size_t{0}, size_t{2}}) {
        out = 9;
        // Every pointer is null, yet the status is invalid argument, so the len == 1 check runs
        // first; len 0 is refused like len 2.
        EXPECT_EQ(qv_absolute_distance(nullptr, nullptr, len, nullptr), QV_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(last_error(), "invalid argument: absolute metric requires len == 1");
    }
    EXPECT_EQ(qv_absolute_distance(a, b, 1, nullptr), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(qv_absolute_distance(nullptr, b, 1, &out), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(qv_absolute_distance(a, nullptr, 1, &out), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(last_error(), "null pointer");
    // out still holds 9 from the loop, so none of these refusals wrote it.
    EXPECT_EQ(out, 9);
}
