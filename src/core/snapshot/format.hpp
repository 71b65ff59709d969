// The frame every snapshot shares (docs/snapshot-format.md): a header with
// the magic, the format version, the kind of handle and the body's length,
// the body, and a CRC-32C of everything before it. Fields are little-endian
// and fixed-width.
//
// A snapshot is refused with a SnapshotRefusal error saying what is wrong;
// the loaders find every such fault before they allocate anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "core/error.hpp"
#include "core/snapshot/bytes.hpp"

namespace qv::core {

enum class SnapshotKind : std::uint32_t {
    CoverageMeter = 1,
    EventLog = 2,
    PromotionCounter = 3,
};

// The version this library writes; it reads every version from 1 up to it.
// Version 2 changed only the coverage meter's body (meter_snapshot.cpp).
inline constexpr std::uint32_t kSnapshotVersion = 2;
inline constexpr std::uint8_t kSnapshotMagic[8] = {'Q', 'V', 'S', 'N', 'A', 'P', '\r', '\n'};
inline constexpr std::size_t kSnapshotHeaderBytes = 24;  // magic, version, kind, body length
inline constexpr std::size_t kSnapshotTrailerBytes = 4;  // CRC-32C

// The frame's checks, in the order they are made. A refusal is a
// SnapshotRefusal error: its text is "snapshot: " and the rule's.
inline constexpr Rule kSnapshotWrongMagic{"wrong magic", Reason::SnapshotWrongMagic};
inline constexpr Rule kSnapshotTruncated{"truncated", Reason::SnapshotTruncated};
inline constexpr Rule kSnapshotUnknownVersion{"unknown version", Reason::SnapshotUnknownVersion};
inline constexpr Rule kSnapshotUnknownKind{"unknown kind", Reason::SnapshotUnknownKind};
inline constexpr Rule kSnapshotWrongKind{"wrong kind", Reason::SnapshotWrongKind};
inline constexpr Rule kSnapshotTrailingBytes{"bytes after the end", Reason::SnapshotTrailingBytes};
inline constexpr Rule kSnapshotChecksum{"checksum mismatch", Reason::SnapshotChecksum};
// A body whose counts do not add up to its length.
inline constexpr Rule kSnapshotSizes{"lengths do not add up", Reason::SnapshotLengths};
inline constexpr Rule kSnapshotNoTiers{"no tiers", Reason::SnapshotNoTiers};

inline CoreError refuse(const Rule &rule) { return CoreError::snapshot_refusal(rule); }

// a * b and a + b on sizes, false when the result cannot be expressed.
inline bool size_product(std::size_t a, std::size_t b, std::size_t &out) {
    return !__builtin_mul_overflow(a, b, &out);
}
inline bool size_sum(std::size_t a, std::size_t b, std::size_t &out) {
    return !__builtin_add_overflow(a, b, &out);
}

// The bytes of a snapshot whose body has the length `body` found, false
// when it cannot be expressed: a size that cannot be expressed throws
// std::length_error, the one internal fault of saving.
std::size_t snapshot_bytes_for(bool found, std::size_t body);

// Writes the header into `out` (exactly snapshot_bytes_for(body) bytes) and
// returns a writer at the start of the body; seal_snapshot then writes the
// checksum once the body is complete.
snapshot_bytes::Writer begin_snapshot(std::span<std::uint8_t> out, SnapshotKind kind);
void seal_snapshot(std::span<std::uint8_t> out) noexcept;

// Checks the frame in this order: the magic (as far as the bytes go), the
// header's presence, the version, the kind (known, then the one expected),
// the body's length against the bytes present, the checksum. Returns the
// body and its version.
struct SnapshotBody {
    std::uint32_t version;
    std::span<const std::uint8_t> bytes;
};
Result<SnapshotBody> open_snapshot(std::span<const std::uint8_t> data, SnapshotKind kind);

}  // namespace qv::core
