// Ladder distances (from a tier array, a ladder handle, two points and
// adaptively), the tick distance in its validating, unchecked, pair and
// smooth forms, tick normalisation and carry rules.
//
// Every value is checked bit for bit against the formulas written out here,
// independently of the library; the unchecked tick distance must equal the
// validating one wherever that one succeeds; tick values are never NaN or
// infinite; outputs past the needed count, and every output of a failed
// call, keep their sentinel.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

// The models take exp, pow and tanh from the library's own correctly rounded
// functions (checked against MPFR by their own tests): a platform's libm may
// differ from them in the last bit.
#include "core/math/cr_math.hpp"
#include "harness.hpp"
#include "tiers.hpp"

namespace {

using namespace qvfuzz;

// Fuzzes an exported distance library. DistanceHarness::step runs one of twelve operations picked
// from the input. Each operation draws its arguments from the Input stream, calls one export,
// predicts its status with the models and rule orders written here, and hands both to the Channel,
// then checks every output bit for bit. Ladder handles that qv_ladder_new accepts stay in live_
// across steps, each with a copy of its tiers, so later owned and pair calls are modelled against
// those tiers; the destructor frees whatever is left. kMaxLiveLadders caps the live handles at
// six; at the cap make_ladder frees one instead of creating one.
constexpr std::size_t kMaxLiveLadders = 6;
// The smooth model sums logistic terms only while ceil(d / delta) is at most this many; past it
// the staircase is the plain ceiling. smooth_tick_distance aims distances on both sides of this
// limit.
constexpr std::uint64_t kMaxStairs = 4096;

const std::string kDistanceRule = argument_text("distance must be finite and >= 0");
const std::string kSharpnessRule = argument_text("gate_sharpness must be finite and > 0");
// Unlike the two rules above it, this text is passed to tier_text together with the index of the
// failing epsilon in carry_rules.
const std::string kEpsilonRule = "epsilon must be finite and > 0";

// The distance the formulas see: -0.0 counts as +0.0.
double positive_zero(double d) { return d == 0.0 ? 0.0 : d; }

// Every path that takes a distance, including a point distance computed from coordinates, applies
// this rule before any formula.
bool valid_distance(double d) { return finite_non_negative(d); }

// NaN to 0, either infinity to the largest finite double.
double clamp_tick(double v) {
    // Overflow in the weight gives an infinity, and a zero count times an infinite weight gives
    // NaN. For example, epsilon <= 0 with d = 0 gives 0 ticks, and the weight may be infinite.
    if (std::isnan(v)) return 0.0;
    if (std::isinf(v)) return DBL_MAX;
    return v;
}

// The value of distance d (already folded to d >= +0) on one tier: 0 below
// epsilon, otherwise ceil(d / delta) ticks times the tier weight. A positive
// distance whose quotient underflows against a positive finite delta counts
// one tick (a positive distance always covers at least one).
double tick_model(const Tier &t, double d) {
    // A NaN epsilon compares false here, so it falls through to the count rather than giving 0.
    // Example: epsilon 0.5, delta 0.25, d 0.6 gives ceil(2.4) = 3 ticks times (0.5 /
    // epsilon_ref)^p.
    if (t.epsilon > d) return 0.0;
    double count = std::ceil(d / t.delta);
    // Example: d = 5e-324 with delta = 1e300 makes d / delta round to 0, so ceil gives 0 and this
    // raises it to 1. An infinite delta also makes the quotient 0, but it fails finite_positive
    // and stays at 0 ticks.
    if (count == 0.0 && d > 0.0 && finite_positive(t.delta)) count = 1.0;
    return clamp_tick(count * qv::core::cr_pow(t.epsilon / t.epsilon_ref, t.p));
}

// The unchecked form: NaN, negative and zero distances count as 0, +inf as
// the largest finite double; the tier is used as it is.
double raw_model(double distance, const Tier &t) {
    double d = distance;
    // The negated test also catches NaN, not just negatives and both zeros. +inf becomes DBL_MAX
    // so that tick_model sees a finite distance.
    if (!(d > 0.0))
        d = 0.0;
    else if (std::isinf(d))
        d = DBL_MAX;
    return tick_model(t, d);
}

// The clamped logistic of the smooth form.
double logistic(double z) {
    // Clamping at -60 keeps exp(60) finite, so the result is tiny but never exactly 0. Above 60
    // the value is exactly 1.0 instead of a rounded quotient.
    const double zc = z < -60.0 ? -60.0 : z;
    if (zc > 60.0) return 1.0;
    return 1.0 / (1.0 + qv::core::cr_exp(-zc));
}

// The smooth tick distance for a valid tier, distance and sharpness.
double smooth_model(double x, const Tier &t, double k) {
    // The gate is a soft form of the epsilon cutoff, so a distance just under epsilon still gets
    // about half the weight. Folding -0.0 first keeps u from being -0.0.
    x = positive_zero(x);
    const double gate = logistic(k * (x - t.epsilon));
    const double u = x / t.delta;
    double stairs;
    // For valid inputs u <= 0 only when x is 0 or x / delta underflows. Then k * u is 0 and the
    // stairs are logistic(0) = 0.5.
    if (u <= 0.0) {
        stairs = logistic(k * u);
    } else {
        const double c = std::ceil(u);
        // A quotient too large for the sum makes the stairs the exact tick count. This also keeps
        // the loop bounded and the cast to uint64 in range.
        if (std::isinf(c) || c > static_cast<double>(kMaxStairs)) {
            stairs = c;
        } else {
            const auto n = static_cast<std::uint64_t>(c);
            // Sums logistic(k * (u - i)) for i = 1 to n, then adds the i = n + 1 term and 1, in
            // this order; the order matters because results are compared bitwise. Example: u = 2.5
            // and a large k give n = 3. The terms for i = 1, 2, 3, 4 are about 1, 1, 0, 0, so the
            // stairs come to about 3 = ceil(2.5).
            double sum = 0.0;
            for (std::uint64_t i = 1; i <= n; ++i)
                sum = sum + logistic(k * (u - static_cast<double>(i)));
            sum = sum + logistic(k * (u - static_cast<double>(n + 1)));
            stairs = sum + 1.0;
        }
    }
    // The same weight as tick_model. The product is taken as weight * gate * stairs, left to
    // right, to match bitwise, then clamped like a hard tick.
    const double weight = qv::core::cr_pow(t.epsilon / t.epsilon_ref, t.p);
    return clamp_tick(weight * gate * stairs);
}

// A tick value as the library promises it: a number, never an infinity.
bool tick_value(double v) { return std::isfinite(v) && v >= 0.0; }

// The harness owns handle until it frees it, either in make_ladder or in the destructor. tiers is
// the exact array given to qv_ladder_new and is the only source of expectations for calls made
// through the handle.
struct LiveLadder {
    Ladder *handle;
    std::vector<Tier> tiers;
};

class DistanceHarness {
public:
    explicit DistanceHarness(Input &in) : in_(in) {}
    // Copying is deleted because two copies would both free the same handles in their destructors.
    DistanceHarness(const DistanceHarness &) = delete;
    DistanceHarness &operator=(const DistanceHarness &) = delete;
    ~DistanceHarness() {
        for (const LiveLadder &l : live_) qv_ladder_free(l.handle);
    }

