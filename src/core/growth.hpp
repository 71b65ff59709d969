// Growth of arrays that must stay exactly as they were when growing fails:
// the bigger array is made beside the old one, filled with a copy of its
// elements, and taken only once every array an operation needs has been
// made. Taking cannot fail, so a refused allocation changes nothing, not
// even the memory an object holds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv::core {

// How far an array grows past what it needs when it must grow. Doubling
// copies each element about once; an array kept many times over (one per
// tier of a meter) grows by an eighth of its size instead, so that its spare
// room, multiplied by the tiers, stays small: about 6% of what it holds on
// average against about 40%, for about eight copies of each element.
enum class Growth { doubling, eighth };

// A replacement for `v` with room for `extra` (> 0) more elements, grown
// geometrically by `growth`; an array without any room (capacity 0) when
// `v` has the room already. Throws when the room cannot be had; `v` is not
// touched.
template <class T>
[[gnu::noinline]] std::vector<T> bigger_copy(const std::vector<T> &v, std::size_t extra, Growth growth);

template <class T>
[[gnu::always_inline]] inline std::vector<T> grown_copy(const std::vector<T> &v, std::size_t extra,
                                                        Growth growth = Growth::doubling) {
    static_assert(std::is_trivially_copyable_v<T>, "copying the elements must not fail");
    if (v.capacity() - v.size() >= extra) return std::vector<T>();  // the common case, inline
    return bigger_copy(v, extra, growth);
}

// The fewest elements an eighth's growth adds, so that short arrays do not
// grow one element at a time.
inline constexpr std::size_t kLeastEighthStep = 8;

// grown_copy when `v` lacks the room.
template <class T>
std::vector<T> bigger_copy(const std::vector<T> &v, std::size_t extra, Growth growth) {
    const std::size_t size = v.size();
    const std::size_t most = v.max_size();
    if (extra > most - size) throw std::length_error("array size is not expressible");
    const std::size_t step = growth == Growth::doubling ? size : size / 8 + kLeastEighthStep;
    const std::size_t grown = step <= most - size ? size + step : most;
    std::vector<T> bigger;
    bigger.reserve(std::max(size + extra, grown));
    bigger.assign(v.begin(), v.end());
    return bigger;
}

// Replaces `v` by a replacement grown_copy made, if it made one.
template <class T>
void take_grown(std::vector<T> &v, std::vector<T> &&bigger) noexcept {
    if (bigger.capacity() != 0) v.swap(bigger);
}

}  // namespace qv::core
