// Coverage meters: both constructors, observation with the built-in metrics
// and with a distance function of the harness's own, the three queries and
// the release.
//
// Every live meter has a shadow: a brute-force meter that measures every
// member of every tier with the documented distance. It gives the admitted
// bytes, the per-tier counts and the number of stored states the library
// must report, and, for a meter with the harness's distance function, the
// exact calls the library must make: tier by tier, members newest first up
// to the first that covers, representative first, each stored state at most
// once per observation, none at all on a meter's first observation. Only
// what a host can see is compared, so any way of finding the covering
// member (a scan, an index) is held to the same answers.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "harness.hpp"

namespace {

using namespace qvfuzz;

constexpr std::size_t kMaxLiveMeters = 4;

const std::string kDimensionRule = "coverage state dimension must be > 0";
const std::string kAbsoluteRule = "absolute metric requires dimension 1";
const std::string kUnknownMetric = "unknown metric id";
const std::string kEpsilonRule = argument_text("coverage epsilons must be finite and positive");

inline bool finite_positive(double x) { return std::isfinite(x) && x > 0.0; }

// The Euclidean distance as documented: one accumulator from -0.0, index
// order, no fused operations; bit for bit what the library must give.
QVF_UNTRACED double euclidean(const double *r, const double *s, std::size_t n) {
    double sum = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = r[i] - s[i];
        sum = sum + d * d;
    }
    return std::sqrt(sum);
}

// ---------------------------------------------------------------------------
// The harness's distance function

// Distances a careless meter gets wrong: NaN of either sign (covers),
// negative values and -0.0 (cover), +inf and the largest finite values (never
// cover), exact zero (covers).
constexpr double kHostileDistances[] = {kNaN,    -kNaN, -1.0, -kInf,
                                        kInf,    -0.0,  0.0,  std::numeric_limits<double>::denorm_min(),
                                        DBL_MAX, 1e300, 0.5};

// How the function answers during one observation. Every answer depends on
// the two states alone, so the shadow computes the same one for any order
// of calls.
struct Answer {
    enum Kind : unsigned { kEuclidean, kSignedFirst, kConstant, kMixed } kind = kEuclidean;
    double constant = 0.0;
    std::uint64_t salt = 0;

    QVF_UNTRACED double operator()(const double *r, const double *s, std::size_t n) const {
        switch (kind) {
        case kEuclidean: return euclidean(r, s, n);
        case kSignedFirst: return r[0] - s[0];  // negative about half the time
        case kConstant: return constant;
        default: {
            // A hostile value or a computed distance, picked by a hash of
            // both states' bits.
            std::uint64_t h = 1469598103934665603u ^ salt;
            for (const double *p : {r, s})
                for (std::size_t i = 0; i < n; ++i) {
                    std::uint64_t b;
                    std::memcpy(&b, &p[i], sizeof b);
                    h = (h ^ b) * 1099511628211u;
                }
            const std::size_t pick =
                static_cast<std::size_t>((h >> 29) % (std::size(kHostileDistances) + 2));
            if (pick < std::size(kHostileDistances)) return kHostileDistances[pick];
            return pick == std::size(kHostileDistances) ? euclidean(r, s, n) : 0.5 * euclidean(r, s, n);
        }
        }
    }
};

// The calls of the distance function during one observation, as the
// library made them: call c was given coordinates [c * dimension, (c + 1) *
// dimension) of `representatives` and of `states` (copies: the pointers are
// valid only during the call).
struct Calls {
    std::vector<double> representatives, states;
    std::vector<std::size_t> dimensions;
    std::vector<void *> contexts;

    std::size_t size() const { return dimensions.size(); }
    bool empty() const { return dimensions.empty(); }
    void clear() {
        representatives.clear();
        states.clear();
        dimensions.clear();
        contexts.clear();
    }
    void add(const double *r, const double *s, std::size_t dimension, void *context) {
        representatives.insert(representatives.end(), r, r + dimension);
        states.insert(states.end(), s, s + dimension);
        dimensions.push_back(dimension);
        contexts.push_back(context);
    }
};

