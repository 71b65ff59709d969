// Promotion counters: both constructors (huge counts included), steps with
// and without event flags, reset, the two readers and release.
//
// Every live counter has a shadow model stepped by the rules written out
// here; after every operation each counter's counts and quotas must equal
// the model's, and every count must be below its quota. A failed call
// changes no counter and writes no output.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "harness.hpp"
#include "tiers.hpp"

namespace {

using namespace qvfuzz;

// Once adopt pushes a seventh counter it frees and drops the oldest, so check_counters never walks
// more than six models after an operation.
constexpr std::size_t kMaxLiveCounters = 6;

// UINT64_MAX stays UINT64_MAX instead of wrapping to 0; every other value goes up by one.
std::uint64_t saturating_increment(std::uint64_t c) { return c == UINT64_MAX ? c : c + 1; }

// A counter as the harness knows it.
struct Model {
    // Released by counter_free or by adopt's eviction, both of which erase the model in the same
    // step, or by the destructor for whatever is still live.
    PromotionCounter *handle;
    // Fixed at construction: no model code writes them, and check_counters reports any change in
    // the library's copy.
    std::vector<std::uint64_t> quotas;
    // Start at zero, and after every operation each must stay below the quota of the same index.
    std::vector<std::uint64_t> counts;

    std::size_t size() const { return quotas.size(); }

    // One step: advance the unflagged tiers, promotion passes until one
    // promotes nothing (each walks upwards, so a carry is seen in the same
    // pass), then the flagged tiers cleared. Returns the promoted bytes.
    std::vector<std::uint8_t> step(const std::uint8_t *flags) {
        const std::size_t n = size();
        // One byte per tier, 0 or 1; a tier that promotes in both passes still reads 1.
        std::vector<std::uint8_t> promoted(n, 0);
        // A null flags pointer advances every tier; a flagged tier is skipped here yet can still
        // receive a carry below.
        for (std::size_t j = 0; j < n; ++j)
            if (flags == nullptr || flags[j] == 0) counts[j] = saturating_increment(counts[j]);
        // Example: quotas {1,1}, counts {0,0} advance to {1,1}; in pass one tier 0 resets and
        // carries, making tier 1 count 2, which resets later in the same pass; pass two promotes
        // nothing, leaving promoted {1,1}.
        for (unsigned passes = 0;; ++passes) {
            // A counter whose quotas are all >= 1 needs at most two passes.
            QVF_CHECK(passes < 3, "the model needed more than two passes");
            bool any = false;
            for (std::size_t j = 0; j < n; ++j) {
                if (counts[j] < quotas[j]) continue;
                counts[j] = 0;
                promoted[j] = 1;
                if (j + 1 < n) counts[j + 1] = saturating_increment(counts[j + 1]);
                any = true;
            }
            if (!any) break;
        }
        // Clearing runs after the promotion passes, so a flagged tier that a carry pushed to its
        // quota still reports promoted 1 and ends at 0.
        if (flags != nullptr)
            for (std::size_t j = 0; j < n; ++j)
                if (flags[j] != 0) counts[j] = 0;
        return promoted;
    }
};

// Each step decodes one operation, calls the matching export with hostile arguments, checks
// status, failure text and output sentinels against the expected outcome, then keeps the live_
// models in step with the library.
class PromotionHarness {
public:
    // Only a reference is kept: run_input builds the Input before the harness, so it outlives
    // every use here; ch_ starts from the thread's current text.
    explicit PromotionHarness(Input &in) : in_(in) {}
    PromotionHarness(const PromotionHarness &) = delete;
    PromotionHarness &operator=(const PromotionHarness &) = delete;
    // Frees every counter still live, so no handle survives the input.
    ~PromotionHarness() {
        for (const Model &m : live_) qv_promotion_counter_free(m.handle);
    }

    // Ops 2 to 4 all step, giving steps three of the nine choices; every op, failed or not, is
    // followed by the full model comparison.
    void step(unsigned op) {
        switch (op) {
        case 0: counter_new(); break;
        case 1: counter_from_epsilons(); break;
        case 2:
        case 3:
        case 4: counter_step(); break;
        case 5: counter_reset(); break;
        case 6: read(true); break;
        case 7: read(false); break;
        default: counter_free(); break;
        }
        check_counters();
    }
    // Must match the nine cases of step(), since run_input draws op in 0..8.
    static constexpr unsigned kOps = 9;

private:
    // About one call in eight gets null even with counters live, to reach each export's
    // null-handle path; callers use the pointer only before live_ can grow or shrink.
    Model *some_counter() {
        if (live_.empty() || in_.rarely(8)) return nullptr;
        return &live_[in_.below(live_.size())];
    }

    // Usually 0 to 5 tiers, one time in eight up to 64; 0 yields the empty-ladder failure.
    std::size_t some_count() { return in_.rarely(8) ? in_.upto(64) : in_.upto(5); }

