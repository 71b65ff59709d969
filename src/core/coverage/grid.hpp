// A hash grid over the first (up to three) coordinates of the members of a
// group of coverage tiers, and the search that keeps one per group. Tiers
// whose epsilons lie within a factor of two share a grid: each state any of
// them lists is placed once, with a mask of the group's tiers that list it,
// so that many close tiers cost little more memory than one, and a lookup
// measures each candidate once for all the group's tiers. Cells are w E
// wide, E being the largest epsilon of the group: w = 2 when the states have
// at most three coordinates, w = 1 otherwise. On each axis a lookup spans
// 1/w cells plus a margin either side of the state: two cells with wide
// cells and three with narrow ones, one more when an end of the span falls
// within the margin of a cell border, so at most three or four. The grid only narrows the
// search: every candidate it hands out is still decided by the exact
// distance, so a lookup finds a covering member exactly when the
// newest-first walk over all members would.
//
// Why the cells may be trusted. Let u = 2^-53 be the unit roundoff and dj
// the computed difference r[j] - s[j] of one coordinate. The computed
// Euclidean sum only adds non-negative rounded squares, so it is at least
// fl(dj * dj); hence |dj| >= e (1 + u) gives a computed distance >= e (for
// e >= 2^-500 the square is a normal number, and an overflow only makes the
// distance infinite). The absolute metric is |dj| itself. So a member closer
// than e has a computed |dj| below e (1 + u), and an exact |r[j] - s[j]|
// below e (1 + u) / (1 - u), on every axis.
//
// Cells. Cell numbers are floor(x * inv) with inv = fl(1 / E) / w (the
// division by w is exact): for |x * inv| <= 2^40 each product is within
// 2^-12 of its exact value, so a member closer than e <= E lies in a cell
// between floor(q - 1/w - 2^-9) and floor(q + 1/w + 2^-9), q being the
// state's own product, on every axis.
// Only tiers whose epsilons lie between 2^-500 and 2^500 share grids; any
// other tier has a grid of its own, which stays inactive. States and members outside those bounds
// (non-finite or huge coordinates) are not placed in cells: members go to a
// loose list that every lookup visits, and states are looked up by the
// walk instead. One rule decides both: a state is placed only when every
// coordinate is finite (all_finite; a NaN or infinite coordinate
// anywhere makes distances that no cell bound describes) and each gridded
// product is within 2^40 (CellGrid::cells).
//
// Candidates. A candidate whose computed difference on a gridded axis is
// at least fl(e + fl(e 2^-50)), which exceeds e (1 + u), is at least e away:
// a lookup passes over it without reading the store (AxisFilter).
//
// Each member has a link of 8 bytes holding the next older member of its
// cell and its index in the store, and in a grid shared by several tiers a
// mask of 2 bytes; a candidate's coordinates are read from the store, which
// holds them already.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/coverage/distance.hpp"
#include "core/growth.hpp"
#include "core/numeric.hpp"
#include "core/coverage/search.hpp"

namespace qv::core {

namespace grid_detail {

inline constexpr double kLimit = 0x1p40;  // largest |x / width| placed in cells
inline constexpr std::uint64_t kKeyFactor = 0x9E3779B97F4A7C15u;  // mixes one coordinate into a key's hash

// floor(x) as an integer, for |x| below 2^62: the truncation, one less when
// it rounded up. Exact (the truncation of a double that small is exact, and
// so is its conversion back), and without a call into the C library.
inline std::int64_t floor_to_int(double x) {
    const auto t = static_cast<std::int64_t>(x);
    return t - (static_cast<double>(t) > x ? 1 : 0);
}

// The last steps of a cell key (CellGrid::key_of), from the hash of its
// other axes and the group of its last coordinate.
inline std::uint32_t key_base(std::uint64_t prefix, std::int64_t group) {
    const std::uint64_t g = (prefix ^ static_cast<std::uint64_t>(group)) * kKeyFactor;
    return static_cast<std::uint32_t>(g >> 34) << 2;
}

}  // namespace grid_detail

class CellGrid {
public:
    static constexpr std::size_t kMaxAxes = 3;
    static constexpr std::uint32_t kNone = UINT32_MAX;
    // The most tiers one grid serves: one bit each in a member's mask.
    static constexpr std::size_t kMaxShared = 16;
    using Mask = std::uint16_t;

private:
    struct Slot {
        std::uint32_t key = 0;
        std::uint32_t head = kNone;  // newest member of the cell; kNone: free
    };

public:
    // Member positions and store indices are kept in 32 bits; a grid whose
    // tier or store grows beyond kMaxIndex is given up (the tier is walked).

