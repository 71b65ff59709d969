// Event logs: creation, appending, reading events back, the size queries,
// walking a tier's chain and the per-tier summary.
//
// Every live log has a shadow: the appended events as the harness gave
// them. A tier's chain is worked out by brute force, a scan of every event
// for a tick above zero, and every walk and summary must give exactly that
// chain, strictly increasing and complete. A failed append must leave the
// log as it was: the next successful one gets the index the failed one
// would have had. Ticks come back bit for bit, NaN payloads included.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "harness.hpp"

namespace {

using namespace qvfuzz;

// At most this many logs stay live; log_new frees and drops the oldest when a new one would exceed
// it, so every input stays cheap to check after each step.
constexpr std::size_t kMaxLiveLogs = 4;

// Texts the library must give for out-of-range arguments: record uses the index rule, first_event
// and compact_summary the tier rule, and next_event the combined rule because it takes both.
const std::string kIndexRule = argument_text("event log index is out of bounds");
const std::string kTierRule = argument_text("event log tier is out of bounds");
const std::string kIndexOrTierRule = argument_text("event log index or tier is out of bounds");

// One appended event exactly as the harness passed it; ticks are later compared with same_bits, so
// NaN payloads and the sign of zero count.
struct ShadowEvent {
    std::uint64_t payload;
    std::vector<double> ticks;
};

// The harness owns handle until release; tiers is the count given to qv_event_log_new, and every
// shadow event has exactly that many ticks because append records an event only when len equals
// tiers.
struct LiveLog {
    EventLog *handle;
    std::size_t tiers;
    std::vector<ShadowEvent> events;

    // Only a tick strictly above zero puts an event in a tier: NaN compares false and both zeros
    // fail the test, so none of them joins a chain. Requires k below the event count and tier
    // below tiers.
    bool takes_part(std::size_t k, std::size_t tier) const { return events[k].ticks[tier] > 0.0; }

    // The events of `tier`, by a scan of the whole log.
    std::vector<std::size_t> chain(std::size_t tier) const {
        // A plain scan in index order, so the result is strictly increasing; for example, tier
        // ticks 1, 0, NaN, 2 give the chain 0, 3.
        std::vector<std::size_t> c;
        for (std::size_t k = 0; k < events.size(); ++k)
            if (takes_part(k, tier)) c.push_back(k);
        return c;
    }

    // What a step from event k in `tier` must find.
    std::optional<std::size_t> next(std::size_t k, std::size_t tier) const {
        // A step from an event outside the tier must find nothing, even when later events take
        // part in that tier.
        if (!takes_part(k, tier)) return std::nullopt;
        for (std::size_t j = k + 1; j < events.size(); ++j)
            if (takes_part(j, tier)) return j;
        return std::nullopt;
    }
};

class EventLogHarness {
public:
    explicit EventLogHarness(Input &in) : in_(in) {}
    EventLogHarness(const EventLogHarness &) = delete;
    EventLogHarness &operator=(const EventLogHarness &) = delete;
    // Every log still live when the input ends gets a full walk of each tier before it is freed,
    // so each run finishes with the chain check.
    ~EventLogHarness() {
        for (const LiveLog &l : live_) {
            for (std::size_t t = 0; t < l.tiers; ++t) check_chain(l, t);
            release(l);
        }
    }

    // Appending has two of the ten ops so logs grow; after any op, check_logs compares every live
    // log's sizes with its shadow.
    void step(unsigned op) {
        switch (op) {
        case 0: log_new(); break;
        case 1:
        case 2: append(); break;
        case 3: record(); break;
        case 4: size_query(); break;
        case 5: first_event(); break;
        case 6: next_event(); break;
        case 7: compact_summary(); break;
        case 8: walk(); break;
        default: log_free(); break;
        }
        check_logs();
    }
    static constexpr unsigned kOps = 10;

private:
    // Returns null when no log is live, or now and then on purpose, to drive the null-handle
    // paths. The pointer is only good until live_ is next changed.
    LiveLog *some_log() {
        if (live_.empty() || in_.rarely(8)) return nullptr;
        return &live_[in_.below(live_.size())];
    }

