#include "ffi/frame.hpp"

namespace qv::ffi {
namespace {

const char *generic_text(Status status) noexcept {
    switch (status) {
    case QV_STATUS_NULL_POINTER: return "null pointer";
    case QV_STATUS_INVALID_ARGUMENT: return "invalid argument";
    case QV_STATUS_BUFFER_TOO_SMALL: return "buffer too small";
    default: return "panic";
    }
}

}  // namespace

Status report_core_error(const core::CoreError &error) noexcept {
    try {
        set_last_error(error.message());
        return error.status();
    } catch (...) {
        // Formatting the text failed.
        set_last_error("panic");
    }
    return QV_STATUS_PANIC;
}

Status close_failed_call(Status status) noexcept {
    if (!call_error_flag()) set_last_error(generic_text(status));
    return status;
}

Status contain_fault() noexcept {
    set_last_error("panic");
    return QV_STATUS_PANIC;
}

}  // namespace qv::ffi
