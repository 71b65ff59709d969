// The walk lives in its header (it is inlined into every observation); this
// unit compiles the header on its own and holds the walk to the shape every
// search has.
#include "core/coverage/search.hpp"

namespace qv::core {

static_assert(CoverageSearch<WalkSearch>);

}  // namespace qv::core
