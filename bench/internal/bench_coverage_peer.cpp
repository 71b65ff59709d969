// Coverage observation against a kd-tree peer in the same run: the meter
// with its default search (cell grids up to three coordinates, kd-trees
// beyond), built-in Euclidean metric, epsilons {0.01, 0.1, 1}, against
// nanoflann's dynamic kd-tree (KDTreeSingleIndexDynamicAdaptor), one per
// tier over one shared store of the admitted states, which asks the trees
// of a tier newest first, stops at the first member it finds within the
// epsilon and re-checks that member with the library's own distance (its
// radius has a 1e-9 relative margin, so that its own rounding loses none).
//
// Each row grows a meter to N stored states (untimed; the peer is then
// built from the meter's member lists, which gives it the same trees as if
// it had taken the states one by one), then observes windows of new states,
// each window first on the meter and then on the peer, five windows, and
// keeps each side's best window. A window is 1000 states, or fewer when the
// meter's side passes a quarter second of CPU time; that side reads the
// clock for it only after 16, 32, 64, ... states, since a read of the
// thread's CPU clock is a system call (about a microsecond on a virtual
// machine, where one read per 16 states added some 65 ns to each of the
// meter's observations and nothing to the peer's). Both must reach the same decisions
// on every observation (`mismatches` counts the tiers where they do not:
// always 0). Counters:
//   lib_ns, kd_ns      per observation, best window (the thread's CPU time)
//   ratio              lib_ns / kd_ns
//   lib_B/state        the meter's own memory (store, distance cache, member
//                      lists, search) per stored state, after the windows
//   kd_B/state         the peer's: store, member lists, trees (index
//                      arrays, nodes, tree-of-point table), per stored state
//
// Data: `uniform` fills a cube whose side leaves room for 5 N members in the
// finest tier; `walk` takes Gaussian steps of 0.01 per coordinate;
// `clustered` draws around 16 centres in the same cube, with a spread of an
// eighth of its side per coordinate. Stores 10^4 and 10^5 in every
// dimension (BM_CoveragePeer), 10^6 up to 8 coordinates
// (BM_CoveragePeerLarge, much longer; run with
// --benchmark_filter=BM_CoveragePeerLarge).
//
// Without nanoflann's header the peer is left out and the rows say so.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/coverage/meter.hpp"
#include "core/metric.hpp"

#if __has_include(<nanoflann.hpp>)
#include <nanoflann.hpp>
#define QV_BENCH_HAVE_PEER 1
#else
#define QV_BENCH_HAVE_PEER 0
#endif

namespace {

using qv::core::CoverageMeter;

enum Data : int { kUniform = 0, kWalk = 1, kClustered = 2 };
const char *const kDataNames[] = {"uniform", "walk", "clustered"};

const std::vector<double> kEpsilons = {0.01, 0.1, 1.0};

struct Generator {
    std::uint64_t seed;
    std::size_t dim;
    Data data;
    double side;
    std::vector<double> at;
    std::vector<std::vector<double>> centres;

    Generator(std::size_t dim_, Data data_, std::size_t n)
        : seed(0x5EED + dim_ * 31 + static_cast<std::uint64_t>(data_)),
          dim(dim_),
          data(data_),
          side(0.01 * std::pow(5.0 * static_cast<double>(n), 1.0 / static_cast<double>(dim_))),
          at(dim_, 0.0) {
        centres.resize(16, std::vector<double>(dim));
        for (auto &c : centres)
            for (auto &x : c) x = side * uniform();
    }
    double uniform() {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return (static_cast<double>(seed >> 11) + 0.5) / 9007199254740992.0;
    }
    double normal() {
        return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
    }
    const std::vector<double> &next() {
        switch (data) {
        case kUniform:
            for (auto &x : at) x = side * uniform();
            break;
        case kWalk:
            for (auto &x : at) x += 0.01 * normal();
            break;
        case kClustered: {
            const auto &c = centres[static_cast<std::size_t>(uniform() * 16.0) % 16];
            for (std::size_t j = 0; j < dim; ++j) at[j] = c[j] + side / 8.0 * normal();
            break;
        }
        }
        return at;
    }
};

std::size_t meter_bytes(const CoverageMeter &m) { return m.bytes(); }

#if QV_BENCH_HAVE_PEER

// One tier's members seen as nanoflann's data set: point p is member p.
struct TierPoints {
    const std::vector<double> *store;
    const std::vector<std::size_t> *members;
    std::size_t dim;
    std::size_t kdtree_get_point_count() const { return members->size(); }
    double kdtree_get_pt(std::size_t p, std::size_t axis) const {
        return (*store)[(*members)[p] * dim + axis];
    }
    template <class Box>
    bool kdtree_get_bbox(Box &) const {
        return false;
    }
};

// Takes the first member within the radius that the library's distance
// confirms, and stops there.
struct FirstCover {
    using DistanceType = double;
    using IndexType = std::size_t;
    double radius;
    const TierPoints *points;
    const double *state;
    double epsilon;
    bool found = false;

