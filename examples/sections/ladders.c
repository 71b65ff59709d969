/*
 * Builds a four-tier geometric ladder, wraps it in a Ladder handle, and prints each tier's
 * parameters using the length read back from the handle. It then prints one Euclidean distance as
 * a check. The handle is freed at the end.
 */
#include <stdio.h>

#include "../report.h"

void report_ladders(void) {
    Tier tiers[4];
    Ladder *ladder = NULL;
    size_t len = 0;
    size_t i;
    double a[3] = {0.0, 0.0, 0.0};
    double b[3] = {3.0, 4.0, 12.0};
    double d = 0.0;

    printf("\n== ladders ==\n");
    report_check(qv_geometric_ladder(0.01, 0.1, 10.0, 4, 1.0, 1.0, tiers, 4), "qv_geometric_ladder");
    /* The ladder is built from the tiers array filled just before. The printing loop reads that
       same local array, so it relies on the length staying at most 4. */
    report_check(qv_ladder_new(tiers, 4, &ladder), "qv_ladder_new");
    report_check(qv_ladder_len(ladder, &len), "qv_ladder_len");
    printf("geometric ladder, ratio 10, %zu tiers:\n", len);
    for (i = 0; i < len; ++i)
        printf("  tier %zu: epsilon %-8g delta %-8g p %g epsilon_ref %g\n", i, tiers[i].epsilon,
               tiers[i].delta, tiers[i].p, tiers[i].epsilon_ref);
    /* The distance is sqrt(9 + 16 + 144) = sqrt(169) = 13. */
    report_check(qv_euclidean_distance(a, b, 3, &d), "qv_euclidean_distance");
    printf("euclidean distance (0,0,0)-(3,4,12) = %g\n", d);
    qv_ladder_free(ladder);
}
