// The coverage meter's searches against its newest-first walk: the same
// streams into a meter of each kind must give the same admitted bytes, the
// same member lists and the same stored states at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/coverage/kdtree.hpp"
#include "core/coverage/meter.hpp"
#include "core/snapshot/snapshot.hpp"
#include "coverage_meter_seam.hpp"

using namespace qv::core;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

enum class Data { uniform, clustered, walk, lattice, flat, sparse, offset, tiny, long_axis };

const char *name(Data d) {
    switch (d) {
    case Data::uniform: return "uniform";
    case Data::clustered: return "clustered";
    case Data::walk: return "walk";
    case Data::lattice: return "lattice";
    case Data::flat: return "flat";
    case Data::sparse: return "sparse";
    case Data::offset: return "offset";
    case Data::tiny: return "tiny";
    case Data::long_axis: return "long axis";
    }
    return "?";
}

// Streams of `dim`-dimensional states. `lattice` puts coordinates on
// multiples of 0.1 and 0.125 so that differences tie with the epsilons, also
// exactly on cell borders; `flat` does the same on the first three axes only
// and keeps the others at 0, so that cells alone separate the states in any
// dimension; `sparse` does it on two random axes of any number (a split on
// any axis meets ties); `offset` sits near the largest coordinates the
// grid places in cells; `tiny` lives at the scale of 1e-150; `long_axis` has
// a first coordinate in clusters spread over 100 units and the others on a
// coarse lattice, so that a kd-tree splits on the first axis again and again
// down its levels (the far sides of one axis nest). A few states of every
// stream carry NaN, infinite or huge coordinates, on any axis.
std::vector<std::vector<double>> stream(Data data, std::size_t dim, std::size_t n, std::uint64_t seed,
                                        bool odd_states = true) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_int_distribution<int> lattice(-12, 12);
    std::vector<std::vector<double>> centres(8, std::vector<double>(dim));
    for (auto &c : centres)
        for (auto &x : c) x = 4.0 * unit(rng);
    std::vector<double> at(dim, 0.0);
    std::vector<std::vector<double>> out;
    for (std::size_t t = 0; t < n; ++t) {
        std::vector<double> s(dim);
        switch (data) {
        case Data::uniform:
            for (auto &x : s) x = 3.0 * unit(rng) - 1.0;
            break;
        case Data::clustered: {
            const auto &c = centres[rng() % centres.size()];
            for (std::size_t j = 0; j < dim; ++j) s[j] = c[j] + 0.05 * normal(rng);
            break;
        }
        case Data::walk:
            for (auto &x : at) x += 0.02 * normal(rng);
            s = at;
            break;
        case Data::lattice:
            for (auto &x : s) x = (rng() % 2 == 0 ? 0.1 : 0.125) * lattice(rng);
            break;
        case Data::flat:
            for (std::size_t j = 0; j < dim && j < 3; ++j)
                s[j] = (rng() % 2 == 0 ? 0.1 : 0.125) * lattice(rng);
            break;
        case Data::sparse:
            for (int k = 0; k < 2; ++k) s[rng() % dim] = (rng() % 2 == 0 ? 0.1 : 0.125) * lattice(rng);
            break;
        case Data::offset:
            // 2^40 * 0.01 is about 1.1e10: cells end in the middle of the cloud.
            for (auto &x : s) x = 1.0995e10 + 2e7 * (unit(rng) - 0.5);
            break;
        case Data::tiny:
            for (auto &x : s) x = 1e-149 * unit(rng);
            break;
        case Data::long_axis:
            s[0] = 25.0 * centres[rng() % centres.size()][0] + 2.0 * normal(rng);
            for (std::size_t j = 1; j < dim; ++j) s[j] = 0.5 * static_cast<double>(rng() % 3);
            break;
        }
        const auto p = rng() % 200;
        if (odd_states && t > 10 && p < 7) {
            const std::size_t axis = rng() % dim;
            const double odd[] = {
                kNaN, kInf, -kInf, 1e300, -1e300, 1e15, std::numeric_limits<double>::max()};
            s[axis] = odd[p];
        } else if (odd_states && !out.empty() && p < 12) {
            s = out[rng() % out.size()];  // a repeat
        }
        out.push_back(s);
    }
    return out;
}

