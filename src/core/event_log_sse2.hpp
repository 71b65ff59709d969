// The event log's participation bits with SSE2 (every x86-64), beside
// their portable twins (event_log_bits.hpp); test_event_log holds them
// equal. Elsewhere only the portable forms exist.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace qv::core::detail {

// copy_ticks_from(0, ...) for the ticks before the last multiple of four:
// returns that multiple, with `staged` moved past the bytes stored and
// `bits` holding those of a last group of four. Inline: the body of every
// append.
template <std::size_t kBlock>
[[gnu::always_inline]] inline std::size_t copy_ticks_sse2(const double *from, double *row,
                                                          std::size_t count, std::uint8_t *&staged,
                                                          unsigned &bits) noexcept {
    std::size_t t = 0;
    // 0 < x is false for NaN, as x > 0 is. A compare's two 64-bit masks
    // become two 32-bit ones beside those of the next pair of ticks; eight
    // ticks' masks are narrowed to bytes, whose tops movemask reads.
    const __m128d zero = _mm_setzero_pd();
    const auto four = [&](std::size_t i) {
        const __m128d a = _mm_loadu_pd(from + i), b = _mm_loadu_pd(from + i + 2);
        _mm_storeu_pd(row + i, a);
        _mm_storeu_pd(row + i + 2, b);
        return _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(_mm_cmplt_pd(zero, a)),
                                               _mm_castpd_ps(_mm_cmplt_pd(zero, b)),
                                               _MM_SHUFFLE(2, 0, 2, 0)));
    };
    for (; t + 8 <= count; t += 8, staged += kBlock) {
        const __m128i words = _mm_packs_epi32(four(t), four(t + 4));
        *staged = static_cast<std::uint8_t>(_mm_movemask_epi8(_mm_packs_epi16(words, words)));
    }
    if (t + 4 <= count) {
        bits = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(four(t))));
        t += 4;
    }
    return t;
}

// staged_word_portable with SSE2.
template <std::size_t kBlock>
std::uint64_t staged_word_sse2(const std::uint8_t *bytes, unsigned bit) noexcept {
    std::uint64_t word = 0;
    // Each byte's bit moved to its top, where movemask reads it (a 16-bit
    // shift carries nothing into the top of the byte above).
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(7 - bit));
    for (unsigned i = 0; i < kBlock / 16; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 16 * i));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_sll_epi16(v, shift)));
        word |= static_cast<std::uint64_t>(mask) << (16 * i);
    }
    return word;
}

// staged_words_portable with SSE2.
template <std::size_t kBlock>
void staged_words_sse2(const std::uint8_t *bytes, std::uint64_t (&words)[8]) noexcept {
    // The bytes' top bits are tier 8 * column + 7's; adding each byte to
    // itself moves the next lower bit to the top (nothing carries into the
    // byte above).
    static_assert(kBlock == 64);
    const auto *const at = reinterpret_cast<const __m128i *>(bytes);
    __m128i v0 = _mm_loadu_si128(at), v1 = _mm_loadu_si128(at + 1), v2 = _mm_loadu_si128(at + 2),
            v3 = _mm_loadu_si128(at + 3);
    const auto top_bits = [](__m128i v) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
    };
    for (unsigned b = 8; b-- > 0;) {
        words[b] = top_bits(v0) | top_bits(v1) << 16 | top_bits(v2) << 32 | top_bits(v3) << 48;
        v0 = _mm_add_epi8(v0, v0);
        v1 = _mm_add_epi8(v1, v1);
        v2 = _mm_add_epi8(v2, v2);
        v3 = _mm_add_epi8(v3, v3);
    }
}

}  // namespace qv::core::detail
#endif
