/* Instructions per coverage observation at the C interface, for callgrind.
 *
 *   valgrind --tool=callgrind --instr-atstart=no \
 *       --toggle-collect=qv_coverage_meter_observe --callgrind-out-file=cg.out \
 *       build/bench/qv_coverage_instructions 2 walk
 *   grep ^totals: cg.out      (then divide by the observation count)
 *
 * Arguments: dimension (1 to 8), data (`walk` or `uniform`), stored states N
 * (default 10^5), observations M (default 20,000), tiers T (default 3). A
 * meter with epsilons {0.01, 0.1, 1} (T = 3; otherwise T epsilons geometric
 * from 0.01 to 1, T from 2 to 256) and the Euclidean metric is grown, uninstrumented, to N
 * stored states through qv_coverage_meter_observe_many; then M more states
 * go through qv_coverage_meter_observe one call each, with the instruments
 * on. The data are those of internal/bench_coverage_peer.cpp: `uniform`
 * fills a cube with room for 5 N members in the finest tier, `walk` takes
 * Gaussian steps of 0.01 per coordinate. Without valgrind's header the
 * program runs the same calls and only prints the counts. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane_ffi.h"

#if defined(QV_HAVE_CALLGRIND_H)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

static uint64_t seed;

static double uniform(void) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return ((double)(seed >> 11) + 0.5) / 9007199254740992.0;
}

static double normal(void) { return sqrt(-2.0 * log(uniform())) * cos(6.283185307179586 * uniform()); }

static void next_state(double *at, size_t dim, int walk, double side) {
    for (size_t j = 0; j < dim; ++j) at[j] = walk ? at[j] + 0.01 * normal() : side * uniform();
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s dimension walk|uniform [stored [observations [tiers]]]\n", argv[0]);
        return 2;
    }
    const size_t dim = (size_t)strtoul(argv[1], NULL, 10);
    const int walk = strcmp(argv[2], "walk") == 0;
    const size_t n = argc > 3 ? (size_t)strtoul(argv[3], NULL, 10) : 100000;
    const size_t m = argc > 4 ? (size_t)strtoul(argv[4], NULL, 10) : 20000;
    const size_t tiers = argc > 5 ? (size_t)strtoul(argv[5], NULL, 10) : 3;
    if (dim < 1 || dim > 8 || tiers < 2 || tiers > 256) return 2;
    double epsilons[256] = {0.01, 0.1, 1.0};
    if (tiers != 3)
        for (size_t i = 0; i < tiers; ++i) epsilons[i] = 0.01 * pow(100.0, (double)i / (double)(tiers - 1));
    const double side = 0.01 * pow(5.0 * (double)n, 1.0 / (double)dim);
    double at[8] = {0};
    uint8_t flags[256];
    size_t len = 0, done = 0, stored = 0, admitted = 0;
    seed = 0x5EED + dim * 31 + (uint64_t)walk;

    qv_coverage_meter *meter = NULL;
    if (qv_coverage_meter_new(epsilons, tiers, dim, QV_METRIC_EUCLIDEAN, &meter) != QV_STATUS_OK) return 1;
    while (stored < n) {
        next_state(at, dim, walk, side);
        if (qv_coverage_meter_observe_many(meter, at, 1, dim, flags, tiers, &len, &done) != QV_STATUS_OK)
            return 1;
        qv_coverage_meter_unique_representatives(meter, &stored);
    }
    CALLGRIND_START_INSTRUMENTATION;
    for (size_t i = 0; i < m; ++i) {
        next_state(at, dim, walk, side);
        if (qv_coverage_meter_observe(meter, at, dim, flags, tiers, &len) != QV_STATUS_OK) return 1;
        for (size_t t = 0; t < tiers; ++t) admitted += flags[t];
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    qv_coverage_meter_unique_representatives(meter, &stored);
    printf("dimension %zu, %s: %zu observations, %zu admissions, %zu stored\n", dim, argv[2], m,
           admitted, stored);
    qv_coverage_meter_free(meter);
    return 0;
}
