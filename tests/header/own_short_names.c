/* A host with its own Status, Tier and Ladder types switches the short
 * names off and uses the prefixed ones. */
typedef int Status;
typedef struct Tier {
    int level;
} Tier;
struct Ladder {
    Tier rungs[3];
};
typedef struct Ladder Ladder;

#define QV_NO_SHORT_NAMES
#include "quorvane_ffi.h"

static qv_status first_tick(const Ladder *mine, double *out) {
    qv_tier tier = {0.5, 1.0, 1.0, 1.0};
    qv_adaptive_ladder_info info;
    qv_ladder *ladder = (qv_ladder *)0;
    qv_coverage_meter *meter = (qv_coverage_meter *)0;
    qv_event_log *log = (qv_event_log *)0;
    qv_promotion_counter *counter = (qv_promotion_counter *)0;
    qv_status status = qv_ladder_new(&tier, 1, &ladder);

    (void)info;
    (void)meter;
    (void)log;
    (void)counter;
    tier.p = (double)mine->rungs[0].level;
    if (status == QV_STATUS_OK) status = qv_ladder_distance_owned(ladder, 2.0, out, 1);
    qv_ladder_free(ladder);
    return status;
}

int main(void) {
    Ladder mine = {{{1}, {2}, {3}}};
    Status status;
    double out = 0.0;

    status = (Status)first_tick(&mine, &out);
    return status;
}
