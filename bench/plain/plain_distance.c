/*
 * Writes the Euclidean distance of two len-long arrays to out, returning 1 on a null pointer and 0
 * otherwise.
 */
#include "plain_distance.h"

#include <math.h>

uint32_t plain_euclidean_distance(const double *a, const double *b, size_t len, double *out) {
    double s = -0.0;
    size_t i;
    if (out == NULL) return 1;
    /* With len 0, a and b may be null. */
    if (len > 0 && (a == NULL || b == NULL)) return 1;
    for (i = 0; i < len; ++i) {
        const double d = a[i] - b[i];
        s = s + d * d;
    }
    *out = sqrt(s);
    return 0;
}
