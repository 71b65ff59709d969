// Sizes of the row-major arrays that carry many items in one call: a row per
// item (a state, a tick vector, a step's flags or results, a distance's
// values per tier).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error.hpp"

namespace qv::core {

inline constexpr Rule kBatchSizeRule{"item count * row length overflow", Reason::BatchSize};
// A batch's output rows could change an item it has not read yet.
inline constexpr Rule kBatchOverlapRule{"batch output overlaps an input", Reason::BatchOverlap};

// The element count of `items` rows of `row_length` elements each, or
// InvalidArgument (kBatchSizeRule) when it cannot be expressed in a size_t.
// A count is never wrapped.
inline Result<std::size_t> batch_elements(std::size_t items, std::size_t row_length) {
    if (row_length != 0 && items > SIZE_MAX / row_length)
        return CoreError::invalid_argument(kBatchSizeRule);
    return items * row_length;
}

}  // namespace qv::core