std::string describe(const std::vector<double> &s) {
    std::string text = "(";
    for (double x : s) text += std::to_string(x) + " ";
    return text + ")";
}

// The searches held to the walk's answers.
std::vector<std::pair<const char *, AnyCoverageSearch>> searches() {
    return {{"grid", GridSearch{}}, {"shared grid", SharedGridSearch{}}, {"kd", KdSearch{}}};
}

// Feeds the stream to a walking meter and to one meter of `search` and
// compares them step by step; returns the latter.
CoverageMeter compare(const std::vector<double> &epsilons, std::uint32_t metric_id,
                      const std::vector<std::vector<double>> &states, const AnyCoverageSearch &search) {
    const auto metric = CoverageMetric::built_in(metric_id);
    const std::size_t dim = states.front().size();
    auto scan = make_coverage_meter(epsilons, dim, metric, WalkSearch{});
    auto other = make_coverage_meter(epsilons, dim, metric, search);
    EXPECT_TRUE(scan.ok() && other.ok());
    std::vector<std::uint8_t> a(epsilons.size()), b(epsilons.size());
    for (std::size_t t = 0; t < states.size(); ++t) {
        EXPECT_TRUE(observe(*scan, states[t], a).ok());
        EXPECT_TRUE(observe(*other, states[t], b).ok());
        if (a != b || scan->stored_count() != other->stored_count()) {
            ADD_FAILURE() << "observation " << t << " of " << describe(states[t]);
            return std::move(*other);
        }
    }
    EXPECT_EQ(scan->tier_members(), other->tier_members());
    EXPECT_EQ(scan->representatives().size(), other->representatives().size());
    EXPECT_EQ(0, std::memcmp(scan->representatives().data(), other->representatives().data(),
                             scan->representatives().size() * sizeof(double)));
    return std::move(*other);
}

}  // namespace

TEST(CoverageSearch, EverySearchAgreesWithTheWalkOnEveryShape) {
    const std::vector<std::vector<double>> epsilon_sets = {
        {0.01, 0.1, 1.0},
        {0.1, 0.3, 0.1, 0.2, 0.05},                 // unordered, repeated, lattice ties
        {0.625, 0.25, 0.125, 0.5},                  // exact binary ties
        {kTiny, 1e-310, 0.07, 0x1p-500, 0x1p-501},  // subnormal and the grid's lower edge
        {1e-150, 3e-150, 1e200, std::numeric_limits<double>::max()},  // tiny scale, huge cells
    };
    const std::size_t dims[] = {1, 2, 3, 4, 8, 32, 128};
    const Data datas[] = {Data::uniform, Data::clustered, Data::walk,   Data::lattice,  Data::flat,
                          Data::sparse,  Data::offset,    Data::tiny,   Data::long_axis};
    std::uint64_t seed = 1;
    for (std::size_t dim : dims) {
        for (Data data : datas) {
            const std::size_t n = dim <= 4 ? 1500 : dim <= 32 ? 800 : 400;
            const auto states = stream(data, dim, n, seed++);
            for (const auto &eps : epsilon_sets) {
                for (const auto &[search_name, search] : searches()) {
                    SCOPED_TRACE(testing::Message()
                                 << search_name << ", dim " << dim << ", " << name(data)
                                 << " data, epsilons " << describe(eps));
                    compare(eps, 0, states, search);
                    if (dim == 1) compare(eps, 1, states, search);
                }
            }
        }
    }
}

