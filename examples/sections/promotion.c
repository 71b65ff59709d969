#include "../report.h"

void report_promotion(void) {}
