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

}  // namespace qv::core::cpu
