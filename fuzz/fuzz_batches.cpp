// Batches against the loops of single calls they replace. Each operation
// builds twin handles with the same history (made by single calls), runs a
// batch with hostile arguments on one and, where the batch's own checks
// pass, the loop of single calls on the other. Promises checked:
//   - the checks a batch makes before its first item, in their documented
//     order, each with its text; a failed check changes nothing, writes
//     nothing but the needed count and out_done = 0 (out_done untouched
//     when a pointer before it was null);
//   - past the checks, the batch's status and text are the loop's, its
//     outputs are the loop's outputs bit for bit, out_done is the number of
//     single calls that succeeded, and the twin handles read back the same
//     through the interface;
//   - output elements beyond the needed count keep their sentinel bytes.
//   - a meter's distance function is called exactly as by the loop, and a
//     fault it raises partway ends the batch where it ends the loop.
// Modes: observe (coverage meters), append (event logs), step (promotion
// counters), distance (ladders).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.hpp"
#include "tiers.hpp"

namespace {

using namespace qvfuzz;

// This is the error text expected whenever a batch's item count times its row length does not fit
// in size_t. All four modes share it.
const std::string kSizeText = argument_text("item count * row length overflow");

// A zero row length never overflows. For example, with row_length 2, any count above SIZE_MAX/2
// makes the product wrap, so the batch must reject it before touching memory.
bool overflows(std::size_t items, std::size_t row_length) {
    return row_length != 0 && items > SIZE_MAX / row_length;
}

// Everything a host can read of a log.
std::string log_state(const EventLog *log) {
    std::size_t len = 0, tiers = 0;
    QVF_CHECK(qv_event_log_len(log, &len) == QV_STATUS_OK, "qv_event_log_len");
    QVF_CHECK(qv_event_log_tier_count(log, &tiers) == QV_STATUS_OK, "qv_event_log_tier_count");
    std::string out = std::to_string(len);
    // The buffer is sized by the tier count read back from the log, so the record call's capacity
    // always fits.
    std::vector<double> ticks(tiers);
    for (std::size_t k = 0; k < len; ++k) {
        std::uint64_t payload = 0;
        std::size_t n = 0;
        QVF_CHECK(qv_event_log_record(log, k, &payload, ticks.data(), tiers, &n) == QV_STATUS_OK,
                  "record");
        out += "|" + std::to_string(payload);
        for (double t : ticks) {
            std::uint64_t b;
            // Ticks are compared as their bit patterns, so NaN payloads and -0.0 versus 0.0 also
            // count as differences.
            std::memcpy(&b, &t, sizeof b);
            out += " " + std::to_string(b);
        }
    }
    for (std::size_t t = 0; t < tiers; ++t) {
        out += "|tier";
        std::size_t at = 0;
        std::uint8_t found = 0;
        // The walk stops on the first non-OK status or when found drops to zero, so a broken chain
        // shortens the string instead of looping.
        for (Status s = qv_event_log_first_event(log, t, &at, &found); s == QV_STATUS_OK && found != 0;
             s = qv_event_log_next_event(log, at, t, &at, &found))
            out += " " + std::to_string(at);
    }
    return out;
}

// A host's distance function (Euclidean) that records its calls and, at
// call number `fail_at`, faults by throwing.
struct Recorder {
    // The calls are flattened: each call appends n representative coordinates, then n state
    // coordinates.
    std::vector<double> calls;  // representative and state of every call
    // made counts every call, including the one that throws.
    std::size_t made = 0;
    // SIZE_MAX as fail_at means no call faults in any run this harness makes.
    std::size_t fail_at = SIZE_MAX;
};

double recording_distance(const double *r, const double *s, std::size_t n, void *context) {
    auto &rec = *static_cast<Recorder *>(context);
    // made is compared before it is incremented, so fail_at is a zero-based call index. The
    // faulting call returns before it records anything.
    if (rec.made++ == rec.fail_at) throw std::runtime_error("host fault");
    rec.calls.insert(rec.calls.end(), r, r + n);
    rec.calls.insert(rec.calls.end(), s, s + n);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += (r[i] - s[i]) * (r[i] - s[i]);
    return std::sqrt(sum);
}

std::string meter_state(const CoverageMeter *m) {
    // observe() makes at most three tiers, well within the capacity of eight, and len trims the
    // output to the real tier count.
    std::size_t counts[8] = {}, len = 0, stored = 0;
    QVF_CHECK(qv_coverage_meter_counts(m, counts, 8, &len) == QV_STATUS_OK, "counts");
    QVF_CHECK(qv_coverage_meter_unique_representatives(m, &stored) == QV_STATUS_OK, "unique");
    std::string out = std::to_string(stored);
    for (std::size_t i = 0; i < len; ++i) out += " " + std::to_string(counts[i]);
    return out;
}

bool same_calls(const std::vector<double> &a, const std::vector<double> &b) {
    // Sizes are compared first. After that, each recorded coordinate must match bit for bit
    // through same_bits.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_bits);
}

std::vector<std::uint64_t> counts_of(const PromotionCounter *c) {
    // The capacity of 64 is far above the tier counts that steps() creates. The vector is cut to
    // the length the counter reports.
    std::vector<std::uint64_t> out(64);
    std::size_t n = 0;
    QVF_CHECK(qv_promotion_counter_counters(c, out.data(), out.size(), &n) == QV_STATUS_OK, "counters");
    out.resize(n);
    return out;
}

// Each step runs one self-contained trial that builds its handles, runs the batch and the loop,
// compares them and frees them. in_ supplies the choices and ch_ tracks the error channel across
// calls.
class BatchHarness {
public:
    static constexpr unsigned kOps = 4;

