// Compares the library's exp, pow and tanh with MPFR (correctly rounded to
// nearest, with subnormals) over random sets that cover the arguments the
// library meets, over full-range random doubles, and over constructed hard
// cases. Also counts where the C library's functions differ from MPFR.
//
//   qv_math_mpfr [--count N] [--seed S] [--only exp|pow|tanh] [--threads T]
//                [--seconds S] [--path all|portable|fma] [--quiet]
//   qv_math_mpfr --cases DIR [--only exp|pow|tanh] [--threads T]
//                [--path all|portable|fma] [--quiet]
//
// --count is the number of random arguments per random set; --seconds stops
// every random set early once that much time has gone (the count checked is
// reported). --cases checks the published hard cases in DIR (the *.wc files
// of tests/math/worst-cases, its README says what each holds), fast and
// accurate paths alike, and nothing else. --path picks the paths whose
// results are checked (default all: the portable path, then the FMA path
// where the processor has it); the error bounds of both flavours of the fast
// steps are measured whatever the path. Exit status 0 when every result
// matched MPFR, 1 otherwise, 2 when the arguments or the files cannot be read.
#include <mpfr.h>

#include <cfloat>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/math/accurate.hpp"
#include "core/math/cr_math.hpp"
#include "core/math/dd.hpp"
#include "core/math/fast.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
double from_bits(std::uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b); }

// Distance in ulps between two finite doubles of the same sign (for reports).
std::uint64_t ulps(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return ~std::uint64_t{0};
    auto key = [](double v) {
        const std::uint64_t u = bits(v);
        return (u >> 63) != 0 ? ~u : u | (std::uint64_t{1} << 63);
    };
    const std::uint64_t ka = key(a), kb = key(b);
    return ka > kb ? ka - kb : kb - ka;
}

// MPFR reference, rounded to nearest in binary64 (subnormals included).
struct Ref {
    mpfr_t x, y, r;
    Ref() { mpfr_inits2(53, x, y, r, static_cast<mpfr_ptr>(nullptr)); }
    ~Ref() { mpfr_clears(x, y, r, static_cast<mpfr_ptr>(nullptr)); }
    double finish(int t) {
        t = mpfr_subnormalize(r, t, MPFR_RNDN);
        return mpfr_get_d(r, MPFR_RNDN);
    }
    double exp(double a) {
        mpfr_set_d(x, a, MPFR_RNDN);
        return finish(mpfr_exp(r, x, MPFR_RNDN));
    }
    double tanh(double a) {
        mpfr_set_d(x, a, MPFR_RNDN);
        return finish(mpfr_tanh(r, x, MPFR_RNDN));
    }
    double pow(double a, double b) {
        mpfr_set_d(x, a, MPFR_RNDN);
        mpfr_set_d(y, b, MPFR_RNDN);
        return finish(mpfr_pow(r, x, y, MPFR_RNDN));
    }
};

struct Args {
    double x, y;
};

// One set: a generator of arguments, the function under test, the C
// library's, and the reference.
struct Set {
    std::string name;
    std::function<Args(std::mt19937_64 &)> gen;  // random sets
    std::vector<Args> fixed;                     // constructed sets
    int fn;  // 0 exp, 1 pow, 2 tanh, 3 accurate exp, 4 accurate pow, 5 accurate tanh
};

struct Options {
    std::uint64_t count = 200000;
    std::uint64_t seed = 1;
    std::string only;
    int threads = 1;
    double seconds = 0;
    std::string path = "all";
    bool quiet = false;
    std::string cases;  // directory of published hard cases
};

// The path under test: the portable functions or those built for FMA. Set
// before each pass over the sets, read by every thread of the pass.
enum class Path { portable, fma };
Path g_path = Path::portable;

const char *path_name(Path p) { return p == Path::fma ? "fma" : "portable"; }

bool path_available(Path p) { return p == Path::portable || qv::core::cpu::has_fma(); }

