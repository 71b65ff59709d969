// Weighted consensus, weight update, progress efficiency and regime.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/consensus.hpp"
#include "ffi/frame.hpp"

using namespace qv::ffi;
namespace core = qv::core;

namespace {

// Largest element count of doubles whose size in bytes still fits in a
// signed machine word (2^60 - 1 on 64-bit targets).
constexpr std::size_t kMaxDoubles = static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(double);

Status invalid_argument(const char *reason) {
    return report_core_error(core::CoreError::invalid_argument(reason));
}

}  // namespace

extern "C" QV_API Status qv_weighted_consensus(const double *ticks, size_t rows, size_t cols,
                                               const double *weights, double *out,
                                               size_t capacity) {
    return framed([&]() -> Status {
        if (rows == 0 || cols == 0) return invalid_argument("rows and cols must be > 0");
        if (cols > SIZE_MAX / rows) return invalid_argument("rows * cols overflow");
        const size_t elements = rows * cols;
        if (elements > kMaxDoubles || capacity > kMaxDoubles)
            return invalid_argument("array byte length exceeds the largest signed machine-word value");
        if (ticks == nullptr || weights == nullptr) return null_pointer();
        if (missing(out, capacity)) return null_pointer();
        QV_TRY(core::weighted_consensus({ticks, elements}, rows, cols, {weights, rows},
                                        {out, capacity}));
        return ok();
    });
}

extern "C" QV_API Status qv_simple_weight_update(double *weights, const double *residuals,
                                                 size_t len, double learning_rate, double floor) {
    return framed([&]() -> Status {
        if (missing(weights, len) || missing(residuals, len)) return null_pointer();
        QV_TRY(core::simple_weight_update(std::span<double>(weights, len),
                                          std::span<const double>(residuals, len), learning_rate,
                                          floor));
        return ok();
    });
}

extern "C" QV_API Status qv_progress_efficiency(uint64_t count, double step_length,
                                                double path_length, double *out) {
    return framed([&]() -> Status {
        if (out == nullptr) return null_pointer();
        const auto efficiency = core::progress_efficiency(count, step_length, path_length);
        if (!efficiency) return bare_failure("path_length must be finite and positive");
        *out = *efficiency;
        return ok();
    });
}

extern "C" QV_API uint32_t qv_classify_regime(double value, size_t flag) {
    return core::classify_regime(value, flag);
}
