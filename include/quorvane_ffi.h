/*
 * quorvane_ffi — multi-scale distances, coverage, event logs, promotion
 * counters and weighted consensus behind a flat C interface.
 *
 * Error channel
 *   Every fallible function returns a Status. On failure it also stores a
 *   text for the calling thread; read it with qv_last_error_message right
 *   after the failing call. Successful calls never clear that text. The text
 *   is per thread: a failure on one thread never changes another's.
 *
 * Ownership
 *   Input arrays are borrowed for the duration of one call. Handles
 *   (Ladder, CoverageMeter, EventLog, PromotionCounter) are created by the
 *   library, owned by the caller and released only with the matching _free
 *   function (which accepts NULL).
 *
 * Output arrays
 *   Where a function reports a needed count through out_len, that count is
 *   written before the capacity is checked, so a call with a NULL array and
 *   capacity 0 is a size query (status QV_STATUS_BUFFER_TOO_SMALL when the
 *   result is not empty). Only the needed number of elements is written;
 *   elements beyond it are left untouched.
 *
 * Threads
 *   The library holds no global mutable state and no locks. Calls on one
 *   handle must not overlap when one of them changes it; read-only calls may
 *   overlap. A Ladder never changes after creation.
 *
 * Containment
 *   No C++ exception ever crosses this interface. An internal fault, a size
 *   that cannot be expressed in bytes or an allocation that cannot be
 *   satisfied yields QV_STATUS_PANIC with the text "panic" (NULL with that
 *   text for qv_event_log_new); the library stays usable.
 */
#ifndef QUORVANE_FFI_H
#define QUORVANE_FFI_H

#include <stddef.h>
#include <stdint.h>

#include "quorvane_ffi_version.h"

#if defined(_WIN32)
#  if defined(QUORVANE_FFI_BUILDING)
#    define QV_API __declspec(dllexport)
#  else
#    define QV_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define QV_API __attribute__((visibility("default")))
#else
#  define QV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Status codes                                                             */
/* ------------------------------------------------------------------------ */

typedef uint32_t Status;

#define QV_STATUS_OK ((Status)0)
#define QV_STATUS_NULL_POINTER ((Status)1)
#define QV_STATUS_INVALID_ARGUMENT ((Status)2)
#define QV_STATUS_BUFFER_TOO_SMALL ((Status)3)
#define QV_STATUS_PANIC ((Status)255)

/* Point metric identifiers. */
#define QV_METRIC_EUCLIDEAN ((uint32_t)0)
#define QV_METRIC_ABSOLUTE ((uint32_t)1)

/* Tick normalization identifiers (qv_normalize_ticks). */
#define QV_NORMALIZATION_NONE ((uint32_t)0)
#define QV_NORMALIZATION_MAX_ABS ((uint32_t)1)
#define QV_NORMALIZATION_TANH ((uint32_t)2)

/* Regime codes returned by qv_classify_regime. */
#define QV_REGIME_NONE ((uint32_t)0)             /* value <= 0 (or NaN), flag clear */
#define QV_REGIME_POSITIVE_FLAGGED ((uint32_t)1) /* value > 0, flag set */
#define QV_REGIME_POSITIVE ((uint32_t)2)         /* value > 0, flag clear */
#define QV_REGIME_FLAGGED ((uint32_t)3)          /* value <= 0 (or NaN), flag set */

/* ------------------------------------------------------------------------ */
/* Records and handles                                                      */
/* ------------------------------------------------------------------------ */

/* One scale: distances below epsilon do not count; distances are counted in
 * ticks of width delta and weighted by (epsilon / epsilon_ref)^p. */
typedef struct Tier {
    double epsilon;
    double delta;
    double p;
    double epsilon_ref;
} Tier;

/* Filled by qv_adaptive_ladder_distance on success. Bytes 18..23 are padding
 * and are never written. */