double ours(int fn, const Args &a) {
    using namespace qv::core;
#if QV_HAVE_FMA_KERNELS
    if (g_path == Path::fma) {
        switch (fn) {
        case 0: return cr_exp_fma(a.x);
        case 1: return cr_pow_fma(a.x, a.y);
        case 2: return cr_tanh_fma(a.x);
        default: break;
        }
    }
#endif
    switch (fn) {
    case 0: return cr_exp_portable(a.x);
    case 1: return cr_pow_portable(a.x, a.y);
    case 2: return cr_tanh_portable(a.x);
    case 3: return crmath::accurate_exp(a.x);
    case 4: return crmath::accurate_pow(a.x, a.y);
    default: return crmath::accurate_tanh(a.x);
    }
}
double libc(int fn, const Args &a) {
    switch (fn % 3) {
    case 0: return std::exp(a.x);
    case 1: return std::pow(a.x, a.y);
    default: return std::tanh(a.x);
    }
}
double reference(Ref &ref, int fn, const Args &a) {
    switch (fn % 3) {
    case 0: return ref.exp(a.x);
    case 1: return ref.pow(a.x, a.y);
    default: return ref.tanh(a.x);
    }
}
const char *fn_name(int fn) {
    static const char *names[] = {"exp", "pow", "tanh", "exp", "pow", "tanh"};
    return names[fn];
}

struct Tally {
    std::uint64_t checked = 0, mismatches = 0, libc_diffs = 0, libc_max_ulps = 0;
};

std::mutex g_print;

void report_mismatch(int fn, const Args &a, double got, double want) {
    std::lock_guard<std::mutex> lock(g_print);
    if (fn % 3 == 1) {
        std::printf("MISMATCH %s %s(%a, %a): got %a, MPFR %a\n", path_name(g_path), fn_name(fn), a.x,
                    a.y, got, want);
    } else {
        std::printf("MISMATCH %s %s(%a): got %a, MPFR %a\n", path_name(g_path), fn_name(fn), a.x, got,
                    want);
    }
}

void check_one(Ref &ref, int fn, const Args &a, Tally &t) {
    const double want = reference(ref, fn, a);
    const double got = ours(fn, a);
    ++t.checked;
    if (!same(got, want)) {
        if (++t.mismatches <= 20) report_mismatch(fn, a, got, want);
    }
    const double c = libc(fn, a);
    if (!same(c, want)) {
        ++t.libc_diffs;
        const std::uint64_t u = ulps(c, want);
        if (u > t.libc_max_ulps) t.libc_max_ulps = u;
    }
}

Tally run_set(const Set &s, const Options &o, std::uint64_t set_seed) {
    const auto start = Clock::now();
    std::vector<Tally> parts(static_cast<std::size_t>(o.threads));
    std::vector<std::thread> pool;
    for (int w = 0; w < o.threads; ++w) {
        pool.emplace_back([&, w] {
            mpfr_set_emin(-1073);
            mpfr_set_emax(1024);
            Ref ref;
            Tally &t = parts[static_cast<std::size_t>(w)];
            // MPFR keeps per-thread caches (constants of exp and log): freed
            // before the thread ends so that leak checkers see nothing.
            struct FreeCache {
                ~FreeCache() { mpfr_free_cache(); }
            } free_cache;
            if (!s.gen) {
                for (std::size_t i = static_cast<std::size_t>(w); i < s.fixed.size();
                     i += static_cast<std::size_t>(o.threads))
                    check_one(ref, s.fn, s.fixed[i], t);
                return;
            }
            std::mt19937_64 rng(set_seed * 1000003u + static_cast<std::uint64_t>(w));
            const std::uint64_t mine =
                o.count / static_cast<std::uint64_t>(o.threads) +
                (static_cast<std::uint64_t>(w) < o.count % static_cast<std::uint64_t>(o.threads) ? 1
                                                                                                 : 0);
            for (std::uint64_t i = 0; i < mine; ++i) {
                if (o.seconds > 0 && (i & 1023) == 0 &&
                    std::chrono::duration<double>(Clock::now() - start).count() > o.seconds)
                    break;
                check_one(ref, s.fn, s.gen(rng), t);
            }
        });
    }
    for (auto &th : pool) th.join();
    Tally total;
    for (const Tally &t : parts) {
        total.checked += t.checked;
        total.mismatches += t.mismatches;
        total.libc_diffs += t.libc_diffs;
        if (t.libc_max_ulps > total.libc_max_ulps) total.libc_max_ulps = t.libc_max_ulps;
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    if (!o.quiet || total.mismatches != 0) {
        std::printf("%-8s %-5s %-34s %10" PRIu64 " args  %" PRIu64 " mismatches  libc differs at %" PRIu64
                    " (max %" PRIu64 " ulp)  %.1f s\n",
                    s.fn >= 3 ? "-" : path_name(g_path), fn_name(s.fn), s.name.c_str(), total.checked,
                    total.mismatches, total.libc_diffs, total.libc_max_ulps, secs);
        std::fflush(stdout);
    }
    return total;
}

// ---------------------------------------------------------------------------
// Argument generators.
// ---------------------------------------------------------------------------
double uniform(std::mt19937_64 &g, double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(g() >> 11) * 0x1p-53);
}
double log_uniform(std::mt19937_64 &g, double lo, double hi) {
    return std::exp(uniform(g, std::log(lo), std::log(hi)));
}
double random_double(std::mt19937_64 &g) { return from_bits(g()); }
double with_random_sign(std::mt19937_64 &g, double v) { return (g() & 1) != 0 ? -v : v; }
// 2^e m for a random exponent in [lo, hi] and a random mantissa.
double random_binade(std::mt19937_64 &g, int lo, int hi) {
    const auto e = lo + static_cast<int>(g() % static_cast<std::uint64_t>(hi - lo + 1));
    return std::ldexp(1.0 + static_cast<double>(g() >> 12) * 0x1p-52, e);
}

