/* Instructions per call of the hot paths besides the coverage observation
 * (coverage_instructions.c has that one), for callgrind, counting inside the
 * export only:
 *
 *   valgrind --tool=callgrind --toggle-collect=qv_event_log_append \
 *       --callgrind-out-file=cg.out build/bench/qv_hot_path_instructions append
 *   grep ^totals: cg.out      (then divide by the call count)
 *
 * Argument: the path, one of `append` (qv_event_log_append, 4 tiers),
 * `step` and `step-flags` (qv_promotion_counter_step, 8 tiers, without and
 * with flags), `euclidean` (qv_euclidean_distance of 3 coordinates),
 * `ladder` (qv_ladder_distance_owned, 4 tiers) and `ladder-tiers`
 * (qv_ladder_distance over the same 4 tiers); then the call count (default
 * 100,000). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorvane_ffi.h"

static uint64_t seed = 0x5EED;

static double uniform(void) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return ((double)(seed >> 11) + 0.5) / 9007199254740992.0;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s append|step|step-flags|euclidean|ladder|ladder-tiers [calls]\n",
                argv[0]);
        return 2;
    }
    const char *path = argv[1];
    const size_t m = argc > 2 ? (size_t)strtoul(argv[2], NULL, 10) : 100000;
    const qv_tier tiers[4] = {{0.5, 1, 1, 1}, {1, 2, 1, 1}, {2, 4, 2, 1}, {5, 10, 0.5, 1}};
    double sink = 0;
    size_t i;

    if (strcmp(path, "append") == 0) {
        qv_event_log *log = qv_event_log_new(4);
        double ticks[4];
        size_t index = 0;
        if (log == NULL) return 1;
        for (i = 0; i < m; ++i) {
            size_t j;
            for (j = 0; j < 4; ++j) ticks[j] = uniform() < 0.5 ? 0.0 : uniform();
            if (qv_event_log_append(log, i, ticks, 4, &index) != QV_STATUS_OK) return 1;
        }
        qv_event_log_free(log);
    } else if (strcmp(path, "step") == 0 || strcmp(path, "step-flags") == 0) {
        const uint64_t quotas[8] = {2, 3, 5, 7, 11, 13, 17, 19};
        const int with_flags = strcmp(path, "step-flags") == 0;
        qv_promotion_counter *counter = NULL;
        uint8_t flags[8], promoted[8];
        size_t len = 0;
        if (qv_promotion_counter_new(quotas, 8, &counter) != QV_STATUS_OK) return 1;
        for (i = 0; i < m; ++i) {
            size_t j;
            for (j = 0; j < 8; ++j) flags[j] = uniform() < 0.1;
            if (qv_promotion_counter_step(counter, with_flags ? flags : NULL, with_flags ? 8 : 0,
                                          promoted, 8, &len) != QV_STATUS_OK)
                return 1;
            sink += promoted[0];
        }
        qv_promotion_counter_free(counter);
    } else if (strcmp(path, "euclidean") == 0) {
        double a[3], b[3], out = 0;
        for (i = 0; i < m; ++i) {
            size_t j;
            for (j = 0; j < 3; ++j) a[j] = uniform(), b[j] = uniform();
            if (qv_euclidean_distance(a, b, 3, &out) != QV_STATUS_OK) return 1;
            sink += out;
        }
    } else if (strcmp(path, "ladder") == 0 || strcmp(path, "ladder-tiers") == 0) {
        const int owned = strcmp(path, "ladder") == 0;
        qv_ladder *ladder = NULL;
        double out[4];
        if (qv_ladder_new(tiers, 4, &ladder) != QV_STATUS_OK) return 1;
        for (i = 0; i < m; ++i) {
            const double d = 8 * uniform();
            qv_status s;
            s = owned ? qv_ladder_distance_owned(ladder, d, out, 4)
                      : qv_ladder_distance(d, tiers, 4, out, 4);
            if (s != QV_STATUS_OK) return 1;
            sink += out[3];
        }
        qv_ladder_free(ladder);
    } else {
        return 2;
    }
    printf("%s: %zu calls (%g)\n", path, m, sink);
    return 0;
}