    // The cells of a lookup on each gridded axis, lo to hi, and the cell
    // holding the state itself (own, between them).
    struct Range {
        std::int64_t lo[kMaxAxes] = {0, 0, 0};
        std::int64_t hi[kMaxAxes] = {0, 0, 0};
        std::int64_t own[kMaxAxes] = {0, 0, 0};
    };

    // Passes over candidates that are at least the epsilon away on a
    // gridded axis (see above); made for one lookup.
    struct AxisFilter {
        std::size_t axes;
        double reach;  // fl(e + fl(e 2^-50))
        // Whether the candidate with coordinates c may still cover s.
        bool may_cover(const double *c, const double *s) const {
            for (std::size_t a = 0; a < axes; ++a)
                if (!(std::fabs(c[a] - s[a]) < reach)) return false;
            return true;
        }
    };

    // A grid for tiers whose largest epsilon is `epsilon` over states of
    // `dimension` coordinates; inactive (holding nothing) when the epsilon
    // is too small or too large for meaningful cells.
    CellGrid(double epsilon, std::size_t dimension);

    // Whether the epsilon is one a grid may serve: cells for it are exact.
    static bool gridded(double epsilon);

    // Whether the grid keeps its members (it is not inactive or given up).
    bool active() const { return active_; }
    // Whether the cells span every coordinate of a state.
    bool full_grid() const { return axes_ == dimension_; }
    // The filter and the reach, in cells with the margin, of a lookup for
    // the grid's epsilon, which serve any smaller epsilon as well.
    AxisFilter axis_filter() const { return {axes_, axis_reach_}; }
    double reach() const { return reach_; }

    // Whether a lookup can be expected to beat the walk: enough members,
    // spread over clearly more cells than a lookup usually visits.
    bool pays() const { return pays_; }

    // Room for one more member is made in two steps, so that a meter can
    // make the room of all its arrays before it changes any: room() grows
    // each full array of the grid into a new one beside it, its member
    // arrays by `growth` (throwing, with
    // the grid untouched, when the room cannot be had), and take() puts
    // them in place, which cannot fail. has_room() tells whether there is
    // anything to make.
    class Room {
        friend class CellGrid;
        std::vector<std::uint64_t> links_;
        std::vector<std::uint32_t> loose_;
        std::vector<Slot> slots_;
    };
    // At most half the slots in use keeps probe runs short.
    bool has_room() const {
        return !active_ || (links_.capacity() > links_.size() && loose_.capacity() > loose_.size() &&
                            (cells_ + 1) * 2 <= slots_.size());
    }
    Room room(Growth growth) const;
    void take(Room &&room) noexcept;

    // Adds the next member (positions count up from 0 in the order of
    // storing): stored state `index`, whose `dimension` coordinates are
    // `state`, placed in its cell when `placeable` and its gridded
    // coordinates are within the grid, otherwise loose. Cannot fail when
    // the grid has room.
    void insert(std::size_t index, const double *state, bool placeable) noexcept;

    // Stops maintaining the grid and releases its memory.
    void abandon() noexcept;

    // The cells a member covering a placeable state must lie in, `reach`
    // (from reach()) cells either side; false when the state is beyond the
    // grid (the caller walks). Axes, when not 0, is the grid's axis count
    // known when compiled: the same cells, without the loop over the axes.
    template <std::size_t Axes = 0>
    [[gnu::always_inline]] bool locate(const double *state, double reach, Range &range) const {
        if constexpr (Axes == 0)
            return cells(state, reach, range);
        else
            return cells_of<Axes>(state, reach, range);
    }

    // The newest member's store index.
    std::uint32_t newest_index() const { return index_at(members_ - 1); }

    // In a grid that serves one tier: the store index of the member that
    // covered the last lookup that found one by the grid (kNone before
    // any), on a walk the likeliest cover after the newest member. A hint
    // kept by lookups (which are part of an observation, and so of a change
    // of the meter anyway); any member would be as exact.
    std::uint32_t recent() const { return recent_; }
    void set_recent(std::uint32_t index) const { recent_ = index; }

