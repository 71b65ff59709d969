// tanh for processors with FMA: the fused fast step of exp (fast.hpp).
#include "core/cpu.hpp"
#include "core/math/cr_entry.hpp"
#include "core/math/cr_math.hpp"

#if QV_HAVE_FMA_KERNELS
namespace qv::core {

QV_TARGET_FMA double cr_tanh_fma(double x) noexcept { return crmath::tanh_entry<true>(x); }

}  // namespace qv::core
#endif
