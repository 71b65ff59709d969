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

// Replaces the slot's text and sets the call flag; false when the slot could
// not grow to hold the text (it then keeps its previous text).
bool store_text(std::string_view text) noexcept {
    detail::t_call_error_flag = true;
    try {
        t_last_error.assign(text.data(), text.size());
    } catch (...) {
        return false;
    }
    return true;
}

// Stores the text of a failure and returns its status; a text that cannot
// be stored is a failed allocation, contained like any other fault.
Status store_failure(std::string_view text, Status status) noexcept {
    return store_text(text) ? status : contain_fault();
}

}  // namespace

void set_last_error(std::string_view text) noexcept { (void)store_text(text); }

Status report_core_error(const core::CoreError &error) noexcept {
    try {
        return store_failure(error.message(), error.status());
    } catch (...) {
        return contain_fault();
    }
}

Status bare_failure(std::string_view text) noexcept {
    return store_failure(text, QV_STATUS_INVALID_ARGUMENT);
}

std::string_view last_error_text() noexcept { return t_last_error; }

Status close_failed_call(Status status) noexcept {
    if (!detail::t_call_error_flag) return store_failure(generic_text(status), status);
    return status;
}

Status contain_fault() noexcept {
    set_last_error("panic");
    return QV_STATUS_PANIC;
}

}  // namespace qv::ffi