    // Operations 0 to 10 map one to one; every larger op value goes to huge_counts.
    void step(unsigned op) {
        switch (op) {
        case 0: make_ladder(); break;
        case 1: ladder_distance(); break;
        case 2: ladder_distance_owned(); break;
        case 3: ladder_pair(); break;
        case 4: adaptive_ladder_distance(); break;
        case 5: tick_distance(); break;
        case 6: tick_distance_raw(); break;
        case 7: tick_pair(); break;
        case 8: smooth_tick_distance(); break;
        case 9: normalize_ticks(); break;
        case 10: carry_rules(); break;
        default: huge_counts(); break;
        }
    }
    // Counts the eleven numbered cases plus the default.
    static constexpr unsigned kOps = 12;

private:
    // ---------------------------------------------------------------
    // Inputs

    // A distance that often sits on or around one of the tiers' epsilons
    // or deltas, where the formulas change.
    double distance_near(const std::vector<Tier> &tiers) {
        // With no tiers to aim at, or on the rare branch, the distance is either any real (so NaN,
        // infinities and negatives are reached) or a positive value.
        if (tiers.empty() || in_.rarely(4)) return in_.rarely(2) ? in_.real() : in_.positive();
        const Tier &t = tiers[in_.below(tiers.size())];
        const double base = in_.flag() ? t.epsilon : t.delta;
        switch (in_.op(5)) {
        case 0: return base;
        // One ULP below and one above the boundary, where epsilon > d flips or ceil(d / delta)
        // moves by one.
        case 1: return std::nextafter(base, 0.0);
        case 2: return std::nextafter(base, kInf);
        // Whole multiples, from 1 to 5001 times the base, which land exactly on step edges of the
        // ceiling when the product is exact.
        case 3: return base * static_cast<double>(1 + in_.upto(5000));
        default: return base * in_.positive();
        }
    }

    std::vector<Tier> some_tiers() {
        // Mostly up to five tiers, occasionally up to forty.
        const std::size_t n = in_.rarely(8) ? in_.upto(40) : in_.upto(5);
        return hostile_tiers(in_, n);
    }

    // The tiers in a caller array (null when the input asks for it).
    static Buffer<Tier> tier_array(const std::vector<Tier> &tiers, bool null) {
        // The buffer is built with the null flag; tiers are copied in only when real storage
        // exists.
        Buffer<Tier> array(tiers.size(), null);
        if (!null) std::copy(tiers.begin(), tiers.end(), array.ptr());
        return array;
    }

