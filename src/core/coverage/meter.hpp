// The coverage meter: per tier, a growing set of epsilon-separated
// representatives of a stream of observed states, kept in one store that
// the tiers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "core/coverage/distance.hpp"
#include "core/coverage/grid.hpp"
#include "core/coverage/kdtree.hpp"
#include "core/coverage/search.hpp"
#include "core/error.hpp"
#include "core/numeric.hpp"

namespace qv::core {

inline constexpr Rule kCoverageEpsilonRule{"coverage epsilons must be finite and positive",
                                           Reason::CoverageEpsilon};
inline constexpr Rule kCoverageDimensionRule{"coverage state dimension must be > 0",
                                             Reason::CoverageDimension};
inline constexpr Rule kCoverageAdmittedName{"coverage admitted flags", Reason::ShapeCoverageAdmitted};
inline constexpr Rule kCoverageStateName{"coverage state dimension", Reason::ShapeCoverageState};

// The searches a meter can use; each gives the walk's outcome. A new search
// is a new alternative here and a file of its own.
using AnyCoverageSearch = std::variant<WalkSearch, GridSearch, SharedGridSearch, KdSearch>;

// A coverage meter. Its invariants: a dimension and metric that pass
// check_coverage_meter; at least one epsilon, each finite and > 0; a store
// of whole states, at most its store limit (kMaxStored) of them; per tier, member indices
// strictly increasing and below the stored count; every stored state listed
// by some tier; at least as many observations as stored states. Only the
// functions below make or change a meter, so every meter a caller holds
// keeps them. (Tests reach what no caller can, a smaller store limit or a
// search of their choosing, through CoverageMeterTestSeam, which only tests
// and benchmarks define.)
class CoverageMeter {
public:
    std::size_t tier_count() const { return epsilons_.size(); }
    // The members of tier `tier` (below tier_count()).
    std::size_t tier_size(std::size_t tier) const { return tier_members_[tier].size(); }
    std::size_t stored_count() const {
        return dimension_ == 0 ? 0 : representatives_.size() / dimension_;
    }
    std::size_t dimension() const { return dimension_; }
    const CoverageMetric &metric() const { return metric_; }
    // One per tier, in the caller's order.
    const std::vector<double> &epsilons() const { return epsilons_; }
    // Every stored state, dimension() doubles each, in the order of storing.
    const std::vector<double> &representatives() const { return representatives_; }
    // Per tier, the indices of its members in admission order.
    const std::vector<MemberList> &tier_members() const { return tier_members_; }
    std::uint64_t observation_count() const { return observation_count_; }
    // Distances computed so far, by any search.
    std::uint64_t distance_evaluations() const { return distance_evaluations_; }
    const AnyCoverageSearch &search() const { return search_; }
    // Whether the meter was restored and has not observed since (its
    // scratch array and search are still to be made).
    bool rebuild_pending() const { return rebuild_pending_; }
    // How the grid arrays kept per tier (or group of close tiers) grow. With
    // a few tiers their spare room is small beside the store's, and doubling
    // copies least; with more, it would add up with the tiers, and they grow
    // by an eighth. (Member lists grow by chunks: member_list.hpp.)
    Growth tier_growth() const {
        return tier_count() > kFewTiers ? Growth::eighth : Growth::doubling;
    }
    static constexpr std::size_t kFewTiers = 4;
    // Bytes held by the search beside the store.
    std::size_t search_bytes() const;
    // Bytes held by the whole meter: the store, the member lists, the cache,
    // the scratch array and the search (capacities).
    std::size_t bytes() const;

private:
    CoverageMeter() = default;

    // Fixed at creation.
    std::vector<double> epsilons_;
    // Per tier, its epsilon's covering bound (bounded.hpp), with which a
    // Euclidean distance is compared without its square root.
    std::vector<double> bounds_;
    std::size_t dimension_ = 0;  // doubles per state, at least 1
    CoverageMetric metric_;

    // The store, which only grows: state k starts at element k * dimension_.
    std::vector<double> representatives_;
    std::vector<MemberList> tier_members_;
    // One entry per stored state with a caller's distance function, empty
    // with a built-in metric (whose distances are not cached).
    std::vector<DistanceCacheEntry> distance_cache_;
    std::uint64_t observation_count_ = 0;

    // How observations look for covering members, chosen at creation, with
    // whatever it keeps beside the store.
    AnyCoverageSearch search_;
    // The state under observation, copied in so that the caller's memory is
    // read once; sized at creation, so filling it never allocates.
    std::vector<double> scratch_state_;
    std::uint64_t distance_evaluations_ = 0;
    // Set on a meter restored from a snapshot until the next observation
    // has given it its scratch array and rebuilt its search from the store.
    bool rebuild_pending_ = false;
    // The most states the store may hold: kMaxStored, the count the member
    // indices can tell apart. Only tests of a full store set it lower.
    std::size_t store_limit_ = kMaxStored;

