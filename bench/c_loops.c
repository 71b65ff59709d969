/* The C loops of single calls that the batch exports replace, for the
 * Python binding's benchmark (python/bench/bench_binding.py), which times
 * them against the binding on the same items. Each runs the single export
 * once per row, in order, and returns the first failing status (0 when
 * every call succeeded). */
#include <stddef.h>
#include <stdint.h>

#include "quorvane_ffi.h"

#if defined(_WIN32)
#define QV_LOOP_API __declspec(dllexport)
#else
#define QV_LOOP_API __attribute__((visibility("default")))
#endif

QV_LOOP_API qv_status qv_loop_observe(qv_coverage_meter *meter, const double *states, size_t count,
                                      size_t dimension, uint8_t *admitted, size_t tiers) {
    size_t len = 0;
    for (size_t k = 0; k < count; ++k) {
        qv_status s = qv_coverage_meter_observe(meter, states + k * dimension, dimension,
                                                admitted + k * tiers, tiers, &len);
        if (s != QV_STATUS_OK) return s;
    }
    return QV_STATUS_OK;
}

QV_LOOP_API qv_status qv_loop_append(qv_event_log *log, const uint64_t *payloads, const double *ticks,
                                     size_t count, size_t tiers) {
    size_t index = 0;
    for (size_t k = 0; k < count; ++k) {
        qv_status s = qv_event_log_append(log, payloads[k], ticks + k * tiers, tiers, &index);
        if (s != QV_STATUS_OK) return s;
    }
    return QV_STATUS_OK;
}

QV_LOOP_API qv_status qv_loop_step(qv_promotion_counter *counter, const uint8_t *flags, size_t count,
                                   size_t tiers, uint8_t *promoted) {
    size_t len = 0;
    for (size_t k = 0; k < count; ++k) {
        qv_status s = qv_promotion_counter_step(counter, flags + k * tiers, tiers, promoted + k * tiers,
                                                tiers, &len);
        if (s != QV_STATUS_OK) return s;
    }
    return QV_STATUS_OK;
}

QV_LOOP_API qv_status qv_loop_distance(const qv_ladder *ladder, const double *distances, size_t count,
                                       double *out, size_t tiers) {
    for (size_t k = 0; k < count; ++k) {
        qv_status s = qv_ladder_distance_owned(ladder, distances[k], out + k * tiers, tiers);
        if (s != QV_STATUS_OK) return s;
    }
    return QV_STATUS_OK;
}
