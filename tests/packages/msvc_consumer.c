/* A host built for the MSVC ABI (clang --target=x86_64-pc-windows-msvc,
 * linked by lld-link against quorvane_ffi.lib), with no C runtime: the
 * compiler's own stddef.h and stdint.h (freestanding), kernel32 for the
 * output and the exit. It makes real calls through the import library,
 * one of which fails, and reads the failure's text. */
#include "quorvane_ffi.h"

typedef void *HANDLE;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)

/* The MSVC ABI's marker that floating point is used, which the C runtime
 * would define. */
int _fltused = 0;

static void put(const char *text) {
    unsigned long size = 0, written = 0;
    while (text[size] != '\0') ++size;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, 0);
}

static int same(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

static int failures = 0;

static void expect(int condition, const char *what) {
    if (!condition) {
        put("FAILED: ");
        put(what);
        put("\n");
        ++failures;
    }
}

void mainCRTStartup(void) {
    double a[2] = {0.0, 0.0};
    double b[2] = {3.0, 4.0};
    double d = 0.0;
    Tier tier;
    Tier tiers[3];
    Ladder *ladder = 0;
    size_t len = 0;
    char text[128];

    expect(same(QV_VERSION_STRING, QV_EXPECTED_VERSION), "header version");
    expect(qv_euclidean_distance(a, b, 2, &d) == QV_STATUS_OK && d == 5.0, "euclidean distance");
    expect(qv_tier_new(1.0, 2.0, 0.0, 1.0, &tier) == QV_STATUS_OK && tier.delta == 2.0, "tier");
    expect(qv_geometric_ladder(1.0, 2.0, 2.0, 3, 1.0, 1.0, tiers, 3) == QV_STATUS_OK, "ladder tiers");
    expect(qv_ladder_new(tiers, 3, &ladder) == QV_STATUS_OK && ladder != 0, "ladder");
    expect(qv_ladder_len(ladder, &len) == QV_STATUS_OK && len == 3, "ladder length");
    qv_ladder_free(ladder);

    /* A failure, and its text through the per-thread channel. */
    expect(qv_tier_new(2.0, 2.0, 0.0, 1.0, &tier) == QV_STATUS_INVALID_ARGUMENT, "bad tier refused");
    expect(qv_last_error_message(text, sizeof text, &len) == QV_STATUS_OK, "read the text");
    expect(same(text, "invalid tier at index 0: epsilon must be < delta"), "the text");
    expect(same(qv_error_message(QV_STATUS_PANIC), "panic"), "status text");

    if (failures == 0) {
        put("msvc consumer: ");
        put(text);
        put("\nmsvc consumer: ok\n");
    }
    ExitProcess(failures == 0 ? 0 : 1);
}
