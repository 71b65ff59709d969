// A thread's first call into a library it opened with dlopen, with the
// library's thread-local storage in the loader's dynamic blocks (run with
// GLIBC_TUNABLES=glibc.rtld.optional_static_tls=0, as a large host is). The
// first touch of that storage on a thread, and the first after another
// library is loaded, goes through the loader's slow path, which allocates:
// every export taking a double or a Tier by value must still see the
// arguments it was called with. The same program runs under an interposed
// malloc that wipes the vector registers (wipe_vectors.c), so that a lost
// argument shows on every run.
//
// The exports to cover are read from the public header: one whose
// arguments include a double or a Tier by value and that has no case here
// fails the first test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loader.hpp"
#include "quorvane_ffi.h"

namespace {

namespace fs = std::filesystem;

// The exports the cases use, from one loaded copy, with a ladder made in it.
struct Api {
#define QV_FIRST_CALL_EXPORTS(X)                                                                  \
    X(qv_last_error_message) X(qv_euclidean_distance) X(qv_tier_new) X(qv_geometric_ladder)       \
    X(qv_ladder_new) X(qv_ladder_free) X(qv_ladder_distance) X(qv_ladder_distance_owned)          \
    X(qv_adaptive_ladder_distance) X(qv_tick_distance) X(qv_tick_distance_raw) X(qv_tick_pair)    \
    X(qv_smooth_tick_distance) X(qv_simple_weight_update) X(qv_progress_efficiency)              \
    X(qv_classify_regime)
#define QV_MEMBER(name) decltype(&::name) name = nullptr;
    QV_FIRST_CALL_EXPORTS(QV_MEMBER)
#undef QV_MEMBER
    qvtest::Library lib;
    qv_ladder *ladder = nullptr;

    explicit Api(const fs::path &file) : lib(file) {
#define QV_BIND(name) name = lib.function<decltype(&::name)>(#name);
        QV_FIRST_CALL_EXPORTS(QV_BIND)
#undef QV_BIND
    }
    ~Api() {
        if (ladder != nullptr) qv_ladder_free(ladder);
    }
    Api(const Api &) = delete;
    Api &operator=(const Api &) = delete;

    // The copy is loaded and has every export.
    bool bound() const {
        bool all = lib.loaded();
#define QV_FOUND(name) all = all && name != nullptr;
        QV_FIRST_CALL_EXPORTS(QV_FOUND)
#undef QV_FOUND
        return all;
    }

    // Bound; then this thread's storage in the copy is touched by a call
    // without floating-point arguments and the ladder is made.
    bool ready() {
        if (!bound()) return false;
        (void)qv_euclidean_distance(nullptr, nullptr, 0, nullptr);
        const qv_tier tiers[] = {{0.25, 0.5, 1, 1}, {1, 2, 2, 1}};
        return qv_ladder_new(tiers, 2, &ladder) == QV_STATUS_OK;
    }

    std::string text() const {
        char buffer[256] = {};
        size_t needed = 0;
        if (qv_last_error_message(buffer, sizeof buffer, &needed) != QV_STATUS_OK) return "<unreadable>";
        return buffer;
    }
};

// What one call gave: its status, every output as bits, and the thread's
// text after a failure.
struct Outcome {
    uint32_t status = 0;
    std::vector<uint64_t> outputs;
    std::string text;
    bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    os << "status " << o.status << " outputs {";
    for (uint64_t bits : o.outputs) {
        double value;
        std::memcpy(&value, &bits, sizeof value);
        os << ' ' << value;
    }
    return os << " } text \"" << o.text << '"';
}

Outcome outcome(const Api &api, qv_status status, std::initializer_list<double> outputs) {
    Outcome o;
    o.status = status;
    for (double value : outputs) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        o.outputs.push_back(bits);
    }
    if (status != QV_STATUS_OK) o.text = api.text();
    return o;
}

const qv_tier kTier = {0.25, 0.5, 1.5, 2};

// One call of an export with floating-point arguments chosen so that any
// lost or changed argument changes the outcome, and the status it must give.
struct Case {
    const char *name;  // the export
    uint32_t status;
    std::function<Outcome(const Api &)> call;
};

