// Helpers shared by the interface tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "quorvane_ffi.h"

namespace qvtest {

// The sanitizers' throwing operator new (AddressSanitizer's and
// ThreadSanitizer's) aborts instead of throwing when memory runs out, so real
// exhaustion can only be shown without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kRealOutOfMemoryThrows = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kRealOutOfMemoryThrows = false;
#else
inline constexpr bool kRealOutOfMemoryThrows = true;
#endif
#else
inline constexpr bool kRealOutOfMemoryThrows = true;
#endif

// The calling thread's last failure text, read through the C interface.
inline std::string last_error() {
    size_t needed = 0;
    if (qv_last_error_message(nullptr, 0, &needed) == QV_STATUS_OK) return "";
    std::string text(needed, '\0');
    if (qv_last_error_message(text.data(), text.size(), &needed) != QV_STATUS_OK) return "<unreadable>";
    text.resize(needed - 1);
    return text;
}

// Stores "null pointer" as the thread's text, so a test can tell whether a
// later call replaced it.
inline void plant_error_text() { (void)qv_euclidean_distance(nullptr, nullptr, 0, nullptr); }

inline std::uint64_t bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kMax = std::numeric_limits<double>::max();
inline constexpr double kSubnormal = std::numeric_limits<double>::denorm_min();

// A sentinel-filled buffer; untouched() tells whether elements from `from`
// on still hold the sentinel.
template <class T>
struct Sentinel {
    std::vector<T> data;
    T mark;
    Sentinel(std::size_t n, T m) : data(n, m), mark(m) {}
    T *ptr() { return data.data(); }
    bool untouched(std::size_t from = 0) const {
        for (std::size_t i = from; i < data.size(); ++i)
            if (std::memcmp(&data[i], &mark, sizeof(T)) != 0) return false;
        return true;
    }
};

inline Tier tier(double e, double d, double p, double r) { return Tier{e, d, p, r}; }

}  // namespace qvtest
