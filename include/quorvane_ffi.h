/* SPDX-License-Identifier: MIT */
/**
 * @file quorvane_ffi.h
 * @brief The flat C interface of quorvane_ffi: multi-scale distances,
 * coverage, event logs, promotion counters and weighted consensus.
 *
 * The header compiles as C89 and every later C, and as C++98 and every
 * later C++. The declarations are grouped by area; the rules every function
 * shares (arguments, output arrays, handles, threads, containment) are in
 * @ref qv_frame, the statuses and failure texts in @ref qv_errors.
 *
 * @par Model
 * A Tier is one scale: distances below `epsilon` do not count, distances
 * are counted in ticks of width `delta`, and a tier's value is weighted by
 * (epsilon / epsilon_ref)^p. A ladder is a non-empty sequence of tiers
 * whose epsilon and delta strictly increase from the finest tier to the
 * coarsest.
 */
#ifndef QUORVANE_FFI_H
#define QUORVANE_FFI_H

#include <stddef.h>
#include <stdint.h>

#include "quorvane_ffi_version.h"

/** @cond QV_INTERNAL */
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
/** @endcond */

/**
 * @defgroup qv_frame Frame: the rules every function shares
 * @brief Names, arguments, output arrays, handles, threads, containment
 * and the version.
 *
 * @par Names
 * Every declaration uses prefixed names: qv_status, qv_tier,
 * qv_adaptive_ladder_info, qv_ladder, qv_coverage_meter, qv_event_log and
 * qv_promotion_counter. The short names used throughout this documentation
 * (Status, Tier, AdaptiveLadderInfo, Ladder, CoverageMeter, EventLog,
 * PromotionCounter) are typedefs of them. A short name that is already a
 * macro where the header is included is left out (Xlib's
 * `#define Status int`: with Xlib, use qv_status); a host with types of its
 * own under those names defines QV_NO_SHORT_NAMES before including this
 * header, which leaves all of them out. Either way, names and types of the
 * exported functions stay the same.
 *
 * @par Arguments
 * An input array is a pointer and an element count: with count 0 the
 * pointer is not examined and may be NULL, with count > 0 a NULL pointer
 * gives status 1. Input arrays are read during the call only; the library
 * never keeps a pointer to them. A Tier passed by value is never checked
 * for NULL. Scalar results go through out-pointers and are written only on
 * success. Counts and capacities are in elements, never in bytes.
 * "finite and > 0" refuses NaN, infinities and both zeros and admits
 * positive subnormals; "finite and >= 0" admits -0.0.
 *
 * @par Output arrays
 * Where a function reports the needed count through out_len, that count is
 * written before the capacity is checked, so a call with a NULL array and
 * capacity 0 is a size query (status 3 and the count, or status 0 when the
 * result is empty). With capacity 0 the array is not examined. On success
 * exactly the needed number of elements is written from index 0; elements
 * beyond it are left untouched. On failure nothing is written to an output
 * array unless the function says otherwise.
 *
 * @par Overlap
 * An output array may share memory with the other arrays of the call. Each
 * function that writes an array says how it treats that under "Overlap":
 * either the result, partial results of a failure included, is exactly what
 * separate arrays holding the same values give (in place or shifted by any
 * number of bytes), or the call is refused with status 2 before any array
 * is written. Only the elements a call actually reads or writes count. A
 * scalar out-pointer (a count, a value, the adaptive info record) must not
 * point into an array of the same call; that is not checked.
 *
 * @par Handles and ownership
 * Ladder, CoverageMeter, EventLog and PromotionCounter are opaque handles.
 * The library creates them (the _new and _from_ functions); the caller owns
 * them and releases each exactly once with the matching _free function,
 * which accepts NULL, returns nothing and leaves the error text alone. The
 * library keeps no list of live handles: using a handle after its release,
 * or releasing it twice, cannot be detected and must not happen. A NULL
 * handle gives status 1. A failed constructor leaves nothing allocated, and
 * a failed call leaves its handles as they were unless the function says
 * otherwise.
 *
 * @par Threads
 * Any function may be called from any thread. There is no global mutable
 * state and no lock: the error text is per thread, and handles carry no
 * lock. Calls on one handle must not overlap when one of them changes it
 * (observe, append, step, reset, release); calls that only read may
 * overlap. A Ladder never changes after creation. Handles may be passed
 * between threads. The library starts no threads and calls out only to a
 * coverage meter's distance function, from inside
 * qv_coverage_meter_observe() and qv_coverage_meter_observe_many() on the
 * calling thread.
 *
 * @par Containment
 * No C++ exception ever crosses this interface. An internal fault, a size
 * whose byte count cannot be expressed or an allocation that cannot be
 * satisfied gives #QV_STATUS_PANIC with the text "panic" (NULL with that
 * text for qv_event_log_new()); the library stays usable.
 *
 * @par Version
 * quorvane_ffi_version.h defines QV_VERSION_MAJOR, QV_VERSION_MINOR,
 * QV_VERSION_PATCH and QV_VERSION_STRING. The shared object is
 * `libquorvane_ffi.so.<MAJOR>` (on Windows quorvane_ffi.dll, linked through
 * its import library); its interface stays compatible within one major
 * version.
 *
 * @defgroup qv_errors Errors: statuses and the per-thread failure text
 * @brief The status every fallible function returns and the text it stores.
 *
 * Every fallible function returns a Status: #QV_STATUS_OK (0),
 * #QV_STATUS_NULL_POINTER (1), #QV_STATUS_INVALID_ARGUMENT (2),
 * #QV_STATUS_BUFFER_TOO_SMALL (3) or #QV_STATUS_PANIC (255). On failure it
 * also stores a text for the calling thread: read it with
 * qv_last_error_message() right after the failing call. The texts are
 * "null pointer" (status 1), "panic" (255), a bare rule text listed with
 * the function (2), or one of these forms (2, or 3 for the buffer one):
 * - `"ladder must contain at least one tier"`
 * - `"invalid tier at index <i>: <reason>"`
 * - `"output buffer too small: need <n>, got <capacity>"`
 * - `"shape mismatch for <name>: expected <n>, got <m>"`
 * - `"invalid argument: <reason>"`
 *
 * with numbers in plain decimal. A successful call never clears or changes
 * the text, and reading it does not clear it either; threads never see each
 * other's texts. With the text a failure stores its reason, a QV_REASON_
 * number naming the failure (qv_last_error_reason()), and the index of an
 * invalid tier (qv_last_error_index()): a host tells failures apart by
 * these, never by matching the text. Each function makes its checks in the
 * fixed order given with it ("Checks in order"); the first failing check
 * decides the status and the text.
 *
 * @defgroup qv_metrics Point metrics
 * @brief Distances between two points, and the metric identifiers.
 *
 * @defgroup qv_tiers Tiers and ladders
 * @brief One scale (a Tier) and the ladders made of them.
 *
 * @par Ladder rules
 * Applied wherever tiers are taken: no tiers at all is
 * `"ladder must contain at least one tier"`; otherwise each tier in index
 * order must pass the tier rules (see qv_tier_new()), then, from the second
 * tier on, have a larger epsilon and a larger delta than the tier before it
 * (`"epsilon values must be strictly increasing"`,
 * `"delta values must be strictly increasing"`). The first broken rule
 * gives status 2 with `"invalid tier at index <i>: <reason>"`. p and
 * epsilon_ref are unordered.
 *
 * @defgroup qv_distances Ladder distances
 * @brief One value per tier for a distance, over tiers or a ladder handle.
 *
 * @defgroup qv_ticks Ticks
 * @brief The tick distance on one tier, its smooth form, normalization and
 * carry counts.
 *
 * @defgroup qv_coverage Coverage meter
 * @brief Counts the representatives each tier admits from observed states.
 *
 * A coverage meter has one tier per epsilon and keeps, per tier, the
 * observed states that were admitted there: those that no earlier
 * representative of the tier came closer to than its epsilon.
 *
 * @defgroup qv_event_log Event log
 * @brief An append-only sequence of events with a chain per tier.
 *
 * An event log is an append-only sequence of events, numbered from 0, each
 * a 64-bit payload and one tick per tier. An event takes part in tier i
 * when its tick i is > 0 (not when it is 0, negative or NaN); each tier's
 * events form a chain in append order.
 *
 * @defgroup qv_promotion Promotion counter
 * @brief A count and a quota per tier, with carries from tier to tier.
 *
 * A promotion counter holds a count and a quota per tier. Counts saturate
 * at UINT64_MAX instead of wrapping, and between calls every count is below
 * its quota.
 *
 * @defgroup qv_consensus Consensus, weights and progress
 * @brief Weighted means of tick vectors, weight updates, progress and
 * regimes.
 */

/**
 * @addtogroup qv_errors
 * @{
 */

/** @brief The status every fallible function returns (short name Status). */
typedef uint32_t qv_status;

/** @brief Success. */
#define QV_STATUS_OK ((qv_status)0)
/** @brief A required pointer was NULL; the text is "null pointer". */
#define QV_STATUS_NULL_POINTER ((qv_status)1)
/** @brief An argument broke a rule; the text names the rule. */
#define QV_STATUS_INVALID_ARGUMENT ((qv_status)2)
/** @brief An output array has too little room; the needed count is written. */
#define QV_STATUS_BUFFER_TOO_SMALL ((qv_status)3)
/** @brief An internal fault or a refused allocation; the text is "panic". */
#define QV_STATUS_PANIC ((qv_status)255)

/** @} */

/**
 * @addtogroup qv_metrics
 * @{
 */

/** @brief Point metric identifier: the Euclidean distance. */
#define QV_METRIC_EUCLIDEAN ((uint32_t)0)
/** @brief Point metric identifier: the absolute difference (one coordinate). */
#define QV_METRIC_ABSOLUTE ((uint32_t)1)

/** @} */

/**
 * @addtogroup qv_ticks
 * @{
 */

/** @brief Tick normalization for qv_normalize_ticks(): a bit-for-bit copy. */
#define QV_NORMALIZATION_NONE ((uint32_t)0)
/** @brief Tick normalization: divided by the largest absolute finite tick. */
#define QV_NORMALIZATION_MAX_ABS ((uint32_t)1)
/** @brief Tick normalization: the hyperbolic tangent of each tick. */
#define QV_NORMALIZATION_TANH ((uint32_t)2)

/** @} */

/**
 * @addtogroup qv_consensus
 * @{
 */

/** @brief Regime from qv_classify_regime(): value <= 0 (or NaN), flag clear. */
#define QV_REGIME_NONE ((uint32_t)0)
/** @brief Regime from qv_classify_regime(): value > 0, flag set. */
#define QV_REGIME_POSITIVE_FLAGGED ((uint32_t)1)
/** @brief Regime from qv_classify_regime(): value > 0, flag clear. */
#define QV_REGIME_POSITIVE ((uint32_t)2)
/** @brief Regime from qv_classify_regime(): value <= 0 (or NaN), flag set. */
#define QV_REGIME_FLAGGED ((uint32_t)3)

/** @} */

/**
 * @addtogroup qv_tiers
 * @{
 */

/**
 * @brief One scale: distances below epsilon do not count; distances are
 * counted in ticks of width delta and weighted by (epsilon / epsilon_ref)^p.
 *
 * 32 bytes, passed by value or in arrays (short name Tier). Make one with
 * qv_tier_new(), which checks the tier rules.
 */
