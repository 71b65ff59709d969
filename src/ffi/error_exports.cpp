// qv_error_message and qv_last_error_message.
#include <cstring>

#include "ffi/frame.hpp"
#include "ffi/status.hpp"

using namespace qv::ffi;

extern "C" QV_API const char *qv_error_message(uint32_t status) {
    const char *text = status_text(status);
    return text != nullptr ? text : "unknown status";
}

extern "C" QV_API Status qv_last_error_message(char *dst, size_t dst_len, size_t *out_len) {
    // Stores its own texts where it fails, so it has no closing step.
    return contained([&]() -> Status {
        if (out_len == nullptr) {
            set_last_error("null pointer");
            return QV_STATUS_NULL_POINTER;
        }
        const std::string_view text = last_error_text();
        *out_len = text.size() + 1;
        if (dst_len <= text.size()) return QV_STATUS_BUFFER_TOO_SMALL;
        if (dst == nullptr) {
            set_last_error("null pointer");
            return QV_STATUS_NULL_POINTER;
        }
        if (!text.empty()) std::memcpy(dst, text.data(), text.size());
        dst[text.size()] = '\0';
        return QV_STATUS_OK;
    });
}
