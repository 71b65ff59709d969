#include "ffi/frame.hpp"

#include "ffi/status.hpp"

namespace qv::ffi {

Status store_core_error(const core::CoreError &error) noexcept {
    const error_slot::Detail detail{static_cast<std::uint32_t>(error.reason), error.names_index(),
                                    error.names_index() ? error.first : 0};
    // A text without numbers is stored as it stands; building one with
    // numbers may fail (it allocates), storing it cannot.
    if (error.fixed()) {
        error_slot::store(error.prefix(), error.text, detail);
        return status_of(error.kind);
    }
    return contained([&] {
        error_slot::store(error.message(), detail);
        return status_of(error.kind);
    });
}

Status contain_fault() noexcept {
    set_last_error(status_text(QV_STATUS_PANIC), QV_REASON_PANIC);
    return QV_STATUS_PANIC;
}

Status close_failed_call(Status status) noexcept {
    if (call_error_flag()) return status;
    const char *text = status_text(status);
    if (text == nullptr) return contain_fault();
    set_last_error(text, closing_reason(status));
    return status;
}

}  // namespace qv::ffi
