// A thread that ends inside a coverage meter's distance function: cancelled
// at a cancellation point, or calling pthread_exit. The thread ends as
// threads do, the process lives on, the meter holds what it held before the
// observation or what it holds after it (never part of it), and the meter
// serves later calls from other threads.
#include <gtest/gtest.h>

#include <cstdlib>

// Cancellation and pthread_exit unwind through C++ frames with glibc only.
#if defined(__GLIBC__)

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <semaphore>
#include <vector>

#include "support.hpp"

using namespace qvtest;

namespace {

enum class Ending { cancelled, exits };

// The distance function's control: on call number `stop_at` (counted from
// 1) the thread exits there, or says so and waits at a cancellation point.
struct Control {
    Ending ending = Ending::cancelled;
    int stop_at = 0;
    std::atomic<int> calls{0};
    std::binary_semaphore waiting{0};
};

double distance(const double *representative, const double *state, size_t, void *context) {
    Control &control = *static_cast<Control *>(context);
    if (++control.calls == control.stop_at) {
        if (control.ending == Ending::exits) pthread_exit(&control);
        control.waiting.release();
        for (;;) pause();  // a cancellation point
    }
    return std::fabs(representative[0] - state[0]);
}

struct Observation {
    CoverageMeter *meter;
    double state;
    Status status = 0xdead;  // written only when the call returns
};

void *observe(void *argument) {
    auto &o = *static_cast<Observation *>(argument);
    uint8_t admitted[2];
    size_t len = 0;
    o.status = qv_coverage_meter_observe(o.meter, &o.state, 1, admitted, 2, &len);
    return nullptr;
}

struct Contents {
    std::vector<size_t> counts;
    size_t unique = 0;
    friend bool operator==(const Contents &, const Contents &) = default;
};

Contents contents(const CoverageMeter *meter) {
    Contents c{std::vector<size_t>(2), 0};
    size_t len = 0;
    EXPECT_EQ(qv_coverage_meter_counts(meter, c.counts.data(), 2, &len), QV_STATUS_OK);
    EXPECT_EQ(qv_coverage_meter_unique_representatives(meter, &c.unique), QV_STATUS_OK);
    return c;
}

std::string describe(const Contents &c) {
    return "counts " + std::to_string(c.counts[0]) + ", " + std::to_string(c.counts[1]) + "; unique " +
           std::to_string(c.unique);
}

Status observe_here(CoverageMeter *meter, double state) {
    Observation o{meter, state};
    observe(&o);
    return o.status;
}

}  // namespace

// Tier 0 (epsilon 2) holds 0; tier 1 (epsilon 0.5) holds 0 and 1. Observing
// 5 measures 0 for tier 0 (call 1) and 1 for tier 1 (call 2): admitted at
// both. The thread ends at either call, so also after tier 0 has decided.
TEST(Cancel, ThreadEndingInsideTheDistanceFunction) {
    for (const Ending ending : {Ending::cancelled, Ending::exits}) {
        for (const int stop_at : {1, 2}) {
            SCOPED_TRACE((ending == Ending::cancelled ? "cancelled at call " : "pthread_exit at call ") +
                         std::to_string(stop_at));
            Control control;
            control.ending = ending;
            const double epsilons[] = {2.0, 0.5};
            CoverageMeter *meter = nullptr;
            ASSERT_EQ(qv_coverage_meter_new_with_callback(epsilons, 2, 1, distance, &control, &meter),
                      QV_STATUS_OK);
            ASSERT_EQ(observe_here(meter, 0.0), QV_STATUS_OK);
            ASSERT_EQ(observe_here(meter, 1.0), QV_STATUS_OK);
            const Contents before = contents(meter);
            ASSERT_EQ(before, (Contents{{1, 2}, 2})) << describe(before);
            const Contents after{{2, 3}, 3};

            control.calls = 0;
            control.stop_at = stop_at;
            Observation o{meter, 5.0};
            pthread_t thread;
            ASSERT_EQ(pthread_create(&thread, nullptr, observe, &o), 0);
            if (ending == Ending::cancelled) {
                control.waiting.acquire();
                ASSERT_EQ(pthread_cancel(thread), 0);
            }
            void *result = nullptr;
            ASSERT_EQ(pthread_join(thread, &result), 0);
            EXPECT_EQ(result, ending == Ending::cancelled ? PTHREAD_CANCELED : &control);
            EXPECT_EQ(o.status, 0xdeadu) << "the call returned instead of ending its thread";

            const Contents now = contents(meter);
            EXPECT_TRUE(now == before || now == after) << describe(now);

            // Usable from this thread: 5 again ends admitted or covered, and
            // either way the meter then holds it once.
            control.stop_at = 0;
            EXPECT_EQ(observe_here(meter, 5.0), QV_STATUS_OK);
            const Contents last = contents(meter);
            EXPECT_EQ(last, after) << describe(last);
            EXPECT_EQ(observe_here(meter, 9.0), QV_STATUS_OK);
            qv_coverage_meter_free(meter);
        }
    }
}

// The process goes on with the text channel and other exports as before.
TEST(Cancel, OtherCallsAfterAThreadEndedInsideACall) {
    Control control;
    control.ending = Ending::exits;
    control.stop_at = 1;
    const double epsilons[] = {1.0};
    CoverageMeter *meter = nullptr;
    ASSERT_EQ(qv_coverage_meter_new_with_callback(epsilons, 1, 1, distance, &control, &meter),
              QV_STATUS_OK);
    ASSERT_EQ(observe_here(meter, 0.0), QV_STATUS_OK);
    Observation o{meter, 3.0};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, observe, &o), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    plant_error_text();
    EXPECT_EQ(last_error(), "null pointer");
    double out = 0;
    const double a[] = {0, 0}, b[] = {3, 4};
    EXPECT_EQ(qv_euclidean_distance(a, b, 2, &out), QV_STATUS_OK);
    EXPECT_EQ(out, 5.0);
    qv_coverage_meter_free(meter);
}

#else

TEST(Cancel, ThreadEndingInsideTheDistanceFunction) {
    GTEST_SKIP() << "a thread ending inside a call unwinds through it with glibc only";
}

#endif
