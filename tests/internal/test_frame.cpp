// The export frame and the error texts, exercised directly.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "core/error.hpp"
#include "core/consensus.hpp"
#include "core/event_log.hpp"
#include "core/ladder.hpp"
#include "counting_new.hpp"
#include "ffi/frame.hpp"

using qv::core::CoreError;
using qv::core::Reason;
using qv::core::Rule;
using namespace qv::ffi;

namespace {

// A stand-alone rule failure, as an export body reports one.
Status stand_alone(const char *text) {
    return report_core_error(CoreError::stand_alone(Rule{text, Reason::PathLength}));
}

}  // namespace

TEST(CoreErrorText, EveryVariant) {
    const struct {
        CoreError error;
        const char *text;
        uint32_t status;
    } cases[] = {
        {CoreError::empty_ladder(), "ladder must contain at least one tier", 2},
        {CoreError::invalid_tier(7, qv::core::kPRule), "invalid tier at index 7: p must be finite", 2},
        {CoreError::buffer_too_small(3, 2), "output buffer too small: need 3, got 2", 3},
        {CoreError::buffer_too_small(18446744073709551615u, 0),
         "output buffer too small: need 18446744073709551615, got 0", 3},
        {CoreError::shape_mismatch(qv::core::kTickVectorName, 4, 10),
         "shape mismatch for tick vector: expected 4, got 10", 2},
        {CoreError::invalid_argument(qv::core::kRowsColsOverflowRule), "invalid argument: rows * cols overflow",
         2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        EXPECT_EQ(report_core_error(c.error), c.status);
        EXPECT_EQ(last_error_text(), c.text);
        EXPECT_TRUE(call_error_flag());
    }
}

TEST(Frame, ClosingStepSuppliesGenericTexts) {
    EXPECT_EQ(framed([] { return null_pointer(); }), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(last_error_text(), "null pointer");
    EXPECT_EQ(framed([] { return Status{QV_STATUS_INVALID_ARGUMENT}; }), QV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(last_error_text(), "invalid argument");
    EXPECT_EQ(framed([] { return Status{QV_STATUS_BUFFER_TOO_SMALL}; }), QV_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(last_error_text(), "buffer too small");
}

TEST(Frame, SpecificTextsAreNotOverwritten) {
    EXPECT_EQ(framed([] { return stand_alone("path_length must be finite and positive"); }),
              QV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(last_error_text(), "path_length must be finite and positive");
    EXPECT_EQ(framed([] { return report_core_error(CoreError::buffer_too_small(3, 2)); }),
              QV_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(last_error_text(), "output buffer too small: need 3, got 2");
}

TEST(Frame, SuccessLeavesTheText) {
    (void)stand_alone("earlier");
    EXPECT_EQ(framed([] { return ok(); }), QV_STATUS_OK);
    EXPECT_EQ(last_error_text(), "earlier");
}

TEST(Frame, EveryExceptionIsContained) {
    // A failed allocation is contained like any other fault, not fatal.
    EXPECT_EQ(framed([]() -> Status { throw std::bad_alloc(); }), QV_STATUS_PANIC);
    EXPECT_EQ(last_error_text(), "panic");
    EXPECT_EQ(framed([]() -> Status { throw std::length_error("size"); }), QV_STATUS_PANIC);
    EXPECT_EQ(last_error_text(), "panic");
    EXPECT_EQ(framed([]() -> Status { throw 42; }), QV_STATUS_PANIC);
    EXPECT_EQ(last_error_text(), "panic");
    // And the frame keeps working afterwards.
    EXPECT_EQ(framed([] { return ok(); }), QV_STATUS_OK);
}

TEST(Frame, HandleResultIsNullOnFault) {
    int value = 0;
    EXPECT_EQ(framed_handle([&]() -> int * { throw std::bad_alloc(); }), nullptr);
    EXPECT_EQ(last_error_text(), "panic");
    EXPECT_EQ(framed_handle([&]() -> int * { return &value; }), &value);
}

TEST(Frame, AccessorReportsNullPointers) {
    const int handle = 5;
    int out = 0;
    EXPECT_EQ(accessor(&handle, &out, [](int h) { return h * 2; }), QV_STATUS_OK);
    EXPECT_EQ(out, 10);
    const auto same = [](int h) { return h; };
    const int *no_handle = nullptr;
    int *no_out = nullptr;
    EXPECT_EQ(accessor(no_handle, &out, same), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(last_error_text(), "null pointer");
    EXPECT_EQ(accessor(&handle, no_out, same), QV_STATUS_NULL_POINTER);
}

namespace {

// Runs `call` on a fresh thread, whose failure text is still empty and held
// without an allocation, with the allocation after the first `succeed` ones
// failing. Returns the status and the text the call left.
template <class Call>
std::pair<Status, std::string> on_fresh_thread(long succeed, Call call) {
    std::pair<Status, std::string> result;
    std::thread([&] {
        qvtest::fail_allocation_after(succeed);
        const Status status = call();
        qvtest::fail_allocation_after(-1);
        result = {status, std::string(last_error_text())};
    }).join();
    return result;
}

}  // namespace

TEST(Frame, StoringATextNeverAllocates) {
    // Generic and bare texts on a thread's first failure, with the next
    // allocation set to fail: the call keeps its own status and text.
    const auto generic = on_fresh_thread(0, [] {
        const std::size_t before = qvtest::allocations();
        const Status status = framed([] { return Status{QV_STATUS_INVALID_ARGUMENT}; });
        return qvtest::allocations() == before ? status : Status{99};
    });
    EXPECT_EQ(generic, std::make_pair(QV_STATUS_INVALID_ARGUMENT, std::string("invalid argument")));

    const auto rule = on_fresh_thread(0, [] {
        return framed([] { return stand_alone("path_length must be finite and positive"); });
    });
    EXPECT_EQ(rule, std::make_pair(QV_STATUS_INVALID_ARGUMENT,
                                   std::string("path_length must be finite and positive")));
}

TEST(Frame, TextThatCannotBeFormattedIsAContainedFault) {
    // A CoreError text is built (which allocates), then stored (which never
    // does): each allocation on that way, failed in turn, makes the call a
    // contained fault rather than its own status with whatever text was
    // there before. Once the failure is armed past the call's last
    // allocation, the call keeps its own status and text.
    const CoreError error = CoreError::invalid_tier(12, qv::core::kEpsilonRefRule);
    const auto own = std::make_pair(QV_STATUS_INVALID_ARGUMENT, error.message());
    const auto report = [&] { return framed([&] { return report_core_error(error); }); };
    constexpr long kGiveUp = 64;
    long failing = 0;
    for (; failing < kGiveUp; ++failing) {
        const auto result = on_fresh_thread(failing, report);
        if (result == own) break;
        EXPECT_EQ(result, std::make_pair(QV_STATUS_PANIC, std::string("panic")))
            << "allocation " << failing;
    }
    EXPECT_GT(failing, 0) << "formatting the text never allocated";
    EXPECT_LT(failing, kGiveUp);
    EXPECT_EQ(on_fresh_thread(-1, report), own);
}

TEST(ErrorSlot, HoldsTheLongestTextsWhole) {
    // The longest texts the library forms: two 20-digit numbers in the
    // buffer and shape forms, a tier index of 20 digits before the longest
    // fixed reason.
    const std::string longest_reason = "array byte length exceeds the largest signed machine-word value";
    const CoreError longest[] = {
        CoreError::buffer_too_small(18446744073709551615u, 18446744073709551614u),
        CoreError::shape_mismatch(Rule{"promotion counter arrays", Reason::ShapeEventFlags}, 18446744073709551615u,
                                  18446744073709551615u),
        CoreError::invalid_tier(18446744073709551615u, Rule{longest_reason.c_str(), Reason::TierP}),
        CoreError::invalid_argument(Rule{longest_reason.c_str(), Reason::ArrayBytes}),
    };
    for (const CoreError &error : longest) {
        const std::string text = error.message();
        ASSERT_LT(text.size(), qv::ffi::error_slot::kCapacity);
        (void)report_core_error(error);
        EXPECT_EQ(last_error_text(), text);
    }
    // Beyond the capacity a text is cut, never refused.
    const std::string too_long(qv::ffi::error_slot::kCapacity + 10, 'x');
    EXPECT_EQ(stand_alone(too_long.c_str()), QV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(last_error_text(), too_long.substr(0, qv::ffi::error_slot::kCapacity));
}
