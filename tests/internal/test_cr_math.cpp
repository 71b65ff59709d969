// The library's own exp, pow and tanh: C99 Annex F special values, results
// known from MPFR (cases where the C library is one ulp off, exact and
// half-way powers, overflow and underflow thresholds, subnormal results),
// and the fast steps against the multi-limb path on random arguments. The
// exhaustive comparison with MPFR is tests/math/mpfr_check.cpp.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/math/accurate.hpp"
#include "core/math/cr_math.hpp"

using namespace qv::core;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Same bits (so +0 and -0 differ), or both NaN.
::testing::AssertionResult same(double got, double want) {
    if ((std::isnan(got) && std::isnan(want)) ||
        std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << std::hexfloat << got << ", want " << want;
}

struct Case2 {
    double x, y, want;
};
struct Case1 {
    double x, want;
};

}  // namespace

TEST(CrPow, AnnexFSpecialValues) {
    const double odd = 3.0, even = 4.0, frac = 2.5, big_even = 0x1p60;
    const std::vector<Case2> cases = {
        // pow(x, +-0) = 1 for any x, NaN included; pow(+1, y) = 1 for any y.
        {kNan, 0.0, 1.0},
        {kNan, -0.0, 1.0},
        {-kInf, 0.0, 1.0},
        {1.0, kNan, 1.0},
        {1.0, -kInf, 1.0},
        // Otherwise NaN in, NaN out.
        {kNan, 1.0, kNan},
        {2.0, kNan, kNan},
        {-1.0, kNan, kNan},
        // pow(+-0, y): odd integer y keeps the sign of zero.
        {-0.0, -odd, -kInf},
        {0.0, -odd, kInf},
        {-0.0, -even, kInf},
        {-0.0, -frac, kInf},
        {-0.0, -kInf, kInf},
        {-0.0, odd, -0.0},
        {0.0, odd, 0.0},
        {-0.0, even, 0.0},
        {-0.0, frac, 0.0},
        {-0.0, kInf, 0.0},
        // pow(-1, +-inf) = 1; |x| < 1 and |x| > 1 against +-inf.
        {-1.0, kInf, 1.0},
        {-1.0, -kInf, 1.0},
        {0.5, -kInf, kInf},
        {-0.5, -kInf, kInf},
        {2.0, -kInf, 0.0},
        {0.5, kInf, 0.0},
        {-2.0, kInf, kInf},
        {0x1.fffffffffffffp-1, kInf, 0.0},
        {0x1.0000000000001p0, kInf, kInf},
        // pow(-inf, y) and pow(+inf, y).
        {-kInf, -odd, -0.0},
        {-kInf, -even, 0.0},
        {-kInf, -frac, 0.0},
        {-kInf, odd, -kInf},
        {-kInf, even, kInf},
        {-kInf, frac, kInf},
        {kInf, -1.0, 0.0},
        {kInf, 0x1p-1074, kInf},
        // Negative base: integer powers carry the sign, others are NaN.
        {-2.0, odd, -8.0},
        {-2.0, even, 16.0},
        {-2.0, frac, kNan},
        {-2.0, 0x1p-1074, kNan},
        {-3.0, -1.0, -1.0 / 3.0},
        {-2.0, big_even, kInf},
        {-0.5, big_even, 0.0},
        {-2.0, 1025.0, -kInf},
        {-2.0, -1075.0, -0.0},
        // Far out exponents: overflow, underflow, and 1 for tiny ones.
        {2.0, 1e300, kInf},
        {2.0, -1e300, 0.0},
        {0.5, 1e300, 0.0},
        {0x1.0000000000001p0, 0x1p70, kInf},
        {0x1.fffffffffffffp-1, 0x1p70, 0.0},
        {1e300, 0x1p-70, 1.0},
        {1e-300, -0x1p-70, 1.0},
        {-1e300, 0x1p-70, kNan},
    };
    for (const Case2 &c : cases)
        EXPECT_TRUE(same(cr_pow(c.x, c.y), c.want))
            << std::hexfloat << "pow(" << c.x << ", " << c.y << ")";
    // An even integer beyond 2^53 keeps the sign positive, an odd one below
    // it makes it negative.
    EXPECT_TRUE(same(cr_pow(-0x1.0000000000001p0, 0x1p53 + 2), cr_pow(0x1.0000000000001p0, 0x1p53 + 2)));
    EXPECT_TRUE(
        same(cr_pow(-0x1.0000000000001p0, 0x1p52 + 1), -cr_pow(0x1.0000000000001p0, 0x1p52 + 1)));
}