    // Offers the loose members to loose(index) and every member in the cells
    // of `range` to placed(index), until a call returns true; returns the
    // store index of the member that made it, kNone when none did. Always
    // inlined, so that what the two calls capture stays in registers across
    // the candidates. Axes as for locate. For a grid that serves one tier.
    template <std::size_t Axes = 0, class Loose, class Placed>
    [[gnu::always_inline]] std::uint32_t any(const Range &range, Loose &&loose, Placed &&placed) const {
        std::uint32_t found = kNone;
        const bool any = each_member<Axes>(
            range, [&](std::uint32_t p) __attribute__((always_inline)) { return loose(found = index_at(p)); },
            [&](std::uint32_t p) __attribute__((always_inline)) { return placed(found = index_at(p)); });
        return any ? found : kNone;
    }

    // For a group: offers each loose member, then each member in the cells
    // of `range`, that a tier of `pending` lists to loose(index, tiers) or
    // placed(index, tiers), `tiers` being the mask bits of the pending tiers
    // that list it: masks[p] for the member at position p, or bit 1 for
    // every member when `masks` is null (a grid of one tier). The calls
    // clear the bits of the tiers they decide; the offers stop once none is
    // left.
    template <std::size_t Axes = 0, class Loose, class Placed>
    [[gnu::always_inline]] void each_listed(const Range &range, const Mask *masks, std::uint32_t &pending,
                                            Loose &&loose, Placed &&placed) const {
        const auto tiers = [&](std::uint32_t p) __attribute__((always_inline)) { return (masks != nullptr ? masks[p] : 1u) & pending; };
        const auto offer = [&](std::uint32_t p, auto &call) __attribute__((always_inline)) {
            const std::uint32_t listed = tiers(p);
            if (listed != 0) call(index_at(p), listed);
            return pending == 0;
        };
        each_member<Axes>(
            range, [&](std::uint32_t p) __attribute__((always_inline)) { return offer(p, loose); },
            [&](std::uint32_t p) __attribute__((always_inline)) { return offer(p, placed); });
    }

    // Bytes held by the grid's arrays.
    std::size_t bytes() const;

private:
    // Offers the loose members' positions to loose(p) and the positions of
    // the members in the cells of `range` to placed(p), until a call returns
    // true; returns whether one did.
    template <std::size_t Axes, class Loose, class Placed>
    [[gnu::always_inline]] bool each_member(const Range &range, Loose &&loose, Placed &&placed) const {
        for (std::uint32_t p : loose_)
            if (loose(p)) return true;
        // Cell by cell, each key made only when the cells before it held no
        // cover: a lookup that finds one early skips the rest of the range.
        const auto cell = [&](std::uint32_t key) __attribute__((always_inline)) {
            for (std::uint32_t p = slots_[find(key)].head; p != kNone; p = next_at(p))
                if (placed(p)) return true;
            return false;
        };
        if constexpr (Axes != 0) {
            return each_cell_key<Axes>(range, cell);
        } else {
            switch (axes_) {
            case 1: return each_cell_key<1>(range, cell);
            case 2: return each_cell_key<2>(range, cell);
            default: return each_cell_key<3>(range, cell);
            }
        }
    }

