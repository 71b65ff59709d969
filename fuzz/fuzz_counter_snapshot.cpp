// Promotion counter snapshots: the input, as it is and resealed, given to
// qv_promotion_counter_load (see snapshots.hpp). A loaded counter must save
// back to the same bytes, hold every count below its quota, and keep them
// there through a step.
#include <vector>

#include "snapshots.hpp"

namespace {

using namespace qvfuzz;

void load_one(Channel &ch, const Bytes &b) {
    PromotionCounter *c = planted_handle<PromotionCounter>();
    const Status s = qv_promotion_counter_load(b.data(), b.size(), &c);
    if (!check_load(ch, "qv_promotion_counter_load", s, c,
                    {"snapshot: promotion quota must be > 0", "snapshot: count at or above its quota"}))
        return;
    check_resave(ch, "qv_promotion_counter_save", qv_promotion_counter_save, c, b);

    std::size_t n = 0;
    ch.expect("qv_promotion_counter_quotas", qv_promotion_counter_quotas(c, nullptr, 0, &n),
              Outcome::too_small((b.size() - 36) / 16, 0));  // 36 + 16 T bytes
    std::vector<std::uint64_t> quotas(n), counts(n);
    std::vector<std::uint8_t> promoted(n);
    for (int round = 0; round < 2; ++round) {
        ch.expect("qv_promotion_counter_quotas", qv_promotion_counter_quotas(c, quotas.data(), n, &n),
                  Outcome::ok());
        ch.expect("qv_promotion_counter_counters",
                  qv_promotion_counter_counters(c, counts.data(), n, &n), Outcome::ok());
        for (std::size_t j = 0; j < n; ++j)
            QVF_CHECK(quotas[j] >= 1 && counts[j] < quotas[j], "count at or above its quota");
        ch.expect("qv_promotion_counter_step",
                  qv_promotion_counter_step(c, nullptr, 0, promoted.data(), n, &n), Outcome::ok());
    }
    qv_promotion_counter_free(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Channel ch;
    const Bytes input(data, data + size);
    load_one(ch, input);
    load_one(ch, resealed(input));
    return 0;
}
