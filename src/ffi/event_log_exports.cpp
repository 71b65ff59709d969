// Event logs: creation, appending, reading back, walking a tier's chain and
// summarising a tier.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/event_log.hpp"
#include "core/numeric.hpp"
#include "ffi/frame.hpp"
#include "ffi/handles.hpp"

using namespace qv::ffi;
namespace core = qv::core;

namespace {

// Found: the index and 1; not found: 0 and 0.
void store_found(const std::optional<size_t> &event, size_t *out_index, uint8_t *out_found) {
    *out_index = event.value_or(0);
    *out_found = event.has_value() ? 1 : 0;
}

}  // namespace

// Returns a new log for tier_count tiers, or null after storing the core's failure. A thrown
// allocation is contained as a panic and also yields null.
extern "C" QV_API EventLog *qv_event_log_new(size_t tier_count) {
    return framed_handle([&]() -> EventLog * {
        auto created = core::EventLog::create(tier_count);
        if (!created) {
            (void)report_core_error(created.error());
            return nullptr;
        }
        return new EventLog{std::move(*created)};
    });
}

// A null log is accepted and does nothing.
extern "C" QV_API void qv_event_log_free(EventLog *log) { delete log; }

// Adds an event with its payload and ticks and reports the index the core gives it. out_index is
// written only on success.
extern "C" QV_API Status qv_event_log_append(EventLog *log, uint64_t payload, const double *ticks,
                                             size_t ticks_len, size_t *out_index) {
    return framed([&]() -> Status {
        if (log == nullptr) return null_pointer();
        if (missing(ticks, ticks_len)) return null_pointer();
        if (out_index == nullptr) return null_pointer();
        // A tick count no array could hold is a fault, before its length is
        // compared with the tier count.
        if (ticks_len > core::max_elements<double>()) return contain_fault();
        // The core decides whether ticks_len matches the tier count, and a refusal comes back as a
        // reported error.
        auto index = log->core.append(payload, {ticks, ticks_len});
        QV_TRY(index);
        *out_index = *index;
        return ok();
    });
}

// Copies one event out. Its tick count goes to out_len even when the room check or the payload
// pointer then fails.
extern "C" QV_API Status qv_event_log_record(const EventLog *log, size_t index, uint64_t *out_payload,
                                             double *out_ticks, size_t capacity, size_t *out_len) {
    return framed([&]() -> Status {
        if (log == nullptr || out_len == nullptr) return null_pointer();
        // The index is checked before the room, so an out-of-range index fails even in a size
        // query.
        auto event = log->core.event(index);
        QV_TRY(event);
        // Both missing outputs are null pointers alike: which is checked
        // first cannot be told apart.
        QV_CHECK(size_query(out_len, event->ticks.size(), capacity, out_ticks));
        if (out_payload == nullptr) return null_pointer();
        *out_payload = event->payload;
        // Room for every tick was checked above, so out_ticks holds at least ticks.size()
        // elements.
        std::copy(event->ticks.begin(), event->ticks.end(), out_ticks);
        return ok();
    });
}

// Writes 1 for an empty log and 0 otherwise.
extern "C" QV_API Status qv_event_log_is_empty(const EventLog *log, uint8_t *out) {
    return accessor(log, out, [](const EventLog &l) -> uint8_t { return l.core.empty() ? 1 : 0; });
}

extern "C" QV_API Status qv_event_log_len(const EventLog *log, size_t *out) {
    return accessor(log, out, [](const EventLog &l) { return l.core.size(); });
}

extern "C" QV_API Status qv_event_log_tier_count(const EventLog *log, size_t *out) {
    return accessor(log, out, [](const EventLog &l) { return l.core.tier_count(); });
}

extern "C" QV_API Status qv_event_log_first_event(const EventLog *log, size_t tier, size_t *out_index,
                                                  uint8_t *out_found) {
    return framed([&]() -> Status {
        if (log == nullptr || out_index == nullptr || out_found == nullptr) return null_pointer();
        // An invalid tier is a reported error, while a tier with no event is a success with found
        // set to 0.
        auto first = log->core.first_event(tier);
        QV_TRY(first);
        store_found(*first, out_index, out_found);
        return ok();
    });
}

// Finds the event in the given tier that follows index, storing found 0 when there is none.
extern "C" QV_API Status qv_event_log_next_event(const EventLog *log, size_t index, size_t tier,
                                                 size_t *out_index, uint8_t *out_found) {
    return framed([&]() -> Status {
        if (log == nullptr || out_index == nullptr || out_found == nullptr) return null_pointer();
        auto next = log->core.next_event(index, tier);
        QV_TRY(next);
        store_found(*next, out_index, out_found);
        return ok();
    });
}

// Copies the tier's events into three caller arrays of the tier's length: one index, one payload
// and one tick value per event.
extern "C" QV_API Status qv_event_log_compact_summary(const EventLog *log, size_t tier,
                                                      size_t *out_indices, uint64_t *out_payloads,
                                                      double *out_ticks, size_t capacity,
                                                      size_t *out_len) {
    return framed([&]() -> Status {
        if (log == nullptr || out_len == nullptr) return null_pointer();
        // The tier is checked first, and its length is the count every array must hold.
        auto length = log->core.tier_length(tier);
        QV_TRY(length);
        const size_t n = *length;
        // out_len gets n before the room check, so a call with capacity 0 and null arrays reports
        // the needed count.
        QV_CHECK(size_query(out_len, n, capacity, out_indices, out_payloads, out_ticks));
        // Three arrays written in step cannot share memory: refused before
        // any of them is written.
        if (OutputArray<size_t>::overlapping(out_indices, n, n, Input{out_payloads, n},
                                             Input{out_ticks, n}) ||
            OutputArray<uint64_t>::overlapping(out_payloads, n, n, Input{out_ticks, n}))
            return report_core_error(core::CoreError::invalid_argument(core::kSummaryOverlapRule));
        // The chain is written straight into the caller's arrays: its length
        // is known before the walk, so no temporary list is needed.
        if (n > 0) log->core.write_chain(tier, {out_indices, n}, {out_payloads, n}, {out_ticks, n});
        // When n is 0 nothing was written, and success is returned with out_len set to 0.
        return ok();
    });
}