TEST(CrExpTanh, AnnexFSpecialValues) {
    EXPECT_TRUE(same(cr_exp(0.0), 1.0));
    EXPECT_TRUE(same(cr_exp(-0.0), 1.0));
    EXPECT_TRUE(same(cr_exp(kInf), kInf));
    EXPECT_TRUE(same(cr_exp(-kInf), 0.0));
    EXPECT_TRUE(same(cr_exp(kNan), kNan));
    EXPECT_TRUE(same(cr_exp(1000.0), kInf));
    EXPECT_TRUE(same(cr_exp(-1000.0), 0.0));
    EXPECT_TRUE(same(cr_exp(0x1p-1074), 1.0));
    EXPECT_TRUE(same(cr_tanh(0.0), 0.0));
    EXPECT_TRUE(same(cr_tanh(-0.0), -0.0));
    EXPECT_TRUE(same(cr_tanh(kInf), 1.0));
    EXPECT_TRUE(same(cr_tanh(-kInf), -1.0));
    EXPECT_TRUE(same(cr_tanh(kNan), kNan));
    EXPECT_TRUE(same(cr_tanh(-0x1p-1074), -0x1p-1074));
    EXPECT_TRUE(same(cr_tanh(-1e300), -1.0));
}

// Expected values from MPFR (rounded to nearest, subnormals included).
TEST(CrPow, KnownResults) {
    const std::vector<Case2> cases = {
        // The C library (glibc 2.36) is one ulp off on each of these.
        {0x1.a371f16093c1dp-1, 0x1.e900c8ce44ffcp+1, 0x1.de0e42e990bb2p-2},
        {0x1.4a24ebb58044fp+3, 0x1.d4p+6, 0x1.e8eb55422887p+393},
        {0x1.384917635f983p-1, 0x1.9b66a70c7567cp+1, 0x1.a2088348a4b97p-3},
        {0x1.eadf9e82dd9efp-1, -0x1.1b1350a9af136p+2, 0x1.3472f5d77f0e2p+0},
        {0x1.fa5dcaa298822p-5, -0x1.768ecc7e7b5dap+5, 0x1.04b35b4853645p+188},
        {0x1.13831adf6b5cbp-1, -0x1.2fba05be9ace4p+1, 0x1.1679c2282084ap+2},
        {0x1.b0716b76fb379p+0, 0x1.dp+4, 0x1.e950f89c853cdp+21},
        {0x1.3976b3098689fp-10, -0x1.8169875b97f89p+5, 0x1.9d157844f83a5p+467},
        {0x1.382d685cc9193p+0, 0x1.ep+3, 0x1.39b840b21af29p+4},
        {0x1.2bea5281e9e6bp+0, -0x1.7722bf756212cp+3, 0x1.401719f6d6f3cp-3},
        // Half-way cases: 1.5^34 = 3^34 2^-34 has a 54-bit odd part (ties
        // to even), as does -1.5^33's neighbour; 3^27 2^-1080 is a
        // subnormal half-way case.
        {0x1.8p+0, 34.0, 0x1.d9fe779881944p+19},
        {-0x1.8p+0, 33.0, -0x1.3bfefa65abb83p+19},
        {0x1.8p-40, 27.0, 0x0.0000000000378p-1022},
        // 2^-1075 exactly is half-way to the least subnormal: even, so 0.
        {0x1p-5, 215.0, 0.0},
        {-0x1p-43, 25.0, -0.0},
        {2.0, -1074.0, 0x0.0000000000001p-1022},
        {2.0, -1075.0, 0.0},
        {3.0, -2.0, 0x1.c71c71c71c71cp-4},
        {0x1.2p-5, 120.0, 0x1.4fb17fc5e5543p-580},
        // Near overflow, and x next to 1 with a huge exponent.
        {2.0, 0x1.ffffdf3b645a2p+9, 0x1.ffa52de61c1b3p+1023},
        {0x1.fffffffffffffp-1, 0x1p+62, 0x1.44109edb2088fp-739},
    };
    for (const Case2 &c : cases)
        EXPECT_TRUE(same(cr_pow(c.x, c.y), c.want))
            << std::hexfloat << "pow(" << c.x << ", " << c.y << ")";
}

