// Tiers, ladder handles and geometric ladders.
#include <algorithm>
#include <utility>

#include "core/ladder.hpp"
#include "ffi/frame.hpp"
#include "ffi/handles.hpp"

using namespace qv::ffi;
namespace core = qv::core;

// Builds the tier from the four values and checks it with core::check_tier; a refused tier leaves
// through QV_TRY before the store, so *out is written only when the tier passes.
extern "C" QV_API Status qv_tier_new(double epsilon, double delta, double p, double epsilon_ref,
                                     Tier *out) {
    return framed([&]() -> Status {
        if (out == nullptr) return null_pointer();
        const Tier tier{epsilon, delta, p, epsilon_ref};
        QV_TRY(core::check_tier(tier));
        *out = tier;
        return ok();
    });
}

extern "C" QV_API Status qv_ladder_new(const Tier *tiers, size_t tier_count, Ladder **out) {
    return framed([&]() -> Status {
        if (out == nullptr) return null_pointer();
        if (missing(tiers, tier_count)) return null_pointer();
        // Ladder::make applies the ladder rules to the caller's tiers, read as a span of
        // tier_count entries; on a refusal *out is set to null before the core error is reported.
        auto ladder = core::Ladder::make({tiers, tier_count});
        if (!ladder) {
            *out = nullptr;
            return report_core_error(ladder.error());
        }
        *out = new Ladder{std::move(*ladder)};
        return ok();
    });
}

// Second exported name of the same entry point. GCC may infer attributes of
// the target (nothrow, where the definition cannot be interposed) and wants
// the alias to carry them too; clang neither infers them nor knows `copy`.
#if defined(__clang__)
#define QV_ALIAS_OF(target) __attribute__((alias(#target)))
#else
#define QV_ALIAS_OF(target) __attribute__((alias(#target), copy(target)))
#endif
// qv_custom_ladder is a second name for qv_ladder_new, not a separate function, so its arguments,
// checks and results are the same.
extern "C" QV_API Status qv_custom_ladder(const Tier *tiers, size_t tier_count, Ladder **out)
    QV_ALIAS_OF(qv_ladder_new);

extern "C" QV_API Status qv_ladder_len(const Ladder *ladder, size_t *out) {
    // Reports the ladder's tier count through accessor, which receives the handle, the out pointer
    // and a reader of the core ladder.
    return accessor(ladder, out, [](const Ladder &l) { return l.core.size(); });
}

extern "C" QV_API Status qv_validate_ladder(const Ladder *ladder) {
    return framed([&]() -> Status {
        if (ladder == nullptr) return null_pointer();
        // Runs validate_ladder on the tiers the handle holds, and reports any failure with the
        // core error's status.
        QV_TRY(core::validate_ladder(ladder->core.tiers()));
        return ok();
    });
}

// Deleting a null handle does nothing.
extern "C" QV_API void qv_ladder_free(Ladder *ladder) { delete ladder; }

extern "C" QV_API Status qv_geometric_ladder(double epsilon0, double delta0, double ratio,
                                             size_t tier_count, double p, double epsilon_ref, Tier *out,
                                             size_t capacity) {
    return framed([&]() -> Status {
        // The room check runs before the ladder is computed, so an out array without room for
        // tier_count tiers fails without any core work.
        QV_CHECK(check_room(tier_count, capacity, out));
        auto tiers = core::geometric_ladder(epsilon0, delta0, ratio, tier_count, p, epsilon_ref);
        QV_TRY(tiers);
        // Copies every tier the core returned into out, starting at its first element.
        std::copy(tiers->begin(), tiers->end(), out);
        return ok();
    });
}