std::vector<Set> random_sets() {
    std::vector<Set> v;
    v.push_back({"uniform [-745, 710]",
                 [](auto &g) {
                     return Args{uniform(g, -745.0, 710.0), 0};
                 },
                 {},
                 0});
    v.push_back({"uniform [-60, 60] (logistic)",
                 [](auto &g) {
                     return Args{uniform(g, -60.0, 60.0), 0};
                 },
                 {},
                 0});
    v.push_back({"subnormal results [-745.2, -708]",
                 [](auto &g) {
                     return Args{uniform(g, -745.2, -708.0), 0};
                 },
                 {},
                 0});
    v.push_back({"tiny |x| 2^[-60, -1]",
                 [](auto &g) {
                     return Args{with_random_sign(g, random_binade(g, -60, -1)), 0};
                 },
                 {},
                 0});
    v.push_back({"random bits", [](auto &g) { return Args{random_double(g), 0}; }, {}, 0});

    v.push_back({"bases 0.001..1000, y in [-64, 64]",
                 [](auto &g) {
                     return Args{log_uniform(g, 0.001, 1000.0), uniform(g, -64.0, 64.0)};
                 },
                 {},
                 1});
    v.push_back({"ladder: ratio (1, 16], i in 0..200",
                 [](auto &g) {
                     return Args{uniform(g, 1.0, 16.0), static_cast<double>(g() % 201)};
                 },
                 {},
                 1});
    v.push_back({"weights: (0, 1] ^ [-8, 8]",
                 [](auto &g) {
                     return Args{uniform(g, 0.0, 1.0), uniform(g, -8.0, 8.0)};
                 },
                 {},
                 1});
    v.push_back({"results over the whole range",
                 [](auto &g) {
                     // x random positive, y chosen so that x^y lands anywhere
                     // from below the subnormals to past the overflow.
                     double x;
                     do x = from_bits(g() >> 1);
                     while (!(x > 0) || std::isinf(x) || x == 1.0);
                     const double t = uniform(g, -1080.0, 1030.0);
                     return Args{x, t / std::log2(x)};
                 },
                 {},
                 1});
    v.push_back({"x near 1, large y",
                 [](auto &g) {
                     const double x =
                         1.0 + static_cast<double>(static_cast<std::int64_t>(g() % 2000001) - 1000000) *
                                   0x1p-52;
                     const double t = uniform(g, -740.0, 705.0);
                     return Args{x, t / std::log(x)};
                 },
                 {},
                 1});
    v.push_back({"negative bases, integer y",
                 [](auto &g) {
                     return Args{-log_uniform(g, 0.001, 1000.0),
                                 static_cast<double>(static_cast<int>(g() % 257) - 128)};
                 },
                 {},
                 1});
    v.push_back({"random bits",
                 [](auto &g) {
                     return Args{random_double(g), random_double(g)};
                 },
                 {},
                 1});

    v.push_back({"uniform [-20, 20]", [](auto &g) { return Args{uniform(g, -20.0, 20.0), 0}; }, {}, 2});
    v.push_back({"|x| 2^[-30, 1]",
                 [](auto &g) {
                     return Args{with_random_sign(g, random_binade(g, -30, 1)), 0};
                 },
                 {},
                 2});
    v.push_back({"random bits", [](auto &g) { return Args{random_double(g), 0}; }, {}, 2});

    // The accurate path on its own, on the fast path's domain.
    v.push_back({"accurate path, uniform [-745, 710]",
                 [](auto &g) {
                     return Args{uniform(g, -745.0, 710.0), 0};
                 },
                 {},
                 3});
    v.push_back({"accurate path, bases 0.001..1000",
                 [](auto &g) {
                     return Args{log_uniform(g, 0.001, 1000.0), uniform(g, -64.0, 64.0)};
                 },
                 {},
                 4});
    v.push_back({"accurate path, [2^-27, 19]",
                 [](auto &g) {
                     return Args{random_binade(g, -27, 4) * (19.0 / 32.0), 0};
                 },
                 {},
                 5});
    return v;
}

