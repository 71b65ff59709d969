// Weighted consensus, weight update, progress efficiency and regime.
#include <span>
#include <vector>

#include "core/consensus.hpp"
#include "ffi/frame.hpp"

using namespace qv::ffi;
namespace core = qv::core;

extern "C" QV_API Status qv_weighted_consensus(const double *ticks, size_t rows, size_t cols,
                                               const double *weights, double *out, size_t capacity) {
    return framed([&]() -> Status {
        // The core checks the shape and capacity before any pointer is looked at, so a bad shape
        // is reported even when the arrays are null. On success the result holds the element count
        // of ticks.
        auto elements = core::consensus_elements(rows, cols, capacity);
        QV_TRY(elements);
        if (ticks == nullptr || weights == nullptr) return null_pointer();
        if (missing(out, capacity)) return null_pointer();
        // The sums are built while the sources are still being read.
        OutputArray<double> mean(out, capacity, cols, Input{ticks, *elements}, Input{weights, rows});
        // The core writes into target(), which is either out itself or a scratch copy when out
        // shares memory with ticks or weights.
        auto summary =
            core::weighted_consensus({ticks, *elements}, rows, cols, {weights, rows}, mean.target());
        // The output is delivered before the core result is examined, so a failing call still
        // leaves its partial output in out, as separate arrays would.
        mean.deliver();
        QV_TRY(summary);
        return ok();
    });
}

// weights is read and rewritten by core::simple_weight_update, while residuals is only read.
extern "C" QV_API Status qv_simple_weight_update(double *weights, const double *residuals, size_t len,
                                                 double learning_rate, double floor) {
    return framed([&]() -> Status {
        if (missing(weights, len) || missing(residuals, len)) return null_pointer();
        // The weights are updated in a copy while residuals under them are
        // read as they were at the call.
        OutputArray<double> updated(weights, len, len, Input{residuals, len});
        const auto done =
            core::simple_weight_update(updated.target(), {residuals, len}, learning_rate, floor);
        // Same order as above: the staged weights land in the caller's array before any failure is
        // reported.
        updated.deliver();
        QV_TRY(done);
        return ok();
    });
}

extern "C" QV_API Status qv_progress_efficiency(uint64_t count, double step_length, double path_length,
                                                double *out) {
    return framed([&]() -> Status {
        if (out == nullptr) return null_pointer();
        const auto efficiency = core::progress_efficiency(count, step_length, path_length);
        QV_TRY(efficiency);
        *out = *efficiency;
        return ok();
    });
}

// Not framed: no call flag is cleared and no failure text is stored. The core's value is returned
// as it stands.
extern "C" QV_API uint32_t qv_classify_regime(double value, size_t flag) {
    return core::classify_regime(value, flag);
}