    // Freeing must leave the error channel's text as it was.
    void release(const LiveLog &l) {
        qv_event_log_free(l.handle);
        ch_.unchanged("qv_event_log_free");
    }

    // A tier or an event index: mostly in range or just past it, now and
    // then anything at all.
    std::size_t index_below(std::size_t n) {
        // An index of n or just above is out of range, so the bounds checks are hit often; for an
        // empty log even 0 is out of range.
        return in_.rarely(10) ? static_cast<std::size_t>(in_.u64()) : in_.upto(n + 1);
    }

    void log_new() {
        // A tier count whose arrays cannot be had is the one request that
        // may fail with "panic".
        const bool huge = in_.rarely(10);
        // Zero tiers must fail as an empty ladder, a huge count must fail as panic, and the rest
        // must succeed.
        const std::size_t tiers = huge             ? in_.huge_count()
                                  : in_.rarely(10) ? 0
                                  : in_.rarely(8)  ? 1 + in_.upto(63)
                                                   : 1 + in_.upto(4);
        EventLog *const handle = qv_event_log_new(tiers);
        const Outcome want = tiers == 0 ? Outcome::invalid(kEmptyLadder)
                             : huge     ? Outcome::panic()
                                        : Outcome::ok();
        // Null stands for the failure expected (the text tells them apart).
        const Status got = handle != nullptr ? QV_STATUS_OK
                           : want.failed()   ? want.status
                                             : QV_STATUS_PANIC;
        ch_.expect("qv_event_log_new", got, want);
        if (handle == nullptr) return;
        // A new log starts with an empty shadow.
        live_.push_back({handle, tiers, {}});
        // Erasing the front invalidates any LiveLog pointer taken earlier, which is why each op
        // calls some_log afresh.
        if (live_.size() > kMaxLiveLogs) {
            release(live_.front());
            live_.erase(live_.begin());
        }
    }

    // Ticks above zero, both zeros, negative values, NaN with any payload
    // and sign, infinities and subnormals.
    double hostile_tick() {
        // One of four kinds per tick, so positive ticks that join chains mix with values that must
        // not.
        switch (in_.op(4)) {
        case 0: return static_cast<double>(1 + in_.upto(3));
        case 1: return in_.flag() ? 0.0 : -0.0;
        case 2: {
            // ORing in this mask sets every exponent bit and one mantissa bit, so the result is
            // always a NaN whatever the input; the sign and the other payload bits come from the
            // input.
            const std::uint64_t bits =
                0x7FF0000000000001u | in_.u64();  // NaN, payload and sign from the input
            double x;
            // memcpy reinterprets the bits without undefined behaviour.
            std::memcpy(&x, &bits, sizeof x);
            return x;
        }
        default: return in_.real();
        }
    }

    std::uint64_t payload() {
        // Either any 64-bit value or one of the edge values, so payloads are checked at both ends
        // of the range.
        return in_.flag() ? in_.u64() : in_.pick<std::uint64_t>({0, 1, 0x8000000000000000u, UINT64_MAX});
    }

