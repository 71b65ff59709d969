// Tiers, ladder handles and geometric ladders through the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support.hpp"

using namespace qvtest;

namespace {
// Failure messages name the index of the offending tier; these two prefixes are reused by cases
// failing at tier 0 or tier 1, with the rule text appended.
const std::string kAt0 = "invalid tier at index 0: ";
const std::string kAt1 = "invalid tier at index 1: ";
}  // namespace

TEST(TierNew, WritesExactlyTheFourValues) {
    // Each field starts at 9, so every assertion below shows that the call wrote that field rather
    // than leaving the old value.
    Tier t{9, 9, 9, 9};
    ASSERT_EQ(qv_tier_new(1, 2, 0, 1, &t), QV_STATUS_OK);
    EXPECT_EQ(t.epsilon, 1);
    EXPECT_EQ(t.delta, 2);
    EXPECT_EQ(t.p, 0);
    EXPECT_EQ(t.epsilon_ref, 1);
    // A subnormal epsilon and epsilon_ref with a negative p pass, because the rules ask only for
    // finite, positive values and a finite p.
    ASSERT_EQ(qv_tier_new(kSubnormal, 1, -3, kSubnormal, &t), QV_STATUS_OK);
}

TEST(TierNew, RulesInOrder) {
    // Each case breaks one or more rules, and the expected reason is that of the first rule in the
    // order epsilon, delta, epsilon < delta, p, epsilon_ref. Rows with several bad fields pin that
    // order: the all-NaN row reports epsilon, and {1, 2, NaN, 0} reports p rather than
    // epsilon_ref. -0.0 fails because it is not > 0.
    const struct {
        Tier t;
        const char *reason;
    } cases[] = {
        {{0, 2, 0, 1}, "epsilon must be finite and > 0"},
        {{-0.0, 2, 0, 1}, "epsilon must be finite and > 0"},
        {{kNaN, kNaN, 0, 1}, "epsilon must be finite and > 0"},
        {{kInf, 2, 0, 1}, "epsilon must be finite and > 0"},
        {{kNaN, kNaN, kNaN, kNaN}, "epsilon must be finite and > 0"},
        {{1, 0, 0, 1}, "delta must be finite and > 0"},
        {{1, kInf, 0, 1}, "delta must be finite and > 0"},
        {{2, 2, 0, 1}, "epsilon must be < delta"},
        {{3, 2, 0, 1}, "epsilon must be < delta"},
        {{1, 2, kInf, 1}, "p must be finite"},
        {{1, 2, kNaN, 0}, "p must be finite"},
        {{1, 2, 0, -1}, "epsilon_ref must be finite and > 0"},
        {{1, 2, 0, 0}, "epsilon_ref must be finite and > 0"},
    };
    for (const auto &c : cases) {
        // Out is prefilled with 7s; after each refusal its epsilon must still be 7, so a failing
        // call writes nothing.
        Tier out{7, 7, 7, 7};
        EXPECT_EQ(qv_tier_new(c.t.epsilon, c.t.delta, c.t.p, c.t.epsilon_ref, &out),
                  QV_STATUS_INVALID_ARGUMENT);
        // Single-tier validation reports itself as index 0, the same prefix the ladder constructor
        // gives its first tier.
        EXPECT_EQ(last_error(), kAt0 + c.reason);
        EXPECT_EQ(out.epsilon, 7);
    }
    // A null out wins over invalid values.
    EXPECT_EQ(qv_tier_new(kNaN, 0, 0, 0, nullptr), QV_STATUS_NULL_POINTER);
    // The null-pointer text carries no tier index.
    EXPECT_EQ(last_error(), "null pointer");
}

