// Everything the library knows about its status codes, in one place: the
// fixed text of each code and the code each kind of core error is reported
// with.
//
// The kind-to-code map lives here rather than in core: a status code is a
// word of the C interface, and core describes its failures by kind only, so
// a second interface (a batch call, another binding) could report them its
// own way without core changing.
#pragma once

#include "core/error.hpp"
#include "quorvane_ffi.h"

namespace qv::ffi {

// The fixed text of a status code (qv_error_message, and the text a failed
// call stores when it has none of its own); nullptr for a code the
// interface does not define.
constexpr const char *status_text(Status status) noexcept {
    switch (status) {
    case QV_STATUS_OK: return "ok";
    case QV_STATUS_NULL_POINTER: return "null pointer";
    case QV_STATUS_INVALID_ARGUMENT: return "invalid argument";
    case QV_STATUS_BUFFER_TOO_SMALL: return "buffer too small";
    case QV_STATUS_PANIC: return "panic";
    default: return nullptr;
    }
}

// The status a core error is reported with.
constexpr Status status_of(core::ErrorKind kind) noexcept {
    switch (kind) {
    case core::ErrorKind::BufferTooSmall: return QV_STATUS_BUFFER_TOO_SMALL;
    case core::ErrorKind::EmptyLadder:
    case core::ErrorKind::InvalidTier:
    case core::ErrorKind::ShapeMismatch:
    case core::ErrorKind::InvalidArgument: return QV_STATUS_INVALID_ARGUMENT;
    }
    return QV_STATUS_INVALID_ARGUMENT;
}

// No kind of core error is reported as a success: report_core_error
// (frame.hpp) tells the optimiser so.
static_assert([] {
    for (core::ErrorKind kind :
         {core::ErrorKind::EmptyLadder, core::ErrorKind::InvalidTier, core::ErrorKind::BufferTooSmall,
          core::ErrorKind::ShapeMismatch, core::ErrorKind::InvalidArgument})
        if (status_of(kind) == QV_STATUS_OK) return false;
    return true;
}());

}  // namespace qv::ffi