    const LiveLadder *some_ladder() {
        // Sometimes returns null even when handles are live, to reach each export's null-handle
        // path.
        if (live_.empty() || in_.rarely(6)) return nullptr;
        return &live_[in_.below(live_.size())];
    }

    // ---------------------------------------------------------------
    // Shared expectations

    // The failure of the ladder rules, the distance rule and the capacity
    // rule in that order, or nothing.
    static std::optional<Outcome> ladder_call_failure(const std::vector<Tier> &tiers, double d,
                                                      std::size_t capacity) {
        // The order decides the reported reason. A bad tier together with a bad distance reports
        // the tier, and a bad distance together with too small a capacity reports the distance.
        if (auto failure = ladder_failure(tiers)) return failure;
        if (!valid_distance(d)) return Outcome::invalid(kDistanceRule);
        if (capacity < tiers.size()) return Outcome::too_small(tiers.size(), capacity);
        return std::nullopt;
    }

    // After a successful ladder call: one value per tier, and nothing past.
    static void check_ladder_values(const char *name, const Buffer<double> &out,
                                    const std::vector<Tier> &tiers, double d) {
        // Without the fold, d = -0.0 over a positive delta gives ceil(-0.0) = -0.0 ticks. The
        // product's sign bit would then differ from the +0 the formula promises.
        d = positive_zero(d);
        for (std::size_t i = 0; i < tiers.size(); ++i) {
            const double want = tick_model(tiers[i], d);
            QVF_CHECK(same_bits(out[i], want), std::string(name) + " tier " + std::to_string(i) + ": " +
                                                   std::to_string(out[i]) + ", expected " +
                                                   std::to_string(want));
            QVF_CHECK(tick_value(out[i]), std::string(name) + " gave a value that is not a tick value");
        }
        // Entries from the tier count up to the capacity must still hold their sentinel.
        QVF_CHECK(out.intact(tiers.size()), std::string(name) + " wrote past the tier count");
    }

    // ---------------------------------------------------------------
    // Ladder handles

    void make_ladder() {
        // At the cap a free is forced; otherwise it happens only on the rare branch. Erasing keeps
        // the remaining handles in creation order.
        if (!live_.empty() && (live_.size() >= kMaxLiveLadders || in_.rarely(4))) {
            const std::size_t i = in_.below(live_.size());
            qv_ladder_free(live_[i].handle);
            live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
            // qv_ladder_free returns no status, so the channel check is the only check on it.
            ch_.unchanged("qv_ladder_free");
            return;
        }
        const std::vector<Tier> tiers = some_tiers();
        Ladder *handle = nullptr;
        const Status s = qv_ladder_new(tiers.data(), tiers.size(), &handle);
        const auto failure = ladder_failure(tiers);
        ch_.expect("qv_ladder_new", s, failure ? *failure : Outcome::ok());
        // Only accepted handles are kept; the stored tiers are the same vector the call saw.
        if (s == QV_STATUS_OK) live_.push_back({handle, tiers});
    }

    // ---------------------------------------------------------------
    // Ladder distances

    void ladder_distance() {
        const std::vector<Tier> tiers = some_tiers();
        const double d = distance_near(tiers);
        const Buffer<Tier> array = tier_array(tiers, in_.rarely(10));
        // A capacity near the tier count reaches both sides of the too-small rule.
        const std::size_t capacity = in_.capacity_around(tiers.size());
        Buffer<double> out(capacity, in_.rarely(10));
        const Status s = qv_ladder_distance(d, array.ptr(), tiers.size(), out.ptr(), capacity);

        Outcome want = Outcome::ok();
        // Null checks come before every rule. A null array with zero tiers, or a null output with
        // zero capacity, is not missing.
        if (missing(array, tiers.size()) || missing(out, capacity))
            want = Outcome::null_pointer();
        else if (auto failure = ladder_call_failure(tiers, d, capacity))
            want = *failure;
        ch_.expect("qv_ladder_distance", s, want);
        if (s == QV_STATUS_OK)
            check_ladder_values("qv_ladder_distance", out, tiers, d);
        else
            QVF_CHECK(out.intact(), "qv_ladder_distance wrote its output on failure");
    }

