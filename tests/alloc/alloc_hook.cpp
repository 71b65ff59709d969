/*
 * Routes every global new and delete through allocate and release so the calling thread's heap use
 * can be counted and made to fail. arm resets the thread's State and opens a window in which each
 * allocation is numbered, the one numbered fail_at throws std::bad_alloc, and each pointer handed
 * out stays in a fixed table until freed. disarm closes the window and reports the count, whether
 * the failure was reached and how many table entries remain.
 */
#include "alloc_hook.hpp"

#include <cstdlib>
#include <new>

namespace qvalloc {
namespace {

// Constant-initialised, so touching it inside operator new needs no
// allocation and no guard. Over-aligned operator new is not replaced; the
// library allocates nothing over-aligned.
constexpr std::size_t kMaxLive = 256;
struct State {
    bool armed;
    std::size_t fail_at;
    std::size_t count;
    bool failed;
    std::size_t live_count;
    void *live[kMaxLive];
};
thread_local State t_state{};

void *allocate(std::size_t size) {
    State &s = t_state;
    // count rises only while armed, and the failed attempt is counted too; with fail_at 0 the
    // first increment gives 1, so no attempt fails.
    if (s.armed && ++s.count == s.fail_at) {
        s.failed = true;
        throw std::bad_alloc();
    }
    // A zero-byte request is rounded up to one so each call gets its own non-null pointer.
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (s.armed) {
        // A full table aborts the test rather than lose track of a live pointer.
        if (s.live_count == kMaxLive) std::abort();
        s.live[s.live_count++] = p;
    }
    return p;
}

void release(void *p) noexcept {
    State &s = t_state;
    if (s.armed && p != nullptr)
        for (std::size_t i = 0; i < s.live_count; ++i)
            if (s.live[i] == p) {
                // The last entry fills the gap, since order in the table does not matter; pointers
                // allocated before arm() are simply not found.
                s.live[i] = s.live[--s.live_count];
                break;
            }
    std::free(p);
}

}  // namespace

void arm(std::size_t fail_at) {
    t_state.live_count = 0;
    t_state.count = 0;
    t_state.failed = false;
    t_state.fail_at = fail_at;
    t_state.armed = true;
}

Window disarm() {
    t_state.armed = false;
    return Window{t_state.count, t_state.failed, t_state.live_count};
}

}  // namespace qvalloc

void *operator new(std::size_t size) { return qvalloc::allocate(size); }
void *operator new[](std::size_t size) { return qvalloc::allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return qvalloc::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return qvalloc::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void *p) noexcept { qvalloc::release(p); }
void operator delete[](void *p) noexcept { qvalloc::release(p); }
void operator delete(void *p, std::size_t) noexcept { qvalloc::release(p); }
void operator delete[](void *p, std::size_t) noexcept { qvalloc::release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { qvalloc::release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { qvalloc::release(p); }
