// Coverage meter snapshots: the input, as it is and resealed, given to both
// loaders, qv_coverage_meter_load and qv_coverage_meter_load_with_callback
// (see snapshots.hpp); at most one may accept it. A loaded meter must save
// back to the same bytes and then observe like a meter: its first
// observation (which rebuilds its search) stores the state exactly when it
// admits it somewhere, and the same state observed again is covered at
// every tier a built-in metric measures.
#include <cmath>
#include <vector>

#include "snapshots.hpp"

namespace {

using namespace qvfuzz;

double euclidean(const double *r, const double *s, std::size_t n, void *) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += (r[i] - s[i]) * (r[i] - s[i]);
    return std::sqrt(sum);
}

const std::initializer_list<const char *> kMeterTexts = {
    "snapshot: coverage state dimension must be > 0",
    "snapshot: unknown metric",
    "snapshot: reserved field is not zero",
    "snapshot: absolute metric requires dimension 1",
    "snapshot: the meter measures with a distance function; load it with one",
    "snapshot: the meter measures with a built-in metric; load it without a distance function",
    "snapshot: coverage epsilon must be finite and > 0",
    "snapshot: fewer observations than stored states",
    "snapshot: observation count at its limit",
    "snapshot: stored state in no tier",
    "snapshot: member of a tier beyond the tier count",
};

void exercise(Channel &ch, CoverageMeter *m, const Bytes &b, bool callback) {
    check_resave(ch, "qv_coverage_meter_save", qv_coverage_meter_save, m, b);
    std::size_t tiers = 0, dimension = 0, stored = 0;
    ch.expect("qv_coverage_meter_tier_count", qv_coverage_meter_tier_count(m, &tiers), Outcome::ok());
    ch.expect("qv_coverage_meter_unique_representatives",
              qv_coverage_meter_unique_representatives(m, &stored), Outcome::ok());
    std::uint64_t dim64 = 0;
    for (int i = 0; i < 8; ++i) dim64 |= std::uint64_t{b[24 + i]} << (8 * i);
    dimension = static_cast<std::size_t>(dim64);
    // A meter without stored states may have any dimension; its first
    // observation makes room for one state, which the fuzzer's memory
    // limit need not allow.
    if (dimension > 4096) {
        qv_coverage_meter_free(m);
        return;
    }
    const std::vector<double> state(dimension, 0.25);
    std::vector<std::uint8_t> admitted(tiers);
    for (int round = 0; round < 2; ++round) {
        std::size_t n = 0, after = 0;
        ch.expect("qv_coverage_meter_observe",
                  qv_coverage_meter_observe(m, state.data(), dimension, admitted.data(), tiers, &n),
                  Outcome::ok());
        bool any = false;
        for (std::uint8_t a : admitted) {
            QVF_CHECK(a <= 1, "an admitted byte other than 0 or 1");
            any = any || a == 1;
            if (round == 1 && !callback) QVF_CHECK(a == 0, "a state observed twice was admitted twice");
        }
        (void)qv_coverage_meter_unique_representatives(m, &after);
        QVF_CHECK(after == stored + (any ? 1 : 0), "stored states do not follow the admissions");
        stored = after;
    }
    qv_coverage_meter_free(m);
}

void load_one(Channel &ch, const Bytes &b) {
    CoverageMeter *m = planted_handle<CoverageMeter>();
    const bool plain = check_load(ch, "qv_coverage_meter_load",
                                  qv_coverage_meter_load(b.data(), b.size(), &m), m, kMeterTexts);
    if (plain) exercise(ch, m, b, false);
    CoverageMeter *f = planted_handle<CoverageMeter>();
    const bool with_function =
        check_load(ch, "qv_coverage_meter_load_with_callback",
                   qv_coverage_meter_load_with_callback(b.data(), b.size(), euclidean, nullptr, &f), f,
                   kMeterTexts);
    QVF_CHECK(!(plain && with_function), "both loaders accepted one snapshot");
    if (with_function) exercise(ch, f, b, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Channel ch;
    const Bytes input(data, data + size);
    load_one(ch, input);
    load_one(ch, resealed(input));
    return 0;
}
