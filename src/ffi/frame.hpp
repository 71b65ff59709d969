// The frame every export runs inside: the per-thread failure text, the
// per-call flag, containment of internal faults and the closing step.
//
// An export body is a callable returning Status. It returns one of:
//   ok()                       success
//   null_pointer()             a required pointer was null (text supplied
//                              by the closing step)
//   report_core_error(err)     a CoreError: its text and status
//   bare_failure(text)         a rule of the export with its own text
// Anything thrown out of the body is caught at the boundary and reported as
// QV_STATUS_PANIC with the text "panic".
#pragma once

#include <cstddef>
#include <exception>
#include <string_view>

#include "core/error.hpp"
#include "ffi/error_slot.hpp"
#include "quorvane_ffi.h"

namespace qv::ffi {

// Replaces the calling thread's failure text and sets the call flag. Never
// fails: the slot has room for every text the library stores.
inline void set_last_error(std::string_view text) noexcept { error_slot::store(text); }

// Stores the error's text and returns its status (3 or 2), or
// QV_STATUS_PANIC with "panic" when the text cannot be built.
Status report_core_error(const core::CoreError &error) noexcept;

// Whether a text was stored during the current call.
inline bool call_error_flag() noexcept { return error_slot::call_flag(); }
inline void clear_call_error_flag() noexcept { error_slot::clear_call_flag(); }

// The calling thread's failure text (empty before the first failure).
inline std::string_view last_error_text() noexcept { return error_slot::text(); }

// Closing step: a failing status without a stored text gets its generic one.
Status close_failed_call(Status status) noexcept;
inline Status close_call(Status status) noexcept {
    return status == QV_STATUS_OK ? status : close_failed_call(status);
}

// Diagnostic hook for contained faults; does not write anything by default.
Status contain_fault() noexcept;

inline Status ok() noexcept { return QV_STATUS_OK; }
inline Status null_pointer() noexcept { return QV_STATUS_NULL_POINTER; }
inline Status bare_failure(std::string_view text) noexcept {
    set_last_error(text);
    return QV_STATUS_INVALID_ARGUMENT;
}

// A pointer-and-count input array: a null pointer is acceptable only when the
// count is zero.
template <class T>
inline bool missing(const T *ptr, std::size_t count) noexcept {
    return count > 0 && ptr == nullptr;
}

// Containment alone, for the one export that stores its own texts and has
// no closing step (qv_last_error_message).
template <class Body>
Status contained(Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return contain_fault();
    }
}

// Framed export: clear the flag, run the body under containment, apply the
// closing step.
template <class Body>
Status framed(Body &&body) noexcept {
    clear_call_error_flag();
    Status status;
    try {
        status = body();
    } catch (...) {
        return contain_fault();
    }
    return close_call(status);
}

// Framed export that returns a handle instead of a status (null on failure);
// every failure it can meet stores its own text, so there is no closing step.
template <class Body>
auto framed_handle(Body &&body) noexcept -> decltype(body()) {
    clear_call_error_flag();
    try {
        return body();
    } catch (...) {
        contain_fault();
        return nullptr;
    }
}

// Accessor export: only a null handle or out-pointer can fail.
template <class Handle, class Out, class Read>
Status accessor(const Handle *handle, Out *out, Read &&read) noexcept {
    clear_call_error_flag();
    if (handle == nullptr || out == nullptr) {
        set_last_error("null pointer");
        return QV_STATUS_NULL_POINTER;
    }
    *out = read(*handle);
    return QV_STATUS_OK;
}

// Unwraps a core Result inside an export body: on failure the body returns
// the reported status. The result is looked at where it lies (bound by
// reference, a temporary kept alive), never copied.
#define QV_TRY(result_expr)                                                              \
    do {                                                                                 \
        if (auto &&qv_try_result_ = (result_expr); !qv_try_result_)                      \
            return ::qv::ffi::report_core_error(qv_try_result_.error());                 \
    } while (0)

}  // namespace qv::ffi
