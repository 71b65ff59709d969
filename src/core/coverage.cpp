#include "core/coverage.hpp"

#include <cmath>
#include <type_traits>

#include "core/growth.hpp"
#include "core/metric.hpp"
#include "core/numeric.hpp"

namespace qv::core {
namespace {

struct Euclidean {
    std::size_t dimension;
    double operator()(const double *r, const double *s) const { return euclidean_distance(r, s, dimension); }
};

struct Absolute {
    double operator()(const double *r, const double *s) const { return absolute_distance(r[0], s[0]); }
};

struct CallerDistance {
    CoverageDistanceFn function;
    void *context;
    std::size_t dimension;
    double operator()(const double *r, const double *s) const { return function(r, s, dimension, context); }
};

bool all_finite(std::span<const double> state) {
    for (double x : state)
        if (!std::isfinite(x)) return false;
    return true;
}

// One observation's search for covering members under one distance.
template <class Distance>
class Search {
public:
    Search(Coverage &meter, const Distance &distance, std::span<const double> state, std::uint64_t stamp)
        : meter_(meter), distance_(distance), state_(state), stamp_(stamp) {
        // The grids answer for the built-in metrics only, and only for
        // finite states: a NaN or infinite coordinate makes distances that
        // no cell bound describes.
        constexpr bool built_in = !std::is_same_v<Distance, CallerDistance>;
        use_grids_ = built_in && meter.search == CoverageSearch::indexed && !meter.grids.empty() &&
                     all_finite(state);
    }

    bool covered(std::size_t tier) {
        if (meter_.tier_members[tier].empty()) return false;
        if (use_grids_) {
            const CellGrid &grid = meter_.grids[tier];
            CellGrid::Range range;
            if (grid.pays() && grid.locate(state_.data(), range))
                return covered_in(grid, range, meter_.epsilons[tier]);
        }
        return walk(tier);
    }

    std::uint64_t evaluations() const { return evaluations_; }

private:
    // The grid's candidates, the newest member first (on a walk it is the
    // likeliest cover). The order does not change the outcome: with a
    // built-in metric a member covers or not whatever else is measured.
    bool covered_in(const CellGrid &grid, const CellGrid::Range &range, double epsilon) {
        const double *s = state_.data();
        const auto loose = [&](std::uint32_t k) { return covers(k, epsilon); };
        if (grid.full_copy()) {
            // The links hold whole states: the store is not touched.
            const auto close = [&](std::uint32_t, const double *c) {
                ++evaluations_;
                return !(distance_(c, s) >= epsilon);
            };
            return close(0, grid.newest_coordinates()) || grid.any(range, loose, close);
        }
        // A difference of at least `reach` on a gridded axis keeps the
        // distance at or above epsilon (see the grid's header), so such
        // candidates are passed over without reading the store.
        const double reach = epsilon + epsilon * 0x1p-50;
        const std::size_t axes = grid.axes();
        const auto close = [&](std::uint32_t k, const double *c) {
            for (std::size_t a = 0; a < axes; ++a)
                if (!(std::fabs(c[a] - s[a]) < reach)) return false;
            return covers(k, epsilon);
        };
        return covers(grid.newest_index(), epsilon) || grid.any(range, loose, close);
    }

    // The documented walk: newest member first, stopping at the first
    // member closer than the epsilon.
    bool walk(std::size_t tier) {
        const double epsilon = meter_.epsilons[tier];
        const std::vector<std::size_t> &members = meter_.tier_members[tier];
        for (std::size_t j = members.size(); j-- > 0;)
            if (covers(members[j], epsilon)) return true;
        return false;
    }

    // A NaN distance covers; a distance equal to the epsilon does not.
    bool covers(std::size_t k, double epsilon) { return !(measure(k) >= epsilon); }

    // Through the cache: at most one evaluation per stored state and
    // observation.
    double measure(std::size_t k) {
        DistanceCacheEntry &entry = meter_.distance_cache[k];
        if (entry.stamp == stamp_) return entry.distance;
        const double d = distance_(meter_.representatives.data() + k * state_.size(), state_.data());
        ++evaluations_;
        entry = {stamp_, d};
        return d;
    }

