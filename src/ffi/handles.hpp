// Opaque handle types shared by more than one export file.
#pragma once

#include <vector>

#include "core/coverage/meter.hpp"
#include "quorvane_ffi.h"

// An immutable, validated copy of a caller's tiers.
struct Ladder {
    std::vector<Tier> tiers;
};

// ---------------------------------------------------------------------------
// Coverage meter
// ---------------------------------------------------------------------------

// The core meter, which holds everything that defines it, and what only the
// boundary needs.
struct CoverageMeter {
    qv::core::CoverageMeter meter;
    // Set while an observation runs: a distance function that calls back
    // into the meter it serves is refused.
    bool observing = false;
};
