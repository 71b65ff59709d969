// A hash grid over the first (up to three) coordinates of one coverage
// tier's members, and the search that keeps one per tier. Cells are w e
// wide, e being the tier's epsilon: w = 2 when the states have at most three
// coordinates, w = 1 otherwise. On each axis a lookup spans 1/w cells plus a
// margin either side of the state: two cells with wide cells and three with
// narrow ones, one more when an end of the span falls within the margin of
// a cell border, so at most three or four. The grid only narrows the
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
// Cells. Cell numbers are floor(x * inv) with inv = fl(1 / e) / w (the
// division by w is exact): for |x * inv| <= 2^40 each product is within
// 2^-12 of its exact value, so a member closer than e lies in a cell between
// floor(q - 1/w - 2^-9) and floor(q + 1/w + 2^-9), q being the state's own
// product, on every axis. States and members outside those bounds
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
// cell and its index in the store; a candidate's coordinates are read from
// the store, which holds them already.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/coverage/distance.hpp"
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
    // gridded axis (see above); copied out of the grid for one lookup.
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

    // A grid for a tier of this epsilon over states of `dimension`
    // coordinates; inactive (holding nothing) when the epsilon is too small
    // or too large for meaningful cells.
    CellGrid(double epsilon, std::size_t dimension);

    // Whether the cells span every coordinate of a state.
    bool full_grid() const { return axes_ == dimension_; }
    AxisFilter axis_filter() const { return {axes_, axis_reach_}; }

    // Whether a lookup can be expected to beat the walk: enough members,
    // spread over clearly more cells than a lookup usually visits.
    bool pays() const { return pays_; }

    // Room for one more member is made in two steps, so that a meter can
    // make the room of all its arrays before it changes any: room() grows
    // each full array of the grid into a new one beside it (throwing, with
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
    Room room() const;
    void take(Room &&room) noexcept;

    // Adds the tier's next member (positions count up from 0 in the order
    // of the tier's list): stored state `index`, whose `dimension`
    // coordinates are `state`, placed in its cell when `placeable` and its
    // gridded coordinates are within the grid, otherwise loose. Cannot fail
    // when the grid has room.
    void insert(std::size_t index, const double *state, bool placeable) noexcept;

    // Stops maintaining the grid and releases its memory.
    void abandon() noexcept;

    // The cells a member covering a placeable state must lie in; false when
    // the state is beyond the grid (the caller walks). Axes, when not 0, is
    // the grid's axis count known when compiled: the same cells, without
    // the loop over the axes.
    template <std::size_t Axes = 0>
    [[gnu::always_inline]] bool locate(const double *state, Range &range) const {
        if constexpr (Axes == 0)
            return cells(state, reach_, range);
        else
            return cells_of<Axes>(state, reach_, range);
    }

    // The newest member's store index.
    std::uint32_t newest_index() const { return index_at(members_ - 1); }

    // The member that covered the last lookup that found one (kNone before
    // any): on a walk, the likeliest cover after the newest member.
    std::uint32_t recent() const { return recent_; }
    std::uint32_t index_of(std::uint32_t p) const { return index_at(p); }

    // Offers the loose members to loose(index) and every member in the cells
    // of `range` to placed(index), until a call returns true;
    // returns whether one did. Always inlined, so that what the two calls
    // capture stays in registers across the candidates. Axes as for locate.
    template <std::size_t Axes = 0, class Loose, class Placed>
    [[gnu::always_inline]] bool any(const Range &range, Loose &&loose, Placed &&placed) const {
        for (std::uint32_t p : loose_)
            if (loose(index_at(p))) return covered_by(p);
        // Cell by cell, each key made only when the cells before it held no
        // cover: a lookup that finds one early skips the rest of the range.
        const auto cell = [&](std::uint32_t key) {
            for (std::uint32_t p = slots_[find(key)].head; p != kNone; p = next_at(p))
                if (placed(index_at(p))) return covered_by(p);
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

    // Bytes held by the grid's arrays.
    std::size_t bytes() const;

private:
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
        const auto row = [&](std::uint64_t prefix, bool own_row) {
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
    bool covered_by(std::uint32_t p) const {
        recent_ = p;
        return true;
    }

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
    // A hint kept by lookups (which are part of an observation, and so of
    // a change of the meter anyway); any member would be as exact.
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

// The grid search: a cell grid per tier, built with the first stored state
// and kept with every insert; a tier is walked wherever its grid cannot be
// exact (a caller's distance, a state that is not placeable or beyond the
// grid) or would not pay.
class GridSearch {
public:
    class Room {
        friend class GridSearch;
        struct Tier {
            std::size_t tier;
            CellGrid::Room room;
        };
        std::vector<CellGrid> first_;  // the grids, made with the first stored state
        std::vector<Tier> tiers_;      // room for the admitting tiers whose grid is full
    };
    bool has_room(const Admission &admission) const { return !grids_.empty() && fits(admission); }
    Room room(const Admission &admission) const {
        Room room;
        if (!has_room(admission)) make_room(admission, room);
        return room;
    }
    void take(Room &&room) noexcept {
        if (!room.first_.empty()) grids_ = std::move(room.first_);
        for (Room::Tier &tier : room.tiers_) grids_[tier.tier].take(std::move(tier.room));
    }
    void insert(const Admission &admission) noexcept {
        if (grids_.empty()) return;
        const bool abandon = admission.index > kMaxIndex;
        const bool finite = all_finite(admission.state);
        for (std::size_t i = 0; i < grids_.size(); ++i) {
            if (admission.admitted[i] == 0) continue;
            if (abandon) grids_[i].abandon();
            grids_[i].insert(admission.index, admission.state.data(), finite);
        }
    }
    std::size_t bytes() const;

    template <class Distance>
    class Lookup {
    public:
        Lookup(const std::vector<CellGrid> &grids, Measure<Distance> &measure)
            : grids_(grids), measure_(measure) {
            if constexpr (Distance::kAtLeastEachAxis)
                use_grids_ = !grids.empty() && all_finite(measure.state_span());
        }

        [[gnu::always_inline]] bool covered(std::size_t tier, double epsilon,
                                            std::span<const MemberIndex> members) {
            if (members.empty()) return false;
            if constexpr (Distance::kAtLeastEachAxis) {
                if (use_grids_) {
                    const CellGrid &grid = grids_[tier];
                    CellGrid::Range range;
                    if (grid.pays()) {
                        // The newest member first, before any cell is
                        // located: on a walk it is the likeliest cover.
                        if (measure_.newest_covers(grid.newest_index(), epsilon)) return true;
                        const std::uint32_t recent = grid.recent();
                        if (recent != CellGrid::kNone && measure_.covers(grid.index_of(recent), epsilon))
                            return true;
                        if (grid.locate<kGridAxesOf<Distance>>(measure_.state(), range))
                            return covered_in(grid, range, epsilon);
                    }
                }
            }
            return walk_covered(members, epsilon, measure_);
        }

    private:
        // The grid's candidates. The order does not change the outcome: with
        // a built-in metric a member covers or not whatever else is measured.
        bool covered_in(const CellGrid &grid, const CellGrid::Range &range, double epsilon) {
            const auto loose = [&](std::uint32_t k) { return measure_.covers(k, epsilon); };
            if (grid.full_grid()) return grid.any<kGridAxesOf<Distance>>(range, loose, loose);
            // Cells over the first coordinates only: a candidate far away on
            // one of them is passed over before the whole distance is taken.
            const double *s = measure_.state();
            const CellGrid::AxisFilter filter = grid.axis_filter();
            const auto close = [&](std::uint32_t k) {
                return filter.may_cover(measure_.member(k), s) && measure_.covers(k, epsilon);
            };
            return grid.any(range, loose, close);
        }

        const std::vector<CellGrid> &grids_;
        Measure<Distance> &measure_;
        bool use_grids_ = false;
    };

    template <class Distance>
    Lookup<Distance> lookup(Measure<Distance> &measure) const {
        return Lookup<Distance>(grids_, measure);
    }

private:
    // Whether every grid the admission goes to has room already (a grid
    // that is given up needs none).
    bool fits(const Admission &admission) const {
        if (admission.index > kMaxIndex) return true;
        for (std::size_t i = 0; i < grids_.size(); ++i)
            if (admission.admitted[i] != 0 && !grids_[i].has_room()) return false;
        return true;
    }
    // The room itself, when there is any to make.
    void make_room(const Admission &admission, Room &room) const;

    std::vector<CellGrid> grids_;  // one per tier once a state is stored
};

}  // namespace qv::core