typedef struct qv_tier {
    double epsilon;     /**< Distances below it do not count; finite and > 0. */
    double delta;       /**< Width of one tick; finite, > 0 and > epsilon. */
    double p;           /**< Exponent of the tier weight; finite. */
    double epsilon_ref; /**< Reference epsilon of the tier weight; finite and > 0. */
} qv_tier;

/** @} */

/**
 * @addtogroup qv_distances
 * @{
 */

/**
 * @brief Where qv_adaptive_ladder_distance() stopped; filled on success.
 *
 * 24 bytes (short name AdaptiveLadderInfo). Bytes 18..23 are padding and
 * are never written.
 */
typedef struct qv_adaptive_ladder_info {
    uint64_t evaluated;      /**< Tiers examined, the stopping tier included. */
    uint64_t stop_index;     /**< First tier whose epsilon exceeds the distance, else 0. */
    uint8_t has_stop_index;  /**< 1 when such a tier exists. */
    uint8_t stopped_early;   /**< Same value as has_stop_index. */
} qv_adaptive_ladder_info;

/** @} */

/**
 * @addtogroup qv_coverage
 * @{
 */

/**
 * @brief Caller-supplied distance for a coverage meter.
 *
 * Called from inside qv_coverage_meter_observe() on the observing thread
 * with the stored representative first, then the observed state (both
 * `dimension` doubles, valid for the duration of the call only) and the
 * context given at construction. The result is used as it is: NaN or a
 * negative value covers. The function must not call into the meter it
 * serves (an observe of the same meter started from inside it is refused
 * with #QV_STATUS_PANIC and changes nothing), and must not throw or longjmp
 * across the library. It may end its thread: with glibc, a cancellation
 * acted on inside it or a call of pthread_exit unwinds through the library
 * and ends the thread as usual; the observation then leaves the meter as it
 * was, and other threads may use the meter once they know (by joining, say)
 * that the thread has ended.
 *
 * @param[in] representative The stored representative, `dimension` doubles.
 * @param[in] state The observed state, `dimension` doubles.
 * @param[in] dimension The meter's state dimension.
 * @param[in] context The context given at construction, unchanged.
 * @return The distance between the two states.
 */
typedef double (*qv_coverage_distance_fn)(const double *representative, const double *state,
                                          size_t dimension, void *context);

/** @} */

/** @addtogroup qv_tiers
 * @{ */
/** @brief Opaque, immutable ladder of tiers (short name Ladder). */
typedef struct qv_ladder qv_ladder;
/** @} */
/** @addtogroup qv_coverage
 * @{ */
/** @brief Opaque coverage meter handle (short name CoverageMeter). */
typedef struct qv_coverage_meter qv_coverage_meter;
/** @} */
/** @addtogroup qv_event_log
 * @{ */
/** @brief Opaque event log handle (short name EventLog). */
typedef struct qv_event_log qv_event_log;
/** @} */
/** @addtogroup qv_promotion
 * @{ */
/** @brief Opaque promotion counter handle (short name PromotionCounter). */
typedef struct qv_promotion_counter qv_promotion_counter;
/** @} */

/** @cond QV_INTERNAL */
/* Layout checks: these records cross the interface by value and in arrays.
 * static_assert from C++11, _Static_assert from C11, and before those an
 * array type whose size is negative when the check fails. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#  define QV_LAYOUT_CHECK_(name, condition) static_assert(condition, #condition)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define QV_LAYOUT_CHECK_(name, condition) _Static_assert(condition, #condition)
#else
#  define QV_LAYOUT_CHECK_(name, condition) \
    typedef char qv_layout_check_##name[(condition) ? 1 : -1]
#endif
QV_LAYOUT_CHECK_(tier_size, sizeof(qv_tier) == 32);
QV_LAYOUT_CHECK_(info_size, sizeof(qv_adaptive_ladder_info) == 24);
QV_LAYOUT_CHECK_(info_evaluated, offsetof(qv_adaptive_ladder_info, evaluated) == 0);
QV_LAYOUT_CHECK_(info_stop_index, offsetof(qv_adaptive_ladder_info, stop_index) == 8);
QV_LAYOUT_CHECK_(info_has_stop_index, offsetof(qv_adaptive_ladder_info, has_stop_index) == 16);
QV_LAYOUT_CHECK_(info_stopped_early, offsetof(qv_adaptive_ladder_info, stopped_early) == 17);
#undef QV_LAYOUT_CHECK_
/** @endcond */

/**
 * @addtogroup qv_frame
 * @{
 */

/* The short names. Each is skipped where the host already has a macro of
 * that name (Xlib's `#define Status int`, say), and all of them when the
 * host defines QV_NO_SHORT_NAMES before including this header. */
#ifndef QV_NO_SHORT_NAMES
#  ifndef Status
/** @brief Short name of qv_status. */
typedef qv_status Status;
#  endif
#  ifndef Tier
/** @brief Short name of qv_tier. */
typedef qv_tier Tier;
#  endif
#  ifndef AdaptiveLadderInfo
/** @brief Short name of qv_adaptive_ladder_info. */
typedef qv_adaptive_ladder_info AdaptiveLadderInfo;
#  endif
#  ifndef Ladder
/** @brief Short name of qv_ladder. */
typedef qv_ladder Ladder;
#  endif
#  ifndef CoverageMeter
/** @brief Short name of qv_coverage_meter. */
typedef qv_coverage_meter CoverageMeter;
#  endif
#  ifndef EventLog
/** @brief Short name of qv_event_log. */
typedef qv_event_log EventLog;
#  endif
#  ifndef PromotionCounter
/** @brief Short name of qv_promotion_counter. */
typedef qv_promotion_counter PromotionCounter;
#  endif
#endif

/** @} */

/**
 * @addtogroup qv_errors
 * @{
 */

/**
 * @brief Static text of a status.
 *
 * "ok", "null pointer", "invalid argument", "buffer too small", "panic", or
 * "unknown status" for any other value. Touches no per-thread state.
 *
 * @param[in] status Any value; need not be one of the QV_STATUS_* codes.
 * @return The text, statically allocated; never NULL, never fails.
 */
QV_API const char *qv_error_message(uint32_t status);

/**
 * @brief Copies the calling thread's last failure text into a buffer.
 *
 * The text ("" before the first failure) is written to dst as a
 * NUL-terminated string. Reading never clears the text.
 *
 * @param[out] dst Receives the text and its terminator; dst_len bytes.
 * @param[in] dst_len The size of dst in bytes.
 * @param[out] out_len Receives the size the copy needs, terminator included.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out_len NULL: 1, and the stored text becomes "null pointer".
 * - dst_len <= text length: 3; dst is neither examined nor written and the
 *   text is kept, so a NULL dst with dst_len 0 is the size query.
 * - dst NULL: 1, and the stored text becomes "null pointer".
 *
 * On success the bytes after the terminator are untouched.
 * @overlap dst is the only array; there is nothing to overlap.
 */
QV_API qv_status qv_last_error_message(char *dst, size_t dst_len, size_t *out_len);

/* ------------------------------------------------------------------------ */
/* Failure reasons (additions of 0.3.0)                                     */
/* ------------------------------------------------------------------------ */

/* Every stored failure also has a reason: a number naming which failure it
 * is, for a host that must tell failures apart without reading the text.
 * Each reason has exactly one status and one text form (the numbers in a
 * form are the only part that varies), and no two reasons share a text
 * form. The numbers are stable: a reason keeps its number in every later
 * release, and new failures get new numbers. The reason is stored with the
 * text and follows its rules: a failing call sets both, a success changes
 * neither, and each thread has its own. */

/** @brief No failure stored on this thread yet. */
#define QV_REASON_NONE ((uint32_t)0)

/* The failures every function may give. */
/** @brief Status 1, `"null pointer"`. */
#define QV_REASON_NULL_POINTER ((uint32_t)1)
/** @brief Status 3, `"output buffer too small: need <n>, got <capacity>"`. */
#define QV_REASON_BUFFER_TOO_SMALL ((uint32_t)2)
/** @brief Status 255, `"panic"`. */
#define QV_REASON_PANIC ((uint32_t)3)
/** @brief Status 2, `"ladder must contain at least one tier"`. */
#define QV_REASON_EMPTY_LADDER ((uint32_t)4)

/* Status 2, "shape mismatch for <name>: expected <n>, got <m>", one reason
 * per name. */
/** @brief Status 2, `"shape mismatch for tick vector: expected <n>, got <m>"`. */
#define QV_REASON_SHAPE_TICK_VECTOR ((uint32_t)10)
/** @brief Status 2, `"shape mismatch for event flags: expected <n>, got <m>"`. */
#define QV_REASON_SHAPE_EVENT_FLAGS ((uint32_t)11)
/** @brief Status 2, `"shape mismatch for coverage state dimension: expected <n>, got <m>"`. */
#define QV_REASON_SHAPE_COVERAGE_STATE ((uint32_t)12)
/** @brief Status 2, `"shape mismatch for coverage admitted flags: expected <n>, got <m>"`. */
#define QV_REASON_SHAPE_COVERAGE_ADMITTED ((uint32_t)13)

/* Status 2, "invalid tier at index <i>: <reason>", one reason per rule; the
 * index is read with qv_last_error_index. */
/** @brief Status 2, `"invalid tier at index <i>: epsilon must be finite and > 0"`. */
#define QV_REASON_TIER_EPSILON ((uint32_t)20)
/** @brief Status 2, `"invalid tier at index <i>: delta must be finite and > 0"`. */
#define QV_REASON_TIER_DELTA ((uint32_t)21)
/** @brief Status 2, `"invalid tier at index <i>: epsilon must be < delta"`. */
#define QV_REASON_TIER_EPSILON_BELOW_DELTA ((uint32_t)22)
/** @brief Status 2, `"invalid tier at index <i>: p must be finite"`. */
#define QV_REASON_TIER_P ((uint32_t)23)
/** @brief Status 2, `"invalid tier at index <i>: epsilon_ref must be finite and > 0"`. */
#define QV_REASON_TIER_EPSILON_REF ((uint32_t)24)
/** @brief Status 2, `"invalid tier at index <i>: epsilon values must be strictly increasing"`. */
#define QV_REASON_TIER_EPSILON_INCREASING ((uint32_t)25)
/** @brief Status 2, `"invalid tier at index <i>: delta values must be strictly increasing"`. */
#define QV_REASON_TIER_DELTA_INCREASING ((uint32_t)26)

