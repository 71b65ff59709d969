// The opaque handle types of the C interface. Each is a struct with the name
// the header gives it, holding its core object as one named member, plus
// whatever state only the boundary needs. Export files define no handle
// types of their own.
#pragma once

#include <vector>

#include "core/coverage/meter.hpp"
#include "core/event_log.hpp"
#include "core/ladder_distance.hpp"
#include "core/promotion.hpp"
#include "quorvane_ffi.h"

// Ladder --------------------------------------------------------------------

// An immutable copy of a caller's tiers that passed the ladder rules, with
// the weight of each tier (core::tier_weights), computed once at creation.
struct qv_ladder {
    std::vector<Tier> tiers;
    std::vector<double> weights;

    qv::core::WeightedTiers weighted() const { return {tiers, weights}; }
};

// Coverage meter ---------------------------------------------------------------

// The core meter, which holds everything that defines it, and what only the
// boundary needs.
struct qv_coverage_meter {
    qv::core::CoverageMeter meter;
    // Set while an observation runs: a distance function that calls back
    // into the meter it serves is refused.
    bool observing = false;
};

// Event log -----------------------------------------------------------------

struct qv_event_log {
    qv::core::EventLog events;
};

// Promotion counter ----------------------------------------------------------

struct qv_promotion_counter {
    qv::core::PromotionCounter state;
};
