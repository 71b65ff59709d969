// Little-endian fixed-width fields in a byte array: the writer fills an
// array sized beforehand, the reader takes fields from the front of a span
// and says when there are not enough bytes left.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace qv::core::snapshot_bytes {

// Unsigned integers and doubles, stored as their bits, least significant
// byte first.
template <class T>
concept Field = std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double>;

template <Field T>
void store(std::uint8_t *at, T value) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &value, sizeof value);
    } else {
        using Bits =
            std::conditional_t<sizeof(T) == 8, std::uint64_t,
                               std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint16_t>>;
        const Bits bits = std::bit_cast<Bits>(value);
        for (std::size_t i = 0; i < sizeof bits; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

template <Field T>
T load(const std::uint8_t *at) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        T value;
        std::memcpy(&value, at, sizeof value);
        return value;
    } else {
        using Bits =
            std::conditional_t<sizeof(T) == 8, std::uint64_t,
                               std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint16_t>>;
        Bits bits = 0;
        for (std::size_t i = 0; i < sizeof bits; ++i) bits |= static_cast<Bits>(Bits{at[i]} << (8 * i));
        return std::bit_cast<T>(bits);
    }
}

// Writes fields one after the other into an array that has exactly the
// room they need (the caller sized it from the same counts).
class Writer {
public:
    explicit Writer(std::span<std::uint8_t> out) : at_(out.data()) {}

    template <Field T>
    void put(T value) noexcept {
        store(at_, value);
        at_ += sizeof value;
    }
    template <Field T>
    void put_all(std::span<const T> values) noexcept {
        if constexpr (std::endian::native == std::endian::little) {
            if (!values.empty()) std::memcpy(at_, values.data(), values.size_bytes());
            at_ += values.size_bytes();
        } else {
            for (T v : values) put(v);
        }
    }
    // `count` bytes, zeroed, for the caller to fill in place.
    std::uint8_t *zeros(std::size_t count) noexcept {
        std::uint8_t *start = at_;
        if (count > 0) std::memset(start, 0, count);
        at_ += count;
        return start;
    }
    std::uint8_t *position() const noexcept { return at_; }

private:
    std::uint8_t *at_;
};

// Takes fields from the front of a span. A take that does not fit returns
// false and takes nothing.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

    template <Field T>
    bool take(T &value) noexcept {
        if (in_.size() < sizeof(T)) return false;
        value = load<T>(in_.data());
        in_ = in_.subspan(sizeof(T));
        return true;
    }
    // The next `count` bytes, which the caller reads in place.
    bool take_bytes(std::size_t count, std::span<const std::uint8_t> &bytes) noexcept {
        if (in_.size() < count) return false;
        bytes = in_.first(count);
        in_ = in_.subspan(count);
        return true;
    }

private:
    std::span<const std::uint8_t> in_;
};

// Copies `out.size()` fields stored one after the other at `from`.
template <Field T>
void load_all(const std::uint8_t *from, std::span<T> out) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        if (!out.empty()) std::memcpy(out.data(), from, out.size_bytes());
    } else {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = load<T>(from + i * sizeof(T));
    }
}

}  // namespace qv::core::snapshot_bytes
