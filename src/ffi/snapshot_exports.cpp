// Snapshots: saving a coverage meter, an event log or a promotion counter
// as bytes, and loading it back as a new handle.
#include <optional>
#include <span>
#include <utility>

#include "core/snapshot/snapshot.hpp"
#include "ffi/frame.hpp"
#include "ffi/handles.hpp"

using namespace qv::ffi;
namespace core = qv::core;

namespace {

// The save side of every kind: the size query, then the bytes.
template <class State, class Size, class Write>
Status save(const State &state, Size size_of, Write write, uint8_t *out, size_t capacity,
            size_t *out_len) {
    // needed comes from the kind's size function, so the size query and the write agree on one
    // length.
    const size_t needed = size_of(state);
    QV_CHECK(size_query(out_len, needed, capacity, out));
    // The writer receives a span of exactly needed bytes; extra capacity in out is left untouched.
    write(state, std::span<uint8_t>(out, needed));
    return ok();
}

// The load side of every kind, once the pointers have passed: a refused
// snapshot leaves *out NULL.
template <class Handle, class State>
Status deliver(core::Result<State> loaded, Handle **out) {
    // A refused snapshot returns through QV_TRY before any handle is made; every caller has
    // already set *out to null, so it stays null.
    QV_TRY(loaded);
    *out = new Handle{std::move(*loaded)};
    return ok();
}

// Views the caller's bytes without copying them.
std::span<const uint8_t> bytes(const uint8_t *data, size_t len) { return {data, len}; }

}  // namespace

extern "C" QV_API Status qv_coverage_meter_save(const CoverageMeter *meter, uint8_t *out,
                                                size_t capacity, size_t *out_len) {
    return framed([&]() -> Status {
        if (meter == nullptr || out_len == nullptr) return null_pointer();
        // Passes the meter's core together with the meter's size and write functions to the shared
        // save path.
        return save(meter->core, core::coverage_meter_snapshot_size, core::write_coverage_meter_snapshot,
                    out, capacity, out_len);
    });
}

extern "C" QV_API Status qv_coverage_meter_load(const uint8_t *data, size_t len,
                                                CoverageMeter **out_meter) {
    return framed([&]() -> Status {
        if (out_meter == nullptr) return null_pointer();
        *out_meter = nullptr;
        if (missing(data, len)) return null_pointer();
        // std::nullopt gives the loader no caller distance function.
        return deliver(core::load_coverage_meter(bytes(data, len), std::nullopt), out_meter);
    });
}

extern "C" QV_API Status qv_coverage_meter_load_with_callback(const uint8_t *data, size_t len,
                                                              qv_coverage_distance_fn distance,
                                                              void *context, CoverageMeter **out_meter) {
    return framed([&]() -> Status {
        if (out_meter == nullptr) return null_pointer();
        *out_meter = nullptr;
        if (missing(data, len)) return null_pointer();
        // A null distance function is reported as a null pointer, after the data check.
        if (distance == nullptr) return null_pointer();
        return deliver(
            core::load_coverage_meter(bytes(data, len), core::CoverageMetric::caller(distance, context)),
            out_meter);
    });
}

extern "C" QV_API Status qv_event_log_save(const EventLog *log, uint8_t *out, size_t capacity,
                                           size_t *out_len) {
    return framed([&]() -> Status {
        if (log == nullptr || out_len == nullptr) return null_pointer();
        // The event log goes through the same save path, using its own size and write functions.
        return save(log->core, core::event_log_snapshot_size, core::write_event_log_snapshot, out,
                    capacity, out_len);
    });
}

extern "C" QV_API Status qv_event_log_load(const uint8_t *data, size_t len, EventLog **out_log) {
    return framed([&]() -> Status {
        if (out_log == nullptr) return null_pointer();
        *out_log = nullptr;
        if (missing(data, len)) return null_pointer();
        return deliver(core::load_event_log(bytes(data, len)), out_log);
    });
}

extern "C" QV_API Status qv_promotion_counter_save(const PromotionCounter *counter, uint8_t *out,
                                                   size_t capacity, size_t *out_len) {
    return framed([&]() -> Status {
        if (counter == nullptr || out_len == nullptr) return null_pointer();
        // The promotion counter goes through the same save path, using its own size and write
        // functions.
        return save(counter->core, core::promotion_counter_snapshot_size,
                    core::write_promotion_counter_snapshot, out, capacity, out_len);
    });
}

extern "C" QV_API Status qv_promotion_counter_load(const uint8_t *data, size_t len,
                                                   PromotionCounter **out_counter) {
    return framed([&]() -> Status {
        if (out_counter == nullptr) return null_pointer();
        *out_counter = nullptr;
        if (missing(data, len)) return null_pointer();
        return deliver(core::load_promotion_counter(bytes(data, len)), out_counter);
    });
}
