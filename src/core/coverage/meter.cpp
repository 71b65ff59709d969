#include "core/coverage/meter.hpp"

#include <algorithm>
#include <cassert>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/growth.hpp"
#include "core/numeric.hpp"
#include "core/unwind.hpp"

namespace qv::core {
namespace {

// Each epsilon's covering bound, in the same order.
std::vector<double> covering_bounds(const std::vector<double> &epsilons) {
    std::vector<double> bounds;
    bounds.reserve(epsilons.size());
    for (const double epsilon : epsilons) bounds.push_back(covering_bound(epsilon));
    return bounds;
}

}  // namespace

// The work behind the functions of meter.hpp, gathered in one friend of
// the meter.
struct CoverageMeterWork {
    // Copies the state into the scratch array: coordinate by coordinate,
    // the count known when compiled where the distance knows it, since a
    // call to copy a few doubles costs more than the copy.
    template <class Distance>
    [[gnu::always_inline]] static void copy_state(CoverageMeter &meter, std::span<const double> state,
                                                  const Distance &) {
        double *const to = meter.scratch_state_.data();
        const double *const from = state.data();
        if constexpr (Distance::kDimension != 0) {
            for (std::size_t j = 0; j < Distance::kDimension; ++j) to[j] = from[j];
        } else {
            for (std::size_t j = 0; j < state.size(); ++j) to[j] = from[j];
        }
    }

    // Asks every tier whether the state in the scratch array is covered there;
    // returns whether any tier admitted it.
    template <class Search, class Distance>
    static bool search_tiers(CoverageMeter &meter, const Search &search, const Distance &distance,
                             std::span<std::uint8_t> admitted) {
        Measure<Distance> measure(distance, meter.representatives_.data(), meter.dimension_,
                                  meter.distance_cache_.data(), meter.scratch_state_.data(),
                                  meter.observation_count_);
        auto lookup = search.lookup(measure);
        bool any = false;
        for (std::size_t i = 0; i < admitted.size(); ++i) {
            measure.ask_tier(meter.epsilons_[i], meter.bounds_[i]);
            const bool admit = !lookup.covered(i, meter.epsilons_[i], meter.tier_members_[i]);
            admitted[i] = admit ? 1 : 0;
            any = any || admit;
        }
        meter.distance_evaluations_ += measure.evaluations();
        return any;
    }

    // Makes room for one more stored state in every array the store needs: each
    // array that must grow is grown beside the one it replaces, and only once
    // all are made does the meter take them, which cannot fail.
    template <class Search>
    [[gnu::noinline]] static void make_store_room(CoverageMeter &meter, Search &search,
                                                  const Admission &admission) {
        const std::span<const std::uint8_t> admitted = admission.admitted;
        typename Search::Room search_room = search.room(admission);
        std::vector<double> representatives = grown_copy(meter.representatives_, admission.state.size());
        const bool cached = !meter.metric_.is_built_in();
        std::vector<DistanceCacheEntry> cache;
        if (cached) cache = grown_copy(meter.distance_cache_, 1);
        struct ListRoom {
            std::size_t tier;
            MemberList::Room room;
        };
        std::vector<ListRoom> lists;
        for (std::size_t i = 0; i < admitted.size(); ++i) {
            if (admitted[i] == 0 || meter.tier_members_[i].has_room()) continue;
            if (lists.empty()) lists.reserve(admitted.size() - i);
            lists.push_back(ListRoom{i, meter.tier_members_[i].room()});
        }

        // Nothing below can fail.
        search.take(std::move(search_room));
        take_grown(meter.representatives_, std::move(representatives));
        if (cached) take_grown(meter.distance_cache_, std::move(cache));
        for (ListRoom &list : lists) meter.tier_members_[list.tier].take(std::move(list.room));
    }

    // Whether every array the store appends to has room already: the usual
    // case, where storing allocates nothing and takes nothing.
    template <class Search>
    static bool store_has_room(const CoverageMeter &meter, const Search &search,
                               const Admission &admission) {
        if (meter.representatives_.capacity() - meter.representatives_.size() < admission.state.size())
            return false;
        if (!meter.metric_.is_built_in() &&
            meter.distance_cache_.capacity() == meter.distance_cache_.size())
            return false;
        for (std::size_t i = 0; i < admission.admitted.size(); ++i)
            if (admission.admitted[i] != 0 && !meter.tier_members_[i].has_room()) return false;
        return search.has_room(admission);
    }