TEST(CoverageSearch, ManyTiersAgreeWithTheWalkAcrossSnapshots) {
    // Many close tiers share their search's structures: 16, 64 and 200
    // epsilons geometric over two decades, given out of order and with a
    // repeat, so that tiers of one shared grid are neither adjacent nor
    // distinct. Every few hundred observations the searching meter is
    // replaced by the load of its snapshot, which rebuilds the search from
    // the store; the snapshots of both meters stay the same bytes.
    const auto metric = CoverageMetric::built_in(kMetricEuclidean);
    const Data datas[] = {Data::uniform, Data::clustered, Data::walk, Data::lattice};
    std::uint64_t seed = 500;
    for (std::size_t dim : {2, 3, 8}) {
        for (std::size_t tiers : {16, 64, 200}) {
            const Data data = datas[seed % 4];
            const std::size_t n = dim <= 3 ? 900 : 400;
            const auto states = stream(data, dim, n, seed++);
            const double low = dim <= 3 ? 0.01 : 0.05;
            std::vector<double> eps(tiers);
            for (std::size_t i = 0; i < tiers; ++i)
                eps[i] = low * std::pow(100.0, static_cast<double>(i) / static_cast<double>(tiers - 1));
            std::shuffle(eps.begin(), eps.end(), std::mt19937_64(seed));
            eps[tiers / 2] = eps[1];
            SCOPED_TRACE(testing::Message() << "dim " << dim << ", " << tiers << " tiers, " << name(data));

            auto scan = make_coverage_meter(eps, dim, metric, WalkSearch{});
            auto other = make_coverage_meter(eps, dim, metric);
            ASSERT_TRUE(scan.ok() && other.ok());
            std::vector<std::uint8_t> a(tiers), b(tiers);
            for (std::size_t t = 0; t < states.size(); ++t) {
                if (t % 250 == 249) {
                    std::vector<std::uint8_t> bytes(coverage_meter_snapshot_size(*other));
                    write_coverage_meter_snapshot(*other, bytes);
                    std::vector<std::uint8_t> scan_bytes(coverage_meter_snapshot_size(*scan));
                    write_coverage_meter_snapshot(*scan, scan_bytes);
                    ASSERT_EQ(bytes, scan_bytes) << "snapshot before observation " << t;
                    auto restored = load_coverage_meter(bytes, std::nullopt);
                    ASSERT_TRUE(restored);
                    *other = std::move(*restored);
                }
                ASSERT_TRUE(observe(*scan, states[t], a).ok());
                ASSERT_TRUE(observe(*other, states[t], b).ok());
                ASSERT_EQ(a, b) << "observation " << t << " of " << describe(states[t]);
            }
            EXPECT_EQ(scan->tier_members(), other->tier_members());
            EXPECT_EQ(0, std::memcmp(scan->representatives().data(), other->representatives().data(),
                                     scan->representatives().size() * sizeof(double)));
            EXPECT_GT(other->stored_count(), 20u);
        }
    }
}

TEST(CoverageSearch, LargeCoordinatesStayExact) {
    // States either side of 2^40 cells from the origin (some are placed in
    // cells, some stay loose, and lookups beyond the limit walk), and states
    // 2^47 cells out, whose cell numbers would carry more rounding than the
    // grid's margin allows: they must stay out of the cells.
    const std::vector<double> eps = {0.01, 0.02};
    const struct { double centre, spread; } clouds[] = {{0x1p40 * 0.01, 0.5}, {0x1p47 * 0.01, 0.1}};
    for (const auto &cloud : clouds) {
        for (std::size_t dim : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "centre " << cloud.centre << ", dim " << dim);
            std::vector<std::vector<double>> states;
            std::mt19937_64 rng(dim);
            std::uniform_real_distribution<double> unit(-1.0, 1.0);
            for (int t = 0; t < 3000; ++t) {
                std::vector<double> s(dim);
                for (auto &x : s) x = cloud.centre + cloud.spread * unit(rng);
                states.push_back(s);
            }
            for (const auto &[search_name, search] : searches()) {
                SCOPED_TRACE(search_name);
                EXPECT_GT(compare(eps, 0, states, search).stored_count(), 5u);
            }
        }
    }
}