    void ladder_distance_owned() {
        const LiveLadder *l = some_ladder();
        // With no handle the distance and capacity still need tiers to aim at; an empty list
        // stands in, and the expected status is the null pointer.
        const std::vector<Tier> none;
        const std::vector<Tier> &tiers = l ? l->tiers : none;
        const double d = distance_near(tiers);
        const std::size_t capacity = in_.capacity_around(tiers.size());
        Buffer<double> out(capacity, in_.rarely(10));
        const Status s = qv_ladder_distance_owned(l ? l->handle : nullptr, d, out.ptr(), capacity);

        Outcome want = Outcome::ok();
        // The distance and capacity rules, and the tier values, come from the tiers stored with
        // the handle.
        if (l == nullptr || missing(out, capacity))
            want = Outcome::null_pointer();
        else if (auto failure = ladder_call_failure(tiers, d, capacity))
            want = *failure;
        ch_.expect("qv_ladder_distance_owned", s, want);
        if (s == QV_STATUS_OK)
            check_ladder_values("qv_ladder_distance_owned", out, tiers, d);
        else
            QVF_CHECK(out.intact(), "qv_ladder_distance_owned wrote its output on failure");
    }

    // Two points of `len` coordinates each (either may be missing); the
    // coordinates are often a whole distance apart from each other.
    struct Points {
        // When y is derived from x, the two differ by spread in that coordinate. For the absolute
        // metric this puts the point distance on or near a tier boundary, up to rounding of x ±
        // spread.
        Buffer<double> a, b;
        Points(Input &in, std::size_t len, double spread)
            : a(len, in.rarely(10)), b(len, in.rarely(10)) {
            for (std::size_t i = 0; i < len; ++i) {
                const double x = in.rarely(3) ? in.real() : static_cast<double>(in.upto(8));
                const double y = in.rarely(3) ? in.real() : x + (in.flag() ? spread : -spread);
                if (!a.null()) a[i] = x;
                if (!b.null()) b[i] = y;
            }
        }
        // With zero coordinates a null point is not an error.
        bool missing() const { return a.size() > 0 && (a.null() || b.null()); }

        // The point distance of an accepted metric, written out.
        double distance(std::uint32_t metric) const {
            // Only the first coordinate counts; metric_failure has already required len == 1 for
            // this metric.
            if (metric == QV_METRIC_ABSOLUTE) return std::fabs(a[0] - b[0]);
            // Starting at -0.0 makes the empty sum -0.0, and sqrt(-0.0) stays -0.0.
            // check_ladder_values and check_tick fold it with positive_zero. Coordinates such as
            // inf - inf give NaN, which the distance rule rejects.
            double sum = -0.0;
            for (std::size_t i = 0; i < a.size(); ++i) {
                const double d = a[i] - b[i];
                sum = sum + d * d;
            }
            return std::sqrt(sum);
        }
    };

    std::uint32_t some_metric() {
        // The rare branch gives an unknown metric id, either a few fixed ones or any 32-bit value.
        if (in_.rarely(8)) return in_.flag() ? in_.u32() : in_.pick<std::uint32_t>({2, 7, 0xFFFFFFFFu});
        return in_.flag() ? QV_METRIC_EUCLIDEAN : QV_METRIC_ABSOLUTE;
    }

    std::size_t some_len(std::uint32_t metric) {
        // The absolute metric mostly gets the one coordinate it needs; otherwise 0 to 4
        // coordinates, to reach its length rule.
        if (metric == QV_METRIC_ABSOLUTE && !in_.rarely(6)) return 1;
        return in_.upto(4);
    }

    // The failure of the metric rule, or nothing.
    static std::optional<Outcome> metric_failure(std::uint32_t metric, std::size_t len) {
        // The absolute metric's length is checked before anything else. Any id other than the two
        // known ones is rejected whatever its length.
        if (metric == QV_METRIC_ABSOLUTE) {
            if (len != 1) return Outcome::invalid(argument_text("absolute metric requires len == 1"));
            return std::nullopt;
        }
        if (metric != QV_METRIC_EUCLIDEAN) return Outcome::invalid(argument_text("unknown metric id"));
        return std::nullopt;
    }

    void ladder_pair() {
        const std::uint32_t metric = some_metric();
        const std::size_t len = some_len(metric);
        const LiveLadder *l = some_ladder();
        const std::vector<Tier> none;
        const std::vector<Tier> &tiers = l ? l->tiers : none;
        const Points pts(in_, len, distance_near(tiers));
        const std::size_t capacity = in_.capacity_around(tiers.size());
        Buffer<double> out(capacity, in_.rarely(10));
        Out<std::size_t> out_len(in_.rarely(10));
        const Status s = qv_ladder_pair(metric, pts.a.ptr(), pts.b.ptr(), len, l ? l->handle : nullptr,
                                        out.ptr(), capacity, out_len.ptr());

        Outcome want = Outcome::ok();
        bool len_written = false;
        double d = 0.0;
        // The order is: metric rule, null handle or null out_len, then out_len set to the tier
        // count, then capacity, then null output or points, and the distance last. Example: with
        // too small a capacity and null points, the result is too_small with out_len already
        // written.
        if (auto failure = metric_failure(metric, len)) {
            want = *failure;
        } else if (l == nullptr || out_len.null) {
            want = Outcome::null_pointer();
        } else {
            len_written = true;
            if (capacity < tiers.size())
                want = Outcome::too_small(tiers.size(), capacity);
            else if (missing(out, capacity) || pts.missing())
                want = Outcome::null_pointer();
            else if (!valid_distance(d = pts.distance(metric)))
                want = Outcome::invalid(kDistanceRule);
        }
        ch_.expect("qv_ladder_pair", s, want);
        // out_len must hold the tier count exactly when the checks got past its own pointer,
        // whether or not the call then succeeded.
        if (len_written)
            QVF_CHECK(out_len.value == tiers.size(),
                      "qv_ladder_pair out_len " + std::to_string(out_len.value));
        else
            QVF_CHECK(out_len.intact(), "qv_ladder_pair wrote out_len before its pointer checks");
        // d keeps its 0.0 only on paths that cannot succeed; success implies it was computed.
        if (s == QV_STATUS_OK)
            check_ladder_values("qv_ladder_pair", out, tiers, d);
        else
            QVF_CHECK(out.intact(), "qv_ladder_pair wrote its output on failure");
    }