typedef struct AdaptiveLadderInfo {
    uint64_t evaluated;      /* tiers examined, the stopping tier included */
    uint64_t stop_index;     /* first tier whose epsilon exceeds the distance, else 0 */
    uint8_t has_stop_index;  /* 1 when such a tier exists */
    uint8_t stopped_early;   /* same value as has_stop_index */
} AdaptiveLadderInfo;

/* Caller-supplied distance for a coverage meter: called with the stored
 * representative first, then the observed state, both of `dimension`
 * doubles, and the context given at construction. The pointers are valid for
 * the duration of the call only. The function must not call into the meter
 * it serves, and must not throw or longjmp across the library. */
typedef double (*qv_coverage_distance_fn)(const double *representative, const double *state,
                                          size_t dimension, void *context);

typedef struct Ladder Ladder;
typedef struct CoverageMeter CoverageMeter;
typedef struct EventLog EventLog;
typedef struct PromotionCounter PromotionCounter;

/* Layout checks: these records cross the interface by value and in arrays. */
#ifdef __cplusplus
static_assert(sizeof(Tier) == 32, "Tier must be 32 bytes");
static_assert(sizeof(AdaptiveLadderInfo) == 24, "AdaptiveLadderInfo must be 24 bytes");
static_assert(offsetof(AdaptiveLadderInfo, evaluated) == 0, "evaluated at offset 0");
static_assert(offsetof(AdaptiveLadderInfo, stop_index) == 8, "stop_index at offset 8");
static_assert(offsetof(AdaptiveLadderInfo, has_stop_index) == 16, "has_stop_index at offset 16");
static_assert(offsetof(AdaptiveLadderInfo, stopped_early) == 17, "stopped_early at offset 17");
#else
typedef char qv_layout_check_tier_size[(sizeof(Tier) == 32) ? 1 : -1];
typedef char qv_layout_check_info_size[(sizeof(AdaptiveLadderInfo) == 24) ? 1 : -1];
typedef char qv_layout_check_info_evaluated[(offsetof(AdaptiveLadderInfo, evaluated) == 0) ? 1 : -1];
typedef char qv_layout_check_info_stop[(offsetof(AdaptiveLadderInfo, stop_index) == 8) ? 1 : -1];
typedef char qv_layout_check_info_has[(offsetof(AdaptiveLadderInfo, has_stop_index) == 16) ? 1 : -1];
typedef char qv_layout_check_info_early[(offsetof(AdaptiveLadderInfo, stopped_early) == 17) ? 1 : -1];
#endif

/* ------------------------------------------------------------------------ */
/* Error channel                                                            */
/* ------------------------------------------------------------------------ */

/* Static text of a status: "ok", "null pointer", "invalid argument",
 * "buffer too small", "panic", or "unknown status". Never NULL, never fails,
 * touches no per-thread state. */
QV_API const char *qv_error_message(uint32_t status);

/* Copies the calling thread's last failure text into dst (NUL-terminated).
 * *out_len receives the size the copy needs, terminator included.
 *   1  out_len NULL, or dst NULL with dst_len large enough: the stored text
 *      is replaced by "null pointer".
 *   3  dst_len <= text length (nothing written to dst; text kept). A NULL dst
 *      with dst_len 0 is the size query.
 * Reading never clears the text. */
QV_API Status qv_last_error_message(char *dst, size_t dst_len, size_t *out_len);

/* ------------------------------------------------------------------------ */
/* Point metrics                                                            */
/* ------------------------------------------------------------------------ */

/* |a[0] - b[0]| into *out. len must be 1 (checked before any pointer:
 * status 2 "invalid argument: absolute metric requires len == 1"); then a, b
 * or out NULL gives 1. Non-finite input is not an error. */
QV_API Status qv_absolute_distance(const double *a, const double *b, size_t len, double *out);