/* Status 2, "invalid argument: <reason>", one reason per rule. */
/** @brief Status 2, `"invalid argument: absolute metric requires len == 1"`. */
#define QV_REASON_ABSOLUTE_LEN ((uint32_t)40)
/** @brief Status 2, `"invalid argument: unknown metric id"`. */
#define QV_REASON_UNKNOWN_METRIC ((uint32_t)41)
/** @brief Status 2, `"invalid argument: distance must be finite and >= 0"`. */
#define QV_REASON_DISTANCE ((uint32_t)42)
/** @brief Status 2, `"invalid argument: ratio must be finite and > 1"`. */
#define QV_REASON_RATIO ((uint32_t)43)
/** @brief Status 2, `"invalid argument: gate_sharpness must be finite and > 0"`. */
#define QV_REASON_GATE_SHARPNESS ((uint32_t)44)
/** @brief Status 2, `"invalid argument: unknown normalization id"`. */
#define QV_REASON_UNKNOWN_NORMALIZATION ((uint32_t)45)
/** @brief Status 2, `"invalid argument: coverage epsilons must be finite and positive"`. */
#define QV_REASON_COVERAGE_EPSILON ((uint32_t)46)
/** @brief Status 2, `"invalid argument: event log index is out of bounds"`. */
#define QV_REASON_EVENT_INDEX ((uint32_t)47)
/** @brief Status 2, `"invalid argument: event log tier is out of bounds"`. */
#define QV_REASON_EVENT_TIER ((uint32_t)48)
/** @brief Status 2, `"invalid argument: event log index or tier is out of bounds"`. */
#define QV_REASON_EVENT_INDEX_OR_TIER ((uint32_t)49)
/** @brief Status 2, `"invalid argument: promotion quotas must be > 0"`. */
#define QV_REASON_PROMOTION_QUOTA ((uint32_t)50)
/** @brief Status 2, `"invalid argument: promotion depth exceeded"`. */
#define QV_REASON_PROMOTION_DEPTH ((uint32_t)51)
/** @brief Status 2, `"invalid argument: rows and cols must be > 0"`. */
#define QV_REASON_ROWS_COLS ((uint32_t)52)
/** @brief Status 2, `"invalid argument: rows * cols overflow"`. */
#define QV_REASON_ROWS_COLS_OVERFLOW ((uint32_t)53)
/** @brief Status 2, `"invalid argument: array byte length exceeds the largest signed machine-word value"`. */
#define QV_REASON_ARRAY_BYTES ((uint32_t)54)
/** @brief Status 2, `"invalid argument: weights must be finite and >= 0"`. */
#define QV_REASON_CONSENSUS_WEIGHT ((uint32_t)55)
/** @brief Status 2, `"invalid argument: total consensus weight must be > 0"`. */
#define QV_REASON_CONSENSUS_TOTAL ((uint32_t)56)
/** @brief Status 2, `"invalid argument: at least one weight is required"`. */
#define QV_REASON_NO_WEIGHT ((uint32_t)57)
/** @brief Status 2, `"invalid argument: learning_rate must be finite and >= 0"`. */
#define QV_REASON_LEARNING_RATE ((uint32_t)58)
/** @brief Status 2, `"invalid argument: floor must be finite and >= 0"`. */
#define QV_REASON_FLOOR ((uint32_t)59)
/** @brief Status 2, `"invalid argument: weights and residuals must be finite and >= 0"`. */
#define QV_REASON_WEIGHT_RESIDUAL ((uint32_t)60)
/** @brief Status 2, `"invalid argument: item count * row length overflow"`. */
#define QV_REASON_BATCH_SIZE ((uint32_t)61)
/** @brief Status 2, `"invalid argument: batch output overlaps an input"`. */
#define QV_REASON_BATCH_OVERLAP ((uint32_t)62)
/** @brief Status 2, `"invalid argument: out_indices, out_payloads and out_ticks must not overlap"`. */
#define QV_REASON_SUMMARY_OVERLAP ((uint32_t)63)

/* Status 2, a bare rule text. */
/** @brief Status 2, `"coverage state dimension must be > 0"`. */
#define QV_REASON_COVERAGE_DIMENSION ((uint32_t)80)
/** @brief Status 2, `"absolute metric requires dimension 1"`. */
#define QV_REASON_COVERAGE_ABSOLUTE_DIMENSION ((uint32_t)81)
/** @brief Status 2, `"unknown metric id"` (a coverage meter's metric). */
#define QV_REASON_COVERAGE_UNKNOWN_METRIC ((uint32_t)82)
/** @brief Status 2, `"path_length must be finite and positive"`. */
#define QV_REASON_PATH_LENGTH ((uint32_t)83)

/* Status 2, a refused snapshot: "snapshot: <what>". */
/** @brief Status 2, `"snapshot: wrong magic"`. */
#define QV_REASON_SNAPSHOT_WRONG_MAGIC ((uint32_t)100)
/** @brief Status 2, `"snapshot: truncated"`. */
#define QV_REASON_SNAPSHOT_TRUNCATED ((uint32_t)101)
/** @brief Status 2, `"snapshot: unknown version"`. */
#define QV_REASON_SNAPSHOT_UNKNOWN_VERSION ((uint32_t)102)
/** @brief Status 2, `"snapshot: unknown kind"`. */
#define QV_REASON_SNAPSHOT_UNKNOWN_KIND ((uint32_t)103)
/** @brief Status 2, `"snapshot: wrong kind"`. */
#define QV_REASON_SNAPSHOT_WRONG_KIND ((uint32_t)104)
/** @brief Status 2, `"snapshot: bytes after the end"`. */
#define QV_REASON_SNAPSHOT_TRAILING_BYTES ((uint32_t)105)
/** @brief Status 2, `"snapshot: checksum mismatch"`. */
#define QV_REASON_SNAPSHOT_CHECKSUM ((uint32_t)106)
/** @brief Status 2, `"snapshot: lengths do not add up"`. */
#define QV_REASON_SNAPSHOT_LENGTHS ((uint32_t)107)
/** @brief Status 2, `"snapshot: no tiers"`. */
#define QV_REASON_SNAPSHOT_NO_TIERS ((uint32_t)108)
/** @brief Status 2, `"snapshot: coverage state dimension must be > 0"`. */
#define QV_REASON_SNAPSHOT_DIMENSION ((uint32_t)109)
/** @brief Status 2, `"snapshot: unknown metric"`. */
#define QV_REASON_SNAPSHOT_UNKNOWN_METRIC ((uint32_t)110)
/** @brief Status 2, `"snapshot: reserved field is not zero"`. */
#define QV_REASON_SNAPSHOT_RESERVED ((uint32_t)111)
/** @brief Status 2, `"snapshot: absolute metric requires dimension 1"`. */
#define QV_REASON_SNAPSHOT_ABSOLUTE_DIMENSION ((uint32_t)112)
/** @brief Status 2, `"snapshot: the meter measures with a distance function; load it with one"`. */
#define QV_REASON_SNAPSHOT_NEEDS_FUNCTION ((uint32_t)113)
/** @brief Status 2, `"snapshot: the meter measures with a built-in metric; load it without a distance function"`. */
#define QV_REASON_SNAPSHOT_NEEDS_NO_FUNCTION ((uint32_t)114)
/** @brief Status 2, `"snapshot: coverage epsilon must be finite and > 0"`. */
#define QV_REASON_SNAPSHOT_EPSILON ((uint32_t)115)
/** @brief Status 2, `"snapshot: fewer observations than stored states"`. */
#define QV_REASON_SNAPSHOT_OBSERVATIONS ((uint32_t)116)
/** @brief Status 2, `"snapshot: observation count at its limit"`. */
#define QV_REASON_SNAPSHOT_LAST_OBSERVATION ((uint32_t)117)
/** @brief Status 2, `"snapshot: stored state in no tier"`. */
#define QV_REASON_SNAPSHOT_UNLISTED ((uint32_t)118)
/** @brief Status 2, `"snapshot: member of a tier beyond the tier count"`. */
#define QV_REASON_SNAPSHOT_STRAY_TIER ((uint32_t)119)
/** @brief Status 2, `"snapshot: a tier's event count differs from its ticks"`. */
#define QV_REASON_SNAPSHOT_TIER_EVENTS ((uint32_t)120)
/** @brief Status 2, `"snapshot: promotion quota must be > 0"`. */
#define QV_REASON_SNAPSHOT_QUOTA ((uint32_t)121)
/** @brief Status 2, `"snapshot: count at or above its quota"`. */
#define QV_REASON_SNAPSHOT_COUNT ((uint32_t)122)

/**
 * @brief Reads the reason of the calling thread's stored failure.
 *
 * Writes the reason stored with the text qv_last_error_message reads:
 * QV_REASON_NONE before the thread's first failure. Reading changes
 * neither the reason nor the text. Checks in order: out_reason NULL: 1, and
 * the stored failure becomes "null pointer" with QV_REASON_NULL_POINTER, as
 * with a NULL out_len in qv_last_error_message.
 *
 * @param[out] out_reason Receives the reason (a QV_REASON_ value).
 * @return QV_STATUS_OK, or QV_STATUS_NULL_POINTER for a NULL out_reason.
 */
QV_API qv_status qv_last_error_reason(uint32_t *out_reason);

/**
 * @brief Reads the index named by the calling thread's stored failure.
 *
 * The failures `"invalid tier at index <i>: <reason>"` name an index; this
 * writes that `<i>`. Checks in order: out_index NULL: 1, and the stored
 * failure becomes "null pointer" with QV_REASON_NULL_POINTER, as with a
 * NULL out_len in qv_last_error_message; the stored failure names no index
 * (or none is stored): 2, *out_index is not written, and the stored text
 * and reason are kept (as qv_last_error_message keeps them when the buffer
 * is too small), so the failure asked about is still the one stored.
 *
 * @param[out] out_index Receives the index.
 * @return QV_STATUS_OK, QV_STATUS_NULL_POINTER for a NULL out_index, or
 *         QV_STATUS_INVALID_ARGUMENT when the stored failure names no index.
 */
QV_API qv_status qv_last_error_index(size_t *out_index);

/** @} */

/**
 * @addtogroup qv_metrics
 * @{
 */

/**
 * @brief |a[0] - b[0]| of two one-coordinate points.
 *
 * Non-finite coordinates are not errors: the result is written as computed
 * (NaN for a NaN coordinate or for two infinities of the same sign).
 *
 * @param[in] a The first point, len coordinates.
 * @param[in] b The second point, len coordinates.
 * @param[in] len The number of coordinates; must be 1.
 * @param[out] out Receives the distance.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - len != 1: 2 `"invalid argument: absolute metric requires len == 1"`
 *   (before any pointer);
 * - a, b or out NULL: 1.
 *
 * @onfailure Nothing: `*out` is written only on success.
 */
QV_API qv_status qv_absolute_distance(const double *a, const double *b, size_t len, double *out);

/**
 * @brief Euclidean distance of two points of len coordinates.
 *
 * The squared differences are summed in index order on one accumulator
 * starting at -0.0, then the square root is taken, so len 0 gives -0.0. A
 * NaN coordinate gives NaN and an overflowing square +inf, both with
 * status 0.
 *
 * @param[in] a The first point, len coordinates.
 * @param[in] b The second point, len coordinates.
 * @param[in] len The number of coordinates; may be 0.
 * @param[out] out Receives the distance.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out NULL: 1;
 * - a or b NULL with len > 0: 1.
 *
 * @onfailure Nothing: `*out` is written only on success.
 */
QV_API qv_status qv_euclidean_distance(const double *a, const double *b, size_t len, double *out);

/** @} */

/**
 * @addtogroup qv_tiers
 * @{
 */

/**
 * @brief Checks one tier and writes it to `*out`.
 *
 * @param[in] epsilon Distances below it do not count.
 * @param[in] delta Width of one tick.
 * @param[in] p Exponent of the tier weight (epsilon / epsilon_ref)^p.
 * @param[in] epsilon_ref Reference epsilon of the tier weight.
 * @param[out] out Receives the tier.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out NULL: 1;
 * - then the tier rules, the first broken one giving 2 with
 *   `"invalid tier at index 0: <reason>"`:
 *   - epsilon finite and > 0: `"epsilon must be finite and > 0"`
 *   - delta finite and > 0: `"delta must be finite and > 0"`
 *   - epsilon < delta: `"epsilon must be < delta"`
 *   - p finite: `"p must be finite"`
 *   - epsilon_ref finite and > 0: `"epsilon_ref must be finite and > 0"`
 *
 * @onfailure Nothing: `*out` is written only on success.
 */
