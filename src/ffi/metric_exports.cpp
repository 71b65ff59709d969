// qv_absolute_distance and qv_euclidean_distance.
#include "core/metric.hpp"
#include "ffi/frame.hpp"

using namespace qv::ffi;
namespace core = qv::core;

extern "C" QV_API Status qv_absolute_distance(const double *a, const double *b, size_t len,
                                              double *out) {
    return framed([&]() -> Status {
        // The length is checked before the pointers, so a len other than 1 reports invalid
        // argument even when a, b or out is null.
        if (len != 1)
            return report_core_error(core::CoreError::invalid_argument(core::kAbsoluteNeedsLenOne));
        if (a == nullptr || b == nullptr || out == nullptr) return null_pointer();
        *out = core::absolute_distance(a[0], b[0]);
        return ok();
    });
}

extern "C" QV_API Status qv_euclidean_distance(const double *a, const double *b, size_t len,
                                               double *out) {
    return framed([&]() -> Status {
        // out is checked first; each input must then pass missing against the same len.
        if (out == nullptr) return null_pointer();
        if (missing(a, len) || missing(b, len)) return null_pointer();
        *out = core::euclidean_distance(a, b, len);
        return ok();
    });
}
