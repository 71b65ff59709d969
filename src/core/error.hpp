// Failure values of the numeric core and the tagged result type that carries
// them. The core never throws for a rule violation: every rule failure is a
// CoreError returned by value. Exceptions inside the library only ever mean
// an internal fault (including an allocation that cannot be had). Which
// status code reports each kind is the C interface's business
// (ffi/status.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qv::core {

enum class ErrorKind : std::uint8_t {
    EmptyLadder,
    InvalidTier,
    BufferTooSmall,
    ShapeMismatch,
    InvalidArgument,
};

// `text` is the reason (InvalidTier, InvalidArgument) or the name
// (ShapeMismatch); it always points to a string literal in the library.
struct CoreError {
    ErrorKind kind = ErrorKind::EmptyLadder;
    const char *text = "";
    std::size_t first = 0;   // tier_index, need or expected
    std::size_t second = 0;  // got

    static CoreError empty_ladder() { return {ErrorKind::EmptyLadder, "", 0, 0}; }
    static CoreError invalid_tier(std::size_t index, const char *reason) {
        return {ErrorKind::InvalidTier, reason, index, 0};
    }
    static CoreError buffer_too_small(std::size_t need, std::size_t got) {
        return {ErrorKind::BufferTooSmall, "", need, got};
    }
    static CoreError shape_mismatch(const char *name, std::size_t expected, std::size_t got) {
        return {ErrorKind::ShapeMismatch, name, expected, got};
    }
    static CoreError invalid_argument(const char *reason) {
        return {ErrorKind::InvalidArgument, reason, 0, 0};
    }

    // The fixed text form of the error.
    std::string message() const;

    friend bool operator==(const CoreError &, const CoreError &) = default;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(CoreError error) : v_(std::in_place_index<1>, error) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() { return std::get<0>(v_); }
    const T &value() const { return std::get<0>(v_); }
    T &operator*() { return value(); }
    const T &operator*() const { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    const CoreError &error() const { return std::get<1>(v_); }

private:
    std::variant<T, CoreError> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(CoreError error) : e_(error) {}

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }
    const CoreError &error() const { return *e_; }

private:
    std::optional<CoreError> e_;
};

inline Result<void> success() { return {}; }

}  // namespace qv::core