const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"qv_tier_new", QV_STATUS_OK,
         [](const Api &a) {
             qv_tier t{};
             const qv_status s = a.qv_tier_new(1, 2, 0, 1, &t);
             return outcome(a, s, {t.epsilon, t.delta, t.p, t.epsilon_ref});
         }},
        {"qv_tier_new", QV_STATUS_INVALID_ARGUMENT,
         [](const Api &a) {
             qv_tier t{};
             return outcome(a, a.qv_tier_new(1, 2, 0, -1, &t), {});
         }},
        {"qv_geometric_ladder", QV_STATUS_OK,
         [](const Api &a) {
             qv_tier t[3]{};
             const qv_status s = a.qv_geometric_ladder(0.25, 0.5, 3, 3, 1.5, 2, t, 3);
             return outcome(a, s, {t[0].epsilon, t[1].delta, t[2].epsilon, t[2].p, t[2].epsilon_ref});
         }},
        {"qv_ladder_distance", QV_STATUS_OK,
         [](const Api &a) {
             const qv_tier tiers[] = {kTier, {1, 2, 2, 1}};
             double out[2] = {-1, -1};
             const qv_status s = a.qv_ladder_distance(3.75, tiers, 2, out, 2);
             return outcome(a, s, {out[0], out[1]});
         }},
        {"qv_ladder_distance_owned", QV_STATUS_OK,
         [](const Api &a) {
             double out[2] = {-1, -1};
             const qv_status s = a.qv_ladder_distance_owned(a.ladder, 3.75, out, 2);
             return outcome(a, s, {out[0], out[1]});
         }},
        {"qv_adaptive_ladder_distance", QV_STATUS_OK,
         [](const Api &a) {
             const qv_tier tiers[] = {kTier, {1, 2, 2, 1}};
             double out[2] = {-1, -1};
             qv_adaptive_ladder_info info{};
             const qv_status s = a.qv_adaptive_ladder_distance(3.75, tiers, 2, out, 2, &info);
             uint64_t words[3];
             static_assert(sizeof words == sizeof info);
             std::memcpy(words, &info, sizeof info);
             Outcome o = outcome(a, s, {out[0], out[1]});
             o.outputs.insert(o.outputs.end(), words, words + 3);
             return o;
         }},
        {"qv_tick_distance", QV_STATUS_OK,
         [](const Api &a) {
             double out = -1;
             const qv_status s = a.qv_tick_distance(3.75, kTier, &out);
             return outcome(a, s, {out});
         }},
        {"qv_tick_distance", QV_STATUS_INVALID_ARGUMENT,
         [](const Api &a) {
             double out = -1;
             const qv_status s = a.qv_tick_distance(-3.75, kTier, &out);
             return outcome(a, s, {out});
         }},
        {"qv_tick_distance_raw", QV_STATUS_OK,
         [](const Api &a) { return outcome(a, QV_STATUS_OK, {a.qv_tick_distance_raw(3.75, 0.25, 0.5, 1.5, 2)}); }},
        {"qv_tick_pair", QV_STATUS_OK,
         [](const Api &a) {
             const double p[] = {0, 0}, q[] = {3, 4};
             double out = -1;
             const qv_status s = a.qv_tick_pair(QV_METRIC_EUCLIDEAN, p, q, 2, kTier, &out);
             return outcome(a, s, {out});
         }},
        {"qv_smooth_tick_distance", QV_STATUS_OK,
         [](const Api &a) {
             double out = -1;
             const qv_status s = a.qv_smooth_tick_distance(3.75, kTier, 8, &out);
             return outcome(a, s, {out});
         }},
        {"qv_simple_weight_update", QV_STATUS_OK,
         [](const Api &a) {
             double w[] = {0.25, 0.75};
             const double r[] = {1, 0.5};
             const qv_status s = a.qv_simple_weight_update(w, r, 2, 0.5, 0.125);
             return outcome(a, s, {w[0], w[1]});
         }},
        {"qv_simple_weight_update", QV_STATUS_INVALID_ARGUMENT,
         [](const Api &a) {
             double w[] = {0.25, 0.75};
             const double r[] = {1, 0.5};
             const qv_status s = a.qv_simple_weight_update(w, r, 2, -0.5, 0.125);
             return outcome(a, s, {w[0], w[1]});
         }},
        {"qv_progress_efficiency", QV_STATUS_OK,
         [](const Api &a) {
             double out = -1;
             const qv_status s = a.qv_progress_efficiency(5, 0.5, 4, &out);
             return outcome(a, s, {out});
         }},
        {"qv_progress_efficiency", QV_STATUS_INVALID_ARGUMENT,
         [](const Api &a) {
             double out = -1;
             const qv_status s = a.qv_progress_efficiency(5, 0.5, -4, &out);
             return outcome(a, s, {out});
         }},
        {"qv_classify_regime", QV_STATUS_OK,
         [](const Api &a) { return outcome(a, QV_STATUS_OK, {static_cast<double>(a.qv_classify_regime(0.5, 0))}); }},
    };
    return all;
}

