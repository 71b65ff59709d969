/* Compiled as strict C99: the public header is C, and the ABI works from C
 * (records by value and in arrays, handles, the error channel). The install
 * test also builds it against an installed copy, defining
 * QV_EXPECTED_VERSION to the version the package manager reported. */
#include <stdio.h>
#include <string.h>

#include "quorvane_ffi.h"

static int failures = 0;

static void expect(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    Tier tier;
    Tier tiers[3];
    Ladder *ladder = NULL;
    size_t len = 0;
    char text[128];
    double a[2] = {0.0, 0.0};
    double b[2] = {3.0, 4.0};
    double d = 0.0;

#ifdef QV_EXPECTED_VERSION
    expect(strcmp(QV_VERSION_STRING, QV_EXPECTED_VERSION) == 0,
           "the header's version is the package's version");
#endif
    expect(sizeof(Tier) == 32, "Tier is 32 bytes");
    expect(sizeof(AdaptiveLadderInfo) == 24, "AdaptiveLadderInfo is 24 bytes");
    expect(strcmp(qv_error_message(QV_STATUS_PANIC), "panic") == 0, "status text");

    expect(qv_tier_new(1.0, 2.0, 0.0, 1.0, &tier) == QV_STATUS_OK, "qv_tier_new ok");
    expect(tier.epsilon == 1.0 && tier.delta == 2.0 && tier.p == 0.0 && tier.epsilon_ref == 1.0,
           "tier fields");

    expect(qv_tier_new(2.0, 2.0, 0.0, 1.0, &tier) == QV_STATUS_INVALID_ARGUMENT, "bad tier");
    expect(qv_last_error_message(text, sizeof text, &len) == QV_STATUS_OK, "read text");
    expect(strcmp(text, "invalid tier at index 0: epsilon must be < delta") == 0, "tier text");
    expect(len == strlen(text) + 1, "needed size");

    expect(qv_geometric_ladder(1.0, 2.0, 2.0, 3, 1.0, 1.0, tiers, 3) == QV_STATUS_OK, "geometric");
    expect(qv_ladder_new(tiers, 3, &ladder) == QV_STATUS_OK && ladder != NULL, "ladder");
    expect(qv_ladder_len(ladder, &len) == QV_STATUS_OK && len == 3, "ladder len");
    qv_ladder_free(ladder);

    expect(qv_euclidean_distance(a, b, 2, &d) == QV_STATUS_OK && d == 5.0, "euclidean");

    if (failures == 0) printf("c99 smoke: ok\n");
    return failures == 0 ? 0 : 1;
}
