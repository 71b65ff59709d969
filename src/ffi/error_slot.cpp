/*
 * Holds each thread's failure record and the functions that write and read it. store fills the
 * text from two pieces and also records the reason, an optional index and the call flag. reason
 * and index read those fields back through the same per-thread lookup, current().
 */
#include "ffi/error_slot.hpp"

#include <algorithm>
#include <cstring>

namespace qv::ffi::error_slot {
namespace detail {

#if defined(_WIN32) && defined(__GNUC__)
// Only this object's offset within the image's TLS section is used; each thread's own copy is
// reached through current().
[[gnu::section(".tls$QV")]] Slot tls_template{};
#else
// Constant-initialised to zero, so before any store the text is empty, the flag is false and no
// index is present.
constinit thread_local Slot t_slot{};
#endif

}  // namespace detail

void store(std::string_view head, std::string_view tail, const Detail &detail) noexcept {
    Slot &slot = current();
    const std::size_t head_length = std::min(head.size(), kCapacity);
    // The head takes priority and the tail gets whatever room is left: with a 150-byte head and an
    // 80-byte tail, 50 tail bytes are kept and the length comes to 200.
    const std::size_t tail_length = std::min(tail.size(), kCapacity - head_length);
    if (head_length > 0) std::memcpy(slot.text, head.data(), head_length);
    if (tail_length > 0) std::memcpy(slot.text + head_length, tail.data(), tail_length);
    // Always fits in a byte, because kCapacity is at most 255.
    slot.length = static_cast<std::uint8_t>(head_length + tail_length);
    // The reason and index are copied byte for byte, and reason() and index() read them back the
    // same way.
    std::memcpy(slot.reason, &detail.reason, sizeof slot.reason);
    slot.has_index = detail.has_index;
    std::memcpy(slot.index, &detail.index, sizeof slot.index);
    slot.call_flag = true;
}

std::uint32_t reason() noexcept {
    std::uint32_t value;
    std::memcpy(&value, current().reason, sizeof value);
    return value;
}

bool index(std::size_t &out) noexcept {
    const Slot &slot = current();
    // Without an index, out is left unchanged and the caller learns that from the false return.
    if (!slot.has_index) return false;
    std::memcpy(&out, slot.index, sizeof out);
    return true;
}

}  // namespace qv::ffi::error_slot
