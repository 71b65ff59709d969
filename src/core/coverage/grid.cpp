#include "core/coverage/grid.hpp"

#include <algorithm>
#include <cmath>

#include "core/growth.hpp"

namespace qv::core {
namespace {

constexpr double kMargin = 0x1p-9;        // rounding allowance of a lookup's reach, in cells
constexpr double kAxisMargin = 0x1p-50;   // rounding allowance of a candidate's difference, in epsilons
constexpr double kMinEpsilon = 0x1p-500;  // squares of differences >= epsilon stay normal
constexpr double kMaxEpsilon = 0x1p500;   // 1 / epsilon stays normal
constexpr std::size_t kFirstCapacity = 16;

// The key of the cell holding a state (see CellGrid::each_cell_key), from
// the first Axes coordinates; false when a product is not within 2^40.
// Groups of four neighbouring cells along the last axis share a hashed base
// and sit side by side in the table (the low two bits of the key are the
// cell's place in its group), so one row of a lookup touches one or two
// cache lines.
template <std::size_t Axes>
bool own_cell_key(const double *state, double inverse, std::uint32_t &key) {
    std::uint64_t prefix = 0;
    std::int64_t c = 0;
    for (std::size_t a = 0; a < Axes; ++a) {
        const double q = state[a] * inverse;
        if (!(std::fabs(q) <= grid_detail::kLimit)) return false;
        c = grid_detail::floor_to_int(q);
        if (a + 1 < Axes) prefix = (prefix ^ static_cast<std::uint64_t>(c)) * grid_detail::kKeyFactor;
    }
    key = grid_detail::key_base(prefix, c >> 2) | static_cast<std::uint32_t>(static_cast<std::uint64_t>(c) & 3u);
    return true;
}

}  // namespace

bool CellGrid::gridded(double epsilon) { return epsilon >= kMinEpsilon && epsilon <= kMaxEpsilon; }

CellGrid::CellGrid(double epsilon, std::size_t dimension) {
    if (dimension == 0 || !gridded(epsilon)) return;
    active_ = true;
    dimension_ = dimension;
    axes_ = std::min(dimension, kMaxAxes);
    // Cells over whole states make candidates cheap (their distance is one
    // short sum): wide cells, fewer to visit. Otherwise narrow cells keep
    // the candidates few.
    const bool wide = axes_ == dimension_;
    inverse_ = 1.0 / epsilon;
    if (wide) inverse_ *= 0.5;  // exact
    reach_ = (wide ? 0.5 : 1.0) + kMargin;
    axis_reach_ = epsilon + epsilon * kAxisMargin;
    visited_cells_ = 1;
    for (std::size_t a = 0; a < axes_; ++a) visited_cells_ *= wide ? 2 : 3;
}

bool CellGrid::cells(const double *state, double reach, Range &range) const {
    switch (axes_) {
    case 1: return cells_of<1>(state, reach, range);
    case 2: return cells_of<2>(state, reach, range);
    default: return cells_of<3>(state, reach, range);
    }
}

std::vector<CellGrid::Slot> CellGrid::rehashed(std::size_t capacity) const {
    std::vector<Slot> slots(capacity);
    const std::size_t mask = capacity - 1;
    for (const Slot &old : slots_) {
        if (old.head == kNone) continue;
        std::size_t slot = old.key & mask;
        while (slots[slot].head != kNone) slot = (slot + 1) & mask;
        slots[slot] = old;
    }
    return slots;
}

CellGrid::Room CellGrid::room(Growth growth) const {
    Room room;
    if (!active_) return room;
    room.links_ = grown_copy(links_, 1, growth);
    room.loose_ = grown_copy(loose_, 1);
    if ((cells_ + 1) * 2 > slots_.size())
        room.slots_ = rehashed(std::max(kFirstCapacity, slots_.size() * 2));
    return room;
}

void CellGrid::take(Room &&room) noexcept {
    take_grown(links_, std::move(room.links_));
    take_grown(loose_, std::move(room.loose_));
    if (!room.slots_.empty()) {
        slots_.swap(room.slots_);
        mask_ = slots_.size() - 1;
    }
}

void CellGrid::insert(std::size_t index, const double *state, bool placeable) noexcept {
    if (!active_) return;
    const std::size_t pos = members_++;
    std::uint64_t word = std::uint64_t{index} << 32 | kNone;

    std::uint32_t key = 0;
    bool placed = placeable;
    if (placed) {
        switch (axes_) {
        case 1: placed = own_cell_key<1>(state, inverse_, key); break;
        case 2: placed = own_cell_key<2>(state, inverse_, key); break;
        default: placed = own_cell_key<3>(state, inverse_, key); break;
        }
    }
    if (!placed) {
        loose_.push_back(static_cast<std::uint32_t>(pos));
    } else {
        Slot &slot = slots_[find(key)];
        if (slot.head == kNone) {
            slot.key = key;
            ++cells_;
        } else {
            word = std::uint64_t{index} << 32 | slot.head;
        }
        slot.head = static_cast<std::uint32_t>(pos);
    }
    links_.push_back(word);  // within the room taken
    pays_ = members_ >= 16 && cells_ > 2 * visited_cells_;
}

void CellGrid::abandon() noexcept {
    active_ = false;
    pays_ = false;
    recent_ = kNone;
    cells_ = 0;
    members_ = 0;
    std::vector<Slot>().swap(slots_);
    std::vector<std::uint64_t>().swap(links_);
    std::vector<std::uint32_t>().swap(loose_);
}

std::size_t CellGrid::bytes() const {
    return slots_.capacity() * sizeof(Slot) + links_.capacity() * sizeof(std::uint64_t) +
           loose_.capacity() * sizeof(std::uint32_t);
}

static_assert(CoverageSearch<GridSearch>);
static_assert(CoverageSearch<SharedGridSearch>);

namespace {

// Tiers whose epsilons lie within this factor share a grid.
constexpr double kSharedSpan = 2.0;

}  // namespace

bool grids_shared(std::span<const double> epsilons) {
    std::vector<double> gridded;
    gridded.reserve(epsilons.size());
    for (double epsilon : epsilons)
        if (CellGrid::gridded(epsilon)) gridded.push_back(epsilon);
    std::sort(gridded.begin(), gridded.end());
    for (std::size_t k = 1; k < gridded.size(); ++k)
        if (gridded[k] <= gridded[k - 1] * kSharedSpan) return true;
    return false;
}

template <bool Shared>
void BasicGridSearch<Shared>::make_room(const Admission &admission, Room &room) const {
    const bool first = grids_.empty() && admission.index == 0;
    if (first && !Shared) {
        // The grids come with the first stored state, one per tier.
        room.first_.reserve(admission.epsilons.size());
        for (double epsilon : admission.epsilons) room.first_.emplace_back(epsilon, admission.state.size());
    } else if (first) {
        // The grids come with the first stored state: the tiers in order of
        // their epsilons, each group of close ones (all gridded) given one grid.
        const std::span<const double> epsilons = admission.epsilons;
        const std::size_t tiers = epsilons.size();
        room.groups_ = Boxed<Groups>(std::make_unique<Groups>());
        Groups &groups = *room.groups_;
        groups.order.resize(tiers);
        for (std::size_t i = 0; i < tiers; ++i) groups.order[i] = static_cast<std::uint32_t>(i);
        // Ties in the caller's order; std::sort, as a stable sort may take
        // a buffer and would go on without it when refused.
        std::sort(groups.order.begin(), groups.order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return epsilons[a] < epsilons[b] || (epsilons[a] == epsilons[b] && a < b);
        });
        groups.places.resize(tiers);
        groups.starts.reserve(tiers + 1);
        room.first_.reserve(tiers);
        groups.sorted.resize(tiers);
        for (std::size_t k = 0; k < tiers; ++k) groups.sorted[k] = epsilons[groups.order[k]];
        for (std::size_t k = 0; k < tiers;) {
            const double lowest = groups.sorted[k];
            std::size_t end = k + 1;
            if (CellGrid::gridded(lowest))
                while (end < tiers && end - k < CellGrid::kMaxShared && CellGrid::gridded(groups.sorted[end]) &&
                       groups.sorted[end] <= lowest * kSharedSpan)
                    ++end;
            const auto grid = static_cast<std::uint32_t>(room.first_.size());
            room.first_.emplace_back(groups.sorted[end - 1], admission.state.size());
            groups.starts.push_back(static_cast<std::uint32_t>(k));
            for (std::size_t j = k; j < end; ++j)
                groups.places[groups.order[j]] = TierPlace{grid, std::uint32_t{1} << (j - k), CellGrid::kNone};
            k = end;
        }
        groups.starts.push_back(static_cast<std::uint32_t>(tiers));
        groups.scans.resize(room.first_.size());
        groups.masks.resize(room.first_.size());
    }
    const std::vector<CellGrid> &grids = first ? room.first_ : grids_;
    // A grid whose store outgrows its indices is given up: it needs no room.
    if (grids.empty() || admission.index > kMaxIndex) return;
    if constexpr (!Shared) {
        for (std::size_t i = 0; i < grids.size(); ++i) {
            if (admission.admitted[i] == 0 || grids[i].has_room()) continue;
            if (room.grids_.empty()) room.grids_.reserve(grids.size() - i);
            room.grids_.push_back(typename Room::Grid{i, grids[i].room(admission.growth), {}});
        }
    } else {
        const Groups &groups = first ? *room.groups_ : *groups_;
        for (std::size_t g = 0; g < grids.size(); ++g) {
            const std::vector<Mask> &masks = groups.masks[g];
            const bool masks_full = grids[g].active() && groups.masked(g) && masks.capacity() == masks.size();
            if ((grids[g].has_room() && !masks_full) || groups.admitted_mask(admission, g) == 0) continue;
            if (room.grids_.empty()) room.grids_.reserve(grids.size() - g);
            room.grids_.push_back(typename Room::Grid{g, grids[g].room(admission.growth), {}});
            if (masks_full) room.grids_.back().masks = grown_copy(masks, 1, admission.growth);
        }
    }
}

template <bool Shared>
std::size_t BasicGridSearch<Shared>::bytes() const {
    std::size_t bytes = grids_.capacity() * sizeof(CellGrid);
    for (const CellGrid &grid : grids_) bytes += grid.bytes();
    if (const Groups *groups = groups_.get()) {
        bytes += sizeof(Groups) + groups->places.capacity() * sizeof(TierPlace) +
                 (groups->order.capacity() + groups->starts.capacity()) * sizeof(std::uint32_t) +
                 groups->sorted.capacity() * sizeof(double) + groups->scans.capacity() * sizeof(GroupScan) +
                 groups->masks.capacity() * sizeof(std::vector<Mask>);
        for (const std::vector<Mask> &masks : groups->masks) bytes += masks.capacity() * sizeof(Mask);
    }
    return bytes;
}

template class BasicGridSearch<false>;
template class BasicGridSearch<true>;

}  // namespace qv::core
