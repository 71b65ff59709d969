// The kernels chosen at run time (AVX2 consensus, the FMA steps of exp, pow
// and tanh, the SSE 4.2 CRC of snapshots) on a stack in either 32-byte
// phase. The ABI promises callers only 16-byte alignment; a kernel that
// keeps a 32-byte vector on the stack with an aligned move faults in one of
// the two phases (GCC for Win64 does this unless the build assembles such
// moves as unaligned ones). Every call must also give the same bytes as on
// an ordinary thread.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "support.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_TEST_STACK_PHASE 1
// qv_test_at_stack_phase(fn, arg, phase, rsp_seen) calls fn(arg) with the
// stack pointer at the call instruction congruent to -phase modulo 32, and
// writes that stack pointer to *rsp_seen.
extern "C" void qv_test_at_stack_phase(void (*fn)(void *), void *arg, std::uintptr_t phase,
                                       std::uintptr_t *rsp_seen);
#if defined(_WIN32)
// Microsoft x64 convention: fn, arg, phase, rsp_seen in rcx, rdx, r8, r9,
// and 32 bytes of shadow space above the return address.
__asm__(".text\n"
        ".globl qv_test_at_stack_phase\n"
        ".def qv_test_at_stack_phase; .scl 2; .type 32; .endef\n"
        ".seh_proc qv_test_at_stack_phase\n"
        "qv_test_at_stack_phase:\n"
        "  pushq %rbp\n"
        "  .seh_pushreg %rbp\n"
        "  movq %rsp, %rbp\n"
        "  .seh_setframe %rbp, 0\n"
        "  .seh_endprologue\n"
        "  andq $-32, %rsp\n"
        "  subq %r8, %rsp\n"
        "  subq $32, %rsp\n"
        "  movq %rsp, (%r9)\n"
        "  movq %rcx, %rax\n"
        "  movq %rdx, %rcx\n"
        "  call *%rax\n"
        "  movq %rbp, %rsp\n"
        "  popq %rbp\n"
        "  ret\n"
        ".seh_endproc\n");
#else
// System V: fn, arg, phase, rsp_seen in rdi, rsi, rdx, rcx.
__asm__(".text\n"
        ".globl qv_test_at_stack_phase\n"
        ".hidden qv_test_at_stack_phase\n"
        ".type qv_test_at_stack_phase, @function\n"
        "qv_test_at_stack_phase:\n"
        "  .cfi_startproc\n"
        "  pushq %rbp\n"
        "  .cfi_def_cfa_offset 16\n"
        "  .cfi_offset %rbp, -16\n"
        "  movq %rsp, %rbp\n"
        "  .cfi_def_cfa_register %rbp\n"
        "  andq $-32, %rsp\n"
        "  subq %rdx, %rsp\n"
        "  movq %rsp, (%rcx)\n"
        "  movq %rdi, %rax\n"
        "  movq %rsi, %rdi\n"
        "  call *%rax\n"
        "  movq %rbp, %rsp\n"
        "  popq %rbp\n"
        "  .cfi_def_cfa %rsp, 8\n"
        "  ret\n"
        "  .cfi_endproc\n"
        ".size qv_test_at_stack_phase, .-qv_test_at_stack_phase\n");
#endif
#else
#define QV_TEST_STACK_PHASE 0
#endif

