// Event log snapshots: the input, as it is and resealed, given to
// qv_event_log_load (see snapshots.hpp). A loaded log must save back to the
// same bytes, and each tier's chain must be exactly its events with a tick
// above zero, in order, also after one more append.
#include <vector>

#include "snapshots.hpp"

namespace {

using namespace qvfuzz;

// Walks every tier and compares it with the events' ticks.
void check_chains(Channel &ch, const EventLog *log) {
    std::size_t len = 0, tiers = 0;
    ch.expect("qv_event_log_len", qv_event_log_len(log, &len), Outcome::ok());
    ch.expect("qv_event_log_tier_count", qv_event_log_tier_count(log, &tiers), Outcome::ok());
    std::vector<std::vector<std::size_t>> expected(tiers);
    std::vector<double> ticks(tiers);
    for (std::size_t k = 0; k < len; ++k) {
        std::uint64_t payload = 0;
        std::size_t n = 0;
        ch.expect("qv_event_log_record", qv_event_log_record(log, k, &payload, ticks.data(), tiers, &n),
                  Outcome::ok());
        for (std::size_t t = 0; t < tiers; ++t)
            if (ticks[t] > 0.0) expected[t].push_back(k);
    }
    for (std::size_t t = 0; t < tiers; ++t) {
        std::vector<std::size_t> walked;
        std::size_t at = 0;
        std::uint8_t found = 0;
        ch.expect("qv_event_log_first_event", qv_event_log_first_event(log, t, &at, &found),
                  Outcome::ok());
        while (found != 0 && walked.size() <= len) {
            walked.push_back(at);
            ch.expect("qv_event_log_next_event", qv_event_log_next_event(log, at, t, &at, &found),
                      Outcome::ok());
        }
        QVF_CHECK(walked == expected[t],
                  "tier " + std::to_string(t) + "'s chain differs from its ticks");
    }
}

void load_one(Channel &ch, const Bytes &b) {
    EventLog *log = planted_handle<EventLog>();
    const Status s = qv_event_log_load(b.data(), b.size(), &log);
    if (!check_load(ch, "qv_event_log_load", s, log,
                    {"snapshot: a tier's event count differs from its ticks"}))
        return;
    check_resave(ch, "qv_event_log_save", qv_event_log_save, log, b);
    check_chains(ch, log);
    std::size_t tiers = 0, index = 0;
    (void)qv_event_log_tier_count(log, &tiers);
    const std::vector<double> ones(tiers, 1.0);
    ch.expect("qv_event_log_append", qv_event_log_append(log, 1, ones.data(), tiers, &index),
              Outcome::ok());
    check_chains(ch, log);
    qv_event_log_free(log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Channel ch;
    const Bytes input(data, data + size);
    load_one(ch, input);
    load_one(ch, resealed(input));
    return 0;
}
