// Everything about a forced unwind (a thread cancelled or calling
// pthread_exit inside a coverage meter's distance function): how the frame
// recognises it, and what it needs from the frames it passes.
#pragma once

#include <cstddef>

// glibc ends a cancelled or exiting thread with a forced unwind, which
// libstdc++ lets a catch-all see as abi::__forced_unwind. Other runtimes
// (libc++, MinGW's threads) have no such unwind to let through.
#if defined(__GLIBCXX__) && __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define QV_HAS_FORCED_UNWIND 1
#else
#define QV_HAS_FORCED_UNWIND 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(QV_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace qv::core {

#if QV_HAS_FORCED_UNWIND
// What the frame's catch lets through (ffi/frame.hpp, contained).
using ForcedUnwind = abi::__forced_unwind;
#endif

// Under AddressSanitizer only. A forced unwind starts in the C library, not
// in a throw the sanitizer sees, so the frames it has passed over keep their
// stack poisoning; the sanitizer's own handling of the next cleanup or
// rethrow then trips over it while clearing it (a false report from its
// sigaltstack interceptor). Clears the stretch of dead stack just below the
// caller's frame first; elsewhere it does nothing. Every object with a
// destructor that can lie on the path from a distance function to the
// export's frame calls it from its destructor.
#if defined(QV_ADDRESS_SANITIZER)
[[gnu::noinline]] inline void forget_unwound_frames() noexcept {
    constexpr std::size_t kSpan = 16 * 1024;
    char *const here = static_cast<char *>(__builtin_frame_address(0));
    __asan_unpoison_memory_region(here - kSpan, kSpan);
}
#else
inline void forget_unwound_frames() noexcept {}
#endif

}  // namespace qv::core
