// Replacement of every non-aligned form of the global operator new and
// delete, so tests can show that an operation allocates nothing. All forms
// are replaced together: under AddressSanitizer a mix of replaced and
// runtime-provided forms would be reported as mismatched.
#include "counting_new.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t g_allocations = 0;
thread_local long g_allocations_before_failure = -1;  // -1: disarmed

void *allocate(std::size_t size) noexcept {
    ++g_allocations;
    if (g_allocations_before_failure == 0) {
        g_allocations_before_failure = -1;
        return nullptr;
    }
    if (g_allocations_before_failure > 0) --g_allocations_before_failure;
    return std::malloc(size == 0 ? 1 : size);
}

void *allocate_or_throw(std::size_t size) {
    if (void *p = allocate(size)) return p;
    throw std::bad_alloc();
}
}  // namespace

std::size_t qvtest::allocations() noexcept { return g_allocations; }
void qvtest::fail_allocation_after(long n) noexcept { g_allocations_before_failure = n < 0 ? -1 : n; }

void *operator new(std::size_t size) { return allocate_or_throw(size); }
void *operator new[](std::size_t size) { return allocate_or_throw(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