// What the distance function of one meter knows: how to answer, and what
// it was called with. With `reenter` set, each call also tries to observe
// the meter it serves, which the library refuses as a contained fault.
struct Recorder {
    Answer answer;
    Calls calls;
    CoverageMeter *reenter = nullptr;
    std::size_t reenter_tiers = 0;
    std::vector<Status> reentries;
};

// The meter whose observation is running (a meter made with a null context
// cannot say which one it is).
Recorder *g_observing = nullptr;

double recording_distance(const double *representative, const double *state, std::size_t dimension,
                          void *context) {
    Recorder *rec = context != nullptr ? static_cast<Recorder *>(context) : g_observing;
    QVF_CHECK(rec != nullptr && rec == g_observing,
              "distance function called outside an observation of its meter");
    rec->calls.add(representative, state, dimension, context);
    if (rec->reenter != nullptr) {
        const std::vector<double> other(state, state + dimension);
        std::vector<std::uint8_t> flags(rec->reenter_tiers);
        std::size_t len = 0;
        rec->reentries.push_back(qv_coverage_meter_observe(rec->reenter, other.data(), dimension,
                                                           flags.data(), flags.size(), &len));
    }
    return rec->answer(representative, state, dimension);
}

// ---------------------------------------------------------------------------
// The shadow meter

struct Shadow {
    std::vector<double> epsilons;
    std::size_t dimension = 0;
    std::uint32_t metric_id = 0;
    bool callback = false;
    std::vector<std::vector<double>> states;        // stored, in order
    std::vector<std::vector<std::size_t>> members;  // per tier, in admission order

    QVF_UNTRACED double distance(const Answer &answer, std::size_t k,
                                 const std::vector<double> &s) const {
        const double *r = states[k].data();
        if (callback) return answer(r, s.data(), dimension);
        if (metric_id == QV_METRIC_ABSOLUTE) return std::fabs(r[0] - s[0]);
        return euclidean(r, s.data(), dimension);
    }

    // The admitted bytes of observing `s`: tier i admits when no member at
    // all is closer than its epsilon (a NaN distance covers). `calls` gets
    // the stored states the library measures, in the order it must: tier by
    // tier, newest member first up to the first that covers, each stored
    // state only the first time it is reached.
    QVF_UNTRACED std::vector<std::uint8_t> observe(const std::vector<double> &s, const Answer &answer,
                                                   std::vector<std::size_t> &calls) {
        std::vector<double> d(states.size());
        for (std::size_t k = 0; k < states.size(); ++k) d[k] = distance(answer, k, s);
        std::vector<std::uint8_t> admitted(epsilons.size(), 1);
        for (std::size_t i = 0; i < epsilons.size(); ++i)
            for (std::size_t k : members[i])
                if (!(d[k] >= epsilons[i])) admitted[i] = 0;
        if (callback) {
            std::vector<char> measured(states.size(), 0);
            for (std::size_t i = 0; i < epsilons.size(); ++i)
                for (std::size_t j = members[i].size(); j-- > 0;) {
                    const std::size_t k = members[i][j];
                    if (measured[k] == 0) {
                        measured[k] = 1;
                        calls.push_back(k);
                    }
                    if (!(d[k] >= epsilons[i])) break;
                }
        }
        if (std::find(admitted.begin(), admitted.end(), 1) != admitted.end()) {
            states.push_back(s);
            for (std::size_t i = 0; i < epsilons.size(); ++i)
                if (admitted[i] != 0) members[i].push_back(states.size() - 1);
        }
        return admitted;
    }

    std::vector<std::size_t> counts() const {
        std::vector<std::size_t> c;
        for (const auto &m : members) c.push_back(m.size());
        return c;
    }
};

struct LiveMeter {
    CoverageMeter *handle;
    Shadow shadow;
    std::unique_ptr<Recorder> recorder;  // for a meter with the harness's function
    void *context;                       // as given at construction
    std::vector<std::size_t> seen_counts;
    std::vector<double> last_state;
};

class CoverageHarness {
public:
    explicit CoverageHarness(Input &in) : in_(in) {}
    CoverageHarness(const CoverageHarness &) = delete;
    CoverageHarness &operator=(const CoverageHarness &) = delete;
    ~CoverageHarness() {
        for (const LiveMeter &m : live_) release(m);
    }

