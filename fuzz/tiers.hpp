// Tiers for the harnesses: hostile tier arrays, and the tier and ladder
// rules written out independently of the library, so a harness knows which
// answer each array must get.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "harness.hpp"

namespace qvfuzz {

// The first broken field rule of a tier, or nullptr.
inline const char *tier_reason(const Tier &t) {
    if (!finite_positive(t.epsilon)) return "epsilon must be finite and > 0";
    if (!finite_positive(t.delta)) return "delta must be finite and > 0";
    if (!(t.epsilon < t.delta)) return "epsilon must be < delta";
    if (!std::isfinite(t.p)) return "p must be finite";
    if (!finite_positive(t.epsilon_ref)) return "epsilon_ref must be finite and > 0";
    return nullptr;
}

// The failure a sequence of tiers gets from the ladder rules, or nothing
// when it is a valid ladder.
inline std::optional<Outcome> ladder_failure(std::span<const Tier> tiers) {
    if (tiers.empty()) return Outcome::invalid(kEmptyLadder);
    for (std::size_t i = 0; i < tiers.size(); ++i) {
        if (const char *reason = tier_reason(tiers[i])) return Outcome::invalid(tier_text(i, reason));
        if (i == 0) continue;
        if (!(tiers[i].epsilon > tiers[i - 1].epsilon))
            return Outcome::invalid(tier_text(i, "epsilon values must be strictly increasing"));
        if (!(tiers[i].delta > tiers[i - 1].delta))
            return Outcome::invalid(tier_text(i, "delta values must be strictly increasing"));
    }
    return std::nullopt;
}

// The whole-number quota (carry count) of an epsilon that is finite and
// > 0: max(ceil(epsilon), 1), saturating at 2^64 - 1.
inline std::uint64_t quota_of(double epsilon) {
    const double c = std::ceil(epsilon);
    if (c <= 1.0) return 1;
    if (c >= 0x1p64) return UINT64_MAX;
    return static_cast<std::uint64_t>(c);
}

// A tier that is valid unless the input asks for a hostile field.
inline Tier hostile_tier(Input &in) {
    Tier t{1.0, 2.0, 1.0, 1.0};
    t.epsilon = in.positive();
    t.delta = t.epsilon * (1.0 + in.positive());
    t.p = in.rarely(3) ? in.real() : static_cast<double>(in.upto(6)) - 3.0;
    t.epsilon_ref = in.positive();
    if (in.rarely(3)) {
        double *fields[] = {&t.epsilon, &t.delta, &t.p, &t.epsilon_ref};
        *fields[in.below(4)] = in.real();
    }
    return t;
}

// `n` tiers that mostly form a valid ladder; the input may break fields,
// repeat or swap neighbours to reach every rule.
inline std::vector<Tier> hostile_tiers(Input &in, std::size_t n) {
    std::vector<Tier> tiers(n);
    double epsilon = in.positive(), delta = epsilon * (1.0 + in.positive());
    for (std::size_t i = 0; i < n; ++i) {
        tiers[i] = Tier{epsilon, delta, static_cast<double>(in.upto(4)) - 2.0, in.positive()};
        const double grow = 1.0 + in.positive();
        epsilon *= grow;
        delta *= grow;
    }
    if (n == 0) return tiers;
    const unsigned damage = in.flag() ? 0 : 1 + in.op(3);
    for (unsigned k = 0; k < damage && in.more(); ++k) {
        const std::size_t i = in.below(n);
        switch (in.op(4)) {
        case 0: tiers[i] = hostile_tier(in); break;
        case 1: {
            double *fields[] = {&tiers[i].epsilon, &tiers[i].delta, &tiers[i].p, &tiers[i].epsilon_ref};
            *fields[in.below(4)] = in.real();
            break;
        }
        case 2:
            if (i > 0) tiers[i].epsilon = tiers[i - 1].epsilon;  // equal neighbours
            break;
        default:
            if (i + 1 < n) std::swap(tiers[i], tiers[i + 1]);
            break;
        }
    }
    return tiers;
}

}  // namespace qvfuzz
