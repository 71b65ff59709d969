// Weighted consensus, the weight update, progress efficiency and regime
// classification.
//
// Values are checked bit for bit against the formulas written out here,
// partial outputs of failed calls included (the consensus's partial sums,
// the weight update's weights before the failing one). Where a sum
// overflows, the library gives finite results instead of infinities or NaN:
// those are checked against the same means taken in extended precision.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// The models take exp, pow and tanh from the library's own correctly rounded
// functions (checked against MPFR by their own tests): a platform's libm may
// differ from them in the last bit.
#include "core/math/cr_math.hpp"
#include "harness.hpp"

namespace {

using namespace qvfuzz;

// Largest element count of doubles whose byte length fits in a signed
// machine word.
constexpr std::size_t kMaxDoubles = std::numeric_limits<std::ptrdiff_t>::max() / sizeof(double);

const std::string kByteLengthRule =
    argument_text("array byte length exceeds the largest signed machine-word value");

std::string hex(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", x);
    return text;
}

class ConsensusHarness {
public:
    explicit ConsensusHarness(Input &in) : in_(in) {}

    void step(unsigned op) {
        switch (op) {
        case 0:
        case 1:
        case 2: weighted_consensus(); break;
        case 3:
        case 4: weight_update(); break;
        case 5: progress_efficiency(); break;
        default: classify_regime(); break;
        }
    }
    static constexpr unsigned kOps = 7;

private:
    // A tick value: mostly ordinary, sometimes anything, sometimes near the
    // largest finite value (so weighted sums overflow).
    double some_tick() {
        switch (in_.op(6)) {
        case 0: return in_.real();
        case 1: return in_.pick<double>({DBL_MAX, -DBL_MAX, 1e308, -1e308, kInf, -kInf, kNaN});
        default: return static_cast<double>(in_.upto(16)) - 4.0;
        }
    }

    // A weight: mostly valid (zeros of both signs included), sometimes
    // anything.
    double some_weight() {
        switch (in_.op(8)) {
        case 0: return in_.real();
        case 1: return in_.pick<double>({0.0, -0.0, DBL_MAX, 1e300, 5e-324, 0x1p-64});
        case 2: return 0.0;
        default: return static_cast<double>(1 + in_.upto(6));
        }
    }

    // ---------------------------------------------------------------
    // Weighted consensus

    // Huge dimensions with null arrays, checked before any pointer: zero,
    // overflowing products and byte lengths past a signed machine word.
    void consensus_dimensions() {
        auto dim = [&] {
            switch (in_.op(5)) {
            case 0: return std::size_t{0};
            case 1: return in_.huge_count();
            case 2: return std::size_t{1} << (28 + in_.upto(8));  // products around 2^60
            case 3: return in_.u64() >> in_.upto(63);
            default: return 1 + in_.below(8);
            }
        };
        const std::size_t rows = dim(), cols = dim();
        const std::size_t capacity = in_.flag() ? cols : (in_.flag() ? in_.huge_count() : dim());
        const Status s = qv_weighted_consensus(nullptr, rows, cols, nullptr, nullptr, capacity);
        Outcome want = Outcome::null_pointer();
        if (rows == 0 || cols == 0)
            want = Outcome::invalid(argument_text("rows and cols must be > 0"));
        else if (cols > SIZE_MAX / rows)
            want = Outcome::invalid(argument_text("rows * cols overflow"));
        else if (rows * cols > kMaxDoubles || capacity > kMaxDoubles)
            want = Outcome::invalid(kByteLengthRule);
        ch_.expect("qv_weighted_consensus", s, want);

        // The weight update with as many (missing) weights.
        ch_.expect("qv_simple_weight_update", qv_simple_weight_update(nullptr, nullptr, rows, 1.0, 0.0),
                   rows == 0 ? Outcome::invalid(argument_text("at least one weight is required"))
                             : Outcome::null_pointer());
    }

