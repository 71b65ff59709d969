#include "../report.h"

void report_event_log(void) {}