    void append() {
        LiveLog *l = some_log();
        // With no log the tier count only sizes the buffer, since the call must fail on the null
        // handle first.
        const std::size_t tiers = l ? l->tiers : 1 + in_.upto(3);
        // A huge tick count is the one count that does not describe its
        // buffer: the library must refuse it as a fault before reading.
        const bool huge = in_.rarely(16);
        const std::size_t len = huge ? in_.huge_count() : in_.rarely(6) ? in_.upto(tiers + 2) : tiers;
        // In the huge case the buffer holds one to four values while len claims far more.
        Buffer<double> ticks(huge ? 1 + in_.upto(3) : len, in_.rarely(12));
        std::vector<double> values(ticks.size());
        for (double &t : values) t = hostile_tick();
        if (!ticks.null()) std::copy(values.begin(), values.end(), ticks.ptr());
        const std::uint64_t p = payload();
        Out<std::size_t> out_index(in_.rarely(12));

        const Status s =
            qv_event_log_append(l ? l->handle : nullptr, p, ticks.ptr(), len, out_index.ptr());
        Outcome want = Outcome::ok();
        // The checks run in the library's order: null handle, null ticks (allowed when len is 0)
        // or null out_index, then the huge count, then the shape. For example, 3 tiers and len 2
        // give the shape text for tick vector 3 against 2.
        if (l == nullptr || (len > 0 && ticks.null()) || out_index.null)
            want = Outcome::null_pointer();
        else if (huge)
            want = Outcome::panic();
        else if (len != tiers)
            want = Outcome::invalid(shape_text("tick vector", tiers, len));
        ch_.expect("qv_event_log_append", s, want);
        // Append must not write to the caller's ticks, whether it succeeds or fails.
        if (!ticks.null())
            QVF_CHECK(std::equal(values.begin(), values.end(), ticks.ptr(), same_bits),
                      "qv_event_log_append changed its input");
        // A failed append adds nothing to the shadow, so the next success must get the index this
        // one would have had.
        if (s != QV_STATUS_OK) {
            QVF_CHECK(out_index.intact(), "qv_event_log_append wrote out_index on failure");
            return;
        }
        // The new index equals the number of earlier successful appends.
        QVF_CHECK(out_index.value == l->events.size(),
                  "qv_event_log_append gave index " + std::to_string(out_index.value) + ", expected " +
                      std::to_string(l->events.size()));
        // After the shadow has its copy, the caller's buffer is overwritten with 1.0, so a log
        // that kept the caller's pointer instead of copying shows up on later reads and walks.
        l->events.push_back({p, values});
        // The log keeps its own copy.
        std::fill_n(ticks.ptr(), len, 1.0);
    }

    void record() {
        const LiveLog *l = some_log();
        // Without a log these are placeholders; the call must fail on the null handle.
        const std::size_t tiers = l ? l->tiers : 2;
        const std::size_t events = l ? l->events.size() : 0;
        const std::size_t index = index_below(events);
        // A capacity near the tier count, so both the too-small case and an exact fit come up.
        const std::size_t capacity = in_.capacity_around(tiers, 70);
        Out<std::uint64_t> out_payload(in_.rarely(10));
        Buffer<double> out_ticks(capacity, in_.rarely(10));
        Out<std::size_t> out_len(in_.rarely(10));

        const Status s = qv_event_log_record(l ? l->handle : nullptr, index, out_payload.ptr(),
                                             out_ticks.ptr(), capacity, out_len.ptr());
        Outcome want = Outcome::ok();
        // Order matters: out_len and the index are checked before capacity, and out_payload or
        // out_ticks only after it, so a null event output still gets the too-small status when the
        // buffer is short.
        if (l == nullptr || out_len.null)
            want = Outcome::null_pointer();
        else if (index >= events)
            want = Outcome::invalid(kIndexRule);
        else if (capacity < tiers)
            want = Outcome::too_small(tiers, capacity);
        else if (out_payload.null || out_ticks.null())
            want = Outcome::null_pointer();
        ch_.expect("qv_event_log_record", s, want);

        // out_len must be set to the tier count once the handle, out_len and index are good, even
        // when the call then fails on capacity or a null output, so a caller learns the size to
        // retry with.
        if (l != nullptr && !out_len.null && index < events)
            QVF_CHECK(out_len.value == tiers,
                      "qv_event_log_record out_len " + std::to_string(out_len.value));
        else
            QVF_CHECK(out_len.intact(), "qv_event_log_record wrote out_len before its index check");
        if (s != QV_STATUS_OK) {
            QVF_CHECK(out_payload.intact() && out_ticks.intact(),
                      "qv_event_log_record wrote an event on failure");
            return;
        }
        // On success the payload and every tick must match the shadow bit for bit.
        const ShadowEvent &e = l->events[index];
        QVF_CHECK(out_payload.value == e.payload, "qv_event_log_record payload");
        QVF_CHECK(std::equal(e.ticks.begin(), e.ticks.end(), out_ticks.ptr(), same_bits),
                  "qv_event_log_record ticks differ from those appended");
        // Slots past the tier count must be left as they were.
        QVF_CHECK(out_ticks.intact(tiers), "qv_event_log_record wrote past the tier count");
    }

