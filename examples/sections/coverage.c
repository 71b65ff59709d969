/*
 * Feeds one deterministic two-dimensional random walk to two coverage meters with the same three
 * epsilons. One meter uses the library's Euclidean metric and the other a caller-supplied
 * city-block callback. After every step both meters observe the same state. At 10, 100, 1000 and
 * 10000 steps the report prints each meter's per-tier counts and its number of stored
 * representatives side by side, and both meters are freed at the end.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include "../report.h"

/* A small deterministic generator, so that every run prints the same walk. */
static double next_uniform(uint64_t *seed) {
    *seed = *seed * 6364136223846793005u + 1442695040888963407u;
    /* Shifting out 11 bits leaves 53, and dividing by 2^53 maps them into [0, 1), which holds the
       full precision of a double. */
    return (double)(*seed >> 11) / 9007199254740992.0; /* [0, 1) */
}

/* City-block distance, as a caller-supplied metric. */
static double manhattan(const double *representative, const double *state, size_t dimension, void *context) {
    double sum = 0.0;
    size_t i;
    (void)context;
    /* The sum adds the absolute differences of the coordinates. For example, (0,0) to (0.3,0.4)
       gives 0.7 where the Euclidean distance gives 0.5. */
    for (i = 0; i < dimension; ++i) sum += fabs(representative[i] - state[i]);
    return sum;
}

void report_coverage(void) {
    /* Every epsilon is ten times the one before it, so each meter keeps three tiers of
       increasingly coarse resolution. */
    const double epsilons[3] = {0.01, 0.1, 1.0};
    /* The checkpoints must be increasing, because next only ever advances and checkpoints[3] also
       bounds the walk. */
    const size_t checkpoints[4] = {10, 100, 1000, 10000};
    CoverageMeter *euclid = NULL;
    CoverageMeter *city = NULL;
    double state[2] = {0.0, 0.0};
    /* The admitted flags and len are rewritten by every observation, and this report never reads
       them. */
    uint8_t admitted[3];
    size_t counts[3];
    size_t city_counts[3];
    size_t len = 0;
    size_t stored = 0;
    size_t city_stored = 0;
    size_t step;
    size_t next = 0;
    uint64_t seed = 42;

    printf("\n== coverage ==\n");
    /* Both meters share the epsilons, dimension 2 and the same states, so any difference in their
       counts comes from the metric alone. */
    report_check(qv_coverage_meter_new(epsilons, 3, 2, QV_METRIC_EUCLIDEAN, &euclid), "qv_coverage_meter_new");
    report_check(qv_coverage_meter_new_with_callback(epsilons, 3, 2, manhattan, NULL, &city),
                 "qv_coverage_meter_new_with_callback");
    printf("2-D random walk, steps uniform in [-0.01, 0.01)^2, epsilons 0.01 / 0.1 / 1\n");
    printf("  %6s  %-20s %7s   %-20s %7s\n", "steps", "euclidean per tier", "stored", "city-block per tier",
           "stored");
    for (step = 1; step <= checkpoints[3]; ++step) {
        /* 0.02*u - 0.01 maps u in [0, 1) onto [-0.01, 0.01), so each coordinate moves by at most
           the finest epsilon per step. */
        state[0] += 0.02 * next_uniform(&seed) - 0.01;
        state[1] += 0.02 * next_uniform(&seed) - 0.01;
        report_check(qv_coverage_meter_observe(euclid, state, 2, admitted, 3, &len), "qv_coverage_meter_observe");
        report_check(qv_coverage_meter_observe(city, state, 2, admitted, 3, &len), "qv_coverage_meter_observe");
        /* next indexes the next checkpoint, and it advances only after that checkpoint prints.
           After step 10000 it reaches 4, but the loop has ended by then. */
        if (step == checkpoints[next]) {
            char a[32], b[32];
            report_check(qv_coverage_meter_counts(euclid, counts, 3, &len), "qv_coverage_meter_counts");
            report_check(qv_coverage_meter_counts(city, city_counts, 3, &len), "qv_coverage_meter_counts");
            report_check(qv_coverage_meter_unique_representatives(euclid, &stored),
                         "qv_coverage_meter_unique_representatives");
            report_check(qv_coverage_meter_unique_representatives(city, &city_stored),
                         "qv_coverage_meter_unique_representatives");
            /* Each meter's three tier counts are formatted into one column so that the two meters
               line up in the table. */
            snprintf(a, sizeof a, "%zu / %zu / %zu", counts[0], counts[1], counts[2]);
            snprintf(b, sizeof b, "%zu / %zu / %zu", city_counts[0], city_counts[1], city_counts[2]);
            printf("  %6zu  %-20s %7zu   %-20s %7zu\n", step, a, stored, b, city_stored);
            ++next;
        }
    }
    printf("walk ended at (%.4f, %.4f)\n", state[0], state[1]);
    qv_coverage_meter_free(euclid);
    qv_coverage_meter_free(city);
}
