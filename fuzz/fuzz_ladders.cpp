// Tiers, ladder handles, geometric ladders and the point metrics.
//
// Every call's status, text and outputs are checked against the rules as
// tiers.hpp writes them out; every live ladder handle is checked against
// the tiers it was made from after every step.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The models take exp, pow and tanh from the library's own correctly rounded
// functions (checked against MPFR by their own tests): a platform's libm may
// differ from them in the last bit.
#include "core/math/cr_math.hpp"
#include "harness.hpp"
#include "tiers.hpp"

namespace {

using namespace qvfuzz;

// Caps live_: when a ninth ladder is pushed, ladder_new frees and erases the oldest, so
// check_handles after each step walks at most eight handles.
constexpr std::size_t kMaxLiveLadders = 8;

// Pairs a handle the library returned with the tiers it was made from; check_handles compares the
// handle's length against tiers.size() after every step.
struct LiveLadder {
    Ladder *handle;
    std::vector<Tier> tiers;
};

// Treats each op from the input as one library call, predicts its status and text through ch_,
// checks its outputs, then rechecks every live handle. Copying is deleted because the destructor
// frees each live handle, and a copy would free them twice.
class LadderHarness {
public:
    explicit LadderHarness(Input &in) : in_(in) {}
    LadderHarness(const LadderHarness &) = delete;
    LadderHarness &operator=(const LadderHarness &) = delete;
    // Each handle stored in live_ is freed once: here at the end of an input, in ladder_free, or
    // when ladder_new evicts it.
    ~LadderHarness() {
        for (const LiveLadder &l : live_) qv_ladder_free(l.handle);
    }

    // Ops 0 to 6 each select one call, and any op of 7 or more falls to absolute_distance, so kOps
    // = 8 covers every case.
    void step(unsigned op) {
        switch (op) {
        case 0: tier_new(); break;
        case 1: ladder_new(); break;
        case 2: ladder_len(); break;
        case 3: validate_ladder(); break;
        case 4: ladder_free(); break;
        case 5: geometric_ladder(); break;
        case 6: euclidean_distance(); break;
        default: absolute_distance(); break;
        }
        check_handles();
    }
    static constexpr unsigned kOps = 8;

private:
    // A live handle, or (sometimes) null.
    const LiveLadder *some_ladder() {
        // With no live ladder, or when the input asks for it, null is returned so each callee's
        // null-pointer path is reached.
        if (live_.empty() || in_.rarely(6)) return nullptr;
        return &live_[in_.below(live_.size())];
    }

    void tier_new() {
        const Tier t = hostile_tier(in_);
        Out<Tier> out(in_.rarely(8));
        const Status s = qv_tier_new(t.epsilon, t.delta, t.p, t.epsilon_ref, out.ptr());
        const char *reason = tier_reason(t);
        // A null output takes precedence over an invalid tier; only then does tier_reason choose
        // an invalid status, with its text given for index 0.
        const Outcome want = out.null ? Outcome::null_pointer()
                             : reason ? Outcome::invalid(tier_text(0, reason))
                                      : Outcome::ok();
        ch_.expect("qv_tier_new", s, want);
        if (s == QV_STATUS_OK)
            QVF_CHECK(same_tier(out.value, t), "qv_tier_new wrote other values");
        else
            QVF_CHECK(out.intact(), "qv_tier_new wrote its output on failure");
    }

    void ladder_new() {
        // n usually comes from upto(6) and from upto(64) only when rarely(8) holds, so longer
        // ladders are tried too.
        const std::size_t n = in_.rarely(8) ? in_.upto(64) : in_.upto(6);
        const std::vector<Tier> tiers = hostile_tiers(in_, n);
        Buffer<Tier> array(n, in_.rarely(8));
        if (!array.null()) std::copy(tiers.begin(), tiers.end(), array.ptr());
        const bool null_out = in_.rarely(10);
        // planted is a non-null sentinel stored in handle before the call, so the checks below can
        // tell whether *out was written.
        Ladder *const planted = planted_handle<Ladder>();
        Ladder *handle = planted;
        const bool custom = in_.flag();
        // qv_custom_ladder and qv_ladder_new are held to the same expectations; only the name
        // reported in messages differs.
        const Status s =
            (custom ? qv_custom_ladder : qv_ladder_new)(array.ptr(), n, null_out ? nullptr : &handle);
        const char *name = custom ? "qv_custom_ladder" : "qv_ladder_new";

        Outcome want = Outcome::ok();
        // A null array is an error only when n > 0; with n == 0 the decision passes to
        // ladder_failure on the empty tier list.
        if (null_out || (n > 0 && array.null()))
            want = Outcome::null_pointer();
        else if (auto failure = ladder_failure(tiers))
            want = *failure;
        ch_.expect(name, s, want);
        if (!array.null())
            QVF_CHECK(std::equal(tiers.begin(), tiers.end(), array.ptr(), same_tier),
                      std::string(name) + " changed its input");

        // A null-pointer failure must leave *out still planted, every other failure must set it to
        // null, and success must give a handle that is neither null nor planted.
        if (s == QV_STATUS_NULL_POINTER) {
            QVF_CHECK(handle == planted, std::string(name) + " wrote *out on a null-pointer failure");
        } else if (s != QV_STATUS_OK) {
            QVF_CHECK(handle == nullptr, std::string(name) + " left *out non-null on a failure");
        } else {
            QVF_CHECK(handle != nullptr && handle != planted, std::string(name) + " gave no handle");
            // The handle keeps its own copy: the caller's array may go away.
            if (!array.null()) std::fill_n(array.ptr(), n, Tier{kNaN, kNaN, kNaN, kNaN});
            live_.push_back({handle, tiers});
            // With eight ladders live, a ninth push makes the size 9, so the front (oldest) entry
            // is freed and erased, leaving eight.
            if (live_.size() > kMaxLiveLadders) {
                qv_ladder_free(live_.front().handle);
                live_.erase(live_.begin());
            }
        }
    }