TEST(LadderNew, ValidatesInRuleOrder) {
    // A tier's own field rules are checked before its ordering against the previous tier. In the
    // third case epsilon 0.5 also falls below 1, yet the NaN delta is what gets reported. The
    // fourth case has epsilon rising from 1 to 2 but delta falling from 4 to 3.
    const struct {
        std::vector<Tier> tiers;
        std::string text;
    } cases[] = {
        {{{1, 2, 0, 1}, {1, 3, 0, 1}}, kAt1 + "epsilon values must be strictly increasing"},
        {{{1, 2, 0, 1}, {1.5, 2, 0, 1}}, kAt1 + "delta values must be strictly increasing"},
        {{{1, 2, 0, 1}, {0.5, kNaN, 0, 1}}, kAt1 + "delta must be finite and > 0"},
        {{{1, 4, 0, 1}, {2, 3, 0, 1}}, kAt1 + "delta values must be strictly increasing"},
        {{{1, 2, 0, 1}, {2, 3, 0, 1}, {3, 4, 0, 0}},
         "invalid tier at index 2: epsilon_ref must be finite and > 0"},
    };
    for (const auto &c : cases) {
        // The handle starts as a non-null address, its own location, so the null check below
        // proves that a failed construction writes null into out.
        Ladder *ladder = reinterpret_cast<Ladder *>(&ladder);
        EXPECT_EQ(qv_ladder_new(c.tiers.data(), c.tiers.size(), &ladder), QV_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(last_error(), c.text);
        EXPECT_EQ(ladder, nullptr);
    }
}

TEST(LadderNew, UnorderedPAndEpsilonRefAreValid) {
    // p falls from 5 to -5 and epsilon_ref from 1 to 0.1. Only epsilon and delta must increase
    // across tiers, so this ladder is accepted and passes validation again.
    const Tier tiers[] = {{1, 2, 5, 1}, {2, 3, -5, 0.1}};
    Ladder *ladder = nullptr;
    ASSERT_EQ(qv_ladder_new(tiers, 2, &ladder), QV_STATUS_OK);
    EXPECT_EQ(qv_validate_ladder(ladder), QV_STATUS_OK);
    qv_ladder_free(ladder);
}

TEST(LadderNew, NullAndEmptyInputs) {
    // An address distinct from null lets each case tell whether the call wrote out at all.
    Ladder *sentinel = reinterpret_cast<Ladder *>(&sentinel);
    Ladder *ladder = sentinel;
    // Zero tiers with a null array count as an empty ladder, not a null pointer: the count is
    // checked before the pointer, and out is cleared to null.
    EXPECT_EQ(qv_ladder_new(nullptr, 0, &ladder), QV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(last_error(), "ladder must contain at least one tier");
    EXPECT_EQ(ladder, nullptr);

    ladder = sentinel;
    // A non-zero count with a null array is a null pointer, and out keeps the sentinel, unlike the
    // empty-ladder failure above.
    EXPECT_EQ(qv_ladder_new(nullptr, 2, &ladder), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(last_error(), "null pointer");
    EXPECT_EQ(ladder, sentinel);

    const Tier t[] = {{1, 2, 0, 1}};
    EXPECT_EQ(qv_ladder_new(t, 1, nullptr), QV_STATUS_NULL_POINTER);
}

TEST(LadderHandle, CopiesTheTiersAndReportsItsLength) {
    std::vector<Tier> tiers = {{1, 2, 0, 1}, {2, 4, 1, 1}, {4, 8, 2, 1}};
    Ladder *ladder = nullptr;
    ASSERT_EQ(qv_ladder_new(tiers.data(), tiers.size(), &ladder), QV_STATUS_OK);
    tiers.assign(3, Tier{kNaN, kNaN, kNaN, kNaN});  // the handle keeps its own copy
    size_t len = 0;
    // Length and validation come from the handle's copy; had it kept a pointer into the vector,
    // the NaN tiers just written would fail validation.
    ASSERT_EQ(qv_ladder_len(ladder, &len), QV_STATUS_OK);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(qv_validate_ladder(ladder), QV_STATUS_OK);

    // Each null argument to the length and validation readers is refused, and freeing a null
    // handle must not crash.
    EXPECT_EQ(qv_ladder_len(ladder, nullptr), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(last_error(), "null pointer");
    EXPECT_EQ(qv_ladder_len(nullptr, &len), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(qv_validate_ladder(nullptr), QV_STATUS_NULL_POINTER);
    qv_ladder_free(ladder);
    qv_ladder_free(nullptr);
}

TEST(LadderHandle, CustomLadderIsTheSameEntryPoint) {
    // That both names are one address in the export table is checked by the
    // loading tests, through the loader.
    const Tier bad[] = {{1, 2, 0, 1}, {1, 3, 0, 1}};
    Ladder *ladder = nullptr;
    // The same bad tiers as the first ladder_new case give the same status and message.
    EXPECT_EQ(qv_custom_ladder(bad, 2, &ladder), QV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(last_error(), kAt1 + "epsilon values must be strictly increasing");
}

TEST(GeometricLadder, GeneratesByPowerPerIndex) {
    // Five slots are prefilled with -1 but only three tiers are requested: the capacity may exceed
    // count, and the extra slots must stay unwritten.
    Sentinel<Tier> out(5, Tier{-1, -1, -1, -1});
    // The arguments are epsilon0 1, delta0 2, ratio 2, count 3, p 1 and epsilon_ref 1. Tier i gets
    // 1·2^i and 2·2^i, giving 1/2, 2/4 and 4/8, with p and epsilon_ref copied unchanged.
    ASSERT_EQ(qv_geometric_ladder(1, 2, 2, 3, 1, 1, out.ptr(), 5), QV_STATUS_OK);
    const Tier expected[] = {{1, 2, 1, 1}, {2, 4, 1, 1}, {4, 8, 1, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out.data[i].epsilon, expected[i].epsilon);
        EXPECT_EQ(out.data[i].delta, expected[i].delta);
        EXPECT_EQ(out.data[i].p, 1);
        EXPECT_EQ(out.data[i].epsilon_ref, 1);
    }
    EXPECT_TRUE(out.untouched(3));
    Ladder *ladder = nullptr;
    // The generated tiers must also be accepted by the ladder constructor.
    ASSERT_EQ(qv_ladder_new(out.ptr(), 3, &ladder), QV_STATUS_OK);
    qv_ladder_free(ladder);

    // ratio^i comes from pow on each index, not from repeated multiplication.
    std::vector<Tier> many(40);
    // Over forty steps of ratio 1.1, a running product accumulates rounding, so bit equality with
    // a fresh power at every index tells the two methods apart.
    ASSERT_EQ(qv_geometric_ladder(0.1, 0.3, 1.1, 40, 0, 1, many.data(), 40), QV_STATUS_OK);
    for (size_t i = 0; i < 40; ++i) {
        // The reference power in extended precision, rounded once to double:
        // the library's pow is correctly rounded, a platform's pow may not be.
        const double f = static_cast<double>(std::pow(static_cast<long double>(1.1), static_cast<long double>(i)));
        // Bits are compared, not values, so a difference in the last place fails the test.
        EXPECT_EQ(bits(many[i].epsilon), bits(0.1 * f)) << i;
        EXPECT_EQ(bits(many[i].delta), bits(f * 0.3)) << i;
    }
}

TEST(GeometricLadder, ChecksInOrderAndLeavesOutputOnFailure) {
    // Each row gives the arguments, whether out is null, the capacity, the expected status and the
    // message. Capacity is checked first (row one also has a NaN ratio). An empty count wins over
    // a null out. The ratio is checked even when only one tier is asked for. Tier rules come last.
    const struct {
        double e0, d0, ratio;
        size_t count;
        double p, ref;
        bool null_out;
        size_t capacity;
        Status status;
        std::string text;
    } cases[] = {
        {1, 2, kNaN, 3, 1, 1, true, 2, 3, "output buffer too small: need 3, got 2"},
        {1, 2, 2, 1, 1, 1, true, 1, 1, "null pointer"},
        {1, 2, 2, 0, 1, 1, true, 0, 2, "ladder must contain at least one tier"},
        {1, 2, 1, 3, 1, 1, false, 3, 2, "invalid argument: ratio must be finite and > 1"},
        {1, 2, 0.5, 3, 1, 1, false, 3, 2, "invalid argument: ratio must be finite and > 1"},
        {1, 2, 0, 3, 1, 1, false, 3, 2, "invalid argument: ratio must be finite and > 1"},
        {1, 2, -2, 3, 1, 1, false, 3, 2, "invalid argument: ratio must be finite and > 1"},
        {1, 2, kInf, 3, 1, 1, false, 3, 2, "invalid argument: ratio must be finite and > 1"},
        {1, 2, 1, 1, 1, 1, false, 3, 2, "invalid argument: ratio must be finite and > 1"},
        {2, 2, 2, 3, 1, 1, false, 3, 2, kAt0 + "epsilon must be < delta"},
        {1, 2, 2, 3, kNaN, 1, false, 3, 2, kAt0 + "p must be finite"},
        {1, 2, 2, 3, 1, 0, false, 3, 2, kAt0 + "epsilon_ref must be finite and > 0"},
        // 2 * 10^308 overflows: the field rule at that tier's own index.
        {1, 2, 10, 400, 1, 1, false, 400, 2, "invalid tier at index 308: delta must be finite and > 0"},
        // Rounding makes neighbouring epsilons equal: an ordering rule.
        {kSubnormal, 1, 1.0000000000000002, 3, 0, 1, false, 3, 2,
         kAt1 + "epsilon values must be strictly increasing"},
    };
    for (const auto &c : cases) {
        // 400 slots, enough for the largest count, are all prefilled; every failing row must leave
        // every one of them as it was.
        Sentinel<Tier> out(400, Tier{-1, -1, -1, -1});
        EXPECT_EQ(qv_geometric_ladder(c.e0, c.d0, c.ratio, c.count, c.p, c.ref,
                                      c.null_out ? nullptr : out.ptr(), c.capacity),
                  c.status)
            << c.text;
        // The message must match exactly, including the tier index for per-tier failures.
        EXPECT_EQ(last_error(), c.text);
        EXPECT_TRUE(out.untouched());
    }
}

TEST(GeometricLadder, SizesThatCannotBeHadAreContained) {
    // The temporary tiers are built before anything is written, so a caller
    // asking for more tiers than memory can hold gets 255 and "panic", with
    // its array untouched, and the library keeps working.
    std::vector<size_t> counts = {size_t{1} << 59, ~size_t{0}};     // byte size not expressible
    if (kRealOutOfMemoryThrows) counts.push_back(size_t{1} << 55);  // 1 EiB: allocation fails
    for (size_t count : counts) {
        Sentinel<Tier> out(2, Tier{-1, -1, -1, -1});
        EXPECT_EQ(qv_geometric_ladder(1, 2, 2, count, 1, 1, out.ptr(), count), QV_STATUS_PANIC);
        EXPECT_EQ(last_error(), "panic");
        EXPECT_TRUE(out.untouched());
    }
    // A normal call afterwards shows that the failed attempts left the library usable.
    Tier t[1];
    EXPECT_EQ(qv_geometric_ladder(1, 2, 2, 1, 1, 1, t, 1), QV_STATUS_OK);
}