QV_API qv_status qv_tier_new(double epsilon, double delta, double p, double epsilon_ref,
                             qv_tier *out);

/**
 * @brief Copies tier_count tiers into a new Ladder.
 *
 * The caller's array may be reused as soon as the call returns; the caller
 * releases the ladder with qv_ladder_free(). qv_custom_ladder() is the same
 * function under a second name.
 *
 * @param[in] tiers The tiers, finest first.
 * @param[in] tier_count The number of tiers.
 * @param[out] out Receives the new ladder.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out NULL: 1;
 * - tiers NULL with tier_count > 0: 1 (`*out` untouched);
 * - a broken ladder rule, no tiers included: 2, `*out` set to NULL.
 *
 * @onfailure `*out` is set to NULL after a status-2 failure, untouched
 * otherwise; nothing is allocated.
 */
QV_API qv_status qv_ladder_new(const qv_tier *tiers, size_t tier_count, qv_ladder **out);

/**
 * @brief qv_ladder_new() under a second name.
 *
 * @param[in] tiers The tiers, finest first.
 * @param[in] tier_count The number of tiers.
 * @param[out] out Receives the new ladder.
 * @return As qv_ladder_new().
 * @checks As qv_ladder_new().
 * @onfailure As qv_ladder_new().
 */
QV_API qv_status qv_custom_ladder(const qv_tier *tiers, size_t tier_count, qv_ladder **out);

/**
 * @brief Number of tiers of the ladder.
 *
 * @param[in] ladder The ladder.
 * @param[out] out Receives the tier count.
 * @return #QV_STATUS_OK, or the status of the failing check.
 * @checks
 * - ladder or out NULL: 1.
 */
QV_API qv_status qv_ladder_len(const qv_ladder *ladder, size_t *out);

/**
 * @brief Checks the ladder's tiers against the ladder rules again.
 *
 * @param[in] ladder The ladder.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - ladder NULL: 1;
 * - a broken rule: 2 with its text, which never happens for a ladder made
 *   by qv_ladder_new().
 *
 * @onfailure Nothing; the function writes nothing.
 */
QV_API qv_status qv_validate_ladder(const qv_ladder *ladder);

/**
 * @brief Releases a ladder. NULL is accepted.
 *
 * @param[in] ladder The ladder, or NULL.
 */
QV_API void qv_ladder_free(qv_ladder *ladder);

/**
 * @brief Writes tier_count tiers of a geometric progression into out.
 *
 * Tier i is (epsilon0 * f, f * delta0, p, epsilon_ref) with
 * f = pow(ratio, i). Makes no handle: pass the array to qv_ladder_new() for
 * one.
 *
 * @param[in] epsilon0 Epsilon of the finest tier.
 * @param[in] delta0 Delta of the finest tier.
 * @param[in] ratio Factor from one tier to the next; finite and > 1.
 * @param[in] tier_count The number of tiers.
 * @param[in] p Exponent of every tier.
 * @param[in] epsilon_ref Reference epsilon of every tier.
 * @param[out] out Receives tier_count tiers.
 * @param[in] capacity Room in out, in tiers.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - capacity < tier_count: 3 (before anything else);
 * - out NULL with capacity > 0: 1;
 * - tier_count 0: 2 `"ladder must contain at least one tier"`;
 * - ratio not finite or <= 1: 2
 *   `"invalid argument: ratio must be finite and > 1"`;
 * - the tier rules of every tier in index order, then the ordering rules: 2
 *   with the tier's index (a delta that overflows to infinity is reported
 *   at its own index).
 *
 * @onfailure Nothing: out is written only on success.
 * @overlap out is the only array; there is nothing to overlap.
 */
QV_API qv_status qv_geometric_ladder(double epsilon0, double delta0, double ratio,
                                     size_t tier_count, double p, double epsilon_ref, qv_tier *out,
                                     size_t capacity);

/** @} */

/**
 * @addtogroup qv_distances
 * @{
 */

/**
 * @brief One value per tier for a distance.
 *
 * The value of a tier is 0 when its epsilon exceeds the distance (a tier
 * whose epsilon equals it counts), otherwise
 * ceil(distance / delta) * pow(epsilon / epsilon_ref, p), with a NaN value
 * written as 0 and an infinite one as DBL_MAX (a positive distance so small
 * that distance / delta rounds to 0 still counts one tick).
 *
 * @param[in] distance The distance; finite and >= 0.
 * @param[in] tiers The tiers, which must follow the ladder rules.
 * @param[in] tier_count The number of tiers.
 * @param[out] out Receives tier_count values.
 * @param[in] capacity Room in out, in values.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - tiers NULL with tier_count > 0: 1;
 * - out NULL with capacity > 0: 1;
 * - the ladder rules: 2;
 * - distance NaN, infinite or below zero (-0.0 passes and counts as 0): 2
 *   `"invalid argument: distance must be finite and >= 0"`;
 * - capacity < tier_count: 3.
 *
 * @onfailure Nothing: out is written only on success.
 * @overlap out may overlap tiers; the values are those of separate arrays.
 */
QV_API qv_status qv_ladder_distance(double distance, const qv_tier *tiers, size_t tier_count,
                                    double *out, size_t capacity);

/**
 * @brief qv_ladder_distance() over the tiers of a ladder handle.
 *
 * The distance comes second here.
 *
 * @param[in] ladder The ladder.
 * @param[in] distance The distance; finite and >= 0.
 * @param[out] out Receives one value per tier.
 * @param[in] capacity Room in out, in values.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - ladder NULL: 1;
 * - out NULL with capacity > 0: 1;
 * - then as qv_ladder_distance().
 *
 * @onfailure Nothing: out is written only on success.
 * @overlap out is the only caller array; there is nothing to overlap.
 */
QV_API qv_status qv_ladder_distance_owned(const qv_ladder *ladder, double distance, double *out,
                                          size_t capacity);

/**
 * @brief Ladder distance of the distance between two points.
 *
 * The distance of the two points under metric_id (#QV_METRIC_EUCLIDEAN, or
 * #QV_METRIC_ABSOLUTE for len 1), then qv_ladder_distance() of it over the
 * ladder's tiers into out.
 *
 * @param[in] metric_id #QV_METRIC_EUCLIDEAN or #QV_METRIC_ABSOLUTE.
 * @param[in] a The first point, len coordinates.
 * @param[in] b The second point, len coordinates.
 * @param[in] len The number of coordinates.
 * @param[in] ladder The ladder.
 * @param[out] out Receives one value per tier.
 * @param[in] capacity Room in out, in values.
 * @param[out] out_len Receives the tier count.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - metric_id 1 with len != 1: 2
 *   `"invalid argument: absolute metric requires len == 1"`;
 * - metric_id not 0 or 1: 2 `"invalid argument: unknown metric id"` (both
 *   before any pointer);
 * - ladder or out_len NULL: 1;
 * - the tier count is written to `*out_len`;
 * - capacity < count: 3;
 * - out NULL with capacity > 0: 1;
 * - a or b NULL with len > 0: 1;
 * - a point distance that is NaN or infinite: 2
 *   `"invalid argument: distance must be finite and >= 0"`.
 *
 * @onfailure Nothing to out: it is written only on success.
 * @overlap out may overlap a and b; the values are those of separate arrays.
 */
QV_API qv_status qv_ladder_pair(uint32_t metric_id, const double *a, const double *b, size_t len,
                                const qv_ladder *ladder, double *out, size_t capacity,
                                size_t *out_len);

/**
 * @brief The values of qv_ladder_distance(), computed only up to the first
 * tier whose epsilon exceeds the distance.
 *
 * That tier and every later one get 0. `*info` tells where it stopped:
 * evaluated = index + 1, stop_index = index and both flags 1; when no tier
 * stops it, evaluated = tier_count, stop_index 0 and both flags 0.
 *
 * @param[in] distance The distance; finite and >= 0.
 * @param[in] tiers The tiers, which must follow the ladder rules.
 * @param[in] tier_count The number of tiers.
 * @param[out] out Receives tier_count values.
 * @param[in] capacity Room in out, in values.
 * @param[out] info Receives where the evaluation stopped.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - tiers NULL with tier_count > 0: 1;
 * - out NULL with capacity > 0: 1;
 * - info NULL: 1;
 * - the ladder rules: 2;
 * - the distance: 2 as for qv_ladder_distance();
 * - capacity < tier_count: 3.
 *
 * @onfailure Nothing: neither out nor info is written.
 * @overlap out may overlap tiers; the values and `*info` are those of
 * separate arrays.
 */
QV_API qv_status qv_adaptive_ladder_distance(double distance, const qv_tier *tiers,
                                             size_t tier_count, double *out, size_t capacity,
                                             qv_adaptive_ladder_info *info);

/** @} */

/**
 * @addtogroup qv_ticks
 * @{
 */

/**
 * @brief Tick distance of one distance on one tier: the per-tier value of
 * qv_ladder_distance().
 *
 * @param[in] distance The distance; finite and >= 0.
 * @param[in] tier The tier, which must follow the tier rules.
 * @param[out] out Receives the tick distance.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out NULL: 1;
 * - the tier rules: 2 `"invalid tier at index 0: <reason>"`;
 * - distance NaN, infinite or below zero (-0.0 passes): 2
 *   `"invalid argument: distance must be finite and >= 0"`.
 *
 * @onfailure Nothing: `*out` is written only on success.
 */
QV_API qv_status qv_tick_distance(double distance, qv_tier tier, double *out);

/**
 * @brief Unchecked tick distance.
 *
 * A NaN or negative distance counts as 0, +inf as DBL_MAX; the tier values
 * are used as given. Equal to qv_tick_distance() wherever that one
 * succeeds. Touches no per-thread state.
 *
 * @param[in] distance The distance; any value.
 * @param[in] epsilon Epsilon of the tier, used as given.
 * @param[in] delta Delta of the tier, used as given.
 * @param[in] p Exponent of the tier weight, used as given.
 * @param[in] epsilon_ref Reference epsilon of the tier, used as given.
 * @return The tick distance, a NaN result returned as 0 and an infinite one
 * as DBL_MAX; never fails.
 */
QV_API double qv_tick_distance_raw(double distance, double epsilon, double delta, double p,
                                   double epsilon_ref);

/**
 * @brief Tick distance on one tier of the distance between two points.
 *
 * @param[in] metric_id #QV_METRIC_EUCLIDEAN or #QV_METRIC_ABSOLUTE.
 * @param[in] a The first point, len coordinates.
 * @param[in] b The second point, len coordinates.
 * @param[in] len The number of coordinates.
 * @param[in] tier The tier, which must follow the tier rules.
 * @param[out] out Receives the tick distance.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out NULL: 1;
 * - for metric 0 (Euclidean): a or b NULL with len > 0: 1;
 * - for metric 1 (absolute): len != 1: 2
 *   `"invalid argument: absolute metric requires len == 1"`, then a or b
 *   NULL: 1;
 * - any other metric: 2 `"invalid argument: unknown metric id"`;
 * - the tier rules: 2;
 * - a point distance that is NaN or infinite: 2
 *   `"invalid argument: distance must be finite and >= 0"`.
 *
 * @onfailure Nothing: `*out` is written only on success.
 */
