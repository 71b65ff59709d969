// Coverage meters through the C interface: construction, observation, the
// caller's distance function and the queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support.hpp"

using namespace qvtest;

namespace {

const std::string kBadEpsilon = "invalid argument: coverage epsilons must be finite and positive";

// A meter released at the end of the scope.
struct Meter {
    CoverageMeter *ptr = nullptr;
    Meter() = default;
    // A meter with a built-in metric that must be accepted.
    Meter(std::vector<double> eps, size_t dimension, uint32_t metric) {
        EXPECT_EQ(qv_coverage_meter_new(eps.data(), eps.size(), dimension, metric, &ptr), QV_STATUS_OK);
    }
    // A meter with a caller's distance function.
    Meter(std::vector<double> eps, size_t dimension, qv_coverage_distance_fn fn, void *context) {
        EXPECT_EQ(
            qv_coverage_meter_new_with_callback(eps.data(), eps.size(), dimension, fn, context, &ptr),
            QV_STATUS_OK);
    }
    Meter(const Meter &) = delete;
    Meter &operator=(const Meter &) = delete;
    ~Meter() { qv_coverage_meter_free(ptr); }
};

CoverageMeter *const kPlanted = reinterpret_cast<CoverageMeter *>(std::uintptr_t{0x1000});

std::vector<uint8_t> observe(CoverageMeter *m, const std::vector<double> &state) {
    size_t tiers = 0;
    EXPECT_EQ(qv_coverage_meter_tier_count(m, &tiers), QV_STATUS_OK);
    std::vector<uint8_t> flags(tiers, 0xEE);
    size_t len = 0;
    EXPECT_EQ(qv_coverage_meter_observe(m, state.data(), state.size(), flags.data(), flags.size(), &len),
              QV_STATUS_OK);
    EXPECT_EQ(len, tiers);
    return flags;
}

std::vector<size_t> counts(const CoverageMeter *m) {
    size_t tiers = 0;
    EXPECT_EQ(qv_coverage_meter_tier_count(m, &tiers), QV_STATUS_OK);
    std::vector<size_t> out(tiers, 999);
    size_t len = 0;
    EXPECT_EQ(qv_coverage_meter_counts(m, out.data(), out.size(), &len), QV_STATUS_OK);
    EXPECT_EQ(len, tiers);
    return out;
}

size_t stored(const CoverageMeter *m) {
    size_t n = 999;
    EXPECT_EQ(qv_coverage_meter_unique_representatives(m, &n), QV_STATUS_OK);
    return n;
}

double first_coordinate_distance(const double *r, const double *s, size_t, void *) {
    return std::fabs(r[0] - s[0]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TEST(CoverageMeterNew, AcceptsUnorderedRepeatedAndSubnormalEpsilons) {
    const struct {
        std::vector<double> eps;
        size_t dimension;
        uint32_t metric;
    } cases[] = {
        {{0.5, 0.1, 0.5}, 3, QV_METRIC_EUCLIDEAN},
        {{kSubnormal}, 1, QV_METRIC_ABSOLUTE},
        {{kMax, 1e-300}, 1000, QV_METRIC_EUCLIDEAN},
    };
    for (const auto &c : cases) {
        Meter m(c.eps, c.dimension, c.metric);
        ASSERT_NE(m.ptr, nullptr);
        size_t tiers = 0;
        EXPECT_EQ(qv_coverage_meter_tier_count(m.ptr, &tiers), QV_STATUS_OK);
        EXPECT_EQ(tiers, c.eps.size());
        EXPECT_EQ(stored(m.ptr), 0u);
        EXPECT_EQ(counts(m.ptr), std::vector<size_t>(c.eps.size(), 0));
    }
}

TEST(CoverageMeterNew, FailuresInOrder) {
    const double good[] = {1.0, 0.5};
    const double bad_third[] = {1.0, 0.5, -0.0};
    const struct {
        const double *eps;
        size_t count;
        size_t dimension;
        uint32_t metric;
        Status status;
        std::string text;
    } cases[] = {
        {nullptr, 2, 0, 7, QV_STATUS_NULL_POINTER, "null pointer"},
        {nullptr, 0, 0, 7, QV_STATUS_INVALID_ARGUMENT, "coverage state dimension must be > 0"},
        {good, 2, 0, 7, QV_STATUS_INVALID_ARGUMENT, "coverage state dimension must be > 0"},
        {nullptr, 0, 2, 1, QV_STATUS_INVALID_ARGUMENT, "absolute metric requires dimension 1"},
        {good, 2, 2, 1, QV_STATUS_INVALID_ARGUMENT, "absolute metric requires dimension 1"},
        {nullptr, 0, 1, 2, QV_STATUS_INVALID_ARGUMENT, "unknown metric id"},
        {good, 2, 3, 0xFFFFFFFF, QV_STATUS_INVALID_ARGUMENT, "unknown metric id"},
        {nullptr, 0, 3, 0, QV_STATUS_INVALID_ARGUMENT, "ladder must contain at least one tier"},
        {good, 0, 1, 1, QV_STATUS_INVALID_ARGUMENT, "ladder must contain at least one tier"},
        {bad_third, 3, 1, 1, QV_STATUS_INVALID_ARGUMENT, kBadEpsilon},
    };
    for (const auto &c : cases) {
        CoverageMeter *out = kPlanted;
        EXPECT_EQ(qv_coverage_meter_new(c.eps, c.count, c.dimension, c.metric, &out), c.status)
            << c.text;
        EXPECT_EQ(last_error(), c.text);
        EXPECT_EQ(out, nullptr) << "the handle is set to null first";
    }
    for (double e : {0.0, -0.0, -1.0, kNaN, kInf, -kInf}) {
        const double eps[] = {0.5, e};
        CoverageMeter *out = kPlanted;
        EXPECT_EQ(qv_coverage_meter_new(eps, 2, 2, QV_METRIC_EUCLIDEAN, &out),
                  QV_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(last_error(), kBadEpsilon);
        EXPECT_EQ(out, nullptr);
    }
    // A null out_meter is checked first of all.
    EXPECT_EQ(qv_coverage_meter_new(nullptr, 1, 0, 9, nullptr), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(last_error(), "null pointer");
}

TEST(CoverageMeterNewWithCallback, FailuresInOrder) {
    const double good[] = {1.0};
    const double bad[] = {kNaN};
    const qv_coverage_distance_fn fn = first_coordinate_distance;
    const struct {
        const double *eps;
        size_t count;
        size_t dimension;
        qv_coverage_distance_fn fn;
        Status status;
        std::string text;
    } cases[] = {
        {nullptr, 1, 0, nullptr, QV_STATUS_NULL_POINTER, "null pointer"},
        {good, 1, 0, nullptr, QV_STATUS_NULL_POINTER, "null pointer"},
        {nullptr, 0, 0, fn, QV_STATUS_INVALID_ARGUMENT, "coverage state dimension must be > 0"},
        {nullptr, 0, 7, fn, QV_STATUS_INVALID_ARGUMENT, "ladder must contain at least one tier"},
        {bad, 1, 7, fn, QV_STATUS_INVALID_ARGUMENT, kBadEpsilon},
    };
    for (const auto &c : cases) {
        CoverageMeter *out = kPlanted;
        EXPECT_EQ(qv_coverage_meter_new_with_callback(c.eps, c.count, c.dimension, c.fn, nullptr, &out),
                  c.status)
            << c.text;
        EXPECT_EQ(last_error(), c.text);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(qv_coverage_meter_new_with_callback(good, 1, 1, fn, nullptr, nullptr),
              QV_STATUS_NULL_POINTER);

    // Any dimension is accepted: there is no metric id.
    Meter m;
    ASSERT_EQ(qv_coverage_meter_new_with_callback(good, 1, 5, fn, nullptr, &m.ptr), QV_STATUS_OK);
}

TEST(CoverageMeterNew, UnexpressibleDimensionIsAContainedFault) {
    const double eps[] = {1.0};
    std::vector<size_t> dims = {SIZE_MAX, SIZE_MAX / 8 + 1, size_t{PTRDIFF_MAX} / 8 + 1};
    if (kRealOutOfMemoryThrows) dims.push_back(size_t{1} << 58);  // expressible, but not to be had
    for (size_t dim : dims) {
        CoverageMeter *out = kPlanted;
        EXPECT_EQ(qv_coverage_meter_new(eps, 1, dim, QV_METRIC_EUCLIDEAN, &out), QV_STATUS_PANIC) << dim;
        EXPECT_EQ(last_error(), "panic");
        EXPECT_EQ(out, nullptr);
        out = kPlanted;
        EXPECT_EQ(
            qv_coverage_meter_new_with_callback(eps, 1, dim, first_coordinate_distance, nullptr, &out),
            QV_STATUS_PANIC);
        EXPECT_EQ(out, nullptr);
    }
    // The library stays usable.
    Meter m;
    EXPECT_EQ(qv_coverage_meter_new(eps, 1, 1, QV_METRIC_ABSOLUTE, &m.ptr), QV_STATUS_OK);
}

TEST(CoverageMeterFree, AcceptsNullAndLeavesTheErrorText) {
    plant_error_text();
    qv_coverage_meter_free(nullptr);
    EXPECT_EQ(last_error(), "null pointer");
}

// ---------------------------------------------------------------------------
// Observation

TEST(CoverageObserve, WorkedSequenceWithTheAbsoluteMetric) {
    Meter m({1.0, 0.1}, 1, QV_METRIC_ABSOLUTE);
    EXPECT_EQ(observe(m.ptr, {0.0}), (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(counts(m.ptr), (std::vector<size_t>{1, 1}));
    EXPECT_EQ(observe(m.ptr, {0.5}), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(counts(m.ptr), (std::vector<size_t>{1, 2}));
    EXPECT_EQ(stored(m.ptr), 2u);
    // Tier 1 holds both states: 0.45 is within 0.1 of the second one only.
    EXPECT_EQ(observe(m.ptr, {0.45}), (std::vector<uint8_t>{0, 0}));
    // The same state again is covered everywhere and stores nothing.
    EXPECT_EQ(observe(m.ptr, {0.5}), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(counts(m.ptr), (std::vector<size_t>{1, 2}));
    EXPECT_EQ(stored(m.ptr), 2u);
}

TEST(CoverageObserve, DistanceEqualToEpsilonDoesNotCover) {
    // (0,0)-(0.375,0.5) is exactly 0.625 in binary floating point.
    Meter m({0.625, 0.625000000000001, 0.6249999999999999}, 2, QV_METRIC_EUCLIDEAN);
    observe(m.ptr, {0.0, 0.0});
    EXPECT_EQ(observe(m.ptr, {0.375, 0.5}), (std::vector<uint8_t>{1, 0, 1}));

    Meter a({0.25}, 1, QV_METRIC_ABSOLUTE);
    observe(a.ptr, {1.0});
    EXPECT_EQ(observe(a.ptr, {0.75}), (std::vector<uint8_t>{1}));
    EXPECT_EQ(observe(a.ptr, {0.5000000000000001}), (std::vector<uint8_t>{0}));
}

TEST(CoverageObserve, NonFiniteStates) {
    Meter m({1.0, 1e-3}, 2, QV_METRIC_EUCLIDEAN);
    observe(m.ptr, {0.0, 0.0});
    // NaN is closer than any epsilon: covered wherever a member exists.
    EXPECT_EQ(observe(m.ptr, {kNaN, 5.0}), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(observe(m.ptr, {1e300, kNaN}), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(stored(m.ptr), 1u);
    // An infinite coordinate is infinitely far from finite members...
    EXPECT_EQ(observe(m.ptr, {kInf, 0.0}), (std::vector<uint8_t>{1, 1}));
    // ...and at NaN distance from itself (inf - inf).
    EXPECT_EQ(observe(m.ptr, {kInf, 0.0}), (std::vector<uint8_t>{0, 0}));
    // A difference whose square overflows is an infinite distance.
    EXPECT_EQ(observe(m.ptr, {-1e200, 0.0}), (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(stored(m.ptr), 3u);

    // A NaN first state is stored, and then covers everything.
    Meter n({1.0, 1e-3}, 2, QV_METRIC_EUCLIDEAN);
    EXPECT_EQ(observe(n.ptr, {kNaN, kNaN}), (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(observe(n.ptr, {7.0, 7.0}), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(stored(n.ptr), 1u);
}

TEST(CoverageObserve, FailuresInOrderChangeNothing) {
    Meter m({1.0, 0.1, 0.01}, 2, QV_METRIC_EUCLIDEAN);
    observe(m.ptr, {0.0, 0.0});
    const double s2[] = {5.0, 5.0};
    const double s3[] = {5.0, 5.0, 5.0};
    const struct {
        CoverageMeter *meter;
        const double *state;
        size_t state_len;
        bool admitted_null;
        size_t capacity;
        bool out_len_null;
        Status status;
        std::string text;
        size_t out_len;  // expected; 77 = untouched
    } cases[] = {
        {nullptr, s2, 2, false, 3, false, QV_STATUS_NULL_POINTER, "null pointer", 77},
        {m.ptr, s2, 2, false, 3, true, QV_STATUS_NULL_POINTER, "null pointer", 77},
        {m.ptr, nullptr, 9, true, 2, false, QV_STATUS_BUFFER_TOO_SMALL,
         "output buffer too small: need 3, got 2", 3},
        {m.ptr, s2, 2, true, 0, false, QV_STATUS_BUFFER_TOO_SMALL,
         "output buffer too small: need 3, got 0", 3},
        {m.ptr, nullptr, 2, true, 3, false, QV_STATUS_NULL_POINTER, "null pointer", 3},
        // A null state of the wrong length: the pointer is checked first.
        {m.ptr, nullptr, 5, false, 3, false, QV_STATUS_NULL_POINTER, "null pointer", 3},
        {m.ptr, nullptr, 0, true, 3, false, QV_STATUS_INVALID_ARGUMENT,
         "shape mismatch for coverage state dimension: expected 2, got 0", 3},
        {m.ptr, s3, 3, true, 3, false, QV_STATUS_INVALID_ARGUMENT,
         "shape mismatch for coverage state dimension: expected 2, got 3", 3},
        {m.ptr, s2, 2, true, 3, false, QV_STATUS_NULL_POINTER, "null pointer", 3},
    };
    for (const auto &c : cases) {
        Sentinel<uint8_t> admitted(4, 0xAB);
        size_t out_len = 77;
        EXPECT_EQ(qv_coverage_meter_observe(c.meter, c.state, c.state_len,
                                            c.admitted_null ? nullptr : admitted.ptr(), c.capacity,
                                            c.out_len_null ? nullptr : &out_len),
                  c.status)
            << c.text;
        EXPECT_EQ(last_error(), c.text);
        EXPECT_EQ(out_len, c.out_len);
        EXPECT_TRUE(admitted.untouched());
    }
    EXPECT_EQ(counts(m.ptr), (std::vector<size_t>{1, 1, 1}));
    EXPECT_EQ(stored(m.ptr), 1u);

    // On a meter of dimension 1 an empty null state is a shape mismatch.
    Meter d1({1.0}, 1, QV_METRIC_ABSOLUTE);
    uint8_t flag = 0xAB;
    size_t len = 0;
    EXPECT_EQ(qv_coverage_meter_observe(d1.ptr, nullptr, 0, &flag, 1, &len), QV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(last_error(), "shape mismatch for coverage state dimension: expected 1, got 0");
    EXPECT_EQ(flag, 0xAB);
    EXPECT_EQ(stored(d1.ptr), 0u);
}

TEST(CoverageObserve, WritesOnlyTheTierCountBytes) {
    Meter m({1.0, 2.0}, 1, QV_METRIC_EUCLIDEAN);
    Sentinel<uint8_t> admitted(6, 0xAB);
    size_t len = 0;
    const double s[] = {3.0};
    ASSERT_EQ(qv_coverage_meter_observe(m.ptr, s, 1, admitted.ptr(), 6, &len), QV_STATUS_OK);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(admitted.data[0], 1);
    EXPECT_EQ(admitted.data[1], 1);
    EXPECT_TRUE(admitted.untouched(2));
    // A success leaves an earlier failure text in place.
    plant_error_text();
    ASSERT_EQ(qv_coverage_meter_observe(m.ptr, s, 1, admitted.ptr(), 6, &len), QV_STATUS_OK);
    EXPECT_EQ(last_error(), "null pointer");
}

// ---------------------------------------------------------------------------
// The caller's distance function

namespace {

// States are (value, label); the distance is |value difference| unless a
// forced result is set, and each call is recorded as (representative label,
// state label).
struct Recorder {
    std::vector<std::pair<int, int>> calls;
    bool force = false;
    double forced = 0.0;
    size_t dimension_seen = 0;
    CoverageMeter *reenter = nullptr;
    Status reentry_status = 0;
};

double recording_distance(const double *r, const double *s, size_t dimension, void *context) {
    auto *rec = static_cast<Recorder *>(context);
    rec->calls.emplace_back(static_cast<int>(r[1]), static_cast<int>(s[1]));
    rec->dimension_seen = dimension;
    if (rec->reenter != nullptr) {
        const double other[] = {100.0, 100.0};
        uint8_t flags[8];
        size_t len = 0;
        rec->reentry_status = qv_coverage_meter_observe(rec->reenter, other, 2, flags, 8, &len);
    }
    return rec->force ? rec->forced : std::fabs(r[0] - s[0]);
}

using Calls = std::vector<std::pair<int, int>>;

}  // namespace

TEST(CoverageCallback, CalledRepresentativeFirstInWalkOrderOncePerStoredState) {
    Recorder rec;
    Meter m({1.0, 0.25}, 2, recording_distance, &rec);

    // First observation: no members, no calls.
    EXPECT_EQ(observe(m.ptr, {0.0, 0}), (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(rec.calls, Calls{});
    // Tier 0 measures state 0; tier 1 takes the cached distance.
    EXPECT_EQ(observe(m.ptr, {0.5, 1}), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(rec.calls, (Calls{{0, 1}}));
    EXPECT_EQ(rec.dimension_seen, 2u);
    // Tier 0 measures state 0; tier 1 starts at its newest member, state 1,
    // which covers: the walk stops there.
    rec.calls.clear();
    EXPECT_EQ(observe(m.ptr, {0.6, 2}), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(rec.calls, (Calls{{0, 2}, {1, 2}}));
    // Admitted everywhere: every stored state measured exactly once.
    rec.calls.clear();
    EXPECT_EQ(observe(m.ptr, {2.0, 3}), (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(rec.calls, (Calls{{0, 3}, {1, 3}}));
    // Tier 0 is [0, 3]: the newest covers. Tier 1 is [0, 1, 3]: 3 from the
    // cache, then 1 and 0 are measured once each and none covers.
    rec.calls.clear();
    EXPECT_EQ(observe(m.ptr, {1.3, 4}), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(rec.calls, (Calls{{3, 4}, {1, 4}, {0, 4}}));
    EXPECT_EQ(counts(m.ptr), (std::vector<size_t>{2, 4}));
    EXPECT_EQ(stored(m.ptr), 4u);

    // Releasing the meter does not call the function.
    rec.calls.clear();
    qv_coverage_meter_free(m.ptr);
    m.ptr = nullptr;
    EXPECT_EQ(rec.calls, Calls{});
}

TEST(CoverageCallback, ResultIsUsedUnchanged) {
    const struct {
        double result;
        uint8_t admitted;
    } cases[] = {
        {kNaN, 0}, {-1.0, 0}, {-kInf, 0}, {-0.0, 0}, {0.4999999999999999, 0},
        {0.5, 1},  {kInf, 1}, {1e300, 1},
    };
    for (const auto &c : cases) {
        Recorder rec;
        Meter m({0.5}, 2, recording_distance, &rec);
        observe(m.ptr, {0.0, 0});
        rec.force = true;
        rec.forced = c.result;
        EXPECT_EQ(observe(m.ptr, {0.0, 1}), (std::vector<uint8_t>{c.admitted})) << c.result;
        EXPECT_EQ(rec.calls.size(), 1u);
    }
}

TEST(CoverageCallback, CallingBackIntoTheSameMeterIsRefused) {
    Recorder rec;
    Meter m({1.0}, 2, recording_distance, &rec);
    observe(m.ptr, {0.0, 0});
    rec.reenter = m.ptr;
    EXPECT_EQ(observe(m.ptr, {5.0, 1}), (std::vector<uint8_t>{1}));
    EXPECT_EQ(rec.reentry_status, QV_STATUS_PANIC);
    EXPECT_EQ(rec.calls, (Calls{{0, 1}}));
    EXPECT_EQ(stored(m.ptr), 2u);
    // The meter is usable afterwards.
    rec.reenter = nullptr;
    EXPECT_EQ(observe(m.ptr, {5.5, 2}), (std::vector<uint8_t>{0}));
}

// ---------------------------------------------------------------------------
// Members close to epsilon at large coordinates

namespace {

// The Euclidean distance as the library computes it, from the caller's side.
double same_euclidean(const double *r, const double *s, size_t n, void *) {
    double sum = -0.0;
    for (size_t i = 0; i < n; ++i) sum = sum + (r[i] - s[i]) * (r[i] - s[i]);
    return std::sqrt(sum);
}

}  // namespace

// A meter with a built-in metric may search its members by cells; one with a
// caller's distance function walks them all. With the same distance both must
// admit the same states. The pair below is where a cell search without room
// for rounding goes wrong. With epsilon 0.7 and cells w epsilons wide, the
// state's scaled coordinate q = s * (1 / 0.7) / w is -2^j + 1/w - 2^(j-53)
// (j = 36 for w = 2, j = 37 for w = 1), so the lower end of its reach,
// q - 1/w = -2^j - 2^(j-53), is a tie between two doubles and rounds up onto
// -2^j. The member is 0.6999969482421875 away, closer than epsilon, and its
// scaled coordinate lies below -2^j: a lookup that starts at the rounded end
// skips its cell. Only at large coordinates is the rounding error (up to
// 2^(j-53) cells) big enough to cross a cell border this way.
TEST(CoverageGrid, MemberJustInsideEpsilonAtLargeCoordinates) {
    const double eps = 0.7;
    const double s = -96207267429.70001, r = -96207267430.40001;
    ASSERT_LT(std::fabs(r - s), eps);
    const struct {
        size_t dim;
        uint32_t metric;
    } shapes[] = {
        {1, QV_METRIC_EUCLIDEAN}, {1, QV_METRIC_ABSOLUTE},  {2, QV_METRIC_EUCLIDEAN},
        {3, QV_METRIC_EUCLIDEAN}, {4, QV_METRIC_EUCLIDEAN}, {6, QV_METRIC_EUCLIDEAN},
    };
    for (const auto &shape : shapes) {
        SCOPED_TRACE(testing::Message() << "dim " << shape.dim << " metric " << shape.metric);
        Meter cells({eps}, shape.dim, shape.metric);
        Meter walk({eps}, shape.dim, same_euclidean, nullptr);
        // Enough members spread over enough cells for a search by cells to
        // pay off, then the member, one more far away (the newest member is
        // always measured first), then the state: the pair differs on the
        // first coordinate only.
        std::vector<std::vector<double>> states;
        for (int k = 1; k <= 80; ++k) states.push_back(std::vector<double>(shape.dim, 1000.0 * k));
        std::vector<double> member(shape.dim, 0.0), state(shape.dim, 0.0);
        member[0] = r;
        state[0] = s;
        states.push_back(member);
        states.push_back(std::vector<double>(shape.dim, -5000.0));
        for (const auto &admitted : states) {
            ASSERT_EQ(observe(walk.ptr, admitted), std::vector<uint8_t>{1});
            ASSERT_EQ(observe(cells.ptr, admitted), std::vector<uint8_t>{1});
        }
        EXPECT_EQ(observe(walk.ptr, state), std::vector<uint8_t>{0});
        EXPECT_EQ(observe(cells.ptr, state), std::vector<uint8_t>{0});
        EXPECT_EQ(stored(cells.ptr), states.size());
    }
}

// ---------------------------------------------------------------------------
// Queries

TEST(CoverageQueries, FailuresAndOutputConvention) {
    Meter m({1.0, 0.1}, 1, QV_METRIC_ABSOLUTE);
    observe(m.ptr, {0.0});

    size_t len = 77;
    EXPECT_EQ(qv_coverage_meter_counts(m.ptr, nullptr, 0, &len), QV_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(last_error(), "output buffer too small: need 2, got 0");
    EXPECT_EQ(len, 2u);
    Sentinel<size_t> out(4, 55);
    EXPECT_EQ(qv_coverage_meter_counts(m.ptr, out.ptr(), 1, &len), QV_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(last_error(), "output buffer too small: need 2, got 1");
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(qv_coverage_meter_counts(m.ptr, nullptr, 2, &len), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(last_error(), "null pointer");
    len = 77;
    EXPECT_EQ(qv_coverage_meter_counts(nullptr, out.ptr(), 4, &len), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(len, 77u);
    EXPECT_EQ(qv_coverage_meter_counts(m.ptr, out.ptr(), 4, nullptr), QV_STATUS_NULL_POINTER);
    EXPECT_TRUE(out.untouched());

    ASSERT_EQ(qv_coverage_meter_counts(m.ptr, out.ptr(), 4, &len), QV_STATUS_OK);
    EXPECT_EQ(out.data[0], 1u);
    EXPECT_EQ(out.data[1], 1u);
    EXPECT_TRUE(out.untouched(2));

    size_t n = 77;
    for (auto query : {qv_coverage_meter_tier_count, qv_coverage_meter_unique_representatives}) {
        EXPECT_EQ(query(nullptr, &n), QV_STATUS_NULL_POINTER);
        EXPECT_EQ(last_error(), "null pointer");
        EXPECT_EQ(query(m.ptr, nullptr), QV_STATUS_NULL_POINTER);
        EXPECT_EQ(n, 77u);
    }
}

// ---------------------------------------------------------------------------
// Randomized check against a brute-force model

namespace {

// Every member of a tier is compared, in no particular order: for these
// metrics the outcome does not depend on the order of the walk.
struct Model {
    std::vector<double> eps;
    bool absolute = false;
    std::vector<std::vector<double>> states;
    std::vector<std::vector<size_t>> members;

    double distance(const std::vector<double> &r, const std::vector<double> &s) const {
        if (absolute) return std::fabs(r[0] - s[0]);
        double sum = -0.0;
        for (size_t i = 0; i < r.size(); ++i) sum = sum + (r[i] - s[i]) * (r[i] - s[i]);
        return std::sqrt(sum);
    }

    std::vector<uint8_t> observe(const std::vector<double> &s) {
        members.resize(eps.size());
        std::vector<uint8_t> flags(eps.size());
        bool any = false;
        for (size_t i = 0; i < eps.size(); ++i) {
            bool covered = false;
            for (size_t k : members[i]) covered = covered || !(distance(states[k], s) >= eps[i]);
            flags[i] = covered ? 0 : 1;
            any = any || !covered;
        }
        if (any) {
            states.push_back(s);
            for (size_t i = 0; i < eps.size(); ++i)
                if (flags[i] != 0) members[i].push_back(states.size() - 1);
        }
        return flags;
    }

    std::vector<size_t> counts() const {
        std::vector<size_t> c;
        for (const auto &m : members) c.push_back(m.size());
        return c;
    }
};

// A walk on a grid of 1/8 with occasional jumps, repeats, NaN and infinite
// states: differences are exact, so distances tie with epsilons such as
// 0.25 or 0.625 (= |(0.375, 0.5)|).
std::vector<std::vector<double>> stream(std::mt19937_64 &rng, size_t dim, size_t n) {
    std::uniform_int_distribution<int> step(-3, 3), pick(0, 99), jump(-40, 40);
    std::vector<std::vector<double>> out;
    std::vector<double> at(dim, 0.0);
    for (size_t t = 0; t < n; ++t) {
        const int p = pick(rng);
        if (p < 5 && !out.empty()) {
            out.push_back(out[std::uniform_int_distribution<size_t>(0, out.size() - 1)(rng)]);
            continue;
        }
        for (auto &x : at) x += (p < 10 ? jump(rng) : step(rng)) * 0.125;
        auto s = at;
        if (t > 0 && p == 99) s[0] = kNaN;
        if (t > 0 && p == 98) s[dim - 1] = -kInf;
        out.push_back(s);
    }
    return out;
}

}  // namespace

TEST(CoverageModel, RandomStreamsMatchTheBruteForceModel) {
    const std::vector<double> eps = {0.5, 0.125, 0.5, 2.0, 0.625, 0.25, 1e-9};
    std::mt19937_64 rng(20240611);
    const struct {
        size_t dim;
        uint32_t metric;
        bool callback;
    } shapes[] = {
        {1, QV_METRIC_ABSOLUTE, false},  {1, QV_METRIC_EUCLIDEAN, false},
        {2, QV_METRIC_EUCLIDEAN, false}, {3, QV_METRIC_EUCLIDEAN, false},
        {2, QV_METRIC_EUCLIDEAN, true},
    };
    struct Euclid {
        static double fn(const double *r, const double *s, size_t n, void *) {
            double sum = -0.0;
            for (size_t i = 0; i < n; ++i) sum = sum + (r[i] - s[i]) * (r[i] - s[i]);
            return std::sqrt(sum);
        }
    };
    for (const auto &shape : shapes) {
        SCOPED_TRACE(testing::Message() << "dim " << shape.dim << " metric " << shape.metric
                                        << " callback " << shape.callback);
        Meter m = shape.callback ? Meter(eps, shape.dim, Euclid::fn, nullptr)
                                 : Meter(eps, shape.dim, shape.metric);
        ASSERT_NE(m.ptr, nullptr);
        Model model{eps, shape.metric == QV_METRIC_ABSOLUTE, {}, {}};
        const auto states = stream(rng, shape.dim, 3000);
        for (size_t t = 0; t < states.size(); ++t) {
            const auto expected = model.observe(states[t]);
            ASSERT_EQ(observe(m.ptr, states[t]), expected) << "observation " << t;
            ASSERT_EQ(counts(m.ptr), model.counts()) << "observation " << t;
            ASSERT_EQ(stored(m.ptr), model.states.size()) << "observation " << t;
        }
        // The stream exercised both outcomes on every tier.
        for (size_t c : model.counts()) EXPECT_GT(c, 1u);
        EXPECT_LT(model.states.size(), states.size());
    }
}