    void adaptive_ladder_distance() {
        const std::vector<Tier> tiers = some_tiers();
        const double d = distance_near(tiers);
        const Buffer<Tier> array = tier_array(tiers, in_.rarely(10));
        const std::size_t capacity = in_.capacity_around(tiers.size());
        Buffer<double> out(capacity, in_.rarely(10));
        Out<AdaptiveLadderInfo> info(in_.rarely(10));
        const Status s =
            qv_adaptive_ladder_distance(d, array.ptr(), tiers.size(), out.ptr(), capacity, info.ptr());

        Outcome want = Outcome::ok();
        // The info pointer joins the null checks, before every rule.
        if (missing(array, tiers.size()) || missing(out, capacity) || info.null)
            want = Outcome::null_pointer();
        else if (auto failure = ladder_call_failure(tiers, d, capacity))
            want = *failure;
        ch_.expect("qv_adaptive_ladder_distance", s, want);

        // Bytes 18 to 23 of the info struct must hold the sentinel byte after success and failure
        // alike.
        const auto *info_bytes = reinterpret_cast<const unsigned char *>(&info.value);
        QVF_CHECK(std::all_of(info_bytes + 18, info_bytes + 24,
                              [](unsigned char b) { return b == kSentinelByte; }),
                  "qv_adaptive_ladder_distance wrote the padding bytes of its info");
        if (s != QV_STATUS_OK) {
            QVF_CHECK(out.intact(), "qv_adaptive_ladder_distance wrote its output on failure");
            QVF_CHECK(info.intact(), "qv_adaptive_ladder_distance wrote its info on failure");
            return;
        }
        // The same values as the plain ladder distance, whatever the walk
        // skipped.
        check_ladder_values("qv_adaptive_ladder_distance", out, tiers, d);
        // stop is the first tier whose epsilon exceeds the distance, that is, the first tier
        // valued 0; a NaN epsilon never stops the walk. Example: epsilons 0.1, 0.5, 2 with d = 1
        // give stop 2, evaluated 3, stop_index 2 and both flags 1. With no such tier, all tiers
        // are evaluated, stop_index is 0 and both flags are 0.
        const double dz = positive_zero(d);
        std::size_t stop = 0;
        while (stop < tiers.size() && !(tiers[stop].epsilon > dz)) ++stop;
        const bool early = stop < tiers.size();
        const AdaptiveLadderInfo &got = info.value;
        QVF_CHECK(got.evaluated == (early ? stop + 1 : tiers.size()),
                  "evaluated " + std::to_string(got.evaluated));
        QVF_CHECK(got.stop_index == (early ? stop : 0), "stop_index " + std::to_string(got.stop_index));
        QVF_CHECK(
            got.has_stop_index == (early ? 1 : 0) && got.stopped_early == got.has_stop_index,
            "flags " + std::to_string(got.has_stop_index) + " " + std::to_string(got.stopped_early));
    }

    // ---------------------------------------------------------------
    // Ticks on one tier

    // The single-tier failure (tier rules at index 0, then the distance).
    static std::optional<Outcome> tick_failure(const Tier &t, double d) {
        // A single tier is judged by the ladder's tier rules and reported as tier index 0.
        if (const char *reason = tier_reason(t)) return Outcome::invalid(tier_text(0, reason));
        if (!valid_distance(d)) return Outcome::invalid(kDistanceRule);
        return std::nullopt;
    }

    // A successful tick value: the formula, a tick value, and the unchecked
    // form agreeing bit for bit.
    void check_tick(const char *name, double got, const Tier &t, double d) {
        const double want = tick_model(t, positive_zero(d));
        QVF_CHECK(same_bits(got, want), std::string(name) + " gave " + std::to_string(got) +
                                            ", expected " + std::to_string(want));
        QVF_CHECK(tick_value(got), std::string(name) + " gave a value that is not a tick value");
        // On every success the unchecked form is called with the same arguments and must match to
        // the bit.
        const double raw = qv_tick_distance_raw(d, t.epsilon, t.delta, t.p, t.epsilon_ref);
        QVF_CHECK(same_bits(raw, got), std::string("qv_tick_distance_raw differs from ") + name);
        ch_.unchanged("qv_tick_distance_raw");
    }