QV_API qv_status qv_tick_pair(uint32_t metric_id, const double *a, const double *b, size_t len,
                              qv_tier tier, double *out);

/**
 * @brief Logistic form of the tick distance.
 *
 * The tier weight times a logistic gate around epsilon times a sum of
 * logistic stairs, one per tick up to 4096 ticks (beyond that the plain
 * ceil(distance / delta)), with one sharpness for gate and stairs. It
 * approaches qv_tick_distance() as the sharpness grows, and is small but
 * not 0 below epsilon. NaN is written as 0 and an infinite value as
 * DBL_MAX.
 *
 * @param[in] distance The distance; finite and >= 0.
 * @param[in] tier The tier, which must follow the tier rules.
 * @param[in] sharpness Sharpness of gate and stairs; finite and > 0.
 * @param[out] out Receives the smooth tick distance.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out NULL: 1;
 * - sharpness not finite and > 0: 2
 *   `"invalid argument: gate_sharpness must be finite and > 0"`;
 * - the tier rules: 2;
 * - the distance: 2 as for qv_tick_distance().
 *
 * @onfailure Nothing: `*out` is written only on success.
 */
QV_API qv_status qv_smooth_tick_distance(double distance, qv_tier tier, double sharpness,
                                         double *out);

/**
 * @brief Maps len ticks into out under a QV_NORMALIZATION_* id.
 *
 * #QV_NORMALIZATION_NONE copies bit for bit; #QV_NORMALIZATION_MAX_ABS
 * divides clean(x) by the largest absolute value among the finite ticks
 * (all +0 when that is 0); #QV_NORMALIZATION_TANH gives tanh(clean(x)).
 * clean maps NaN to 0 and +-inf to +-DBL_MAX.
 *
 * @param[in] ticks The ticks, len values.
 * @param[in] len The number of ticks.
 * @param[in] normalization One of the QV_NORMALIZATION_* ids.
 * @param[out] out Receives len values (room for len doubles).
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - unknown id: 2 `"invalid argument: unknown normalization id"`;
 * - len 0 succeeds without examining the pointers;
 * - ticks NULL: 1;
 * - out NULL: 1.
 *
 * @onfailure Nothing: out is written only on success.
 * @overlap out may overlap ticks, in place (out == ticks) or shifted; the
 * values are those of separate arrays.
 */
QV_API qv_status qv_normalize_ticks(const double *ticks, size_t len, uint32_t normalization,
                                    double *out);

/**
 * @brief Whole-number carry count of each epsilon, max(ceil(epsilon), 1).
 *
 * The counts saturate at UINT64_MAX and come in input order (any order,
 * repeats allowed).
 *
 * @param[in] epsilons The epsilons, epsilon_count values.
 * @param[in] epsilon_count The number of epsilons.
 * @param[out] out Receives one count per epsilon.
 * @param[in] capacity Room in out, in counts.
 * @param[out] out_len Receives the number of counts.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - epsilons NULL with epsilon_count > 0: 1;
 * - out_len NULL: 1;
 * - no epsilons: 2 `"ladder must contain at least one tier"`;
 * - the first epsilon not finite and > 0: 2
 *   `"invalid tier at index <i>: epsilon must be finite and > 0"`;
 * - the count is written to `*out_len`;
 * - capacity < count: 3;
 * - out NULL: 1.
 *
 * @onfailure Nothing to out: it is written only on success.
 * @overlap out may overlap epsilons; the counts are those of separate
 * arrays.
 */
QV_API qv_status qv_carry_rules(const double *epsilons, size_t epsilon_count, uint64_t *out,
                                size_t capacity, size_t *out_len);

/** @} */

/**
 * @addtogroup qv_coverage
 * @{
 */

/**
 * @brief New meter with a built-in metric and one tier per epsilon.
 *
 * The epsilons may come in any order, repeats allowed, and are copied.
 * Release the meter with qv_coverage_meter_free().
 *
 * @param[in] epsilons The tiers' epsilons, epsilon_count values.
 * @param[in] epsilon_count The number of tiers.
 * @param[in] dimension The number of doubles in a state.
 * @param[in] metric_id #QV_METRIC_EUCLIDEAN, or #QV_METRIC_ABSOLUTE for
 * dimension 1.
 * @param[out] out_meter Receives the new meter.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out_meter NULL: 1 (otherwise `*out_meter` is set to NULL first);
 * - epsilons NULL with epsilon_count > 0: 1;
 * - dimension 0: 2 `"coverage state dimension must be > 0"`;
 * - metric 1 with dimension != 1: 2 `"absolute metric requires dimension 1"`;
 * - another metric: 2 `"unknown metric id"`;
 * - no epsilons: 2 `"ladder must contain at least one tier"`;
 * - an epsilon not finite and > 0: 2
 *   `"invalid argument: coverage epsilons must be finite and positive"`.
 *
 * @onfailure `*out_meter` stays NULL; nothing is allocated.
 */
QV_API qv_status qv_coverage_meter_new(const double *epsilons, size_t epsilon_count,
                                       size_t dimension, uint32_t metric_id,
                                       qv_coverage_meter **out_meter);

/**
 * @brief New meter that measures with the caller's distance function.
 *
 * As qv_coverage_meter_new(), with distances from `distance`, which is
 * passed `context` unchanged (the library never touches it); any dimension
 * >= 1. The function and the context must stay valid as long as the meter.
 *
 * @param[in] epsilons The tiers' epsilons, epsilon_count values.
 * @param[in] epsilon_count The number of tiers.
 * @param[in] dimension The number of doubles in a state.
 * @param[in] distance The distance function.
 * @param[in] context Passed to every call of the distance function.
 * @param[out] out_meter Receives the new meter.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out_meter NULL: 1;
 * - epsilons NULL with epsilon_count > 0: 1;
 * - distance NULL: 1;
 * - dimension 0: 2;
 * - the epsilons: 2 as for qv_coverage_meter_new().
 *
 * @onfailure `*out_meter` stays NULL, as for qv_coverage_meter_new().
 */
QV_API qv_status qv_coverage_meter_new_with_callback(const double *epsilons, size_t epsilon_count,
                                                     size_t dimension,
                                                     qv_coverage_distance_fn distance,
                                                     void *context, qv_coverage_meter **out_meter);

/**
 * @brief Releases a meter. NULL is accepted.
 *
 * The distance function is not called.
 *
 * @param[in] meter The meter, or NULL.
 */
QV_API void qv_coverage_meter_free(qv_coverage_meter *meter);

/**
 * @brief Observes one state.
 *
 * For each tier the representatives are measured newest first; the state
 * is covered at the tier when one is closer than the tier's epsilon (a NaN
 * distance covers too), otherwise it is admitted there. admitted[i]
 * becomes 1 where admitted and 0 where covered, and a state admitted
 * anywhere is stored once, shared by its tiers. Each stored state is
 * measured at most once per call.
 *
 * @param[in,out] meter The meter.
 * @param[in] state The state, state_len doubles.
 * @param[in] state_len The number of doubles in state; must be the
 * dimension.
 * @param[out] admitted Receives one byte per tier.
 * @param[in] admitted_capacity Room in admitted, in bytes.
 * @param[out] out_len Receives the tier count.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - meter or out_len NULL: 1;
 * - the tier count is written to `*out_len`;
 * - admitted_capacity < count: 3;
 * - state NULL with state_len > 0: 1;
 * - state_len != dimension: 2
 *   `"shape mismatch for coverage state dimension: expected <dimension>, got <state_len>"`;
 * - admitted NULL with admitted_capacity > 0: 1.
 *
 * @onfailure A call that fails these checks changes neither the meter nor
 * admitted. When storing an admitted state cannot get its memory the call
 * returns #QV_STATUS_PANIC with the admitted bytes already written and the
 * meter's contents as they were. A meter stores at most 2^32 states
 * (indices 0 to 2^32 - 1): an observation that would store one more fails
 * the same way, 255 "panic", and leaves the stored states and counts as
 * they were; the meter stays usable (a state covered at every tier is still
 * observed).
 * @overlap admitted may overlap state; the state is read before admitted is
 * written, so the meter and admitted end as with separate arrays.
 */
QV_API qv_status qv_coverage_meter_observe(qv_coverage_meter *meter, const double *state,
                                           size_t state_len, uint8_t *admitted,
                                           size_t admitted_capacity, size_t *out_len);

/**
 * @brief Number of representatives admitted per tier so far.
 *
 * @param[in] meter The meter.
 * @param[out] counts Receives one count per tier.
 * @param[in] capacity Room in counts.
 * @param[out] out_len Receives the tier count.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - meter or out_len NULL: 1;
 * - the tier count is written to `*out_len`;
 * - capacity < count: 3;
 * - counts NULL with capacity > 0: 1.
 *
 * @onfailure Nothing to counts.
 * @overlap counts is the only array; there is nothing to overlap.
 */
QV_API qv_status qv_coverage_meter_counts(const qv_coverage_meter *meter, size_t *counts,
                                          size_t capacity, size_t *out_len);

/**
 * @brief Tier count of the meter.
 *
 * @param[in] meter The meter.
 * @param[out] out_count Receives the tier count.
 * @return #QV_STATUS_OK, or the status of the failing check.
 * @checks
 * - either pointer NULL: 1.
 */
QV_API qv_status qv_coverage_meter_tier_count(const qv_coverage_meter *meter, size_t *out_count);

/**
 * @brief Number of distinct stored states.
 *
 * Each admitted observation counts once, however many tiers admitted it.
 *
 * @param[in] meter The meter.
 * @param[out] out_count Receives the number of stored states.
 * @return #QV_STATUS_OK, or the status of the failing check.
 * @checks
 * - either pointer NULL: 1.
 */
QV_API qv_status qv_coverage_meter_unique_representatives(const qv_coverage_meter *meter,
                                                          size_t *out_count);

/**
 * @brief Dimension of the meter's states (doubles per state) into
 *        *out_dimension (an addition of 0.3.0).
 *
 * @param[in] meter The meter.
 * @param[out] out_dimension Receives the dimension, at least 1.
 * @return QV_STATUS_OK, or QV_STATUS_NULL_POINTER when either pointer is
 *         NULL (*out_dimension is then not written).
 */
QV_API qv_status qv_coverage_meter_dimension(const qv_coverage_meter *meter, size_t *out_dimension);

/** @} */

/**
 * @addtogroup qv_event_log
 * @{
 */

/**
 * @brief New empty log of tier_count tiers.
 *
 * Release it with qv_event_log_free().
 *
 * @param[in] tier_count The number of tiers; > 0.
 * @return The new log, or NULL on failure with the thread's text set:
 * `"ladder must contain at least one tier"` for tier_count 0, "panic" when
 * the size cannot be had.
 */
QV_API qv_event_log *qv_event_log_new(size_t tier_count);

/**
 * @brief Releases a log. NULL is accepted.
 *
 * @param[in] log The log, or NULL.
 */
QV_API void qv_event_log_free(qv_event_log *log);

/**
 * @brief Appends an event.
 *
 * The event gets the payload and a copy of the ticks (any doubles, stored
 * unchanged).
 *
 * @param[in,out] log The log.
 * @param[in] payload The event's payload.
 * @param[in] ticks One tick per tier.
 * @param[in] ticks_len The number of ticks; must be the tier count.
 * @param[out] out_index Receives the new event's index.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - log NULL: 1;
 * - ticks NULL with ticks_len > 0: 1;
 * - out_index NULL: 1;
 * - ticks_len != tier count: 2
 *   `"shape mismatch for tick vector: expected <tier count>, got <ticks_len>"`
 *   (a ticks_len whose byte size cannot be expressed is a contained fault,
 *   255, before this check).
 *
 * @onfailure Nothing: a failed append changes nothing and writes nothing.
 */