    void step(unsigned op) {
        switch (op) {
        case 0: meter_new(false); break;
        case 1: meter_new(true); break;
        case 2:
        case 3:
        case 4: observe(); break;
        case 5: observe_burst(); break;
        case 6: counts(); break;
        case 7: tier_count(); break;
        case 8: unique_representatives(); break;
        default: meter_free(); break;
        }
        check_meters();
    }
    static constexpr unsigned kOps = 10;

private:
    LiveMeter *some_meter() {
        if (live_.empty() || in_.rarely(8)) return nullptr;
        return &live_[in_.below(live_.size())];
    }

    // Releasing never calls the distance function or touches the text.
    void release(const LiveMeter &m) {
        const std::size_t calls = m.recorder ? m.recorder->calls.size() : 0;
        qv_coverage_meter_free(m.handle);
        if (m.recorder)
            QVF_CHECK(m.recorder->calls.size() == calls, "qv_coverage_meter_free called the function");
        ch_.unchanged("qv_coverage_meter_free");
    }

    // Epsilons in any order, repeated, subnormal or huge; now and then one
    // that breaks the rule.
    std::vector<double> hostile_epsilons(std::size_t n) {
        std::vector<double> eps(n);
        for (std::size_t i = 0; i < n; ++i) {
            switch (in_.op(4)) {
            case 0:
                eps[i] = in_.pick<double>({0.125, 0.25, 0.5, 0.625, 1.0, 2.0, 3.0,
                                           std::numeric_limits<double>::denorm_min(), DBL_MIN, 1e-300,
                                           1e300, DBL_MAX});
                break;
            case 1: eps[i] = i > 0 ? eps[in_.below(i)] : in_.positive(); break;
            case 2: eps[i] = in_.positive(); break;
            default: eps[i] = in_.rarely(4) ? in_.real() : in_.positive(); break;
            }
        }
        return eps;
    }

    void meter_new(bool with_callback) {
        const char *name =
            with_callback ? "qv_coverage_meter_new_with_callback" : "qv_coverage_meter_new";
        const std::size_t n = in_.rarely(8) ? in_.upto(32) : in_.upto(5);
        const std::vector<double> eps = hostile_epsilons(n);
        Buffer<double> array(n, in_.rarely(12));
        if (!array.null()) std::copy(eps.begin(), eps.end(), array.ptr());

        const std::uint32_t metric_id =
            in_.rarely(10) ? in_.u32() : in_.pick<std::uint32_t>({0, 0, 0, 1, 1, 1, 2, 7});
        // A dimension whose scratch array cannot be had is the one request
        // here that may give 255.
        const bool huge = in_.rarely(12);
        // Up to three coordinates the built-in metric is searched through cell
        // grids, beyond through kd-trees (dimensions up to 40 here).
        std::size_t dimension = huge ? in_.huge_count() : in_.rarely(8) ? in_.upto(40) : in_.upto(3);
        if (!huge && !with_callback && metric_id == QV_METRIC_ABSOLUTE && in_.flag()) dimension = 1;

        const bool null_out = in_.rarely(12);
        const bool null_distance = with_callback && in_.rarely(10);
        auto recorder = std::make_unique<Recorder>();
        void *const context = in_.rarely(6) ? nullptr : recorder.get();
        CoverageMeter *const planted =
            reinterpret_cast<CoverageMeter *>(std::uintptr_t{0xA5A5A5A5A5A5A5A5u});
        CoverageMeter *handle = planted;
        CoverageMeter **out = null_out ? nullptr : &handle;

        const Status s = with_callback
                             ? qv_coverage_meter_new_with_callback(
                                   array.ptr(), n, dimension,
                                   null_distance ? nullptr : recording_distance, context, out)
                             : qv_coverage_meter_new(array.ptr(), n, dimension, metric_id, out);

        Outcome want = Outcome::ok();
        const bool bad_epsilon =
            std::any_of(eps.begin(), eps.end(), [](double e) { return !finite_positive(e); });
        if (null_out || (n > 0 && array.null()) || null_distance)
            want = Outcome::null_pointer();
        else if (dimension == 0)
            want = Outcome::invalid(kDimensionRule);
        else if (!with_callback && metric_id == QV_METRIC_ABSOLUTE && dimension != 1)
            want = Outcome::invalid(kAbsoluteRule);
        else if (!with_callback && metric_id != QV_METRIC_EUCLIDEAN && metric_id != QV_METRIC_ABSOLUTE)
            want = Outcome::invalid(kUnknownMetric);
        else if (n == 0)
            want = Outcome::invalid(kEmptyLadder);
        else if (bad_epsilon)
            want = Outcome::invalid(kEpsilonRule);
        else if (huge)
            want = Outcome::panic();
        ch_.expect(name, s, want);
        if (!array.null())
            QVF_CHECK(std::equal(eps.begin(), eps.end(), array.ptr(), same_bits),
                      std::string(name) + " changed its input");
        QVF_CHECK(recorder->calls.empty(), std::string(name) + " called the distance function");

        if (null_out) return;
        if (s != QV_STATUS_OK) {
            QVF_CHECK(handle == nullptr, std::string(name) + " left *out_meter non-null on a failure");
            return;
        }
        QVF_CHECK(handle != nullptr && handle != planted, std::string(name) + " gave no handle");
        // The meter keeps its own copy of the epsilons.
        if (!array.null()) std::fill_n(array.ptr(), n, kNaN);
        LiveMeter m{
            handle,
            Shadow{
                eps, dimension, metric_id, with_callback, {}, std::vector<std::vector<std::size_t>>(n)},
            nullptr,
            context,
            std::vector<std::size_t>(n, 0),
            {}};
        if (with_callback) m.recorder = std::move(recorder);
        live_.push_back(std::move(m));
        if (live_.size() > kMaxLiveMeters) {
            release(live_.front());
            live_.erase(live_.begin());
        }
    }