TEST(CoverageSearch, DefaultSearchesVisitFewMembersWhereTheyPay) {
    // Uniform states: the walk measures a large part of the store for every
    // admitted state; the grid (2-D) and the trees (8-D) a few neighbours.
    // (In 8-D the epsilons stay well below the typical distance to the
    // nearest stored state, about 0.9 here: near it, no search can narrow
    // much.)
    const auto metric = CoverageMetric::built_in(kMetricEuclidean);
    for (std::size_t dim : {2, 8}) {
        SCOPED_TRACE(testing::Message() << "dim " << dim);
        const std::vector<double> eps =
            dim <= 3 ? std::vector<double>{0.01, 0.1, 1.0} : std::vector<double>{0.01, 0.1, 0.3};
        const auto states = stream(Data::uniform, dim, 3000, 99, false);
        std::size_t evaluations[2] = {0, 0};
        for (int kind = 0; kind < 2; ++kind) {
            auto meter = kind == 0 ? make_coverage_meter(eps, dim, metric, WalkSearch{})
                                   : make_coverage_meter(eps, dim, metric);
            ASSERT_TRUE(meter.ok());
            if (kind == 1) {
                EXPECT_TRUE(dim <= 3 ? std::holds_alternative<GridSearch>(meter->search())
                                     : std::holds_alternative<KdSearch>(meter->search()));
            }
            std::vector<std::uint8_t> flags(eps.size());
            for (const auto &s : states) ASSERT_TRUE(observe(*meter, s, flags).ok());
            evaluations[kind] = meter->distance_evaluations();
            if (kind == 1) {
                EXPECT_GT(meter->search_bytes(), 0u);
            }
        }
        // The trees always look at the leaf the state falls in, in each of
        // their few trees: with 3000 states that is a fair part of a walk.
        const std::size_t gain = dim <= 3 ? 20 : 5;
        EXPECT_LT(evaluations[1] * gain, evaluations[0])
            << evaluations[1] << " against " << evaluations[0];
    }
}

TEST(CoverageSearch, AGrownMeterHandedToTheWalkGoesOnAlike) {
    // The grid meter's store, member lists and cache are all a walk needs:
    // a copy with its search replaced continues exactly as the original.
    const std::vector<double> eps = {0.05, 0.2};
    const auto states = stream(Data::uniform, 2, 2000, 5);
    const auto metric = CoverageMetric::built_in(kMetricEuclidean);
    auto grid = make_coverage_meter(eps, 2, metric);
    ASSERT_TRUE(grid.ok());
    ASSERT_TRUE(std::holds_alternative<GridSearch>(grid->search()));
    std::vector<std::uint8_t> a(2), b(2);
    for (std::size_t t = 0; t < 1000; ++t) ASSERT_TRUE(observe(*grid, states[t], b).ok());
    CoverageMeter walk = *grid;
    CoverageMeterTestSeam::set_search(walk, WalkSearch{});
    for (std::size_t t = 1000; t < states.size(); ++t) {
        ASSERT_TRUE(observe(walk, states[t], a).ok());
        ASSERT_TRUE(observe(*grid, states[t], b).ok());
        ASSERT_EQ(a, b) << "observation " << t;
    }
    EXPECT_EQ(walk.tier_members(), grid->tier_members());
    EXPECT_GT(grid->tier_members()[0].size(), 100u);
}

TEST(CoverageSearch, OnlyCloseTiersGetSharedGrids) {
    // A meter's grids are shared only where two gridded tiers lie within a
    // factor of two: tiers a decade apart keep a grid each and pay nothing
    // for masks. Beyond three coordinates the kd-trees, whatever the tiers.
    const auto metric = CoverageMetric::built_in(kMetricEuclidean);
    const struct {
        std::vector<double> epsilons;
        std::size_t dimension;
        AnyCoverageSearch search;  // of the kind expected
    } rows[] = {
        {{0.01, 0.1, 1.0}, 2, GridSearch{}},
        {{0.05, 0.2}, 3, GridSearch{}},
        {{0.5}, 1, GridSearch{}},
        {{0.5, 0.1, 0.5}, 2, SharedGridSearch{}},          // a repeat
        {{1.0, 0.3, 2.0}, 2, SharedGridSearch{}},          // exactly a factor of two, out of order
        {{1e-200, 1.5e-200, 1.0}, 2, GridSearch{}},        // too small for cells: never shared
        {{0.5, 0.5}, 4, KdSearch{}},
    };
    for (const auto &row : rows) {
        auto meter = make_coverage_meter(row.epsilons, row.dimension, metric);
        ASSERT_TRUE(meter.ok());
        EXPECT_EQ(meter->search().index(), row.search.index())
            << row.epsilons.size() << " tiers from " << row.epsilons[0] << ", dimension " << row.dimension;
    }
}