QV_API qv_status qv_event_log_append(qv_event_log *log, uint64_t payload, const double *ticks,
                                     size_t ticks_len, size_t *out_index);

/**
 * @brief Reads event `index` back.
 *
 * @param[in] log The log.
 * @param[in] index The event's index.
 * @param[out] out_payload Receives the event's payload.
 * @param[out] out_ticks Receives the event's ticks, one per tier.
 * @param[in] capacity Room in out_ticks.
 * @param[out] out_len Receives the tier count.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - log or out_len NULL: 1;
 * - index not below the number of events: 2
 *   `"invalid argument: event log index is out of bounds"`;
 * - the tier count is written to `*out_len`;
 * - capacity < count: 3;
 * - out_payload NULL: 1;
 * - out_ticks NULL with capacity > 0: 1.
 *
 * @onfailure Nothing to out_payload or out_ticks.
 * @overlap out_ticks is the only array; there is nothing to overlap.
 */
QV_API qv_status qv_event_log_record(const qv_event_log *log, size_t index, uint64_t *out_payload,
                                     double *out_ticks, size_t capacity, size_t *out_len);

/**
 * @brief Whether the log has no events.
 *
 * @param[in] log The log.
 * @param[out] out Receives 1 when the log has no events, else 0.
 * @return #QV_STATUS_OK, or the status of the failing check.
 * @checks
 * - either pointer NULL: 1.
 */
QV_API qv_status qv_event_log_is_empty(const qv_event_log *log, uint8_t *out);

/**
 * @brief Number of events, those in no tier included.
 *
 * @param[in] log The log.
 * @param[out] out Receives the number of events.
 * @return #QV_STATUS_OK, or the status of the failing check.
 * @checks
 * - either pointer NULL: 1.
 */
QV_API qv_status qv_event_log_len(const qv_event_log *log, size_t *out);

/**
 * @brief Tier count of the log.
 *
 * @param[in] log The log.
 * @param[out] out Receives the tier count.
 * @return #QV_STATUS_OK, or the status of the failing check.
 * @checks
 * - either pointer NULL: 1.
 */
QV_API qv_status qv_event_log_tier_count(const qv_event_log *log, size_t *out);

/**
 * @brief First event of `tier`.
 *
 * @param[in] log The log.
 * @param[in] tier The tier.
 * @param[out] out_index Receives the event's index, or 0 when the tier has
 * none.
 * @param[out] out_found Receives 1 when the tier has an event, else 0.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - log, out_index or out_found NULL: 1;
 * - tier not below the tier count: 2
 *   `"invalid argument: event log tier is out of bounds"`.
 *
 * @onfailure Nothing is written.
 */
QV_API qv_status qv_event_log_first_event(const qv_event_log *log, size_t tier, size_t *out_index,
                                          uint8_t *out_found);

/**
 * @brief The event of `tier` that follows event `index`.
 *
 * Reported as by qv_event_log_first_event(): found 0 at the end of the
 * chain, and always when event `index` does not take part in the tier. To
 * walk a tier, call qv_event_log_first_event(), then this function from
 * each index found; a walk that reached the end can resume after later
 * appends.
 *
 * @param[in] log The log.
 * @param[in] index The event to follow.
 * @param[in] tier The tier.
 * @param[out] out_index Receives the next event's index, or 0.
 * @param[out] out_found Receives 1 when there is a next event, else 0.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - log, out_index or out_found NULL: 1;
 * - tier or index out of bounds: 2
 *   `"invalid argument: event log index or tier is out of bounds"`.
 *
 * @onfailure Nothing is written.
 */
QV_API qv_status qv_event_log_next_event(const qv_event_log *log, size_t index, size_t tier,
                                         size_t *out_index, uint8_t *out_found);

/**
 * @brief A tier's events as three parallel arrays, in append order.
 *
 * The event's index, its payload and its tick at that tier.
 *
 * @param[in] log The log.
 * @param[in] tier The tier.
 * @param[out] out_indices Receives the events' indices.
 * @param[out] out_payloads Receives the events' payloads.
 * @param[out] out_ticks Receives the events' ticks at the tier.
 * @param[in] capacity Room in each of the three arrays.
 * @param[out] out_len Receives the tier's event count.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - log or out_len NULL: 1;
 * - tier out of bounds: 2
 *   `"invalid argument: event log tier is out of bounds"`;
 * - the tier's event count is written to `*out_len`;
 * - capacity < count: 3;
 * - any of the three arrays NULL with capacity > 0: 1;
 * - two of the arrays overlapping (see Overlap): 2.
 *
 * @onfailure None of the arrays is written.
 * @overlap Two of the three arrays sharing memory within the tier's event
 * count: 2
 * `"invalid argument: out_indices, out_payloads and out_ticks must not overlap"`,
 * checked after the null arrays and before any array is written.
 */
QV_API qv_status qv_event_log_compact_summary(const qv_event_log *log, size_t tier,
                                              size_t *out_indices, uint64_t *out_payloads,
                                              double *out_ticks, size_t capacity, size_t *out_len);

/** @} */

/**
 * @addtogroup qv_promotion
 * @{
 */

/**
 * @brief New counter with a copy of the quotas and every count 0.
 *
 * Release it with qv_promotion_counter_free().
 *
 * @param[in] quotas One quota per tier, each > 0.
 * @param[in] quota_count The number of tiers.
 * @param[out] out_counter Receives the new counter.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out_counter NULL: 1;
 * - quotas NULL with quota_count > 0: 1 (`*out_counter` untouched);
 * - no quotas: 2 `"ladder must contain at least one tier"`;
 * - a quota of 0: 2 `"invalid argument: promotion quotas must be > 0"`.
 *
 * @onfailure `*out_counter` is NULL after a status-2 failure, untouched
 * otherwise; nothing is allocated.
 */
QV_API qv_status qv_promotion_counter_new(const uint64_t *quotas, size_t quota_count,
                                          qv_promotion_counter **out_counter);

/**
 * @brief New counter with the quotas max(ceil(epsilon), 1) of
 * qv_carry_rules().
 *
 * @param[in] epsilons One epsilon per tier.
 * @param[in] epsilon_count The number of tiers.
 * @param[out] out_counter Receives the new counter.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out_counter NULL: 1;
 * - epsilons NULL with epsilon_count > 0: 1 (`*out_counter` untouched);
 * - no epsilons: 2;
 * - the first epsilon not finite and > 0: 2
 *   `"invalid tier at index <i>: epsilon must be finite and > 0"`.
 *
 * @onfailure `*out_counter` is NULL after a status-2 failure, untouched
 * otherwise; nothing is allocated.
 */
QV_API qv_status qv_promotion_counter_from_epsilons(const double *epsilons, size_t epsilon_count,
                                                    qv_promotion_counter **out_counter);

/**
 * @brief Releases a counter. NULL is accepted.
 *
 * @param[in] counter The counter, or NULL.
 */
QV_API void qv_promotion_counter_free(qv_promotion_counter *counter);

/**
 * @brief One step of the counter.
 *
 * Every tier without an event advances by one; then, from tier 0 upwards, a
 * count that reached its quota is promoted: it restarts at 0, promoted[j]
 * becomes 1 and one is carried into tier j + 1 (checked later in the same
 * pass); finally the count of every tier with an event is set to 0, so a
 * carry into it is discarded though it is still reported as promoted.
 *
 * @param[in,out] counter The counter.
 * @param[in] event_flags One byte per tier (non-zero: an event); NULL with
 * flag_count 0 means no events.
 * @param[in] flag_count The number of flags.
 * @param[out] promoted Receives one byte per tier, 1 where promoted.
 * @param[in] promoted_len Room in promoted, in bytes.
 * @param[out] out_len Receives the tier count.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - counter or out_len NULL: 1;
 * - the tier count is written to `*out_len`;
 * - promoted_len < count: 3;
 * - event_flags NULL with flag_count > 0: 1;
 * - promoted NULL with promoted_len > 0: 1;
 * - flags given with flag_count != count: 2
 *   `"shape mismatch for event flags: expected <count>, got <flag_count>"`.
 *
 * @onfailure These failures change nothing. A failure after 1001 promoting
 * passes in a row, 2 `"invalid argument: promotion depth exceeded"`, would
 * keep the changes made so far; it cannot happen since every quota is
 * >= 1.
 * @overlap promoted may overlap event_flags, in place included; the flags
 * are read as they were at the call.
 */
QV_API qv_status qv_promotion_counter_step(qv_promotion_counter *counter,
                                           const uint8_t *event_flags, size_t flag_count,
                                           uint8_t *promoted, size_t promoted_len, size_t *out_len);

/**
 * @brief Sets every count to 0; the quotas stay.
 *
 * @param[in,out] counter The counter.
 * @return #QV_STATUS_OK, or the status of the failing check.
 * @checks
 * - counter NULL: 1.
 */
QV_API qv_status qv_promotion_counter_reset(qv_promotion_counter *counter);

/**
 * @brief Current counts.
 *
 * @param[in] counter The counter.
 * @param[out] out Receives one count per tier.
 * @param[in] capacity Room in out.
 * @param[out] out_len Receives the tier count.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - counter or out_len NULL: 1;
 * - the tier count is written to `*out_len`;
 * - capacity < count: 3;
 * - out NULL with capacity > 0: 1.
 *
 * @onfailure Nothing to out.
 * @overlap out is the only array; there is nothing to overlap.
 */
QV_API qv_status qv_promotion_counter_counters(const qv_promotion_counter *counter, uint64_t *out,
                                               size_t capacity, size_t *out_len);

/**
 * @brief Quotas, with the checks of qv_promotion_counter_counters().
 *
 * @param[in] counter The counter.
 * @param[out] out Receives one quota per tier.
 * @param[in] capacity Room in out.
 * @param[out] out_len Receives the tier count.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks As qv_promotion_counter_counters().
 * @onfailure Nothing to out.
 * @overlap out is the only array; there is nothing to overlap.
 */
QV_API qv_status qv_promotion_counter_quotas(const qv_promotion_counter *counter, uint64_t *out,
                                             size_t capacity, size_t *out_len);

/** @} */

/**
 * @addtogroup qv_consensus
 * @{
 */

/**
 * @brief Weighted mean of `rows` sources' tick vectors, element by element.
 *
 * out[j] is the sum of clean(tick) * weight over the sources divided by the
 * total weight, clean mapping NaN to 0 and +-inf to +-DBL_MAX. The result
 * is always finite: where the sums themselves overflow (cleaned infinities
 * under large weights, or weights whose total exceeds DBL_MAX) the mean is
 * taken from each weight's share of the total instead; every other result
 * is exactly the sum divided by the total.
 *
 * @param[in] ticks rows x cols values, row-major: one row per source.
 * @param[in] rows The number of sources.
 * @param[in] cols The number of values per source.
 * @param[in] weights One weight per source.
 * @param[out] out Receives cols values.
 * @param[in] capacity Room in out.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - rows or cols 0: 2 `"invalid argument: rows and cols must be > 0"`;
 * - rows * cols overflows: 2 `"invalid argument: rows * cols overflow"`;
 * - rows * cols or capacity 2^60 or more: 2;
 * - ticks NULL: 1;
 * - weights NULL: 1;
 * - out NULL with capacity > 0: 1;
 * - capacity < cols: 3 (out untouched up to here);
 * - a weight NaN, infinite or below zero (-0.0 passes): 2
 *   `"invalid argument: weights must be finite and >= 0"`;
 * - every weight zero: 2
 *   `"invalid argument: total consensus weight must be > 0"`.
 *
 * @onfailure out is untouched up to the capacity check. After a refused
 * weight, out[0..cols) holds the weighted sums of the sources before it;
 * after a zero total weight it holds zeros.
 * @overlap out may overlap ticks or weights, in place included; out ends as
 * with separate arrays, after a failure too.
 */
