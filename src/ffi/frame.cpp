#include "ffi/frame.hpp"

#include <string>

namespace qv::ffi {
namespace {

// The slot only grows; texts up to the small-string capacity never allocate,
// so storing "panic" or "null pointer" cannot itself fail. A longer text may
// need the slot to grow; when that allocation fails the call reports a
// contained fault instead of a status whose text was never stored.
thread_local std::string t_last_error;

const char *generic_text(Status status) noexcept {
    switch (status) {
    case QV_STATUS_NULL_POINTER: return "null pointer";
    case QV_STATUS_INVALID_ARGUMENT: return "invalid argument";
    case QV_STATUS_BUFFER_TOO_SMALL: return "buffer too small";
    default: return "panic";
    }
}

}  // namespace

bool set_last_error(std::string_view text) noexcept {
    detail::t_call_error_flag = true;
    try {
        t_last_error.assign(text.data(), text.size());
        return true;
    } catch (...) {
        // The slot could not grow to hold the text: the call becomes a
        // contained fault. "panic" fits without growing, so this cannot throw.
        t_last_error.assign("panic");
        return false;
    }
}

Status report_core_error(const core::CoreError &error) noexcept {
    try {
        if (set_last_error(error.message())) return error.status();
    } catch (...) {
        // Formatting the text failed.
        set_last_error("panic");
    }
    return QV_STATUS_PANIC;
}

std::string_view last_error_text() noexcept { return t_last_error; }

Status close_failed_call(Status status) noexcept {
    if (!detail::t_call_error_flag && !set_last_error(generic_text(status))) return QV_STATUS_PANIC;
    return status;
}

Status contain_fault() noexcept {
    set_last_error("panic");
    return QV_STATUS_PANIC;
}

}  // namespace qv::ffi
