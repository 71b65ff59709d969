// The error channel: qv_error_message, qv_last_error_message,
// qv_last_error_reason, qv_last_error_index and the per-thread failure text
// with its reason and index, driven by failures of known text, successes and
// reads with every kind of buffer, on the fuzzing thread and on fresh ones.
#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>

#include "harness.hpp"

namespace {

using namespace qvfuzz;

// A documented fixed text for every status; everything else is unknown.
const char *fixed_text(std::uint32_t status) {
    switch (status) {
    case 0: return "ok";
    case 1: return "null pointer";
    case 2: return "invalid argument";
    case 3: return "buffer too small";
    case 255: return "panic";
    default: return "unknown status";
    }
}

class ChannelHarness {
public:
    explicit ChannelHarness(Input &in) : in_(in) {
        // The thread keeps the failure an earlier input stored: the model
        // starts from it, as the text's shadow does.
        std::uint32_t reason = QV_REASON_NONE;
        qv_last_error_reason(&reason);
        std::size_t index = 0;
        stored(reason, qv_last_error_index(&index) == QV_STATUS_OK, index);
    }

    void step(unsigned op) {
        switch (op) {
        case 0: error_message(); break;
        case 1:
        case 2: fail(); break;
        case 3: succeed(); break;
        case 4:
        case 5: read_back(); break;
        case 6: read_reason(); break;
        default:
            // Threads are slow to start: at most one per input, and rarely.
            if (spawned_ || !in_.rarely(8)) {
                read_back();
            } else {
                spawned_ = true;
                fresh_thread();
            }
            break;
        }
    }
    static constexpr unsigned kOps = 8;

private:
    void error_message() {
        const std::uint32_t status =
            in_.flag() ? in_.pick<std::uint32_t>({0, 1, 2, 3, 4, 254, 255, 256, 0xFFFFFFFFu})
                       : in_.u32();
        const char *text = qv_error_message(status);
        QVF_CHECK(text != nullptr && std::string(text) == fixed_text(status),
                  "qv_error_message(" + std::to_string(status) + ")");
        QVF_CHECK(qv_error_message(status) == text, "qv_error_message text is not static");
        ch_.unchanged("qv_error_message");
    }

    // A failing call whose text the harness knows: short texts, texts that
    // grow the slot, numbers of every width.
    void fail() {
        Status s = 0;
        Outcome want;
        switch (in_.op(7)) {
        case 0:
            s = qv_euclidean_distance(nullptr, nullptr, 0, nullptr);
            want = Outcome::null_pointer();
            stored(QV_REASON_NULL_POINTER);
            break;
        case 1: {
            const std::size_t len = in_.flag() ? 0 : 2 + in_.upto(3);
            double out = 0;
            s = qv_absolute_distance(nullptr, nullptr, len, &out);
            want = Outcome::invalid(argument_text("absolute metric requires len == 1"));
            stored(QV_REASON_ABSOLUTE_LEN);
            break;
        }
        case 2: {
            Tier t;
            s = qv_tier_new(1, 1, 0, 1, &t);
            want = Outcome::invalid(tier_text(0, "epsilon must be < delta"));
            stored(QV_REASON_TIER_EPSILON_BELOW_DELTA, true, 0);
            break;
        }
        case 3: {
            Ladder *l = nullptr;
            s = qv_ladder_new(nullptr, 0, &l);
            want = Outcome::invalid(kEmptyLadder);
            stored(QV_REASON_EMPTY_LADDER);
            break;
        }
        case 4: {
            // An ordering failure at any index: texts with numbers of any width.
            const std::size_t n = 2 + in_.upto(40);
            std::vector<Tier> tiers;
            for (std::size_t i = 0; i < n; ++i) tiers.push_back(Tier{1.0 + i, 10.0 + 2.0 * i, 0, 1});
            tiers[n - 1].delta = tiers[n - 2].delta;
            Ladder *l = nullptr;
            s = qv_ladder_new(tiers.data(), n, &l);
            want = Outcome::invalid(tier_text(n - 1, "delta values must be strictly increasing"));
            stored(QV_REASON_TIER_DELTA_INCREASING, true, n - 1);
            break;
        }
        case 5: {
            // Buffer-too-small with numbers up to twenty digits: the longest
            // texts the library can build.
            const std::size_t count = in_.flag() ? in_.huge_count() : 1 + in_.upto(1000);
            const std::size_t capacity = in_.below(std::min<std::size_t>(count, 8));
            Buffer<Tier> out(capacity, in_.rarely(4));
            s = qv_geometric_ladder(1, 2, 2, count, 1, 1, out.ptr(), capacity);
            want = Outcome::too_small(count, capacity);
            stored(QV_REASON_BUFFER_TOO_SMALL);
            QVF_CHECK(out.intact(), "qv_geometric_ladder wrote on failure");
            break;
        }
        default:
            s = qv_validate_ladder(nullptr);
            want = Outcome::null_pointer();
            stored(QV_REASON_NULL_POINTER);
            break;
        }
        ch_.expect("failing call", s, want);
    }