    bool addPoint(double, std::size_t p) {
        const double *r = points->store->data() + (*points->members)[p] * points->dim;
        if (!(qv::core::euclidean_distance(r, state, points->dim) >= epsilon)) found = true;
        return !found;
    }
    double worstDist() const { return found ? -1.0 : radius; }
    bool full() const { return found; }
};

class Peer {
public:
    virtual ~Peer() = default;
    virtual void observe(const std::vector<double> &s, std::uint8_t *admitted) = 0;
    virtual std::size_t bytes() const = 0;
};

template <class Metric>
class KdPeer final : public Peer {
    using Index = nanoflann::KDTreeSingleIndexDynamicAdaptor<Metric, TierPoints, -1, std::size_t>;

    struct Tier {
        std::vector<std::size_t> members;
        TierPoints points;
        std::unique_ptr<Index> index;
    };

public:
    // Its arrays are given the room the meter's have, so that both grow
    // alike from here.
    explicit KdPeer(const CoverageMeter &meter) : dim_(meter.dimension()), store_(meter.representatives()) {
        store_.reserve(meter.representatives().capacity());
        tiers_.resize(kEpsilons.size());
        for (std::size_t i = 0; i < tiers_.size(); ++i) {
            Tier &t = tiers_[i];
            t.members.assign(meter.tier_members()[i].begin(), meter.tier_members()[i].end());
            t.members.reserve(meter.tier_members()[i].capacity());
            t.points = TierPoints{&store_, &t.members, dim_};
            t.index = std::make_unique<Index>(static_cast<int>(dim_), t.points,
                                              nanoflann::KDTreeSingleIndexAdaptorParams(10),
                                              std::size_t{1} << 22);
        }
    }

    void observe(const std::vector<double> &s, std::uint8_t *admitted) override {
        bool any = false;
        for (std::size_t i = 0; i < tiers_.size(); ++i) {
            Tier &t = tiers_[i];
            FirstCover cover{kEpsilons[i] * kEpsilons[i] * (1.0 + 1e-9), &t.points, s.data(),
                             kEpsilons[i]};
            // Newest (smallest) tree first.
            for (const auto &tree : t.index->getAllIndices()) {
                if (tree.vAcc.empty()) continue;
                tree.findNeighbors(cover, s.data(), nanoflann::SearchParams());
                if (cover.found) break;
            }
            admitted[i] = cover.found ? 0 : 1;
            any = any || !cover.found;
        }
        if (!any) return;
        const std::size_t k = store_.size() / dim_;
        store_.insert(store_.end(), s.begin(), s.end());
        for (std::size_t i = 0; i < tiers_.size(); ++i) {
            if (admitted[i] == 0) continue;
            Tier &t = tiers_[i];
            t.members.push_back(k);
            t.index->addPoints(t.members.size() - 1, t.members.size() - 1);
        }
    }