    void ladder_len() {
        const LiveLadder *l = some_ladder();
        Out<std::size_t> out(in_.rarely(6));
        const Status s = qv_ladder_len(l ? l->handle : nullptr, out.ptr());
        ch_.expect("qv_ladder_len", s,
                   (l == nullptr || out.null) ? Outcome::null_pointer() : Outcome::ok());
        // On success the length must equal the tier count recorded at creation.
        if (s == QV_STATUS_OK)
            QVF_CHECK(out.value == l->tiers.size(), "qv_ladder_len gave " + std::to_string(out.value));
        else
            QVF_CHECK(out.intact(), "qv_ladder_len wrote its output on failure");
    }

    void validate_ladder() {
        const LiveLadder *l = some_ladder();
        const Status s = qv_validate_ladder(l ? l->handle : nullptr);
        // Every live handle must validate, since ladders whose creation failed never enter live_.
        ch_.expect("qv_validate_ladder", s, l == nullptr ? Outcome::null_pointer() : Outcome::ok());
    }

    void ladder_free() {
        if (live_.empty() || in_.rarely(4)) {
            qv_ladder_free(nullptr);
        } else {
            const std::size_t i = in_.below(live_.size());
            qv_ladder_free(live_[i].handle);
            // Erasing the entry keeps the freed handle out of check_handles and the destructor.
            live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        ch_.unchanged("qv_ladder_free");
    }

    // The tiers qv_geometric_ladder must produce, or its failure.
    static Outcome geometric_model(double e0, double d0, double ratio, std::size_t count, double p,
                                   double ref, std::vector<Tier> &tiers) {
        // The checks run in a fixed order and return the first failure: empty count, then ratio,
        // then each tier by index, then whole-ladder rules. Tier i scales both epsilon and delta
        // by ratio^i; for example, e0 = 0.5, ratio 2 and i = 3 give f = 8 and epsilon 4.0.
        if (count == 0) return Outcome::invalid(kEmptyLadder);
        if (!(std::isfinite(ratio) && ratio > 1.0))
            return Outcome::invalid(argument_text("ratio must be finite and > 1"));
        for (std::size_t i = 0; i < count; ++i) {
            const double f = qv::core::cr_pow(ratio, static_cast<double>(i));
            // On failure tiers holds only the entries up to the bad one; the caller reads tiers
            // only after an OK status.
            tiers.push_back(Tier{e0 * f, f * d0, p, ref});
            if (const char *reason = tier_reason(tiers.back()))
                return Outcome::invalid(tier_text(i, reason));
        }
        if (auto failure = ladder_failure(tiers)) return *failure;
        return Outcome::ok();
    }

    void geometric_ladder() {
        // Each parameter is usually drawn in range (positive e0, d0 above e0, ratio above 1, p and
        // ref equal to 1) and sometimes as any real, so both success and each rejection are
        // reached.
        const double e0 = in_.rarely(4) ? in_.real() : in_.positive();
        const double d0 = in_.rarely(4) ? in_.real() : e0 * (1.0 + in_.positive());
        const double ratio = in_.rarely(4) ? in_.real() : 1.0 + in_.positive();
        const double p = in_.rarely(6) ? in_.real() : 1.0;
        const double ref = in_.rarely(6) ? in_.real() : 1.0;

        // A count whose temporary array cannot be had is the one request
        // that may give 255. Its capacity is the one count here that does
        // not describe the buffer: the library must fail before writing.
        const bool huge = in_.rarely(10);
        const std::size_t count =
            huge ? in_.huge_count() : (in_.rarely(8) ? in_.upto(400) : in_.upto(8));
        std::size_t capacity = in_.capacity_around(count);
        if (huge && in_.flag()) capacity = count;
        const bool null_out = in_.rarely(8);
        // For a huge count at most four elements are allocated, whatever capacity is passed, so
        // out.intact() shows the call wrote nothing.
        Buffer<Tier> out(huge ? std::min<std::size_t>(capacity, 4) : capacity, null_out);

        const Status s = qv_geometric_ladder(e0, d0, ratio, count, p, ref, out.ptr(), capacity);

        std::vector<Tier> tiers;
        Outcome want;
        // Precedence: capacity below count first, then a null buffer with nonzero capacity, then
        // the huge case that expects Outcome::panic, then the model. For example, count 5 with
        // capacity 3 gives too_small(5, 3) before any other parameter is looked at.
        if (capacity < count)
            want = Outcome::too_small(count, capacity);
        else if (capacity > 0 && null_out)
            want = Outcome::null_pointer();
        else if (huge && count > 0 && std::isfinite(ratio) && ratio > 1.0)
            want = Outcome::panic();
        else
            want = geometric_model(e0, d0, ratio, count, p, ref, tiers);
        ch_.expect("qv_geometric_ladder", s, want);

        if (s == QV_STATUS_OK) {
            for (std::size_t i = 0; i < count; ++i)
                QVF_CHECK(same_tier(out[i], tiers[i]), "qv_geometric_ladder tier " + std::to_string(i));
            // intact(count) covers what lies past the tiers, so a success may change only the
            // first count slots.
            QVF_CHECK(out.intact(count), "qv_geometric_ladder wrote past its tiers");
        } else {
            QVF_CHECK(out.intact(), "qv_geometric_ladder wrote its output on failure");
        }
    }

    // Two points of `n` coordinates each (either may be missing).
    struct Points {
        Buffer<double> a, b;
        // Each buffer may be null independently; coordinates are read alternately as a0, b0, a1,
        // b1 and so on, skipping any null side.
        Points(Input &in, std::size_t n) : a(n, in.rarely(8)), b(n, in.rarely(8)) {
            for (std::size_t i = 0; i < n; ++i) {
                if (!a.null()) a[i] = in.real();
                if (!b.null()) b[i] = in.real();
            }
        }
    };

    void euclidean_distance() {
        const std::size_t n = in_.upto(8);
        Points pts(in_, n);
        Out<double> out(in_.rarely(8));
        const Status s = qv_euclidean_distance(pts.a.ptr(), pts.b.ptr(), n, out.ptr());
        // Null coordinate arrays matter only when n > 0.
        const bool missing = out.null || (n > 0 && (pts.a.null() || pts.b.null()));
        ch_.expect("qv_euclidean_distance", s, missing ? Outcome::null_pointer() : Outcome::ok());
        if (s != QV_STATUS_OK) {
            QVF_CHECK(out.intact(), "qv_euclidean_distance wrote its output on failure");
            return;
        }
        // Starting from -0.0 makes an empty sum give sqrt(-0.0) = -0.0, while a first term of +0.0
        // gives +0.0, so the reference's sign of zero follows from the sum itself.
        double sum = -0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = pts.a[i] - pts.b[i];
            sum = sum + d * d;
        }
        QVF_CHECK(same_result(out.value, std::sqrt(sum)), "qv_euclidean_distance value");
    }

