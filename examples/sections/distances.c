/*
 * Prints a table of ladder distances for five distances a decade apart on a four-tier geometric
 * ladder. For each distance, qv_adaptive_ladder_distance fills one value per tier plus an info
 * record. From that record the last column reports how many tiers resolved the distance. A single
 * smooth tick distance on tier 1 follows the table.
 */
#include <stdio.h>

#include "../report.h"

#define DIST_TIERS 4
#define DIST_COUNT 5

/* A ladder distance table: one row per distance, one column per tier, and
 * how many tiers resolve the distance (from the adaptive form). */
void report_distances(void) {
    /* The distances sit halfway between decades, so each falls at a different place relative to
       the tiers' epsilons and deltas. */
    static const double distances[DIST_COUNT] = {0.005, 0.05, 0.5, 5.0, 50.0};
    Tier tiers[DIST_TIERS];
    double values[DIST_TIERS];
    AdaptiveLadderInfo info;
    double tick = 0.0;
    size_t i, j;

    printf("\n== distances ==\n");
    /* These arguments match the header printed below: four tiers from 0.01/0.1 to 10/100 with
       ratio 10, p 1 and epsilon_ref 1. */
    report_check(qv_geometric_ladder(0.01, 0.1, 10.0, DIST_TIERS, 1.0, 1.0, tiers, DIST_TIERS),
                 "qv_geometric_ladder");
    printf("ladder distance, tiers (epsilon/delta) 0.01/0.1 .. 10/100, p 1, epsilon_ref 1:\n");
    printf("  %-10s", "distance");
    for (j = 0; j < DIST_TIERS; ++j) printf(" %12s%zu", "tier ", j);
    printf("  resolved\n");
    for (i = 0; i < DIST_COUNT; ++i) {
        report_check(qv_adaptive_ladder_distance(distances[i], tiers, DIST_TIERS, values,
                                                 DIST_TIERS, &info),
                     "qv_adaptive_ladder_distance");
        printf("  %-10g", distances[i]);
        for (j = 0; j < DIST_TIERS; ++j) printf(" %13g", values[j]);
        /* When the adaptive form stopped early, stop_index is the number of tiers that resolved
           the distance, and otherwise all four did. For example, a stop_index of 2 prints "2 of
           4". */
        printf("  %zu of %d\n",
               (size_t)(info.stopped_early ? info.stop_index : (uint64_t)DIST_TIERS), DIST_TIERS);
    }
    /* tiers[1] is passed by value. A sharpness of 10 is the only setting this report shows. */
    report_check(qv_smooth_tick_distance(0.5, tiers[1], 10.0, &tick), "qv_smooth_tick_distance");
    printf("smooth tick distance of 0.5 on tier 1, sharpness 10: %.6f\n", tick);
}
