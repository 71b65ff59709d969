// A counting replacement of the global operator new for the allocation
// failure tests. The test program links the library's object files, so the
// library's allocations (and those libstdc++ makes on its behalf) go through
// it. Only the calling thread's allocations between arm() and disarm() are
// counted; everything else passes straight to malloc.
#pragma once

#include <cstddef>

namespace qvalloc {

// Starts counting on this thread; allocation number `fail_at` (from 1)
// throws std::bad_alloc. 0 counts without failing.
void arm(std::size_t fail_at);

struct Window {
    std::size_t allocations = 0;  // attempted while armed, the failed one included
    bool failed = false;          // whether allocation `fail_at` was reached
    std::size_t live = 0;         // allocated while armed and not freed by disarm()
};

// Stops counting and reports the window.
Window disarm();

}  // namespace qvalloc