    explicit BatchHarness(Input &in) : in_(in) {}
    BatchHarness(const BatchHarness &) = delete;
    BatchHarness &operator=(const BatchHarness &) = delete;

    void step(unsigned op) {
        // Codes 0 to 2 pick append, step and distance, and every other op value falls to observe.
        switch (op) {
        case 0: append(); break;
        case 1: steps(); break;
        case 2: distances(); break;
        default: observe(); break;
        }
    }

private:
    // An item count: usually a few, sometimes none, rarely one whose element
    // count overflows (then no real array can go with it).
    std::size_t item_count(bool &huge) {
        // A huge count is drawn only when no real array can hold it, so every buffer for that
        // trial is created empty and null.
        huge = in_.rarely(16);
        return huge ? in_.huge_count() : (in_.rarely(8) ? 0 : in_.upto(6));
    }

    // ------------------------------------------------------------------
    // Coverage meters

    void observe() {
        const std::size_t dim = 1 + in_.below(3);
        const bool callback = in_.flag();
        std::vector<double> epsilons(1 + in_.below(3));
        // Each epsilon is an integer scaled by a power of two, so it is exact in binary and
        // distance comparisons near it are not blurred by rounding.
        for (double &e : epsilons) e = std::ldexp(1.0 + in_.below(16), -static_cast<int>(in_.upto(4)));
        const std::size_t tiers = epsilons.size();
        Recorder rec_a, rec_b;
        CoverageMeter *a = nullptr, *b = nullptr;
        // The twins differ only in their recorder, so each twin's callback calls are logged
        // separately and can be compared afterwards.
        for (auto [meter, rec] : {std::pair{&a, &rec_a}, std::pair{&b, &rec_b}}) {
            const Status made =
                callback
                    ? qv_coverage_meter_new_with_callback(epsilons.data(), tiers, dim,
                                                          recording_distance, rec, meter)
                    : qv_coverage_meter_new(epsilons.data(), tiers, dim, QV_METRIC_EUCLIDEAN, meter);
            ch_.expect("qv_coverage_meter_new", made, Outcome::ok());
        }
        auto coordinate = [&] {
            // Most coordinates fall on a grid of eighths, so states often coincide or land exactly
            // an epsilon apart. Now and then an arbitrary real is mixed in.
            return in_.rarely(8) ? in_.real() : static_cast<double>(in_.upto(16)) / 8.0 - 1.0;
        };
        // The same states go to both meters, so the twins enter the batch with equal histories.
        // The flags and len are discarded.
        for (std::size_t k = in_.upto(3); k > 0; --k) {
            std::vector<double> state(dim);
            for (double &x : state) x = coordinate();
            std::vector<std::uint8_t> flags(tiers);
            std::size_t len = 0;
            ch_.expect("qv_coverage_meter_observe",
                       qv_coverage_meter_observe(a, state.data(), dim, flags.data(), tiers, &len),
                       Outcome::ok());
            ch_.expect("qv_coverage_meter_observe",
                       qv_coverage_meter_observe(b, state.data(), dim, flags.data(), tiers, &len),
                       Outcome::ok());
        }
        bool huge = false;
        const std::size_t count = item_count(huge);
        // The row length is usually the meter's dimension. Sometimes it differs to reach the
        // dimension check.
        const std::size_t len = in_.rarely(6) ? in_.upto(4) : dim;
        // huge_len is drawn only when the count is not huge, so at most one of the two products is
        // oversized in any trial.
        const bool huge_len = !huge && in_.rarely(16);
        const std::size_t state_len = huge_len ? in_.huge_count() : len;
        // The states buffer is empty and null whenever either product is oversized, and it is also
        // null now and then on its own.
        Buffer<double> states(huge || huge_len ? 0 : count * len, huge || huge_len || in_.rarely(12));
        for (std::size_t k = 0; !states.null() && k < states.size(); ++k) states[k] = coordinate();
        // need is set to 0 on overflow only as a placeholder, because the overflow check rejects
        // the batch before need matters.
        const std::size_t need = overflows(count, tiers) ? 0 : count * tiers;
        const std::size_t capacity =
            huge ? in_.upto(8) : (in_.rarely(6) ? in_.capacity_around(need, 8) : need + in_.upto(2));
        Buffer<std::uint8_t> admitted(huge ? 0 : capacity, huge || in_.rarely(12));
        // A null buffer still passes the drawn capacity, so a null pointer with a nonzero capacity
        // is tested as well.
        const std::size_t cap = admitted.null() ? capacity : admitted.size();
        const bool null_meter = in_.rarely(16);
        Out<std::size_t> out_len(in_.rarely(16)), done(in_.rarely(16));
        // Faults are armed only for callback meters. Both recorders restart from zero with the
        // same fail_at, so the fault lands on the same call index in the batch and in the loop.
        const std::size_t fail_at = callback && in_.rarely(3) ? in_.upto(12) : SIZE_MAX;
        rec_a.calls.clear();
        rec_b.calls.clear();
        rec_a.made = rec_b.made = 0;
        rec_a.fail_at = rec_b.fail_at = fail_at;

        Outcome want = Outcome::ok();
        bool len_written = false;
        const bool pointers = !null_meter && !out_len.null && !done.null;
        // These branches model the batch's checks in order: the handle and out pointers, the
        // overflow of count*tiers, capacity, the overflow of the state size, null states, the
        // dimension and null admitted.
        if (!pointers) {
            want = Outcome::null_pointer();
        } else if (overflows(count, tiers)) {
            want = Outcome::invalid(kSizeText);
        } else {
            // out_len receives need once the output size is known, even when a later check fails.
            // For example, count 3, tiers 2 and cap 5 give too_small(6, 5) with out_len set to 6.
            len_written = true;
            if (cap < need)
                want = Outcome::too_small(need, cap);
            else if (overflows(count, state_len))
                want = Outcome::invalid(kSizeText);
            else if (count * state_len > 0 && states.null())
                want = Outcome::null_pointer();
            else if (count > 0 && state_len != dim)
                want = Outcome::invalid(shape_text("coverage state dimension", dim, state_len));
            else if (cap > 0 && admitted.null())
                want = Outcome::null_pointer();
        }
        // Past the batch's own checks, the loop of single observations on
        // the twin decides the answer, the rows and the items applied.
        std::vector<std::uint8_t> rows(want.failed() ? 0 : need, kSentinelByte);
        std::size_t applied = 0;
        // The dim stride holds here because any run that reaches this loop with items has already
        // matched state_len to dim.
        for (std::size_t k = 0; k < rows.size() / tiers && !want.failed(); ++k, ++applied) {
            std::size_t one = 0;
            const Status st = qv_coverage_meter_observe(b, states.ptr() + k * dim, dim,
                                                        rows.data() + k * tiers, tiers, &one);
            // The first failing observation supplies the expected status along with the channel
            // text it left, and the loop then stops.
            if (st != QV_STATUS_OK) want = Outcome{st, Channel::read()};
        }
        // The for-increment runs once after the failing item as well, so applied is one too high.
        // For example, a failure at k=2 leaves applied at 3, and this step brings it back to the 2
        // calls that succeeded.
        if (want.failed() && !rows.empty()) --applied;
        // The harness's copy of the error channel is kept in step with what the loop left, before
        // the batch runs.
        ch_.set_shadow(Channel::read());

        // The batch runs on meter a, while the loop above ran on its twin b.
        const Status s =
            qv_coverage_meter_observe_many(null_meter ? nullptr : a, states.ptr(), count, state_len,
                                           admitted.ptr(), cap, out_len.ptr(), done.ptr());
        ch_.expect("qv_coverage_meter_observe_many", s, want);
        if (len_written)
            QVF_CHECK(out_len.value == need, "observe_many out_len " + std::to_string(out_len.value));
        else
            QVF_CHECK(out_len.intact(), "observe_many wrote out_len");
        // out_done is checked only when all three pointers were valid. On a failed check it should
        // be 0, which matches applied because the rows are empty.
        if (pointers)
            QVF_CHECK(done.value == applied, "observe_many out_done " + std::to_string(done.value) +
                                                 ", loop " + std::to_string(applied));
        else
            QVF_CHECK(done.intact(), "observe_many wrote out_done before its pointer checks");
        if (rows.empty()) {
            QVF_CHECK(admitted.intact(), "observe_many wrote admitted on a failed check");
        } else {
            // The batch's rows must equal the loop's rows, including any sentinel bytes left in
            // rows the loop never reached.
            QVF_CHECK(std::equal(rows.begin(), rows.end(), admitted.ptr()),
                      "observe_many rows differ from the loop's");
            QVF_CHECK(admitted.intact(need), "observe_many wrote past the needed count");
        }
        // The final counts and stored totals must agree, because a fault partway must leave both
        // meters with the same observations applied.
        QVF_CHECK(meter_state(a) == meter_state(b), "the batch's meter differs from the loop's");
        QVF_CHECK(same_calls(rec_a.calls, rec_b.calls), "the distance function was called otherwise");
        qv_coverage_meter_free(a);
        qv_coverage_meter_free(b);
    }