    // The cells within `reach` cells of the state on each gridded axis: the
    // one place where coordinates become cell numbers. False when a gridded
    // product is not within 2^40 (NaN included). cells_of for a grid of Axes
    // axes, cells for any.
    bool cells(const double *state, double reach, Range &range) const;
    template <std::size_t Axes>
    [[gnu::always_inline]] bool cells_of(const double *state, double reach, Range &range) const {
        for (std::size_t a = 0; a < Axes; ++a) {
            const double q = state[a] * inverse_;
            if (!(std::fabs(q) <= grid_detail::kLimit)) return false;
            range.lo[a] = grid_detail::floor_to_int(q - reach);
            range.hi[a] = grid_detail::floor_to_int(q + reach);
            range.own[a] = grid_detail::floor_to_int(q);
        }
        return true;
    }
    // Calls visit(key) for the cells of a range until a call returns true;
    // returns whether one did. The state's own cell comes first: it holds
    // the largest share of the ball a cover lies in (more than half of it
    // with wide cells), so a lookup that finds one mostly stops there. Then
    // the others, last axis fastest, row by row along the last axis: the
    // other axes are hashed once per row (the first one once for all its
    // rows), and the last one once per group of four. Distinct cells may
    // share a key, and then a slot and a chain, which costs candidates,
    // never correctness.
    template <std::size_t Axes, class Visit>
    [[gnu::always_inline]] static bool each_cell_key(const Range &range, Visit &&visit) {
        constexpr std::size_t last = Axes - 1;
        const std::int64_t lo = range.lo[last];
        const std::int64_t hi = range.hi[last];
        const std::int64_t own = range.own[last];
        const auto key_of = [](std::uint32_t base, std::int64_t x) {
            return base | static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) & 3u);
        };
        // The hash of the other axes of a row (0 for a grid of one axis).
        const auto prefix_of = [](std::int64_t a, std::int64_t b) {
            std::uint64_t prefix = static_cast<std::uint64_t>(a) * grid_detail::kKeyFactor;
            if constexpr (Axes == 3) prefix = (prefix ^ static_cast<std::uint64_t>(b)) * grid_detail::kKeyFactor;
            return prefix;
        };
        // Every cell of the row but the own cell when the row holds it.
        const auto row = [&](std::uint64_t prefix, bool own_row) __attribute__((always_inline)) {
            std::int64_t x = lo;
            std::uint32_t base = grid_detail::key_base(prefix, x >> 2);
            for (;;) {
                if (!(own_row && x == own) && visit(key_of(base, x))) return true;
                if (x == hi) return false;
                ++x;
                if ((x & 3) == 0) base = grid_detail::key_base(prefix, x >> 2);
            }
        };
        if constexpr (Axes == 1) {
            if (visit(key_of(grid_detail::key_base(0, own >> 2), own))) return true;
            return row(0, true);
        } else {
            const std::int64_t own_a = range.own[0];
            const std::int64_t own_b = Axes == 3 ? range.own[1] : 0;
            if (visit(key_of(grid_detail::key_base(prefix_of(own_a, own_b), own >> 2), own))) return true;
            for (std::int64_t a = range.lo[0]; a <= range.hi[0]; ++a) {
                if constexpr (Axes == 2) {
                    if (row(prefix_of(a, 0), a == own_a)) return true;
                } else {
                    for (std::int64_t b = range.lo[1]; b <= range.hi[1]; ++b)
                        if (row(prefix_of(a, b), a == own_a && b == own_b)) return true;
                }
            }
            return false;
        }
    }
    // The slot holding `key`, or the free slot where it would go.
    std::size_t find(std::uint32_t key) const {
        std::size_t slot = key & mask_;
        while (slots_[slot].head != kNone && slots_[slot].key != key) slot = (slot + 1) & mask_;
        return slot;
    }
    // The slots rehashed into a table of `capacity` (a power of two).
    std::vector<Slot> rehashed(std::size_t capacity) const;

    // Link p packs the next older member of the cell (low half) and the
    // store index (high half).
    std::uint32_t next_at(std::size_t p) const { return static_cast<std::uint32_t>(links_[p]); }
    std::uint32_t index_at(std::size_t p) const { return static_cast<std::uint32_t>(links_[p] >> 32); }

    bool active_ = false;
    // active_ && members_ >= 16 && cells_ > 2 * visited_cells_, kept by
    // insert and abandon: every lookup asks.
    bool pays_ = false;
    std::size_t axes_ = 0;  // coordinates gridded: min(dimension, 3)
    std::size_t dimension_ = 0;
    std::size_t visited_cells_ = 0;  // cells a lookup usually visits: 2^axes (wide) or 3^axes
    double inverse_ = 0.0;           // fl(1 / epsilon) / width
    double reach_ = 0.0;             // 1 / width plus the rounding margin, in cells
    double axis_reach_ = 0.0;        // the epsilon plus the candidates' margin
    std::vector<Slot> slots_;        // open addressing, linear probing
    std::size_t mask_ = 0;
    std::size_t cells_ = 0;
    std::size_t members_ = 0;
    std::vector<std::uint64_t> links_;  // one link per member position
    std::vector<std::uint32_t> loose_;  // positions of members not placed in cells
    mutable std::uint32_t recent_ = kNone;
};

