// Weighted consensus, weight update, progress efficiency and regime.
#include <span>

#include "core/consensus.hpp"
#include "ffi/frame.hpp"

using namespace qv::ffi;
namespace core = qv::core;

extern "C" QV_API Status qv_weighted_consensus(const double *ticks, size_t rows, size_t cols,
                                               const double *weights, double *out, size_t capacity) {
    return framed([&]() -> Status {
        auto elements = core::consensus_elements(rows, cols, capacity);
        QV_TRY(elements);
        if (ticks == nullptr || weights == nullptr) return null_pointer();
        if (missing(out, capacity)) return null_pointer();
        QV_TRY(
            core::weighted_consensus({ticks, *elements}, rows, cols, {weights, rows}, {out, capacity}));
        return ok();
    });
}

extern "C" QV_API Status qv_simple_weight_update(double *weights, const double *residuals, size_t len,
                                                 double learning_rate, double floor) {
    return framed([&]() -> Status {
        if (missing(weights, len) || missing(residuals, len)) return null_pointer();
        QV_TRY(core::simple_weight_update(std::span<double>(weights, len),
                                          std::span<const double>(residuals, len), learning_rate,
                                          floor));
        return ok();
    });
}

extern "C" QV_API Status qv_progress_efficiency(uint64_t count, double step_length, double path_length,
                                                double *out) {
    return framed([&]() -> Status {
        if (out == nullptr) return null_pointer();
        const auto efficiency = core::progress_efficiency(count, step_length, path_length);
        if (!efficiency) return rule_failure(core::kPathLengthRule);
        *out = *efficiency;
        return ok();
    });
}

extern "C" QV_API uint32_t qv_classify_regime(double value, size_t flag) {
    return core::classify_regime(value, flag);
}