    void size_query() {
        const LiveLog *l = some_log();
        EventLog *const h = l ? l->handle : nullptr;
        const bool null_out = in_.rarely(6);
        // All three queries share the same rule: a null handle or null output fails, anything else
        // succeeds.
        const Outcome want = (l == nullptr || null_out) ? Outcome::null_pointer() : Outcome::ok();
        switch (in_.op(3)) {
        case 0: {
            Out<std::uint8_t> out(null_out);
            ch_.expect("qv_event_log_is_empty", qv_event_log_is_empty(h, out.ptr()), want);
            // is_empty must give exactly 1 or 0, not just any nonzero value.
            QVF_CHECK(want.failed() ? out.intact() : out.value == (l->events.empty() ? 1 : 0),
                      "qv_event_log_is_empty");
            break;
        }
        case 1: {
            Out<std::size_t> out(null_out);
            ch_.expect("qv_event_log_len", qv_event_log_len(h, out.ptr()), want);
            QVF_CHECK(want.failed() ? out.intact() : out.value == l->events.size(), "qv_event_log_len");
            break;
        }
        default: {
            Out<std::size_t> out(null_out);
            ch_.expect("qv_event_log_tier_count", qv_event_log_tier_count(h, out.ptr()), want);
            QVF_CHECK(want.failed() ? out.intact() : out.value == l->tiers, "qv_event_log_tier_count");
            break;
        }
        }
    }

    // Checks a found flag and index against the event expected (index 0 and
    // flag 0 when there is none), or both untouched after a failure.
    static void check_found(const char *name, Status s, const Out<std::size_t> &index,
                            const Out<std::uint8_t> &found, std::optional<std::size_t> expected) {
        // On failure neither output may be written.
        if (s != QV_STATUS_OK) {
            QVF_CHECK(index.intact() && found.intact(), std::string(name) + " wrote on failure");
            return;
        }
        // With nothing expected, success must still write found 0 and index 0.
        QVF_CHECK(found.value == (expected ? 1 : 0) && index.value == expected.value_or(0),
                  std::string(name) + " found " + std::to_string(found.value) + " at " +
                      std::to_string(index.value) + ", expected " +
                      (expected ? std::to_string(*expected) : std::string("nothing")));
    }

    void first_event() {
        const LiveLog *l = some_log();
        const std::size_t tier = index_below(l ? l->tiers : 2);
        Out<std::size_t> index(in_.rarely(10));
        Out<std::uint8_t> found(in_.rarely(10));
        const Status s =
            qv_event_log_first_event(l ? l->handle : nullptr, tier, index.ptr(), found.ptr());
        Outcome want = Outcome::ok();
        if (l == nullptr || index.null || found.null)
            want = Outcome::null_pointer();
        else if (tier >= l->tiers)
            want = Outcome::invalid(kTierRule);
        ch_.expect("qv_event_log_first_event", s, want);
        std::optional<std::size_t> expected;
        // The chain is only looked up on success, when the tier is known to be in range.
        if (s == QV_STATUS_OK) {
            const std::vector<std::size_t> c = l->chain(tier);
            if (!c.empty()) expected = c.front();
        }
        check_found("qv_event_log_first_event", s, index, found, expected);
    }

