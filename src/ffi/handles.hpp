// The opaque handle types of the C interface. Each is a struct with the name
// the header gives it, holding its core object as its member `core`, plus
// whatever state only the boundary needs. Export files define no handle
// types of their own.
#pragma once

#include "core/coverage/meter.hpp"
#include "core/event_log.hpp"
#include "core/ladder.hpp"
#include "core/promotion.hpp"
#include "quorvane_ffi.h"

// Ladder --------------------------------------------------------------------

// A ladder that passed the ladder rules (core::Ladder), immutable.
struct qv_ladder {
    qv::core::Ladder core;
};

// Coverage meter ---------------------------------------------------------------

// The core meter, which holds everything that defines it, and what only the
// boundary needs.
struct qv_coverage_meter {
    qv::core::CoverageMeter core;
    // Set while an observation runs: a distance function that calls back
    // into the meter it serves is refused.
    bool observing = false;
};

// Event log -----------------------------------------------------------------

struct qv_event_log {
    qv::core::EventLog core;
};

// Promotion counter ----------------------------------------------------------

struct qv_promotion_counter {
    qv::core::PromotionCounter core;
};