    // A quota: mostly small (so steps promote and carry), sometimes 0 or
    // as large as it gets.
    std::uint64_t some_quota() {
        // Six of the eight choices give 1 to 4 (below(4) is 0..3), one gives any 64-bit value and
        // one an extreme.
        switch (in_.op(8)) {
        case 0: return in_.u64();
        case 1: return in_.pick<std::uint64_t>({0, UINT64_MAX, UINT64_MAX - 1, std::uint64_t{1} << 63});
        default: return 1 + in_.below(4);
        }
    }

    double some_epsilon() {
        switch (in_.op(6)) {
        case 0: return in_.real();
        case 1: return in_.pick<double>({0.5, 1.0, 2.5, 1e30, 0x1p64, 5e-324, -0.0, 3.0});
        // upto(7) gives 0..7, so 0.25, 0.75, and so on up to 3.75.
        default: return 0.25 + 0.5 * static_cast<double>(in_.upto(7));
        }
    }

    // What a constructor gave: a new counter to keep (and its model), or
    // *out as the failure leaves it.
    void adopt(const char *name, Status s, PromotionCounter *handle, PromotionCounter *planted,
               bool null_pointer, std::vector<std::uint64_t> quotas) {
        if (s == QV_STATUS_OK) {
            // A success must produce a fresh handle, neither null nor the planted value.
            QVF_CHECK(handle != nullptr && handle != planted, std::string(name) + " gave no counter");
            // Every count of the new model starts at zero.
            live_.push_back({handle, quotas, std::vector<std::uint64_t>(quotas.size(), 0)});
            if (live_.size() > kMaxLiveCounters) {
                qv_promotion_counter_free(live_.front().handle);
                live_.erase(live_.begin());
            }
        } else if (null_pointer) {
            QVF_CHECK(handle == planted,
                      std::string(name) + " wrote *out_counter on a null-pointer failure");
        } else if (s == QV_STATUS_PANIC) {
            QVF_CHECK(handle == planted || handle == nullptr,
                      std::string(name) + " left a counter after a panic");
        } else {
            QVF_CHECK(handle == nullptr, std::string(name) + " left *out_counter non-null on a failure");
        }
    }

    void counter_new() {
        // A count whose array cannot be had is refused before the caller's
        // array is read: the only call here whose count exceeds its buffer.
        const bool huge = in_.rarely(12);
        // The huge path pairs a count of at least 2^60 with 0 to 2 real quotas.
        const std::size_t n = huge ? in_.huge_count() : some_count();
        std::vector<std::uint64_t> quotas(huge ? in_.upto(2) : n);
        for (std::uint64_t &q : quotas) q = some_quota();
        // Exactly quotas.size() elements, or a null array about one call in ten.
        Buffer<std::uint64_t> array(quotas.size(), in_.rarely(10));
        if (!array.null()) std::copy(quotas.begin(), quotas.end(), array.ptr());
        const bool null_out = in_.rarely(12);
        PromotionCounter *const planted = planted_handle<PromotionCounter>();
        PromotionCounter *handle = planted;
        const Status s = qv_promotion_counter_new(array.ptr(), n, null_out ? nullptr : &handle);

        // Order matters: a null out pointer, or a null array with n > 0, is reported before a huge
        // count panics, and both before the empty and zero-quota checks; n = 3 with quotas {2,0,1}
        // expects the quotas > 0 text.
        Outcome want = Outcome::ok();
        if (null_out || (n > 0 && array.null()))
            want = Outcome::null_pointer();
        else if (huge)
            want = Outcome::panic();
        else if (n == 0)
            want = Outcome::invalid(kEmptyLadder);
        else if (std::find(quotas.begin(), quotas.end(), 0u) != quotas.end())
            want = Outcome::invalid(argument_text("promotion quotas must be > 0"));
        ch_.expect("qv_promotion_counter_new", s, want);
        // The caller's quotas must be read without being written.
        if (!array.null())
            QVF_CHECK(std::equal(quotas.begin(), quotas.end(), array.ptr()),
                      "qv_promotion_counter_new changed its input");
        adopt("qv_promotion_counter_new", s, handle, planted, want.status == QV_STATUS_NULL_POINTER,
              quotas);
        // The counter keeps its own copy.
        if (s == QV_STATUS_OK && !array.null()) std::fill_n(array.ptr(), n, std::uint64_t{0});
    }

