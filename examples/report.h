/* Sections of the example report; each prints one area of the library. */
#ifndef QV_EXAMPLE_REPORT_H
#define QV_EXAMPLE_REPORT_H

#include "quorvane_ffi.h"

/* Prints the thread's last failure text after a failing call and exits. */
void report_check(Status status, const char *what);

void report_ladders(void);
void report_distances(void);
void report_coverage(void);
void report_event_log(void);
void report_promotion(void);
void report_consensus(void);

#endif
