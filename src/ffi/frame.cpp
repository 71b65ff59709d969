#include "ffi/frame.hpp"

#include <string>

namespace qv::ffi {
namespace {

// The slot only grows; texts up to the small-string capacity never allocate,
// so storing "panic" or "null pointer" cannot itself fail.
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

void set_last_error(std::string_view text) noexcept {
    try {
        t_last_error.assign(text.data(), text.size());
    } catch (...) {
        // Growing the slot failed: keep the flag set so no generic text is
        // stored over it, and leave the previous text.
    }
    detail::t_call_error_flag = true;
}

Status report_core_error(const core::CoreError &error) noexcept {
    try {
        set_last_error(error.message());
    } catch (...) {
        set_last_error("panic");
        return QV_STATUS_PANIC;
    }
    return error.status();
}

std::string_view last_error_text() noexcept { return t_last_error; }

Status close_failed_call(Status status) noexcept {
    if (!detail::t_call_error_flag) set_last_error(generic_text(status));
    return status;
}

Status contain_fault() noexcept {
    set_last_error("panic");
    return QV_STATUS_PANIC;
}

}  // namespace qv::ffi