    // A state for a meter: a stored one again, one a tier's epsilon away
    // from a stored one (an exact tie), one a neighbouring double away, a
    // walk on a grid of 1/8, or hostile coordinates (NaN, infinities, huge,
    // subnormal).
    std::vector<double> hostile_state(const LiveMeter *m, std::size_t n) {
        std::vector<double> s(n);
        const bool related = m != nullptr && n == m->shadow.dimension;
        switch (in_.op(6)) {
        case 0:
        case 1:
            if (related && !m->shadow.states.empty()) {
                s = m->shadow.states[in_.below(m->shadow.states.size())];
                if (in_.flag()) {
                    double &x = s[in_.below(n)];
                    const double eps = m->shadow.epsilons[in_.below(m->shadow.epsilons.size())];
                    x = in_.flag()   ? x + eps
                        : in_.flag() ? x - eps
                                     : std::nextafter(x, in_.flag() ? kInf : -kInf);
                }
                break;
            }
            [[fallthrough]];
        case 2:
            for (double &x : s) x = static_cast<double>(static_cast<int>(in_.upto(32)) - 16) * 0.125;
            break;
        case 3:
            if (related && m->last_state.size() == n) {
                s = m->last_state;
                for (double &x : s) x += static_cast<double>(static_cast<int>(in_.upto(6)) - 3) * 0.125;
                break;
            }
            [[fallthrough]];
        case 4:
            for (double &x : s) x = in_.real();
            break;
        default:
            for (double &x : s) x = static_cast<double>(in_.upto(8));
            if (n > 0)
                s[in_.below(n)] =
                    in_.pick<double>({kNaN, -kNaN, kInf, -kInf, DBL_MAX, -DBL_MAX, 1e300, 1e-300,
                                      std::numeric_limits<double>::denorm_min(), -0.0});
            break;
        }
        return s;
    }

    Answer hostile_answer() {
        Answer a;
        a.kind = static_cast<Answer::Kind>(in_.op(4));
        a.constant =
            in_.flag() ? kHostileDistances[in_.below(std::size(kHostileDistances))] : in_.real();
        a.salt = in_.u64();
        return a;
    }

