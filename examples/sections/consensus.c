#include "../report.h"

void report_consensus(void) {}