// Consecutive doubles around a point.
void around(std::vector<Args> &out, double x, int n, double y = 0) {
    double lo = x, hi = x;
    out.push_back({x, y});
    for (int i = 0; i < n; ++i) {
        lo = std::nextafter(lo, -INFINITY);
        hi = std::nextafter(hi, INFINITY);
        out.push_back({lo, y});
        out.push_back({hi, y});
    }
}

std::vector<Set> constructed_sets() {
    std::vector<Set> v;
    const double inf = INFINITY, nan = NAN;
    const double specials[] = {0.0,     -0.0,     inf,    -inf, nan,  1.0,       -1.0,       0.5,
                               -0.5,    2.0,      -2.0,   3.0,  -3.0, 0x1p-1074, -0x1p-1074, 0x1p-1022,
                               DBL_MAX, -DBL_MAX, 1e-300, 0.75, 1.5,  1e300};

    Set e{"thresholds, tiny, specials", nullptr, {}, 0};
    for (double s : specials) e.fixed.push_back({s, 0});
    around(e.fixed, std::log(DBL_MAX), 2000);   // overflow
    around(e.fixed, -745.1332191019411, 2000);  // exp x = 2^-1075
    around(e.fixed, -708.3964185322641, 2000);  // exp x = 2^-1022
    around(e.fixed, 0x1p-53, 200);
    around(e.fixed, -0x1p-53, 200);
    around(e.fixed, 0x1p-54, 200);
    around(e.fixed, -0x1p-54, 200);
    for (int k = -1074; k <= -1; ++k)
        e.fixed.push_back({std::ldexp(1.0, k), 0}), e.fixed.push_back({-std::ldexp(1.0, k), 0});
    for (int k = -745; k <= 709; ++k) e.fixed.push_back({static_cast<double>(k), 0});
    v.push_back(e);

    Set t{"thresholds, tiny, specials", nullptr, {}, 2};
    for (double s : specials) t.fixed.push_back({s, 0});
    around(t.fixed, 0x1p-27, 2000);
    around(t.fixed, -0x1p-27, 2000);
    around(t.fixed, 0x1p-5, 2000);
    around(t.fixed, 19.1, 2000);
    around(t.fixed, 19.06, 2000);
    for (int k = -1074; k <= 10; ++k)
        t.fixed.push_back({std::ldexp(1.0, k), 0}), t.fixed.push_back({-std::ldexp(1.0, k), 0});
    v.push_back(t);

    Set p{"specials (every pair)", nullptr, {}, 1};
    const double ys[] = {0.0,    -0.0,      inf,        -inf,       nan,        1.0,           -1.0,
                         2.0,    -2.0,      3.0,        -3.0,       0.5,        -0.5,          1.5,
                         -1.5,   0x1p53,    -0x1p53,    0x1p53 + 2, 0x1p52 + 1, -(0x1p52 + 1), 1e300,
                         -1e300, 0x1p-1074, -0x1p-1074, 1023.0,     1024.0,     -1074.0,       -1075.0,
                         1075.0, 0x1p-70,   0x1p-64,    0x1p64,     0x1p63};
    for (double x : specials)
        for (double y : ys) p.fixed.push_back({x, y});
    const double xs_near1[] = {std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 1.0 + 0x1p-40,
                               1.0 - 0x1p-40};
    for (double x : xs_near1)
        for (double y : ys) p.fixed.push_back({x, y}), p.fixed.push_back({-x, y});
    v.push_back(p);

    // Exact powers and half-way cases: b^n with odd b and small n, scaled by
    // powers of two (1.5^34 = 3^34 2^-34 is half-way between two doubles),
    // square and 2^k-th roots of exact squares, and powers of two with
    // fractional exponents.
    Set x{"exact and half-way powers", nullptr, {}, 1};
    for (std::uint64_t b = 3; b < 2000; b += 2) {
        for (int n = 2; n <= 40; ++n) {
            for (int s : {0, -1, -7, 5, -30}) {
                const double base = std::ldexp(static_cast<double>(b), s);
                x.fixed.push_back({base, static_cast<double>(n)});
            }
        }
        // (b^2)^(n/2) and (b^4)^(n/4)
        const double b2 = static_cast<double>(b * b), b4 = b2 * b2;
        for (int n = 1; n <= 30; n += 2) {
            x.fixed.push_back({b2, n / 2.0});
            x.fixed.push_back({b2 * 0.25, n / 2.0});
            if (b4 < 0x1p53) x.fixed.push_back({b4, n / 4.0});
        }
    }
    for (int n = 2; n <= 60; ++n) {  // the ladder's 1.5^n, 2.5^n, 1.25^n, 1.1^n
        for (double b : {1.5, 2.5, 1.25, 1.1, 3.0, 10.0, 1.75, 1.375})
            x.fixed.push_back({b, static_cast<double>(n)}),
                x.fixed.push_back({-b, static_cast<double>(n)});
    }
    for (int a = -1074; a <= 1023; a += 7) {  // 2^a to fractional powers
        for (double y :
             {0.5, 1.5, -0.5, 2.5, 0.25, 0.125, 1.0 / 3, -2.0, 3.0, 1075.0 / 1074, 215.0, -25.0, 43.0})
            x.fixed.push_back({std::ldexp(1.0, a), y});
    }
    for (double y :
         {215.0, 43.0, 1075.0, 25.0, 5.0})  // exactly 2^-1075: half-way to the least subnormal
        x.fixed.push_back({std::ldexp(1.0, static_cast<int>(-1075 / y)), y}),
            x.fixed.push_back({-std::ldexp(1.0, static_cast<int>(-1075 / y)), y});
    // Subnormal half-way results: 3^n 2^-1075 style, with base 3 2^a.
    for (int n = 1; n <= 33; ++n)
        for (int a = -1100 / n; a <= -1000 / n; ++a)
            x.fixed.push_back({std::ldexp(3.0, a), static_cast<double>(n)});
    // Overflow and underflow thresholds of pow.
    around(x.fixed, 1024.0, 200, 2.0);
    for (double b : {2.0, 10.0, 0.5, 1.5}) {
        const double yo = 1024.0 / std::log2(b), yu = -1075.0 / std::log2(b);
        around(x.fixed, b, 3, yo);
        around(x.fixed, b, 3, yu);
        double yy = yo, zz = yu;
        for (int i = 0; i < 200; ++i) {
            yy = std::nextafter(yy, -INFINITY);
            zz = std::nextafter(zz, INFINITY);
            x.fixed.push_back({b, yy});
            x.fixed.push_back({b, zz});
        }
    }
    v.push_back(x);
    return v;
}

