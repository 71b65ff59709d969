/*
 * Drives a three-tier promotion counter built from epsilons through ten steps. Each step prints
 * which tiers promoted and every tier's count after the step. Only step 8 carries an event flag,
 * which is on tier 2. The counter is reset and then freed at the end.
 */
#include <stdio.h>

#include "../report.h"

#define PROMOTION_TIERS 3

void report_promotion(void) {
    /* The quotas are read back from the counter and printed as returned rather than recomputed
       here. */
    const double epsilons[PROMOTION_TIERS] = {1.5, 4.0, 6.2}; /* quotas 2, 4, 7 */
    PromotionCounter *counter = NULL;
    uint64_t quotas[PROMOTION_TIERS];
    uint64_t counts[PROMOTION_TIERS];
    uint8_t promoted[PROMOTION_TIERS];
    uint8_t flags[PROMOTION_TIERS] = {0, 0, 0};
    size_t n = 0;
    size_t j;
    int step;

    printf("\n== promotion ==\n");
    report_check(qv_promotion_counter_from_epsilons(epsilons, PROMOTION_TIERS, &counter),
                 "qv_promotion_counter_from_epsilons");
    /* n is rewritten by every later call, and each time it bounds the printing loop that follows. */
    report_check(qv_promotion_counter_quotas(counter, quotas, PROMOTION_TIERS, &n),
                 "qv_promotion_counter_quotas");
    printf("epsilons 1.5, 4, 6.2 give quotas");
    for (j = 0; j < n; ++j) printf(" %llu", (unsigned long long)quotas[j]);
    printf("\nstep  promoted (^ carries one up)  counts\n");
    for (step = 1; step <= 10; ++step) {
        /* At step 8 tier 2 reports an event: its count is cleared after the
         * carries of that step. */
        flags[2] = (uint8_t)(step == 8);
        /* The same flags array is passed on every step. It is all zero except at step 8, because
           the assignment above clears flags[2] again at step 9. */
        report_check(qv_promotion_counter_step(counter, flags, PROMOTION_TIERS, promoted,
                                               PROMOTION_TIERS, &n),
                     "qv_promotion_counter_step");
        report_check(qv_promotion_counter_counters(counter, counts, PROMOTION_TIERS, &n),
                     "qv_promotion_counter_counters");
        printf("%4d ", step);
        /* A caret marks a tier that promoted on this step and a dot one that did not. */
        for (j = 0; j < n; ++j) printf(" %c", promoted[j] ? '^' : '.');
        printf("                        ");
        for (j = 0; j < n; ++j) printf(" %llu", (unsigned long long)counts[j]);
        printf("%s\n", step == 8 ? "   (event on tier 2)" : "");
    }
    /* The reset happens just before the free, so its only visible effect is the status that
       report_check checks. */
    report_check(qv_promotion_counter_reset(counter), "qv_promotion_counter_reset");
    qv_promotion_counter_free(counter);
}
