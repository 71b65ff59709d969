// qv_error_message, qv_last_error_message, qv_last_error_reason and
// qv_last_error_index.
#include <cstring>

#include "ffi/frame.hpp"
#include "ffi/status.hpp"

using namespace qv::ffi;

extern "C" QV_API const char *qv_error_message(uint32_t status) {
    const char *text = status_text(status);
    return text != nullptr ? text : "unknown status";
}

namespace {

// A null pointer reported by qv_last_error_message, which stores the text
// itself (a text this short always fits the slot).
Status null_pointer_stored() noexcept {
    set_last_error(status_text(QV_STATUS_NULL_POINTER), QV_REASON_NULL_POINTER);
    return QV_STATUS_NULL_POINTER;
}

}  // namespace

extern "C" QV_API Status qv_last_error_message(char *dst, size_t dst_len, size_t *out_len) {
    // No closing step: a buffer too small must leave the text it could not
    // deliver as it is, so the failures that do store a text store it here.
    return contained([&]() -> Status {
        if (out_len == nullptr) return null_pointer_stored();
        const std::string_view text = last_error_text();
        *out_len = text.size() + 1;
        if (dst_len <= text.size()) return QV_STATUS_BUFFER_TOO_SMALL;
        if (dst == nullptr) return null_pointer_stored();
        if (!text.empty()) std::memcpy(dst, text.data(), text.size());
        dst[text.size()] = '\0';
        return QV_STATUS_OK;
    });
}

// Reading the reason or the index changes nothing stored, except that a
// NULL out-pointer stores "null pointer" as qv_last_error_message does.
// There is no closing step: the index of a failure that names none is
// status 2 without a text of its own, so the failure asked about stays.
extern "C" QV_API Status qv_last_error_reason(uint32_t *out_reason) {
    return contained([&]() -> Status {
        if (out_reason == nullptr) return null_pointer_stored();
        *out_reason = error_slot::reason();
        return QV_STATUS_OK;
    });
}

extern "C" QV_API Status qv_last_error_index(size_t *out_index) {
    return contained([&]() -> Status {
        if (out_index == nullptr) return null_pointer_stored();
        size_t index = 0;
        if (!error_slot::index(index)) return QV_STATUS_INVALID_ARGUMENT;
        *out_index = index;
        return QV_STATUS_OK;
    });
}
