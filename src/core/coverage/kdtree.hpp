// Kd-trees over all coordinates of a tier's members, and the search that
// keeps a few of them per tier.
//
// A tier's member list is cut into runs: a few trees, oldest and largest
// first, each built once, balanced, over a run of the list, and a tail of
// fewer than kLeaf newest members that no tree holds yet. When the tail
// reaches kLeaf members it becomes a tree, merged with every newer tree not
// larger than what has been gathered so far (a binary counter: tree sizes
// are kLeaf times distinct powers of two), so a member is rebuilt into a
// tree about log2(members / kLeaf) times and a lookup visits as many trees.
// Trees hold store indices, not coordinates: the store is the only copy.
//
// Exactness. A lookup is made only for a finite state with the Euclidean
// metric; it hands each candidate to the bounded test of bounded.hpp, whose
// "not covering" is exact for a member without NaN. Members with NaN never
// reach a tree or the tail scan: a state with NaN has a NaN distance to every
// member, so it is admitted only by a tier without members, and then covers
// every later state there, so that tier keeps that one member forever; the
// lookup measures every tier's newest member with the documented distance
// first, which decides such a tier.
//
// Pruning, one axis. A node splits its members on axis a at value v: the
// left side holds members with r[a] <= v, the right side r[a] >= v. Let s be
// the state and g = fl(s[a] - v). When s[a] < v, every right-side member has
// r[a] - s[a] >= v - s[a] > 0 exactly, so by monotone rounding its computed
// difference is at least fl(v - s[a]) = -g; when s[a] >= v (g >= 0), every
// left-side member has s[a] - r[a] >= s[a] - v likewise, so its computed
// difference is at least g in magnitude. Its term on axis a is then at least
// l = fl(g * g) (rounding is monotone), and the whole sum S is at least any
// one term (bounded.hpp). So when l >= B, the bound of the epsilon, no member
// on the far side covers. An infinite g (a split at an infinite coordinate)
// correctly passes over members whose distance is infinite.
//
// Pruning, all axes. Going down to a far side, a lookup keeps per axis the
// term l_a of the last far side taken on that axis (0 if none): every member
// below has term t_a >= l_a on every axis. Cells nest, so a new far side on
// an axis is farther from s than the one before and l'_a >= l_a. Let
// T = sum of l_a (exact) and u = 2^-53. Since rounded addition is monotone in
// both operands, S is at least the index-order rounded sum of the l_a, which
// is at least T (1 - u)^27: at most 28 axes (tree levels) carry a term, and
// each rounded addition of non-negative numbers loses at most a factor
// (1 - u), even into the subnormals (where addition is exact) or when it
// rounds to infinity. The lookup keeps P, starting at 0, and on each far side
// sets P' = fl(P + fl(l' - l)) with l' >= l, so fl(l' - l) >= 0 is at most
// (l' - l)(1 + u); by induction P <= T (1 + u)^(2j) after j such steps,
// j <= 28, also when P rounds to infinity (which then needs T >= 2^1023).
// Hence S >= P (1 - u)^27 / (1 + u)^56 >= P (1 - 2^-45). The margin bound
// M = fl(B + B 2^-40) >= B (1 + 2^-41), taken only for 2^-960 <= B <= 2^1000
// (so that B 2^-40 is exact and M finite; elsewhere M is NaN, never reached),
// gives: P >= M implies S >= B (1 + 2^-41)(1 - 2^-45) >= B, no member below
// covers, and the side is passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/coverage/bounded.hpp"
#include "core/coverage/distance.hpp"
#include "core/coverage/search.hpp"

namespace qv::core {

// What a lookup passes a tree's far sides over with (see above): `term`,
// the bound of the epsilon, against one axis's gap; `sum`, the bound with a
// margin, against the gaps of every axis on the way down; NaN (never
// reached) where the margin argument does not hold.
struct KdBounds {
    double term = 0.0;
    double sum = 0.0;
    static KdBounds of(double epsilon);
};

// Stored state k's coordinates while a state is being stored: states below
// `count` are in the store, state `count` is the one being stored.
struct StoreView {
    const double *store;
    std::size_t count;
    const double *incoming;
    std::size_t dimension;
    const double *operator()(std::size_t k) const {
        return k < count ? store + k * dimension : incoming;
    }
};

// A balanced kd-tree, built once, over a run of a tier's members. Nodes are
// laid out as a heap (node n has children 2n + 1 and 2n + 2); a node over
// positions [lo, hi) of the tree's member order splits them at the middle,
// so the leaves are at one depth and hold at most kLeaf members each.
class KdTree {
public:
    static constexpr std::size_t kLeaf = 16;

    KdTree() = default;
    // The tree over the members at positions [begin, begin + order.size())
    // of a tier's list, `order` holding their store indices.
    KdTree(std::size_t begin, std::vector<std::uint32_t> order, const StoreView &view);

    std::size_t begin() const { return begin_; }
    std::size_t size() const { return order_.size(); }
    std::size_t end() const { return begin_ + order_.size(); }
    std::size_t bytes() const {
        return order_.capacity() * sizeof(std::uint32_t) + splits_.capacity() * sizeof(double) +
               axes_.capacity() * sizeof(std::uint32_t);
    }