namespace {

void put(std::vector<std::uint8_t> &out, const void *p, std::size_t n) {
    const auto *b = static_cast<const std::uint8_t *>(p);
    out.insert(out.end(), b, b + n);
}

void put_status(std::vector<std::uint8_t> &out, qv_status s) { put(out, &s, sizeof s); }

// Calls that reach every kernel chosen at run time, their outputs (and
// statuses) appended as bytes.
void run_kernels(std::vector<std::uint8_t> &out) {
    // Consensus over rows long enough for the vector paths' read-ahead
    // steps, their plain steps and the element-wise tail; 1..6 sources take
    // every width of a sweep.
    constexpr std::size_t cols = 8 * 40 + 256 + 5;
    std::vector<double> ticks(6 * cols);
    for (std::size_t i = 0; i < ticks.size(); ++i) ticks[i] = 1.0 / static_cast<double>(i + 3) - 0.01;
    const double weights[] = {0.3, 1.7, 2.5, 0.125, 9.0, 1e-3};
    for (std::size_t rows = 1; rows <= 6; ++rows) {
        std::vector<double> mean(cols);
        put_status(out, qv_weighted_consensus(ticks.data(), rows, cols, weights, mean.data(), cols));
        put(out, mean.data(), cols * sizeof(double));
    }

    // exp in the weight update.
    std::vector<double> w(37, 1.0), residuals(37);
    for (std::size_t i = 0; i < residuals.size(); ++i) residuals[i] = 0.37 * static_cast<double>(i);
    put_status(out, qv_simple_weight_update(w.data(), residuals.data(), w.size(), 0.9, 1e-9));
    put(out, w.data(), w.size() * sizeof(double));

    // pow in the tier weights of a ladder distance.
    qv_tier tiers[8];
    for (int i = 0; i < 8; ++i) {
        const double eps = 0.01 * static_cast<double>(1 << i);
        tiers[i] = {eps, 3.0 * eps, 0.75 + 0.3 * i, 0.07};
    }
    for (double d : {0.5, 3.25, 17.0}) {
        double dist[8] = {};
        put_status(out, qv_ladder_distance(d, tiers, 8, dist, 8));
        put(out, dist, sizeof dist);
    }
    // exp in a smooth tick, tanh in a normalisation.
    for (double d : {0.02, 0.3, 4.0}) {
        double v = 0;
        put_status(out, qv_smooth_tick_distance(d, tiers[2], 3.5, &v));
        put(out, &v, sizeof v);
    }
    const double raw[] = {-40.0, -1.5, -0.2, 0.0, 1e-300, 0.33, 2.0, 19.5};
    double norm[8] = {};
    put_status(out, qv_normalize_ticks(raw, 8, QV_NORMALIZATION_TANH, norm));
    put(out, norm, sizeof norm);

    // The CRC of a snapshot, on saving and on loading it back.
    const double epsilons[] = {0.05, 0.2, 1.0};
    qv_coverage_meter *meter = nullptr;
    put_status(out, qv_coverage_meter_new(epsilons, 3, 2, QV_METRIC_EUCLIDEAN, &meter));
    for (int i = 0; i < 200; ++i) {
        const double state[2] = {0.013 * i, 0.5 - 0.007 * i};
        std::uint8_t admitted[3] = {};
        size_t n = 0;
        put_status(out, qv_coverage_meter_observe(meter, state, 2, admitted, 3, &n));
        put(out, admitted, n);
    }
    size_t len = 0;
    put_status(out, qv_coverage_meter_save(meter, nullptr, 0, &len));
    std::vector<std::uint8_t> image(len);
    put_status(out, qv_coverage_meter_save(meter, image.data(), image.size(), &len));
    out.insert(out.end(), image.begin(), image.end());
    qv_coverage_meter *loaded = nullptr;
    put_status(out, qv_coverage_meter_load(image.data(), image.size(), &loaded));
    qv_coverage_meter_free(loaded);
    qv_coverage_meter_free(meter);
}

struct Job {
    std::vector<std::uint8_t> out;
};

void job_entry(void *arg) { run_kernels(static_cast<Job *>(arg)->out); }

}  // namespace

TEST(StackAlignment, KernelsRunAndAgreeOnAStackInEitherThirtyTwoBytePhase) {
#if QV_TEST_STACK_PHASE
    Job reference;
    std::thread([&] { run_kernels(reference.out); }).join();
    ASSERT_FALSE(reference.out.empty());

    for (std::uintptr_t phase : {std::uintptr_t{0}, std::uintptr_t{16}}) {
        SCOPED_TRACE(phase);
        Job job;
        std::uintptr_t rsp = 0;
        std::thread([&] { qv_test_at_stack_phase(job_entry, &job, phase, &rsp); }).join();
        EXPECT_EQ(rsp % 32, (32 - phase) % 32);
        EXPECT_TRUE(job.out == reference.out);
    }
#else
    GTEST_SKIP() << "the trampoline is written for x86-64 only";
#endif
}