    // ------------------------------------------------------------------
    // Event logs

    void append() {
        const std::size_t tiers = 1 + in_.below(4);
        EventLog *a = qv_event_log_new(tiers), *b = qv_event_log_new(tiers);
        for (std::size_t k = in_.upto(3); k > 0; --k) {
            std::vector<double> ticks(tiers);
            for (double &t : ticks) t = in_.real();
            const std::uint64_t payload = in_.u64();
            std::size_t index = 0;
            ch_.expect("qv_event_log_append",
                       qv_event_log_append(a, payload, ticks.data(), tiers, &index), Outcome::ok());
            ch_.expect("qv_event_log_append",
                       qv_event_log_append(b, payload, ticks.data(), tiers, &index), Outcome::ok());
        }
        bool huge = false;
        const std::size_t count = item_count(huge);
        // The row length is usually the tier count. Sometimes it differs to reach the tick-vector
        // shape check.
        const std::size_t len = in_.rarely(6) ? in_.upto(5) : tiers;
        Buffer<std::uint64_t> payloads(huge ? 0 : count, huge || in_.rarely(12));
        Buffer<double> ticks(huge ? 0 : count * len, huge || in_.rarely(12));
        for (std::size_t k = 0; !payloads.null() && k < payloads.size(); ++k) payloads[k] = in_.u64();
        for (std::size_t k = 0; !ticks.null() && k < ticks.size(); ++k) ticks[k] = in_.real();
        const bool null_log = in_.rarely(16);
        Out<std::size_t> first(in_.rarely(16)), done(in_.rarely(16));
        // Both twins have the same length here, so before is the index that the batch's first
        // appended event should get.
        std::size_t before = 0;
        qv_event_log_len(b, &before);

        // The expected outcome is computed after the call, but from the inputs alone, so the order
        // does not matter here.
        const Status s = qv_event_log_append_many(null_log ? nullptr : a, payloads.ptr(), ticks.ptr(),
                                                  count, len, first.ptr(), done.ptr());
        Outcome want = Outcome::ok();
        const bool pointers = !null_log && !first.null && !done.null;
        // These are the checks modelled for append_many, in order: pointers, size overflow, null
        // payloads or ticks when items exist, and the tick-vector shape. It writes no output
        // array, so there is no capacity check.
        if (!pointers)
            want = Outcome::null_pointer();
        else if (overflows(count, len))
            want = Outcome::invalid(kSizeText);
        else if ((count > 0 && payloads.null()) || (count * len > 0 && ticks.null()))
            want = Outcome::null_pointer();
        else if (count > 0 && len != tiers)
            want = Outcome::invalid(shape_text("tick vector", tiers, len));
        ch_.expect("qv_event_log_append_many", s, want);
        if (pointers) {
            // No single append fails in this model, so out_done is the full count on success and 0
            // after any failed check.
            QVF_CHECK(done.value == (want.failed() ? 0 : count),
                      "append_many out_done " + std::to_string(done.value));
        } else {
            QVF_CHECK(done.intact(), "append_many wrote out_done before its pointer checks");
        }
        if (want.failed()) {
            QVF_CHECK(first.intact(), "append_many wrote out_first_index on a failed check");
        } else {
            QVF_CHECK(first.value == before,
                      "append_many out_first_index " + std::to_string(first.value));
            // The loop of single appends on the twin.
            for (std::size_t k = 0; k < count; ++k) {
                std::size_t index = 0;
                ch_.expect("qv_event_log_append",
                           qv_event_log_append(b, payloads[k], ticks.ptr() + k * len, len, &index),
                           Outcome::ok());
                QVF_CHECK(index == before + k, "single append index");
            }
        }
        QVF_CHECK(log_state(a) == log_state(b), "the batch's log differs from the loop's");
        qv_event_log_free(a);
        qv_event_log_free(b);
    }

