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

// Which failure a CoreError is, one value per text form, numbered as the
// C interface's QV_REASON_ constants (ffi/status.hpp holds the two lists
// equal). A number, once given, is never reused.
enum class Reason : std::uint32_t {
    None = 0,
    NullPointer = 1,
    BufferTooSmall = 2,
    Panic = 3,
    EmptyLadder = 4,
    ShapeTickVector = 10,
    ShapeEventFlags = 11,
    ShapeCoverageState = 12,
    ShapeCoverageAdmitted = 13,
    TierEpsilon = 20,
    TierDelta = 21,
    TierEpsilonBelowDelta = 22,
    TierP = 23,
    TierEpsilonRef = 24,
    TierEpsilonIncreasing = 25,
    TierDeltaIncreasing = 26,
    AbsoluteLen = 40,
    UnknownMetric = 41,
    Distance = 42,
    Ratio = 43,
    GateSharpness = 44,
    UnknownNormalization = 45,
    CoverageEpsilon = 46,
    EventIndex = 47,
    EventTier = 48,
    EventIndexOrTier = 49,
    PromotionQuota = 50,
    PromotionDepth = 51,
    RowsCols = 52,
    RowsColsOverflow = 53,
    ArrayBytes = 54,
    ConsensusWeight = 55,
    ConsensusTotal = 56,
    NoWeight = 57,
    LearningRate = 58,
    Floor = 59,
    WeightResidual = 60,
    BatchSize = 61,
    BatchOverlap = 62,
    SummaryOverlap = 63,
    CoverageDimension = 80,
    CoverageAbsoluteDimension = 81,
    CoverageUnknownMetric = 82,
    PathLength = 83,
    SnapshotWrongMagic = 100,
    SnapshotTruncated = 101,
    SnapshotUnknownVersion = 102,
    SnapshotUnknownKind = 103,
    SnapshotWrongKind = 104,
    SnapshotTrailingBytes = 105,
    SnapshotChecksum = 106,
    SnapshotLengths = 107,
    SnapshotNoTiers = 108,
    SnapshotDimension = 109,
    SnapshotUnknownMetric = 110,
    SnapshotReserved = 111,
    SnapshotAbsoluteDimension = 112,
    SnapshotNeedsFunction = 113,
    SnapshotNeedsNoFunction = 114,
    SnapshotEpsilon = 115,
    SnapshotObservations = 116,
    SnapshotLastObservation = 117,
    SnapshotUnlisted = 118,
    SnapshotStrayTier = 119,
    SnapshotTierEvents = 120,
    SnapshotQuota = 121,
    SnapshotCount = 122,
};

// A rule of the library: its text, and the reason  a
// failure of it is reported with. A rule is reported in one form only, so
// a reason stands for exactly one text form. Rules live in core as
// k...Rule constants beside the check they name.
struct Rule {
    const char *text;
    Reason reason;
};

enum class ErrorKind : std::uint8_t {
    EmptyLadder,
    InvalidTier,
    BufferTooSmall,
    ShapeMismatch,
    InvalidArgument,
    StandAlone,       // a rule text on its own
    SnapshotRefusal,  // a refused snapshot: "snapshot: " and the rule text
};

// `text` is the reason (InvalidTier, InvalidArgument, StandAlone,
// SnapshotRefusal) or the name (ShapeMismatch); it always points to a
// string literal in the library. `reason` says which failure it is.
struct CoreError {
    ErrorKind kind = ErrorKind::EmptyLadder;
    Reason reason = Reason::EmptyLadder;
    const char *text = "";
    std::size_t first = 0;   // tier_index, need or expected
    std::size_t second = 0;  // got

    static CoreError empty_ladder() { return {ErrorKind::EmptyLadder, Reason::EmptyLadder, "", 0, 0}; }
    static CoreError invalid_tier(std::size_t index, const Rule &rule) {
        return {ErrorKind::InvalidTier, rule.reason, rule.text, index, 0};
    }
    static CoreError buffer_too_small(std::size_t need, std::size_t got) {
        return {ErrorKind::BufferTooSmall, Reason::BufferTooSmall, "", need, got};
    }
    static CoreError shape_mismatch(const Rule &name, std::size_t expected, std::size_t got) {
        return {ErrorKind::ShapeMismatch, name.reason, name.text, expected, got};
    }
    static CoreError invalid_argument(const Rule &rule) {
        return {ErrorKind::InvalidArgument, rule.reason, rule.text, 0, 0};
    }
    static CoreError stand_alone(const Rule &rule) {
        return {ErrorKind::StandAlone, rule.reason, rule.text, 0, 0};
    }
    static CoreError snapshot_refusal(const Rule &rule) {
        return {ErrorKind::SnapshotRefusal, rule.reason, rule.text, 0, 0};
    }

    // Whether the text names an index (`first`).
    bool names_index() const { return kind == ErrorKind::InvalidTier; }
    // Whether the text is a fixed prefix and `text`, with no number: it is
    // then formed without allocating.
    bool fixed() const { return kind == ErrorKind::StandAlone || kind == ErrorKind::SnapshotRefusal; }
    const char *prefix() const { return kind == ErrorKind::SnapshotRefusal ? "snapshot: " : ""; }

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