    void next_event() {
        const LiveLog *l = some_log();
        const std::size_t tier = index_below(l ? l->tiers : 2);
        std::size_t from = index_below(l ? l->events.size() : 0);
        // Often a member of the tier's chain, so that steps find something.
        if (l != nullptr && tier < l->tiers && in_.flag()) {
            const std::vector<std::size_t> c = l->chain(tier);
            if (!c.empty()) from = c[in_.below(c.size())];
        }
        Out<std::size_t> index(in_.rarely(10));
        Out<std::uint8_t> found(in_.rarely(10));
        const Status s =
            qv_event_log_next_event(l ? l->handle : nullptr, from, tier, index.ptr(), found.ptr());
        Outcome want = Outcome::ok();
        // A start index or tier out of range gives one combined rule text.
        if (l == nullptr || index.null || found.null)
            want = Outcome::null_pointer();
        else if (tier >= l->tiers || from >= l->events.size())
            want = Outcome::invalid(kIndexOrTierRule);
        ch_.expect("qv_event_log_next_event", s, want);
        // next is only called on success, when l is not null and both from and tier are in range.
        check_found("qv_event_log_next_event", s, index, found,
                    s == QV_STATUS_OK ? l->next(from, tier) : std::nullopt);
    }

    void compact_summary() {
        const LiveLog *l = some_log();
        const std::size_t tier = index_below(l ? l->tiers : 2);
        // The brute-force chain is only built for a valid tier; otherwise n is 0.
        const bool valid = l != nullptr && tier < l->tiers;
        const std::vector<std::size_t> chain = valid ? l->chain(tier) : std::vector<std::size_t>{};
        const std::size_t n = chain.size();
        // A capacity around the chain length, so short, exact and spare buffers all come up.
        const std::size_t capacity = in_.capacity_around(n, 70);
        Buffer<std::size_t> indices(capacity, in_.rarely(12));
        Buffer<std::uint64_t> payloads(capacity, in_.rarely(12));
        Buffer<double> ticks(capacity, in_.rarely(12));
        Out<std::size_t> out_len(in_.rarely(10));

        const Status s =
            qv_event_log_compact_summary(l ? l->handle : nullptr, tier, indices.ptr(), payloads.ptr(),
                                         ticks.ptr(), capacity, out_len.ptr());
        Outcome want = Outcome::ok();
        // Null arrays only count when capacity is above zero: an empty tier with capacity 0 must
        // succeed with null arrays.
        if (l == nullptr || out_len.null)
            want = Outcome::null_pointer();
        else if (!valid)
            want = Outcome::invalid(kTierRule);
        else if (capacity < n)
            want = Outcome::too_small(n, capacity);
        else if (capacity > 0 && (indices.null() || payloads.null() || ticks.null()))
            want = Outcome::null_pointer();
        ch_.expect("qv_event_log_compact_summary", s, want);

        // For a valid tier out_len must be the chain length even when the buffer is too small or
        // an array is null.
        if (valid && !out_len.null)
            QVF_CHECK(out_len.value == n, "qv_event_log_compact_summary out_len " +
                                              std::to_string(out_len.value) + ", the tier has " +
                                              std::to_string(n));
        else
            QVF_CHECK(out_len.intact(),
                      "qv_event_log_compact_summary wrote out_len before its tier check");
        if (s != QV_STATUS_OK) {
            QVF_CHECK(indices.intact() && payloads.intact() && ticks.intact(),
                      "qv_event_log_compact_summary wrote an array on failure");
            return;
        }
        // Entry k holds the k-th chain event's index, payload and its tick in this tier, the tick
        // compared bit for bit.
        for (std::size_t k = 0; k < n; ++k) {
            const ShadowEvent &e = l->events[chain[k]];
            QVF_CHECK(
                indices[k] == chain[k] && payloads[k] == e.payload && same_bits(ticks[k], e.ticks[tier]),
                "qv_event_log_compact_summary entry " + std::to_string(k));
        }
        // Slots past the chain length must be left as they were.
        QVF_CHECK(indices.intact(n) && payloads.intact(n) && ticks.intact(n),
                  "qv_event_log_compact_summary wrote past the tier's events");
    }

