// exp for processors with FMA: the fused fast step (fast.hpp).
#include "core/cpu.hpp"
#include "core/math/cr_entry.hpp"
#include "core/math/cr_math.hpp"

#if QV_HAVE_FMA_KERNELS
namespace qv::core {

QV_TARGET_FMA double cr_exp_fma(double x) noexcept { return crmath::exp_entry<true>(x); }

}  // namespace qv::core
#endif
