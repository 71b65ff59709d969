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

// A replacement for `v` with room for `extra` (> 0) more elements, grown
// geometrically; an array without any room (capacity 0) when `v` has the
// room already. Throws when the room cannot be had; `v` is not touched.
template <class T>
[[gnu::noinline]] std::vector<T> bigger_copy(const std::vector<T> &v, std::size_t extra);

template <class T>
[[gnu::always_inline]] inline std::vector<T> grown_copy(const std::vector<T> &v, std::size_t extra) {
    static_assert(std::is_trivially_copyable_v<T>, "copying the elements must not fail");
    if (v.capacity() - v.size() >= extra) return std::vector<T>();  // the common case, inline
    return bigger_copy(v, extra);
}

// grown_copy when `v` lacks the room.
template <class T>
std::vector<T> bigger_copy(const std::vector<T> &v, std::size_t extra) {
    if (extra > v.max_size() - v.size()) throw std::length_error("array size is not expressible");
    const std::size_t doubled = v.size() <= v.max_size() / 2 ? 2 * v.size() : v.max_size();
    std::vector<T> bigger;
    bigger.reserve(std::max(v.size() + extra, doubled));
    bigger.assign(v.begin(), v.end());
    return bigger;
}

// Replaces `v` by a replacement grown_copy made, if it made one.
template <class T>
void take_grown(std::vector<T> &v, std::vector<T> &&bigger) noexcept {
    if (bigger.capacity() != 0) v.swap(bigger);
}

}  // namespace qv::core
