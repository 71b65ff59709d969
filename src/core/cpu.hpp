// Processor-specific code, kept in this one place: everything else in the
// core is portable C++.
#pragma once

namespace qv::core::cpu {

// Reads one double with a load of exactly its 8 bytes. The optimiser may not
// merge neighbouring reads into one wider load: a 16-byte load over a double
// the caller has only just stored cannot be served from the store buffer and
// waits until the store retires (a dozen cycles or more on every current
// x86-64), which is more than a short distance costs in total.
inline double load_one(const double *p) noexcept {
    double v = *p;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __asm__("" : "+x"(v));
#endif
    return v;
}

// Kernels built for AVX2 next to the portable ones, chosen at run time with
// has_avx2(): the library itself runs on any x86-64. QV_TARGET_AVX2 marks a
// function (and every helper it inlines) as compiled for AVX2; such a
// function may only be called when has_avx2() is true. Elsewhere (other
// processors, other compilers) there are no AVX2 kernels.
//
// Windows too: GCC there keeps the stack only 16-byte aligned and cannot
// realign it (force_align_arg_pointer does nothing on Win64), and a GCC
// built without its distributor's fix writes the 32-byte vectors it spills
// with aligned moves. So the build assembles every aligned vector move as
// an unaligned one (-Wa,-muse-unaligned-vector-move, CMakeLists.txt), no
// slower on aligned data. A compiler for Windows that is not GCC gets no
// AVX2 kernels.
#if defined(__GNUC__) && defined(__x86_64__) && (!defined(_WIN32) || defined(QV_UNALIGNED_VECTOR_MOVES))
#define QV_HAVE_AVX2_KERNELS 1
#define QV_TARGET_AVX2 [[gnu::target("avx2")]]
#else
#define QV_HAVE_AVX2_KERNELS 0
#define QV_TARGET_AVX2
#endif

// Functions built for FMA (the fast steps of exp, pow and tanh), chosen at
// run time with has_fma(), in the same way and where the AVX2 kernels are.
// They use scalar FMA on 128-bit registers only.
#if QV_HAVE_AVX2_KERNELS
#define QV_HAVE_FMA_KERNELS 1
#define QV_TARGET_FMA [[gnu::target("fma")]]
#else
#define QV_HAVE_FMA_KERNELS 0
#define QV_TARGET_FMA
#endif

inline bool has_fma() noexcept {
#if QV_HAVE_FMA_KERNELS
    return __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

// Whether this processor (and the operating system, which must save the
// 256-bit registers) supports AVX2. False where there are no AVX2 kernels.
inline bool has_avx2() noexcept {
#if QV_HAVE_AVX2_KERNELS
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// The CRC32 instruction of SSE 4.2, chosen at run time with has_sse42():
// QV_TARGET_SSE42 marks a function compiled for it, which may only be called
// when has_sse42() is true. Elsewhere there is none.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QV_HAVE_SSE42_KERNELS 1
#define QV_TARGET_SSE42 [[gnu::target("sse4.2")]]
#else
#define QV_HAVE_SSE42_KERNELS 0
#define QV_TARGET_SSE42
#endif

// Whether this processor has SSE 4.2. False where there are no SSE 4.2
// kernels.
inline bool has_sse42() noexcept {
#if QV_HAVE_SSE42_KERNELS
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.2"));
    return has;
#else
    return false;
#endif
}

}  // namespace qv::core::cpu