    void absolute_distance() {
        // Lengths 0, 2 and 3 must be rejected; 1 is listed three times among six entries, so the
        // valid path is picked often.
        const std::size_t n = in_.pick<std::size_t>({0, 1, 1, 1, 2, 3});
        Points pts(in_, n);
        Out<double> out(in_.rarely(8));
        const Status s = qv_absolute_distance(pts.a.ptr(), pts.b.ptr(), n, out.ptr());
        Outcome want = Outcome::ok();
        // Length is checked before pointers, so n == 0 with null arrays still expects invalid
        // rather than null_pointer.
        if (n != 1)
            want = Outcome::invalid(argument_text("absolute metric requires len == 1"));
        else if (pts.a.null() || pts.b.null() || out.null)
            want = Outcome::null_pointer();
        ch_.expect("qv_absolute_distance", s, want);
        if (s == QV_STATUS_OK)
            QVF_CHECK(same_result(out.value, std::fabs(pts.a[0] - pts.b[0])),
                      "qv_absolute_distance value");
        else
            QVF_CHECK(out.intact(), "qv_absolute_distance wrote its output on failure");
    }

    // A ladder never changes after creation and always passes validation.
    void check_handles() {
        // Runs after every step, including failed calls and frees, so a call that disturbs another
        // ladder is caught at the step that did it.
        for (const LiveLadder &l : live_) {
            std::size_t len = 0;
            ch_.expect("qv_ladder_len", qv_ladder_len(l.handle, &len), Outcome::ok());
            QVF_CHECK(len == l.tiers.size(), "live ladder length " + std::to_string(len));
            ch_.expect("qv_validate_ladder", qv_validate_ladder(l.handle), Outcome::ok());
        }
    }

    Input &in_;
    Channel ch_;
    std::vector<LiveLadder> live_;
};

}  // namespace

// libFuzzer entry point; run_input drives a LadderHarness over the input bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return qvfuzz::run_input<LadderHarness>(data, size, 64);
}