/* Euclidean distance of two points of len coordinates into *out, summed in
 * index order on one accumulator starting at -0.0 (len 0 gives -0.0 and
 * leaves a and b unexamined). out NULL, or a/b NULL with len > 0: status 1.
 * NaN and overflow are written as computed. */
QV_API Status qv_euclidean_distance(const double *a, const double *b, size_t len, double *out);

/* ------------------------------------------------------------------------ */
/* Tiers and ladders                                                        */
/* ------------------------------------------------------------------------ */

/* Checks one tier and writes it to *out. out NULL: 1 (checked first). A
 * broken rule: 2 "invalid tier at index 0: <reason>", *out untouched.
 * Rules in order: epsilon finite and > 0; delta finite and > 0;
 * epsilon < delta; p finite; epsilon_ref finite and > 0. */
QV_API Status qv_tier_new(double epsilon, double delta, double p, double epsilon_ref, Tier *out);

/* Copies and validates tier_count tiers into a new Ladder handle (*out).
 * out NULL: 1. tiers NULL with tier_count > 0: 1, *out untouched.
 * Empty or invalid ladder: 2, *out set to NULL. Epsilon and delta must
 * strictly increase from tier to tier. qv_custom_ladder is the same entry
 * point under a second name. */
QV_API Status qv_ladder_new(const Tier *tiers, size_t tier_count, Ladder **out);
QV_API Status qv_custom_ladder(const Tier *tiers, size_t tier_count, Ladder **out);

/* Number of tiers of the ladder into *out. Either pointer NULL: 1. */
QV_API Status qv_ladder_len(const Ladder *ladder, size_t *out);

/* Re-validates a ladder handle. NULL: 1. Always 0 for handles made by the
 * library. */
QV_API Status qv_validate_ladder(const Ladder *ladder);

/* Releases a ladder. NULL is accepted. */
QV_API void qv_ladder_free(Ladder *ladder);

/* Writes tier_count tiers where tier i is (epsilon0 * ratio^i,
 * ratio^i * delta0, p, epsilon_ref), ratio^i by pow. Checks in order:
 * capacity < tier_count (3); out NULL with capacity > 0 (1); tier_count 0
 * (2); ratio not finite or <= 1 (2); each tier's field rules (2), then the
 * ordering rules (2). out is written only on success. */
QV_API Status qv_geometric_ladder(double epsilon0, double delta0, double ratio, size_t tier_count,
                                  double p, double epsilon_ref, Tier *out, size_t capacity);

/* ------------------------------------------------------------------------ */
/* Ladder distances                                                         */
/* ------------------------------------------------------------------------ */

/* One value per tier: 0 when epsilon > distance, else
 * ceil(distance / delta) * (epsilon / epsilon_ref)^p, NaN folded to 0 and
 * infinities to DBL_MAX. Checks in order: tiers NULL with tier_count > 0 (1);
 * out NULL with capacity > 0 (1); ladder validation (2); distance finite and
 * >= 0 (2); capacity < tier_count (3). out written only on success. */
QV_API Status qv_ladder_distance(double distance, const Tier *tiers, size_t tier_count,
                                 double *out, size_t capacity);

/* As qv_ladder_distance over a ladder handle (ladder NULL: 1). */
QV_API Status qv_ladder_distance_owned(const Ladder *ladder, double distance, double *out,
                                       size_t capacity);

/* Distance of two points under metric_id, then the ladder distance. Checks
 * in order: metric (2, before pointers); ladder or out_len NULL (1); tier
 * count written to *out_len; capacity < count (3); out NULL with capacity >
 * 0 (1); a or b NULL with len > 0 (1); validation and distance (2). */
QV_API Status qv_ladder_pair(uint32_t metric_id, const double *a, const double *b, size_t len,
                             const Ladder *ladder, double *out, size_t capacity, size_t *out_len);

