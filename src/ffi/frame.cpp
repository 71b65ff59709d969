#include "ffi/frame.hpp"

#include "ffi/status.hpp"

namespace qv::ffi {

Status store_core_error(const core::CoreError &error) noexcept {
    // Building the text may fail (it allocates); storing it cannot.
    return contained([&] {
        set_last_error(error.message());
        return status_of(error.kind);
    });
}

Status contain_fault() noexcept {
    set_last_error(status_text(QV_STATUS_PANIC));
    return QV_STATUS_PANIC;
}

Status close_failed_call(Status status) noexcept {
    if (call_error_flag()) return status;
    const char *text = status_text(status);
    if (text == nullptr) return contain_fault();
    set_last_error(text);
    return status;
}

}  // namespace qv::ffi
