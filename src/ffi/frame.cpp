#include "ffi/frame.hpp"

#include <string>

#include "ffi/status.hpp"

namespace qv::ffi {
namespace {

// The slot only grows; texts up to the small-string capacity never allocate,
// so storing "panic" or "null pointer" cannot itself fail. A longer text may
// need the slot to grow; when that allocation fails the call reports a
// contained fault instead of a status whose text was never stored.
thread_local std::string t_last_error;

}  // namespace

bool set_last_error(std::string_view text) noexcept {
    detail::t_call_error_flag = true;
    return contained([&] {
        t_last_error.assign(text.data(), text.size());
        return QV_STATUS_OK;
    }) == QV_STATUS_OK;
}

Status report_core_error(const core::CoreError &error) noexcept {
    // Building the text may fail as well as storing it.
    return contained([&] { return set_last_error(error.message()) ? status_of(error.kind) : QV_STATUS_PANIC; });
}

Status contain_fault() noexcept {
    detail::t_call_error_flag = true;
    t_last_error.assign(status_text(QV_STATUS_PANIC));  // within the slot's own room: no allocation
    return QV_STATUS_PANIC;
}

std::string_view last_error_text() noexcept { return t_last_error; }

Status close_failed_call(Status status) noexcept {
    if (detail::t_call_error_flag) return status;
    const char *text = status_text(status);
    if (text == nullptr) return contain_fault();
    return set_last_error(text) ? status : QV_STATUS_PANIC;
}

}  // namespace qv::ffi