// The exports the header declares with a double or a Tier among their
// arguments by value.
std::set<std::string> floating_exports() {
    std::ifstream in(QV_HEADER_FILE);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string header = std::regex_replace(whole.str(), std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    const std::regex declaration(R"(QV_API\s+[\w\s\*]*?\b(qv_\w+)\s*\(([^)]*)\)\s*;)");
    const std::regex by_value(R"(^\s*(const\s+)?(double|qv_tier|Tier)\s+\w+\s*$)");
    std::set<std::string> names;
    for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end; ++it) {
        std::stringstream params((*it)[2].str());
        for (std::string param; std::getline(params, param, ',');)
            if (std::regex_match(param, by_value)) names.insert((*it)[1].str());
    }
    return names;
}

// A copy of the built library under a file name of its own, removed
// afterwards: the loader treats it as another library.
class Copy {
public:
    explicit Copy(const std::string &name) : path_(fs::current_path() / ("first_call_" + name + ".so")) {
        fs::copy_file(QV_LIBRARY_FILE, path_, fs::copy_options::overwrite_existing);
    }
    ~Copy() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

// Each case on a thread of its own whose first call into `api` it is (after
// a floating-point call into `other` first, when given) gives what it gives
// on this thread, whose storage is already in place, and the status it must.
void expect_first_calls_keep_arguments(const Api &api, const Api *other = nullptr) {
    for (const Case &c : cases()) {
        const Outcome expected = c.call(api);
        ASSERT_EQ(expected.status, c.status) << c.name << ": " << expected;
        Outcome got;
        std::thread([&] {
            if (other != nullptr) (void)cases().front().call(*other);
            got = c.call(api);
        }).join();
        EXPECT_EQ(got, expected) << c.name << " as the first call of a thread";
    }
}

TEST(FirstCall, EveryExportTakingADoubleOrTierHasACase) {
    const std::set<std::string> names = floating_exports();
    ASSERT_GE(names.size(), 1u) << "no declarations read from " << QV_HEADER_FILE;
    std::set<std::string> covered;
    for (const Case &c : cases()) covered.insert(c.name);
    for (const std::string &name : names) EXPECT_TRUE(covered.count(name)) << name << " has no case here";
    for (const std::string &name : covered) EXPECT_TRUE(names.count(name)) << name << " is not read from the header";
}

TEST(FirstCall, KeepsArgumentsInAFreshCopyASecondCopyAndAReopenedCopy) {
    const Copy first("a"), second("b");
    {
        Api a(first.path());
        ASSERT_TRUE(a.ready()) << a.lib.error();
        expect_first_calls_keep_arguments(a);

        // A second library opened later: new threads into either, and
        // threads that first call into one and then make their first call
        // into the other.
        Api b(second.path());
        ASSERT_TRUE(b.ready()) << b.lib.error();
        expect_first_calls_keep_arguments(b);
        expect_first_calls_keep_arguments(a);
        expect_first_calls_keep_arguments(b, &a);
        expect_first_calls_keep_arguments(a, &b);
    }
    // Both closed; the first reopened, its storage set up anew.
    Api again(first.path());
    ASSERT_TRUE(again.ready()) << again.lib.error();
    expect_first_calls_keep_arguments(again);
}

// Open, call, close a thousand times on one thread: each load's first call
// on it is the first touch of that load's storage.
TEST(FirstCall, ThousandLoadCallUnloadCycles) {
    const Copy copy("cycles");
    Outcome ok_tier, bad_tier, raw;
    {
        Api api(copy.path());
        ASSERT_TRUE(api.ready()) << api.lib.error();
        ok_tier = cases()[0].call(api);
        bad_tier = cases()[1].call(api);
        raw = outcome(api, QV_STATUS_OK, {api.qv_tick_distance_raw(3.75, 0.25, 0.5, 1.5, 2)});
        ASSERT_EQ(ok_tier.status, QV_STATUS_OK);
        ASSERT_EQ(bad_tier.status, QV_STATUS_INVALID_ARGUMENT);
    }
    int wrong = 0;
    for (int cycle = 0; cycle < 1000 && wrong < 10; ++cycle) {
        const Api api(copy.path());
        ASSERT_TRUE(api.bound()) << api.lib.error();
        if (cases()[0].call(api) != ok_tier) ++wrong, ADD_FAILURE() << "cycle " << cycle << ": qv_tier_new";
        if (cases()[1].call(api) != bad_tier) ++wrong, ADD_FAILURE() << "cycle " << cycle << ": failing qv_tier_new";
        if (outcome(api, QV_STATUS_OK, {api.qv_tick_distance_raw(3.75, 0.25, 0.5, 1.5, 2)}) != raw)
            ++wrong, ADD_FAILURE() << "cycle " << cycle << ": qv_tick_distance_raw";
    }
}

// 64 threads, each starting with a floating-point call and then mixing
// succeeding and failing calls: every failure fails, and the text read
// after it is that thread's own.
TEST(FirstCall, SixtyFourThreadsReadTheirOwnTexts) {
    const Copy copy("threads");
    Api api(copy.path());
    ASSERT_TRUE(api.ready()) << api.lib.error();
    constexpr int kThreads = 64, kRounds = 300;
    // Thread i asks for i + 2 tiers with room for i + 1: a text naming its
    // own counts.
    std::vector<std::string> own_text(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        std::vector<qv_tier> room(static_cast<size_t>(i) + 1);
        ASSERT_EQ(api.qv_geometric_ladder(0.25, 0.5, 2, static_cast<size_t>(i) + 2, 1.5, 2, room.data(), room.size()),
                  QV_STATUS_BUFFER_TOO_SMALL);
        own_text[static_cast<size_t>(i)] = api.text();
    }
    const Outcome ok_tier = cases()[0].call(api), bad_tier = cases()[1].call(api);
    const Outcome bad_update = cases()[12].call(api), ok_tick = cases()[6].call(api);
    ASSERT_EQ(bad_update.status, QV_STATUS_INVALID_ARGUMENT);

    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            int &w = wrong[static_cast<size_t>(i)];
            std::vector<qv_tier> room(static_cast<size_t>(i) + 1);
            for (int round = 0; round < kRounds; ++round) {
                const bool tier_first = (i + round) % 2 == 0;
                if (tier_first && cases()[0].call(api) != ok_tier) ++w;
                if (api.qv_geometric_ladder(0.25, 0.5, 2, room.size() + 1, 1.5, 2, room.data(), room.size()) !=
                        QV_STATUS_BUFFER_TOO_SMALL ||
                    api.text() != own_text[static_cast<size_t>(i)])
                    ++w;
                if (cases()[6].call(api) != ok_tick) ++w;
                if (cases()[1].call(api) != bad_tier) ++w;
                if (!tier_first && cases()[0].call(api) != ok_tier) ++w;
                if (cases()[12].call(api) != bad_update) ++w;
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(wrong[static_cast<size_t>(i)], 0) << "thread " << i;
}

}  // namespace