    void observe() {
        LiveMeter *m = some_meter();
        const std::size_t tiers = m ? m->shadow.epsilons.size() : in_.upto(4);
        const std::size_t dim = m ? m->shadow.dimension : 1 + in_.upto(3);
        const std::size_t state_len = in_.rarely(8) ? in_.upto(dim + 2) : dim;
        Buffer<double> state(state_len, in_.rarely(12));
        const std::vector<double> s = hostile_state(m, state_len);
        if (!state.null()) std::copy(s.begin(), s.end(), state.ptr());
        const std::size_t capacity =
            in_.rarely(6) ? in_.capacity_around(tiers) : tiers + (in_.flag() ? 0 : in_.upto(3));
        Buffer<std::uint8_t> admitted(capacity, in_.rarely(12));
        Out<std::size_t> out_len(in_.rarely(12));

        Recorder *rec = (m && m->recorder) ? m->recorder.get() : nullptr;
        if (rec != nullptr) {
            rec->answer = hostile_answer();
            rec->calls.clear();
            rec->reentries.clear();
            rec->reenter = in_.rarely(16) ? m->handle : nullptr;
            rec->reenter_tiers = tiers;
        }
        g_observing = rec;
        const Status st = qv_coverage_meter_observe(m ? m->handle : nullptr, state.ptr(), state_len,
                                                    admitted.ptr(), capacity, out_len.ptr());
        g_observing = nullptr;

        Outcome want = Outcome::ok();
        if (m == nullptr || out_len.null)
            want = Outcome::null_pointer();
        else if (capacity < tiers)
            want = Outcome::too_small(tiers, capacity);
        else if (state_len > 0 && state.null())
            want = Outcome::null_pointer();
        else if (state_len != dim)
            want = Outcome::invalid(shape_text("coverage state dimension", dim, state_len));
        else if (admitted.null())
            want = Outcome::null_pointer();

        // A function that observes its own meter again gets 255 "panic"
        // each time; that text stays after the outer call succeeds.
        if (rec != nullptr && !rec->reentries.empty()) {
            for (Status inner : rec->reentries)
                QVF_CHECK(inner == QV_STATUS_PANIC,
                          "observing the meter from its own function gave " + std::to_string(inner));
            ch_.set_shadow(kPanic);
        }
        ch_.expect("qv_coverage_meter_observe", st, want);
        if (m != nullptr && !out_len.null)
            QVF_CHECK(out_len.value == tiers,
                      "qv_coverage_meter_observe out_len " + std::to_string(out_len.value));
        else
            QVF_CHECK(out_len.intact(), "qv_coverage_meter_observe wrote out_len");
        if (!state.null())
            QVF_CHECK(std::equal(s.begin(), s.end(), state.ptr(), same_bits),
                      "qv_coverage_meter_observe changed the state");

        if (st != QV_STATUS_OK) {
            QVF_CHECK(admitted.intact(), "qv_coverage_meter_observe wrote admitted on failure");
            if (rec != nullptr)
                QVF_CHECK(rec->calls.empty(), "a failed observation called the distance function");
            return;
        }

        check_admitted(*m, s, admitted.ptr(), rec);
        QVF_CHECK(admitted.intact(tiers), "qv_coverage_meter_observe wrote past the tier count");
    }

    // A successful observation of `s` against the shadow: the admitted
    // bytes, and for the harness's function the exact calls.
    QVF_UNTRACED void check_admitted(LiveMeter &m, const std::vector<double> &s,
                                     const std::uint8_t *admitted, const Recorder *rec) {
        std::vector<std::size_t> expected_calls;
        const Answer answer = rec != nullptr ? rec->answer : Answer{};
        const std::vector<std::uint8_t> expected = m.shadow.observe(s, answer, expected_calls);
        for (std::size_t i = 0; i < expected.size(); ++i)
            QVF_CHECK(admitted[i] == expected[i],
                      "admitted byte " + std::to_string(i) + " is " + std::to_string(admitted[i]) +
                          ", the shadow says " + std::to_string(expected[i]));
        m.last_state = s;

        if (rec == nullptr) return;
        QVF_CHECK(rec->calls.size() == expected_calls.size(),
                  "distance function called " + std::to_string(rec->calls.size()) + " times, expected " +
                      std::to_string(expected_calls.size()));
        const std::size_t dim = m.shadow.dimension;
        for (std::size_t c = 0; c < expected_calls.size(); ++c) {
            const std::vector<double> &r = m.shadow.states[expected_calls[c]];
            QVF_CHECK(rec->calls.dimensions[c] == dim && rec->calls.contexts[c] == m.context,
                      "call " + std::to_string(c) + " arguments");
            QVF_CHECK(
                std::equal(r.begin(), r.end(), rec->calls.representatives.begin() + c * dim, same_bits),
                "call " + std::to_string(c) + " is not given stored state " +
                    std::to_string(expected_calls[c]) + " first");
            QVF_CHECK(std::equal(s.begin(), s.end(), rec->calls.states.begin() + c * dim, same_bits),
                      "call " + std::to_string(c) + " is not given the observed state second");
        }
    }