    Coverage &meter_;
    const Distance &distance_;
    std::span<const double> state_;
    std::uint64_t stamp_;
    bool use_grids_ = false;
    std::uint64_t evaluations_ = 0;
};

template <class Distance>
bool search_tiers(Coverage &meter, const Distance &distance, std::span<const double> state,
                  std::span<std::uint8_t> admitted) {
    Search<Distance> search(meter, distance, state, meter.observation_count);
    bool any = false;
    for (std::size_t i = 0; i < admitted.size(); ++i) {
        const bool admit = !search.covered(i);
        admitted[i] = admit ? 1 : 0;
        any = any || admit;
    }
    meter.distance_evaluations += search.evaluations();
    return any;
}

// Stores the state once and lists it in every admitting tier (and its
// grid). First every array that must grow is grown beside the one it
// replaces; only then does the meter take them and append, which cannot
// fail. A refused allocation thus leaves the meter exactly as it was, down
// to the memory it holds.
void store(Coverage &meter, std::span<const double> state, std::span<const std::uint8_t> admitted) {
    // The grids come with the first stored state.
    const bool first = meter.grids.empty() && meter.stored_count() == 0 && meter.search == CoverageSearch::indexed;
    std::vector<CellGrid> first_grids;
    if (first) {
        first_grids.reserve(meter.tier_count());
        for (double epsilon : meter.epsilons) first_grids.emplace_back(epsilon, state.size());
    }
    std::vector<CellGrid> &grids = first ? first_grids : meter.grids;
    // A grid whose store outgrows its indices is given up: it needs no room.
    const bool abandon = meter.stored_count() > CellGrid::kMaxIndex;
    const auto grid_full = [&](std::size_t i) { return !grids.empty() && !abandon && !grids[i].has_room(); };
    const auto list_full = [&](std::size_t i) {
        return meter.tier_members[i].capacity() == meter.tier_members[i].size();
    };

    std::vector<double> representatives = grown_copy(meter.representatives, state.size());
    std::vector<DistanceCacheEntry> cache = grown_copy(meter.distance_cache, 1);
    struct TierRoom {
        std::size_t tier;
        std::vector<std::size_t> members;
        CellGrid::Room grid;
    };
    std::size_t full = 0;
    for (std::size_t i = 0; i < admitted.size(); ++i)
        if (admitted[i] != 0 && (list_full(i) || grid_full(i))) ++full;
    std::vector<TierRoom> rooms;
    rooms.reserve(full);
    for (std::size_t i = 0; i < admitted.size(); ++i) {
        if (admitted[i] == 0 || !(list_full(i) || grid_full(i))) continue;
        rooms.push_back(TierRoom{i, grown_copy(meter.tier_members[i], 1),
                                 grid_full(i) ? grids[i].room() : CellGrid::Room{}});
    }

    // Nothing below can fail.
    take_grown(meter.representatives, std::move(representatives));
    take_grown(meter.distance_cache, std::move(cache));
    if (first) meter.grids = std::move(first_grids);
    for (TierRoom &room : rooms) {
        take_grown(meter.tier_members[room.tier], std::move(room.members));
        if (!meter.grids.empty()) meter.grids[room.tier].take(std::move(room.grid));
    }
    const std::size_t k = meter.stored_count();
    meter.representatives.insert(meter.representatives.end(), state.begin(), state.end());
    meter.distance_cache.push_back(DistanceCacheEntry{});
    for (std::size_t i = 0; i < admitted.size(); ++i) {
        if (admitted[i] == 0) continue;
        meter.tier_members[i].push_back(k);
        if (meter.grids.empty()) continue;
        if (abandon) meter.grids[i].abandon();
        meter.grids[i].insert(k, state.data());
    }
}

}  // namespace

std::size_t Coverage::index_bytes() const {
    std::size_t bytes = grids.capacity() * sizeof(CellGrid);
    for (const CellGrid &grid : grids) bytes += grid.bytes();
    return bytes;
}

const char *coverage_metric_rule(std::uint32_t metric_id, std::size_t dimension) {
    if (metric_id == kMetricEuclidean) return nullptr;
    if (metric_id == kMetricAbsolute) return dimension == 1 ? nullptr : kAbsoluteNeedsDimensionOne;
    return kUnknownMetric;
}

Result<Coverage> make_coverage(std::span<const double> epsilons, CoverageSearch search) {
    if (epsilons.empty()) return CoreError::empty_ladder();
    Coverage meter;
    meter.epsilons.assign(epsilons.begin(), epsilons.end());
    for (double epsilon : meter.epsilons)
        if (!finite_positive(epsilon)) return CoreError::invalid_argument(kCoverageEpsilonRule);
    meter.tier_members.resize(meter.epsilons.size());
    meter.search = search;
    return meter;
}

Result<void> observe(Coverage &meter, const CoverageMetric &metric, std::span<const double> state,
                     std::span<std::uint8_t> admitted) {
    const std::size_t tiers = meter.tier_count();
    if (admitted.size() != tiers)
        return CoreError::shape_mismatch(kCoverageAdmittedName, tiers, admitted.size());
    const std::size_t stored = meter.stored_count();
    if (stored > 0) {
        const std::size_t dim = meter.representatives.size() / stored;
        if (dim != state.size()) return CoreError::shape_mismatch(kCoverageStateName, dim, state.size());
    }
    if (metric.function == nullptr && metric.metric_id == kMetricAbsolute && state.size() != 1)
        return CoreError::shape_mismatch(kCoverageStateName, 1, state.size());

    ++meter.observation_count;  // this observation's stamp
    bool any;
    if (metric.function != nullptr)
        any = search_tiers(meter, CallerDistance{metric.function, metric.context, state.size()}, state, admitted);
    else if (metric.metric_id == kMetricAbsolute)
        any = search_tiers(meter, Absolute{}, state, admitted);
    else
        any = search_tiers(meter, Euclidean{state.size()}, state, admitted);
    if (any) store(meter, state, admitted);
    return success();
}

}  // namespace qv::core