// ---------------------------------------------------------------------------
// Published hard cases, read from files: one value, or "x,y" for pow, per
// line in C99 hex-float form; `#` starts a comment. Signaling NaNs are
// written "+snan" and "-snan", which strtod does not read.
// ---------------------------------------------------------------------------
bool read_value(const std::string &text, double &out) {
    if (text == "+snan" || text == "-snan" || text == "snan") {
        out = std::numeric_limits<double>::signaling_NaN();
        if (text[0] == '-') out = -out;
        return true;
    }
    char *end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size();
}

// The rows of `name` in `dir`, each with `fields` values; false (with a
// message) when the file cannot be read, a line does not parse, or the file
// holds no rows.
bool read_cases(const std::string &dir, const char *name, std::size_t fields,
                std::vector<std::vector<double>> &rows) {
    const std::string path = dir + "/" + name;
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::vector<double> row;
        std::size_t at = 0;
        while (at <= line.size()) {
            const std::size_t comma = std::min(line.find(',', at), line.size());
            std::string field = line.substr(at, comma - at);
            field.erase(0, field.find_first_not_of(" \t\r"));
            field.erase(field.find_last_not_of(" \t\r") + 1);
            if (!field.empty() || comma < line.size()) {
                double v = 0;
                if (!read_value(field, v)) {
                    std::fprintf(stderr, "%s:%zu: cannot read '%s'\n", path.c_str(), number, field.c_str());
                    return false;
                }
                row.push_back(v);
            }
            at = comma + 1;
        }
        if (row.empty()) continue;
        if (row.size() != fields) {
            std::fprintf(stderr, "%s:%zu: %zu values, expected %zu\n", path.c_str(), number, row.size(),
                         fields);
            return false;
        }
        rows.push_back(std::move(row));
    }
    if (rows.empty()) std::fprintf(stderr, "%s holds no cases\n", path.c_str());
    return !rows.empty();
}

