// Coverage observation with a built-in metric: the meter's default search
// (cell grids up to three coordinates, kd-trees beyond; `grid` in the names)
// against the newest-first walk over every member, on the same states,
// epsilons {0.01, 0.1, 1}, Euclidean metric. The `64tiers` workloads (2-D,
// 20,000 stored) take 64 epsilons geometric from 0.01 to 1 instead, beside
// the same workloads with the three tiers: what many tiers cost in memory
// and time.
//
// A workload is grown once, with the grid, to N stored states, and a copy of
// it is set aside for the walk (without grids). `grid` then observes the
// next min(N / 10, 50000) states on the grown meter itself; `walk` observes
// the first min(N / 10, 3e8 / N) of the same states on the copy (at 10^6
// states a sample of 300: its cost per observation grows with the store).
// The window is
// short enough that no array of the store grows inside it: the one-off cost
// of doubling an array is left out of both. `ns/obs` and `obs/s` are per
// observation, CPU time; `index B/state` is the grids' memory (capacity) per
// stored state at N, `meter B/state` the whole meter's (the store, the member
// lists and the search), `state B` the size of a state itself. Each runs one
// iteration: the grid's run changes its meter, so repetitions would not
// measure the same thing.
//
// Workloads: `uniform` states fill a square (cube) whose side is chosen for
// N so that the finest tier stays far from full; `walk` takes Gaussian steps
// of 0.01 per coordinate.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/coverage/meter.hpp"
#include "../../tests/internal/coverage_meter_seam.hpp"

namespace {

using qv::core::CoverageMeter;

enum Data : int { kUniform = 0, kWalk = 1 };

struct Generator {
    std::uint64_t seed;
    std::vector<double> at;
    double side;
    Data data;

    double uniform() {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return (static_cast<double>(seed >> 11) + 0.5) / 9007199254740992.0;
    }
    double normal() {
        return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
    }
    const std::vector<double> &next() {
        for (auto &x : at) x = data == kUniform ? side * uniform() : x + 0.01 * normal();
        return at;
    }
};

struct Workload {
    explicit Workload(CoverageMeter made) : meter(std::move(made)), walk(meter) {}
    CoverageMeter meter;                      // grown with the grid; observed by `grid`
    CoverageMeter walk;                       // a copy that walks; observed by `walk`
    std::vector<std::vector<double>> window;  // the states observed next
    double index_bytes_per_state = 0.0;       // at N
    double meter_bytes_per_state = 0.0;       // at N
};

const auto kEuclidean = qv::core::CoverageMetric::built_in(qv::core::kMetricEuclidean);

// Three tiers a decade apart, or `tiers` geometric from 0.01 to 1.
std::vector<double> epsilons(std::size_t tiers) {
    if (tiers == 3) return {0.01, 0.1, 1.0};
    std::vector<double> e(tiers);
    for (std::size_t i = 0; i < tiers; ++i)
        e[i] = 0.01 * std::pow(100.0, static_cast<double>(i) / static_cast<double>(tiers - 1));
    return e;
}

void observe(CoverageMeter &meter, const std::vector<double> &s) {
    std::uint8_t admitted[256];
    (void)qv::core::observe(meter, s, std::span<std::uint8_t>(admitted, meter.tier_count()));
}

// Touches a vector's next `size` elements of room, so that the copy pays no
// page faults inside the timed region that the grown meter has already paid.
template <class T>
void warm(std::vector<T> &v) {
    const std::size_t n = v.size();
    v.resize(2 * n);
    v.resize(n);
}

struct Shape {
    std::size_t dim;
    Data data;
    std::size_t n;
    std::size_t tiers = 3;
};

std::map<std::tuple<std::size_t, int, std::size_t, std::size_t>, std::unique_ptr<Workload>> workloads;

Workload &grown(const Shape &shape) {
    auto &slot = workloads[{shape.dim, shape.data, shape.n, shape.tiers}];
    if (!slot) {
        // Tier 0 holds about 0.7 (side / 0.01)^2 states when full in 2-D;
        // the side leaves room for 5 N cells, in 3-D likewise.
        const double axes = static_cast<double>(std::min<std::size_t>(shape.dim, 3));
        const double side = 0.01 * std::pow(5.0 * static_cast<double>(shape.n), 1.0 / axes);
        Generator gen{0x5EED + shape.dim, std::vector<double>(shape.dim, 0.0), side, shape.data};
        slot = std::make_unique<Workload>(
            *qv::core::make_coverage_meter(epsilons(shape.tiers), shape.dim, kEuclidean));
        while (slot->meter.stored_count() < shape.n) observe(slot->meter, gen.next());
        slot->index_bytes_per_state = static_cast<double>(slot->meter.search_bytes()) /
                                      static_cast<double>(slot->meter.stored_count());
        slot->meter_bytes_per_state = static_cast<double>(slot->meter.bytes()) /
                                      static_cast<double>(slot->meter.stored_count());
        slot->walk = slot->meter;
        using Seam = qv::core::CoverageMeterTestSeam;
        Seam::set_search(slot->walk, qv::core::WalkSearch{});
        warm(Seam::representatives(slot->walk));
        warm(Seam::distance_cache(slot->walk));
        // (The member lists grow a chunk at a time and never copy.)
        slot->window.resize(std::min<std::size_t>(shape.n / 10, 50000));
        for (auto &s : slot->window) s = gen.next();
    }
    return *slot;
}

void rate(benchmark::State &state, std::size_t count) {
    const double n = static_cast<double>(count) * static_cast<double>(state.iterations());
    state.counters["obs/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["ns/obs"] =
        benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void grid(benchmark::State &state, Shape shape) {
    Workload &w = grown(shape);
    for (auto _ : state)
        for (const auto &s : w.window) observe(w.meter, s);
    rate(state, w.window.size());
    state.counters["index B/state"] = w.index_bytes_per_state;
    state.counters["meter B/state"] = w.meter_bytes_per_state;
    state.counters["state B"] = static_cast<double>(shape.dim * sizeof(double));
}

void walk(benchmark::State &state, Shape shape) {
    Workload &w = grown(shape);
    const std::size_t count =
        std::min<std::size_t>(w.window.size(), static_cast<std::size_t>(3e8) / shape.n);
    for (auto _ : state)
        for (std::size_t i = 0; i < count; ++i) observe(w.walk, w.window[i]);
    rate(state, count);
    workloads.erase({shape.dim, shape.data, shape.n, shape.tiers});  // grid and walk are done with it
}

// Grid then walk for each workload, so that each is grown once and
// released before the next.
const bool registered = [] {
    std::vector<Shape> shapes;
    for (std::size_t dim : {2, 3})
        for (Data data : {kUniform, kWalk})
            for (std::size_t n : {10000, 100000, 1000000}) shapes.push_back({dim, data, n});
    for (std::size_t dim : {8, 32})
        for (Data data : {kUniform, kWalk}) shapes.push_back({dim, data, 10000});
    for (std::size_t tiers : {3, 64})
        for (Data data : {kUniform, kWalk}) shapes.push_back({2, data, 20000, tiers});
    for (const Shape &shape : shapes) {
        const std::string name = "BM_CoverageSearch/" + std::to_string(shape.dim) + "d_" +
                                 (shape.data == kUniform ? "uniform/" : "walk/") +
                                 std::to_string(shape.n) + (shape.tiers == 3 ? "" : "/64tiers");
        benchmark::RegisterBenchmark((name + "/grid").c_str(), grid, shape)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/walk").c_str(), walk, shape)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