/* As qv_ladder_distance, but stops at the first tier whose epsilon exceeds
 * the distance, fills the rest with 0 and reports where it stopped in *info.
 * Checks in order: tiers NULL (1); out NULL with capacity > 0 (1); info NULL
 * (1); validation (2); distance (2); capacity (3). On failure neither out
 * nor info is written. */
QV_API Status qv_adaptive_ladder_distance(double distance, const Tier *tiers, size_t tier_count,
                                          double *out, size_t capacity, AdaptiveLadderInfo *info);

/* ------------------------------------------------------------------------ */
/* Ticks                                                                    */
/* ------------------------------------------------------------------------ */

/* Tick distance of one distance on one tier into *out. out NULL: 1 (first);
 * invalid tier: 2; distance not finite or negative: 2. */
QV_API Status qv_tick_distance(double distance, Tier tier, double *out);

/* Unchecked tick distance: never fails. A NaN or negative distance counts as
 * 0, +inf as DBL_MAX; the result is never NaN or infinite. Equal to
 * qv_tick_distance wherever that one succeeds. */
QV_API double qv_tick_distance_raw(double distance, double epsilon, double delta, double p,
                                   double epsilon_ref);

/* Tick distance of the distance between two points. Checks in order: out
 * NULL (1); metric 0: a/b NULL with len > 0 (1); metric 1: len != 1 (2),
 * a/b NULL (1); other metric (2); tier (2); distance (2). */
QV_API Status qv_tick_pair(uint32_t metric_id, const double *a, const double *b, size_t len,
                           Tier tier, double *out);

/* Logistic form of the tick distance with one sharpness for the gate and the
 * stairs (up to 4096 smoothed stairs). Checks in order: out NULL (1);
 * sharpness not finite and > 0 (2); tier (2); distance (2). */
QV_API Status qv_smooth_tick_distance(double distance, Tier tier, double sharpness, double *out);

/* Maps len ticks into out (room for len doubles) under QV_NORMALIZATION_*.
 * Checks in order: unknown id (2); len 0 succeeds without looking at the
 * pointers; ticks NULL (1); out NULL (1). */
QV_API Status qv_normalize_ticks(const double *ticks, size_t len, uint32_t normalization,
                                 double *out);

/* Whole-number carry count max(ceil(epsilon), 1) per epsilon, saturating at
 * UINT64_MAX. Checks in order: epsilons NULL with count > 0 (1); out_len
 * NULL (1); no epsilons (2); an epsilon not finite and > 0 (2); count written
 * to *out_len; capacity (3); out NULL (1). */
QV_API Status qv_carry_rules(const double *epsilons, size_t epsilon_count, uint64_t *out,
                             size_t capacity, size_t *out_len);

/* ------------------------------------------------------------------------ */
/* Coverage meter                                                           */
/* ------------------------------------------------------------------------ */

/* New meter with one tier per epsilon (any order, repeats allowed) and a
 * built-in metric. *out_meter is set to NULL first. Checks in order:
 * out_meter NULL (1); epsilons NULL with count > 0 (1); dimension 0 (2,
 * "coverage state dimension must be > 0"); metric 1 with dimension != 1 (2,
 * "absolute metric requires dimension 1"); unknown metric (2, "unknown
 * metric id"); no epsilons (2); an epsilon not finite and > 0 (2). */
QV_API Status qv_coverage_meter_new(const double *epsilons, size_t epsilon_count, size_t dimension,
                                    uint32_t metric_id, CoverageMeter **out_meter);

/* As qv_coverage_meter_new with a caller distance function (NULL: status 1)
 * and context; any dimension >= 1. The function and context must outlive the
 * meter. */
QV_API Status qv_coverage_meter_new_with_callback(const double *epsilons, size_t epsilon_count,
                                                  size_t dimension,
                                                  qv_coverage_distance_fn distance, void *context,
                                                  CoverageMeter **out_meter);

/* Releases a meter. NULL is accepted. The distance function is not called. */
QV_API void qv_coverage_meter_free(CoverageMeter *meter);

