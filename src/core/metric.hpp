// Point metrics and the metric-id table.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/cpu.hpp"
#include "core/error.hpp"

namespace qv::core {

inline constexpr std::uint32_t kMetricEuclidean = 0;
inline constexpr std::uint32_t kMetricAbsolute = 1;

// The metric-id rule, written once: Euclidean takes points of any length,
// absolute exactly one coordinate, every other id is unknown. Each place
// that applies it names a failure with texts of its own (the pair
// functions, a coverage meter, a snapshot).
enum class MetricFault : std::uint8_t { None, UnknownId, NeedsLengthOne };
constexpr MetricFault metric_fault(std::uint32_t metric_id, std::size_t len) {
    if (metric_id == kMetricEuclidean) return MetricFault::None;
    if (metric_id == kMetricAbsolute) return len == 1 ? MetricFault::None : MetricFault::NeedsLengthOne;
    return MetricFault::UnknownId;
}

inline constexpr const char *kUnknownMetricText = "unknown metric id";
inline constexpr const char *kAbsoluteDimensionText = "absolute metric requires dimension 1";
inline constexpr Rule kAbsoluteNeedsLenOne{"absolute metric requires len == 1", Reason::AbsoluteLen};
inline constexpr Rule kUnknownMetric{kUnknownMetricText, Reason::UnknownMetric};

// Sum of squared differences in index order on one accumulator starting at
// -0.0, then the correctly rounded square root. Bit-exact: no reassociation,
// no fused multiply-add (the library is built with -ffp-contract=off).
// Every coordinate is read on its own (cpu::load_one): the additions are
// serial anyway, so wider loads gain nothing, and a host that has just
// written a coordinate would wait for its store on each of them.
// euclidean_sum is the sum alone, whose square root is the distance.
inline double euclidean_sum(const double *x, const double *y, std::size_t n) {
    double s = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = cpu::load_one(x + i) - cpu::load_one(y + i);
        s = s + d * d;
    }
    return s;
}

inline double euclidean_distance(const double *x, const double *y, std::size_t n) {
    return std::sqrt(euclidean_sum(x, y, n));
}

inline double euclidean_distance(std::span<const double> x, std::span<const double> y) {
    return euclidean_distance(x.data(), y.data(), x.size());
}

// |x - y|, computed as the difference with its sign cleared.
// (Two single 8-byte loads: nothing for the store buffer to trip over.)
inline double absolute_distance(double x, double y) { return std::fabs(x - y); }

// The metric-id rule for the pair functions, whose points have `len`
// coordinates.
inline Result<void> check_metric(std::uint32_t metric_id, std::size_t len) {
    switch (metric_fault(metric_id, len)) {
    case MetricFault::None: return success();
    case MetricFault::NeedsLengthOne: return CoreError::invalid_argument(kAbsoluteNeedsLenOne);
    case MetricFault::UnknownId: break;
    }
    return CoreError::invalid_argument(kUnknownMetric);
}

// Distance of two points of a metric already accepted by check_metric.
inline double point_distance(std::uint32_t metric_id, const double *a, const double *b,
                             std::size_t len) {
    if (metric_id == kMetricAbsolute) return absolute_distance(a[0], b[0]);
    return euclidean_distance(a, b, len);
}

}  // namespace qv::core