    void succeed() {
        Tier t;
        ch_.expect("qv_tier_new", qv_tier_new(1, 2, 0, 1, &t), Outcome::ok());
        double out = 0;
        ch_.expect("qv_euclidean_distance", qv_euclidean_distance(nullptr, nullptr, 0, &out),
                   Outcome::ok());
    }

    // qv_last_error_message with any combination of null pointers and
    // buffer sizes around the text's length.
    void read_back() {
        const std::string before = ch_.shadow();
        const std::size_t L = before.size();
        std::size_t dst_len;
        switch (in_.op(4)) {
        case 0: dst_len = L; break;
        case 1: dst_len = L + 1; break;
        case 2: dst_len = in_.flag() ? 0 : L + 2 + in_.upto(8); break;
        default: dst_len = in_.upto(L + 4); break;
        }
        Buffer<char> dst(dst_len, in_.rarely(5));
        Out<std::size_t> out_len(in_.rarely(6));
        const Status s = qv_last_error_message(dst.ptr(), dst_len, out_len.ptr());

        Outcome want = Outcome::ok();
        if (out_len.null)
            want = Outcome::null_pointer();
        else if (dst_len <= L)
            want = {QV_STATUS_BUFFER_TOO_SMALL, ""};
        else if (dst.null())
            want = Outcome::null_pointer();

        if (want.status == QV_STATUS_BUFFER_TOO_SMALL) {
            // Fails without storing anything: the text stays for a retry.
            QVF_CHECK(s == QV_STATUS_BUFFER_TOO_SMALL,
                      "qv_last_error_message returned " + std::to_string(s));
            ch_.unchanged("qv_last_error_message with a short buffer");
        } else {
            ch_.expect("qv_last_error_message", s, want);
            if (want.status == QV_STATUS_NULL_POINTER) stored(QV_REASON_NULL_POINTER);
        }
        if (!out_len.null)
            QVF_CHECK(out_len.value == L + 1,
                      "qv_last_error_message out_len " + std::to_string(out_len.value));
        else
            QVF_CHECK(out_len.intact(), "out_len");
        if (s == QV_STATUS_OK) {
            QVF_CHECK(std::string(dst.ptr(), L) == before && dst[L] == '\0',
                      "qv_last_error_message copy");
            QVF_CHECK(dst.intact(L + 1), "qv_last_error_message wrote past the terminator");
        } else {
            QVF_CHECK(dst.intact(), "qv_last_error_message wrote dst on failure");
        }
    }

    // qv_last_error_reason and qv_last_error_index, with and without their
    // out-pointers: they report the stored failure and change it only to
    // store a null pointer.
    void read_reason() {
        Out<std::uint32_t> reason(in_.rarely(6));
        const Status rs = qv_last_error_reason(reason.ptr());
        if (reason.null) {
            ch_.expect("qv_last_error_reason", rs, Outcome::null_pointer());
            stored(QV_REASON_NULL_POINTER);
        } else {
            ch_.expect("qv_last_error_reason", rs, Outcome::ok());
            QVF_CHECK(reason.value == reason_, "qv_last_error_reason gave " + std::to_string(reason.value) +
                                                   " for " + std::to_string(reason_));
        }
        Out<std::size_t> index(in_.rarely(6));
        const Status is = qv_last_error_index(index.ptr());
        if (index.null) {
            ch_.expect("qv_last_error_index", is, Outcome::null_pointer());
            stored(QV_REASON_NULL_POINTER);
        } else if (!has_index_) {
            QVF_CHECK(is == QV_STATUS_INVALID_ARGUMENT, "qv_last_error_index returned " + std::to_string(is));
            ch_.unchanged("qv_last_error_index without an index");
            QVF_CHECK(index.intact(), "qv_last_error_index wrote without an index");
        } else {
            ch_.expect("qv_last_error_index", is, Outcome::ok());
            QVF_CHECK(index.value == index_, "qv_last_error_index gave " + std::to_string(index.value));
        }
    }

    // The reason and index the harness expects stored with the text.
    void stored(std::uint32_t reason, bool has_index = false, std::size_t index = 0) {
        reason_ = reason;
        has_index_ = has_index;
        index_ = index;
    }

    // A few steps on a new thread: it starts with an empty text, and its
    // failures never reach this thread's text.
    void fresh_thread() {
        const std::string mine = ch_.shadow();
        const std::size_t steps = 1 + in_.upto(3);
        // The input is read on the new thread only; this thread waits.
        std::thread([&] {
            QVF_CHECK(Channel::read().empty(), "a new thread starts with a text");
            ChannelHarness other(in_);
            for (std::size_t i = 0; i < steps && in_.more(); ++i) other.step(in_.op(kOps - 1));
        }).join();
        ch_.unchanged("another thread's calls");
        QVF_CHECK(ch_.shadow() == mine, "shadow");
    }

    Input &in_;
    Channel ch_;
    bool spawned_ = false;
    std::uint32_t reason_ = QV_REASON_NONE;
    bool has_index_ = false;
    std::size_t index_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    return qvfuzz::run_input<ChannelHarness>(data, size, 48);
}
