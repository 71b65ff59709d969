#include "core/coverage.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/metric.hpp"
#include "core/numeric.hpp"

namespace qv::core {
namespace {

// Room for `extra` more elements, grown geometrically, so that the appends
// that follow cannot fail. Throws (leaving the vector as it was) when the
// room cannot be had.
template <class T>
void make_room(std::vector<T> &v, std::size_t extra) {
    if (v.capacity() - v.size() >= extra) return;
    if (extra > v.max_size() - v.size()) throw std::length_error("coverage store");
    const std::size_t need = v.size() + extra;
    const std::size_t doubled = v.size() <= v.max_size() / 2 ? 2 * v.size() : v.max_size();
    v.reserve(std::max(need, doubled));
}

// Distance between stored state k and the observed state, through the
// cache: computed at most once per stored state and observation.
double measure(Coverage &meter, const CoverageMetric &metric, std::span<const double> state,
               std::size_t k, std::uint64_t stamp) {
    DistanceCacheEntry &entry = meter.distance_cache[k];
    if (entry.stamp == stamp) return entry.distance;
    const std::size_t dim = state.size();
    const double *r = meter.representatives.data() + k * dim;
    double d;
    if (metric.function != nullptr)
        d = metric.function(r, state.data(), dim, metric.context);
    else if (metric.metric_id == kMetricAbsolute)
        d = absolute_distance(r[0], state[0]);
    else
        d = euclidean_distance(r, state.data(), dim);
    entry = {stamp, d};
    return d;
}

// Walks tier i newest member first and stops at the first member closer than
// the epsilon; a NaN distance covers, a distance equal to the epsilon does
// not.
bool covered_at(Coverage &meter, const CoverageMetric &metric, std::span<const double> state,
                std::size_t tier, std::uint64_t stamp) {
    const double epsilon = meter.epsilons[tier];
    const std::vector<std::size_t> &members = meter.tier_members[tier];
    for (std::size_t j = members.size(); j-- > 0;) {
        const double d = measure(meter, metric, state, members[j], stamp);
        if (!(d >= epsilon)) return true;
    }
    return false;
}

// Stores the state once and lists it in every admitting tier. Every
// allocation happens before the first append, so a failed one leaves the
// meter as it was.
void store(Coverage &meter, std::span<const double> state, std::span<const std::uint8_t> admitted) {
    make_room(meter.representatives, state.size());
    make_room(meter.distance_cache, 1);
    for (std::size_t i = 0; i < admitted.size(); ++i)
        if (admitted[i] != 0) make_room(meter.tier_members[i], 1);

    const std::size_t k = meter.stored_count();
    meter.representatives.insert(meter.representatives.end(), state.begin(), state.end());
    meter.distance_cache.push_back(DistanceCacheEntry{});
    for (std::size_t i = 0; i < admitted.size(); ++i)
        if (admitted[i] != 0) meter.tier_members[i].push_back(k);
}

}  // namespace

const char *coverage_metric_rule(std::uint32_t metric_id, std::size_t dimension) {
    if (metric_id == kMetricEuclidean) return nullptr;
    if (metric_id == kMetricAbsolute) return dimension == 1 ? nullptr : kAbsoluteNeedsDimensionOne;
    return kUnknownMetric;
}

Result<Coverage> make_coverage(std::span<const double> epsilons) {
    if (epsilons.empty()) return CoreError::empty_ladder();
    Coverage meter;
    meter.epsilons.assign(epsilons.begin(), epsilons.end());
    for (double epsilon : meter.epsilons)
        if (!finite_positive(epsilon)) return CoreError::invalid_argument(kCoverageEpsilonRule);
    meter.tier_members.resize(meter.epsilons.size());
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

    const std::uint64_t stamp = ++meter.observation_count;
    bool any = false;
    for (std::size_t i = 0; i < tiers; ++i) {
        const bool admit = !covered_at(meter, metric, state, i, stamp);
        admitted[i] = admit ? 1 : 0;
        any = any || admit;
    }
    if (any) store(meter, state, admitted);
    return success();
}

}  // namespace qv::core
