// Counts the calling thread's allocations through the global operator new,
// replaced for the internal test program.
#pragma once

#include <cstddef>

namespace qvtest {

// Number of operator new calls made on this thread so far.
std::size_t allocations() noexcept;

// Makes the allocation after the next `n` ones on this thread throw
// std::bad_alloc, once; a negative n disarms it.
void fail_allocation_after(long n) noexcept;

}  // namespace qvtest
