// Support for the snapshot harnesses (fuzz_*_snapshot.cpp). Each takes its
// input as a snapshot of one kind and loads it twice: as it is, and
// "resealed" (the header's body length and the trailing CRC-32C rewritten
// to fit the bytes), so that mutations of a real snapshot also reach the
// checks of the contents behind the checksum. Every load must either make a
// handle that saves back to exactly the bytes it was loaded from, or refuse
// with status 2 and one of the documented texts, leaving the out-pointer
// NULL.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "harness.hpp"

namespace qvfuzz {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kHeaderBytes = 24;

// CRC-32C bit by bit: the harness's own, not the library's.
QVF_UNTRACED inline std::uint32_t reference_crc(const std::uint8_t *p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int b = 0; b < 8; ++b) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1u)));
    }
    return ~c;
}

// The input with its body length and checksum fitted to its size; the
// input itself when it is too short to hold a header and a checksum.
QVF_UNTRACED inline Bytes resealed(Bytes b) {
    if (b.size() < kHeaderBytes + 4) return b;
    const std::uint64_t body = b.size() - kHeaderBytes - 4;
    for (int i = 0; i < 8; ++i) b[16 + i] = static_cast<std::uint8_t>(body >> (8 * i));
    const std::uint32_t crc = reference_crc(b.data(), b.size() - 4);
    for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return b;
}

// The frame's refusals, which every kind can meet.
inline const std::initializer_list<const char *> kFrameTexts = {
    "snapshot: wrong magic",       "snapshot: truncated",
    "snapshot: unknown version",   "snapshot: unknown kind",
    "snapshot: wrong kind",        "snapshot: bytes after the end",
    "snapshot: checksum mismatch", "snapshot: lengths do not add up",
    "snapshot: no tiers"};

// The bytes this library saves for a snapshot it loaded: the same, in the
// newest format version. A version-1 snapshot becomes version 2: only the
// version changes, and in a coverage meter's body the two fields that name
// the metric (version 1: the metric, 2 for a caller's function, and a
// reserved 0; version 2: the measure, 1 for a caller's function, and the
// metric's code, which is the version-1 id for both built-in metrics).
QVF_UNTRACED inline Bytes in_newest_version(Bytes b) {
    if (b.size() < kHeaderBytes + 4 || b[8] != 1) return b;
    b[8] = 2;
    if (b[12] == 1 && b.size() >= kHeaderBytes + 24 + 4) {
        std::uint8_t *const fields = b.data() + kHeaderBytes + 16;
        const bool caller = fields[0] == 2;
        const std::uint8_t metric = fields[0];
        fields[0] = caller ? 1 : 0;
        fields[4] = caller ? 0 : metric;
    }
    const std::uint32_t crc = reference_crc(b.data(), b.size() - 4);
    for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return b;
}

// Checks a load's answer: `made` is the handle (NULL unless status 0).
// Returns whether a handle was made.
template <class Handle>
bool check_load(Channel &ch, const char *name, Status status, Handle *made,
                std::initializer_list<const char *> kind_texts) {
    if (status == QV_STATUS_OK) {
        ch.expect(name, status, Outcome::ok());
        QVF_CHECK(made != nullptr, std::string(name) + " succeeded without a handle");
        return true;
    }
    const std::string text = Channel::read();
    bool documented = false;
    for (const char *t : kFrameTexts) documented = documented || text == t;
    for (const char *t : kind_texts) documented = documented || text == t;
    QVF_CHECK(documented, std::string(name) + " refused with " + quoted(text));
    ch.expect(name, status, Outcome::invalid(text));
    QVF_CHECK(made == nullptr, std::string(name) + " refused but left a handle");
    return false;
}

// Saves a handle through the size query and checks the bytes are `expected`
// in the newest version.
template <class Handle>
void check_resave(Channel &ch, const char *name,
                  Status (*save)(const Handle *, uint8_t *, size_t, size_t *), const Handle *h,
                  const Bytes &loaded) {
    const Bytes expected = in_newest_version(loaded);
    std::size_t needed = 0;
    const Status query = save(h, nullptr, 0, &needed);
    ch.expect(name, query, Outcome::too_small(expected.size(), 0));
    QVF_CHECK(needed == expected.size(), std::string(name) + " needs " + std::to_string(needed) +
                                             " bytes, the snapshot has " +
                                             std::to_string(expected.size()));
    Buffer<std::uint8_t> out(needed + 1);
    std::size_t written = 0;
    ch.expect(name, save(h, out.ptr(), needed + 1, &written), Outcome::ok());
    QVF_CHECK(written == needed && std::equal(expected.begin(), expected.end(), out.ptr()),
              std::string(name) + " saved other bytes than it was loaded from");
    QVF_CHECK(out.intact(needed), std::string(name) + " wrote past the snapshot");
}

}  // namespace qvfuzz
