// CRC-32C (Castagnoli): the checksum of a snapshot.
#pragma once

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

}  // namespace qv::core
