// Opaque handle types shared by more than one export file.
#pragma once

#include <vector>

#include "quorvane_ffi.h"

// An immutable, validated copy of a caller's tiers.
struct qv_ladder {
    std::vector<Tier> tiers;
};