    // Stores the state in the scratch array once and lists it in every
    // admitting tier and the search. First every array that must grow is grown
    // beside the one it replaces; only then does the meter take them and
    // append, which cannot fail. A refused allocation thus leaves the meter
    // exactly as it was, down to the memory it holds.
    template <class Search>
    static void store(CoverageMeter &meter, Search &search, std::span<const std::uint8_t> admitted) {
        const std::span<const double> state = meter.scratch_state_;
        if (meter.stored_count() >= meter.store_limit_)
            throw std::length_error("coverage store is full");
        const Admission admission{
            meter.stored_count(), state, admitted, meter.epsilons_, meter.representatives_,
            meter.tier_members_, meter.tier_growth()};

        if (!store_has_room(meter, search, admission)) make_store_room(meter, search, admission);
        const bool cached = !meter.metric_.is_built_in();

        // One push per coordinate: the room is there, and the range insert is a
        // call that costs more than the copy of a short state.
        for (const double x : state) meter.representatives_.push_back(x);
        if (cached) meter.distance_cache_.push_back(DistanceCacheEntry{});
        for (std::size_t i = 0; i < admitted.size(); ++i)
            if (admitted[i] != 0)
                meter.tier_members_[i].push_back(static_cast<MemberIndex>(admission.index));
        search.insert(admission);
    }

    // A search of the same kind holding nothing, made without allocating
    // (out of line: the way out of a failed rebuild is cold).
    [[gnu::noinline]] static AnyCoverageSearch empty_search(const AnyCoverageSearch &search) noexcept {
        return std::visit([](const auto &s) { return AnyCoverageSearch(std::decay_t<decltype(s)>{}); },
                          search);
    }

    // The search of a restored meter, built beside the meter by offering it
    // every stored state as it was when stored: in the order of storing, with
    // the tiers that list it. Throws, with the meter untouched, when memory
    // cannot be had.
    static AnyCoverageSearch rebuilt_search(const CoverageMeter &meter) {
        AnyCoverageSearch rebuilt = empty_search(meter.search_);
        const std::size_t tiers = meter.tier_count();
        std::vector<std::uint8_t> admitted(tiers);
        // Per tier, the members offered so far: a search sees the lists as they
        // were before each state joined them.
        std::vector<MemberList> so_far(tiers);
        for (std::size_t i = 0; i < tiers; ++i) so_far[i].reserve(meter.tier_members_[i].size());
        const std::span<const double> store(meter.representatives_);
        std::visit(
            [&](auto &search) {
                for (std::size_t k = 0; k < meter.stored_count(); ++k) {
                    for (std::size_t i = 0; i < tiers; ++i) {
                        const MemberList &members = meter.tier_members_[i];
                        const std::size_t next = so_far[i].size();
                        admitted[i] = next < members.size() && members[next] == k ? 1 : 0;
                    }
                    const Admission admission{k,
                                              store.subspan(k * meter.dimension_, meter.dimension_),
                                              admitted,
                                              meter.epsilons_,
                                              store.first(k * meter.dimension_),
                                              so_far,
                                              meter.tier_growth()};
                    search.take(search.room(admission));
                    search.insert(admission);
                    for (std::size_t i = 0; i < tiers; ++i)
                        if (admitted[i] != 0) so_far[i].push_back(static_cast<MemberIndex>(k));
                }
            },
            rebuilt);
        return rebuilt;
    }

    // Gives a restored meter its scratch array and its search for the
    // observation in this scope, and takes them back when the observation
    // throws, so that a failed observation keeps none of the memory it took.
    //
    // It lives through every observation (doing nothing when there is nothing
    // to rebuild) because its destructor is the observation's one cleanup on
    // the way out of a distance function that ends its thread.
    class RebuildScope {
    public:
        explicit RebuildScope(CoverageMeter &meter) : meter_(meter), rebuilt_(meter.rebuild_pending_) {
            if (!rebuilt_) return;
            exceptions_ = std::uncaught_exceptions();  // read only here: it costs a call per observation
            std::vector<double> scratch(meter_.dimension_);  // a size not expressible in bytes throws
            meter_.search_ = rebuilt_search(meter_);
            meter_.scratch_state_.swap(scratch);
            meter_.rebuild_pending_ = false;
        }
        ~RebuildScope() {
            forget_unwound_frames();
            if (rebuilt_ && std::uncaught_exceptions() > exceptions_) {
                meter_.search_ = empty_search(meter_.search_);
                std::vector<double>().swap(meter_.scratch_state_);
                meter_.rebuild_pending_ = true;
            }
        }
        RebuildScope(const RebuildScope &) = delete;
        RebuildScope &operator=(const RebuildScope &) = delete;

    private:
        CoverageMeter &meter_;
        bool rebuilt_;
        int exceptions_ = 0;
    };

    // The invariants a restored meter's caller has checked (see
    // restore_coverage_meter), checked again in debug builds.
    [[maybe_unused]] static bool restored_meter_is_sound(const CoverageMeter &meter) {
        if (meter.dimension_ == 0 || meter.epsilons_.empty() ||
            meter.tier_members_.size() != meter.epsilons_.size() ||
            meter.representatives_.size() % meter.dimension_ != 0)
            return false;
        for (double e : meter.epsilons_)
            if (!finite_positive(e)) return false;
        const std::size_t stored = meter.stored_count();
        if (stored > meter.store_limit_ || meter.observation_count_ < stored) return false;
        std::vector<bool> listed(stored, false);
        for (const auto &members : meter.tier_members_)
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (members[i] >= stored || (i > 0 && !(members[i - 1] < members[i]))) return false;
                listed[members[i]] = true;
            }
        return std::find(listed.begin(), listed.end(), false) == listed.end();
    }
};