// The sets of the files in `dir`: each for the whole function, and exp's and
// pow's also for the accurate path alone (which decides exactly the cases
// the fast path's rounding test leaves open; tanh's takes ten times as long
// per argument and only part of the range).
bool case_sets(const std::string &dir, std::vector<Set> &sets) {
    std::vector<std::vector<double>> exp_rows, tanh_rows, pow_rows, exp10_rows;
    if (!read_cases(dir, "exp.wc", 1, exp_rows) || !read_cases(dir, "tanh.wc", 1, tanh_rows) ||
        !read_cases(dir, "pow.wc", 2, pow_rows) || !read_cases(dir, "exp10.wc", 1, exp10_rows))
        return false;
    Set e{"exp.wc", nullptr, {}, 0};
    for (const auto &r : exp_rows) e.fixed.push_back({r[0], 0});
    // tanh is odd: the file holds one sign.
    Set t{"tanh.wc, x and -x", nullptr, {}, 2};
    for (const auto &r : tanh_rows) t.fixed.push_back({r[0], 0}), t.fixed.push_back({-r[0], 0});
    Set p{"pow.wc", nullptr, {}, 1};
    for (const auto &r : pow_rows) p.fixed.push_back({r[0], r[1]});
    // 10^y as (10^(2^i))^(y / 2^i): the same exact value from five bases.
    Set x{"exp10.wc as 10^y, 100^(y/2), ..., 1e16^(y/16)", nullptr, {}, 1};
    const struct {
        double base, log10;
    } powers[] = {{10.0, 1.0}, {100.0, 2.0}, {1e4, 4.0}, {1e8, 8.0}, {1e16, 16.0}};
    for (const auto &r : exp10_rows)
        for (const auto &power : powers) x.fixed.push_back({power.base, r[0] / power.log10});
    sets.push_back(t);
    for (Set *s : {&e, &p, &x}) {
        sets.push_back(*s);
        Set accurate = *s;
        accurate.name = "accurate path, " + s->name;
        accurate.fn = s->fn + 3;
        sets.push_back(std::move(accurate));
    }
    return true;
}

// ---------------------------------------------------------------------------
// The error bounds the rounding tests rely on, measured: each fast or
// double-double evaluation against MPFR at 300 bits, as the ratio of the
// observed error to the bound stated in fast.hpp (must stay below 1).
// ---------------------------------------------------------------------------
struct Bound {
    const char *name;
    double worst = 0;  // largest error / bound seen
    std::uint64_t n = 0;
};

struct Wide {
    mpfr_t a, b, t;
    Wide() { mpfr_inits2(300, a, b, t, static_cast<mpfr_ptr>(nullptr)); }
    ~Wide() { mpfr_clears(a, b, t, static_cast<mpfr_ptr>(nullptr)); }
    // |(h + l) 2^k - exact| / |exact|, exact in `a`
    double rel_err(double h, double l, int k) {
        mpfr_set_d(b, h, MPFR_RNDN);
        mpfr_add_d(b, b, l, MPFR_RNDN);
        mpfr_mul_2si(b, b, k, MPFR_RNDN);
        mpfr_sub(t, b, a, MPFR_RNDN);
        mpfr_div(t, t, a, MPFR_RNDN);
        return std::fabs(mpfr_get_d(t, MPFR_RNDN));
    }
};

