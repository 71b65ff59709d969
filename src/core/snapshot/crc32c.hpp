// CRC-32C (Castagnoli): the checksum of a snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::core {

// The CRC-32C of `bytes` continued from `crc` (0 for a fresh start): the
// reflected polynomial 0x82F63B78, initial value and final xor 0xFFFFFFFF,
// so crc32c of "123456789" is 0xE3069283. crc32c(b, crc32c(a)) is the CRC
// of a followed by b. Uses the processor's CRC32 instruction where there is
// one (x86-64 with SSE 4.2), a table otherwise; both give the same value.
std::uint32_t crc32c(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

// The same by the table alone, whatever the processor.
std::uint32_t crc32c_by_table(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

namespace detail {

// The CRC-32C register `c` (not inverted) carried over n bytes by the CRC32
// instruction (crc32c_sse42.cpp): only where cpu::has_sse42().
std::uint32_t crc_by_instruction(const std::uint8_t *p, std::size_t n, std::uint32_t c) noexcept;

}  // namespace detail

}  // namespace qv::core