QV_API qv_status qv_weighted_consensus(const double *ticks, size_t rows, size_t cols,
                                       const double *weights, double *out, size_t capacity);

/**
 * @brief One multiplicative weight update, in place.
 *
 * weights[i] = max(weights[i] * exp(-learning_rate * residuals[i]), floor),
 * then every weight is divided by their sum (each 1 / len when the sum is
 * 0). When the updated weights add up past DBL_MAX they still end up
 * summing to 1 (each keeps its share).
 *
 * @param[in,out] weights The weights, len values, updated in place.
 * @param[in] residuals One residual per weight.
 * @param[in] len The number of weights.
 * @param[in] learning_rate The learning rate; finite and >= 0.
 * @param[in] floor The smallest weight before renormalizing; finite and
 * >= 0.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - len > 0 with weights or residuals NULL: 1;
 * - len 0: 2 `"invalid argument: at least one weight is required"`;
 * - learning_rate NaN, infinite or below zero: 2
 *   `"invalid argument: learning_rate must be finite and >= 0"`;
 * - floor likewise: 2 `"invalid argument: floor must be finite and >= 0"`;
 * - weight or residual i NaN, infinite or below zero: 2
 *   `"invalid argument: weights and residuals must be finite and >= 0"`.
 *
 * @onfailure After a refused weight or residual i the weights before i are
 * already replaced by their updated, not renormalized values. Earlier
 * failures leave weights untouched.
 * @overlap residuals may overlap weights, in place included; the residuals
 * are read as they were at the call.
 */
QV_API qv_status qv_simple_weight_update(double *weights, const double *residuals, size_t len,
                                         double learning_rate, double floor);

/**
 * @brief Progress along a path, clamped to [0, 1].
 *
 * (count - 1) * step_length / path_length (no steps for count 0); a NaN
 * ratio (from a NaN step_length, say) is written as NaN with status 0.
 *
 * @param[in] count The number of points visited.
 * @param[in] step_length The length of one step.
 * @param[in] path_length The length of the path; finite and > 0.
 * @param[out] out Receives the progress.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out NULL: 1;
 * - path_length not finite and > 0: 2
 *   `"path_length must be finite and positive"`.
 *
 * @onfailure Nothing: `*out` is written only on success.
 */
QV_API qv_status qv_progress_efficiency(uint64_t count, double step_length, double path_length,
                                        double *out);

/**
 * @brief One of the QV_REGIME_* codes.
 *
 * From whether value > 0 (false for NaN) and whether flag is non-zero
 * (every bit counts). Touches no per-thread state.
 *
 * @param[in] value The value; any double.
 * @param[in] flag The flag; any non-zero value sets it.
 * @return #QV_REGIME_NONE, #QV_REGIME_POSITIVE_FLAGGED,
 * #QV_REGIME_POSITIVE or #QV_REGIME_FLAGGED; never fails.
 */
QV_API uint32_t qv_classify_regime(double value, size_t flag);

/** @} */

/**
 * @defgroup qv_batches Batches
 * @brief One call for many items: states of a trajectory, a run of events,
 * promotion steps or a list of distances.
 *
 * Each batch gives exactly what the loop of single calls it replaces gives,
 * item by item and in order: the same outputs, the same handle state and
 * the same calls of a meter's distance function. Items arrive as row-major
 * arrays (row k of a `count` x `len` array starts at element k * len) and
 * results leave the same way.
 *
 * @par Checks
 * A batch first makes all of its own checks, in the order given with it; a
 * failure there changes nothing. With zero items the row length is not
 * examined (as a pointer with count 0 is not), and the call succeeds with
 * nothing changed. An output array must not share memory with an input
 * array: the part a batch would write (its needed count of elements)
 * overlapping an input it reads is refused, as its last check, with 2
 * `"invalid argument: batch output overlaps an input"`. An element count
 * that cannot be expressed in a size_t (count x len overflowing) is refused
 * with 2 `"invalid argument: item count * row length overflow"`, never
 * wrapped; when it is the count of an output array, `*out_len` is then left
 * untouched.
 *
 * @par Items applied
 * out_done (the three batches that change a handle) is set to 0 as soon as
 * the pointers are known to be non-NULL, before any other check, and after
 * the call holds the number of items fully applied. Once the checks have
 * passed, the items are applied one by one; an item that fails in a way
 * only applying it can show (a refused allocation: 255 "panic"; a fault in
 * the caller's distance function; a promotion step past its depth limit)
 * ends the call with the status and text its single call would have
 * returned. The items before it stay applied, with their rows of output
 * written; `*out_done` tells how many; the failed item's own row holds what
 * its single call leaves behind.
 * @{
 */

/**
 * @brief qv_coverage_meter_observe() of state_count states.
 *
 * State k is row k of `states` (state_len doubles) and its admitted flags
 * go to row k of `admitted` (one byte per tier). The distance function of a
 * meter made with one is called exactly as by the loop of single
 * observations. The needed count is state_count x tier count.
 *
 * @param[in,out] meter The meter.
 * @param[in] states state_count x state_len doubles, row-major.
 * @param[in] state_count The number of states.
 * @param[in] state_len The number of doubles per state; must be the
 * dimension.
 * @param[out] admitted Receives state_count x tier count bytes, row-major.
 * @param[in] admitted_capacity Room in admitted, in bytes.
 * @param[out] out_len Receives the needed count.
 * @param[out] out_done Receives the number of states observed.
 * @return #QV_STATUS_OK, or the status of the first failing check or of
 * the failing observation.
 * @checks
 * - meter, out_len or out_done NULL: 1;
 * - `*out_done` is set to 0;
 * - state_count x tier count overflows: 2;
 * - the needed count is written to `*out_len`;
 * - admitted_capacity < needed: 3;
 * - state_count x state_len overflows: 2;
 * - states NULL with state_count x state_len > 0: 1;
 * - state_count > 0 and state_len != dimension: 2
 *   `"shape mismatch for coverage state dimension: expected <dimension>, got <state_len>"`;
 * - admitted NULL with admitted_capacity > 0: 1;
 * - admitted overlapping states: 2.
 *
 * Called from the meter's own distance function with states to observe:
 * 255 "panic", as the single observation.
 * @onfailure A failed check changes nothing. When storing a state cannot
 * get its memory or finds the store full, or the distance function faults,
 * the call returns 255 with the first `*out_done` states observed, and that
 * state's row and the meter as a single observation would leave them.
 * Bytes of `admitted` beyond the needed count are left untouched.
 * @overlap admitted (its needed count) sharing memory with states
 * (state_count x state_len doubles): 2
 * `"invalid argument: batch output overlaps an input"`, the last check,
 * before anything changes.
 */
QV_API qv_status qv_coverage_meter_observe_many(qv_coverage_meter *meter, const double *states,
                                                size_t state_count, size_t state_len,
                                                uint8_t *admitted, size_t admitted_capacity,
                                                size_t *out_len, size_t *out_done);

/**
 * @brief qv_event_log_append() of event_count events.
 *
 * Event k has payloads[k] and the ticks_len ticks of row k of `ticks`. On
 * success the events have the indices `*out_first_index` ..
 * `*out_first_index` + event_count - 1 (with no events, `*out_first_index`
 * is the index the next event will get).
 *
 * @param[in,out] log The log.
 * @param[in] payloads One payload per event.
 * @param[in] ticks event_count x ticks_len doubles, row-major.
 * @param[in] event_count The number of events.
 * @param[in] ticks_len The number of ticks per event; must be the tier
 * count.
 * @param[out] out_first_index Receives the index of the first new event.
 * @param[out] out_done Receives the number of events appended.
 * @return #QV_STATUS_OK, or the status of the first failing check or of
 * the failing append.
 * @checks
 * - log, out_first_index or out_done NULL: 1;
 * - `*out_done` is set to 0;
 * - event_count x ticks_len overflows: 2;
 * - payloads NULL with event_count > 0, or ticks NULL with
 *   event_count x ticks_len > 0: 1;
 * - event_count > 0 and ticks_len != tier count: 2
 *   `"shape mismatch for tick vector: expected <tier count>, got <ticks_len>"`.
 *
 * `*out_first_index` is written once the checks have passed, before the
 * first append, and not by a failing check.
 * @onfailure A failed check changes nothing. A failure while appending (255
 * when the log cannot grow) leaves the first `*out_done` events appended.
 */
QV_API qv_status qv_event_log_append_many(qv_event_log *log, const uint64_t *payloads,
                                          const double *ticks, size_t event_count, size_t ticks_len,
                                          size_t *out_first_index, size_t *out_done);

/**
 * @brief qv_promotion_counter_step() taken step_count times.
 *
 * Step k reads row k of event_flags (flag_count bytes) and writes its
 * promoted bytes to row k of `promoted` (one byte per tier). The needed
 * count is step_count x tier count.
 *
 * @param[in,out] counter The counter.
 * @param[in] event_flags step_count x flag_count bytes, row-major; NULL
 * with flag_count 0 means no events in any step, a non-NULL pointer always
 * means flags are given.
 * @param[in] step_count The number of steps.
 * @param[in] flag_count The number of flags per step.
 * @param[out] promoted Receives step_count x tier count bytes, row-major.
 * @param[in] promoted_capacity Room in promoted, in bytes.
 * @param[out] out_len Receives the needed count.
 * @param[out] out_done Receives the number of steps taken.
 * @return #QV_STATUS_OK, or the status of the first failing check or of
 * the failing step.
 * @checks
 * - counter, out_len or out_done NULL: 1;
 * - `*out_done` is set to 0;
 * - step_count x tier count overflows: 2;
 * - the needed count is written to `*out_len`;
 * - promoted_capacity < needed: 3;
 * - promoted NULL with promoted_capacity > 0: 1;
 * - step_count x flag_count overflows: 2;
 * - event_flags NULL with step_count x flag_count > 0: 1;
 * - step_count > 0, flags given and flag_count != tier count: 2
 *   `"shape mismatch for event flags: expected <count>, got <flag_count>"`;
 * - promoted overlapping event_flags: 2.
 *
 * @onfailure A failed check changes nothing. A step past the depth limit (2
 * `"invalid argument: promotion depth exceeded"`, which cannot happen since
 * every quota is >= 1) would keep the first `*out_done` steps and the
 * changes its own step made so far. Bytes of `promoted` beyond the needed
 * count are left untouched.
 * @overlap promoted (its needed count) sharing memory with event_flags
 * (step_count x flag_count bytes), in place included: 2
 * `"invalid argument: batch output overlaps an input"`, the last check,
 * before anything changes.
 */
QV_API qv_status qv_promotion_counter_step_many(qv_promotion_counter *counter,
                                                const uint8_t *event_flags, size_t step_count,
                                                size_t flag_count, uint8_t *promoted,
                                                size_t promoted_capacity, size_t *out_len,
                                                size_t *out_done);