TEST(CrExpTanh, KnownResults) {
    const std::vector<Case1> exps = {
        // The C library is one ulp off on these.
        {0x1.0317e523d915cp+7, 0x1.dc808387bcbbdp+186},
        {0x1.5609810349ec4p+9, 0x1.e1362ad7e7761p+986},
        {0x1.164b0d7ce91ap+7, 0x1.ad5fc64b1e09ep+200},
        {0x1.159e4dbd07438p+9, 0x1.06b49440f3054p+801},
        {-0x1.3095d5193623p+9, 0x1.1c9238b1a05b1p-879},
        {0x1.96c9dfeb83b2p+8, 0x1.d47bfc70c4689p+586},
        // Overflow and underflow thresholds, the least normal, and 1 +- tiny.
        {0x1.62e42fefa39efp+9, 0x1.fffffffffff2ap+1023},
        {0x1.62e42fefa39fp+9, kInf},
        {-0x1.74910d52d3051p+9, 0x0.0000000000001p-1022},
        {-0x1.74910d52d3052p+9, 0.0},
        {-0x1.6232bdd7abcd2p+9, 0x1.000000000007cp-1022},
        {-0x1p-54, 1.0},
        {0x1p-53, 0x1.0000000000001p+0},
        {-0x1.0000000000001p-54, 0x1.fffffffffffffp-1},
    };
    for (const Case1 &c : exps)
        EXPECT_TRUE(same(cr_exp(c.x), c.want)) << std::hexfloat << "exp(" << c.x << ")";
    const std::vector<Case1> tanhs = {
        {0x1.7ea692c36c2p-2, 0x1.6dc80863f3d6ep-2},
        {-0x1.52a314965c6dp+1, -0x1.fade896f207a9p-1},
        {0x1.bcb6415e6988p-2, 0x1.a2b68949bc4ccp-2},
        {0x1.fb9fc19e5984p-1, 0x1.84161fefd86ccp-1},
        {0x1.863c970cc5p-8, 0x1.863b68cae115dp-8},
        {-0x1.2193b914e65p-1, -0x1.0632bfe240909p-1},
        // Around the branch points of the evaluation.
        {0x1p-27, 0x1p-27},
        {0x1.fffffffffffffp-28, 0x1.fffffffffffffp-28},
        {0x1.319999999999ap+4, 1.0},
        {0x1.30f5c28f5c28fp+4, 0x1.fffffffffffffp-1},
        {0x1p-5, 0x1.ffd559992b1dep-6},
        {0x1.6666666666666p-2, 0x1.5872d4a8651d6p-2},
        {0x1.4p+2, 0x1.fff419668df11p-1},
    };
    for (const Case1 &c : tanhs) {
        EXPECT_TRUE(same(cr_tanh(c.x), c.want)) << std::hexfloat << "tanh(" << c.x << ")";
        EXPECT_TRUE(same(cr_tanh(-c.x), -c.want)) << std::hexfloat << "tanh(" << -c.x << ")";
    }
}

// pow_exact covers every x^y that is a double or a half-way point; the
// rounding of those follows ties-to-even, and everything else is left to
// the multi-limb path.
TEST(CrPow, ExactCases) {
    struct Exact {
        double x, y;
        bool exact;
        double want;
    };
    const std::vector<Exact> cases = {
        {10.0, 22.0, true, 1e22},                      // 5^22 < 2^53: a double
        {10.0, 23.0, true, 1e23},                      // 5^23 has 54 bits: rounded
        {0x1.8p0, 34.0, true, 0x1.d9fe779881944p+19},  // half-way, to even
        {9.0, 0.5, true, 3.0},                         // a square root
        {0x1.9p4, 1.5, true, 125.0},                   // 25^1.5
        {81.0, 0.25, true, 3.0},
        {0x1p-6, 0.5, true, 0x1p-3},
        {0x1p-5, 0.5, false, 0.0},  // 2^-2.5: irrational
        {3.0, 0.5, false, 0.0},
        {3.0, -1.0, false, 0.0},  // 1/3 is not dyadic
        {0.5, -3.0, true, 8.0},
        {3.0, 41.0, false, 0.0},  // 3^41 > 2^64: not a boundary
        {2.0, 0x1p45, true, kInf},
        {0x1p-1074, 0.5, true, 0x1p-537},
    };
    for (const Exact &c : cases) {
        double got = 0;
        ASSERT_EQ(crmath::pow_exact(c.x, c.y, got), c.exact) << std::hexfloat << c.x << " " << c.y;
        if (c.exact) {
            EXPECT_TRUE(same(got, c.want)) << std::hexfloat << c.x << " " << c.y;
        }
    }
}