TEST(CoverageSearch, CallerFunctionsAreWalkedAndKeepNoGrids) {
    const auto caller = CoverageMetric::caller(
        [](const double *r, const double *s, std::size_t, void *) { return std::fabs(r[0] - s[0]); },
        nullptr);
    const std::vector<double> eps = {0.1};
    auto meter = make_coverage_meter(eps, 1, caller);
    ASSERT_TRUE(meter.ok());
    EXPECT_TRUE(std::holds_alternative<WalkSearch>(meter->search()));
    std::vector<std::uint8_t> flags(1);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(observe(*meter, std::vector<double>{0.25 * i}, flags).ok());
    EXPECT_EQ(meter->stored_count(), 100u);
    EXPECT_EQ(meter->search_bytes(), 0u);
}

TEST(CoverageSearch, CoreChecksTheFlagsAndTheStateLength) {
    auto meter =
        make_coverage_meter(std::vector<double>{1.0}, 2, CoverageMetric::built_in(kMetricEuclidean));
    ASSERT_TRUE(meter.ok());
    std::vector<std::uint8_t> flags(1), two(2);
    auto r = observe(*meter, std::vector<double>{1, 2}, two);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "shape mismatch for coverage admitted flags: expected 1, got 2");
    EXPECT_EQ(meter->observation_count(), 0u);
    ASSERT_TRUE(observe(*meter, std::vector<double>{1, 2}, flags).ok());
    for (std::size_t len : {1, 3}) {
        r = observe(*meter, std::vector<double>(len, 0.5), flags);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(),
                  "shape mismatch for coverage state dimension: expected 2, got " + std::to_string(len));
    }
    EXPECT_EQ(meter->observation_count(), 1u);
    EXPECT_EQ(meter->stored_count(), 1u);
}

