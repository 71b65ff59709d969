// A table of results of every export whose values come from pow, exp or
// tanh, for comparing builds bit for bit (the Windows DLL against the Linux
// shared object, say). The arguments come from a fixed-seed generator that
// uses integer arithmetic only, so every build sees the same arguments.
//
//   qv_math_table [CALLS]
//
// writes to standard output one line per call: the function, the call's
// number, its arguments and then its status and results, all as
// hexadecimal bit patterns:
//   <function> <n> <arg>... : <status> <result>...
// CALLS (default 100000) calls are made per function.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quorvane_ffi.h"

namespace {

// splitmix64: the same sequence on every platform.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // Integer in [lo, hi].
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
    // Positive, with a random exponent in [lo, hi] and random significand
    // bits: spread evenly over the binades, built from bits alone.
    double binades(int lo, int hi) {
        const std::uint64_t exponent = static_cast<std::uint64_t>(between(lo, hi) + 1023);
        const std::uint64_t bits = (exponent << 52) | (next() & 0xFFFFFFFFFFFFFu);
        double x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }

private:
    std::uint64_t s_;
};

std::uint64_t bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

class Table {
public:
    explicit Table(std::FILE *out) : out_(out) {}
    void row(const char *function, long n, const std::vector<double> &args, Status status,
             const double *results, std::size_t count) {
        std::fprintf(out_, "%s %ld", function, n);
        for (const double a : args) std::fprintf(out_, " %016" PRIx64, bits(a));
        std::fprintf(out_, " : %" PRIu32, status);
        for (std::size_t i = 0; status == QV_STATUS_OK && i < count; ++i)
            std::fprintf(out_, " %016" PRIx64, bits(results[i]));
        std::fputc('\n', out_);
    }

private:
    std::FILE *out_;
};

// A tier with weight pow(epsilon / epsilon_ref, p) over a wide range.
Tier random_tier(Rng &rng) {
    const double epsilon = rng.binades(-20, 10);
    return Tier{epsilon, epsilon * (1.0 + rng.binades(-10, 4)), rng.unit() * 16.0 - 8.0,
                rng.binades(-20, 10)};
}

void geometric_ladders(Table &table, Rng &rng, long calls) {
    Tier tiers[24];
    for (long n = 0; n < calls; ++n) {
        const double epsilon0 = rng.binades(-10, 4), delta0 = epsilon0 * (1.0 + rng.unit());
        const double ratio = 1.0 + rng.binades(-8, 4);
        const std::size_t count = static_cast<std::size_t>(rng.between(1, 24));
        const double p = rng.unit() * 4.0, epsilon_ref = rng.binades(-4, 4);
        const Status s = qv_geometric_ladder(epsilon0, delta0, ratio, count, p, epsilon_ref, tiers, 24);
        std::vector<double> values;
        for (std::size_t i = 0; s == QV_STATUS_OK && i < count; ++i) {
            values.push_back(tiers[i].epsilon);
            values.push_back(tiers[i].delta);
        }
        table.row("geometric_ladder", n,
                  {epsilon0, delta0, ratio, static_cast<double>(count), p, epsilon_ref}, s,
                  values.data(), values.size());
    }
}

void ladder_distances(Table &table, Rng &rng, long calls) {
    for (long n = 0; n < calls; ++n) {
        // An increasing ladder of up to 8 tiers with their own weights.
        const std::size_t count = static_cast<std::size_t>(rng.between(1, 8));
        std::vector<Tier> tiers;
        std::vector<double> args;
        double epsilon = rng.binades(-12, 0), delta = epsilon * (1.0 + rng.unit());
        for (std::size_t i = 0; i < count; ++i) {
            tiers.push_back(Tier{epsilon, delta, rng.unit() * 8.0 - 4.0, rng.binades(-12, 4)});
            args.insert(args.end(), {tiers.back().epsilon, tiers.back().delta, tiers.back().p,
                                     tiers.back().epsilon_ref});
            epsilon = delta * (1.0 + rng.unit());
            delta = epsilon * (1.0 + rng.unit());
        }
        const double distance = rng.binades(-12, 6);
        args.insert(args.begin(), distance);
        double out[8];
        const Status s = qv_ladder_distance(distance, tiers.data(), count, out, 8);
        table.row("ladder_distance", n, args, s, out, count);
    }
}

void tick_distances(Table &table, Rng &rng, long calls) {
    for (long n = 0; n < calls; ++n) {
        const Tier t = random_tier(rng);
        const double distance = t.epsilon * (1.0 + rng.binades(-10, 6));
        double out = 0;
        const Status s = qv_tick_distance(distance, t, &out);
        table.row("tick_distance", n, {distance, t.epsilon, t.delta, t.p, t.epsilon_ref}, s, &out, 1);
    }
}

void smooth_tick_distances(Table &table, Rng &rng, long calls) {
    for (long n = 0; n < calls; ++n) {
        // Distances around the resolution and a few ticks beyond it, where
        // both the gate and the stairs are between 0 and 1.
        const double epsilon = rng.binades(-6, 2);
        const double delta = epsilon * (1.0 + rng.binades(-4, 2));
        const Tier t{epsilon, delta, rng.unit() * 8.0 - 4.0, rng.binades(-6, 2)};
        const double distance = rng.unit() * (epsilon + 6.0 * delta);
        const double sharpness = rng.binades(-2, 6) / epsilon;
        double out = 0;
        const Status s = qv_smooth_tick_distance(distance, t, sharpness, &out);
        table.row("smooth_tick_distance", n,
                  {distance, t.epsilon, t.delta, t.p, t.epsilon_ref, sharpness}, s, &out, 1);
    }
}

void tanh_normalizations(Table &table, Rng &rng, long calls) {
    // Eight ticks a call: magnitudes from 2^-30 to 2^5, both signs.
    constexpr std::size_t kLen = 8;
    for (long n = 0; n < calls; ++n) {
        std::vector<double> ticks(kLen);
        for (double &x : ticks) x = (rng.next() & 1 ? -1.0 : 1.0) * rng.binades(-30, 5);
        double out[kLen];
        const Status s = qv_normalize_ticks(ticks.data(), kLen, QV_NORMALIZATION_TANH, out);
        table.row("normalize_ticks_tanh", n, ticks, s, out, kLen);
    }
}

void weight_updates(Table &table, Rng &rng, long calls) {
    constexpr std::size_t kLen = 4;
    for (long n = 0; n < calls; ++n) {
        std::vector<double> weights(kLen), residuals(kLen);
        for (double &w : weights) w = rng.unit() + 0x1p-10;
        for (double &r : residuals) r = rng.binades(-10, 3);
        const double learning_rate = rng.binades(-6, 3);
        std::vector<double> args = weights;
        args.insert(args.end(), residuals.begin(), residuals.end());
        args.push_back(learning_rate);
        const Status s =
            qv_simple_weight_update(weights.data(), residuals.data(), kLen, learning_rate, 0.0);
        table.row("simple_weight_update", n, args, s, weights.data(), kLen);
    }
}

}  // namespace

int main(int argc, char **argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 100000;
    Table table(stdout);
    // One generator per function: adding a function leaves the others'
    // arguments as they were.
    struct {
        void (*fill)(Table &, Rng &, long);
        std::uint64_t seed;
    } const functions[] = {
        {geometric_ladders, 1},     {ladder_distances, 2},    {tick_distances, 3},
        {smooth_tick_distances, 4}, {tanh_normalizations, 5}, {weight_updates, 6},
    };
    for (const auto &f : functions) {
        Rng rng(f.seed);
        f.fill(table, rng, calls);
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
