// The frame every export runs inside: the per-thread failure text, the
// per-call flag, containment of internal faults and the closing step.
//
// An export body is a callable returning Status. It returns one of:
//   ok()                       success
//   null_pointer()             a required pointer was null (text supplied
//                              by the closing step)
//   report_core_error(err)     a CoreError: its text, reason and status
//                              (QV_TRY does this for a failed core result;
//                              a rule text that stands alone is a CoreError
//                              of its own kind)
//   contain_fault()            an internal fault the body found itself
// The opening of an export that writes an array the caller sized is
// size_query (or check_room where no count is reported); QV_CHECK returns
// its status unless it is QV_STATUS_OK.
//
// Anything thrown out of a body (a refused allocation, a size whose byte
// count cannot be expressed) is caught in one place, `contained`, and
// reported as contain_fault() reports it: QV_STATUS_PANIC with the text
// "panic".
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/unwind.hpp"
#include "ffi/error_slot.hpp"
#include "quorvane_ffi.h"

namespace qv::ffi {

// Replaces the calling thread's failure text and reason and sets the call
// flag. Never fails: the slot has room for every text the library stores.
inline void set_last_error(std::string_view text, std::uint32_t reason) noexcept {
    error_slot::store(text, {reason});
}

// Stores the error's text, reason and index and returns its status (3 or
// 2), or QV_STATUS_PANIC with "panic" when the text cannot be built.
Status store_core_error(const core::CoreError &error) noexcept;

// store_core_error, with what its callers may count on: the status is never
// QV_STATUS_OK (status.hpp asserts it at compile time for every kind). The
// optimiser is told so here: an export then keeps nothing alive across the
// report for a success that cannot follow, and its usual path stays short
// (computing the status here instead costs a promotion step a tenth of its
// instructions).
inline Status report_core_error(const core::CoreError &error) noexcept {
    const Status status = store_core_error(error);
    if (status == QV_STATUS_OK) __builtin_unreachable();
    return status;
}

// Reports an internal fault: stores "panic" as the thread's text and
// returns QV_STATUS_PANIC.
Status contain_fault() noexcept;

// Whether a text was stored during the current call.
inline bool call_error_flag() noexcept { return error_slot::call_flag(); }
inline void clear_call_error_flag() noexcept { error_slot::clear_call_flag(); }

// The calling thread's failure text (empty before the first failure).
inline std::string_view last_error_text() noexcept { return error_slot::text(); }

// Closing step: a failing status without a stored text gets the status's
// fixed text (a contained fault for a code the interface does not define).
Status close_failed_call(Status status) noexcept;
inline Status close_call(Status status) noexcept {
    return status == QV_STATUS_OK ? status : close_failed_call(status);
}

inline Status ok() noexcept { return QV_STATUS_OK; }
inline Status null_pointer() noexcept { return QV_STATUS_NULL_POINTER; }

// A pointer-and-count input array: a null pointer is acceptable only when the
// count is zero.
template <class T>
inline bool missing(const T *ptr, std::size_t count) noexcept {
    return count > 0 && ptr == nullptr;
}

// Room in the output arrays a caller sized with `capacity` elements for
// `needed` elements: a smaller capacity fails with BufferTooSmall, then a
// missing array (null with a capacity above 0) with a null pointer.
template <class... Array>
Status check_room(std::size_t needed, std::size_t capacity, const Array *...arrays) noexcept {
    if (capacity < needed) return report_core_error(core::CoreError::buffer_too_small(needed, capacity));
    if ((missing(arrays, capacity) || ...)) return null_pointer();
    return ok();
}

// Whether two caller arrays, `a_count` elements from `a` and `b_count` from
// `b`, share a byte. Empty and null arrays share nothing; a count whose byte
// size cannot be expressed reaches to the end of the address space.
template <class A, class B>
bool overlaps(const A *a, std::size_t a_count, const B *b, std::size_t b_count) noexcept {
    const auto bytes = [](std::size_t count, std::size_t size) {
        return count > SIZE_MAX / size ? SIZE_MAX : count * size;
    };
    const std::size_t a_bytes = bytes(a_count, sizeof(A)), b_bytes = bytes(b_count, sizeof(B));
    if (a == nullptr || b == nullptr || a_bytes == 0 || b_bytes == 0) return false;
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    return x <= y ? y - x < a_bytes : x - y < b_bytes;
}

// A caller's array the core reads while an export writes another: `count`
// elements from `data`.
template <class T>
struct Input {
    const T *data;
    std::size_t count;
};
template <class T>
Input(const T *, std::size_t) -> Input<T>;

// The one way an export meets an output array that may share memory with the
// caller's arrays it reads (ARCHITECTURE.md, "Overlapping arrays"). The
// output is `out`, `capacity` elements the caller sized, of which the core
// writes the first `count`; `inputs` are every caller array the core reads
// meanwhile. overlapping() tells whether, with room for the count, the
// output shares a byte with one of them: an export that refuses overlap asks
// only that, before it writes anything. Otherwise the array is built, and
// staged where
// it overlaps: target() is then a scratch copy of the output's first `count`
// elements, and deliver() (called however the core call ended, so that a
// failure's partial result lands too) copies it over the caller's array;
// where it does not, target() is the caller's own array and deliver() does
// nothing. Either way the caller sees what separate arrays would give.
template <class T>
class OutputArray {
public:
    template <class... In>
    OutputArray(T *out, std::size_t capacity, std::size_t count, Input<In>... inputs)
        : out_(out), capacity_(capacity), overlapping_(overlapping(out, capacity, count, inputs...)) {
        if (overlapping_) scratch_.assign(out, out + count);
    }