// A kd-tree's lookup may pass over only what cannot cover: with a check
// that never stops it, every member closer than epsilon must be offered,
// whatever the depth and however often one axis is split again on the way
// down.
TEST(CoverageSearch, KdTreesOfferEveryCoveringMember) {
    const struct {
        Data data;
        std::size_t dim;
        std::vector<double> epsilons;
    } shapes[] = {
        {Data::long_axis, 2, {0.5, 1.0, 2.0}},
        {Data::long_axis, 4, {0.5, 1.0, 3.0}},
        {Data::long_axis, 8, {1.0, 2.5}},
        {Data::clustered, 3, {0.02, 0.1}},
        {Data::lattice, 4, {0.1, 0.3}},
    };
    std::uint64_t seed = 70;
    for (const auto &shape : shapes) {
        SCOPED_TRACE(testing::Message() << name(shape.data) << ", dim " << shape.dim);
        const std::size_t dim = shape.dim;
        const auto members = stream(shape.data, dim, 1200, seed++, false);
        std::vector<double> store;
        for (const auto &m : members) store.insert(store.end(), m.begin(), m.end());
        std::vector<std::uint32_t> order(members.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::uint32_t>(k);
        const KdTree tree(0, order, StoreView{store.data(), members.size(), nullptr, dim});
        // States at the members and near them, along the long axis most.
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> shift(-1.5, 1.5);
        std::vector<double> gaps(dim, 0.0), state(dim);
        std::vector<std::uint8_t> offered(members.size());
        for (std::size_t q = 0; q < 600; ++q) {
            state = members[rng() % members.size()];
            state[0] += shift(rng);
            if (q % 3 == 0) state[rng() % dim] += 0.1 * shift(rng);
            for (const double eps : shape.epsilons) {
                std::fill(offered.begin(), offered.end(), std::uint8_t{0});
                EXPECT_FALSE(tree.any(state.data(), KdBounds::of(eps), gaps.data(), [&](std::uint32_t k) {
                    offered[k] = 1;
                    return false;
                }));
                ASSERT_EQ(gaps, std::vector<double>(dim, 0.0));
                for (std::size_t k = 0; k < members.size(); ++k) {
                    double sum = -0.0;
                    for (std::size_t a = 0; a < dim; ++a)
                        sum = sum + (members[k][a] - state[a]) * (members[k][a] - state[a]);
                    if (!(std::sqrt(sum) >= eps) && offered[k] == 0)
                        FAIL() << "member " << k << " " << describe(members[k]) << " covers "
                               << describe(state) << " at epsilon " << eps << " but was passed over";
                }
            }
        }
    }
}

TEST(CoverageSearch, CoveringBoundIsTheLeastSumAtTheEpsilon) {
    // Where e * e is exact, rounds, is subnormal, underflows to 0 or
    // overflows, and a spread of random epsilons over the whole range: the
    // bound's root reaches the epsilon and the root of the double below it
    // does not, so a sum compared with the bound answers as its root
    // compared with the epsilon.
    std::vector<double> epsilons = {0.01, 0.1, 1.0, 0.5, 3.0, 1e-160, 1e-170, 1e-200, kTiny,
                                    1.3407807929942596e154, 1.3407807929942597e154, 1e200,
                                    std::numeric_limits<double>::max(), std::numeric_limits<double>::min()};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(1.0, 2.0);
    for (int k = 0; k < 4000; ++k) epsilons.push_back(std::ldexp(unit(rng), static_cast<int>(rng() % 2090) - 1070));
    for (const double e : epsilons) {
        const double bound = covering_bound(e);
        const double below = std::nextafter(bound, 0.0);
        ASSERT_TRUE(std::sqrt(bound) >= e) << e;
        ASSERT_FALSE(std::sqrt(below) >= e) << e << " has a smaller bound than " << bound;
    }
}

TEST(CoverageSearch, MeasureBySumAnswersAsTheDistance) {
    // Member and state at distances around each epsilon (exact ties along
    // an axis, one rounding either side, random directions), and members
    // with NaN or infinite coordinates: the measure, told the tier, answers
    // as the documented comparison of the whole distance, as it does for
    // an epsilon it was not told about.
    const std::vector<double> epsilons = {0.01, 0.1, 1.0, 0.3, 1e-160};
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (std::size_t dim : {2, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "dim " << dim);
        for (const double e : epsilons) {
            std::vector<double> store, state(dim);
            for (auto &x : state) x = unit(rng);
            const auto add = [&](const std::vector<double> &r) { store.insert(store.end(), r.begin(), r.end()); };
            for (const double d : {e, std::nextafter(e, 0.0), std::nextafter(e, 1.0)}) {
                std::vector<double> r(state);
                r[rng() % dim] += d;
                add(r);
            }
            for (int k = 0; k < 300; ++k) {
                std::vector<double> r(dim);
                double norm = 0.0;
                for (auto &x : r) {
                    x = unit(rng);
                    norm += x * x;
                }
                const double scale = e * (1.0 + 4e-16 * unit(rng)) / std::sqrt(norm);
                for (std::size_t a = 0; a < dim; ++a) r[a] = state[a] + r[a] * scale;
                add(r);
            }
            for (const double odd : {kNaN, kInf, -kInf}) {
                std::vector<double> r(state);
                r[rng() % dim] = odd;
                add(r);
            }
            const std::size_t count = store.size() / dim;
            const auto check = [&](auto distance) {
                Measure measure(distance, store.data(), dim, nullptr, state.data(), 1);
                for (std::size_t k = 0; k < count; ++k) {
                    const bool expected = !(euclidean_distance(&store[k * dim], state.data(), dim) >= e);
                    measure.ask_tier(e, covering_bound(e));
                    ASSERT_EQ(measure.covers(k, e), expected) << "member " << k << " at epsilon " << e;
                    ASSERT_EQ(measure.newest_covers(k, e), expected) << "member " << k << " at epsilon " << e;
                    measure.ask_tier(2.0 * e, covering_bound(2.0 * e));
                    ASSERT_EQ(measure.covers(k, e), expected) << "member " << k << " at epsilon " << e;
                    ASSERT_EQ(measure.newest_covers(k, e), expected) << "member " << k << " at epsilon " << e;
                }
            };
            check(EuclideanDistance{dim});
            if (dim == 2) check(FixedEuclideanDistance<2>{});
            if (dim == 3) check(FixedEuclideanDistance<3>{});
        }
    }
}
