// The I/O threads: the completion thread and the event-listener thread of the maker's driver, and the
// thread of each open device of the generic driver. They only collect completions, copy them to the
// slot's stream (which posts them to the GUI thread), and ask the GUI thread to start the next read.
#include "brok/USB/USBMan.h"

#include "platform/MakerDriver.h"

#include <array>
#include <chrono>
#include <exception>
#include <thread>

namespace Brok {
namespace USB {

namespace {

// Positions in the wait of a generic-driver device's thread.
enum WinUsbWait : std::size_t {
    // These values are indexes into the handles array of WinUsbThread, so both must keep the same
    // order.
    kWaitStop = 0,
    kWaitInterrupt = 1,
    kWaitBulkIn = 2,
    kWaitBulkOut = 3,
    kWaitCount = 4
};

} // namespace

// The counter is raised before the permission is checked, while StopCallbacks withdraws the
// permission before it reads the counter. So either this call sees the ban, or StopCallbacks sees
// the call and waits for it.
template <class Call> void CUSBMan::CallStream(DeviceSlot& slot, Call&& call) {
    slot.callbacksInProgress.fetch_add(1);
    if (slot.callbacksAllowed.load()) {
        if (IStreamCallback* callback = slot.callback.load()) {
            call(*callback);
        }
    }
    slot.callbacksInProgress.fetch_sub(1);
}

// Once this returns, no callback is running and none starts until OpenPort allows them again. It
// must not be reached from inside a stream callback: that call's own count would keep the loop
// turning forever.
void CUSBMan::StopCallbacks(DeviceSlot& slot) {
    slot.callbacksAllowed.store(false);
    while (slot.callbacksInProgress.load() != 0) {
        std::this_thread::yield();
    }
}

// The order matters: if the signal came first, a waiter in AwaitWriteSlot could wake, still find
// the write pending and go back to waiting with the signal used up.
void CUSBMan::EndWrite(DeviceSlot& slot) {
    slot.writePending.store(false);
    m_platform.Sync().SetEvent(slot.writeDone);
}

// Reading continues only as long as each completed read leads to this message. If it cannot be
// posted, the chain ends, and the stream is told so.
void CUSBMan::PostNextRead(DeviceSlot& slot) {
    const std::uint32_t error = m_platform.Notifications().PostWindowMessage(
        m_window, Platform::WindowMessage{kNextReadMessage, slot.number, 0});
    if (error != Platform::kErrorSuccess) {
        CallStream(slot, [error](IStreamCallback& callback) {
            callback.OnStreamError(USBResult(kUSBPostMessageFailed, error));
        });
    }
}

namespace {

// A stop event that cannot be signalled is tried this many times this far apart.
constexpr int kStopSignalAttempts = 1000;
// With 1000 attempts 1 ms apart, the retries go on for about a second or more.
constexpr auto kStopSignalRetry = std::chrono::milliseconds(1);

// Counts a completion of the slot as taken once the completion thread is done with it.
class CCompletionTaken {
public:
    explicit CCompletionTaken(DeviceSlot& slot) : m_slot(slot) {}
    // As a destructor this also runs when the block is left by continue, and after EndWrite.
    // ClosePort therefore stops waiting only when the thread no longer touches the slot for this
    // completion.
    ~CCompletionTaken() { m_slot.completionsOwed.fetch_sub(1); }
    // A copy would lower the count a second time for the same completion.
    CCompletionTaken(const CCompletionTaken&) = delete;
    CCompletionTaken& operator=(const CCompletionTaken&) = delete;

private:
    DeviceSlot& m_slot;
};

} // namespace

// Tries repeatedly because a caller such as ReleaseWinUsb then joins the thread, which ends its
// wait through this event.
void CUSBMan::SignalStop(Platform::EventHandle stop) {
    Platform::ISync& sync = m_platform.Sync();
    for (int attempt = 0; attempt < kStopSignalAttempts; ++attempt) {
        if (sync.SetEvent(stop) == Platform::kErrorSuccess) {
            return;
        }
        std::this_thread::sleep_for(kStopSignalRetry);
    }
}

// Serves the slots of the maker's driver from one queue. The packet's key gives the slot, and the
// address of its overlapped structure tells whether a read, an asynchronous write or a blocking
// write has completed.
void CUSBMan::IOCompletionThread() {
    Platform::ICompletionQueues& queues = m_platform.CompletionQueues();
    Platform::IDeviceFiles& files = m_platform.DeviceFiles();
    for (;;) {
        Platform::CompletionPacket packet;
        const std::uint32_t waited =
            queues.GetQueuedCompletion(m_completionQueue, Platform::kInfinite, &packet);
        // A packet without an overlapped structure belongs to no transfer. It ends the thread if
        // it carries the stop key; otherwise, as after a failed wait, the loop goes on.
        if (packet.overlapped == nullptr) {
            if (waited == Platform::kErrorSuccess && packet.key == kStopCompletionKey) {
                return;
            }
            continue;
        }
        DeviceSlot* found =
            packet.key < m_slots.size() ? m_slots[static_cast<std::size_t>(packet.key)].get() : nullptr;
        if (found == nullptr) {
            continue;
        }
        DeviceSlot& slot = *found;
        std::uint32_t bytes = 0;
        if (packet.overlapped == &slot.readOverlapped) {
            const CCompletionTaken taken(slot);
            // Cleared even when closing, since CancelPendingIO watches this flag for the end of
            // the flushed read. It must also precede the request for the next read, which
            // ReadAsync would otherwise refuse.
            slot.readPending.store(false);
            const std::uint32_t status =
                files.GetOverlappedResult(slot.file.load(), packet.overlapped, &bytes, true);
            // The first read after opening may fail while the device settles; it counts as a success.
            const USBResult result = status == Platform::kErrorSuccess || slot.opening.load()
                                         ? USBResult(kUSBSuccess, 0)
                                         : USBResult(kUSBReadFailed, status);
            if (slot.closing.load()) {
                continue;
            }
            // An empty read is not passed to the stream, but if it counts as a success the next
            // read is still requested. That is how reading survives a failed first read.
            if (bytes > 0) {
                const std::uint8_t* data = slot.readBuffer.get();
                CallStream(slot, [&](IStreamCallback& callback) { callback.OnData(result, data, bytes); });
            }
            if (!result.IsSuccess()) {
                continue;
            }
            PostNextRead(slot);
        } else if (packet.overlapped == &slot.writeOverlapped ||
                   packet.overlapped == &slot.syncWriteOverlapped) {
            const CCompletionTaken taken(slot);
            const bool blocking = packet.overlapped == &slot.syncWriteOverlapped;
            const std::uint32_t status =
                files.GetOverlappedResult(slot.file.load(), packet.overlapped, &bytes, true);
            const USBResult result = status == Platform::kErrorSuccess ? USBResult(kUSBSuccess, 0)
                                                                       : USBResult(kUSBWriteFailed, status);
            // Read before EndWrite, because the next WriteAsync may replace both values as soon as
            // the slot is free.
            const std::uint64_t cookie = blocking ? 0 : slot.writeCookie.load();
            const int sequence = blocking ? -1 : slot.writeSequence.load();
            if (!slot.closing.load()) {
                CallStream(slot, [&](IStreamCallback& callback) {
                    callback.OnWriteDone(result, bytes, cookie, sequence);
                });
            }
            // A blocking write never claimed the pending flag, so clearing it here could free the
            // slot while an asynchronous write is still using its buffer.
            if (!blocking) {
                EndWrite(slot);
            }
        } else {
            CallStream(slot, [](IStreamCallback& callback) {
                callback.OnStreamError(USBResult(kUSBNoMatchingOverlapped, 0));
            });
        }
    }
}

// The stop event takes position 0 and shifts the slots by one: index 3 means m_slots[2]. This
// needs m_slotEvents to be in slot order. A failed wait is reported and ends the listening for all
// slots.
void CUSBMan::EventListenerThread() {
    std::vector<Platform::EventHandle> handles;
    handles.push_back(m_listenerStop);
    handles.insert(handles.end(), m_slotEvents.begin(), m_slotEvents.end());
    Platform::ISync& sync = m_platform.Sync();
    for (;;) {
        std::size_t index = 0;
        const std::uint32_t error =
            sync.WaitForAny(handles.data(), handles.size(), Platform::kInfinite, &index);
        if (error != Platform::kErrorSuccess) {
            m_callback->OnUSBError(USBResult(kUSBWaitFailed, error));
            return;
        }
        if (index == 0) {
            return;
        }
        ReadEventChannel(*m_slots[index - 1]);
    }
}

// One signal may stand for several packets, so it reads until the driver returns zero bytes. While
// callbacks are stopped, packets are still taken out but not delivered.
void CUSBMan::ReadEventChannel(DeviceSlot& slot) {
    Platform::IDeviceFiles& files = m_platform.DeviceFiles();
    std::array<std::uint8_t, kEventPacketBytes> packet{};
    for (;;) {
        std::uint32_t returned = 0;
        const std::uint32_t error =
            files.DeviceIoControl(slot.file.load(), Platform::kIoctlReadEventPacket, nullptr, 0,
                                  packet.data(), kEventPacketBytes, &returned);
        if (error != Platform::kErrorSuccess) {
            CallStream(slot, [error](IStreamCallback& callback) {
                callback.OnEventData(USBResult(kUSBInterruptReadFailed, error), nullptr, 0);
            });
            return;
        }
        if (returned == 0) {
            return;
        }
        bool delivered = true;
        CallStream(slot, [&](IStreamCallback& callback) {
            // The exception is caught inside the call so that CallStream still lowers its counter;
            // otherwise StopCallbacks would wait forever.
            try {
                callback.OnEventData(USBResult(kUSBSuccess, 0), packet.data(), kEventPacketBytes);
            } catch (const std::exception&) {
                delivered = false;
                callback.OnEventData(USBResult(kUSBInterruptReadFailed, 0), nullptr, 0);
            }
        });
        if (!delivered) {
            return;
        }
    }
}

void CUSBMan::WinUsbThread(int slotNumber) {
    DeviceSlot& slot = *m_slots[static_cast<std::size_t>(slotNumber)];
    Platform::ISync& sync = m_platform.Sync();
    Platform::IWinUsb& winUsb = m_platform.WinUsb();
    ReadInterruptPipe(slot);
    const std::array<Platform::EventHandle, kWaitCount> handles = {slot.stopEvent, slot.interruptPipe.event,
                                                                   slot.bulkIn.event, slot.bulkOut.event};
    for (;;) {
        std::size_t index = 0;
        if (sync.WaitForAny(handles.data(), handles.size(), Platform::kInfinite, &index) !=
            Platform::kErrorSuccess) {
            return;
        }
        std::uint32_t bytes = 0;
        switch (index) {
        case kWaitInterrupt: {
            sync.ResetEvent(handles[index]);
            const std::uint32_t status =
                winUsb.GetOverlappedResult(slot.winUsb, &slot.interruptPipe.overlapped, &bytes, true);
            if (status == Platform::kErrorSuccess && bytes >= 1 && bytes <= kEventPacketBytes) {
                const std::uint8_t* data = slot.interruptBuffer.data();
                CallStream(slot, [&](IStreamCallback& callback) {
                    callback.OnEventData(USBResult(kUSBSuccess, 0), data, bytes);
                });
            }
            ReadInterruptPipe(slot);
            break;
        }
        case kWaitBulkIn: {
            sync.ResetEvent(handles[index]);
            // A write that completed meanwhile is reported first, so that the next write (which the reply
            // read here may prompt) need not wait for it.
            std::size_t signalled = 0;
            if (sync.WaitForAny(&handles[kWaitBulkOut], 1, 0, &signalled) == Platform::kErrorSuccess) {
                sync.ResetEvent(handles[kWaitBulkOut]);
                CollectWinUsbWrite(slot);
            }
            CollectWinUsbRead(slot);
            break;
        }
        case kWaitBulkOut:
            sync.ResetEvent(handles[index]);
            CollectWinUsbWrite(slot);
            break;
        case kWaitStop:
        default:
            return;
        }
    }
}

void CUSBMan::CollectWinUsbRead(DeviceSlot& slot) {
    slot.readPending.store(false);
    std::uint32_t bytes = 0;
    const std::uint32_t status =
        m_platform.WinUsb().GetOverlappedResult(slot.winUsb, &slot.bulkIn.overlapped, &bytes, true);
    if (slot.closing.load() || status != Platform::kErrorSuccess) {
        return;
    }
    if (bytes > 0) {
        const std::uint8_t* data = slot.readBuffer.get();
        CallStream(slot, [&](IStreamCallback& callback) {
            callback.OnData(USBResult(kUSBSuccess, 0), data, bytes);
        });
    }
    PostNextRead(slot);
}

void CSlotCompletionHook::OnPipeCompleted(std::uint8_t, Platform::Overlapped* overlapped) {
    m_manager.OnBulkCompleted(m_slot, overlapped);
}

// The backend tells of the completions in the order they happened, one at a time, so the write a reply
// answers is reported before the reply, as the WinUSB thread reports them. The blocking write's and the
// interrupt pipe's records name events of their own, which their waiters see.
void CUSBMan::OnBulkCompleted(DeviceSlot& slot, Platform::Overlapped* overlapped) {
    if (overlapped == &slot.bulkIn.overlapped) {
        CollectWinUsbRead(slot);
    } else if (overlapped == &slot.bulkOut.overlapped) {
        CollectWinUsbWrite(slot);
    }
}

// Called on the device's own thread after the write event was signalled and cleared. EndWrite runs
// even when closing, since the query that flushes the read waits for the pending flag to clear.
void CUSBMan::CollectWinUsbWrite(DeviceSlot& slot) {
    std::uint32_t bytes = 0;
    const std::uint32_t status =
        m_platform.WinUsb().GetOverlappedResult(slot.winUsb, &slot.bulkOut.overlapped, &bytes, true);
    const USBResult result =
        status == Platform::kErrorSuccess ? USBResult(kUSBSuccess, 0) : USBResult(kUSBWriteFailed, status);
    if (!slot.closing.load()) {
        const std::uint64_t cookie = slot.writeCookie.load();
        const int sequence = slot.writeSequence.load();
        CallStream(slot,
                   [&](IStreamCallback& callback) { callback.OnWriteDone(result, bytes, cookie, sequence); });
    }
    EndWrite(slot);
}

// Starts the next interrupt read, delivering at once those that complete immediately, and returns
// when one is pending. Each round clears the event first, so a read already handled here is not
// collected a second time by WinUsbThread.
void CUSBMan::ReadInterruptPipe(DeviceSlot& slot) {
    Platform::ISync& sync = m_platform.Sync();
    Platform::IWinUsb& winUsb = m_platform.WinUsb();
    for (;;) {
        slot.interruptPipe.overlapped.Reset(slot.interruptPipe.event);
        sync.ResetEvent(slot.interruptPipe.event);
        std::uint32_t bytes = 0;
        const std::uint32_t status =
            winUsb.ReadPipe(slot.winUsb, slot.interruptPipe.id, slot.interruptBuffer.data(),
                            kEventPacketBytes, &bytes, &slot.interruptPipe.overlapped);
        if (status != Platform::kErrorSuccess) {
            // Pending: the thread collects it. Any other failure ends the interrupt reading silently.
            return;
        }
        if (bytes >= 1 && bytes <= kEventPacketBytes) {
            const std::uint8_t* data = slot.interruptBuffer.data();
            CallStream(slot, [&](IStreamCallback& callback) {
                callback.OnEventData(USBResult(kUSBSuccess, 0), data, bytes);
            });
        }
    }
}

} // namespace USB
} // namespace Brok
