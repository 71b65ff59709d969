/*
 * Computes tick distances on one tier and normalizes tick vectors. tick_distance checks the tier
 * and the distance, then defers to tier_tick_distance; tick_distance_raw folds the distance and
 * checks nothing. The smooth form multiplies the tier weight by a logistic gate around epsilon and
 * a smoothed staircase of distance over delta, both sharing one sharpness.
 */
#include "core/ticks.hpp"

#include <cmath>
#include <cstring>

#include "core/ladder.hpp"
#include "core/math/cr_math.hpp"
#include "core/ladder_distance.hpp"
#include "core/numeric.hpp"

namespace qv::core {
namespace {

// The distance the unchecked form works with: NaN and everything not above
// zero count as 0, +infinity as the largest finite double.
double fold_distance(double distance) {
    // The negated test also catches NaN, zeros and negative infinity.
    if (!(distance > 0.0)) return 0.0;
    if (std::isinf(distance)) return kMaxFinite;
    return distance;
}

// The staircase factor at tick position u: a sum of logistic stairs up to
// kSmoothMaxStairs ticks, the plain ceiling beyond (infinity included).
double stair_factor(double u, double ks) {
    // At u = 0 this gives 0.5: only the tail of the first stair.
    if (u <= 0.0) return clamped_logistic(ks * u);
    const double c = std::ceil(u);
    if (c > static_cast<double>(kSmoothMaxStairs)) return c;
    const auto n = static_cast<std::uint64_t>(c);
    double sum = 0.0;
    // Example: u = 1.5 with a large ks gives n = 2; stair 1 is near 1 and stairs 2 and 3 are near
    // 0, so the result is near 2, the ceiling.
    for (std::uint64_t k = 1; k <= n; ++k) sum += clamped_logistic(ks * (u - static_cast<double>(k)));
    sum += clamped_logistic(ks * (u - static_cast<double>(n + 1)));
    return sum + 1.0;
}

}  // namespace

Result<double> tick_distance(double d, const Tier &tier) {
    if (auto valid = check_tier(tier); !valid) return valid.error();
    if (auto distance = check_distance(d); !distance) return distance.error();
    return tier_tick_distance(tier, positive_zero(d));
}

double tick_distance_raw(double distance, double epsilon, double delta, double p, double epsilon_ref) {
    return tier_tick_distance(Tier{epsilon, delta, p, epsilon_ref}, fold_distance(distance));
}

double clamped_logistic(double z) {
    // Below -60 the clamp keeps exp(-z) finite.
    const double zc = z < -60.0 ? -60.0 : z;
    if (zc > 60.0) return 1.0;
    return 1.0 / (1.0 + cr_exp(-zc));
}

Result<double> smooth_tick_distance(double x, const Tier &tier, double sharpness) {
    if (!finite_positive(sharpness)) return CoreError::invalid_argument(kGateSharpnessRule);
    if (auto valid = check_tier(tier); !valid) return valid.error();
    if (auto distance = check_distance(x); !distance) return distance.error();

    // Near 0 below epsilon, 0.5 at epsilon, near 1 above.
    const double gate = clamped_logistic(sharpness * (x - tier.epsilon));
    const double stairs = stair_factor(x / tier.delta, sharpness);
    return clamp_tick(tier_weight(tier) * gate * stairs);
}

Result<void> check_normalization(std::uint32_t normalization) {
    if (normalization > kNormalizationTanh) return CoreError::invalid_argument(kUnknownNormalization);
    return success();
}

Result<void> normalize_ticks(std::span<const double> in, std::uint32_t normalization,
                             std::span<double> out) {
    // The room is checked before the id, so a short buffer is reported even for an unknown id.
    if (out.size() < in.size()) return CoreError::buffer_too_small(in.size(), out.size());
    if (auto known = check_normalization(normalization); !known) return known;
    const std::size_t n = in.size();
    switch (normalization) {
    case kNormalizationNone:
        // Bit for bit, NaN payloads included; memmove also allows overlap.
        if (n > 0) std::memmove(out.data(), in.data(), n * sizeof(double));
        break;
    case kNormalizationMaxAbs: {
        // Non-finite values are skipped; when none is finite or all are 0, m stays 0 and every
        // output is 0.
        double m = 0.0;
        for (const double x : in)
            if (std::isfinite(x)) m = std::fmax(m, std::fabs(x));
        if (m <= 0.0) {
            for (std::size_t i = 0; i < n; ++i) out[i] = 0.0;
        } else {
            // Example: {2, -4} gives m = 4 and outputs 0.5 and -1.
            for (std::size_t i = 0; i < n; ++i) out[i] = clean(in[i]) / m;
        }
        break;
    }
    // Only id 2 reaches here, since the id has already been checked.
    default:
        for (std::size_t i = 0; i < n; ++i) out[i] = cr_tanh(clean(in[i]));
        break;
    }
    return success();
}

}  // namespace qv::core
