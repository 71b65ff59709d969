// A tier's member list: the store indices of its members in admission
// order, kept in chunks so that a long list grows without copying what it
// holds and with little spare room, however many tiers a meter keeps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace qv::core {

// A stored state's index in a tier's member list. Four bytes: a meter keeps
// one per tier that lists a state. Its store is full at kMaxStored states
// (the last has index 2^32 - 1); storing one more throws.
using MemberIndex = std::uint32_t;
inline constexpr std::size_t kMaxStored = std::size_t{UINT32_MAX} + 1;

// Member p lives in chunk p / kChunk at p % kChunk. The first chunk starts
// small and doubles, copied, up to a whole chunk, so a short list costs what
// a vector of it would; after that every chunk is whole and is never moved.
// A list thus holds at most one chunk of spare room, and growing copies at
// most kChunk indices.
//
// Appending is in two steps, as for every array a meter appends to: room()
// makes what must be made (a chunk, a longer chunk table) beside the list,
// throwing with the list untouched when memory cannot be had; take() puts
// it in place and cannot fail; push_back() then appends, which cannot fail.
class MemberList;

// A member list as a search reads it: its chunk table, its length and its
// newest member, held in registers across the members.
class MemberView {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    inline MemberIndex operator[](std::size_t p) const;
    MemberIndex back() const { return back_; }

private:
    friend class MemberList;
    MemberView(const std::unique_ptr<MemberIndex[]> *chunks, std::size_t size, MemberIndex back)
        : chunks_(chunks), size_(size), back_(back) {}
    const std::unique_ptr<MemberIndex[]> *chunks_;
    std::size_t size_;
    MemberIndex back_;
};

class MemberList {
public:
    static constexpr std::size_t kChunkBits = 8;
    static constexpr std::size_t kChunk = std::size_t{1} << kChunkBits;
    static constexpr std::size_t kFirstRoom = 4;  // the first chunk's least room

    MemberList() = default;
    // A copy with room for just its members (to the next chunk).
    MemberList(const MemberList &other);
    MemberList &operator=(const MemberList &other) {
        if (this != &other) *this = MemberList(other);
        return *this;
    }
    // A list moved from is left empty.
    MemberList(MemberList &&other) noexcept
        : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)), back_(std::exchange(other.back_, 0)) {}
    MemberList &operator=(MemberList &&other) noexcept {
        if (this == &other) return *this;
        chunks_ = std::move(other.chunks_);
        other.chunks_.clear();
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        back_ = std::exchange(other.back_, 0);
        return *this;
    }
    ~MemberList() = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    MemberIndex operator[](std::size_t p) const { return view()[p]; }
    MemberIndex back() const { return back_; }
    MemberView view() const { return MemberView(chunks_.data(), size_, back_); }
    // The indices the list has room for.
    std::size_t capacity() const { return capacity_; }
    // The memory the list holds: its chunks and its chunk table.
    std::size_t bytes() const {
        return capacity_ * sizeof(MemberIndex) + chunks_.capacity() * sizeof(chunks_[0]);
    }

    class Room {
        friend class MemberList;
        std::unique_ptr<MemberIndex[]> chunk_;  // the next chunk, or the first one grown
        std::size_t chunk_room_ = 0;
        std::vector<std::unique_ptr<MemberIndex[]>> table_;  // a longer table, when one is needed
    };
    bool has_room() const { return size_ < capacity_; }
    // Room for one more member; nothing to take when the list has room.
    Room room() const;
    void take(Room &&room) noexcept;
    // Appends `k`; the list has room (has_room(), or take() since).
    void push_back(MemberIndex k) noexcept {
        chunks_[size_ >> kChunkBits][size_ & (kChunk - 1)] = k;
        ++size_;
        back_ = k;
    }
    // Room for `count` members in all, on an empty list: the first chunk
    // sized to them (up to a whole chunk), whole chunks after it. Throws,
    // with the list still empty, when memory cannot be had.
    void reserve(std::size_t count);

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = MemberIndex;
        using difference_type = std::ptrdiff_t;
        using pointer = const MemberIndex *;
        using reference = MemberIndex;
        const_iterator() = default;
        const_iterator(const MemberList *list, std::size_t p) : list_(list), p_(p) {}
        MemberIndex operator*() const { return (*list_)[p_]; }
        const_iterator &operator++() {
            ++p_;
            return *this;
        }
        const_iterator operator++(int) {
            const const_iterator before = *this;
            ++p_;
            return before;
        }
        bool operator==(const const_iterator &other) const { return p_ == other.p_; }

    private:
        const MemberList *list_ = nullptr;
        std::size_t p_ = 0;
    };
    using iterator = const_iterator;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    friend bool operator==(const MemberList &a, const MemberList &b);

private:
    // Invariants: with one chunk, capacity_ is its room (at most kChunk);
    // with more, every chunk is whole and capacity_ is their room together.
    std::vector<std::unique_ptr<MemberIndex[]>> chunks_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    MemberIndex back_ = 0;  // the newest member, read by every lookup
};

MemberIndex MemberView::operator[](std::size_t p) const {
    return chunks_[p >> MemberList::kChunkBits][p & (MemberList::kChunk - 1)];
}

}  // namespace qv::core
