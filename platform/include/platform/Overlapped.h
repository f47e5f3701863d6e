#pragma once
// The record of one asynchronous (overlapped) read or write.
//
// The lifetime rule, for every backend and every caller: an operation owns its record, the event the
// record names and its buffer from the moment it is started until its completion has been collected
// (through a completion queue, or GetOverlappedResult after the event), whether it completed, failed or
// was cancelled. Cancelling (CancelIo, AbortPipe, closing the file or freeing the interface) only asks
// for the completion; it does not end the ownership. Until the completion is collected the caller
// neither reuses, clears nor frees the record, closes its event nor frees or refills the buffer; a
// backend refuses to start an operation on a record still in flight (kErrorBusy).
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

    // Clears the record before it is used again, naming the event to signal. A record still in flight
    // is left as it is (false): the backend then refuses the operation it was meant for.
    bool Reset(EventHandle completionEvent = EventHandle::Invalid) {
        if (status.load(std::memory_order_acquire) == kErrorIoPending) {
            return false;
        }
        event = completionEvent;
        status.store(kErrorSuccess, std::memory_order_relaxed);
        transferred.store(0, std::memory_order_relaxed);
        return true;
    }
};

} // namespace Platform
