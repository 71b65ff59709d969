// The calling thread's failure text and call flag, and the platform code
// that finds them.
//
// Each thread has one fixed-size record in its own thread-local storage: no
// allocation on first use or on a store, no destructor to register, nothing
// that keeps the library loaded. The storage comes and goes with the thread
// (and with the library's own TLS block when the library is unloaded), so a
// store always succeeds and a thread's end or an unload cannot leak it or
// wait on anything.
//
// ELF (and compilers with native TLS elsewhere): a constant-initialised
// thread_local in the dynamic TLS model, so there is no static TLS
// reservation and any number of copies of the library can be loaded late.
// It is reached through the traditional dialect (x86-64: a call to
// __tls_get_addr, which the build names explicitly), never through TLS
// descriptors. A descriptor call is assumed to keep every register but rax,
// so the compiler leaves an export's double arguments in xmm registers
// across it. The loader's slow path (a thread's first touch of the TLS of a
// library loaded with dlopen, or after a later dlopen) calls malloc: glibc
// before 2.40 (Debian 12 has 2.36) does not save the vector registers
// around it, and a host's own malloc may change any caller-saved register
// on any version. __tls_get_addr is an ordinary function under the C
// calling convention: the compiler keeps nothing in a caller-saved register
// across it, whatever it or a malloc underneath does. Its cost is a call
// through the PLT and a generation check per lookup (the frame's overhead
// over a plain call rose from about 0.7 to about 1 ns; bench/frame_overhead).
// An out-of-line descriptor lookup would also hold, but only as long as no
// interprocedural register allocation (GCC's -fipa-ra, LTO) learns that it
// clobbers just rax.
// Windows with GCC: GCC emulates thread_local there (a lookup call that
// allocates on a thread's first use). The record lives in the image's .tls
// section instead and is found the way the loader lays thread blocks out:
// the thread's block for this image, from the TEB's TLS pointer array at
// _tls_index, plus the record's offset in the section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace qv::ffi::error_slot {

// Room for the longest text the library stores: a CoreError text with two
// 20-digit numbers and its longest fixed piece comes to about 120 bytes. A
// longer text would be cut to this length, never refused.
inline constexpr std::size_t kCapacity = 200;

struct Slot {
    bool call_flag;       // a text was stored during the current call
    std::uint8_t length;  // bytes of `text` in use
    char text[kCapacity];
};
static_assert(std::is_trivially_destructible_v<Slot> && std::is_standard_layout_v<Slot>);
static_assert(kCapacity <= UINT8_MAX);
// One-byte alignment: the record keeps its offset wherever a thread's copy
// of the TLS template is placed.
static_assert(alignof(Slot) == 1);

#if defined(_WIN32) && defined(__GNUC__)

namespace detail {
// The record's template in the image's TLS section; ".tls$QV" sorts between
// the runtime's ".tls$AAA" start and ".tls$ZZZ" end markers. Never accessed
// directly: only its offset from _tls_start is used.
extern Slot tls_template;

// Provided by the MinGW runtime's TLS support (the image's TLS directory):
// this image's index into the TEB's TLS pointer array, and the first byte of
// the image's TLS template.
extern "C" unsigned long _tls_index;
extern "C" char _tls_start;
}  // namespace detail

inline Slot &current() noexcept {
    void **blocks;
    // TEB.ThreadLocalStoragePointer. Read on every lookup (volatile: never
    // reused from an earlier lookup in the same function), since the loader
    // replaces the array when it loads another image with TLS; this image's
    // block in it stays where it is. A plain load: no call, no register
    // but the output changes.
    __asm__ volatile("movq %%gs:0x58, %0" : "=r"(blocks));
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(&detail::tls_template) -
                                  reinterpret_cast<std::uintptr_t>(&detail::_tls_start);
    return *reinterpret_cast<Slot *>(static_cast<char *>(blocks[detail::_tls_index]) + offset);
}

#else

namespace detail {
extern constinit thread_local Slot t_slot;
}  // namespace detail

inline Slot &current() noexcept { return detail::t_slot; }

#endif

inline bool call_flag() noexcept { return current().call_flag; }
inline void clear_call_flag() noexcept { current().call_flag = false; }

// Replaces the text (cut to kCapacity) and sets the call flag.
void store(std::string_view text) noexcept;

// The text last stored on this thread; empty before the first store.
inline std::string_view text() noexcept {
    const Slot &slot = current();
    return {slot.text, slot.length};
}

}  // namespace qv::ffi::error_slot