std::size_t CoverageMeter::search_bytes() const {
    return std::visit([](const auto &s) { return s.bytes(); }, search_);
}

std::size_t CoverageMeter::bytes() const {
    std::size_t total = sizeof(CoverageMeter) + epsilons_.capacity() * sizeof(double) +
                        bounds_.capacity() * sizeof(double) +
                        representatives_.capacity() * sizeof(double) +
                        tier_members_.capacity() * sizeof(MemberList) +
                        distance_cache_.capacity() * sizeof(DistanceCacheEntry) +
                        scratch_state_.capacity() * sizeof(double) + search_bytes();
    for (const MemberList &members : tier_members_) total += members.bytes();
    return total;
}

Result<void> check_coverage_meter(std::size_t dimension, const CoverageMetric &metric) {
    if (!coverage_dimension_accepted(dimension)) return CoreError::stand_alone(kCoverageDimensionRule);
    return metric.is_built_in() ? check_coverage_metric(metric.metric_id, dimension) : success();
}

AnyCoverageSearch default_coverage_search(const CoverageMetric &metric, std::size_t dimension,
                                          std::span<const double> epsilons) {
    if (!metric.is_built_in()) return WalkSearch{};
    if (dimension <= CellGrid::kMaxAxes) {
        if (grids_shared(epsilons)) return SharedGridSearch{};
        return GridSearch{};
    }
    return KdSearch{};
}

Result<CoverageMeter> make_coverage_meter(std::span<const double> epsilons, std::size_t dimension,
                                          const CoverageMetric &metric) {
    if (auto rule = check_coverage_meter(dimension, metric); !rule) return rule.error();
    return make_coverage_meter(epsilons, dimension, metric, default_coverage_search(metric, dimension, epsilons));
}

Result<CoverageMeter> make_coverage_meter(std::span<const double> epsilons, std::size_t dimension,
                                          const CoverageMetric &metric, AnyCoverageSearch search) {
    if (auto rule = check_coverage_meter(dimension, metric); !rule) return rule.error();
    if (epsilons.empty()) return CoreError::empty_ladder();
    CoverageMeter meter;
    meter.epsilons_.assign(epsilons.begin(), epsilons.end());
    for (double epsilon : meter.epsilons_)
        if (!coverage_epsilon_accepted(epsilon))
            return CoreError::invalid_argument(kCoverageEpsilonRule);
    meter.bounds_ = covering_bounds(meter.epsilons_);
    meter.dimension_ = dimension;
    meter.metric_ = metric;
    meter.search_ = std::move(search);
    meter.tier_members_.resize(meter.epsilons_.size());
    meter.scratch_state_.resize(dimension);  // a size not expressible in bytes throws
    return meter;
}

Result<void> state_length_mismatch(const CoverageMeter &meter, std::size_t length) {
    return CoreError::shape_mismatch(kCoverageStateName, meter.dimension(), length);
}

Result<void> observe(CoverageMeter &meter, std::span<const double> state,
                     std::span<std::uint8_t> admitted) {
    const std::size_t tiers = meter.tier_count();
    if (admitted.size() != tiers)
        return CoreError::shape_mismatch(kCoverageAdmittedName, tiers, admitted.size());
    if (auto fits = check_state_length(meter, state.size()); !fits) return fits;

    const CoverageMeterWork::RebuildScope rebuild(meter);
    ++meter.observation_count_;  // this observation's stamp
    std::visit(
        [&](auto &search) {
            const bool any = with_distance(meter.metric_, meter.dimension_, [&](const auto &distance) {
                CoverageMeterWork::copy_state(meter, state, distance);
                return CoverageMeterWork::search_tiers(meter, search, distance, admitted);
            });
            if (any) CoverageMeterWork::store(meter, search, admitted);
        },
        meter.search_);
    return success();
}

CoverageMeter restore_coverage_meter(std::vector<double> epsilons, std::size_t dimension,
                                     const CoverageMetric &metric, std::vector<double> representatives,
                                     std::vector<MemberList> tier_members,
                                     std::uint64_t observation_count) {
    CoverageMeter meter;
    meter.epsilons_ = std::move(epsilons);
    meter.bounds_ = covering_bounds(meter.epsilons_);
    meter.dimension_ = dimension;
    meter.metric_ = metric;
    meter.representatives_ = std::move(representatives);
    meter.tier_members_ = std::move(tier_members);
    meter.observation_count_ = observation_count;
    assert(CoverageMeterWork::restored_meter_is_sound(meter));
    if (!metric.is_built_in()) meter.distance_cache_.resize(meter.representatives_.size() / dimension);
    meter.search_ = default_coverage_search(metric, dimension, meter.epsilons_);
    meter.rebuild_pending_ = true;
    return meter;
}

}  // namespace qv::core
