// How a coverage meter measures: the built-in metrics and a caller's
// function behind one call shape, and the distances of one observation,
// each stored state measured at most once through the stamp-keyed cache.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "core/coverage/bounded.hpp"
#include "core/cpu.hpp"
#include "core/metric.hpp"

namespace qv::core {

// A caller's distance: (representative, state, dimension, context).
using CoverageDistanceFn = double (*)(const double *, const double *, std::size_t, void *);

// How a meter measures: the caller's function when one is set, otherwise the
// built-in metric id (absolute for 1, Euclidean for anything else).
struct CoverageMetric {
    std::uint32_t metric_id = 0;
    CoverageDistanceFn function = nullptr;
    void *context = nullptr;

    static CoverageMetric built_in(std::uint32_t metric_id) { return {metric_id, nullptr, nullptr}; }
    static CoverageMetric caller(CoverageDistanceFn function, void *context) {
        return {0, function, context};
    }
    bool is_built_in() const { return function == nullptr; }
};

// The metric rule (metric_fault) for a meter's states of `dimension`
// doubles, whose failures are bare texts.
inline constexpr Rule kCoverageUnknownMetric{kUnknownMetricText, Reason::CoverageUnknownMetric};
inline constexpr Rule kAbsoluteNeedsDimensionOne{kAbsoluteDimensionText,
                                                 Reason::CoverageAbsoluteDimension};
Result<void> check_coverage_metric(std::uint32_t metric_id, std::size_t dimension);

// The distances, each called as (representative, state). `kAtLeastEachAxis`
// says that the computed distance is never below the computed difference on
// any one coordinate (up to the rounding the cell grid allows for), which is
// what lets a search pass over members that are far away on one axis.
// `kCached` says that each stored state is measured at most once per
// observation, through the meter's distance cache: a caller's function sees
// each call it is owed and no more. A built-in distance is a pure function
// of its inputs, so measuring again gives the same bits; it keeps no cache
// (16 bytes per stored state).
// `kEuclidean` marks the Euclidean sum, which the bounded test (bounded.hpp)
// may stop early, and whose distance is the square root of sum(r, s): such
// a distance is compared with an epsilon by comparing the sum with the
// epsilon's covering bound, which gives the same answer without the root.
// `kDimension` is the state length a distance is made for when it is known
// when compiled, 0 otherwise.
struct EuclideanDistance {
    static constexpr std::size_t kDimension = 0;
    static constexpr bool kAtLeastEachAxis = true;
    static constexpr bool kCached = false;
    static constexpr bool kEuclidean = true;
    std::size_t dimension;
    double operator()(const double *r, const double *s) const {
        return euclidean_distance(r, s, dimension);
    }
    double sum(const double *r, const double *s) const { return euclidean_sum(r, s, dimension); }
};

// The same distance for states of N coordinates, the length known when
// compiled: the same sum in the same order (-0.0, then each coordinate's
// square in index order), written out term by term without the loop.
template <std::size_t N>
struct FixedEuclideanDistance {
    static constexpr std::size_t kDimension = N;
    static constexpr bool kAtLeastEachAxis = true;
    static constexpr bool kCached = false;
    static constexpr bool kEuclidean = true;
    double operator()(const double *r, const double *s) const { return std::sqrt(sum(r, s)); }
    double sum(const double *r, const double *s) const {
        return sum(r, s, std::make_index_sequence<N>{});
    }

private:
    template <std::size_t... I>
    static double sum(const double *r, const double *s, std::index_sequence<I...>) {
        double total = -0.0;
        ((total = total + square(cpu::load_one(r + I) - cpu::load_one(s + I))), ...);
        return total;
    }
    static double square(double d) { return d * d; }
};

struct AbsoluteDistance {
    static constexpr std::size_t kDimension = 1;
    static constexpr bool kAtLeastEachAxis = true;
    static constexpr bool kCached = false;
    static constexpr bool kEuclidean = false;
    double operator()(const double *r, const double *s) const { return absolute_distance(r[0], s[0]); }
};

struct CallerDistance {
    static constexpr std::size_t kDimension = 0;
    static constexpr bool kAtLeastEachAxis = false;
    static constexpr bool kCached = true;
    static constexpr bool kEuclidean = false;
    CoverageDistanceFn function;
    void *context;
    std::size_t dimension;
    double operator()(const double *r, const double *s) const {
        return function(r, s, dimension, context);
    }
};

// Calls f with the distance of `metric` for states of `dimension` doubles.
template <class F>
decltype(auto) with_distance(const CoverageMetric &metric, std::size_t dimension, F &&f) {
    if (metric.function != nullptr) return f(CallerDistance{metric.function, metric.context, dimension});
    if (metric.metric_id == kMetricAbsolute) return f(AbsoluteDistance{});
    // The grids' dimensions, where the loop costs as much as the sum.
    if (dimension == 2) return f(FixedEuclideanDistance<2>{});
    if (dimension == 3) return f(FixedEuclideanDistance<3>{});
    return f(EuclideanDistance{dimension});
}

// The distance last computed between a stored state and an observation, and
// that observation's number. A new entry (0, 0.0) never matches, because
// observations are numbered from 1.
struct DistanceCacheEntry {
    std::uint64_t stamp = 0;
    double distance = 0.0;
};

// One observation's distances from the stored states to the observed state.
// With a cached distance a stored state is measured at most once per
// observation, however many tiers list it: its distance is kept in its cache
// entry under the observation's stamp. Otherwise only the distance of the
// last newest member asked about is kept (newest_covers).
template <class Distance>
class Measure {
public:
    // `store` holds the stored states, `dimension` doubles each, and `cache`
    // one entry per stored state (unused, and may be null, for a distance
    // that is not cached); `state` is the observed state.
    Measure(const Distance &distance, const double *store, std::size_t dimension,
            DistanceCacheEntry *cache, const double *state, std::uint64_t stamp)
        : distance_(distance),
          store_(store),
          dimension_(dimension),
          cache_(cache),
          state_(state),
          stamp_(stamp) {}