/* Observes one state: admitted[i] = 1 when no representative of tier i is
 * closer than its epsilon (a NaN distance covers), and the state is stored
 * once if admitted anywhere. Checks in order: meter or out_len NULL (1); tier
 * count written to *out_len; admitted_capacity < count (3); state NULL with
 * state_len > 0 (1); state_len != dimension (2); admitted NULL with
 * capacity > 0 (1). A failed call changes nothing. */
QV_API Status qv_coverage_meter_observe(CoverageMeter *meter, const double *state,
                                        size_t state_len, uint8_t *admitted,
                                        size_t admitted_capacity, size_t *out_len);

/* Representatives per tier into counts, with the output-array convention. */
QV_API Status qv_coverage_meter_counts(const CoverageMeter *meter, size_t *counts,
                                       size_t capacity, size_t *out_len);

/* Tier count of the meter. Either pointer NULL: 1. */
QV_API Status qv_coverage_meter_tier_count(const CoverageMeter *meter, size_t *out_count);

/* Number of distinct stored states. Either pointer NULL: 1. */
QV_API Status qv_coverage_meter_unique_representatives(const CoverageMeter *meter,
                                                       size_t *out_count);

/* ------------------------------------------------------------------------ */
/* Event log                                                                */
/* ------------------------------------------------------------------------ */

/* New empty log of tier_count tiers, or NULL on failure with the text left
 * for the thread ("ladder must contain at least one tier" for 0, "panic"
 * when the size cannot be had). */
QV_API EventLog *qv_event_log_new(size_t tier_count);

/* Releases a log. NULL is accepted. */
QV_API void qv_event_log_free(EventLog *log);

/* Appends an event; it takes part in tier i when ticks[i] > 0. Checks in
 * order: log NULL (1); ticks NULL with ticks_len > 0 (1); out_index NULL (1);
 * ticks_len != tier count (2). A failed append changes nothing. */
QV_API Status qv_event_log_append(EventLog *log, uint64_t payload, const double *ticks,
                                  size_t ticks_len, size_t *out_index);

/* Reads event `index` back. Checks in order: log or out_len NULL (1); index
 * out of bounds (2); tier count written to *out_len; capacity (3);
 * out_payload NULL (1); out_ticks NULL with capacity > 0 (1). */
QV_API Status qv_event_log_record(const EventLog *log, size_t index, uint64_t *out_payload,
                                  double *out_ticks, size_t capacity, size_t *out_len);

/* *out = 1 when the log has no events, else 0. Either pointer NULL: 1. */
QV_API Status qv_event_log_is_empty(const EventLog *log, uint8_t *out);

/* Number of events. Either pointer NULL: 1. */
QV_API Status qv_event_log_len(const EventLog *log, size_t *out);

/* Tier count of the log. Either pointer NULL: 1. */
QV_API Status qv_event_log_tier_count(const EventLog *log, size_t *out);

/* First event of a tier: *out_found 1 and its index, or 0 and 0. Checks:
 * any pointer NULL (1); tier out of bounds (2). */
QV_API Status qv_event_log_first_event(const EventLog *log, size_t tier, size_t *out_index,
                                       uint8_t *out_found);

/* Next event of `tier` after event `index` (nothing found when `index` does
 * not take part in the tier). Checks: any pointer NULL (1); tier or index
 * out of bounds (2). */
QV_API Status qv_event_log_next_event(const EventLog *log, size_t index, size_t tier,
                                      size_t *out_index, uint8_t *out_found);

/* A tier's events as three parallel arrays (index, payload, tick). Checks in
 * order: log or out_len NULL (1); tier out of bounds (2); count written to
 * *out_len; capacity (3); an array NULL with capacity > 0 (1). */
QV_API Status qv_event_log_compact_summary(const EventLog *log, size_t tier, size_t *out_indices,
                                           uint64_t *out_payloads, double *out_ticks,
                                           size_t capacity, size_t *out_len);

