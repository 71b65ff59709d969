/* The work of qv_euclidean_distance as a plain C function in a shared
 * library of its own: the same checks, loop and square root, called through
 * the same kind of dynamic linkage, with no frame around it. The frame
 * benchmarks time it beside the export. */
#ifndef QV_BENCH_PLAIN_DISTANCE_H
#define QV_BENCH_PLAIN_DISTANCE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(QV_BENCH_PLAIN_BUILDING)
#    define QV_BENCH_PLAIN_API __declspec(dllexport)
#  else
#    define QV_BENCH_PLAIN_API __declspec(dllimport)
#  endif
#else
#  define QV_BENCH_PLAIN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

QV_BENCH_PLAIN_API uint32_t plain_euclidean_distance(const double *a, const double *b, size_t len,
                                                     double *out);

#ifdef __cplusplus
}
#endif

#endif