    const double *state() const { return state_; }

    // Names the tier the next questions are about: its epsilon and that
    // epsilon's covering bound (bounded.hpp). A Euclidean distance is then
    // compared with the epsilon through its sum and the bound, the same
    // answer without the square root; any other epsilon is compared as is.
    void ask_tier(double epsilon, double bound) {
        tier_epsilon_ = epsilon;
        tier_bound_ = bound;
    }
    // Stored state k's coordinates.
    const double *member(std::size_t k) const { return store_ + k * stride(); }
    std::span<const double> state_span() const { return {state_, dimension_}; }

    // Whether stored state k covers the observed state at `epsilon`: a
    // distance below the epsilon covers, and so does NaN; a distance equal
    // to the epsilon does not.
    // Always inlined: it is the inner step of every search's loop.
    [[gnu::always_inline]] bool covers(std::size_t k, double epsilon) {
        if constexpr (kBySum) {
            ++evaluations_;
            return sum_covers(distance_.sum(member(k), state_), epsilon);
        } else {
            return !(distance_to(k) >= epsilon);
        }
    }
    // The distance itself, for a caller that compares it with several
    // epsilons (the documented comparison, each against the distance).
    double distance(std::size_t k) { return distance_to(k); }

    // The same for a tier's newest member, which on a walk is mostly every
    // tier's newest: without a cache its distance is kept for the next
    // tier that asks about the same state.
    bool newest_covers(std::size_t k, double epsilon) {
        if constexpr (Distance::kCached) {
            return covers(k, epsilon);
        } else if constexpr (kBySum) {
            if (k != newest_) {
                newest_ = k;
                ++evaluations_;
                newest_distance_ = distance_.sum(member(k), state_);
            }
            return sum_covers(newest_distance_, epsilon);
        } else {
            if (k != newest_) {
                newest_ = k;
                newest_distance_ = distance_to(k);
            }
            return !(newest_distance_ >= epsilon);
        }
    }

    // The same by the bounded Euclidean test (bounded.hpp), for a member
    // without NaN and a finite state, `bound` being the epsilon's
    // covering_bound. Not cached: a test stopped early leaves no distance.
    bool bounded_covers(std::size_t k, double epsilon, double bound) {
        ++evaluations_;
        return qv::core::bounded_covers(store_ + k * dimension_, state_, dimension_, epsilon, bound);
    }

    // Distances computed so far.
    std::uint64_t evaluations() const { return evaluations_; }

private:
    // Whether covers compares sums (see ask_tier).
    static constexpr bool kBySum = Distance::kEuclidean;

    // Whether a Euclidean sum covers at `epsilon`: a sum at or above the
    // bound is exactly a distance at or above the epsilon, and a NaN sum
    // (a NaN distance) covers either way.
    bool sum_covers(double sum, double epsilon) const {
        if (epsilon == tier_epsilon_) return !(sum >= tier_bound_);
        return !(std::sqrt(sum) >= epsilon);
    }

    // Doubles per stored state, a constant where the distance knows it.
    std::size_t stride() const {
        if constexpr (Distance::kDimension != 0)
            return Distance::kDimension;
        else
            return dimension_;
    }
    double distance_to(std::size_t k) {
        if constexpr (Distance::kCached) {
            DistanceCacheEntry &entry = cache_[k];
            if (entry.stamp == stamp_) return entry.distance;
            const double d = distance_(member(k), state_);
            ++evaluations_;
            entry = {stamp_, d};
            return d;
        } else {
            ++evaluations_;
            return distance_(member(k), state_);
        }
    }

    const Distance &distance_;
    const double *store_;
    std::size_t dimension_;
    DistanceCacheEntry *cache_;
    const double *state_;
    std::uint64_t stamp_;
    std::uint64_t evaluations_ = 0;
    std::size_t newest_ = SIZE_MAX;  // no stored state has this index
    double newest_distance_ = 0.0;    // its distance, or its sum where covers compares sums
    // The tier named by ask_tier; NaN equals no epsilon.
    double tier_epsilon_ = std::numeric_limits<double>::quiet_NaN();
    double tier_bound_ = 0.0;
};

}  // namespace qv::core
