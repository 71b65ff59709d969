// QV_TRY looks at a core result where it lies.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "ffi/frame.hpp"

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

}  // namespace

// A copy of a result holding an array would copy the array: one more
// allocation on every success, and when that allocation fails, libstdc++'s
// variant unwinds through a destructor of an alternative it never built.
TEST(Try, NeitherCopiesTheResultNorItsValue) {
    int copies = 0;
    qv::core::Result<Counted> held{Counted(&copies)};
    const int before = copies;
    const Status s = [&]() -> Status {
        QV_TRY(held);
        return qv::ffi::ok();
    }();
    EXPECT_EQ(s, QV_STATUS_OK);
    EXPECT_EQ(copies, before);
}

TEST(Try, ReportsTheErrorOfATemporary) {
    const Status s = [&]() -> Status {
        QV_TRY(qv::core::Result<Counted>(qv::core::CoreError::buffer_too_small(3, 2)));
        return qv::ffi::ok();
    }();
    EXPECT_EQ(s, QV_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(qv::ffi::last_error_text(), "output buffer too small: need 3, got 2");
}
