/*
 * Frames snapshot bodies. snapshot_bytes_for sizes the whole array, begin_snapshot writes the
 * header and returns a writer for the body, and seal_snapshot stores the CRC-32C once the body is
 * complete. open_snapshot makes the frame's checks in a fixed order and returns the body with its
 * version.
 */
#include "core/snapshot/format.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/snapshot/crc32c.hpp"

namespace qv::core {

using snapshot_bytes::load;

// Throws when the body size was already inexpressible or when adding the header and trailer
// overflows.
std::size_t snapshot_bytes_for(bool found, std::size_t body) {
    std::size_t total = 0;
    if (!found || !size_sum(body, kSnapshotHeaderBytes + kSnapshotTrailerBytes, total))
        throw std::length_error("snapshot size is not expressible");
    return total;
}

snapshot_bytes::Writer begin_snapshot(std::span<std::uint8_t> out, SnapshotKind kind) {
    std::memcpy(out.data(), kSnapshotMagic, sizeof kSnapshotMagic);
    snapshot_bytes::Writer header(out.subspan(sizeof kSnapshotMagic));
    header.put(kSnapshotVersion);
    header.put(static_cast<std::uint32_t>(kind));
    // The stored length is whatever lies between the header and the trailer, so out must have
    // exactly the size snapshot_bytes_for gave.
    header.put(static_cast<std::uint64_t>(out.size() - kSnapshotHeaderBytes - kSnapshotTrailerBytes));
    return snapshot_bytes::Writer(out.subspan(kSnapshotHeaderBytes));
}

void seal_snapshot(std::span<std::uint8_t> out) noexcept {
    // The checksum covers every byte before the trailer.
    const std::size_t covered = out.size() - kSnapshotTrailerBytes;
    snapshot_bytes::store(out.data() + covered, crc32c(out.first(covered)));
}

Result<SnapshotBody> open_snapshot(std::span<const std::uint8_t> data, SnapshotKind kind) {
    // A short input that matches the magic as far as it goes, or an empty one, is refused below as
    // truncated instead.
    const std::size_t magic_present = std::min(data.size(), sizeof kSnapshotMagic);
    if (magic_present > 0 && std::memcmp(data.data(), kSnapshotMagic, magic_present) != 0)
        return refuse(kSnapshotWrongMagic);
    if (data.size() < kSnapshotHeaderBytes) return refuse(kSnapshotTruncated);

    const std::uint8_t *header = data.data() + sizeof kSnapshotMagic;
    const auto version = load<std::uint32_t>(header);
    const auto stored_kind = load<std::uint32_t>(header + 4);
    const auto body_length = load<std::uint64_t>(header + 8);
    if (version == 0 || version > kSnapshotVersion) return refuse(kSnapshotUnknownVersion);
    if (stored_kind < static_cast<std::uint32_t>(SnapshotKind::CoverageMeter) ||
        stored_kind > static_cast<std::uint32_t>(SnapshotKind::PromotionCounter))
        return refuse(kSnapshotUnknownKind);
    if (stored_kind != static_cast<std::uint32_t>(kind)) return refuse(kSnapshotWrongKind);

    // Example: 100 bytes leave 72 for the body; a stored length above 72 is truncated, and one
    // below it leaves trailing bytes.
    const std::size_t after_header = data.size() - kSnapshotHeaderBytes;
    if (after_header < kSnapshotTrailerBytes || body_length > after_header - kSnapshotTrailerBytes)
        return refuse(kSnapshotTruncated);
    if (body_length < after_header - kSnapshotTrailerBytes) return refuse(kSnapshotTrailingBytes);

    const std::size_t covered = data.size() - kSnapshotTrailerBytes;
    if (crc32c(data.first(covered)) != load<std::uint32_t>(data.data() + covered))
        return refuse(kSnapshotChecksum);
    return SnapshotBody{version,
                        data.subspan(kSnapshotHeaderBytes, static_cast<std::size_t>(body_length))};
}

}  // namespace qv::core