    friend struct CoverageMeterWork;  // the implementation of the functions below
    friend Result<CoverageMeter> make_coverage_meter(std::span<const double> epsilons,
                                                     std::size_t dimension, const CoverageMetric &metric,
                                                     AnyCoverageSearch search);
    friend Result<void> observe(CoverageMeter &meter, std::span<const double> state,
                                std::span<std::uint8_t> admitted);
    friend CoverageMeter restore_coverage_meter(std::vector<double> epsilons, std::size_t dimension,
                                                const CoverageMetric &metric,
                                                std::vector<double> representatives,
                                                std::vector<MemberList> tier_members,
                                                std::uint64_t observation_count);
    friend struct CoverageMeterTestSeam;
};

// The rules of a meter's dimension and epsilons, written once for every
// place that checks them (creation, a snapshot's load).
inline bool coverage_dimension_accepted(std::size_t dimension) { return dimension > 0; }
inline bool coverage_epsilon_accepted(double epsilon) { return finite_positive(epsilon); }

// The first rule a meter's dimension and metric break (the dimension, then
// a built-in metric id), each a bare text.
Result<void> check_coverage_meter(std::size_t dimension, const CoverageMetric &metric);

// The search for a meter of these epsilons measuring states of `dimension`
// doubles with `metric`: for a built-in metric the cell grids up to three
// coordinates, where they hold whole states (shared by close tiers where
// there are any), and kd-trees beyond; the walk for a caller's function,
// whose calls are made in the walk's order.
AnyCoverageSearch default_coverage_search(const CoverageMetric &metric, std::size_t dimension,
                                          std::span<const double> epsilons);

// A meter with no stored states. Its rules in order: the dimension and
// metric (check_coverage_meter, bare texts), EmptyLadder without epsilons,
// InvalidArgument for the first epsilon that is not finite and > 0.
Result<CoverageMeter> make_coverage_meter(std::span<const double> epsilons, std::size_t dimension,
                                          const CoverageMetric &metric);
Result<CoverageMeter> make_coverage_meter(std::span<const double> epsilons, std::size_t dimension,
                                          const CoverageMetric &metric, AnyCoverageSearch search);

// ShapeMismatch unless the meter takes states of `length` doubles. Inline:
// every observation asks it, and the answer is one comparison.
Result<void> state_length_mismatch(const CoverageMeter &meter, std::size_t length);
inline Result<void> check_state_length(const CoverageMeter &meter, std::size_t length) {
    if (length != meter.dimension()) [[unlikely]]
        return state_length_mismatch(meter, length);
    return success();
}

// Observes one state: admitted[i] becomes 1 when no member of tier i is
// closer than the tier's epsilon (a NaN distance covers), 0 otherwise, and a
// state admitted anywhere is stored once and listed by every admitting tier.
// Fails before changing anything with ShapeMismatch when `admitted` does not
// hold one flag per tier or `state` does not hold `dimension` doubles. A
// store that cannot get its memory throws and leaves the meter as it was,
// its memory included; an observation that stores nothing allocates nothing,
// except the first on a restored meter, which makes its scratch array and
// rebuilds its search (all or nothing as well). A full store (its store limit,
// kMaxStored, states) throws std::length_error when the state would be stored, with the
// outcome of a refused allocation: the flags are written, and the store, the
// member lists and the search stay as they were. Every distance is taken
// before anything is stored, so a caller's distance function that ends its
// thread (unwinding through here) leaves the members and the counts as they
// were.
Result<void> observe(CoverageMeter &meter, std::span<const double> state,
                     std::span<std::uint8_t> admitted);

// A meter from the state a snapshot keeps: the store (`dimension` doubles
// per state, in the order of storing), each tier's members in admission
// order and the observation count. The caller has checked the meter's
// invariants (a dimension and metric that pass check_coverage_meter,
// epsilons finite and > 0, members strictly increasing and in range, every
// stored state listed by a tier, at least as many observations as stored
// states). The distance cache starts fresh: its entries are only ever read
// under the stamp of the observation running, which is above every stamp
// stored before, so what they held cannot change a later observation (a
// built-in metric keeps no cache). The
// scratch array and the search are left to the next observation
// (rebuild_pending): a restored meter that is only read never pays for
// them, and a load allocates only in proportion to the snapshot's bytes.
CoverageMeter restore_coverage_meter(std::vector<double> epsilons, std::size_t dimension,
                                     const CoverageMetric &metric, std::vector<double> representatives,
                                     std::vector<MemberList> tier_members,
                                     std::uint64_t observation_count);

}  // namespace qv::core
