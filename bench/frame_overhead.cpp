// What the export frame costs: qv_euclidean_distance against the same work
// as a plain C function in a shared library of its own (plain/), both
// called through the dynamic linkage a host uses. Needs no benchmark
// library, so it also runs where Google Benchmark is not built (the Windows
// build, under Wine).
//
//   qv_frame_overhead [calls per round (1000000)] [rounds (200)] [vector length (3)]
//
// Rounds alternate between the two functions; each reports its fastest
// round, the least disturbed by other work on the machine (many short
// rounds find quiet moments even on a busy one).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "plain/plain_distance.h"
#include "quorvane_ffi.h"

namespace {

using Distance = std::uint32_t (*)(const double *, const double *, std::size_t, double *);

double ns_per_call(Distance f, const std::vector<double> &a, const std::vector<double> &b, long calls) {
    double out = 0, sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) {
        f(a.data(), b.data(), a.size(), &out);
        sink += out;
    }
    const auto stop = std::chrono::steady_clock::now();
    if (sink < 0) std::puts("");  // keeps the results live
    return std::chrono::duration<double, std::nano>(stop - start).count() / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char **argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 1000000;
    const long rounds = argc > 2 ? std::atol(argv[2]) : 200;
    const std::size_t len = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 3;
    if (calls <= 0 || rounds <= 0) return 2;
    std::vector<double> a(len), b(len);
    for (std::size_t i = 0; i < len; ++i) {
        a[i] = 0.25 + static_cast<double>(i);
        b[i] = -0.5 * static_cast<double>(i);
    }
    // Through pointers, as the loop would otherwise differ between the two.
    volatile Distance framed = qv_euclidean_distance;
    volatile Distance plain = plain_euclidean_distance;

    double best_framed = 1e300, best_plain = 1e300;
    for (long round = 0; round < rounds; ++round) {
        best_plain = std::min(best_plain, ns_per_call(plain, a, b, calls));
        best_framed = std::min(best_framed, ns_per_call(framed, a, b, calls));
    }
    std::printf("qv_euclidean_distance, length %zu, fastest of %ld rounds of %ld calls\n", len, rounds, calls);
    std::printf("  plain C function  %6.2f ns per call\n", best_plain);
    std::printf("  framed export     %6.2f ns per call\n", best_framed);
    std::printf("  frame overhead    %6.2f ns\n", best_framed - best_plain);
    return 0;
}
