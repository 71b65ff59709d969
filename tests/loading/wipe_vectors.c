/* An interposed malloc (LD_PRELOAD) that, like a host's own allocator may,
 * leaves nothing in the vector registers: every allocation entry point
 * fills xmm0-xmm15 (the whole ymm registers where the CPU has AVX) with
 * all-one bits, a NaN in every lane, before it returns. The allocation
 * itself is glibc's. Code that keeps a value in a caller-saved register
 * across a call that may allocate then sees the damage on every run. */
#include <stddef.h>

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *ptr);

#define QV_XMM "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", \
               "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"

static void wipe(void) {
    static int avx = -1;
    if (avx < 0) {
        __builtin_cpu_init(); /* may run before the constructors */
        avx = __builtin_cpu_supports("avx") ? 1 : 0;
    }
    if (avx) {
        __asm__ volatile(
            "vpcmpeqd %%ymm0, %%ymm0, %%ymm0\n\t"
            "vmovdqa %%ymm0, %%ymm1\n\tvmovdqa %%ymm0, %%ymm2\n\tvmovdqa %%ymm0, %%ymm3\n\t"
            "vmovdqa %%ymm0, %%ymm4\n\tvmovdqa %%ymm0, %%ymm5\n\tvmovdqa %%ymm0, %%ymm6\n\t"
            "vmovdqa %%ymm0, %%ymm7\n\tvmovdqa %%ymm0, %%ymm8\n\tvmovdqa %%ymm0, %%ymm9\n\t"
            "vmovdqa %%ymm0, %%ymm10\n\tvmovdqa %%ymm0, %%ymm11\n\tvmovdqa %%ymm0, %%ymm12\n\t"
            "vmovdqa %%ymm0, %%ymm13\n\tvmovdqa %%ymm0, %%ymm14\n\tvmovdqa %%ymm0, %%ymm15"
            ::: QV_XMM);
    } else {
        __asm__ volatile(
            "pcmpeqd %%xmm0, %%xmm0\n\t"
            "movdqa %%xmm0, %%xmm1\n\tmovdqa %%xmm0, %%xmm2\n\tmovdqa %%xmm0, %%xmm3\n\t"
            "movdqa %%xmm0, %%xmm4\n\tmovdqa %%xmm0, %%xmm5\n\tmovdqa %%xmm0, %%xmm6\n\t"
            "movdqa %%xmm0, %%xmm7\n\tmovdqa %%xmm0, %%xmm8\n\tmovdqa %%xmm0, %%xmm9\n\t"
            "movdqa %%xmm0, %%xmm10\n\tmovdqa %%xmm0, %%xmm11\n\tmovdqa %%xmm0, %%xmm12\n\t"
            "movdqa %%xmm0, %%xmm13\n\tmovdqa %%xmm0, %%xmm14\n\tmovdqa %%xmm0, %%xmm15"
            ::: QV_XMM);
    }
}

void *malloc(size_t size) {
    void *p = __libc_malloc(size);
    wipe();
    return p;
}
void *calloc(size_t count, size_t size) {
    void *p = __libc_calloc(count, size);
    wipe();
    return p;
}
void *realloc(void *ptr, size_t size) {
    void *p = __libc_realloc(ptr, size);
    wipe();
    return p;
}
void *memalign(size_t alignment, size_t size) {
    void *p = __libc_memalign(alignment, size);
    wipe();
    return p;
}
void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void **out, size_t alignment, size_t size) {
    void *p = __libc_memalign(alignment, size);
    wipe();
    if (p == NULL) return 12; /* ENOMEM */
    *out = p;
    return 0;
}
void free(void *ptr) {
    __libc_free(ptr);
    wipe();
}
