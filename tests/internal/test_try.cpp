// QV_TRY looks at a core result where it lies.
#include <gtest/gtest.h>

#include <functional>

#include "core/error.hpp"
#include "ffi/frame.hpp"

using qv::core::CoreError;
using namespace qv::ffi;

namespace {

// Counts the copies made of it.
struct Counted {
    int *copies;
    explicit Counted(int *c) : copies(c) {}
    Counted(const Counted &other) : copies(other.copies) { ++*copies; }
    Counted &operator=(const Counted &other) {
        copies = other.copies;
        ++*copies;
        return *this;
    }
};

using CountedResult = qv::core::Result<Counted>;

}  // namespace

// A copy of a result holding an array would copy the array: one more
// allocation on every success, and when that allocation fails, libstdc++'s
// variant unwinds through a destructor of an alternative it never built. So
// a held result is checked in place, and a temporary one is kept alive for
// its error to be reported.
TEST(Try, ChecksTheResultWhereItLies) {
    int copies = 0;
    CountedResult held{Counted(&copies)};
    const struct {
        const char *what;
        std::function<Status()> body;
        Status status;
        const char *text;  // stored by a failure
    } cases[] = {
        {"held",
         [&]() -> Status {
             QV_TRY(held);
             return ok();
         },
         QV_STATUS_OK, ""},
        {"temporary error",
         [&]() -> Status {
             QV_TRY(CountedResult(CoreError::buffer_too_small(3, 2)));
             return ok();
         },
         QV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 3, got 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = copies;
        EXPECT_EQ(framed(c.body), c.status);
        EXPECT_EQ(copies, before);
        if (c.status != QV_STATUS_OK) {
            EXPECT_EQ(last_error_text(), c.text);
        }
    }
}
