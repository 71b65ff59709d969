// The hot paths of the library through the C interface, timed without a
// benchmark library so that the same program runs in the Linux build and in
// the Windows build under Wine: the two builds' figures on one machine side
// by side show what the Windows DLL gives away.
//
//   qv_hot_paths [rounds (200)]
//
// Each case runs in many short rounds, interleaved with the others; each
// reports its fastest round in nanoseconds per call (the least disturbed
// by other work on the machine).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

#include "quorvane_ffi.h"

namespace {

struct Case {
    const char *name;
    long calls;  // per round
    std::function<double()> call;
    double best = std::numeric_limits<double>::infinity();
};

}  // namespace

int main(int argc, char **argv) {
    const long rounds = argc > 1 ? std::atol(argv[1]) : 200;
    if (rounds <= 0) return 2;

    // Consensus: a large matrix (the AVX2 or SSE2 path with read-ahead) and
    // a small one.
    const std::size_t big_rows = 8, big_cols = 1 << 16, small_rows = 4, small_cols = 64;
    std::vector<double> big(big_rows * big_cols), small(small_rows * small_cols), out(big_cols);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = 1.0 / static_cast<double>(i % 977 + 1);
    for (std::size_t i = 0; i < small.size(); ++i) small[i] = 0.5 * static_cast<double>(i % 13);
    const double weights[] = {1, 2, 3, 4, 0.5, 0.25, 7, 1.5};

    qv_tier tiers[8];
    for (int i = 0; i < 8; ++i) {
        const double eps = 0.01 * static_cast<double>(1 << i);
        tiers[i] = {eps, 3.0 * eps, 0.5 + 0.25 * i, 0.05};
    }
    qv_ladder *ladder = nullptr;
    qv_ladder_new(tiers, 8, &ladder);

    std::vector<double> w(64, 1.0 / 64), residuals(64);
    for (std::size_t i = 0; i < residuals.size(); ++i) residuals[i] = 0.01 * static_cast<double>(i);
    std::vector<double> raw(256), norm(256);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = 0.05 * static_cast<double>(i) - 6.0;

    const double epsilons[] = {0.01, 0.1, 1.0};
    qv_coverage_meter *meter = nullptr;
    qv_coverage_meter_new(epsilons, 3, 2, QV_METRIC_EUCLIDEAN, &meter);
    std::uint64_t walk = 0x9e3779b97f4a7c15u;
    double pos[2] = {0, 0};
    // One step of the walk: each coordinate moves by up to half a unit.
    const auto step_walk = [&] {
        walk = walk * 6364136223846793005u + 1442695040888963407u;
        pos[0] += static_cast<double>(walk >> 40) / 16777216.0 - 0.5;
        pos[1] += static_cast<double>((walk >> 16) & 0xffffff) / 16777216.0 - 0.5;
    };
    for (int i = 0; i < 5000; ++i) {
        step_walk();
        std::uint8_t admitted[3];
        std::size_t n = 0;
        qv_coverage_meter_observe(meter, pos, 2, admitted, 3, &n);
    }
    // The meter saved is this one as it stands here; the observations timed
    // go to a copy.
    std::size_t image_len = 0;
    qv_coverage_meter_save(meter, nullptr, 0, &image_len);
    std::vector<std::uint8_t> start_image(image_len);
    qv_coverage_meter_save(meter, start_image.data(), image_len, &image_len);
    qv_coverage_meter *walker = nullptr;
    qv_coverage_meter_load(start_image.data(), image_len, &walker);
    std::vector<std::uint8_t> image(image_len);

    double sink = 0, d = 0.3;
    double dist[8];
    std::vector<Case> cases = {
        {"consensus 8 x 65536", 20,
         [&] { qv_weighted_consensus(big.data(), big_rows, big_cols, weights, out.data(), big_cols); return out[7]; }},
        {"consensus 4 x 64", 20000,
         [&] { qv_weighted_consensus(small.data(), small_rows, small_cols, weights, out.data(), small_cols); return out[3]; }},
        {"ladder distance 8 tiers", 100000,
         [&] { d = d * 1.0000001 + 1e-9; qv_ladder_distance(d, tiers, 8, dist, 8); return dist[5]; }},
        {"ladder distance owned 8 tiers", 100000,
         [&] { d = d * 1.0000001 + 1e-9; qv_ladder_distance_owned(ladder, d, dist, 8); return dist[5]; }},
        {"smooth tick", 200000,
         [&] { double v; d = d * 1.0000001 + 1e-9; qv_smooth_tick_distance(d, tiers[3], 2.5, &v); return v; }},
        {"normalize tanh 256", 5000,
         [&] { qv_normalize_ticks(raw.data(), raw.size(), QV_NORMALIZATION_TANH, norm.data()); return norm[9]; }},
        {"weight update 64 (exp)", 20000,
         [&] { qv_simple_weight_update(w.data(), residuals.data(), w.size(), 0.01, 1e-12); return w[1]; }},
        {"euclidean distance 3", 500000,
         [&] { double v; qv_euclidean_distance(weights, weights + 3, 3, &v); return v; }},
        {"coverage observe 2-D walk", 2000,
         [&] {
             step_walk();
             std::uint8_t admitted[3];
             std::size_t n = 0;
             qv_coverage_meter_observe(walker, pos, 2, admitted, 3, &n);
             return static_cast<double>(n);
         }},
        {"coverage save (CRC)", 200,
         [&] {
             std::size_t len = 0;
             qv_coverage_meter_save(meter, image.data(), image.size(), &len);
             return static_cast<double>(image[len - 1] + len);
         }},
    };

    for (long r = 0; r < rounds; ++r) {
        for (Case &c : cases) {
            const auto start = std::chrono::steady_clock::now();
            for (long i = 0; i < c.calls; ++i) sink += c.call();
            const auto stop = std::chrono::steady_clock::now();
            c.best = std::min(c.best, std::chrono::duration<double, std::nano>(stop - start).count() /
                                          static_cast<double>(c.calls));
        }
    }
    std::printf("(meter saved: %zu bytes)\n", image.size());
    for (const Case &c : cases) std::printf("%-32s %12.2f ns\n", c.name, c.best);
    if (sink == 12345.678) std::puts("");  // keeps the results live
    qv_coverage_meter_free(walker);
    qv_coverage_meter_free(meter);
    qv_ladder_free(ladder);
    return 0;
}