// The axis count of every grid a meter measuring with Distance keeps, when
// it is known when compiled (states of one to three coordinates, gridded
// whole); 0 otherwise.
template <class Distance>
inline constexpr std::size_t kGridAxesOf = 0;
template <std::size_t N>
inline constexpr std::size_t kGridAxesOf<FixedEuclideanDistance<N>> = N <= CellGrid::kMaxAxes ? N : 0;
template <>
inline constexpr std::size_t kGridAxesOf<AbsoluteDistance> = 1;

// The grid search, built with the first stored state and kept with every
// insert; a tier is walked wherever its grid cannot be exact (a caller's
// distance, a state that is not placeable or beyond the grid) or would not
// pay. Two forms, which find the same covers:
//   GridSearch        a grid per tier, tier i's grid at i: the usual few
//                     tiers, whose lookups pay nothing for groups;
//   SharedGridSearch  a grid per group of tiers (see above), each tier's
//                     place in it kept beside: many close tiers.
// default_coverage_search gives a meter the shared form only where two
// tiers would share a grid.
// An owned object that copies with its owner: it keeps a large record out
// of the room every search of a meter takes.
template <class T>
class Boxed {
public:
    Boxed() = default;
    explicit Boxed(std::unique_ptr<T> object) : object_(std::move(object)) {}
    Boxed(const Boxed &other) : object_(other.object_ ? std::make_unique<T>(*other.object_) : nullptr) {}
    Boxed(Boxed &&) noexcept = default;
    Boxed &operator=(const Boxed &other) {
        Boxed copy(other);
        object_.swap(copy.object_);
        return *this;
    }
    Boxed &operator=(Boxed &&) noexcept = default;
    T *get() const { return object_.get(); }
    T *operator->() const { return object_.get(); }
    T &operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    std::unique_ptr<T> object_;
};

template <bool Shared>
class BasicGridSearch {
public:
    using Mask = CellGrid::Mask;
    // Where a tier's members are found in the shared form: its group's grid
    // and its bit in the grid's masks; and the store index of the member
    // that covered the tier's last lookup that found one by the grid (kNone
    // before any), a hint as CellGrid::recent() is for a grid of one tier.
    struct TierPlace {
        std::uint32_t grid;
        std::uint32_t bit;
        std::uint32_t recent = CellGrid::kNone;
    };
    // What the lookups of one observation found in a shared grid: a grid's
    // candidates are measured once for all its tiers (see Lookup), and the
    // tiers they cover kept for the tiers asked later. `listed`: the tiers
    // of the grid that have members.
    struct GroupScan {
        std::uint64_t lookup = 0;  // the lookup that made `covered`; 0: none
        std::uint32_t covered = 0;
        std::uint32_t listed = 0;
    };
    // The shared form's groups, made with the first stored state.
    struct Groups {
        std::vector<TierPlace> places;       // per tier; lookups keep their hints here
        std::vector<std::uint32_t> order;    // the tiers by epsilon, grid by grid
        std::vector<std::uint32_t> starts;   // per grid, where its tiers start in order; then the end
        std::vector<double> sorted;          // the epsilons in the order of `order`
        std::vector<GroupScan> scans;        // per grid
        // Per grid of several tiers, per member position: the tiers that
        // list the member (empty for a grid of one tier).
        std::vector<std::vector<Mask>> masks;
        std::uint64_t lookups = 0;  // lookups made, each one's number

        // Whether grid g serves several tiers, and so keeps masks.
        bool masked(std::size_t g) const { return starts[g + 1] - starts[g] > 1; }
        // The mask bits of grid g's tiers that admit the state; 0 when none does.
        std::uint32_t admitted_mask(const Admission &admission, std::size_t g) const {
            std::uint32_t mask = 0;
            for (std::uint32_t k = starts[g]; k < starts[g + 1]; ++k) {
                const std::uint32_t tier = order[k];
                if (admission.admitted[tier] != 0) mask |= places[tier].bit;
            }
            return mask;
        }
    };