    // Several observations in one step, so that tiers grow to the sizes
    // where a meter's cells fill and its tables grow: states from a
    // generator seeded by the input, on a lattice of one tier's epsilon
    // (distances tie with epsilons and their multiples), a neighbouring
    // double off it now and then, clustered or spread, and with a
    // non-finite or huge coordinate now and then. Short bursts, and a long
    // one only now and then: every observation is checked against the
    // shadow, and the runs per second are what find faults.
    void observe_burst() {
        if (live_.empty()) return;
        LiveMeter &m = live_[in_.below(live_.size())];
        const std::size_t tiers = m.shadow.epsilons.size(), dim = m.shadow.dimension;
        const std::size_t count = in_.rarely(16) ? 8 + in_.upto(24) : 1 + in_.upto(6);
        std::uint64_t seed = in_.u64();
        const double unit =
            m.shadow.epsilons[in_.below(tiers)] * in_.pick<double>({1.0, 0.5, 0.25, 1.0 / 3.0, 2.0});
        const std::uint64_t spread = 1 + in_.upto(in_.flag() ? 3 : 40);
        const unsigned odd_one_in = in_.flag() ? 0 : 4 + in_.op(60);
        const Answer answer = hostile_answer();
        const auto next = [&seed] {  // splitmix64
            std::uint64_t z = (seed += 0x9E3779B97F4A7C15u);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
            return z ^ (z >> 31);
        };
        std::vector<double> s(dim);
        std::vector<std::uint8_t> admitted(tiers);
        for (std::size_t n = 0; n < count; ++n) {
            for (double &x : s) {
                const std::uint64_t r = next();
                x = unit * static_cast<double>(static_cast<std::int64_t>(r % (2 * spread + 1)) -
                                               static_cast<std::int64_t>(spread));
                if ((r >> 40) % 16 == 0) x = std::nextafter(x, (r >> 44) % 2 ? kInf : -kInf);
                if (odd_one_in != 0 && (r >> 48) % odd_one_in == 0)
                    x = std::array<double, 6>{
                        kNaN, kInf, -kInf, 1e300, unit * 0x1p45, -DBL_MAX}[(r >> 52) % 6];
            }
            Recorder *rec = m.recorder.get();
            if (rec != nullptr) {
                rec->answer = answer;
                rec->calls.clear();
                rec->reenter = nullptr;
            }
            std::size_t len = 0;
            g_observing = rec;
            const Status st =
                qv_coverage_meter_observe(m.handle, s.data(), dim, admitted.data(), tiers, &len);
            g_observing = nullptr;
            ch_.expect("qv_coverage_meter_observe", st, Outcome::ok());
            check_admitted(m, s, admitted.data(), rec);
        }
    }

    void counts() {
        const LiveMeter *m = some_meter();
        const std::size_t tiers = m ? m->shadow.epsilons.size() : 2;
        const std::size_t capacity = in_.capacity_around(tiers, 40);
        Buffer<std::size_t> out(capacity, in_.rarely(10));
        Out<std::size_t> out_len(in_.rarely(10));
        const Status s =
            qv_coverage_meter_counts(m ? m->handle : nullptr, out.ptr(), capacity, out_len.ptr());
        Outcome want = Outcome::ok();
        if (m == nullptr || out_len.null)
            want = Outcome::null_pointer();
        else if (capacity < tiers)
            want = Outcome::too_small(tiers, capacity);
        else if (out.null())
            want = Outcome::null_pointer();
        ch_.expect("qv_coverage_meter_counts", s, want);
        if (m != nullptr && !out_len.null)
            QVF_CHECK(out_len.value == tiers, "qv_coverage_meter_counts out_len");
        else
            QVF_CHECK(out_len.intact(), "qv_coverage_meter_counts wrote out_len");
        if (s != QV_STATUS_OK) {
            QVF_CHECK(out.intact(), "qv_coverage_meter_counts wrote counts on failure");
            return;
        }
        const std::vector<std::size_t> want_counts = m->shadow.counts();
        QVF_CHECK(std::equal(want_counts.begin(), want_counts.end(), out.ptr()),
                  "qv_coverage_meter_counts values");
        QVF_CHECK(out.intact(tiers), "qv_coverage_meter_counts wrote past the tier count");
    }