    void counter_from_epsilons() {
        // A huge count only with a null array (the epsilons are read before
        // the quotas are sized).
        const bool huge = in_.rarely(16);
        const std::size_t n = huge ? in_.huge_count() : some_count();
        std::vector<double> epsilons(huge ? 0 : n);
        for (double &e : epsilons) e = some_epsilon();
        // A huge count always comes with a null array, so it always expects the null-pointer
        // failure and never reaches the epsilon checks.
        Buffer<double> array(epsilons.size(), huge || in_.rarely(10));
        if (!array.null()) std::copy(epsilons.begin(), epsilons.end(), array.ptr());
        const bool null_out = in_.rarely(12);
        PromotionCounter *const planted = planted_handle<PromotionCounter>();
        PromotionCounter *handle = planted;
        const Status s =
            qv_promotion_counter_from_epsilons(array.ptr(), n, null_out ? nullptr : &handle);

        Outcome want = Outcome::ok();
        // Filled only while every epsilon so far is valid; adopt uses it only on success, when it
        // holds one quota per tier.
        std::vector<std::uint64_t> quotas;
        if (null_out || (n > 0 && array.null())) {
            want = Outcome::null_pointer();
        } else if (n == 0) {
            want = Outcome::invalid(kEmptyLadder);
        } else {
            // Stops at the first bad epsilon, whose index goes in the text: epsilons {0.5, -0.0,
            // NaN} expect index 1, since -0.0 is not > 0.
            for (std::size_t i = 0; i < n && want.status == QV_STATUS_OK; ++i) {
                if (!finite_positive(epsilons[i]))
                    want = Outcome::invalid(tier_text(i, "epsilon must be finite and > 0"));
                else
                    quotas.push_back(quota_of(epsilons[i]));
            }
        }
        ch_.expect("qv_promotion_counter_from_epsilons", s, want);
        adopt("qv_promotion_counter_from_epsilons", s, handle, planted,
              want.status == QV_STATUS_NULL_POINTER, quotas);
    }

    void counter_step() {
        Model *m = some_counter();
        // With no counter n is 0, so flag and buffer sizes are drawn around an empty ladder.
        const std::size_t n = m ? m->size() : 0;
        // Flags: none (null, count 0), null with a count, or given with a
        // count around the tier count (0 included: a shape mismatch).
        const bool flags_null = in_.rarely(3);
        // With flags null, one time in six the count is nonzero (huge, or 1 to 4) to pair a null
        // array with a count; with flags given, one time in six the count may differ from n.
        const std::size_t flag_count =
            flags_null ? (in_.rarely(6) ? (in_.flag() ? in_.huge_count() : 1 + in_.upto(3)) : 0)
                       : (in_.rarely(6) ? in_.capacity_around(n, 8) : n);
        Buffer<std::uint8_t> flags(flags_null ? 0 : flag_count, flags_null);
        // About one flag in three gets a random byte, which may itself be 0.
        for (std::size_t j = 0; j < flags.size(); ++j)
            flags[j] = in_.rarely(3) ? static_cast<std::uint8_t>(in_.u32()) : 0;
        // Usually n to n + 2 bytes; one time in six near n, possibly too small.
        const std::size_t promoted_len = in_.rarely(6) ? in_.capacity_around(n, 8) : n + in_.upto(2);
        Buffer<std::uint8_t> promoted(promoted_len, in_.rarely(10));
        Out<std::size_t> out_len(in_.rarely(10));
        const Status s = qv_promotion_counter_step(m ? m->handle : nullptr, flags.ptr(), flag_count,
                                                   promoted.ptr(), promoted_len, out_len.ptr());

        Outcome want = Outcome::ok();
        bool len_written = false;
        // Only these two failures leave out_len unwritten; every later outcome writes n to it.
        if (m == nullptr || out_len.null) {
            want = Outcome::null_pointer();
        } else {
            len_written = true;
            // Example: n = 3 and promoted_len = 2 expect too_small(3, 2) even when the flags are
            // also null or mismatched, since the size check comes first.
            if (promoted_len < n)
                want = Outcome::too_small(n, promoted_len);
            else if ((flags.null() && flag_count > 0) || (promoted.null() && promoted_len > 0))
                want = Outcome::null_pointer();
            else if (!flags.null() && flag_count != n)
                want = Outcome::invalid(shape_text("event flags", n, flag_count));
        }
        ch_.expect("qv_promotion_counter_step", s, want);
        if (len_written)
            QVF_CHECK(out_len.value == n,
                      "qv_promotion_counter_step out_len " + std::to_string(out_len.value));
        else
            QVF_CHECK(out_len.intact(),
                      "qv_promotion_counter_step wrote out_len before its pointer checks");
        if (s != QV_STATUS_OK) {
            QVF_CHECK(promoted.intact(), "qv_promotion_counter_step wrote promoted on failure");
            return;  // check_counters() finds any change of the counts
        }
        // The model steps only after a successful call, with the same flags the library saw.
        const std::vector<std::uint8_t> expected = m->step(flags.null() ? nullptr : flags.ptr());
        for (std::size_t j = 0; j < n; ++j)
            QVF_CHECK(promoted[j] == expected[j], "qv_promotion_counter_step promoted byte " +
                                                      std::to_string(j) + " is " +
                                                      std::to_string(promoted[j]));
        // Bytes from n up to promoted_len must keep the sentinel.
        QVF_CHECK(promoted.intact(n), "qv_promotion_counter_step wrote past the tier count");
    }