bool check_bounds(const Options &o) {
    using namespace qv::core::crmath;
    mpfr_set_emin(mpfr_get_emin_min());
    mpfr_set_emax(mpfr_get_emax_max());
    Wide w;
    std::mt19937_64 g(o.seed * 7919u + 3);
    Bound ef{"exp_fast"}, ed{"exp_dd"}, lf{"log_fast"}, ld{"log_dd"}, pf{"pow fast step"};
    Bound eff{"exp_fast fma"}, lff{"log_fast fma"}, pff{"pow fast fma"}, esf{"exp_fast_single"};
    auto note = [](Bound &b, double ratio) {
        ++b.n;
        if (ratio > b.worst) b.worst = ratio;
    };
    const std::uint64_t n = o.count;
    for (std::uint64_t i = 0; i < n; ++i) {
        // exp on [-746, 746] and on tiny arguments.
        const double x =
            (i & 3) == 0 ? with_random_sign(g, random_binade(g, -60, -1)) : uniform(g, -746.0, 746.0);
        mpfr_set_d(w.a, x, MPFR_RNDN);
        mpfr_exp(w.a, w.a, MPFR_RNDN);
        const ExpParts f = exp_fast<false>(x, 0.0);
        note(ef, w.rel_err(f.h, f.l, f.k) / kEpsExpFast);
        const ExpParts ff = exp_fast<true>(x, 0.0);
        note(eff, w.rel_err(ff.h, ff.l, ff.k) / kEpsExpFast);
        const ExpParts fs = exp_fast_single(x);
        note(esf, w.rel_err(fs.h, fs.l, fs.k) / kEpsExpFastSingle);
        const ExpParts d = exp_dd(x, 0.0);
        note(ed, w.rel_err(d.h, d.l, d.k) / kEpsExp);

        // log: log-uniform over all positive doubles, and x next to 1 (the
        // intervals where the reduced argument is largest relative to log x).
        double v;
        switch (i % 3) {
        case 0: v = random_binade(g, -1074, 1023); break;
        case 1:
            v = 1.0 + static_cast<double>(static_cast<std::int64_t>(g() % (1u << 21)) - (1 << 20)) *
                          0x1p-52 * 4096;
            break;
        default:
            v = std::ldexp(1.0 + static_cast<double>(g() >> 12) * 0x1p-52,
                           static_cast<int>(g() % 3) - 1);
            break;
        }
        if (!(v > 0) || v == 1.0) continue;
        mpfr_set_d(w.a, v, MPFR_RNDN);
        mpfr_log(w.a, w.a, MPFR_RNDN);
        const double lx = std::fabs(mpfr_get_d(w.a, MPFR_RNDN));
        double lh, ll;
        log_dd(v, lh, ll);
        note(ld, w.rel_err(lh, ll, 0) / kEpsLog);
        double b, low, zz;
        log_fast<false>(v, b, low, zz);
        note(lf, w.rel_err(b, low, 0) * lx / (0x1p-82 * lx + 0x1p-50 * zz));
        log_fast<true>(v, b, low, zz);
        note(lff, w.rel_err(b, low, 0) * lx / (0x1p-82 * lx + 0x1p-50 * zz));

        // The whole fast step of pow: bases 0.001..1000 and near 1, any y
        // that keeps the result in range.
        const double px = (i & 1) ? std::exp(uniform(g, std::log(0.001), std::log(1000.0))) : v;
        const double ly = std::log(px);
        const double py = (i & 2) ? uniform(g, -64.0, 64.0) : uniform(g, -700.0, 700.0) / ly;
        if (std::fabs(py) < 0x1p-64 || std::fabs(py) >= 0x1p64 || std::fabs(py * ly) > 700) continue;
        mpfr_set_d(w.a, px, MPFR_RNDN);
        mpfr_set_d(w.b, py, MPFR_RNDN);
        mpfr_pow(w.a, w.a, w.b, MPFR_RNDN);
        // The bound cr_pow tests with (absolute, in units of 2^k), less what
        // it keeps for the test's own roundings.
        const PowExponent pe = pow_exponent<false>(px, py);
        const ExpParts pp = exp_fast<false>(pe.ph, pe.pl);
        note(pf, w.rel_err(pp.h, pp.l, pp.k) * (pp.h + pp.l) / (pe.err - 0x1.8p-64 * 2.0));
        const PowExponent qe = pow_exponent<true>(px, py);
        const ExpParts qp = exp_fast<true>(qe.ph, qe.pl);
        note(pff, w.rel_err(qp.h, qp.l, qp.k) * (qp.h + qp.l) / (qe.err - 0x1.8p-64 * 2.0));
    }
    bool ok = true;
    for (const Bound *b : {&ef, &eff, &esf, &ed, &lf, &lff, &ld, &pf, &pff}) {
        std::printf("bound %-14s %10" PRIu64 " args  worst error / bound = %.3f\n", b->name, b->n,
                    b->worst);
        if (!(b->worst < 1.0)) ok = false;
    }
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    return ok;
}

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](const char *what) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--count")
            o.count = std::strtoull(next("--count"), nullptr, 10);
        else if (a == "--seed")
            o.seed = std::strtoull(next("--seed"), nullptr, 10);
        else if (a == "--only")
            o.only = next("--only");
        else if (a == "--threads")
            o.threads = std::atoi(next("--threads"));
        else if (a == "--seconds")
            o.seconds = std::atof(next("--seconds"));
        else if (a == "--path")
            o.path = next("--path");
        else if (a == "--quiet")
            o.quiet = true;
        else if (a == "--cases")
            o.cases = next("--cases");
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return false;
        }
    }
    if (o.threads < 1) o.threads = 1;
    if (o.path != "all" && o.path != "portable" && o.path != "fma") {
        std::fprintf(stderr, "--path must be all, portable or fma\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;
    if (o.cases.empty())
        std::printf("MPFR %s, %" PRIu64 " random arguments per set, seed %" PRIu64 ", %d thread(s)\n",
                    mpfr_get_version(), o.count, o.seed, o.threads);
    else
        std::printf("MPFR %s, the hard cases in %s, %d thread(s)\n", mpfr_get_version(), o.cases.c_str(),
                    o.threads);
    const auto start = Clock::now();
    std::uint64_t checked = 0, mismatches = 0;
    std::uint64_t per_fn[3] = {0, 0, 0};
    // The accurate path alone (fn 3..5) is the same on every path: run once.
    bool first_path = true;
    auto run = [&](const std::vector<Set> &sets, std::uint64_t salt) {
        std::uint64_t idx = 0;
        for (const Set &s : sets) {
            ++idx;
            if (!o.only.empty() && o.only != fn_name(s.fn)) continue;
            if (s.fn >= 3 && !first_path) continue;
            const Tally t = run_set(s, o, o.seed * 131u + salt + idx);
            checked += t.checked;
            mismatches += t.mismatches;
            per_fn[s.fn % 3] += t.checked;
        }
    };
    std::vector<Set> cases;
    if (!o.cases.empty()) {
        if (!case_sets(o.cases, cases)) return 2;
    } else if (o.only.empty() && !check_bounds(o)) {
        std::printf("an error bound is exceeded\n");
        ++mismatches;
    }
    for (const Path p : {Path::portable, Path::fma}) {
        if (o.path != "all" && o.path != path_name(p)) continue;
        if (!path_available(p)) {
            std::printf("path %s: not available on this processor or build, not checked\n",
                        path_name(p));
            if (o.path != "all") ++mismatches;  // asked for explicitly
            continue;
        }
        g_path = p;
        std::printf("path %s\n", path_name(p));
        if (!o.cases.empty()) {
            run(cases, 0);
        } else {
            run(constructed_sets(), 0);
            run(random_sets(), 100);
        }
        first_path = false;
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("checked %" PRIu64 " arguments (exp %" PRIu64 ", pow %" PRIu64 ", tanh %" PRIu64
                ") in %.1f s: %" PRIu64 " mismatches\n",
                checked, per_fn[0], per_fn[1], per_fn[2], secs, mismatches);
    mpfr_free_cache();
    return mismatches == 0 ? 0 : 1;
}