    // ------------------------------------------------------------------
    // Promotion counters

    void steps() {
        const std::size_t n = 1 + in_.below(5);
        std::vector<std::uint64_t> quotas(n);
        // The quotas are either small or within one of UINT64_MAX, so a counter may promote often
        // or hardly ever.
        for (auto &q : quotas) q = in_.rarely(6) ? UINT64_MAX - in_.below(2) : 1 + in_.below(5);
        PromotionCounter *a = nullptr, *b = nullptr;
        ch_.expect("qv_promotion_counter_new", qv_promotion_counter_new(quotas.data(), n, &a),
                   Outcome::ok());
        ch_.expect("qv_promotion_counter_new", qv_promotion_counter_new(quotas.data(), n, &b),
                   Outcome::ok());
        // The history steps pass no flags and a zero length, so the twins advance through plain
        // steps.
        for (std::size_t k = in_.upto(4); k > 0; --k) {
            std::vector<std::uint8_t> promoted(n);
            std::size_t len = 0;
            ch_.expect("qv_promotion_counter_step",
                       qv_promotion_counter_step(a, nullptr, 0, promoted.data(), n, &len),
                       Outcome::ok());
            ch_.expect("qv_promotion_counter_step",
                       qv_promotion_counter_step(b, nullptr, 0, promoted.data(), n, &len),
                       Outcome::ok());
        }
        bool huge = false;
        const std::size_t count = item_count(huge);
        // Flags: none, given for the tier count, or given for another count.
        const bool given = !in_.rarely(4);
        const std::size_t flag_count = given ? (in_.rarely(6) ? in_.capacity_around(n, 6) : n)
                                             : (in_.rarely(8) ? 1 + in_.upto(2) : 0);
        const bool huge_flags = !huge && in_.rarely(16);
        const std::size_t flag_len = huge_flags ? in_.huge_count() : flag_count;
        // The flags buffer is null whenever flags are not given or any size is huge.
        Buffer<std::uint8_t> flags(huge || huge_flags ? 0 : count * flag_len,
                                   !given || huge || huge_flags);
        for (std::size_t k = 0; !flags.null() && k < flags.size(); ++k)
            flags[k] = in_.rarely(3) ? static_cast<std::uint8_t>(in_.u32()) : 0;
        // Given flags with no elements still need a real pointer.
        std::uint8_t one_byte = 0;
        // Given flags with no elements get a real address, so given-but-empty and absent stay
        // distinct cases.
        const std::uint8_t *flag_ptr =
            given && !huge && !huge_flags ? (flags.size() ? flags.ptr() : &one_byte) : nullptr;
        const std::size_t need = overflows(count, n) ? 0 : count * n;
        const std::size_t capacity =
            huge ? in_.upto(8) : (in_.rarely(6) ? in_.capacity_around(need, 8) : need + in_.upto(2));
        Buffer<std::uint8_t> promoted(huge ? 0 : capacity, huge || in_.rarely(12));
        const std::size_t cap = promoted.null() ? capacity : promoted.size();
        const bool null_counter = in_.rarely(16);
        Out<std::size_t> out_len(in_.rarely(16)), done(in_.rarely(16));

        const Status s =
            qv_promotion_counter_step_many(null_counter ? nullptr : a, flag_ptr, count, flag_len,
                                           promoted.ptr(), cap, out_len.ptr(), done.ptr());
        // These branches model step_many's checks in order: pointers, the overflow of count*n,
        // capacity, null promoted, the overflow of the flag size, null flags with elements, and
        // the flag shape.
        Outcome want = Outcome::ok();
        bool len_written = false;
        const bool pointers = !null_counter && !out_len.null && !done.null;
        if (!pointers) {
            want = Outcome::null_pointer();
        } else if (overflows(count, n)) {
            want = Outcome::invalid(kSizeText);
        } else {
            len_written = true;
            if (cap < need)
                want = Outcome::too_small(need, cap);
            else if (cap > 0 && promoted.null())
                want = Outcome::null_pointer();
            else if (overflows(count, flag_len))
                want = Outcome::invalid(kSizeText);
            else if (flag_ptr == nullptr && count * flag_len > 0)
                want = Outcome::null_pointer();
            else if (count > 0 && flag_ptr != nullptr && flag_len != n)
                want = Outcome::invalid(shape_text("event flags", n, flag_len));
        }
        ch_.expect("qv_promotion_counter_step_many", s, want);
        if (len_written)
            QVF_CHECK(out_len.value == need, "step_many out_len " + std::to_string(out_len.value));
        else
            QVF_CHECK(out_len.intact(), "step_many wrote out_len");
        if (pointers)
            QVF_CHECK(done.value == (want.failed() ? 0 : count),
                      "step_many out_done " + std::to_string(done.value));
        else
            QVF_CHECK(done.intact(), "step_many wrote out_done before its pointer checks");
        if (want.failed()) {
            QVF_CHECK(promoted.intact(), "step_many wrote promoted on a failed check");
        } else {
            for (std::size_t k = 0; k < count; ++k) {
                // The row starts at 0xA5, so any byte the single step leaves unwritten shows up as
                // a mismatch.
                std::vector<std::uint8_t> row(n, 0xA5);
                std::size_t len = 0;
                ch_.expect("qv_promotion_counter_step",
                           qv_promotion_counter_step(b, flag_ptr ? flag_ptr + k * flag_len : nullptr,
                                                     flag_len, row.data(), n, &len),
                           Outcome::ok());
                QVF_CHECK(std::equal(row.begin(), row.end(), promoted.ptr() + k * n),
                          "step_many row " + std::to_string(k) + " differs from the single step");
            }
            QVF_CHECK(promoted.intact(need), "step_many wrote past the needed count");
        }
        QVF_CHECK(counts_of(a) == counts_of(b), "the batch's counts differ from the loop's");
        qv_promotion_counter_free(a);
        qv_promotion_counter_free(b);
    }

