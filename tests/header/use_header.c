/* Compiled as every C and C++ standard the header supports, with warnings
 * as errors: the header's own text must be portable. The code only needs to
 * compile; it is never linked. */
#include "quorvane_ffi.h"
#include "quorvane_ffi.h" /* a second inclusion is harmless */

/* The short names and the prefixed ones are the same types: a pointer of
 * one converts to the other without a cast, in C and C++ alike. */
static qv_status use_both_names(qv_ladder *ladder) {
    Tier tier = {0.5, 1.0, 1.0, 1.0};
    qv_tier *same_tier = &tier;
    Ladder *same_ladder = ladder;
    AdaptiveLadderInfo info;
    qv_adaptive_ladder_info *same_info = &info;
    CoverageMeter *meter = (qv_coverage_meter *)0;
    EventLog *log = (qv_event_log *)0;
    PromotionCounter *counter = (qv_promotion_counter *)0;
    Status status = QV_STATUS_OK;
    double out = 0.0;
    qv_status (*make)(const qv_tier *, size_t, Ladder **) = qv_ladder_new;
    qv_status (*observe)(qv_coverage_meter *, const double *, size_t, uint8_t *, size_t, size_t *) =
        qv_coverage_meter_observe;

    (void)same_ladder;
    (void)same_info;
    (void)make;
    (void)observe;
    (void)log;
    (void)counter;
    (void)meter;
    status = qv_tick_distance(2.0, *same_tier, &out);
    return status;
}

int main(void) {
    return (int)use_both_names((Ladder *)0);
}
