// Every search's contract: the shape each search of a meter has, and the
// newest-first walk over a tier's members that decides an observation's outcome.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/coverage/distance.hpp"
#include "core/coverage/member_list.hpp"
#include "core/growth.hpp"

namespace qv::core {

// The largest member position or store index a search index (the cell
// grids, the kd-trees) keeps in its 32 bits; one that grows beyond it is
// given up and its tier walked.
inline constexpr std::size_t kMaxIndex = UINT32_MAX - 1;

// Whether a member of the tier covers the observed state: the members are
// tried newest first (the likeliest cover), and the walk stops at the first
// that covers. With a caller's distance function these are the calls it
// sees, in this order. Always inlined into the observation, whose measure
// then stays in registers across the members.
template <class Distance>
[[gnu::always_inline]] inline bool walk_covered(MemberView members, double epsilon,
                                                Measure<Distance> &measure) {
    for (std::size_t j = members.size(); j-- > 0;)
        if (measure.covers(members[j], epsilon)) return true;
    return false;
}

// A state being stored, as a search is told of it.
struct Admission {
    std::size_t index;                       // its place in the store
    std::span<const double> state;           // its coordinates
    std::span<const std::uint8_t> admitted;  // per tier: 1 where it was admitted
    std::span<const double> epsilons;        // per tier
    // The store and the member lists as they are before the state joins
    // them: states 0 to index - 1, and per tier its members so far. For
    // room() only: taking the room may move the store.
    std::span<const double> store;
    std::span<const MemberList> members;
    // How the arrays kept per tier grow (the meter's tier_growth()).
    Growth growth;
};

// Every search finds a covering member exactly when the walk would, and
// keeps whatever it needs beside the meter's member lists. Storing a state
// is all or nothing, so a search takes a new member in three steps:
//
//   room(admission)    makes everything of the search that must grow, beside
//                      what it replaces; may throw, changes nothing
//                      (has_room(admission): false unless there is nothing
//                      to make, so that room() and take() may be skipped)
//   take(room)         puts it in place; cannot fail
//   insert(admission)  adds the state to the admitting tiers; cannot fail
//                      once the room is taken
//
// and an observation asks lookup(measure), once, for an object whose
// covered(tier, epsilon, members) tells whether the tier covers the state.
// bytes() is the memory the search holds.
template <class S>
concept CoverageSearch = requires(S &search, const S &cs, typename S::Room &&room,
                                  const Admission &admission, Measure<EuclideanDistance> &measure,
                                  std::size_t tier, double epsilon,
                                  const MemberList &members) {
    { cs.room(admission) } -> std::same_as<typename S::Room>;
    { cs.has_room(admission) } -> std::same_as<bool>;
    { search.take(std::move(room)) }
    noexcept;
    { search.insert(admission) }
    noexcept;
    { cs.lookup(measure).covered(tier, epsilon, members) } -> std::same_as<bool>;
    { cs.bytes() } -> std::same_as<std::size_t>;
};

// The walk alone. It keeps nothing: the member lists are the meter's.
class WalkSearch {
public:
    struct Room {};
    Room room(const Admission &) const { return {}; }
    bool has_room(const Admission &) const { return true; }
    void take(Room &&) noexcept {}
    void insert(const Admission &) noexcept {}
    std::size_t bytes() const { return 0; }

    template <class Distance>
    class Lookup {
    public:
        explicit Lookup(Measure<Distance> &measure) : measure_(measure) {}
        bool covered(std::size_t, double epsilon, const MemberList &members) {
            return walk_covered(members.view(), epsilon, measure_);
        }

    private:
        Measure<Distance> &measure_;
    };

    template <class Distance>
    Lookup<Distance> lookup(Measure<Distance> &measure) const {
        return Lookup<Distance>(measure);
    }
};

}  // namespace qv::core