    template <class Query>
    void single_value(const char *name, Query query, std::size_t (*value)(const Shadow &)) {
        const LiveMeter *m = some_meter();
        Out<std::size_t> out(in_.rarely(8));
        const Status s = query(m ? m->handle : nullptr, out.ptr());
        ch_.expect(name, s, (m == nullptr || out.null) ? Outcome::null_pointer() : Outcome::ok());
        if (s == QV_STATUS_OK)
            QVF_CHECK(out.value == value(m->shadow),
                      std::string(name) + " gave " + std::to_string(out.value));
        else
            QVF_CHECK(out.intact(), std::string(name) + " wrote its output on failure");
    }

    void tier_count() {
        single_value("qv_coverage_meter_tier_count", qv_coverage_meter_tier_count,
                     [](const Shadow &sh) { return sh.epsilons.size(); });
    }

    void unique_representatives() {
        single_value("qv_coverage_meter_unique_representatives",
                     qv_coverage_meter_unique_representatives,
                     [](const Shadow &sh) { return sh.states.size(); });
    }

    void meter_free() {
        if (live_.empty() || in_.rarely(4)) {
            qv_coverage_meter_free(nullptr);
            ch_.unchanged("qv_coverage_meter_free");
            return;
        }
        const std::size_t i = in_.below(live_.size());
        release(live_[i]);
        live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // After every step, every live meter reports what its shadow holds; the
    // counts never went down, and the stored states lie between the largest
    // count and the sum of the counts.
    void check_meters() {
        for (LiveMeter &m : live_) {
            const std::size_t tiers = m.shadow.epsilons.size();
            std::size_t n = 0, stored = 0;
            ch_.expect("qv_coverage_meter_tier_count", qv_coverage_meter_tier_count(m.handle, &n),
                       Outcome::ok());
            QVF_CHECK(n == tiers, "live meter tier count " + std::to_string(n));
            std::size_t dimension = 0;
            ch_.expect("qv_coverage_meter_dimension", qv_coverage_meter_dimension(m.handle, &dimension),
                       Outcome::ok());
            QVF_CHECK(dimension == m.shadow.dimension, "live meter dimension " + std::to_string(dimension));
            ch_.expect("qv_coverage_meter_unique_representatives",
                       qv_coverage_meter_unique_representatives(m.handle, &stored), Outcome::ok());
            std::vector<std::size_t> c(tiers);
            std::size_t len = 0;
            ch_.expect("qv_coverage_meter_counts",
                       qv_coverage_meter_counts(m.handle, c.data(), tiers, &len), Outcome::ok());
            QVF_CHECK(c == m.shadow.counts() && stored == m.shadow.states.size(),
                      "live meter differs from its shadow: " + std::to_string(stored) +
                          " stored, shadow " + std::to_string(m.shadow.states.size()));
            for (std::size_t i = 0; i < tiers; ++i)
                QVF_CHECK(c[i] >= m.seen_counts[i], "count of tier " + std::to_string(i) + " went down");
            const std::size_t most = *std::max_element(c.begin(), c.end());
            const std::size_t sum = std::accumulate(c.begin(), c.end(), std::size_t{0});
            QVF_CHECK(most <= stored && stored <= sum,
                      "stored states outside [largest count, sum of counts]");
            m.seen_counts = std::move(c);
        }
    }

    Input &in_;
    Channel ch_;
    std::vector<LiveMeter> live_;
};

}  // namespace

// 24 steps an input keep the executions per second up; the bursts still
// grow a meter's store past its first table sizes within them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return qvfuzz::run_input<CoverageHarness>(data, size, 24);
}
