// Allocation failure: for every export that allocates, each allocation its
// call makes is made to fail in turn. The call must return 255 with the
// text "panic" (a handle constructor returning one: null with "panic"),
// keep nothing it allocated, leave the handle it was given as it was, and
// the same call with allocation working must then give its usual answer.
//
// Every attempt runs on a new thread, whose text slot starts empty, so that
// storing a long failure text has to grow the slot and that allocation is
// reached too.
//
// Adding an export: one row in scenarios() below (constructor() for a
// handle constructor, plain() for the rest; a row whose call is given a
// handle sets Case::state to read that handle back through the interface).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alloc_hook.hpp"
#include "ffi/frame.hpp"
#include "support.hpp"

namespace {

using qvtest::last_error;

// One use of an export on a fresh fixture.
struct Case {
    // The export call. A constructor that returns its handle reports null
    // as QV_STATUS_PANIC (its only way to fail here).
    std::function<Status()> call;
    // The observable state of the handle the call is given, read through
    // the interface (empty when it is given none).
    std::function<std::string()> state = [] { return std::string(); };
    // Releases the fixture and whatever successful calls made.
    std::function<void()> release = [] {};
};

struct Scenario {
    const char *name;
    std::function<Case()> fixture;
    Status status;     // the answer with allocation working
    std::string text;  // and its text, when it is a failure
};

// A constructor call whose handle, when it gets one, is released with the
// fixture by `release_handle` (the handle type's _free export).
template <class Handle>
Case constructor(std::function<Status(Handle **)> make, void (*release_handle)(Handle *)) {
    auto made = std::make_shared<std::vector<Handle *>>();
    made->reserve(2);  // the counted call itself must be the only allocator
    Case c;
    c.call = [make, made] {
        Handle *h = nullptr;
        const Status s = make(&h);
        if (h != nullptr) made->push_back(h);
        return s;
    };
    c.release = [made, release_handle] {
        for (Handle *h : *made) release_handle(h);
    };
    return c;
}

Case ladder_constructor(std::function<Status(Ladder **)> make) { return constructor(std::move(make), qv_ladder_free); }

// A call with no handle and nothing to release.
Case plain(std::function<Status()> call) { return Case{std::move(call)}; }

const Tier kTiers[] = {{1, 2, 0, 1}, {2, 4, 1, 1}, {4, 8, 2, 1}};
const Tier kBadTiers[] = {{1, 2, 0, 1}, {2, 4, 1, 1}, {4, 8, 2, 0}};
constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();

std::vector<Scenario> scenarios() {
    return {
        {"ladder_new", [] { return ladder_constructor([](Ladder **out) { return qv_ladder_new(kTiers, 3, out); }); },
         QV_STATUS_OK, ""},
        {"custom_ladder", [] { return ladder_constructor([](Ladder **out) { return qv_custom_ladder(kTiers, 3, out); }); },
         QV_STATUS_OK, ""},
        {"ladder_new_rejecting_a_tier",
         [] { return ladder_constructor([](Ladder **out) { return qv_ladder_new(kBadTiers, 3, out); }); },
         QV_STATUS_INVALID_ARGUMENT, "invalid tier at index 2: epsilon_ref must be finite and > 0"},
        {"geometric_ladder",
         [] {
             return plain([] {
                 Tier out[5];
                 return qv_geometric_ladder(1, 2, 2, 5, 1, 1, out, 5);
             });
         },
         QV_STATUS_OK, ""},
        {"geometric_ladder_rejecting_a_tier",
         [] {
             return plain([] {
                 Tier out[5];
                 return qv_geometric_ladder(1, 2, 2, 5, qvtest::kNaN, 1, out, 5);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid tier at index 0: p must be finite"},
        // The longest text a CoreError can have: two twenty-digit numbers.
        {"report_core_error_longest_text",
         [] { return plain([] { return qv_geometric_ladder(1, 2, 2, kMaxSize, 1, 1, nullptr, kMaxSize - 1); }); },
         QV_STATUS_BUFFER_TOO_SMALL,
         "output buffer too small: need 18446744073709551615, got 18446744073709551614"},
        {"tier_new_rejecting",
         [] {
             return plain([] {
                 Tier t;
                 return qv_tier_new(1, 2, 0, -1, &t);
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "invalid tier at index 0: epsilon_ref must be finite and > 0"},
        {"absolute_distance_rejecting",
         [] { return plain([] { return qv_absolute_distance(nullptr, nullptr, 2, nullptr); }); },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: absolute metric requires len == 1"},
        // The frame's own texts longer than a short string: a bare rule text
        // and the closing step's generic text.
        {"frame_bare_text",
         [] {
             return plain([] {
                 return qv::ffi::framed([] { return qv::ffi::bare_failure("a bare rule text longer than fifteen"); });
             });
         },
         QV_STATUS_INVALID_ARGUMENT, "a bare rule text longer than fifteen"},
        {"frame_generic_text",
         [] { return plain([] { return qv::ffi::framed([] { return Status{QV_STATUS_INVALID_ARGUMENT}; }); }); },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument"},
    };
}

void PrintTo(const Scenario &sc, std::ostream *os) { *os << sc.name; }

struct Attempt {
    qvalloc::Window window;
    Status status = 0;
    std::string text;
    std::string before, after;  // the given handle's state around the call
    Status retry_status = 0;
    std::string retry_text;
};

// Runs the scenario on a new thread with allocation `fail_at` failing (0:
// none), then, if an allocation did fail, the same call again.
Attempt attempt(const Scenario &sc, std::size_t fail_at) {
    Attempt a;
    std::thread([&] {
        Case c = sc.fixture();
        a.before = c.state();
        qvalloc::arm(fail_at);
        a.status = c.call();
        a.window = qvalloc::disarm();
        a.text = last_error();
        a.after = c.state();
        if (a.window.failed) {
            a.retry_status = c.call();
            a.retry_text = last_error();
        }
        c.release();
    }).join();
    return a;
}

class AllocationFailure : public ::testing::TestWithParam<Scenario> {};

TEST_P(AllocationFailure, EveryAllocationFailsCleanly) {
    const Scenario &sc = GetParam();
    const Attempt clean = attempt(sc, 0);
    ASSERT_EQ(clean.status, sc.status);
    if (sc.status != QV_STATUS_OK) {
        ASSERT_EQ(clean.text, sc.text);
    }
    ASSERT_GT(clean.window.allocations, 0u) << "the scenario reaches no allocation";

    for (std::size_t n = 1; n <= clean.window.allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(clean.window.allocations));
        const Attempt a = attempt(sc, n);
        ASSERT_TRUE(a.window.failed);
        EXPECT_EQ(a.status, QV_STATUS_PANIC);
        EXPECT_EQ(a.text, "panic");
        EXPECT_EQ(a.window.live, 0u) << "allocations kept after the failed call";
        EXPECT_EQ(a.after, a.before) << "the handle changed";
        EXPECT_EQ(a.retry_status, sc.status) << "the next call with allocation working";
        if (sc.status != QV_STATUS_OK) {
            EXPECT_EQ(a.retry_text, sc.text);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, AllocationFailure, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

}  // namespace