    // ------------------------------------------------------------------
    // Ladder distances

    void distances() {
        const std::size_t n = 1 + in_.below(5);
        std::vector<Tier> tiers(n);
        double epsilon = in_.positive(), delta = 0;
        for (Tier &t : tiers) {
            // Each delta exceeds its epsilon and is at least 1.5 times the previous delta. The
            // next epsilon then starts just above this delta, so the tiers increase.
            delta = std::max(delta * 1.5, epsilon * (1.0 + in_.positive()));
            t = Tier{epsilon, delta, static_cast<double>(in_.upto(6)) - 3.0, in_.positive()};
            epsilon = delta * (1.0 + in_.positive() / 64.0);
        }
        Ladder *ladder = nullptr;
        // ladder_failure screens out tier sets expected to be rejected, and a rejected creation
        // also ends the trial. Either way the channel copy is synced first.
        if (ladder_failure(tiers) || qv_ladder_new(tiers.data(), n, &ladder) != QV_STATUS_OK) {
            ch_.set_shadow(Channel::read());
            return;
        }
        bool huge = false;
        const std::size_t count = item_count(huge);
        Buffer<double> distances(huge ? 0 : count, huge || in_.rarely(12));
        for (std::size_t k = 0; !distances.null() && k < distances.size(); ++k)
            distances[k] = in_.rarely(3) ? in_.real() : in_.positive();
        const std::size_t need = overflows(count, n) ? 0 : count * n;
        const std::size_t capacity =
            huge ? in_.upto(8) : (in_.rarely(6) ? in_.capacity_around(need, 8) : need + in_.upto(2));
        Buffer<double> out(huge ? 0 : capacity, huge || in_.rarely(12));
        const std::size_t cap = out.null() ? capacity : out.size();
        const bool null_ladder = in_.rarely(16);
        // This batch takes no out_done pointer, so only out_len is tested for null.
        Out<std::size_t> out_len(in_.rarely(16));

        Outcome want = Outcome::ok();
        bool len_written = false;
        // The modelled order is: the ladder and out_len pointers, the overflow of count*n,
        // capacity, null output, and then null distances.
        if (null_ladder || out_len.null) {
            want = Outcome::null_pointer();
        } else if (overflows(count, n)) {
            want = Outcome::invalid(kSizeText);
        } else {
            len_written = true;
            if (cap < need)
                want = Outcome::too_small(need, cap);
            else if (cap > 0 && out.null())
                want = Outcome::null_pointer();
            else if (count > 0 && distances.null())
                want = Outcome::null_pointer();
        }
        // Past its own checks, the loop of single calls decides: its first
        // failure is the batch's answer, else its rows are the batch's
        // output.
        std::vector<double> rows(want.failed() ? 0 : need);
        for (std::size_t k = 0; k < rows.size() / n && !want.failed(); ++k) {
            // Each distance fills row k of n values through the single call, and the first failure
            // becomes the expected answer for the whole batch.
            const Status one = qv_ladder_distance_owned(ladder, distances[k], rows.data() + k * n, n);
            if (one != QV_STATUS_OK) want = Outcome{one, Channel::read()};
        }
        ch_.set_shadow(Channel::read());

        const Status s = qv_ladder_distance_many(null_ladder ? nullptr : ladder, distances.ptr(), count,
                                                 out.ptr(), cap, out_len.ptr());
        ch_.expect("qv_ladder_distance_many", s, want);
        if (len_written)
            QVF_CHECK(out_len.value == need, "distance_many out_len " + std::to_string(out_len.value));
        else
            QVF_CHECK(out_len.intact(), "distance_many wrote out_len");
        if (want.failed()) {
            QVF_CHECK(out.intact(), "distance_many wrote out on failure");
        } else {
            for (std::size_t i = 0; i < need; ++i)
                QVF_CHECK(same_bits(out[i], rows[i]), "distance_many element " + std::to_string(i));
            QVF_CHECK(out.intact(need), "distance_many wrote past the needed count");
        }
        qv_ladder_free(ladder);
    }

    // A reference to the shared input from which every random choice in the trials is drawn.
    Input &in_;
    Channel ch_;
};

}  // namespace

// Hands each fuzz input to qvfuzz::run_input with BatchHarness as the harness that runs the
// trials.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return qvfuzz::run_input<BatchHarness>(data, size, 24);
}
