// The status texts and the per-thread failure text.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support.hpp"

using qvtest::last_error;

// Each known status (0, 1, 2, 3 and 255) has its own fixed text. Every other value falls back to
// "unknown status", including the neighbours 4 and 254, 256 just past a byte, and the largest
// uint32_t. The status is streamed on failure so a mismatch names its row.
TEST(ErrorMessage, FixedTextsForEveryStatus) {
    const struct {
        uint32_t status;
        const char *text;
    } cases[] = {
        {0, "ok"},
        {1, "null pointer"},
        {2, "invalid argument"},
        {3, "buffer too small"},
        {255, "panic"},
        {4, "unknown status"},
        {254, "unknown status"},
        {256, "unknown status"},
        {0xFFFFFFFFu, "unknown status"},
    };
    for (const auto &c : cases) EXPECT_STREQ(qv_error_message(c.status), c.text) << c.status;
}

// qv_error_message is only a lookup. The failed qv_tier_new below stores a thread text, and asking
// for the text of status 3 afterwards must leave that stored text as it was.
TEST(ErrorMessage, DoesNotTouchTheThreadText) {
    Tier t;
    ASSERT_EQ(qv_tier_new(0, 1, 0, 1, &t), QV_STATUS_INVALID_ARGUMENT);
    (void)qv_error_message(3);
    EXPECT_EQ(last_error(), "invalid tier at index 0: epsilon must be finite and > 0");
}

// A new thread has stored no failure, so its text is empty and needs one byte, the terminator;
// every call below reports that size of 1.
TEST(LastErrorMessage, FreshThreadHasAnEmptyText) {
    std::thread([] {
        char buf[4] = {'x', 'x', 'x', 'x'};
        size_t len = 99;
        EXPECT_EQ(qv_last_error_message(buf, 1, &len), QV_STATUS_OK);
        EXPECT_EQ(len, 1u);
        // With capacity 1 only buf[0] gets the terminator, and buf[1] keeps its 'x', so nothing
        // past the needed byte is written.
        EXPECT_EQ(buf[0], '\0');
        EXPECT_EQ(buf[1], 'x');
        len = 99;
        // Capacity 0 cannot hold the terminator, so the call gives status 3 but still reports the
        // needed 1. A null buffer with capacity 0 is treated the same way and is not a
        // null-pointer failure.
        EXPECT_EQ(qv_last_error_message(buf, 0, &len), QV_STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(len, 1u);
        len = 99;
        EXPECT_EQ(qv_last_error_message(nullptr, 0, &len), QV_STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(len, 1u);
    }).join();
}

TEST(LastErrorMessage, CopiesWithTerminatorAndLeavesTheRest) {
    Tier t;
    // Epsilon 2 equal to delta 2 breaks the "< delta" rule, which gives a stored text of known
    // length L.
    ASSERT_EQ(qv_tier_new(2, 2, 0, 1, &t), QV_STATUS_INVALID_ARGUMENT);
    const std::string expected = "invalid tier at index 0: epsilon must be < delta";
    const size_t L = expected.size();

    // L + 4 bytes of '#': the three bytes after the terminator's place show whether anything past
    // L + 1 is written.
    std::string buf(L + 4, '#');
    size_t len = 0;
    // Exactly L bytes is one too few: 3, nothing written, text kept.
    EXPECT_EQ(qv_last_error_message(buf.data(), L, &len), QV_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, L + 1);
    EXPECT_EQ(buf, std::string(L + 4, '#'));
    // L + 1 bytes: the text, its terminator, and nothing after it.
    EXPECT_EQ(qv_last_error_message(buf.data(), L + 1, &len), QV_STATUS_OK);
    EXPECT_EQ(len, L + 1);
    EXPECT_EQ(buf.substr(0, L), expected);
    EXPECT_EQ(buf[L], '\0');
    EXPECT_EQ(buf.substr(L + 1), "###");
    // Reading does not clear.
    EXPECT_EQ(last_error(), expected);
}

// A failure of the reading call itself overwrites the stored text with its own failure, so the
// earlier tier text is lost.
TEST(LastErrorMessage, NullPointersReplaceTheText) {
    Tier t;
    // Null out_len: status 1 and the stored text becomes "null pointer".
    ASSERT_EQ(qv_tier_new(2, 2, 0, 1, &t), QV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(qv_last_error_message(nullptr, 100, nullptr), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(last_error(), "null pointer");

    // Null dst with room enough: status 1, out_len keeps the needed size.
    ASSERT_EQ(qv_tier_new(2, 2, 0, 1, &t), QV_STATUS_INVALID_ARGUMENT);
    size_t len = 0;
    // The needed size is reported before the null dst is refused: len gets L + 1 while the status
    // is 1.
    EXPECT_EQ(qv_last_error_message(nullptr, 1000, &len), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(len, std::string("invalid tier at index 0: epsilon must be < delta").size() + 1);
    EXPECT_EQ(last_error(), "null pointer");
}

TEST(LastErrorMessage, SuccessNeverClearsTheText) {
    Tier t;
    // Epsilon 1 with delta 0.5 fails. The three successes after it leave the text, since only
    // failures write it.
    ASSERT_EQ(qv_tier_new(1, 0.5, 0, 1, &t), QV_STATUS_INVALID_ARGUMENT);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(qv_tier_new(1, 2, 0, 1, &t), QV_STATUS_OK);
    EXPECT_EQ(last_error(), "invalid tier at index 0: epsilon must be < delta");
}

TEST(LastErrorMessage, TextsArePerThread) {
    Tier t;
    // An infinite p fails here. The worker's own failure, length 2 where the absolute metric needs
    // 1, sets only the worker's text, and after the join this thread still reads its own text.
    ASSERT_EQ(qv_tier_new(1, 2, qvtest::kInf, 1, &t), QV_STATUS_INVALID_ARGUMENT);
    std::thread([] {
        double out;
        EXPECT_EQ(qv_absolute_distance(nullptr, nullptr, 2, &out), QV_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(last_error(), "invalid argument: absolute metric requires len == 1");
    }).join();
    EXPECT_EQ(last_error(), "invalid tier at index 0: p must be finite");
}