    void tick_distance() {
        const Tier t = hostile_tier(in_);
        const double d = distance_near({t});
        Out<double> out(in_.rarely(10));
        const Status s = qv_tick_distance(d, t, out.ptr());
        const auto failure = tick_failure(t, d);
        // A null output outranks every tier and distance rule.
        ch_.expect("qv_tick_distance", s,
                   out.null  ? Outcome::null_pointer()
                   : failure ? *failure
                             : Outcome::ok());
        if (s == QV_STATUS_OK)
            check_tick("qv_tick_distance", out.value, t, d);
        else
            QVF_CHECK(out.intact(), "qv_tick_distance wrote its output on failure");
    }

    // Anything at all: zero, negative and non-finite tier fields included.
    void tick_distance_raw() {
        Tier t = hostile_tier(in_);
        // Half the time one field is overwritten with an arbitrary real, so tiers the validating
        // form rejects still reach the unchecked one.
        if (in_.flag()) {
            double *fields[] = {&t.epsilon, &t.delta, &t.p, &t.epsilon_ref};
            *fields[in_.below(4)] = in_.real();
        }
        const double d = distance_near({t});
        const double got = qv_tick_distance_raw(d, t.epsilon, t.delta, t.p, t.epsilon_ref);
        ch_.unchanged("qv_tick_distance_raw");
        const double want = raw_model(d, t);
        QVF_CHECK(same_bits(got, want), "qv_tick_distance_raw gave " + std::to_string(got) +
                                            ", expected " + std::to_string(want));
        // Follows from clamp_tick: the unchecked form never reports failure, only a finite value.
        QVF_CHECK(std::isfinite(got), "qv_tick_distance_raw gave NaN or infinity");
    }

    void tick_pair() {
        const std::uint32_t metric = some_metric();
        const std::size_t len = some_len(metric);
        const Tier t = hostile_tier(in_);
        const Points pts(in_, len, distance_near({t}));
        Out<double> out(in_.rarely(10));
        const Status s = qv_tick_pair(metric, pts.a.ptr(), pts.b.ptr(), len, t, out.ptr());

        Outcome want = Outcome::ok();
        double d = 0.0;
        // A null output is reported first. For the absolute metric the length rule outranks null
        // points: with len 2 and null points the result is the length failure, not the null
        // pointer.
        if (out.null) {
            want = Outcome::null_pointer();
        } else if (metric == QV_METRIC_EUCLIDEAN && pts.missing()) {
            want = Outcome::null_pointer();
        } else if (auto failure = metric_failure(metric, len)) {
            want = *failure;
        } else if (pts.missing()) {
            want = Outcome::null_pointer();
        } else if (auto tick = tick_failure(t, d = pts.distance(metric))) {
            want = *tick;
        }
        ch_.expect("qv_tick_pair", s, want);
        if (s == QV_STATUS_OK)
            check_tick("qv_tick_pair", out.value, t, d);
        else
            QVF_CHECK(out.intact(), "qv_tick_pair wrote its output on failure");
    }

    void smooth_tick_distance() {
        const Tier t = hostile_tier(in_);
        // Mostly a distance with few ticks (the smoothed staircase), but
        // also around and past the largest smoothed count.
        double d = distance_near({t});
        // Puts u = d / delta around 4094 to 4098, so ceil(u) falls on both sides of kMaxStairs.
        // The ±0.5 is absolute, so with delta below about 1.2e-4 the distance can turn negative
        // and exercise the distance rule.
        if (in_.rarely(4))
            d = t.delta * static_cast<double>(kMaxStairs - 2 + in_.upto(4)) +
                in_.pick<double>({0.0, 0.5, -0.5});
        // Besides arbitrary reals, the fixed sharpness values include 1e-300 and 1e300 to reach
        // near-flat and step-like logistic curves.
        const double k =
            in_.rarely(6) ? in_.real() : in_.pick<double>({0.5, 1.0, 10.0, 1000.0, 1e-300, 1e300});
        Out<double> out(in_.rarely(10));
        const Status s = qv_smooth_tick_distance(d, t, k, out.ptr());

        Outcome want = Outcome::ok();
        // The sharpness rule outranks the tier and distance rules.
        if (out.null)
            want = Outcome::null_pointer();
        else if (!finite_positive(k))
            want = Outcome::invalid(kSharpnessRule);
        else if (auto failure = tick_failure(t, d))
            want = *failure;
        ch_.expect("qv_smooth_tick_distance", s, want);
        if (s != QV_STATUS_OK) {
            QVF_CHECK(out.intact(), "qv_smooth_tick_distance wrote its output on failure");
            return;
        }
        const double expected = smooth_model(d, t, k);
        QVF_CHECK(same_bits(out.value, expected), "qv_smooth_tick_distance gave " +
                                                      std::to_string(out.value) + ", expected " +
                                                      std::to_string(expected));
        QVF_CHECK(std::isfinite(out.value), "qv_smooth_tick_distance gave NaN or infinity");
    }

