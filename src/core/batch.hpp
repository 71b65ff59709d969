// Sizes of the row-major arrays that carry many items in one call: a row per
// item (a state, a tick vector, a step's flags or results, a distance's
// values per tier).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "core/error.hpp"

namespace qv::core {

inline constexpr const char *kBatchSizeRule = "item count * row length overflow";
inline constexpr const char *kBatchOverlapRule = "batch output overlaps an input";

// The element count of `items` rows of `row_length` elements each, or
// InvalidArgument (kBatchSizeRule) when it cannot be expressed in a size_t.
// A count is never wrapped.
inline Result<std::size_t> batch_elements(std::size_t items, std::size_t row_length) {
    if (row_length != 0 && items > SIZE_MAX / row_length)
        return CoreError::invalid_argument(kBatchSizeRule);
    return items * row_length;
}

// InvalidArgument (kBatchOverlapRule) when the part of `out` a batch writes
// shares a byte with an input it reads: row k of the output could then
// change an item the batch has not read yet. Empty arrays share nothing.
template <class Out, class In>
Result<void> check_apart(std::span<const Out> out, std::span<const In> in) {
    if (out.empty() || in.empty()) return success();
    // An array's end, or the end of the address space for a count no
    // array can have (its byte count would wrap).
    const auto end = [](const auto &array) {
        using T = typename std::remove_reference_t<decltype(array)>::element_type;
        const auto begin = reinterpret_cast<std::uintptr_t>(array.data());
        const std::uintptr_t room = UINTPTR_MAX - begin;
        return array.size() > room / sizeof(T) ? UINTPTR_MAX : begin + array.size() * sizeof(T);
    };
    const auto out_begin = reinterpret_cast<std::uintptr_t>(out.data());
    const auto in_begin = reinterpret_cast<std::uintptr_t>(in.data());
    if (out_begin < end(in) && in_begin < end(out))
        return CoreError::invalid_argument(kBatchOverlapRule);
    return success();
}

}  // namespace qv::core