    template <class... In>
    static bool overlapping(const T *out, std::size_t capacity, std::size_t count, Input<In>... inputs) {
        return capacity >= count && (overlaps(out, count, inputs.data, inputs.count) || ...);
    }

    std::span<T> target() {
        return overlapping_ ? std::span<T>(scratch_) : std::span<T>(out_, capacity_);
    }
    void deliver() {
        if (overlapping_) std::copy(scratch_.begin(), scratch_.end(), out_);
    }

private:
    T *out_;
    std::size_t capacity_;
    bool overlapping_;
    std::vector<T> scratch_;
};

// The opening of an export that reports its needed count through out_len
// (checked for null before): the count is written before the room is
// checked, so a call with null arrays and capacity 0 is a size query.
template <class... Array>
Status size_query(std::size_t *out_len, std::size_t needed, std::size_t capacity,
                  const Array *...arrays) noexcept {
    *out_len = needed;
    return check_room(needed, capacity, arrays...);
}

// Sets a handle's flag for the length of a call that runs the caller's code
// (an observation with a distance function) and clears it when the call
// ends, also when the thread ends inside the caller's code and the unwind
// passes through here.
class BusyScope {
public:
    explicit BusyScope(bool &busy) noexcept : busy_(busy) { busy_ = true; }
    ~BusyScope() {
        busy_ = false;
        qv::core::forget_unwound_frames();
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    bool &busy_;
};

// Runs `body`; anything thrown out of it is reported as a contained fault.
// The only place the library catches anything: the frames below,
// store_core_error (building a text allocates) and qv_last_error_message
// (which stores its own texts and has no closing step) all run through it.
//
// One thing passes: the unwind glibc starts when a thread is cancelled or
// calls pthread_exit (from a coverage meter's distance function, the one
// place the library calls out). It is no fault of the call; it ends the
// thread, and swallowing it would abort the process. That is why the frames
// are not noexcept: everything else stays inside. (The unwind has no C++
// object behind it, so binding the handler's reference to it would be a
// null reference to UndefinedBehaviorSanitizer: that one check is off here.)
template <class Body>
__attribute__((no_sanitize("null"))) Status contained(Body &&body) {
    try {
        return std::forward<Body>(body)();
    }
#if QV_HAS_FORCED_UNWIND
    catch (qv::core::ForcedUnwind &) {
        qv::core::forget_unwound_frames();
        throw;
    }
#endif
    catch (...) {
        return contain_fault();
    }
}

// Framed export: clear the flag, run the body contained, apply the closing
// step.
template <class Body>
Status framed(Body &&body) {
    clear_call_error_flag();
    return close_call(contained(std::forward<Body>(body)));
}

// Framed export that returns a handle instead of a status (null on failure);
// every failure it can meet stores its own text, so there is no closing step.
template <class Body>
auto framed_handle(Body &&body) -> decltype(body()) {
    clear_call_error_flag();
    decltype(body()) handle = nullptr;
    (void)contained([&]() -> Status {
        handle = body();
        return QV_STATUS_OK;
    });
    return handle;
}

// Accessor export: only a null handle or out-pointer can fail.
template <class Handle, class Out, class Read>
Status accessor(const Handle *handle, Out *out, Read &&read) {
    return framed([&]() -> Status {
        if (handle == nullptr || out == nullptr) return null_pointer();
        *out = read(*handle);
        return ok();
    });
}

// Unwraps a core Result inside an export body: on failure the body returns
// the reported status. The result is looked at where it lies (bound by
// reference, a temporary kept alive), never copied.
#define QV_TRY(result_expr)                                              \
    do {                                                                 \
        if (auto &&qv_try_result_ = (result_expr); !qv_try_result_)      \
            return ::qv::ffi::report_core_error(qv_try_result_.error()); \
    } while (0)

// Returns the status of a frame step (size_query, check_room) from an
// export body unless it is QV_STATUS_OK.
#define QV_CHECK(status_expr)                                                                \
    do {                                                                                     \
        if (const Status qv_check_status_ = (status_expr); qv_check_status_ != QV_STATUS_OK) \
            return qv_check_status_;                                                         \
    } while (0)

}  // namespace qv::ffi
