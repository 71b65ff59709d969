#include "core/snapshot/crc32c.hpp"

#include <array>
#include <cstddef>
#include <cstring>

#include "core/cpu.hpp"

namespace qv::core {
namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;  // reflected

// Slicing by eight: table[k][b] is the CRC of byte b followed by k zero
// bytes, so eight bytes are folded with eight lookups.
constexpr std::array<std::array<std::uint32_t, 256>, 8> make_tables() {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t c = b;
        for (int i = 0; i < 8; ++i) c = (c >> 1) ^ (kPolynomial & (0u - (c & 1u)));
        t[0][b] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFFu];
    return t;
}

constexpr auto kTables = make_tables();

std::uint32_t crc_by_table(const std::uint8_t *p, std::size_t n, std::uint32_t c) noexcept {
    for (; n >= 8; n -= 8, p += 8) {
        // Byte by byte, so the order of the eight bytes is the same on any
        // host.
        const std::uint32_t lo = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                      std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
        c = kTables[7][lo & 0xFFu] ^ kTables[6][(lo >> 8) & 0xFFu] ^ kTables[5][(lo >> 16) & 0xFFu] ^
            kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
            kTables[0][p[7]];
    }
    for (; n > 0; --n, ++p) c = (c >> 8) ^ kTables[0][(c ^ *p) & 0xFFu];
    return c;
}

}  // namespace

std::uint32_t crc32c(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
    const std::uint32_t c = ~crc;
#if QV_HAVE_SSE42_KERNELS
    if (cpu::has_sse42()) return ~detail::crc_by_instruction(bytes.data(), bytes.size(), c);
#endif
    return ~crc_by_table(bytes.data(), bytes.size(), c);
}

std::uint32_t crc32c_by_table(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
    return ~crc_by_table(bytes.data(), bytes.size(), ~crc);
}

}  // namespace qv::core