    class Room {
        friend class BasicGridSearch;
        struct Grid {
            std::size_t grid;
            CellGrid::Room room;
            std::vector<Mask> masks;
        };
        // Made with the first stored state: the grids and, in the shared
        // form, the groups.
        std::vector<CellGrid> first_;
        Boxed<Groups> groups_;
        std::vector<Grid> grids_;  // room for the admitting grids that are full
    };
    bool has_room(const Admission &admission) const { return !grids_.empty() && fits(admission); }
    Room room(const Admission &admission) const {
        Room room;
        if (!has_room(admission)) make_room(admission, room);
        return room;
    }
    void take(Room &&room) noexcept {
        if (!room.first_.empty()) {
            grids_ = std::move(room.first_);
            groups_ = std::move(room.groups_);
        }
        for (typename Room::Grid &grid : room.grids_) {
            grids_[grid.grid].take(std::move(grid.room));
            if constexpr (Shared) take_grown(groups_->masks[grid.grid], std::move(grid.masks));
        }
    }
    void insert(const Admission &admission) noexcept {
        if (grids_.empty()) return;
        const bool abandon = admission.index > kMaxIndex;
        const bool finite = all_finite(admission.state);
        if constexpr (!Shared) {
            for (std::size_t i = 0; i < grids_.size(); ++i) {
                if (admission.admitted[i] == 0) continue;
                if (abandon) grids_[i].abandon();
                grids_[i].insert(admission.index, admission.state.data(), finite);
            }
        } else {
            Groups &groups = *groups_;
            for (std::size_t g = 0; g < grids_.size(); ++g) {
                const std::uint32_t mask = groups.admitted_mask(admission, g);
                if (mask == 0) continue;
                CellGrid &grid = grids_[g];
                if (abandon) {
                    grid.abandon();
                    std::vector<Mask>().swap(groups.masks[g]);
                }
                if (grid.active() && groups.masked(g))
                    groups.masks[g].push_back(static_cast<Mask>(mask));  // within the room taken
                grid.insert(admission.index, admission.state.data(), finite);
                groups.scans[g].listed |= mask;
            }
        }
    }
    std::size_t bytes() const;

    template <class Distance>
    class Lookup {
    public:
        Lookup(const BasicGridSearch &search, Measure<Distance> &measure)
            : grids_(search.grids_.data()), groups_(search.groups_.get()), measure_(measure) {
            if constexpr (Distance::kAtLeastEachAxis)
                use_grids_ = !search.grids_.empty() && all_finite(measure.state_span());
            if constexpr (Shared)
                if (groups_ != nullptr) lookup_ = ++groups_->lookups;
        }

        [[gnu::always_inline]] bool covered(std::size_t tier, double epsilon,
                                            const MemberList &members) {
            if (members.empty()) return false;
            if constexpr (Distance::kAtLeastEachAxis) {
                if (use_grids_) {
                    if constexpr (!Shared) {
                        const CellGrid &grid = grids_[tier];
                        CellGrid::Range range;
                        if (grid.pays()) {
                            // The newest member first, before any cell is
                            // located: on a walk it is the likeliest cover.
                            if (measure_.newest_covers(grid.newest_index(), epsilon)) return true;
                            const std::uint32_t recent = grid.recent();
                            if (recent != CellGrid::kNone && measure_.covers(recent, epsilon)) return true;
                            if (grid.locate<kGridAxesOf<Distance>>(measure_.state(), grid.reach(), range))
                                return covered_in(grid, range, epsilon);
                        }
                    } else {
                        TierPlace &place = groups_->places[tier];
                        const CellGrid &grid = grids_[place.grid];
                        if (grid.pays()) {
                            // As above, the tier's newest member and hint
                            // first; then the grid's candidates, for every
                            // tier of the grid at once.
                            if (measure_.newest_covers(members.back(), epsilon)) return true;
                            const std::uint32_t recent = place.recent;
                            if (recent != CellGrid::kNone && measure_.covers(recent, epsilon)) return true;
                            GroupScan &scan = groups_->scans[place.grid];
                            if (scan.lookup == lookup_ || scan_group(grid, place.grid, scan))
                                return (scan.covered & place.bit) != 0;
                        }
                    }
                }
            }
            return walk_covered(members.view(), epsilon, measure_);
        }

    private:
        // The grid's candidates, the cover found kept as the hint. The
        // order does not change the outcome: with a built-in metric a member
        // covers or not whatever else is measured.
        bool covered_in(const CellGrid &grid, const CellGrid::Range &range, double epsilon) {
            const auto loose = [&](std::uint32_t k) __attribute__((always_inline)) { return measure_.covers(k, epsilon); };
            std::uint32_t found;
            if (grid.full_grid()) {
                found = grid.any<kGridAxesOf<Distance>>(range, loose, loose);
            } else {
                // Cells over the first coordinates only: a candidate far away
                // on one of them is passed over before the whole distance is
                // taken.
                const double *s = measure_.state();
                const CellGrid::AxisFilter filter = grid.axis_filter();
                const auto close = [&](std::uint32_t k) __attribute__((always_inline)) {
                    return filter.may_cover(measure_.member(k), s) && measure_.covers(k, epsilon);
                };
                found = grid.any(range, loose, close);
            }
            if (found == CellGrid::kNone) return false;
            grid.set_recent(found);
            return true;
        }

