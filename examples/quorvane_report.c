/* Example host program: builds a few multi-scale objects through the C
 * interface and prints a small report of each area. */
#include <stdio.h>
#include <stdlib.h>

#include "report.h"

void report_check(Status status, const char *what) {
    char text[256];
    size_t needed = 0;
    if (status == QV_STATUS_OK) return;
    if (qv_last_error_message(text, sizeof text, &needed) != QV_STATUS_OK) text[0] = '\0';
    fprintf(stderr, "%s failed: %s (%s)\n", what, qv_error_message(status), text);
    exit(EXIT_FAILURE);
}

int main(void) {
    printf("quorvane_ffi %s multi-scale report\n", QV_VERSION_STRING);
    report_ladders();
    report_distances();
    report_coverage();
    report_event_log();
    report_promotion();
    report_consensus();
    return EXIT_SUCCESS;
}
