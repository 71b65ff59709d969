/*
 * Appends six events, each with a payload and one tick per tier, to a three-tier event log. It
 * then reads the log back in two ways. In the first, each tier's chain is walked with first_event
 * and next_event, and each record is fetched for its payload and that tier's tick. In the second,
 * tier 0's chain is fetched at once as parallel arrays by compact_summary. The log is freed at the
 * end.
 */
#include <stdio.h>

#include "../report.h"

/* The tick table's shape must match these counts, because each row is passed as one tick vector of
   EVENT_LOG_TIERS values. */
#define EVENT_LOG_TIERS 3
#define EVENT_LOG_EVENTS 6

void report_event_log(void) {
    /* Per event: a payload and one tick per tier; an event takes part in the
     * tiers where its tick is above zero. */
    static const double ticks[EVENT_LOG_EVENTS][EVENT_LOG_TIERS] = {
        {1.0, 0.0, 0.0}, {0.0, 2.0, 0.0}, {3.0, 0.5, 0.0},
        {0.0, 0.0, 0.0}, {4.0, 0.0, 1.5}, {0.25, 1.0, 2.0},
    };
    /* qv_event_log_new reports failure only by returning NULL, so the check below turns a NULL
       into a panic status, which makes report_check print and exit. */
    EventLog *log = qv_event_log_new(EVENT_LOG_TIERS);
    size_t i, tier, len = 0, index = 0;
    uint8_t found = 0;
    uint64_t payload = 0;
    /* One slot per event is enough, because a tier's chain can contain each event at most once. */
    size_t indices[EVENT_LOG_EVENTS];
    uint64_t payloads[EVENT_LOG_EVENTS];
    double tier_ticks[EVENT_LOG_EVENTS];

    printf("\n== event log ==\n");
    if (log == NULL) report_check(QV_STATUS_PANIC, "qv_event_log_new");
    for (i = 0; i < EVENT_LOG_EVENTS; ++i)
        report_check(qv_event_log_append(log, 100 + i, ticks[i], EVENT_LOG_TIERS, &index),
                     "qv_event_log_append");
    /* len is printed before the walk below, because qv_event_log_record rewrites len during the
       walk. */
    report_check(qv_event_log_len(log, &len), "qv_event_log_len");
    printf("%zu events over %d tiers\n", len, EVENT_LOG_TIERS);

    /* Walk each tier's chain one step at a time. */
    for (tier = 0; tier < EVENT_LOG_TIERS; ++tier) {
        printf("  tier %zu:", tier);
        /* found is zero for a tier with no events, which leaves the line empty. index is valid
           only while found is nonzero. */
        report_check(qv_event_log_first_event(log, tier, &index, &found), "qv_event_log_first_event");
        while (found) {
            double event_ticks[EVENT_LOG_TIERS];
            report_check(qv_event_log_record(log, index, &payload, event_ticks, EVENT_LOG_TIERS, &len),
                         "qv_event_log_record");
            printf(" #%zu (payload %llu, tick %g)", index, (unsigned long long)payload, event_ticks[tier]);
            /* The next index is written over the current one, so the walk follows the chain in
               place until found drops to zero. */
            report_check(qv_event_log_next_event(log, index, tier, &index, &found), "qv_event_log_next_event");
        }
        printf("\n");
    }

    /* The same chain at once, as parallel arrays. */
    report_check(qv_event_log_compact_summary(log, 0, indices, payloads, tier_ticks, EVENT_LOG_EVENTS, &len),
                 "qv_event_log_compact_summary");
    printf("  summary of tier 0: %zu events, indices", len);
    for (i = 0; i < len; ++i) printf(" %zu", indices[i]);
    printf("\n");
    qv_event_log_free(log);
}