        // Decides every tier of shared grid g at once, by the cells of its
        // largest epsilon, which hold every member closer than any of its
        // tiers' epsilons: each candidate listed by an undecided tier is
        // measured once, and covers each such tier whose epsilon its
        // distance is not at least. Keeps the outcome in `scan` and a cover
        // found as each covered tier's hint. False, deciding nothing, when
        // the state is beyond the grid (its tiers are walked).
        bool scan_group(const CellGrid &grid, std::size_t g, GroupScan &scan) {
            CellGrid::Range range;
            if (!grid.locate<kGridAxesOf<Distance>>(measure_.state(), grid.reach(), range)) return false;
            Groups &groups = *groups_;
            const std::uint32_t first = groups.starts[g];
            const double *epsilons = groups.sorted.data() + first;  // by mask bit
            const Mask *masks = groups.masked(g) ? groups.masks[g].data() : nullptr;
            std::uint32_t pending = scan.listed;
            const auto measure = [&](std::uint32_t k, std::uint32_t tiers) __attribute__((always_inline)) {
                const double d = measure_.distance(k);
                for (; tiers != 0; tiers &= tiers - 1) {
                    const int j = std::countr_zero(tiers);
                    if (!(d >= epsilons[j])) {
                        pending &= ~(std::uint32_t{1} << j);
                        groups.places[groups.order[first + j]].recent = k;
                    }
                }
            };
            if (grid.full_grid()) {
                grid.each_listed<kGridAxesOf<Distance>>(range, masks, pending, measure, measure);
            } else {
                const double *s = measure_.state();
                const CellGrid::AxisFilter filter = grid.axis_filter();
                const auto close = [&](std::uint32_t k, std::uint32_t tiers) __attribute__((always_inline)) {
                    if (filter.may_cover(measure_.member(k), s)) measure(k, tiers);
                };
                grid.each_listed(range, masks, pending, measure, close);
            }
            scan.lookup = lookup_;
            scan.covered = scan.listed & ~pending;
            return true;
        }

        const CellGrid *grids_;
        Groups *groups_;
        Measure<Distance> &measure_;
        std::uint64_t lookup_ = 0;
        bool use_grids_ = false;
    };

    template <class Distance>
    Lookup<Distance> lookup(Measure<Distance> &measure) const {
        return Lookup<Distance>(*this, measure);
    }

private:
    // Whether every grid the admission goes to has room already (a grid
    // that is given up needs none).
    bool fits(const Admission &admission) const {
        if (admission.index > kMaxIndex) return true;
        if constexpr (!Shared) {
            for (std::size_t i = 0; i < grids_.size(); ++i)
                if (admission.admitted[i] != 0 && !grids_[i].has_room()) return false;
        } else {
            for (std::size_t g = 0; g < grids_.size(); ++g)
                if (!grid_has_room(*groups_, g) && groups_->admitted_mask(admission, g) != 0) return false;
        }
        return true;
    }
    // Whether grid g and, in a shared grid of several tiers, its masks have room.
    bool grid_has_room(const Groups &groups, std::size_t g) const {
        const CellGrid &grid = grids_[g];
        if (!grid.has_room()) return false;
        const std::vector<Mask> &masks = groups.masks[g];
        return !grid.active() || !groups.masked(g) || masks.capacity() > masks.size();
    }
    // The room itself, when there is any to make.
    void make_room(const Admission &admission, Room &room) const;

    std::vector<CellGrid> grids_;  // once a state is stored: per tier, or per group
    // The shared form's groups, once a state is stored; the other form has
    // none. Held apart, so that the meter, which holds any search in the
    // room of the largest, is no larger for them.
    Boxed<Groups> groups_;
};

using GridSearch = BasicGridSearch<false>;
using SharedGridSearch = BasicGridSearch<true>;

// Whether tiers of these epsilons would share a grid: whether two of them
// lie within the factor that groups them.
bool grids_shared(std::span<const double> epsilons);

}  // namespace qv::core
