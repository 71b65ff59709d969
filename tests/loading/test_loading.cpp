// The library loaded and unloaded at run time, as a plug-in host does it:
// through the loader only (this program does not link the library), with
// separately installed copies, each of which the loader treats as a library
// of its own with its own thread-local storage.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "loader.hpp"
#include "quorvane_ffi.h"

namespace {

namespace fs = std::filesystem;

using EuclideanFn = Status (*)(const double *, const double *, size_t, double *);
using LastErrorFn = Status (*)(char *, size_t, size_t *);
using TierNewFn = Status (*)(double, double, double, double, Tier *);

// Copies of the built library, each in a directory of its own under a
// scratch directory that is removed afterwards.
class Copies {
public:
    explicit Copies(const std::string &name) : root_(fs::current_path() / ("loading_" + name)) {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    ~Copies() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path make(std::size_t i) const {
        const fs::path source = qvtest::library_file();
        const fs::path dir = root_ / ("copy" + std::to_string(i));
        fs::create_directories(dir);
        const fs::path target = dir / source.filename();
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        return target;
    }

private:
    fs::path root_;
};

// The exports a test uses, from one loaded copy.
struct Entry {
    EuclideanFn euclidean;
    LastErrorFn last_error;
    TierNewFn tier_new;

    explicit Entry(const qvtest::Library &lib)
        : euclidean(lib.function<EuclideanFn>("qv_euclidean_distance")),
          last_error(lib.function<LastErrorFn>("qv_last_error_message")),
          tier_new(lib.function<TierNewFn>("qv_tier_new")) {}
    bool complete() const { return euclidean && last_error && tier_new; }

    std::string text() const {
        char buffer[256];
        size_t needed = 0;
        if (last_error(buffer, sizeof buffer, &needed) != QV_STATUS_OK) return "<unreadable>";
        return buffer;
    }

    // A computation and a failure whose text is read back: "ok" or what
    // went wrong.
    std::string exercise(std::size_t tier_index_hint) const {
        const double a[] = {0, 0}, b[] = {3, 4};
        double d = 0;
        if (euclidean(a, b, 2, &d) != QV_STATUS_OK || d != 5.0) return "wrong distance";
        Tier t;
        const double epsilon_ref = -static_cast<double>(tier_index_hint + 1);
        if (tier_new(1, 2, 0, epsilon_ref, &t) != QV_STATUS_INVALID_ARGUMENT) return "wrong status";
        const std::string text = this->text();
        if (text != "invalid tier at index 0: epsilon_ref must be finite and > 0")
            return "wrong text: " + text;
        return "ok";
    }
};

TEST(Loading, HundredSeparateCopiesLoadAndWorkInOneProcess) {
    // Every copy has its own thread-local slot: the text stored through
    // one copy is not seen through another.
    constexpr std::size_t kCopies = 100;
    const Copies copies("hundred");
    std::vector<qvtest::Library> libs(kCopies);
    for (std::size_t i = 0; i < kCopies; ++i) {
        const fs::path file = copies.make(i);
        ASSERT_TRUE(libs[i].open(file)) << "copy " << i << ": " << libs[i].error();
        const Entry entry(libs[i]);
        ASSERT_TRUE(entry.complete()) << "copy " << i;
        ASSERT_EQ(entry.exercise(i), "ok") << "copy " << i;
    }
    // Texts per copy: null pointer through even copies only.
    for (std::size_t i = 0; i < kCopies; i += 2) {
        double d;
        EXPECT_EQ(Entry(libs[i]).euclidean(nullptr, nullptr, 1, &d), QV_STATUS_NULL_POINTER);
    }
    for (std::size_t i = 0; i < kCopies; ++i)
        EXPECT_EQ(
            Entry(libs[i]).text(),
            i % 2 == 0 ? "null pointer" : "invalid tier at index 0: epsilon_ref must be finite and > 0")
            << "copy " << i;
    for (auto &lib : libs) lib.close();
}

TEST(Loading, AliasIsTheSameEntryInTheExportTable) {
    const qvtest::Library lib(qvtest::library_file());
    ASSERT_TRUE(lib.loaded()) << lib.error();
    EXPECT_NE(lib.symbol("qv_ladder_new"), nullptr);
    EXPECT_EQ(lib.symbol("qv_custom_ladder"), lib.symbol("qv_ladder_new"));
}

// Threads that each store a text through the library and read it back,
// then wait until released.
class TextThreads {
public:
    TextThreads(const Entry &entry, std::size_t n) : results_(n) {
        for (std::size_t i = 0; i < n; ++i)
            threads_.emplace_back([this, entry, i] {
                results_[i] = entry.exercise(i);
                std::unique_lock lock(mutex_);
                ++stored_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
            });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this, n] { return stored_ == n; });
    }
    // Lets the threads end and waits for them.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        for (auto &t : threads_) t.join();
        threads_.clear();
    }
    ~TextThreads() {
        if (!threads_.empty()) finish();
    }
    const std::vector<std::string> &results() const { return results_; }

private:
    std::vector<std::string> results_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t stored_ = 0;
    bool released_ = false;
};

// Stored texts must not keep the library loaded, nor make unloading wait,
// whether the threads that stored them have ended or are still alive; the
// library then loads again with every slot empty.
TEST(Loading, UnloadWithTextsStoredOnSeveralThreads) {
    const Copies copies("unload");
    const fs::path file = copies.make(0);
    for (const bool threads_end_first : {true, false}) {
        SCOPED_TRACE(threads_end_first ? "threads end before the unload"
                                       : "threads end after the unload");
        for (int round = 0; round < 3; ++round) {
            qvtest::Library lib(file);
            ASSERT_TRUE(lib.loaded()) << lib.error();
            const Entry entry(lib);
            ASSERT_TRUE(entry.complete());
            EXPECT_EQ(entry.text(), "") << "a reload starts with an empty slot";
            ASSERT_EQ(entry.exercise(0), "ok");

            TextThreads threads(entry, 4);
            for (const std::string &r : threads.results()) EXPECT_EQ(r, "ok");
            if (threads_end_first) {
                threads.finish();
                lib.close();
            } else {
                lib.close();
                threads.finish();
            }
        }
    }
}

}  // namespace
