// The coverage meter: per tier, a growing set of epsilon-separated
// representatives of a stream of observed states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/coverage_grid.hpp"
#include "core/error.hpp"

namespace qv::core {

inline constexpr const char *kCoverageEpsilonRule = "coverage epsilons must be finite and positive";
inline constexpr const char *kCoverageDimensionRule = "coverage state dimension must be > 0";
inline constexpr const char *kCoverageAdmittedName = "coverage admitted flags";
inline constexpr const char *kCoverageStateName = "coverage state dimension";

// A caller's distance: (representative, state, dimension, context).
using CoverageDistanceFn = double (*)(const double *, const double *, std::size_t, void *);

// How a meter measures: the caller's function when one is set, otherwise the
// built-in metric id (absolute for 1, Euclidean for anything else).
struct CoverageMetric {
    std::uint32_t metric_id = 0;
    CoverageDistanceFn function = nullptr;
    void *context = nullptr;
};

// The distance last computed between a stored state and an observation, and
// that observation's number. A new entry (0, 0.0) never matches, because
// observations are numbered from 1.
struct DistanceCacheEntry {
    std::uint64_t stamp = 0;
    double distance = 0.0;
};

// How an observation with a built-in metric looks for a covering member.
// Both give the same outcome. `scan` walks every tier's members newest
// first; `indexed` keeps a cell grid per tier and visits only the members
// near the state, falling back to the walk wherever the grid cannot be exact
// (non-finite or huge coordinates, extreme epsilons) or would not pay. A
// caller's distance function is always walked, in the documented order.
enum class CoverageSearch : std::uint8_t { scan, indexed };

struct Coverage {
    std::vector<double> epsilons;  // one per tier, in the caller's order
    // Every stored state, `dimension` doubles each, one after the other in
    // the order of storing: state k starts at element k * dimension. The
    // dimension is the length of the observed states (the same for every
    // observation of a meter).
    std::vector<double> representatives;
    std::vector<std::vector<std::size_t>> tier_members;  // per tier, indices in admission order
    std::vector<DistanceCacheEntry> distance_cache;      // one per stored state
    std::uint64_t observation_count = 0;

    // May be switched from indexed to scan at any time (the grids keep being
    // maintained); grids are only built with the first stored state.
    CoverageSearch search = CoverageSearch::indexed;
    std::vector<CellGrid> grids;  // one per tier, built with the first stored state
    std::uint64_t distance_evaluations = 0;  // distances computed so far, by any search

    std::size_t tier_count() const { return epsilons.size(); }
    std::size_t stored_count() const { return distance_cache.size(); }
    // Bytes held by the grids.
    std::size_t index_bytes() const;
};

// The bare text of a rejected built-in metric for states of `dimension`
// doubles, or nullptr when the pair is accepted.
const char *coverage_metric_rule(std::uint32_t metric_id, std::size_t dimension);

// A meter with no stored states. EmptyLadder without epsilons; InvalidArgument
// for the first epsilon that is not finite and > 0.
Result<Coverage> make_coverage(std::span<const double> epsilons,
                               CoverageSearch search = CoverageSearch::indexed);

// Observes one state: admitted[i] becomes 1 when no member of tier i is
// closer than the tier's epsilon (a NaN distance covers), 0 otherwise, and a
// state admitted anywhere is stored once and listed by every admitting tier.
// Fails before changing anything with ShapeMismatch when `admitted` does not
// hold one flag per tier, or when the state's length is not the length of
// the states already stored.
Result<void> observe(Coverage &meter, const CoverageMetric &metric, std::span<const double> state,
                     std::span<std::uint8_t> admitted);

}  // namespace qv::core
