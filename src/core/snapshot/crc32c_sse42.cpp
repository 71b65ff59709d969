// CRC-32C by the SSE 4.2 CRC32 instruction, the twin of crc32c.cpp's table
// (test_snapshot_core holds the two equal).
#include "core/cpu.hpp"
#include "core/snapshot/crc32c.hpp"

#if QV_HAVE_SSE42_KERNELS
#include <cstring>

#include <nmmintrin.h>

namespace qv::core::detail {

QV_TARGET_SSE42 std::uint32_t crc_by_instruction(const std::uint8_t *p, std::size_t n,
                                                 std::uint32_t c) noexcept {
    std::uint64_t c64 = c;
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);  // x86 is little-endian: the bytes in order
        c64 = _mm_crc32_u64(c64, word);
    }
    c = static_cast<std::uint32_t>(c64);
    for (; n > 0; --n, ++p) c = _mm_crc32_u8(c, *p);
    return c;
}

}  // namespace qv::core::detail
#endif