    // ---------------------------------------------------------------
    // Normalisation and carry rules

    static double normalized(const std::vector<double> &ticks, std::uint32_t id, std::size_t i) {
        switch (id) {
        // Only the three known ids reach this function; the default case is the tanh one.
        case QV_NORMALIZATION_NONE: return ticks[i];
        case QV_NORMALIZATION_MAX_ABS: {
            // m is the largest finite magnitude; non-finite ticks never set it. When every tick is
            // zero or non-finite, or there are none, every output is 0.0. Example: ticks 3, -6 and
            // inf give m = 6, and the first output is clean(3) / 6.
            double m = 0.0;
            for (double x : ticks)
                if (std::isfinite(x) && std::fabs(x) > m) m = std::fabs(x);
            // An infinite tick over m < 1 gives an infinity: documented.
            return m <= 0.0 ? 0.0 : clean(ticks[i]) / m;
        }
        default: return qv::core::cr_tanh(clean(ticks[i]));
        }
    }

    void normalize_ticks() {
        // Mostly one of the first three ids; on the rare branch either 3 or any 32-bit value.
        const std::uint32_t id =
            in_.rarely(8) ? (in_.flag() ? in_.u32() : 3u) : static_cast<std::uint32_t>(in_.below(3));
        const std::size_t len = in_.rarely(8) ? in_.upto(64) : in_.upto(6);
        std::vector<double> ticks(len);
        // Half arbitrary reals, half small integers from -4 to 15.
        for (double &x : ticks) x = in_.rarely(2) ? in_.real() : static_cast<double>(in_.upto(20)) - 4.0;
        Buffer<double> input(len, in_.rarely(10));
        if (!input.null()) std::copy(ticks.begin(), ticks.end(), input.ptr());
        // Room for len values and a few more, which must stay as they are.
        const std::size_t room = len + in_.upto(2);
        Buffer<double> out(room, in_.rarely(10));
        const Status s = qv_normalize_ticks(input.ptr(), len, id, out.ptr());

        Outcome want = Outcome::ok();
        // An unknown id outranks null pointers, and null pointers matter only when len > 0.
        if (id > QV_NORMALIZATION_TANH)
            want = Outcome::invalid(argument_text("unknown normalization id"));
        else if (len > 0 && (input.null() || out.null()))
            want = Outcome::null_pointer();
        ch_.expect("qv_normalize_ticks", s, want);
        // The input must be left untouched bit for bit, whether the call failed or not.
        if (!input.null())
            QVF_CHECK(std::equal(ticks.begin(), ticks.end(), input.ptr(), same_bits),
                      "qv_normalize_ticks changed its input");
        if (s != QV_STATUS_OK) {
            QVF_CHECK(out.intact(), "qv_normalize_ticks wrote its output on failure");
            return;
        }
        for (std::size_t i = 0; i < len; ++i) {
            const double expected = normalized(ticks, id, i);
            QVF_CHECK(same_bits(out[i], expected), "qv_normalize_ticks element " + std::to_string(i));
            if (id == QV_NORMALIZATION_TANH)
                QVF_CHECK(std::isfinite(out[i]), "qv_normalize_ticks tanh not finite");
        }
        QVF_CHECK(out.intact(len), "qv_normalize_ticks wrote past len");
    }