    void counter_reset() {
        Model *m = some_counter();
        const Status s = qv_promotion_counter_reset(m ? m->handle : nullptr);
        // Reset has no other failure: any live counter must succeed.
        ch_.expect("qv_promotion_counter_reset", s, m ? Outcome::ok() : Outcome::null_pointer());
        if (m != nullptr) std::fill(m->counts.begin(), m->counts.end(), 0);
    }

    // qv_promotion_counter_counters or qv_promotion_counter_quotas with
    // hostile buffers.
    void read(bool counts) {
        const char *name = counts ? "qv_promotion_counter_counters" : "qv_promotion_counter_quotas";
        const Model *m = some_counter();
        const std::size_t n = m ? m->size() : 0;
        const std::size_t capacity = in_.capacity_around(n);
        Buffer<std::uint64_t> out(capacity, in_.rarely(10));
        Out<std::size_t> out_len(in_.rarely(10));
        PromotionCounter *h = m ? m->handle : nullptr;
        const Status s = counts ? qv_promotion_counter_counters(h, out.ptr(), capacity, out_len.ptr())
                                : qv_promotion_counter_quotas(h, out.ptr(), capacity, out_len.ptr());

        Outcome want = Outcome::ok();
        // Same order as the step export: handle and out_len first, then capacity, then a null
        // output with a nonzero capacity.
        if (m == nullptr || out_len.null)
            want = Outcome::null_pointer();
        else if (capacity < n)
            want = Outcome::too_small(n, capacity);
        else if (capacity > 0 && out.null())
            want = Outcome::null_pointer();
        ch_.expect(name, s, want);
        // out_len carries n even when the call fails for a small or null buffer, and stays
        // untouched only when the handle or out_len is null.
        if (m != nullptr && !out_len.null)
            QVF_CHECK(out_len.value == n,
                      std::string(name) + " out_len " + std::to_string(out_len.value));
        else
            QVF_CHECK(out_len.intact(), std::string(name) + " wrote out_len with a null pointer");
        if (s != QV_STATUS_OK) {
            QVF_CHECK(out.intact(), std::string(name) + " wrote its output on failure");
            return;
        }
        const std::vector<std::uint64_t> &want_values = counts ? m->counts : m->quotas;
        QVF_CHECK(std::equal(want_values.begin(), want_values.end(), out.ptr()),
                  std::string(name) + " values");
        QVF_CHECK(out.intact(n), std::string(name) + " wrote past the tier count");
    }

    void counter_free() {
        // One time in four, or with nothing live, the null handle is released, which must be a
        // no-op.
        if (live_.empty() || in_.rarely(4)) {
            qv_promotion_counter_free(nullptr);
        } else {
            const std::size_t i = in_.below(live_.size());
            qv_promotion_counter_free(live_[i].handle);
            live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        ch_.unchanged("qv_promotion_counter_free");
    }

    // Every live counter against its model; every count below its quota.
    void check_counters() {
        for (const Model &m : live_) {
            const std::size_t n = m.size();
            // Room for n + 1 sentinel-filled elements, so each read has more than enough space and
            // must succeed, leaving the thread's text unchanged.
            std::vector<std::uint64_t> got(n + 1, 0xA5A5A5A5A5A5A5A5u);
            std::size_t len = 0;
            ch_.expect("qv_promotion_counter_counters",
                       qv_promotion_counter_counters(m.handle, got.data(), n + 1, &len), Outcome::ok());
            QVF_CHECK(len == n && std::equal(m.counts.begin(), m.counts.end(), got.begin()),
                      "a counter's counts differ from the model");
            ch_.expect("qv_promotion_counter_quotas",
                       qv_promotion_counter_quotas(m.handle, got.data(), n + 1, &len), Outcome::ok());
            QVF_CHECK(len == n && std::equal(m.quotas.begin(), m.quotas.end(), got.begin()),
                      "a counter's quotas changed");
            // With every quota >= 1 enforced at construction, a count equal to its quota would
            // mean a promotion was missed.
            for (std::size_t j = 0; j < n; ++j)
                QVF_CHECK(m.counts[j] < m.quotas[j],
                          "count " + std::to_string(j) + " reached its quota");
        }
    }

    Input &in_;
    Channel ch_;
    // In creation order, oldest first; adopt evicts from the front.
    std::vector<Model> live_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Each input runs at most 64 operations, fewer if its bytes run out first.
    return qvfuzz::run_input<PromotionHarness>(data, size, 64);
}
