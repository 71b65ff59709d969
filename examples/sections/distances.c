#include "../report.h"

void report_distances(void) {}