    // Offers every member that may cover state s (sides that no member can
    // cover by the bounds are passed over) to check(index), the nearer side
    // first, until a call returns true; returns whether one did. `gaps`
    // holds one zero per coordinate, and holds zeros again on return.
    template <class Check>
    bool any(const double *s, const KdBounds &bounds, double *gaps, Check &&check) const {
        if (order_.empty()) return false;
        return visit(0, 0, static_cast<std::uint32_t>(order_.size()), 0, s, 0.0, bounds, gaps, check);
    }

private:
    // Member positions are 32-bit: leaves of kLeaf need fewer levels.
    static constexpr std::uint32_t kMaxDepth = 28;

    template <class Check>
    bool visit(std::uint32_t node, std::uint32_t lo, std::uint32_t hi, std::uint32_t level,
               const double *s, double partial, const KdBounds &bounds, double *gaps,
               Check &check) const {
        if (level == depth_) {
            for (std::uint32_t p = lo; p < hi; ++p)
                if (check(order_[p])) return true;
            return false;
        }
        const std::uint32_t mid = lo + (hi - lo) / 2;
        const std::uint32_t axis = axes_[node];
        const double gap = s[axis] - splits_[node];
        const bool left_near = gap < 0;
        if (left_near ? visit(2 * node + 1, lo, mid, level + 1, s, partial, bounds, gaps, check)
                      : visit(2 * node + 2, mid, hi, level + 1, s, partial, bounds, gaps, check))
            return true;
        const double term = gap * gap;
        if (term >= bounds.term) return false;
        const double before = gaps[axis];
        const double far_partial = partial + (term - before);
        if (far_partial >= bounds.sum) return false;
        gaps[axis] = term;
        const bool hit =
            left_near ? visit(2 * node + 2, mid, hi, level + 1, s, far_partial, bounds, gaps, check)
                      : visit(2 * node + 1, lo, mid, level + 1, s, far_partial, bounds, gaps, check);
        gaps[axis] = before;
        return hit;
    }

    void build(std::uint32_t node, std::size_t lo, std::size_t hi, std::uint32_t level,
               const StoreView &view, std::vector<std::pair<double, std::uint32_t>> &keyed,
               std::vector<double> &low, std::vector<double> &high);

    std::size_t begin_ = 0;
    std::uint32_t depth_ = 0;
    std::vector<std::uint32_t> order_;  // store indices, leaf by leaf
    std::vector<double> splits_;        // per inner node
    std::vector<std::uint32_t> axes_;   // per inner node
};

// The kd search: per tier, trees over runs of its member list and the
// newest members scanned, with the bounded test. A tier is walked wherever
// the trees cannot be exact: a metric other than the Euclidean, a state that
// is not finite, a store beyond 32-bit indices.
class KdSearch {
public:
    struct Tier {
        KdBounds bounds;            // of the tier's epsilon
        std::vector<KdTree> trees;  // oldest first
        std::size_t end() const { return trees.empty() ? 0 : trees.back().end(); }
    };

    class Room {
        friend class KdSearch;
        struct Build {
            std::size_t tier;
            std::size_t merged;  // newest trees the new one replaces
            KdTree tree;
            std::vector<KdTree> larger;  // room for the tier's trees, when it has none
        };
        std::vector<Tier> first_;   // the tiers, made with the first stored state
        std::vector<double> gaps_;  // likewise
        std::vector<Build> builds_;
    };
    Room room(const Admission &admission) const;
    // Trees are rebuilt as members come: room() decides what to make.
    bool has_room(const Admission &) const { return false; }
    void take(Room &&room) noexcept;
    void insert(const Admission &admission) noexcept {
        if (admission.index > kMaxIndex) given_up_ = true;
    }
    std::size_t bytes() const;

    template <class Distance>
    class Lookup {
    public:
        Lookup(const KdSearch &search, Measure<Distance> &measure)
            : tiers_(search.tiers_), gaps_(search.gaps_.data()), measure_(measure) {
            if constexpr (Distance::kEuclidean)
                use_trees_ = !search.given_up_ && !tiers_.empty() && all_finite(measure.state_span());
        }

        bool covered(std::size_t tier, double epsilon, const MemberList &members) {
            if (members.empty()) return false;
            if constexpr (Distance::kEuclidean)
                if (use_trees_) return covered_in(tiers_[tier], epsilon, members.view());
            return walk_covered(members.view(), epsilon, measure_);
        }

    private:
        // The newest member by the documented distance, then the tail newest
        // first, then the trees newest first: on a walk the newest members
        // are the likeliest covers. The order does not change the outcome.
        bool covered_in(const Tier &tier, double epsilon, MemberView members) {
            const std::size_t newest = members.size() - 1;
            if (measure_.newest_covers(members[newest], epsilon)) return true;
            const double bound = tier.bounds.term;
            const auto check = [&](std::size_t k) { return measure_.bounded_covers(k, epsilon, bound); };
            for (std::size_t p = newest; p-- > tier.end();)
                if (check(members[p])) return true;
            for (std::size_t t = tier.trees.size(); t-- > 0;)
                if (tier.trees[t].any(measure_.state(), tier.bounds, gaps_, check)) return true;
            return false;
        }

        const std::vector<Tier> &tiers_;
        double *gaps_;
        Measure<Distance> &measure_;
        bool use_trees_ = false;
    };

    template <class Distance>
    Lookup<Distance> lookup(Measure<Distance> &measure) const {
        return Lookup<Distance>(*this, measure);
    }

private:
    std::vector<Tier> tiers_;  // one per tier once a state is stored
    // One zero per coordinate between lookups: a tree's descent keeps its
    // gaps here (a lookup is part of an observation, which changes the
    // meter anyway).
    mutable std::vector<double> gaps_;
    bool given_up_ = false;  // the store outgrew 32-bit indices
};

}  // namespace qv::core