    void carry_rules() {
        const std::size_t n = in_.rarely(8) ? in_.upto(64) : in_.upto(5);
        std::vector<double> epsilons(n);
        for (double &e : epsilons) {
            // Besides arbitrary reals and positives, the fixed values include 2^64, 2^64 - 2048
            // and 2^53 + 2.
            switch (in_.op(4)) {
            case 0: e = in_.real(); break;
            case 1:
                e = in_.pick<double>(
                    {0.5, 1.0, 1.5, 2.0, 2.5, 1e30, 0x1p64, 0x1p64 - 2048.0, 0x1p53 + 2.0});
                break;
            default: e = in_.positive(); break;
            }
        }
        Buffer<double> array(n, in_.rarely(10));
        if (!array.null()) std::copy(epsilons.begin(), epsilons.end(), array.ptr());
        const std::size_t capacity = in_.capacity_around(n);
        Buffer<std::uint64_t> out(capacity, in_.rarely(10));
        Out<std::size_t> out_len(in_.rarely(10));
        const Status s = qv_carry_rules(array.ptr(), n, out.ptr(), capacity, out_len.ptr());

        Outcome want = Outcome::ok();
        bool len_written = false;
        // The order is: null array (when n > 0) or null out_len, then the empty list, then the
        // first epsilon that is not finite and positive, reported with its index. Only after that
        // are out_len = n written, the capacity checked and the null output checked. Example:
        // epsilons 1, -2, NaN report index 1.
        if (missing(array, n) || out_len.null) {
            want = Outcome::null_pointer();
        } else if (n == 0) {
            want = Outcome::invalid(kEmptyLadder);
        } else {
            const auto bad = std::find_if(epsilons.begin(), epsilons.end(),
                                          [](double e) { return !finite_positive(e); });
            if (bad != epsilons.end()) {
                want = Outcome::invalid(
                    tier_text(static_cast<std::size_t>(bad - epsilons.begin()), kEpsilonRule));
            } else {
                len_written = true;
                if (capacity < n)
                    want = Outcome::too_small(n, capacity);
                else if (missing(out, capacity))
                    want = Outcome::null_pointer();
            }
        }
        ch_.expect("qv_carry_rules", s, want);
        if (len_written)
            QVF_CHECK(out_len.value == n, "qv_carry_rules out_len " + std::to_string(out_len.value));
        else
            QVF_CHECK(out_len.intact(), "qv_carry_rules wrote out_len before its checks");
        if (s != QV_STATUS_OK) {
            QVF_CHECK(out.intact(), "qv_carry_rules wrote its output on failure");
            return;
        }
        // Each count must equal quota_of of its epsilon, for every one of the n entries.
        for (std::size_t i = 0; i < n; ++i)
            QVF_CHECK(out[i] == quota_of(epsilons[i]),
                      "qv_carry_rules count " + std::to_string(i) + " is " + std::to_string(out[i]));
        QVF_CHECK(out.intact(n), "qv_carry_rules wrote past the count");
    }

    // Counts no buffer could hold, given with null arrays: each export
    // reports the null pointer (or a rule it checks first) without reading.
    void huge_counts() {
        // Every branch must fail, so out_value and out_len must keep their zeros.
        const std::size_t n = in_.huge_count();
        const double d = in_.positive();
        double out_value = 0.0;
        std::size_t out_len = 0;
        switch (in_.op(5)) {
        case 0:
            // An output of capacity 1 is real and the count is huge, so only the null array can
            // explain the failure.
            ch_.expect("qv_ladder_distance", qv_ladder_distance(d, nullptr, n, &out_value, 1),
                       Outcome::null_pointer());
            break;
        case 1: {
            AdaptiveLadderInfo info{};
            ch_.expect("qv_adaptive_ladder_distance",
                       qv_adaptive_ladder_distance(d, nullptr, n, &out_value, 1, &info),
                       Outcome::null_pointer());
            break;
        }
        case 2: {
            // Ids 0 to 3; an id past the last known one must report the unknown id even with a
            // null input.
            const std::uint32_t id = static_cast<std::uint32_t>(in_.below(4));
            ch_.expect("qv_normalize_ticks", qv_normalize_ticks(nullptr, n, id, &out_value),
                       id > QV_NORMALIZATION_TANH
                           ? Outcome::invalid(argument_text("unknown normalization id"))
                           : Outcome::null_pointer());
            break;
        }
        case 3: {
            std::uint64_t count = 0;
            ch_.expect("qv_carry_rules", qv_carry_rules(nullptr, n, &count, 1, &out_len),
                       Outcome::null_pointer());
            QVF_CHECK(out_len == 0, "qv_carry_rules wrote out_len");
            break;
        }
        default: {
            const std::uint32_t metric = some_metric();
            // With a fixed tier, only the metric and the null points decide the result. The
            // Euclidean metric must report the null pointer; any other metric must give its metric
            // failure, a length failure for the absolute metric since n is not 1.
            const Status s = qv_tick_pair(metric, nullptr, nullptr, n, Tier{1, 2, 1, 1}, &out_value);
            const auto failure = metric_failure(metric, n);
            ch_.expect("qv_tick_pair", s,
                       metric == QV_METRIC_EUCLIDEAN ? Outcome::null_pointer() : *failure);
            break;
        }
        }
        QVF_CHECK(out_value == 0.0, "a failed call wrote its output");
    }

    // A count of 0 makes a null pointer acceptable.
    template <class T>
    static bool missing(const Buffer<T> &b, std::size_t count) {
        return count > 0 && b.null();
    }

    // in_ is borrowed from the caller, which must outlive the harness. live_ holds at most
    // kMaxLiveLadders handles, each freed exactly once, either by erase in make_ladder or by the
    // destructor.
    Input &in_;
    Channel ch_;
    std::vector<LiveLadder> live_;
};

}  // namespace

// libFuzzer's entry point: run_input drives a DistanceHarness over the input bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return qvfuzz::run_input<DistanceHarness>(data, size, 64);
}
