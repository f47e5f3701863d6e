#pragma once
// The record of one asynchronous (overlapped) read or write: the caller owns it and keeps it alive and
// untouched from the start of the operation until its completion has been collected, either through a
// completion queue or through the event the record names.
#include "platform/Sync.h"
#include "platform/SystemError.h"

#include <atomic>
#include <cstdint>

namespace Platform {

struct Overlapped {
    // Signalled by the backend when the operation completes; Invalid: no event is signalled.
    EventHandle event = EventHandle::Invalid;

    // Written by the backend only: kErrorIoPending while the operation is in flight, then its result.
    // Read through GetOverlappedResult, never directly.
    std::atomic<std::uint32_t> status{kErrorSuccess};
    std::atomic<std::uint32_t> transferred{0};

    // Clears the record before it is used again, naming the event to signal. Not while in flight.
    void Reset(EventHandle completionEvent = EventHandle::Invalid) {
        event = completionEvent;
        status.store(kErrorSuccess, std::memory_order_relaxed);
        transferred.store(0, std::memory_order_relaxed);
    }
};

} // namespace Platform
