// Support shared by the libFuzzer harnesses.
//
// A harness decodes its input into a sequence of calls with hostile
// arguments and checks, after every call, what a host relies on:
//   - the status is one the export documents (255 only where the harness
//     asked for memory that cannot be had);
//   - after a failure the thread's text is that export's text for the
//     failure; after a success the text is the one from before (the harness
//     keeps a shadow copy of the thread's text in a Channel);
//   - outputs beyond the needed count, and outputs of failed calls, keep
//     their sentinel bytes (Buffer);
//   - handles agree with the harness's own model of them;
//   - nothing leaks (every handle is released before the input ends, and
//     LeakSanitizer runs after inputs that allocated more than they freed).
// A broken promise prints what was expected and aborts, which libFuzzer
// reports as a crash with the input that caused it.
//
// Adding an area: one fuzz/fuzz_<area>.cpp (a harness class run by
// run_input below) and a few seed inputs in fuzz/corpus/<area>/; CMake, the
// corpus test and fuzz/run pick both up by name.
//
// Input counts always describe real buffers, as a host's would: a harness
// passes a non-null array with count n only when it owns n elements there
// (Buffer allocates exactly n, so ASan catches any access beyond them).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane_ffi.h"

namespace qvfuzz {

// ---------------------------------------------------------------------------
// Broken promises

[[noreturn]] inline void broken(const char *file, int line, const std::string &what) {
    std::fprintf(stderr, "\n%s:%d: broken promise: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    std::abort();
}

#define QVF_CHECK(cond, what)                                                                  \
    do {                                                                                       \
        if (!(cond)) ::qvfuzz::broken(__FILE__, __LINE__, std::string(#cond " -- ") + (what)); \
    } while (0)

inline std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// For the harness's own reference computations: no coverage feedback or
// comparison tracing there, which would slow every input and steer the
// fuzzer by the harness's branches instead of the library's.
#define QVF_UNTRACED __attribute__((no_sanitize("coverage")))

// ---------------------------------------------------------------------------
// Hostile values

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// Sizes whose byte count cannot be expressed for any element type the
// library allocates (>= 2^60 elements): std::length_error before any
// allocation. Never smaller: a real allocation of that size would make
// AddressSanitizer abort the process instead of letting the library throw.
inline constexpr std::size_t kHugeCounts[] = {std::size_t{1} << 60,
                                              std::size_t{1} << 61,
                                              std::size_t{1} << 62,
                                              std::size_t{1} << 63,
                                              std::numeric_limits<std::size_t>::max() / 2,
                                              std::numeric_limits<std::size_t>::max() - 1,
                                              std::numeric_limits<std::size_t>::max()};

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : p_(data, size) {}

    bool more() { return p_.remaining_bytes() > 0; }
    bool flag() { return p_.ConsumeBool(); }
    // True about one time in `n`.
    bool rarely(unsigned n) { return p_.ConsumeIntegralInRange<unsigned>(0, n - 1) == 0; }
    unsigned op(unsigned count) { return p_.ConsumeIntegralInRange<unsigned>(0, count - 1); }
    std::size_t below(std::size_t n) { return p_.ConsumeIntegralInRange<std::size_t>(0, n - 1); }
    std::size_t upto(std::size_t n) { return p_.ConsumeIntegralInRange<std::size_t>(0, n); }
    std::uint64_t u64() { return p_.ConsumeIntegral<std::uint64_t>(); }
    std::uint32_t u32() { return p_.ConsumeIntegral<std::uint32_t>(); }

    template <class T>
    T pick(std::initializer_list<T> values) {
        return *(values.begin() + below(values.size()));
    }

    // A double that is often one a careless implementation gets wrong: NaN
    // of either sign, infinities, both zeros, subnormals, the extremes of the
    // finite range, neighbours of 1, or any bit pattern at all.
    double real() {
        switch (op(4)) {
        case 0:
            return pick<double>({0.0, -0.0, kNaN, -kNaN, kInf, -kInf, DBL_MAX, -DBL_MAX,
                                 std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::denorm_min(), DBL_MIN, -DBL_MIN, 1e308,
                                 1e-308, 1e200, -1e200, 1.0000000000000002, 0.9999999999999999,
                                 4503599627370497.0});
        case 1: return static_cast<double>(p_.ConsumeIntegralInRange<int>(-4, 16));
        case 2:
            return std::ldexp(static_cast<double>(p_.ConsumeIntegralInRange<int>(1, 64)),
                              p_.ConsumeIntegralInRange<int>(-8, 4));
        default: {
            const std::uint64_t bits = u64();
            double x;
            std::memcpy(&x, &bits, sizeof x);
            return x;
        }
        }
    }

    // A real number that is usually an ordinary positive value.
    double positive() {
        return rarely(4) ? real() : std::ldexp(1.0 + below(64), static_cast<int>(upto(8)) - 4);
    }

    std::size_t huge_count() {
        if (flag())
            return p_.ConsumeIntegralInRange<std::size_t>(std::size_t{1} << 60,
                                                          std::numeric_limits<std::size_t>::max());
        return *(std::begin(kHugeCounts) + below(std::size(kHugeCounts)));
    }

    // A capacity around `need`: just below, equal, just above, zero, or
    // anything small.
    std::size_t capacity_around(std::size_t need, std::size_t small_max = 16) {
        switch (op(4)) {
        case 0: return need > 0 ? need - 1 : 0;
        case 1: return need;
        case 2: return need + 1 + below(2);
        default: return rarely(3) ? 0 : upto(small_max);
        }
    }

    FuzzedDataProvider &provider() { return p_; }

private:
    FuzzedDataProvider p_;
};

// ---------------------------------------------------------------------------
// Output and input buffers

inline constexpr unsigned char kSentinelByte = 0xA5;

// Exactly `n` elements on the heap (a zero-size allocation for n = 0, so the
// pointer is real but has no room at all), or no buffer when `null` is set.
// Every byte starts as the sentinel.
template <class T>
class Buffer {
public:
    Buffer(std::size_t n, bool null = false) : n_(n) {
        if (!null) {
            data_.reset(new T[n]);
            if (n > 0) std::memset(static_cast<void *>(data_.get()), kSentinelByte, n * sizeof(T));
        }
    }
    T *ptr() { return data_.get(); }
    const T *ptr() const { return data_.get(); }
    std::size_t size() const { return n_; }
    bool null() const { return data_ == nullptr; }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }

    // Whether elements [from, to) still hold the sentinel.
    bool intact(std::size_t from = 0, std::size_t to = std::numeric_limits<std::size_t>::max()) const {
        if (data_ == nullptr) return true;
        to = to < n_ ? to : n_;
        const auto *bytes = reinterpret_cast<const unsigned char *>(data_.get());
        for (std::size_t b = from * sizeof(T); b < to * sizeof(T); ++b)
            if (bytes[b] != kSentinelByte) return false;
        return true;
    }

private:
    std::size_t n_;
    std::unique_ptr<T[]> data_;
};

// A scalar out-parameter that may be given as null; sentinel-filled.
template <class T>
struct Out {
    T value;
    bool null;
    explicit Out(bool is_null) : null(is_null) {
        std::memset(static_cast<void *>(&value), kSentinelByte, sizeof value);
    }
    T *ptr() { return null ? nullptr : &value; }
    bool intact() const {
        const auto *bytes = reinterpret_cast<const unsigned char *>(&value);
        for (std::size_t b = 0; b < sizeof value; ++b)
            if (bytes[b] != kSentinelByte) return false;
        return true;
    }
};

// Bitwise equality: NaN payloads and the sign of zero count.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool same_tier(const Tier &a, const Tier &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// As same_bits, but any NaN matches any NaN.
inline bool same_result(double got, double want) {
    return std::isnan(want) ? std::isnan(got) : same_bits(got, want);
}

// A handle value no constructor gives, planted in *out to see whether a
// failed constructor wrote it.
template <class Handle>
Handle *planted_handle() {
    return reinterpret_cast<Handle *>(std::uintptr_t{0xA5A5A5A5A5A5A5A5u});
}

// ---------------------------------------------------------------------------
// The library's value rules, written out

inline bool finite_positive(double x) { return std::isfinite(x) && x > 0.0; }
inline bool finite_non_negative(double x) { return std::isfinite(x) && x >= 0.0; }

// NaN to 0, either infinity to the finite extreme of its sign.
inline double clean(double x) {
    if (std::isnan(x)) return 0.0;
    if (std::isinf(x)) return x > 0 ? DBL_MAX : -DBL_MAX;
    return x;
}

// ---------------------------------------------------------------------------
// The documented failure texts

inline const std::string kNullPointer = "null pointer";
inline const std::string kPanic = "panic";
inline const std::string kEmptyLadder = "ladder must contain at least one tier";

inline std::string tier_text(std::size_t index, std::string_view reason) {
    return "invalid tier at index " + std::to_string(index) + ": " + std::string(reason);
}
inline std::string buffer_text(std::size_t need, std::size_t got) {
    return "output buffer too small: need " + std::to_string(need) + ", got " + std::to_string(got);
}
inline std::string shape_text(std::string_view name, std::size_t expected, std::size_t got) {
    return "shape mismatch for " + std::string(name) + ": expected " + std::to_string(expected) +
           ", got " + std::to_string(got);
}
inline std::string argument_text(std::string_view reason) {
    return "invalid argument: " + std::string(reason);
}

// What one call is expected to answer: a status and, for a failure, the text.
struct Outcome {
    Status status = QV_STATUS_OK;
    std::string text;

    static Outcome ok() { return {}; }
    static Outcome null_pointer() { return {QV_STATUS_NULL_POINTER, kNullPointer}; }
    static Outcome panic() { return {QV_STATUS_PANIC, kPanic}; }
    static Outcome invalid(std::string text) { return {QV_STATUS_INVALID_ARGUMENT, std::move(text)}; }
    static Outcome too_small(std::size_t need, std::size_t got) {
        return {QV_STATUS_BUFFER_TOO_SMALL, buffer_text(need, got)};
    }
    bool failed() const { return status != QV_STATUS_OK; }
    std::string describe() const { return std::to_string(status) + " " + quoted(text); }
};

// ---------------------------------------------------------------------------
// The calling thread's failure text, read through the interface and kept
// in a shadow copy.

class Channel {
public:
    // Starts from whatever the thread holds now (the text survives from one
    // input to the next).
    Channel() : shadow_(read()) {}

    const std::string &shadow() const { return shadow_; }

    // The thread's text, read with a size query and a copy. Reading with
    // enough room never fails and never changes the text.
    static std::string read() {
        std::size_t needed = 0;
        const Status query = qv_last_error_message(nullptr, 0, &needed);
        QVF_CHECK(query == QV_STATUS_BUFFER_TOO_SMALL && needed >= 1,
                  "size query gave " + std::to_string(query));
        std::string buf(needed + 1, '\x7f');
        std::size_t len = 0;
        const Status copy = qv_last_error_message(buf.data(), needed, &len);
        QVF_CHECK(copy == QV_STATUS_OK && len == needed, "copy gave " + std::to_string(copy));
        QVF_CHECK(buf[needed - 1] == '\0' && buf[needed] == '\x7f', "terminator or bytes after it");
        buf.resize(needed - 1);
        QVF_CHECK(buf.find('\0') == std::string::npos, "text with an embedded NUL");
        return buf;
    }

    // Checks a call's answer against the one expected, and the thread's text
    // against the expected text (failure) or the previous one (success).
    void expect(const char *export_name, Status got, const Outcome &expected) {
        const std::string text = read();
        QVF_CHECK(got == expected.status, std::string(export_name) + " returned " + std::to_string(got) +
                                              " with " + quoted(text) + ", expected " +
                                              expected.describe());
        if (expected.failed()) {
            QVF_CHECK(text == expected.text, std::string(export_name) + " stored " + quoted(text) +
                                                 ", expected " + quoted(expected.text));
            shadow_ = text;
        } else {
            QVF_CHECK(text == shadow_, std::string(export_name) +
                                           " succeeded but changed the text from " + quoted(shadow_) +
                                           " to " + quoted(text));
        }
    }

    // As expect(), where more than one answer is documented.
    void expect_one_of(const char *export_name, Status got, std::initializer_list<Outcome> allowed) {
        for (const Outcome &o : allowed)
            if (o.status == got) {
                const std::string text = read();
                if (!o.failed() || text == o.text) {
                    expect(export_name, got, o);
                    return;
                }
            }
        std::string list;
        for (const Outcome &o : allowed) list += " | " + o.describe();
        broken(__FILE__, __LINE__,
               std::string(export_name) + " returned " + std::to_string(got) + " with " +
                   quoted(read()) + ", expected one of" + list);
    }

    // A call that must not touch the thread's text at all (release
    // functions, plain value functions, qv_error_message).
    void unchanged(const char *what) {
        const std::string text = read();
        QVF_CHECK(text == shadow_, std::string(what) + " changed the text from " + quoted(shadow_) +
                                       " to " + quoted(text));
    }

    // For a failure the harness caused with a known text (used after calls
    // whose own checks are elsewhere).
    void set_shadow(std::string text) { shadow_ = std::move(text); }

private:
    std::string shadow_;
};

// One fuzzing input: a Harness (constructed on the input, with a static
// kOps and a step(op) member) runs at most `max_steps` operations, each
// chosen by the input among kOps; its destructor releases what it holds.
template <class Harness>
int run_input(const std::uint8_t *data, std::size_t size, unsigned max_steps) {
    Input in(data, size);
    Harness harness(in);
    for (unsigned n = 0; n < max_steps && in.more(); ++n) harness.step(in.op(Harness::kOps));
    return 0;
}

}  // namespace qvfuzz
