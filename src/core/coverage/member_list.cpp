/*
 * Implements copying, two-step growth and equality for the chunked member list. room() builds a
 * grown first chunk, or a new whole chunk plus a longer chunk table when the table is full,
 * without touching the list; take() then installs them without failing. reserve() sizes an empty
 * list up front, and the copy constructor relies on it.
 */
#include "core/coverage/member_list.hpp"

#include <algorithm>

namespace qv::core {

MemberList::MemberList(const MemberList &other) : MemberList() {
    reserve(other.size_);
    for (std::size_t c = 0; c * kChunk < other.size_; ++c) {
        // Only the last chunk may be partial: 300 members copy 256, then 44.
        const std::size_t n = std::min(kChunk, other.size_ - c * kChunk);
        std::copy(other.chunks_[c].get(), other.chunks_[c].get() + n, chunks_[c].get());
    }
    size_ = other.size_;
    back_ = other.back_;
}

MemberList::Room MemberList::room() const {
    Room room;
    if (has_room()) return room;
    if (capacity_ < kChunk) {
        // The first chunk grows, its members copied.
        room.chunk_room_ = std::min(kChunk, std::max(kFirstRoom, 2 * capacity_));
        room.chunk_.reset(new MemberIndex[room.chunk_room_]);
        if (size_ != 0) std::copy(chunks_[0].get(), chunks_[0].get() + size_, room.chunk_.get());
        if (chunks_.empty()) room.table_.reserve(1);
        return room;
    }
    room.chunk_room_ = kChunk;
    room.chunk_.reset(new MemberIndex[kChunk]);
    // A longer table is made only when the current one is full, so take() appends within capacity.
    if (chunks_.size() == chunks_.capacity()) room.table_.reserve(2 * chunks_.size());
    return room;
}

void MemberList::take(Room &&room) noexcept {
    if (!room.chunk_) return;
    if (room.table_.capacity() != 0) {
        for (auto &chunk : chunks_) room.table_.push_back(std::move(chunk));  // within capacity
        chunks_.swap(room.table_);
    }
    if (capacity_ < kChunk && !chunks_.empty()) {
        chunks_[0] = std::move(room.chunk_);  // the first chunk, grown
        capacity_ = room.chunk_room_;
    } else {
        chunks_.push_back(std::move(room.chunk_));  // within capacity
        // Here capacity_ below kChunk means the list had no chunk, so it counts as 0.
        capacity_ = (capacity_ < kChunk ? 0 : capacity_) + room.chunk_room_;
    }
}

void MemberList::reserve(std::size_t count) {
    if (count == 0) return;
    // For example, 300 gives two whole chunks, and 10 gives one chunk of 10.
    const std::size_t chunks = (count + kChunk - 1) >> kChunkBits;
    std::vector<std::unique_ptr<MemberIndex[]>> table;
    table.reserve(chunks);
    const std::size_t first = std::min(count, kChunk);
    table.emplace_back(new MemberIndex[first]);
    while (table.size() < chunks) table.emplace_back(new MemberIndex[kChunk]);
    chunks_.swap(table);
    capacity_ = chunks == 1 ? first : chunks * kChunk;
}

bool operator==(const MemberList &a, const MemberList &b) {
    // Only the members count; capacity and chunk layout are ignored.
    if (a.size_ != b.size_) return false;
    for (std::size_t p = 0; p < a.size_; ++p)
        if (a[p] != b[p]) return false;
    return true;
}

}  // namespace qv::core
