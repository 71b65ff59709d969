#include "ffi/error_slot.hpp"

#include <algorithm>
#include <cstring>

namespace qv::ffi::error_slot {
namespace detail {

#if defined(_WIN32) && defined(__GNUC__)
[[gnu::section(".tls$QV")]] Slot tls_template{};
#else
constinit thread_local Slot t_slot{};
#endif

}  // namespace detail

void store(std::string_view text) noexcept {
    Slot &slot = current();
    const std::size_t length = std::min(text.size(), kCapacity);
    if (length > 0) std::memcpy(slot.text, text.data(), length);
    slot.length = static_cast<std::uint8_t>(length);
    slot.call_flag = true;
}

}  // namespace qv::ffi::error_slot