    // A whole tier walked with first/next: the brute-force chain, strictly
    // increasing, and the summary gives the same.
    void check_chain(const LiveLog &l, std::size_t tier) {
        // The walk is checked against this scan; the scan stands for what the chain must be.
        const std::vector<std::size_t> chain = l.chain(tier);
        std::vector<std::size_t> walked;
        std::size_t index = 0;
        std::uint8_t found = 0;
        ch_.expect("qv_event_log_first_event", qv_event_log_first_event(l.handle, tier, &index, &found),
                   Outcome::ok());
        // The length guard ends a walk that would revisit events, so a cycle in the library fails
        // the check instead of looping forever.
        while (found != 0) {
            QVF_CHECK(walked.size() < l.events.size(), "a walk longer than the log");
            QVF_CHECK(walked.empty() || index > walked.back(), "a walk that does not strictly increase");
            walked.push_back(index);
            // index is passed by value as the start and by address as the output, so each step
            // starts from the event just found.
            ch_.expect("qv_event_log_next_event",
                       qv_event_log_next_event(l.handle, index, tier, &index, &found), Outcome::ok());
        }
        QVF_CHECK(walked == chain, "the walk of tier " + std::to_string(tier) + " has " +
                                       std::to_string(walked.size()) + " events, the scan " +
                                       std::to_string(chain.size()));

        // Buffers of exactly the chain length; for an empty chain the capacity is 0, which the
        // summary must accept.
        std::vector<std::size_t> indices(chain.size());
        std::vector<std::uint64_t> payloads(chain.size());
        std::vector<double> ticks(chain.size());
        std::size_t n = 0;
        ch_.expect("qv_event_log_compact_summary",
                   qv_event_log_compact_summary(l.handle, tier, indices.data(), payloads.data(),
                                                ticks.data(), chain.size(), &n),
                   Outcome::ok());
        QVF_CHECK(n == chain.size() && indices == chain, "the summary of tier " + std::to_string(tier));
    }

    void walk() {
        // below(l.tiers) is in range because log_new keeps only logs made with at least one tier.
        if (live_.empty()) return;
        const LiveLog &l = live_[in_.below(live_.size())];
        check_chain(l, in_.below(l.tiers));
    }

    void log_free() {
        // Freeing null must do nothing, the error text included.
        if (live_.empty() || in_.rarely(4)) {
            qv_event_log_free(nullptr);
            ch_.unchanged("qv_event_log_free");
            return;
        }
        const std::size_t i = in_.below(live_.size());
        release(live_[i]);
        // Erasing keeps the remaining logs in creation order, so eviction still takes the oldest.
        live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // After every step, every live log reports its shadow's size.
    void check_logs() {
        for (const LiveLog &l : live_) {
            std::size_t len = 0, tiers = 0;
            // 2 is neither answer, so a flag left unwritten cannot pass the check.
            std::uint8_t empty = 2;
            ch_.expect("qv_event_log_len", qv_event_log_len(l.handle, &len), Outcome::ok());
            ch_.expect("qv_event_log_tier_count", qv_event_log_tier_count(l.handle, &tiers),
                       Outcome::ok());
            ch_.expect("qv_event_log_is_empty", qv_event_log_is_empty(l.handle, &empty), Outcome::ok());
            QVF_CHECK(len == l.events.size() && tiers == l.tiers && empty == (l.events.empty() ? 1 : 0),
                      "live log has " + std::to_string(len) + " events of " + std::to_string(tiers) +
                          " tiers, the shadow " + std::to_string(l.events.size()) + " of " +
                          std::to_string(l.tiers));
        }
    }

    Input &in_;
    Channel ch_;
    // Shadows of the live logs, oldest first; each handle is freed exactly once, by log_free,
    // eviction or the destructor.
    std::vector<LiveLog> live_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Runs this harness over one fuzz input through the shared driver.
    return qvfuzz::run_input<EventLogHarness>(data, size, 64);
}