    std::size_t bytes() const override {
        std::size_t bytes = store_.capacity() * sizeof(double);
        for (const Tier &t : tiers_) {
            bytes += t.members.capacity() * sizeof(std::size_t) + sizeof(Index);
            // The table of which tree holds each point.
            bytes += t.members.size() * sizeof(int);
            for (const auto &tree : t.index->getAllIndices())
                bytes += sizeof(tree) + tree.vAcc.capacity() * sizeof(std::size_t) +
                         tree.pool.usedMemory + tree.pool.wastedMemory;
        }
        return bytes;
    }

private:
    std::size_t dim_;
    std::vector<double> store_;
    std::vector<Tier> tiers_;
};

std::unique_ptr<Peer> make_peer(const CoverageMeter &meter) {
    // nanoflann's advice: the simple metric for few coordinates, the
    // unrolled one beyond.
    if (meter.dimension() <= 3)
        return std::make_unique<KdPeer<nanoflann::L2_Simple_Adaptor<double, TierPoints>>>(meter);
    return std::make_unique<KdPeer<nanoflann::L2_Adaptor<double, TierPoints>>>(meter);
}

#endif

struct Row {
    std::size_t dim;
    Data data;
    std::size_t n;
};

// The calling thread's CPU time: other programs on a shared machine do not
// count against either side.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void compare(benchmark::State &state, Row row) {
    const auto metric = qv::core::CoverageMetric::built_in(qv::core::kMetricEuclidean);
    CoverageMeter meter = *qv::core::make_coverage_meter(kEpsilons, row.dim, metric);
    Generator gen(row.dim, row.data, row.n);
    std::uint8_t admitted[3], peer_admitted[3];
    while (meter.stored_count() < row.n) (void)qv::core::observe(meter, gen.next(), admitted);
#if QV_BENCH_HAVE_PEER
    std::unique_ptr<Peer> peer = make_peer(meter);
#endif

    double best_lib = 1e300, best_kd = 1e300;
    std::size_t mismatches = 0;
    std::vector<std::vector<double>> window(1000);
    for (auto _ : state) {
        for (int repetition = 0; repetition < 5; ++repetition) {
            for (auto &s : window) s = gen.next();
            std::size_t count = 0;
            std::vector<std::uint8_t> flags;
            flags.reserve(3 * window.size());
            const double start = cpu_seconds();
            while (count < window.size()) {
                (void)qv::core::observe(meter, window[count++], admitted);
                flags.insert(flags.end(), admitted, admitted + 3);
                if (count >= 16 && (count & (count - 1)) == 0 && cpu_seconds() - start > 0.25) break;
            }
            best_lib = std::min(best_lib, (cpu_seconds() - start) / static_cast<double>(count));
#if QV_BENCH_HAVE_PEER
            const double peer_start = cpu_seconds();
            for (std::size_t i = 0; i < count; ++i) {
                peer->observe(window[i], peer_admitted);
                for (std::size_t t = 0; t < 3; ++t) mismatches += peer_admitted[t] != flags[3 * i + t];
            }
            best_kd = std::min(best_kd, (cpu_seconds() - peer_start) / static_cast<double>(count));
#else
            (void)peer_admitted;
#endif
        }
    }
    const double stored = static_cast<double>(meter.stored_count());
    state.counters["lib_ns"] = best_lib * 1e9;
    state.counters["lib_B/state"] = static_cast<double>(meter_bytes(meter)) / stored;
#if QV_BENCH_HAVE_PEER
    state.counters["kd_ns"] = best_kd * 1e9;
    state.counters["ratio"] = best_lib / best_kd;
    state.counters["kd_B/state"] = static_cast<double>(peer->bytes()) / stored;
    state.counters["mismatches"] = static_cast<double>(mismatches);
#else
    (void)best_kd;
    (void)mismatches;
    state.SetLabel("no nanoflann: the peer is left out");
#endif
}

const bool registered = [] {
    for (const std::size_t dim : {2, 3, 8, 32, 128})
        for (const Data data : {kUniform, kWalk, kClustered})
            for (const std::size_t n : {10000, 100000, 1000000}) {
                if (n == 1000000 && dim > 8) continue;
                const std::string name =
                    std::string(n == 1000000 ? "BM_CoveragePeerLarge/" : "BM_CoveragePeer/") +
                    std::to_string(dim) + "d_" + kDataNames[data] + "/" + std::to_string(n);
                benchmark::RegisterBenchmark(name.c_str(), compare, Row{dim, data, n})
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
    return true;
}();

}  // namespace
