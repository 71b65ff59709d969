#include "core/coverage/distance.hpp"

namespace qv::core {

const char *coverage_metric_rule(std::uint32_t metric_id, std::size_t dimension) {
    if (metric_id == kMetricEuclidean) return nullptr;
    if (metric_id == kMetricAbsolute) return dimension == 1 ? nullptr : kAbsoluteNeedsDimensionOne;
    return kUnknownMetric;
}

}  // namespace qv::core
