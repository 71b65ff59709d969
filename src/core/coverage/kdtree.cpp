#include "core/coverage/kdtree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::core {
namespace {

// Members sampled to choose a node's axis.
constexpr std::size_t kSample = 16;

}  // namespace

KdTree::KdTree(std::size_t begin, std::vector<std::uint32_t> order, const StoreView &view)
    : begin_(begin), order_(std::move(order)) {
    const std::size_t m = order_.size();
    while (depth_ < kMaxDepth && ((m + (std::size_t{1} << depth_) - 1) >> depth_) > kLeaf) ++depth_;
    const std::size_t inner = (std::size_t{1} << depth_) - 1;
    splits_.resize(inner);
    axes_.resize(inner);
    if (inner == 0) return;
    std::vector<std::pair<double, std::uint32_t>> keyed(m);
    std::vector<double> low(view.dimension), high(view.dimension);
    build(0, 0, m, 0, view, keyed, low, high);
}

void KdTree::build(std::uint32_t node, std::size_t lo, std::size_t hi, std::uint32_t level,
                   const StoreView &view, std::vector<std::pair<double, std::uint32_t>> &keyed,
                   std::vector<double> &low, std::vector<double> &high) {
    if (level == depth_) return;
    // The axis along which a sample of the members spreads widest. Any axis
    // would be exact; a wide one passes over more.
    const std::size_t n = hi - lo;
    const std::size_t step = std::max<std::size_t>(1, n / kSample);
    const std::size_t dimension = view.dimension;
    const double *first = view(order_[lo]);
    std::copy(first, first + dimension, low.begin());
    std::copy(first, first + dimension, high.begin());
    for (std::size_t p = lo + step; p < hi; p += step) {
        const double *r = view(order_[p]);
        for (std::size_t a = 0; a < dimension; ++a) {
            low[a] = std::min(low[a], r[a]);
            high[a] = std::max(high[a], r[a]);
        }
    }
    std::uint32_t axis = 0;
    double widest = -1.0;
    for (std::size_t a = 0; a < dimension; ++a) {
        const double spread = high[a] - low[a];
        if (spread > widest) {
            widest = spread;
            axis = static_cast<std::uint32_t>(a);
        }
    }

    // The middle member along the axis splits the run: those before it are
    // not above its coordinate, those from it on not below. Tree members
    // hold no NaN, so the order is a strict weak one.
    for (std::size_t p = lo; p < hi; ++p) keyed[p] = {view(order_[p])[axis], order_[p]};
    const std::size_t mid = lo + n / 2;
    std::nth_element(keyed.begin() + static_cast<std::ptrdiff_t>(lo),
                     keyed.begin() + static_cast<std::ptrdiff_t>(mid),
                     keyed.begin() + static_cast<std::ptrdiff_t>(hi),
                     [](const auto &x, const auto &y) { return x.first < y.first; });
    for (std::size_t p = lo; p < hi; ++p) order_[p] = keyed[p].second;
    splits_[node] = keyed[mid].first;
    axes_[node] = axis;
    build(2 * node + 1, lo, mid, level + 1, view, keyed, low, high);
    build(2 * node + 2, mid, hi, level + 1, view, keyed, low, high);
}

KdBounds KdBounds::of(double epsilon) {
    KdBounds bounds;
    bounds.term = covering_bound(epsilon);
    // Where B and its margin are normal numbers far from overflow, a sum at
    // or above fl(B + B 2^-40) >= B (1 + 2^-41) certifies the cell (see the
    // header); elsewhere only single gaps are used.
    const double b = bounds.term;
    bounds.sum =
        b >= 0x1p-960 && b <= 0x1p1000 ? b + b * 0x1p-40 : std::numeric_limits<double>::quiet_NaN();
    return bounds;
}

static_assert(CoverageSearch<KdSearch>);

KdSearch::Room KdSearch::room(const Admission &admission) const {
    Room room;
    if (tiers_.empty()) {
        room.first_.resize(admission.epsilons.size());
        for (std::size_t i = 0; i < room.first_.size(); ++i)
            room.first_[i].bounds = KdBounds::of(admission.epsilons[i]);
        room.gaps_.assign(admission.state.size(), 0.0);
    }
    if (given_up_ || admission.index > kMaxIndex) return room;
    const std::vector<Tier> &tiers = tiers_.empty() ? room.first_ : tiers_;
    const StoreView view{admission.store.data(), admission.index, admission.state.data(),
                         admission.state.size()};
    for (std::size_t i = 0; i < tiers.size(); ++i) {
        if (admission.admitted[i] == 0) continue;
        const Tier &tier = tiers[i];
        const MemberList &list = admission.members[i];
        const std::size_t count = list.size() + 1;  // with the new member
        if (count - tier.end() < KdTree::kLeaf) continue;
        // The tail becomes a tree, with every newer tree not larger than
        // what it has gathered.
        std::size_t run = count - tier.end();
        std::size_t merged = 0;
        while (merged < tier.trees.size() && tier.trees[tier.trees.size() - 1 - merged].size() <= run)
            run += tier.trees[tier.trees.size() - 1 - merged++].size();
        const std::size_t begin = count - run;
        std::vector<std::uint32_t> order(run);
        for (std::size_t p = begin; p + 1 < count; ++p)
            order[p - begin] = static_cast<std::uint32_t>(list[p]);
        order[run - 1] = static_cast<std::uint32_t>(admission.index);
        if (room.builds_.empty()) room.builds_.reserve(tiers.size() - i);
        Room::Build build{i, merged, KdTree(begin, std::move(order), view), {}};
        if (merged == 0 && tier.trees.size() == tier.trees.capacity())
            build.larger.reserve(std::max<std::size_t>(8, 2 * tier.trees.capacity()));
        room.builds_.push_back(std::move(build));
    }
    return room;
}

void KdSearch::take(Room &&room) noexcept {
    if (!room.first_.empty()) {
        tiers_.swap(room.first_);
        gaps_.swap(room.gaps_);
    }
    for (Room::Build &build : room.builds_) {
        std::vector<KdTree> &trees = tiers_[build.tier].trees;
        if (build.larger.capacity() != 0) {
            for (KdTree &tree : trees) build.larger.push_back(std::move(tree));  // within capacity
            trees.swap(build.larger);
        }
        for (std::size_t k = 0; k < build.merged; ++k) trees.pop_back();
        trees.push_back(std::move(build.tree));  // within capacity
    }
}

std::size_t KdSearch::bytes() const {
    std::size_t bytes = tiers_.capacity() * sizeof(Tier) + gaps_.capacity() * sizeof(double);
    for (const Tier &tier : tiers_) {
        bytes += tier.trees.capacity() * sizeof(KdTree);
        for (const KdTree &tree : tier.trees) bytes += tree.bytes();
    }
    return bytes;
}

}  // namespace qv::core
