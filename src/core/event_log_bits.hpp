// The event log's participation bits, one element at a time: the portable
// twins of the SSE2 forms in event_log_sse2.hpp (test_event_log holds them
// equal). A tick above zero marks its tier's participation; the staged
// block keeps one byte per event and column of eight tiers, every `kBlock`
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::core::detail {

// Copies ticks [t, count) of `from` to `row` and stores their participation
// bits, eight tiers to a byte, one byte every kBlock from `staged`; `bits`
// holds those of ticks t - t % 8 .. t - 1 not yet stored. Inline: it is the
// tail of every append.
template <std::size_t kBlock>
[[gnu::always_inline]] inline void copy_ticks_from(std::size_t t, const double *from, double *row,
                                                   std::size_t count, std::uint8_t *staged,
                                                   unsigned bits) noexcept {
    for (; t < count; ++t) {
        const double tick = from[t];
        row[t] = tick;
        bits |= static_cast<unsigned>(tick > 0.0) << (t % 8);
        if (t % 8 == 7) {
            *staged = static_cast<std::uint8_t>(bits);
            staged += kBlock;
            bits = 0;
        }
    }
    if (count % 8 != 0) *staged = static_cast<std::uint8_t>(bits);
}

// Bit `bit` of each of the kBlock bytes from `bytes`, byte e's as bit e.
template <std::size_t kBlock>
std::uint64_t staged_word_portable(const std::uint8_t *bytes, unsigned bit) noexcept {
    std::uint64_t word = 0;
    for (std::size_t e = 0; e < kBlock; ++e)
        word |= static_cast<std::uint64_t>(bytes[e] >> bit & 1) << e;
    return word;
}

// staged_word_portable of every bit b of the bytes, into words[b].
template <std::size_t kBlock>
void staged_words_portable(const std::uint8_t *bytes, std::uint64_t (&words)[8]) noexcept {
    for (unsigned b = 0; b < 8; ++b) words[b] = staged_word_portable<kBlock>(bytes, b);
}

}  // namespace qv::core::detail
