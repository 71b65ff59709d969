// Promotion counters through the C interface: construction, stepping with
// carries and event flags, reset and the two readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support.hpp"

using namespace qvtest;

namespace {

// The largest quota a tier can hold; it is still counted up to one step at a time, so a few steps
// never promote a tier that has it.
constexpr std::uint64_t kMaxCount = UINT64_MAX;
// Fill value for the promoted buffers, so any byte a call writes past the reported length shows as
// a changed mark.
constexpr std::uint8_t kByteMark = 0xA5;

// Owns one counter handle and frees it when the test scope ends, also after a failed ASSERT.
// Copying is deleted so two owners never free the same handle. A default one holds null, which is
// what gets freed if construction failed.
struct Counter {
    PromotionCounter *ptr = nullptr;
    Counter() = default;
    Counter(const Counter &) = delete;
    Counter &operator=(const Counter &) = delete;
    ~Counter() { qv_promotion_counter_free(ptr); }
};

using Reader = Status (*)(const PromotionCounter *, uint64_t *, size_t, size_t *);

// Reads one of the counter's arrays in two calls. First a size query with no buffer, which must
// report OK only when there is nothing to read and BUFFER_TOO_SMALL otherwise. Then a read into a
// vector of exactly the reported length.
std::vector<std::uint64_t> read(Reader reader, const PromotionCounter *counter) {
    size_t n = 0;
    const Status query = reader(counter, nullptr, 0, &n);
    EXPECT_EQ(query, n == 0 ? QV_STATUS_OK : QV_STATUS_BUFFER_TOO_SMALL);
    std::vector<std::uint64_t> values(n);
    EXPECT_EQ(reader(counter, values.data(), values.size(), &n), QV_STATUS_OK);
    return values;
}
std::vector<std::uint64_t> counts(const PromotionCounter *c) {
    return read(qv_promotion_counter_counters, c);
}
std::vector<std::uint64_t> quotas(const PromotionCounter *c) {
    return read(qv_promotion_counter_quotas, c);
}

// One step with a promoted buffer two bytes longer than needed; checks the
// reported length and that the extra bytes are untouched.
std::vector<std::uint8_t> step(PromotionCounter *counter, const std::vector<std::uint8_t> *flags) {
    // The quota array has one entry per tier, which is also the number of promotion bytes a step
    // writes.
    const size_t n = quotas(counter).size();
    Sentinel<std::uint8_t> promoted(n + 2, kByteMark);
    size_t len = 0;
    EXPECT_EQ(
        qv_promotion_counter_step(counter, flags ? flags->data() : nullptr, flags ? flags->size() : 0,
                                  promoted.ptr(), promoted.data.size(), &len),
        QV_STATUS_OK);
    EXPECT_EQ(len, n);
    EXPECT_TRUE(promoted.untouched(n));
    // Only the first n bytes are returned, so comparisons ignore the two marked spare bytes.
    return {promoted.data.begin(), promoted.data.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace

TEST(PromotionStep, WorkedSequences) {
    // One step's input and its expected outcome: promoted is the byte per tier the step reports,
    // and counts is what the counter reads right after it.
    struct Step {
        std::vector<std::uint8_t> flags;  // empty: no flags (null pointer, count 0)
        std::vector<std::uint8_t> promoted;
        std::vector<std::uint64_t> counts;
    };
    // Worked, first sequence with quotas {2, 4}. Step 1 adds one to each tier, giving {1, 1}. Step
    // 2 takes tier 0 to its quota, so it is promoted and zeroed, and its carry joins tier 1's own
    // one, giving {0, 3}. Step 3 takes tier 1 to 4, giving {1, 0} with tier 1 promoted. In the
    // second sequence, flagged tier 1 gains nothing and is zeroed after the walk, so at step 2 the
    // carry from tier 0 reaches it only to be dropped, leaving {0, 0}.
    const struct {
        const char *name;
        std::vector<std::uint64_t> quotas;
        std::vector<Step> steps;
    } sequences[] = {
        {"carries without flags",
         {2, 4},
         {{{}, {0, 0}, {1, 1}},
          {{}, {1, 0}, {0, 3}},
          {{}, {0, 1}, {1, 0}},
          {{}, {1, 0}, {0, 2}},
          {{}, {0, 0}, {1, 3}}}},
        {"a carry into a flagged tier is discarded",
         {2, 4},
         {{{0, 1}, {0, 0}, {1, 0}}, {{0, 1}, {1, 0}, {0, 0}}, {{1, 0}, {0, 0}, {0, 1}}}},
        {"a flagged tier is still promoted by the carry chain",
         {1, 5, 2},
         {{{0, 0, 1}, {1, 0, 0}, {0, 2, 0}},
          {{0, 0, 1}, {1, 0, 0}, {0, 4, 0}},
          {{0, 1, 0}, {1, 1, 1}, {0, 0, 0}}}},
    };
    // Third sequence, quotas {1, 5, 2]: tier 0 promotes on every step and carries, so tier 1 gains
    // two per step, giving {0, 2, 0} then {0, 4, 0}, while flagged tier 2 stays at zero. At step 3
    // tier 1 is flagged, yet the carry in takes it to 5, so it is still promoted and its carry
    // promotes tier 2 too, ending at {0, 0, 0}.
    for (const auto &seq : sequences) {
        SCOPED_TRACE(seq.name);
        Counter c;
        ASSERT_EQ(qv_promotion_counter_new(seq.quotas.data(), seq.quotas.size(), &c.ptr), QV_STATUS_OK);
        // A new counter starts with every count at zero, one count per quota.
        EXPECT_EQ(counts(c.ptr), std::vector<std::uint64_t>(seq.quotas.size(), 0));
        for (size_t i = 0; i < seq.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const auto &s = seq.steps[i];
            EXPECT_EQ(step(c.ptr, s.flags.empty() ? nullptr : &s.flags), s.promoted);
            EXPECT_EQ(counts(c.ptr), s.counts);
        }
        // Stepping never alters the quotas.
        EXPECT_EQ(quotas(c.ptr), seq.quotas);
    }
}

TEST(PromotionStep, AnyNonZeroFlagByteIsAnEvent) {
    Counter c;
    const std::uint64_t q[] = {3, 3, 3};
    ASSERT_EQ(qv_promotion_counter_new(q, 3, &c.ptr), QV_STATUS_OK);
    // Tiers 0 and 2 carry non-zero flags, so they are events: they gain nothing and stay at zero.
    // Tier 1 counts its one step, giving {0, 1, 0}.
    const std::vector<std::uint8_t> flags = {0x80, 0, 0xFF};
    EXPECT_EQ(step(c.ptr, &flags), (std::vector<std::uint8_t>{0, 0, 0}));
    EXPECT_EQ(counts(c.ptr), (std::vector<std::uint64_t>{0, 1, 0}));
}

TEST(PromotionStep, HugeQuotasNeverPromoteEarly) {
    // The largest quota is a real quota: it is never reached by a few steps,
    // while the carries into it are counted one by one.
    Counter c;
    // Each step promotes tier 0 (quota 1) and carries, so tier 1 gains two per step and tier 2
    // gains one. After three steps that is {0, 6, 3}, with no promotion out of either huge tier.
    const std::uint64_t q[] = {1, kMaxCount, kMaxCount};
    ASSERT_EQ(qv_promotion_counter_new(q, 3, &c.ptr), QV_STATUS_OK);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(step(c.ptr, nullptr), (std::vector<std::uint8_t>{1, 0, 0}));
    EXPECT_EQ(counts(c.ptr), (std::vector<std::uint64_t>{0, 6, 3}));
}

// A second formulation of a step: one upward walk with a carry register,
// which is all a counter with quotas >= 1 ever needs.
struct ModelCounter {
    // Per-tier quotas and current counts, one entry each per tier. The test fills the quotas and
    // starts the counts at zero.
    std::vector<std::uint64_t> quota, count;
    // Walks the tiers upward. Each tier gains one unless flagged, plus the carry from the tier
    // below. Reaching its quota zeroes the tier, marks it promoted and carries one upward. Since a
    // tier is zeroed as soon as it reaches its quota, the carry is never more than one.
    std::vector<std::uint8_t> step(const std::vector<std::uint8_t> *flags) {
        std::vector<std::uint8_t> promoted(quota.size(), 0);
        std::uint64_t carry = 0;
        for (size_t j = 0; j < quota.size(); ++j) {
            const bool event = flags != nullptr && (*flags)[j] != 0;
            count[j] += (event ? 0 : 1) + carry;
            carry = count[j] >= quota[j] ? 1 : 0;
            if (carry) count[j] = 0, promoted[j] = 1;
        }
        // Flagged tiers are zeroed only after the walk. So a flagged tier still takes a carry and
        // can be promoted by it, but whatever it holds afterwards is dropped.
        for (size_t j = 0; j < quota.size(); ++j)
            if (flags != nullptr && (*flags)[j] != 0) count[j] = 0;
        return promoted;
    }
};

TEST(PromotionStep, AgreesWithAModelOnRandomRuns) {
    // A fixed seed makes any failing run repeat exactly.
    std::mt19937_64 rng(0x5eed2026);
    // Repeated entries weight the draws: quota 1 comes up in two of seven draws and zero in half
    // the flag draws, so carries and non-event steps are common. kMaxCount gives tiers that never
    // promote within a run.
    const std::uint64_t quota_choices[] = {1, 1, 2, 3, 5, 8, kMaxCount};
    const std::uint8_t flag_choices[] = {0, 0, 0, 1, 0x80, 0xFF};
    // Draws an index below n from the generator.
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int run = 0; run < 60; ++run) {
        // Between one and six tiers per run.
        const size_t n = 1 + pick(6);
        ModelCounter model{{}, std::vector<std::uint64_t>(n, 0)};
        for (size_t j = 0; j < n; ++j)
            model.quota.push_back(quota_choices[pick(std::size(quota_choices))]);
        Counter c;
        ASSERT_EQ(qv_promotion_counter_new(model.quota.data(), n, &c.ptr), QV_STATUS_OK);
        for (int i = 0; i < 150; ++i) {
            SCOPED_TRACE("run " + std::to_string(run) + " step " + std::to_string(i));
            // About one step in forty is preceded by a reset, applied to both the counter and the
            // model, so counts after a reset are compared too.
            if (pick(40) == 0) {
                ASSERT_EQ(qv_promotion_counter_reset(c.ptr), QV_STATUS_OK);
                model.count.assign(n, 0);
            }
            std::vector<std::uint8_t> flags(n);
            for (auto &f : flags) f = flag_choices[pick(std::size(flag_choices))];
            // Two steps in three pass flags; the rest pass null, which both the counter and the
            // model treat as no events.
            const bool with_flags = pick(3) != 0;
            const auto expected = model.step(with_flags ? &flags : nullptr);
            ASSERT_EQ(step(c.ptr, with_flags ? &flags : nullptr), expected);
            const auto now = counts(c.ptr);
            ASSERT_EQ(now, model.count);
            // Every count stays below its quota after every step, because a reached quota is
            // zeroed at once.
            for (size_t j = 0; j < n; ++j) ASSERT_LT(now[j], model.quota[j]);
        }
    }
}

TEST(PromotionStep, FailuresInOrderChangeNothing) {
    // Every row also breaks all the checks after its own, so the row's
    // outcome shows which check comes first.
    const struct {
        // Which of counter, out_len and flags are passed, the flag count, whether the promoted
        // buffer is passed and the capacity claimed for it, then the expected status and text, and
        // whether the needed length 2 was written to len.
        bool counter, out_len, flags;
        size_t flag_count;
        bool promoted;
        size_t promoted_len;
        Status status;
        std::string text;
        bool len_written;
    } rows[] = {
        {false, false, false, 3, false, 1, QV_STATUS_NULL_POINTER, "null pointer", false},
        {false, true, false, 3, false, 1, QV_STATUS_NULL_POINTER, "null pointer", false},
        {true, false, false, 3, false, 1, QV_STATUS_NULL_POINTER, "null pointer", false},
        {true, true, false, 3, false, 1, QV_STATUS_BUFFER_TOO_SMALL,
         "output buffer too small: need 2, got 1", true},
        {true, true, false, 3, false, 0, QV_STATUS_BUFFER_TOO_SMALL,
         "output buffer too small: need 2, got 0", true},
        {true, true, false, 3, false, 2, QV_STATUS_NULL_POINTER, "null pointer", true},
        {true, true, true, 3, false, 2, QV_STATUS_NULL_POINTER, "null pointer", true},
        {true, true, true, 3, true, 2, QV_STATUS_INVALID_ARGUMENT,
         "shape mismatch for event flags: expected 2, got 3", true},
        {true, true, true, 1, true, 4, QV_STATUS_INVALID_ARGUMENT,
         "shape mismatch for event flags: expected 2, got 1", true},
        // A non-null pointer means flags are given, even with no bytes.
        {true, true, true, 0, true, 2, QV_STATUS_INVALID_ARGUMENT,
         "shape mismatch for event flags: expected 2, got 0", true},
    };
    // The order the rows show: a null counter or len pointer fails first, with len unwritten. Next
    // the capacity is compared with the two tiers, giving BUFFER_TOO_SMALL and writing 2 even
    // though the buffer is null. Only then do null pointers fail, with len already written. Last,
    // the flag count must equal the tier count, whatever spare capacity there is.
    Counter c;
    const std::uint64_t q[] = {3, 5};
    ASSERT_EQ(qv_promotion_counter_new(q, 2, &c.ptr), QV_STATUS_OK);
    (void)step(c.ptr, nullptr);
    const std::vector<std::uint64_t> before = {1, 1};
    ASSERT_EQ(counts(c.ptr), before);
    const std::uint8_t flags[3] = {0, 0, 0};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        Sentinel<std::uint8_t> promoted(4, kByteMark);
        // 777 marks len as unwritten, since every length written here is 2.
        size_t len = 777;
        EXPECT_EQ(qv_promotion_counter_step(r.counter ? c.ptr : nullptr, r.flags ? flags : nullptr,
                                            r.flag_count, r.promoted ? promoted.ptr() : nullptr,
                                            r.promoted_len, r.out_len ? &len : nullptr),
                  r.status);
        EXPECT_EQ(last_error(), r.text);
        EXPECT_EQ(len, r.len_written ? 2u : 777u);
        // No failing call writes a promotion byte, not even where the buffer is valid.
        EXPECT_TRUE(promoted.untouched());
        // No failing call advances or zeroes the counts.
        EXPECT_EQ(counts(c.ptr), before);
    }
}

TEST(PromotionReaders, OutputConventionInOrder) {
    Counter c;
    const std::uint64_t q[] = {4, 9};
    ASSERT_EQ(qv_promotion_counter_new(q, 2, &c.ptr), QV_STATUS_OK);
    (void)step(c.ptr, nullptr);
    const struct {
        const char *name;
        Reader reader;
        std::vector<std::uint64_t> values;
    } readers[] = {
        {"counters", qv_promotion_counter_counters, {1, 1}},
        {"quotas", qv_promotion_counter_quotas, {4, 9}},
    };
    // The same order as the step: counter and len pointer first, then the capacity against the two
    // tiers (len written while out is still null), then the out pointer.
    const struct {
        bool counter, out_len, out;
        size_t capacity;
        Status status;
        std::string text;
        bool len_written;
    } rows[] = {
        {false, false, false, 1, QV_STATUS_NULL_POINTER, "null pointer", false},
        {true, false, false, 1, QV_STATUS_NULL_POINTER, "null pointer", false},
        {true, true, false, 1, QV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 2, got 1",
         true},
        {true, true, false, 0, QV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 2, got 0",
         true},
        {true, true, false, 2, QV_STATUS_NULL_POINTER, "null pointer", true},
    };
    for (const auto &rd : readers) {
        SCOPED_TRACE(rd.name);
        for (const auto &r : rows) {
            SCOPED_TRACE(r.text);
            // Marked slots show any write on failure, or any write past the two values on success.
            Sentinel<std::uint64_t> out(4, 0xDEAD);
            size_t len = 777;
            EXPECT_EQ(rd.reader(r.counter ? c.ptr : nullptr, r.out ? out.ptr() : nullptr, r.capacity,
                                r.out_len ? &len : nullptr),
                      r.status);
            EXPECT_EQ(last_error(), r.text);
            EXPECT_EQ(len, r.len_written ? 2u : 777u);
            EXPECT_TRUE(out.untouched());
        }
        // The text is planted before the successful reads. The check after them then shows that
        // success leaves the stored text as it was.
        plant_error_text();
        // Exact capacity 2 and spare capacity 4 both succeed, report 2 and write only the first
        // two slots.
        for (size_t capacity : {2u, 4u}) {
            Sentinel<std::uint64_t> out(4, 0xDEAD);
            size_t len = 0;
            EXPECT_EQ(rd.reader(c.ptr, out.ptr(), capacity, &len), QV_STATUS_OK);
            EXPECT_EQ(len, 2u);
            EXPECT_EQ(std::vector<std::uint64_t>(out.data.begin(), out.data.begin() + 2), rd.values);
            EXPECT_TRUE(out.untouched(2));
        }
        EXPECT_EQ(last_error(), "null pointer");  // success leaves the text alone
    }
}

TEST(PromotionReset, ZeroesCountsAndKeepsQuotas) {
    Counter c;
    const std::uint64_t q[] = {5, 2, 7};
    ASSERT_EQ(qv_promotion_counter_new(q, 3, &c.ptr), QV_STATUS_OK);
    // Four plain steps on quotas {5, 2, 7}: tier 0 reaches 4. Tier 1 promotes at steps 2 and 4,
    // ending at 0. Tier 2 takes carries at those steps, going 1, 3, 4, 6.
    for (int i = 0; i < 4; ++i) (void)step(c.ptr, nullptr);
    ASSERT_EQ(counts(c.ptr), (std::vector<std::uint64_t>{4, 0, 6}));
    EXPECT_EQ(qv_promotion_counter_reset(c.ptr), QV_STATUS_OK);
    EXPECT_EQ(counts(c.ptr), (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_EQ(quotas(c.ptr), (std::vector<std::uint64_t>{5, 2, 7}));
    // Reset with null fails and stores the null-pointer text.
    EXPECT_EQ(qv_promotion_counter_reset(nullptr), QV_STATUS_NULL_POINTER);
    EXPECT_EQ(last_error(), "null pointer");
}

TEST(PromotionCounterNew, CopiesTheQuotas) {
    std::vector<std::uint64_t> q = {3, 2};
    Counter c;
    ASSERT_EQ(qv_promotion_counter_new(q.data(), q.size(), &c.ptr), QV_STATUS_OK);
    // Overwriting the caller's array after construction must not show in the counter, which
    // requires the quotas to have been copied.
    q.assign({0, 0});
    EXPECT_EQ(quotas(c.ptr), (std::vector<std::uint64_t>{3, 2}));
    EXPECT_EQ(counts(c.ptr), (std::vector<std::uint64_t>{0, 0}));
    // Freeing null is called to show it is accepted when there is no handle.
    qv_promotion_counter_free(nullptr);
}

TEST(PromotionConstructors, FailuresInOrder) {
    // A marked address that is only compared, never dereferenced, to tell an untouched out-pointer
    // from one set to null.
    PromotionCounter *const mark = reinterpret_cast<PromotionCounter *>(std::uintptr_t{0x1234});
    static const std::uint64_t q_zero[] = {1, 0, 5};
    static const std::uint64_t q_first_zero[] = {0};
    static const double e_bad[] = {1, -2, kNaN};
    const std::string kEmpty = "ladder must contain at least one tier";
    const std::string kAt0 = "invalid tier at index 0: epsilon must be finite and > 0";
    enum class Out { None, Untouched, Null };
    // The order the rows show: a null out-pointer is reported before anything else and nothing is
    // written. A null array with a non-zero count leaves *out alone. A zero count is refused as
    // empty even with a null array, and sets *out to null. Values are checked after that, each
    // failure storing null. For epsilons {1, -2, NaN}, index 1 is reported, the first bad one.
    const struct {
        const char *what;
        Status (*call)(PromotionCounter **);
        Status status;
        std::string text;
        Out out;
    } rows[] = {
        {"new: out null wins over a null input",
         [](PromotionCounter **) { return qv_promotion_counter_new(nullptr, 2, nullptr); },
         QV_STATUS_NULL_POINTER, "null pointer", Out::None},
        {"new: null quotas",
         [](PromotionCounter **o) { return qv_promotion_counter_new(nullptr, 2, o); },
         QV_STATUS_NULL_POINTER, "null pointer", Out::Untouched},
        {"new: no quotas", [](PromotionCounter **o) { return qv_promotion_counter_new(nullptr, 0, o); },
         QV_STATUS_INVALID_ARGUMENT, kEmpty, Out::Null},
        {"new: a zero quota",
         [](PromotionCounter **o) { return qv_promotion_counter_new(q_zero, 3, o); },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: promotion quotas must be > 0", Out::Null},
        {"new: only a zero quota",
         [](PromotionCounter **o) { return qv_promotion_counter_new(q_first_zero, 1, o); },
         QV_STATUS_INVALID_ARGUMENT, "invalid argument: promotion quotas must be > 0", Out::Null},
        {"epsilons: out null",
         [](PromotionCounter **) { return qv_promotion_counter_from_epsilons(nullptr, 3, nullptr); },
         QV_STATUS_NULL_POINTER, "null pointer", Out::None},
        {"epsilons: null epsilons",
         [](PromotionCounter **o) { return qv_promotion_counter_from_epsilons(nullptr, 3, o); },
         QV_STATUS_NULL_POINTER, "null pointer", Out::Untouched},
        {"epsilons: none",
         [](PromotionCounter **o) { return qv_promotion_counter_from_epsilons(nullptr, 0, o); },
         QV_STATUS_INVALID_ARGUMENT, kEmpty, Out::Null},
        {"epsilons: first bad index, NaN after it not examined",
         [](PromotionCounter **o) { return qv_promotion_counter_from_epsilons(e_bad, 3, o); },
         QV_STATUS_INVALID_ARGUMENT, "invalid tier at index 1: epsilon must be finite and > 0",
         Out::Null},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        PromotionCounter *out = mark;
        EXPECT_EQ(r.call(&out), r.status);
        EXPECT_EQ(last_error(), r.text);
        if (r.out != Out::None) {
            EXPECT_EQ(out, r.out == Out::Null ? nullptr : mark);
        }
    }
    // Each value that is not finite and positive is refused at index 0 with *out set to null: zero
    // of either sign, a negative subnormal, both infinities and NaN.
    for (double bad : {0.0, -0.0, -kSubnormal, kInf, -kInf, kNaN}) {
        PromotionCounter *out = mark;
        EXPECT_EQ(qv_promotion_counter_from_epsilons(&bad, 1, &out), QV_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(last_error(), kAt0);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(PromotionCounterNew, SizesThatCannotBeHadAreContained) {
    // The quotas are copied into an array sized first, so a count whose byte
    // size cannot be expressed is contained before the caller's array is read.
    std::vector<size_t> sizes = {size_t{1} << 61, ~size_t{0}};
    if (kRealOutOfMemoryThrows) sizes.push_back(size_t{1} << 57);  // 1 EiB: allocation fails
    const std::uint64_t q[] = {1};
    // With 8-byte quotas, 2^61 entries need 2^64 bytes and SIZE_MAX entries more still; neither
    // fits a 64-bit size_t. Each gives a panic and leaves *out as the mark.
    for (size_t n : sizes) {
        PromotionCounter *out = reinterpret_cast<PromotionCounter *>(std::uintptr_t{0x1234});
        EXPECT_EQ(qv_promotion_counter_new(q, n, &out), QV_STATUS_PANIC);
        EXPECT_EQ(last_error(), "panic");
        EXPECT_EQ(out, reinterpret_cast<PromotionCounter *>(std::uintptr_t{0x1234}));
    }
    Counter c;
    // After the panics a normal construction still succeeds, so a panic leaves the interface
    // usable.
    EXPECT_EQ(qv_promotion_counter_new(q, 1, &c.ptr), QV_STATUS_OK);
}
