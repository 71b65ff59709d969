// Constant tables of the correctly rounded exp, log and pow (cr_tables.cpp,
// written by scripts/gen-math-tables).
#pragma once

#include <cstdint>

namespace qv::core::crmath {

// An unevaluated sum hi + lo with |lo| <= ulp(hi) / 2.
struct DoubleDouble {
    double hi;
    double lo;
};

// r has 13 significant bits; -log(r) = minus_log_hi + minus_log_lo within
// 2^-96, minus_log_hi a multiple of 2^-42.
struct LogEntry {
    double r;
    double minus_log_hi;
    double minus_log_lo;
};

extern const DoubleDouble kExp2Table[1024];  // 2^(i/1024)
extern const DoubleDouble kExp2Coarse[64];   // 2^(i/64)
extern const DoubleDouble kExp2Fine[64];     // 2^(j/4096)
extern const LogEntry kLogTable[4096];
// Indices from this one on reduce m/2 instead of m (m in [1, 2)).
inline constexpr unsigned kLogHalfFrom = 1697;

inline constexpr int kLn2LimbCount = 12;
extern const std::uint64_t kLn2Limbs[kLn2LimbCount];  // log(2) * 2^768, truncated

}  // namespace qv::core::crmath