/* ------------------------------------------------------------------------ */
/* Promotion counter                                                        */
/* ------------------------------------------------------------------------ */

/* New counter with the given quotas (all >= 1) and zero counts. Checks in
 * order: out_counter NULL (1); quotas NULL with count > 0 (1, *out_counter
 * untouched); no quotas (2); a zero quota (2); *out_counter is NULL after
 * the status-2 failures. */
QV_API Status qv_promotion_counter_new(const uint64_t *quotas, size_t quota_count,
                                       PromotionCounter **out_counter);

/* New counter with quotas max(ceil(epsilon), 1), saturating. Failures as
 * qv_promotion_counter_new; an epsilon not finite and > 0 gives 2. */
QV_API Status qv_promotion_counter_from_epsilons(const double *epsilons, size_t epsilon_count,
                                                 PromotionCounter **out_counter);

/* Releases a counter. NULL is accepted. */
QV_API void qv_promotion_counter_free(PromotionCounter *counter);

/* One step: unflagged tiers advance by one, tiers at their quota are promoted
 * (count to 0, promoted[j] = 1, one carried upwards), flagged tiers end at 0.
 * Checks in order: counter or out_len NULL (1); tier count written to
 * *out_len; promoted_len < count (3); event_flags NULL with flag_count > 0
 * (1); promoted NULL with promoted_len > 0 (1); flags given with flag_count
 * != count (2). Failures change nothing. */
QV_API Status qv_promotion_counter_step(PromotionCounter *counter, const uint8_t *event_flags,
                                        size_t flag_count, uint8_t *promoted, size_t promoted_len,
                                        size_t *out_len);

/* Sets every count to 0. counter NULL: 1. */
QV_API Status qv_promotion_counter_reset(PromotionCounter *counter);

/* Current counts, with the output-array convention. */
QV_API Status qv_promotion_counter_counters(const PromotionCounter *counter, uint64_t *out,
                                            size_t capacity, size_t *out_len);

/* Quotas, with the output-array convention. */
QV_API Status qv_promotion_counter_quotas(const PromotionCounter *counter, uint64_t *out,
                                          size_t capacity, size_t *out_len);

/* ------------------------------------------------------------------------ */
/* Consensus, weights and progress                                          */
/* ------------------------------------------------------------------------ */

/* Weighted mean of `rows` tick vectors of `cols` values (row-major) into the
 * first cols elements of out. Checks in order: rows or cols 0 (2); product
 * overflow (2); byte size too large (2); ticks NULL (1); weights NULL (1);
 * out NULL with capacity > 0 (1); capacity < cols (3); a weight not finite
 * or negative (2, out holds the partial sums of earlier sources); all weights
 * zero (2, out holds zeros). */
QV_API Status qv_weighted_consensus(const double *ticks, size_t rows, size_t cols,
                                    const double *weights, double *out, size_t capacity);

/* In place: w[i] = max(w[i] * exp(-learning_rate * r[i]), floor), then
 * renormalized to sum 1 (uniform when the total is 0). Checks in order:
 * len > 0 and a pointer NULL (1); len 0 (2); learning_rate (2); floor (2);
 * weight or residual i invalid (2, weights before i already updated). */
QV_API Status qv_simple_weight_update(double *weights, const double *residuals, size_t len,
                                      double learning_rate, double floor);

/* (count - 1) * step_length / path_length clamped to [0, 1] into *out (NaN
 * stays NaN). out NULL: 1; path_length not finite and > 0: 2 with the text
 * "path_length must be finite and positive". */
QV_API Status qv_progress_efficiency(uint64_t count, double step_length, double path_length,
                                     double *out);

/* One of the QV_REGIME_* codes from the sign of value and whether flag is
 * non-zero. Never fails. */
QV_API uint32_t qv_classify_regime(double value, size_t flag);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUORVANE_FFI_H */