/**
 * @brief qv_ladder_distance_owned() of every distance.
 *
 * Row k of `out` (one value per tier) holds, bit for bit, the values of
 * distances[k]. All or nothing: the first distance, in order, that the
 * single call would refuse fails the whole call with that call's status and
 * text (`"invalid argument: distance must be finite and >= 0"`). The needed
 * count is distance_count x tier count.
 *
 * @param[in] ladder The ladder.
 * @param[in] distances The distances, each finite and >= 0.
 * @param[in] distance_count The number of distances.
 * @param[out] out Receives distance_count x tier count values, row-major.
 * @param[in] capacity Room in out.
 * @param[out] out_len Receives the needed count.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - ladder or out_len NULL: 1;
 * - distance_count x tier count overflows: 2;
 * - the needed count is written to `*out_len`;
 * - capacity < needed: 3;
 * - out NULL with capacity > 0: 1;
 * - distances NULL with distance_count > 0: 1;
 * - out overlapping distances: 2;
 * - then, with at least one distance, the ladder's tiers as for
 *   qv_ladder_distance_owned() and every distance in order: 2.
 *
 * @onfailure Nothing is written to out.
 * @overlap out (its needed count) sharing memory with distances: 2
 * `"invalid argument: batch output overlaps an input"`, checked before the
 * tiers and the distances, with nothing written.
 */
QV_API qv_status qv_ladder_distance_many(const qv_ladder *ladder, const double *distances,
                                         size_t distance_count, double *out, size_t capacity,
                                         size_t *out_len);

/** @} */

/**
 * @defgroup qv_snapshots Snapshots
 * @brief The whole state of a coverage meter, an event log or a promotion
 * counter as bytes.
 *
 * Save one, keep or send the bytes anywhere, and load them into a new
 * handle that answers every query as the saved one did and continues
 * exactly as it would have (for a meter: the same admissions, and a
 * distance function called with the same pairs in the same order). The
 * layout (a magic, a format version, the kind of handle, little-endian
 * fixed-width fields and a CRC-32C) is documented in
 * docs/snapshot-format.md; the loaders read every version this library
 * ever wrote, the save functions write the newest.
 *
 * @par Saving
 * Saving follows the output array rules, in bytes: a NULL out with
 * capacity 0 is a size query. Checks in order: the handle or out_len NULL:
 * 1; the snapshot's byte count is written to `*out_len`; capacity < that
 * count: 3 `"output buffer too small: need <n>, got <capacity>"`; out NULL
 * with capacity > 0: 1. The handle is not changed. Overlap: out is the only
 * array; there is nothing to overlap.
 *
 * @par Loading
 * Checks in order: the out-pointer NULL: 1 (otherwise it is set to NULL
 * first); data NULL with len > 0: 1; in the callback form, distance NULL:
 * 1; then the bytes, each failure status 2 with a bare text, the first
 * failing check deciding:
 * - the bytes present of the 8-byte magic differ: `"snapshot: wrong magic"`;
 * - fewer than the 24 bytes of the header: `"snapshot: truncated"`;
 * - version 0 or newer than this library: `"snapshot: unknown version"`;
 * - a kind that is no handle's: `"snapshot: unknown kind"`;
 * - another handle's snapshot: `"snapshot: wrong kind"`;
 * - fewer bytes than the header announces: `"snapshot: truncated"`;
 * - more bytes than it announces: `"snapshot: bytes after the end"`;
 * - the CRC-32C differs: `"snapshot: checksum mismatch"`;
 * - then the contents, field by field in the order they are stored, as
 *   each loader lists; counts that do not add up to the body's length give
 *   `"snapshot: lengths do not add up"`.
 *
 * Every check is made before anything is allocated: a refused snapshot
 * allocates nothing, and what an accepted one allocates is bounded by len.
 * The data is read during the call only.
 * @{
 */

/**
 * @brief Saves a meter.
 *
 * See "Saving" in @ref qv_snapshots "Snapshots".
 *
 * @param[in] meter The meter.
 * @param[out] out Receives the snapshot's bytes.
 * @param[in] capacity Room in out, in bytes.
 * @param[out] out_len Receives the snapshot's byte count.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - meter or out_len NULL: 1;
 * - the byte count is written to `*out_len`;
 * - capacity < that count: 3
 *   `"output buffer too small: need <n>, got <capacity>"`;
 * - out NULL with capacity > 0: 1.
 *
 * @onfailure Nothing to out; the meter is not changed.
 * @overlap out is the only array; there is nothing to overlap.
 */
QV_API qv_status qv_coverage_meter_save(const qv_coverage_meter *meter, uint8_t *out,
                                        size_t capacity, size_t *out_len);

/**
 * @brief Loads a meter saved with a built-in metric.
 *
 * @param[in] data The snapshot's bytes.
 * @param[in] len The number of bytes.
 * @param[out] out_meter Receives the new meter.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out_meter NULL: 1 (otherwise `*out_meter` is set to NULL first);
 * - data NULL with len > 0: 1;
 * - the bytes, as listed under "Loading" in @ref qv_snapshots "Snapshots": 2;
 * - then the contents, each 2:
 *   - dimension 0: `"snapshot: coverage state dimension must be > 0"`;
 *   - no tiers: `"snapshot: no tiers"`;
 *   - the fields that name the metric (format version 2: the measure and
 *     the metric code; version 1: the metric and a reserved field; see
 *     docs/snapshot-format.md) naming none: `"snapshot: unknown metric"`,
 *     and a field that must be 0 not 0: `"snapshot: reserved field is not zero"`;
 *   - the absolute metric with dimension != 1:
 *     `"snapshot: absolute metric requires dimension 1"`;
 *   - a meter saved with a distance function:
 *     `"snapshot: the meter measures with a distance function; load it with one"`;
 *   - the lengths;
 *   - an epsilon not finite and > 0:
 *     `"snapshot: coverage epsilon must be finite and > 0"`;
 *   - fewer observations than stored states:
 *     `"snapshot: fewer observations than stored states"`;
 *   - an observation count of UINT64_MAX:
 *     `"snapshot: observation count at its limit"`;
 *   - a stored state that no tier lists: `"snapshot: stored state in no tier"`;
 *   - a tier bit beyond the tier count:
 *     `"snapshot: member of a tier beyond the tier count"`.
 *
 * @onfailure `*out_meter` stays NULL; nothing is allocated.
 */
QV_API qv_status qv_coverage_meter_load(const uint8_t *data, size_t len,
                                        qv_coverage_meter **out_meter);

/**
 * @brief Loads a meter saved with a distance function.
 *
 * From now on the meter measures with `distance` and `context` as
 * qv_coverage_meter_new_with_callback() would.
 *
 * @param[in] data The snapshot's bytes.
 * @param[in] len The number of bytes.
 * @param[in] distance The distance function.
 * @param[in] context Passed to every call of the distance function.
 * @param[out] out_meter Receives the new meter.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out_meter NULL: 1 (otherwise `*out_meter` is set to NULL first);
 * - data NULL with len > 0: 1;
 * - distance NULL: 1;
 * - the bytes and the contents as for qv_coverage_meter_load(), except that
 *   a meter saved with a built-in metric is refused:
 *   `"snapshot: the meter measures with a built-in metric; load it without a distance function"`.
 *
 * @onfailure `*out_meter` stays NULL; nothing is allocated.
 */
QV_API qv_status qv_coverage_meter_load_with_callback(const uint8_t *data, size_t len,
                                                      qv_coverage_distance_fn distance,
                                                      void *context,
                                                      qv_coverage_meter **out_meter);

/**
 * @brief Saves an event log.
 *
 * See "Saving" in @ref qv_snapshots "Snapshots".
 *
 * @param[in] log The log.
 * @param[out] out Receives the snapshot's bytes.
 * @param[in] capacity Room in out, in bytes.
 * @param[out] out_len Receives the snapshot's byte count.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - log or out_len NULL: 1;
 * - the byte count is written to `*out_len`;
 * - capacity < that count: 3
 *   `"output buffer too small: need <n>, got <capacity>"`;
 * - out NULL with capacity > 0: 1.
 *
 * @onfailure Nothing to out; the log is not changed.
 * @overlap out is the only array; there is nothing to overlap.
 */
QV_API qv_status qv_event_log_save(const qv_event_log *log, uint8_t *out, size_t capacity,
                                   size_t *out_len);

/**
 * @brief Loads an event log.
 *
 * Every payload and tick is accepted, as by qv_event_log_append().
 *
 * @param[in] data The snapshot's bytes.
 * @param[in] len The number of bytes.
 * @param[out] out_log Receives the new log.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out_log NULL: 1 (otherwise `*out_log` is set to NULL first);
 * - data NULL with len > 0: 1;
 * - the bytes, as listed under "Loading" in @ref qv_snapshots "Snapshots": 2;
 * - then the contents, each 2:
 *   - no tiers: `"snapshot: no tiers"`;
 *   - the lengths;
 *   - a tier whose stored event count is not the number of its ticks above
 *     zero, the first in tier order:
 *     `"snapshot: a tier's event count differs from its ticks"`.
 *
 * @onfailure `*out_log` stays NULL; nothing is allocated.
 */
QV_API qv_status qv_event_log_load(const uint8_t *data, size_t len, qv_event_log **out_log);

/**
 * @brief Saves a promotion counter.
 *
 * See "Saving" in @ref qv_snapshots "Snapshots".
 *
 * @param[in] counter The counter.
 * @param[out] out Receives the snapshot's bytes.
 * @param[in] capacity Room in out, in bytes.
 * @param[out] out_len Receives the snapshot's byte count.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - counter or out_len NULL: 1;
 * - the byte count is written to `*out_len`;
 * - capacity < that count: 3
 *   `"output buffer too small: need <n>, got <capacity>"`;
 * - out NULL with capacity > 0: 1.
 *
 * @onfailure Nothing to out; the counter is not changed.
 * @overlap out is the only array; there is nothing to overlap.
 */
QV_API qv_status qv_promotion_counter_save(const qv_promotion_counter *counter, uint8_t *out,
                                           size_t capacity, size_t *out_len);

/**
 * @brief Loads a promotion counter.
 *
 * @param[in] data The snapshot's bytes.
 * @param[in] len The number of bytes.
 * @param[out] out_counter Receives the new counter.
 * @return #QV_STATUS_OK, or the status of the first failing check.
 * @checks
 * - out_counter NULL: 1 (otherwise `*out_counter` is set to NULL first);
 * - data NULL with len > 0: 1;
 * - the bytes, as listed under "Loading" in @ref qv_snapshots "Snapshots": 2;
 * - then the contents, each 2:
 *   - no tiers: `"snapshot: no tiers"`;
 *   - the lengths;
 *   - a quota of 0, the first in tier order:
 *     `"snapshot: promotion quota must be > 0"`;
 *   - a count at or above its quota, the first in tier order:
 *     `"snapshot: count at or above its quota"`.
 *
 * @onfailure `*out_counter` stays NULL; nothing is allocated.
 */
QV_API qv_status qv_promotion_counter_load(const uint8_t *data, size_t len,
                                           qv_promotion_counter **out_counter);

/** @} */

/** @cond QV_INTERNAL */
#ifdef __cplusplus
} /* extern "C" */
#endif
/** @endcond */

#endif /* QUORVANE_FFI_H */
