// pow for processors with FMA: the fused fast steps (fast.hpp).
#include "core/cpu.hpp"
#include "core/math/cr_entry.hpp"
#include "core/math/cr_math.hpp"

#if QV_HAVE_FMA_KERNELS
namespace qv::core {

namespace {

QV_TARGET_FMA double pow_core_fma(double x, double y) { return crmath::pow_core<true>(x, y); }

}  // namespace

QV_TARGET_FMA double cr_pow_fma(double x, double y) noexcept {
    return crmath::pow_entry<true>(x, y, pow_core_fma);
}

}  // namespace qv::core
#endif
