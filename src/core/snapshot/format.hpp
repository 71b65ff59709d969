// The frame every snapshot shares (docs/snapshot-format.md): a header with
// the magic, the format version, the kind of handle and the body's length,
// the body, and a CRC-32C of everything before it. Fields are little-endian
// and fixed-width.
//
// A snapshot is refused with a bare text saying what is wrong; the loaders
// find every such fault before they allocate anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>

#include "core/snapshot/bytes.hpp"

namespace qv::core {

enum class SnapshotKind : std::uint32_t {
    CoverageMeter = 1,
    EventLog = 2,
    PromotionCounter = 3,
};

// The version this library writes; it reads every version from 1 up to it.
inline constexpr std::uint32_t kSnapshotVersion = 1;
inline constexpr std::uint8_t kSnapshotMagic[8] = {'Q', 'V', 'S', 'N', 'A', 'P', '\r', '\n'};
inline constexpr std::size_t kSnapshotHeaderBytes = 24;  // magic, version, kind, body length
inline constexpr std::size_t kSnapshotTrailerBytes = 4;  // CRC-32C

// Texts of the frame's checks, in the order they are made.
inline constexpr const char *kSnapshotWrongMagic = "snapshot: wrong magic";
inline constexpr const char *kSnapshotTruncated = "snapshot: truncated";
inline constexpr const char *kSnapshotUnknownVersion = "snapshot: unknown version";
inline constexpr const char *kSnapshotUnknownKind = "snapshot: unknown kind";
inline constexpr const char *kSnapshotWrongKind = "snapshot: wrong kind";
inline constexpr const char *kSnapshotTrailingBytes = "snapshot: bytes after the end";
inline constexpr const char *kSnapshotChecksum = "snapshot: checksum mismatch";
// A body whose counts do not add up to its length.
inline constexpr const char *kSnapshotSizes = "snapshot: lengths do not add up";
inline constexpr const char *kSnapshotNoTiers = "snapshot: no tiers";

// A snapshot that cannot be loaded: the rule it breaks, a bare text.
struct SnapshotRefusal {
    const char *text;
};

// What a loader gives: the value, or the refusal.
template <class T>
class [[nodiscard]] Loaded {
public:
    Loaded(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Loaded(SnapshotRefusal refusal) : v_(std::in_place_index<1>, refusal) {}

    explicit operator bool() const { return v_.index() == 0; }
    T &operator*() { return std::get<0>(v_); }
    T *operator->() { return &std::get<0>(v_); }
    const char *refusal() const { return std::get<1>(v_).text; }

private:
    std::variant<T, SnapshotRefusal> v_;
};

inline SnapshotRefusal refuse(const char *text) { return {text}; }

// a * b and a + b on sizes, false when the result cannot be expressed.
inline bool size_product(std::size_t a, std::size_t b, std::size_t &out) {
    return !__builtin_mul_overflow(a, b, &out);
}
inline bool size_sum(std::size_t a, std::size_t b, std::size_t &out) {
    return !__builtin_add_overflow(a, b, &out);
}

// The bytes of a snapshot with a body of `body_bytes`. A size that cannot
// be expressed throws std::length_error.
std::size_t snapshot_bytes_for(std::size_t body_bytes);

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
Loaded<SnapshotBody> open_snapshot(std::span<const std::uint8_t> data, SnapshotKind kind);

}  // namespace qv::core
