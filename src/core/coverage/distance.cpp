/*
 * Turns metric_fault's verdict on a built-in metric id and state dimension into success, or a
 * stand-alone error carrying the matching rule.
 */
#include "core/coverage/distance.hpp"

namespace qv::core {

Result<void> check_coverage_metric(std::uint32_t metric_id, std::size_t dimension) {
    switch (metric_fault(metric_id, dimension)) {
    case MetricFault::None: return success();
    case MetricFault::NeedsLengthOne: return CoreError::stand_alone(kAbsoluteNeedsDimensionOne);
    case MetricFault::UnknownId: break;
    }
    // Reached by an unknown id and by any fault value the switch does not list.
    return CoreError::stand_alone(kCoverageUnknownMetric);
}

}  // namespace qv::core