    void weighted_consensus() {
        if (in_.rarely(6)) {
            consensus_dimensions();
            return;
        }
        const std::size_t rows = in_.rarely(8) ? in_.upto(12) : in_.upto(5);
        const std::size_t cols = in_.rarely(8) ? in_.upto(40) : in_.upto(6);
        std::vector<double> ticks(rows * cols), weights(rows);
        for (double &t : ticks) t = some_tick();
        for (double &w : weights) w = some_weight();
        Buffer<double> tick_array(ticks.size(), in_.rarely(12)), weight_array(rows, in_.rarely(12));
        if (!tick_array.null()) std::copy(ticks.begin(), ticks.end(), tick_array.ptr());
        if (!weight_array.null()) std::copy(weights.begin(), weights.end(), weight_array.ptr());
        const std::size_t capacity = in_.capacity_around(cols);
        Buffer<double> out(capacity, in_.rarely(10));
        const Status s =
            qv_weighted_consensus(tick_array.ptr(), rows, cols, weight_array.ptr(), out.ptr(), capacity);

        // The sums as the documented pass forms them, source by source in
        // index order; a failing weight stops the pass.
        Outcome want = Outcome::ok();
        std::vector<double> sums(cols, 0.0);
        double total = 0.0;
        bool accumulated = false;
        if (rows == 0 || cols == 0) {
            want = Outcome::invalid(argument_text("rows and cols must be > 0"));
        } else if (tick_array.null() || weight_array.null() || (capacity > 0 && out.null())) {
            // With every dimension small, a zero-size array still has a
            // real pointer: only a missing one is null.
            want = Outcome::null_pointer();
        } else if (capacity < cols) {
            want = Outcome::too_small(cols, capacity);
        } else {
            accumulated = true;
            for (std::size_t j = 0; j < rows && !want.failed(); ++j) {
                if (!finite_non_negative(weights[j])) {
                    want = Outcome::invalid(argument_text("weights must be finite and >= 0"));
                } else if (weights[j] != 0.0) {
                    total = total + weights[j];
                    for (std::size_t k = 0; k < cols; ++k)
                        sums[k] = sums[k] + clean(ticks[j * cols + k]) * weights[j];
                }
            }
            if (!want.failed() && !(total > 0.0))
                want = Outcome::invalid(argument_text("total consensus weight must be > 0"));
        }
        ch_.expect("qv_weighted_consensus", s, want);
        if (!tick_array.null())
            QVF_CHECK(std::equal(ticks.begin(), ticks.end(), tick_array.ptr(), same_bits),
                      "consensus changed its ticks");
        if (!accumulated) {
            QVF_CHECK(out.intact(), "qv_weighted_consensus wrote its output before accumulating");
            return;
        }
        QVF_CHECK(out.intact(cols), "qv_weighted_consensus wrote past cols");
        if (s != QV_STATUS_OK) {
            // Partial sums (zeros when every weight was zero), not divided.
            for (std::size_t k = 0; k < cols; ++k)
                QVF_CHECK(same_result(out[k], sums[k]),
                          "qv_weighted_consensus partial sum " + std::to_string(k));
            return;
        }
        for (std::size_t k = 0; k < cols; ++k) {
            const double mean = sums[k] / total;
            QVF_CHECK(std::isfinite(out[k]), "qv_weighted_consensus gave a non-finite mean");
            if (std::isfinite(total) && std::isfinite(mean))
                QVF_CHECK(same_bits(out[k], mean), "qv_weighted_consensus element " + std::to_string(k));
            else
                check_overflowed_mean(out[k], ticks, weights, rows, cols, k);
        }
    }

    // A mean whose plain sum overflowed: the weighted mean taken in
    // extended precision (where nothing overflows), within the rounding of
    // a sum of `rows` terms of the largest magnitude involved and of the
    // result to a double (subnormal results included).
    static void check_overflowed_mean(double got, const std::vector<double> &ticks,
                                      const std::vector<double> &weights, std::size_t rows,
                                      std::size_t cols, std::size_t k) {
        long double sum = 0, total = 0, largest = 0;
        for (std::size_t j = 0; j < rows; ++j) {
            if (weights[j] == 0.0) continue;
            const long double t = clean(ticks[j * cols + k]);
            sum += t * weights[j];
            total += weights[j];
            largest = std::max(largest, std::fabs(t));
        }
        long double want = sum / total;
        want = std::clamp(want, static_cast<long double>(-DBL_MAX), static_cast<long double>(DBL_MAX));
        const long double tolerance = largest * static_cast<long double>(rows + 4) * 0x1p-50L +
                                      std::numeric_limits<double>::denorm_min();
        QVF_CHECK(std::fabs(static_cast<long double>(got) - want) <= tolerance,
                  "qv_weighted_consensus overflowed mean " + hex(got) + ", expected about " +
                      hex(static_cast<double>(want)) + " within " + hex(static_cast<double>(tolerance)));
    }

    // ---------------------------------------------------------------
    // Weight update

