#include "../report.h"

void report_coverage(void) {}