// The fast steps decide almost every argument; what they return must be
// what the multi-limb path alone gives (which decides every argument with a
// proof of its rounding).
TEST(CrMath, FastStepsAgreeWithTheAccuratePath) {
    std::mt19937_64 g(2024);
    auto u = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); };
    for (int i = 0; i < 3000; ++i) {
        const double e = u(-745.2, 709.8);
        ASSERT_TRUE(same(cr_exp(e), crmath::accurate_exp(e))) << std::hexfloat << "exp(" << e << ")";
        const double t = std::ldexp(u(1.0, 2.0), static_cast<int>(g() % 32) - 27) * (19.0 / 32.0) * 1.6;
        if (t >= 0x1p-27 && t <= 19.1) {
            ASSERT_TRUE(same(cr_tanh(t), crmath::accurate_tanh(t)))
                << std::hexfloat << "tanh(" << t << ")";
        }
        const double x = std::exp(u(std::log(0.001), std::log(1000.0)));
        // The accurate path takes y != 0 (zero is a special case of cr_pow).
        const double y = (i % 3 == 0) ? static_cast<double>(1 + g() % 200) : u(-64, 64);
        if (std::fabs(y * std::log(x)) < 700) {
            ASSERT_TRUE(same(cr_pow(x, y), crmath::accurate_pow(x, y)))
                << std::hexfloat << "pow(" << x << ", " << y << ")";
        }
    }
}

// Symmetries that follow from correct rounding: tanh is odd, and x^1 = x,
// x^2 = the rounded square, x^-1 = the rounded quotient, x^0.5 = the square
// root (all correctly rounded operations).
TEST(CrMath, AgreesWithCorrectlyRoundedArithmetic) {
    std::mt19937_64 g(77);
    for (int i = 0; i < 2000; ++i) {
        const double x =
            std::bit_cast<double>((g() >> 2) | 0x0010000000000000u);  // positive, normal or huge
        if (!std::isfinite(x)) continue;
        EXPECT_TRUE(same(cr_pow(x, 1.0), x));
        EXPECT_TRUE(same(cr_pow(x, 2.0), x * x)) << std::hexfloat << x;
        EXPECT_TRUE(same(cr_pow(x, -1.0), 1.0 / x)) << std::hexfloat << x;
        EXPECT_TRUE(same(cr_pow(x, 0.5), std::sqrt(x))) << std::hexfloat << x;
        const double t =
            std::ldexp(static_cast<double>(g() >> 11) * 0x1p-53, static_cast<int>(g() % 40) - 30);
        EXPECT_TRUE(same(cr_tanh(-t), -cr_tanh(t))) << std::hexfloat << t;
    }
}

// The path is chosen by the first call and kept: from then on each function
// runs the FMA path exactly where the processor has FMA (a wrong choice would
// give the same bits, only slower, so nothing else would notice), and every
// path gives the same bits as the portable one.
TEST(CrMath, KeepsThePathChosenForThisProcessor) {
    const double x = 0x1.8p-1, y = -0x1.3p3;
    const double e = cr_exp(x), p = cr_pow(x, y), t = cr_tanh(x);
    cr_path::Unary want_exp = cr_exp_portable, want_tanh = cr_tanh_portable;
    cr_path::Binary want_pow = cr_pow_portable;
#if QV_HAVE_FMA_KERNELS
    if (cpu::has_fma()) {
        want_exp = cr_exp_fma;
        want_pow = cr_pow_fma;
        want_tanh = cr_tanh_fma;
    }
#endif
    EXPECT_EQ(cr_path::exp.load(), want_exp);
    EXPECT_EQ(cr_path::pow.load(), want_pow);
    EXPECT_EQ(cr_path::tanh.load(), want_tanh);
    EXPECT_TRUE(same(e, cr_exp_portable(x)));
    EXPECT_TRUE(same(p, cr_pow_portable(x, y)));
    EXPECT_TRUE(same(t, cr_tanh_portable(x)));
}