    void weight_update() {
        const std::size_t len = in_.rarely(8) ? in_.upto(40) : in_.upto(5);
        std::vector<double> weights(len), residuals(len);
        for (double &w : weights) w = in_.rarely(6) ? in_.real() : some_weight();
        for (double &r : residuals)
            r = in_.rarely(6) ? in_.real() : in_.pick<double>({0.0, 0.5, 1.0, 2.0, 1000.0, -0.0});
        const double rate = in_.rarely(6) ? in_.real() : in_.pick<double>({0.0, 0.5, 1.0, -0.0, 1e300});
        const double floor =
            in_.rarely(6) ? in_.real() : in_.pick<double>({0.0, 0.01, 0.5, -0.0, DBL_MAX});
        Buffer<double> w_array(len, in_.rarely(12)), r_array(len, in_.rarely(12));
        if (!w_array.null()) std::copy(weights.begin(), weights.end(), w_array.ptr());
        if (!r_array.null()) std::copy(residuals.begin(), residuals.end(), r_array.ptr());
        const Status s = qv_simple_weight_update(w_array.ptr(), r_array.ptr(), len, rate, floor);

        // The update as documented: each weight replaced in index order,
        // stopping at the first invalid weight or residual.
        Outcome want = Outcome::ok();
        std::vector<double> updated = weights;
        double total = 0.0;
        if (len > 0 && (w_array.null() || r_array.null())) {
            want = Outcome::null_pointer();
        } else if (len == 0) {
            want = Outcome::invalid(argument_text("at least one weight is required"));
        } else if (!finite_non_negative(rate)) {
            want = Outcome::invalid(argument_text("learning_rate must be finite and >= 0"));
        } else if (!finite_non_negative(floor)) {
            want = Outcome::invalid(argument_text("floor must be finite and >= 0"));
        } else {
            for (std::size_t i = 0; i < len && !want.failed(); ++i) {
                if (!finite_non_negative(weights[i]) || !finite_non_negative(residuals[i])) {
                    want =
                        Outcome::invalid(argument_text("weights and residuals must be finite and >= 0"));
                } else {
                    const double v = weights[i] * qv::core::cr_exp(residuals[i] * -rate);
                    updated[i] = v > floor ? v : floor;
                    total = total + updated[i];
                }
            }
        }
        ch_.expect("qv_simple_weight_update", s, want);
        if (!r_array.null())
            QVF_CHECK(std::equal(residuals.begin(), residuals.end(), r_array.ptr(), same_bits),
                      "qv_simple_weight_update changed its residuals");
        if (w_array.null()) return;
        if (s != QV_STATUS_OK) {
            // Weights before the failing one updated, not renormalised; the
            // rest (all of them for an earlier failure) as they were.
            for (std::size_t i = 0; i < len; ++i)
                QVF_CHECK(same_bits(w_array[i], updated[i]),
                          "qv_simple_weight_update weight " + std::to_string(i) + " after a failure");
            return;
        }
        if (!(total > 0.0)) {
            for (std::size_t i = 0; i < len; ++i)
                QVF_CHECK(same_bits(w_array[i], 1.0 / static_cast<double>(len)),
                          "qv_simple_weight_update equal shares");
        } else if (std::isfinite(total)) {
            for (std::size_t i = 0; i < len; ++i)
                QVF_CHECK(same_bits(w_array[i], updated[i] / total),
                          "qv_simple_weight_update weight " + std::to_string(i));
        } else {
            // Weights adding up past the largest finite value keep their
            // shares of the total.
            long double exact = 0;
            for (double u : updated) exact += u;
            for (std::size_t i = 0; i < len; ++i) {
                const long double share = updated[i] / exact;
                QVF_CHECK(std::isfinite(w_array[i]) && std::fabs(w_array[i] - share) <=
                                                           static_cast<long double>(len + 4) * 0x1p-50L,
                          "qv_simple_weight_update share " + std::to_string(w_array[i]) +
                              " of an overflowing total");
            }
        }
    }

    // ---------------------------------------------------------------
    // Progress and regime

    void progress_efficiency() {
        const std::uint64_t count =
            in_.flag() ? in_.upto(6)
                       : in_.pick<std::uint64_t>({0, 1, UINT64_MAX, 1ull << 53, in_.u64()});
        const double step = in_.rarely(3) ? in_.real() : static_cast<double>(in_.upto(8)) - 2.0;
        const double path = in_.rarely(3) ? in_.real() : static_cast<double>(in_.upto(16));
        Out<double> out(in_.rarely(10));
        const Status s = qv_progress_efficiency(count, step, path, out.ptr());

        Outcome want = Outcome::ok();
        if (out.null)
            want = Outcome::null_pointer();
        else if (!finite_positive(path))
            want = {QV_STATUS_INVALID_ARGUMENT, "path_length must be finite and positive"};
        ch_.expect("qv_progress_efficiency", s, want);
        if (s != QV_STATUS_OK) {
            QVF_CHECK(out.intact(), "qv_progress_efficiency wrote its output on failure");
            return;
        }
        const std::uint64_t steps = count == 0 ? 0 : count - 1;
        double ratio = (step * static_cast<double>(steps)) / path;
        if (ratio < 0) ratio = 0.0;
        if (ratio > 1) ratio = 1.0;
        QVF_CHECK(same_result(out.value, ratio),
                  "qv_progress_efficiency gave " + std::to_string(out.value));
    }

    void classify_regime() {
        const double value = in_.real();
        const std::size_t flag =
            in_.flag() ? in_.pick<std::size_t>({0, 1, std::size_t{1} << 32, std::size_t{1} << 63})
                       : in_.u64();
        const std::uint32_t code = qv_classify_regime(value, flag);
        ch_.unchanged("qv_classify_regime");
        const std::uint32_t want = value > 0
                                       ? (flag != 0 ? QV_REGIME_POSITIVE_FLAGGED : QV_REGIME_POSITIVE)
                                       : (flag != 0 ? QV_REGIME_FLAGGED : QV_REGIME_NONE);
        QVF_CHECK(code == want, "qv_classify_regime gave " + std::to_string(code));
    }

    Input &in_;
    Channel ch_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return qvfuzz::run_input<ConsensusHarness>(data, size, 64);
}
