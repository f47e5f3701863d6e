// Per-slot I/O: opening and closing a device, starting reads and writes, on both kinds of driver.
#include "brok/USB/USBMan.h"

#include "brok/USB/WriteSequence.h"
#include "platform/MakerDriver.h"
#include "platform/UsbInterfaceClasses.h"
#include "tarn/BitStream.h"
#include "tarn/Crc16.h"
#include "tarn/Port.h"
#include "tarn/Protocol/Ctrl/CtrlMessages.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace Brok {
namespace USB {

namespace {

// After the first read of a device of the maker's driver is started, the device settles this long; a
// failure of that read meanwhile does not stop the reading.
constexpr auto kOpeningSettleTime = std::chrono::milliseconds(50);
// Writes wait at most this long for the slot's previous asynchronous write to complete. Should the wait
// itself fail, they look again after a step.
constexpr auto kWriteWaitLimit = std::chrono::milliseconds(100);
constexpr auto kWriteWaitStep = std::chrono::milliseconds(1);
// A blocking write on the maker's driver is polled this often, and given up after this long.
constexpr auto kSyncWritePoll = std::chrono::milliseconds(10);
constexpr auto kSyncWriteLimit = std::chrono::milliseconds(4999);
// Writes on the generic driver are cancelled by the driver after this long, so that no write can hold a
// pipe without limit. Reads wait for the instrument as long as it takes: the protocols time replies.
constexpr std::uint32_t kWriteTransferTimeoutMs = 5000;
constexpr std::uint32_t kNoTransferTimeout = 0;
// At close, a pending read is flushed by a version query: the reply is awaited this many times this long.
constexpr int kFlushWaitLooks = 100;
constexpr auto kFlushWaitStep = std::chrono::milliseconds(5);
constexpr unsigned kFlushBufferSize = 1024;
// At open, at most this many stale event packets are drained.
constexpr int kMaxDrainedPackets = 1024;
// At close, the completions of the transfers the closed file ended are awaited this many times this long.
constexpr int kCompletionWaitLooks = 200;
constexpr auto kCompletionWaitStep = std::chrono::milliseconds(1);

// Starts one transfer of the maker's driver, counted as owed to the completion thread unless it could
// not start (then no completion follows).
template <class Start> std::uint32_t StartCounted(DeviceSlot& slot, Start&& start) {
    // The count goes up before the start, because the completion thread may take the completion,
    // and lower the count, before start() has even returned. Counting afterwards would let the
    // number drop below zero and let ClosePort stop waiting too early.
    slot.completionsOwed.fetch_add(1);
    const std::uint32_t status = start();
    if (status != Platform::kErrorSuccess && status != Platform::kErrorIoPending) {
        slot.completionsOwed.fetch_sub(1);
    }
    return status;
}

// The control protocol's version query, in the frame format, into buffer; returns its length.
std::uint32_t EncodeVersionQuery(std::uint8_t* buffer, std::uint32_t size) {
    Tarn::CBitStreamO out(buffer, size * 8);
    out.SetPos(32);
    out.Write32(Tarn::Protocol::Ctrl::kProtocolId);
    out.Write32(Tarn::Protocol::Ctrl::kProtocolVersion);
    out.Write32(Tarn::Protocol::Ctrl::MsgId::kQryVersion);
    const std::uint32_t length = out.GetPos() / 8 + Tarn::Port::kFrameTrailerSize;
    // The length has to be in place before the checksum is computed, since the checksum runs over
    // everything ahead of the trailer, the length field included.
    out.WriteAt(0, length, 32);
    out.Write16(Tarn::Crc16(buffer, length - Tarn::Port::kFrameTrailerSize));
    return length;
}

// Lays the handle out as eight bytes, lowest byte first, whatever the width of a handle on the
// platform. A handle of 0x1234 becomes 34 12 followed by six zero bytes. Registering and
// unregistering both use this form, so the driver is given the same bytes each time.
std::array<std::uint8_t, 8> HandleBytes(Platform::EventHandle event) {
    std::array<std::uint8_t, 8> bytes{};
    auto value = static_cast<std::uint64_t>(event);
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return bytes;
}

} // namespace

// The interface class of the slot decides which driver's calls are used for it. It must therefore
// stay unchanged while the device is open; ResetSlot clears it only after the WinUSB side has been
// released.
bool CUSBMan::IsWinUsb(const DeviceSlot& slot) const {
    return slot.interfaceClass == Platform::kWinUsbInterfaceClass;
}

void CUSBMan::CloseFile(DeviceSlot& slot) {
    // Before the file: a registration left behind would name a closed handle.
    if (slot.removalNotice != Platform::FileNotificationHandle::Invalid) {
        m_platform.Notifications().UnregisterFileNotification(slot.removalNotice);
        slot.removalNotice = Platform::FileNotificationHandle::Invalid;
    }
    const Platform::FileHandle file = slot.file.exchange(Platform::FileHandle::Invalid);
    if (file != Platform::FileHandle::Invalid) {
        m_platform.DeviceFiles().CloseDeviceFile(file);
    }
}

bool CUSBMan::OpenPort(int slotNumber, IStreamCallback* callback, bool startReading) {
    DeviceSlot* found = SlotOf(slotNumber);
    if (found == nullptr || found->path.empty()) {
        throw XUSBException(kUSBOpenFailed, Platform::kErrorInvalidParameter);
    }
    DeviceSlot& slot = *found;
    slot.callback.store(callback);
    slot.callbacksAllowed.store(true);

    Platform::FileHandle file = Platform::FileHandle::Invalid;
    const std::uint32_t error = m_platform.DeviceFiles().OpenDeviceFile(
        slot.path, Platform::kAccessRead | Platform::kAccessWrite, true, &file);
    if (error != Platform::kErrorSuccess) {
        StopCallbacks(slot);
        if (error == Platform::kErrorAccessDenied) {
            SetBusy(slotNumber, true);
            m_callback->OnDeviceError(slotNumber, USBResult(kUSBDeviceLocked, error));
            throw XUSBException(kUSBDeviceLocked, 0);
        }
        throw XUSBException(kUSBOpenFailed, error);
    }
    slot.file.store(file);
    // So that a driver change or a removal asked for elsewhere finds the device let go instead of held.
    // Without the registration the device still works; such a change then waits for a restart.
    if (m_platform.Notifications().RegisterFileNotification(m_window, file, &slot.removalNotice) !=
        Platform::kErrorSuccess) {
        slot.removalNotice = Platform::FileNotificationHandle::Invalid;
    }

    // Whatever fails from here on closes the file again, so that the device is not left held.
    try {
        slot.winUsb = Platform::WinUsbHandle::Invalid;
        if (IsWinUsb(slot)) {
            OpenWinUsb(slot);
        } else if (slot.hasEventChannel) {
            OpenEventChannel(slot);
        }
        slot.open.store(true);
        slot.closing.store(false);
        slot.writePending.store(false);
        const bool readWasPending = slot.readPending.exchange(false);
        if (!startReading) {
            return readWasPending;
        }
        if (IsWinUsb(slot)) {
            return ReadAsync(slotNumber, slot.readBuffer.get(), kSlotBufferSize);
        }
        slot.opening.store(true);
        const std::uint32_t attached =
            m_platform.CompletionQueues().AttachFile(m_completionQueue, file, slot.number);
        if (attached != Platform::kErrorSuccess) {
            throw XUSBException(kUSBCompletionPortFailed, attached);
        }
        ReadAsync(slotNumber, slot.readBuffer.get(), kSlotBufferSize);
        std::this_thread::sleep_for(kOpeningSettleTime);
        slot.opening.store(false);
        return false;
    } catch (const XUSBException&) {
        slot.closing.store(true);
        StopCallbacks(slot);
        if (IsWinUsb(slot)) {
            ReleaseWinUsb(slot);
        } else if (slot.hasEventChannel && slot.open.load()) {
            const auto bytes = HandleBytes(m_slotEvents[slot.number]);
            m_platform.DeviceFiles().DeviceIoControl(file, Platform::kIoctlUnregisterEvent, bytes.data(),
                                                     static_cast<std::uint32_t>(bytes.size()), nullptr, 0,
                                                     nullptr);
        }
        CloseFile(slot);
        slot.open.store(false);
        slot.opening.store(false);
        slot.readPending.store(false);
        slot.writePending.store(false);
        throw;
    }
}

void CUSBMan::OpenWinUsb(DeviceSlot& slot) {
    Platform::IWinUsb& winUsb = m_platform.WinUsb();
    Platform::ISync& sync = m_platform.Sync();
    std::uint32_t error = winUsb.Initialize(slot.file.load(), &slot.winUsb);
    if (error != Platform::kErrorSuccess) {
        slot.winUsb = Platform::WinUsbHandle::Invalid;
        throw XUSBException(kUSBOpenFailed, error);
    }
    Platform::UsbInterfaceDescriptor descriptor;
    error = winUsb.QueryInterfaceSettings(slot.winUsb, 0, &descriptor);
    if (error != Platform::kErrorSuccess) {
        throw XUSBException(kUSBOpenFailed, error);
    }
    slot.interruptPipe.id = 0;
    slot.bulkIn.id = 0;
    slot.bulkOut.id = 0;
    for (std::uint8_t i = 0; i < descriptor.endpointCount; ++i) {
        Platform::UsbPipeInfo pipe;
        error = winUsb.QueryPipe(slot.winUsb, 0, i, &pipe);
        if (error != Platform::kErrorSuccess) {
            throw XUSBException(kUSBOpenFailed, error);
        }
        switch (pipe.type) {
        case Platform::UsbPipeType::Interrupt:
            slot.interruptPipe.id = pipe.pipeId;
            break;
        case Platform::UsbPipeType::Bulk:
            ((pipe.pipeId & 0x80) != 0 ? slot.bulkIn : slot.bulkOut).id = pipe.pipeId;
            break;
        case Platform::UsbPipeType::Control:
        case Platform::UsbPipeType::Isochronous:
            break;
        }
    }
    if (slot.interruptPipe.id == 0 || slot.bulkIn.id == 0 || slot.bulkOut.id == 0) {
        throw XUSBException(kUSBOpenFailed, Platform::kErrorNotFound);
    }
    for (PipeState* pipe : {&slot.interruptPipe, &slot.bulkIn, &slot.bulkOut}) {
        error = sync.CreateEventObject(true, false, &pipe->event);
        if (error != Platform::kErrorSuccess) {
            throw XUSBException(kUSBOpenFailed, error);
        }
    }
    error = sync.CreateEventObject(true, false, &slot.syncWriteEvent);
    if (error != Platform::kErrorSuccess) {
        throw XUSBException(kUSBOpenFailed, error);
    }
    error = sync.CreateEventObject(false, false, &slot.stopEvent);
    if (error != Platform::kErrorSuccess) {
        throw XUSBException(kUSBOpenFailed, error);
    }
    // Where a thread of the backend sees the completions, it hands them on itself: one wake-up fewer for
    // every transfer than through the events and this slot's thread.
    error = winUsb.SetCompletionHook(slot.winUsb, slot.completionHook.get());
    if (error != Platform::kErrorSuccess && error != Platform::kErrorNotSupported) {
        throw XUSBException(kUSBOpenFailed, error);
    }
    slot.hooked = error == Platform::kErrorSuccess;
    const int number = slot.number;
    error = sync.StartThread(
        Platform::ThreadPriority::Normal, [this, number] { WinUsbThread(number); }, &slot.winUsbThread);
    if (error != Platform::kErrorSuccess) {
        throw XUSBException(kUSBOpenFailed, error);
    }
    SetPipePolicies(slot);
}

void CUSBMan::SetPipePolicies(DeviceSlot& slot) {
    struct Policy {
        std::uint8_t pipe;
        std::uint32_t policy;
        std::uint32_t value;
        std::uint32_t length;
    };
    const Policy policies[] = {
        // Every frame ends its transfer, also one whose length is a multiple of the packet size.
        {slot.bulkOut.id, Platform::kPipePolicyShortPacketTerminate, 1, 1},
        {slot.bulkOut.id, Platform::kPipePolicyTransferTimeout, kWriteTransferTimeoutMs, 4},
        {slot.bulkIn.id, Platform::kPipePolicyTransferTimeout, kNoTransferTimeout, 4},
        {slot.interruptPipe.id, Platform::kPipePolicyTransferTimeout, kNoTransferTimeout, 4},
        // A stalled IN pipe would otherwise refuse every later read until the device is reopened.
        {slot.bulkIn.id, Platform::kPipePolicyAutoClearStall, 1, 1},
        {slot.interruptPipe.id, Platform::kPipePolicyAutoClearStall, 1, 1},
        // Reads go through the driver's queue: one frame per read, of any length.
        {slot.bulkIn.id, Platform::kPipePolicyRawIo, 0, 1},
        {slot.interruptPipe.id, Platform::kPipePolicyRawIo, 0, 1},
    };
    for (const Policy& policy : policies) {
        std::uint8_t value[4] = {};
        for (std::uint32_t i = 0; i < policy.length; ++i) {
            value[i] = static_cast<std::uint8_t>(policy.value >> (8 * i));
        }
        const std::uint32_t error =
            m_platform.WinUsb().SetPipePolicy(slot.winUsb, policy.pipe, policy.policy, policy.length, value);
        if (error != Platform::kErrorSuccess) {
            throw XUSBException(kUSBOpenFailed, error);
        }
    }
}

void CUSBMan::ReleaseWinUsb(DeviceSlot& slot) {
    Platform::ISync& sync = m_platform.Sync();
    Platform::IWinUsb& winUsb = m_platform.WinUsb();
    if (slot.winUsbThread) {
        SignalStop(slot.stopEvent);
        slot.winUsbThread->Join();
        slot.winUsbThread.reset();
    }
    if (slot.winUsb != Platform::WinUsbHandle::Invalid) {
        for (PipeState* pipe : {&slot.interruptPipe, &slot.bulkIn, &slot.bulkOut}) {
            if (pipe->id != 0) {
                winUsb.AbortPipe(slot.winUsb, pipe->id);
            }
        }
    }
    // Freeing the interface collects the aborted transfers, which still signal their events: the events
    // are closed only after it.
    if (slot.winUsb != Platform::WinUsbHandle::Invalid) {
        winUsb.Free(slot.winUsb);
        slot.winUsb = Platform::WinUsbHandle::Invalid;
    }
    // No hook call runs any more: Free returned after the last.
    slot.hooked = false;
    for (Platform::EventHandle* event : {&slot.stopEvent, &slot.interruptPipe.event, &slot.bulkIn.event,
                                         &slot.bulkOut.event, &slot.syncWriteEvent}) {
        if (*event != Platform::EventHandle::Invalid) {
            sync.CloseEvent(*event);
            *event = Platform::EventHandle::Invalid;
        }
    }
    slot.interruptPipe.id = 0;
    slot.bulkIn.id = 0;
    slot.bulkOut.id = 0;
}

// Empties the driver's queue before registering the event, so that packets from before this
// opening do not reach the new stream. The event registered is the one EventListenerThread waits
// on for this slot number.
void CUSBMan::OpenEventChannel(DeviceSlot& slot) {
    Platform::IDeviceFiles& files = m_platform.DeviceFiles();
    std::array<std::uint8_t, kEventPacketBytes> packet{};
    for (int drained = 0; drained < kMaxDrainedPackets; ++drained) {
        std::uint32_t returned = 0;
        const std::uint32_t error =
            files.DeviceIoControl(slot.file.load(), Platform::kIoctlReadEventPacket, nullptr, 0,
                                  packet.data(), kEventPacketBytes, &returned);
        if (error != Platform::kErrorSuccess) {
            throw XUSBException(kUSBInterruptReadFailed, error);
        }
        // A result of zero bytes means the queue is empty. If packets keep coming, the loop ends
        // at its limit and the event is registered all the same.
        if (returned == 0) {
            break;
        }
    }
    const auto bytes = HandleBytes(m_slotEvents[slot.number]);
    const std::uint32_t error =
        files.DeviceIoControl(slot.file.load(), Platform::kIoctlRegisterEvent, bytes.data(),
                              static_cast<std::uint32_t>(bytes.size()), nullptr, 0, nullptr);
    if (error != Platform::kErrorSuccess) {
        throw XUSBException(kUSBRegisterEventFailed, error);
    }
}

bool CUSBMan::ReadAsync(int slotNumber, std::uint8_t* buffer, unsigned size) {
    DeviceSlot* found = SlotOf(slotNumber);
    if (found == nullptr || found->file.load() == Platform::FileHandle::Invalid) {
        throw XUSBException(kUSBReadFailed, Platform::kErrorInvalidHandle);
    }
    DeviceSlot& slot = *found;
    if (slot.readPending.exchange(true)) {
        throw XUSBException(kUSBReadAlreadyPending, 0);
    }
    std::uint32_t bytes = 0;
    std::uint32_t status = Platform::kErrorSuccess;
    if (IsWinUsb(slot)) {
        slot.bulkIn.overlapped.Reset(slot.hooked ? Platform::EventHandle::Invalid : slot.bulkIn.event);
        m_platform.Sync().ResetEvent(slot.bulkIn.event);
        status = m_platform.WinUsb().ReadPipe(slot.winUsb, slot.bulkIn.id, buffer, size, &bytes,
                                              &slot.bulkIn.overlapped);
    } else {
        slot.readOverlapped.Reset();
        status = StartCounted(slot, [&] {
            return m_platform.DeviceFiles().ReadFile(slot.file.load(), buffer, size, &bytes,
                                                     &slot.readOverlapped);
        });
    }
    if (status != Platform::kErrorSuccess && status != Platform::kErrorIoPending) {
        slot.readPending.store(false);
        throw XUSBException(kUSBReadFailed, status);
    }
    return true;
}

// Waits until no asynchronous write is pending and returns false at the limit. With claim set, it
// also takes the slot in the same atomic step, so two writers cannot both go on; without it, the
// flag is only looked at.
bool CUSBMan::AwaitWriteSlot(DeviceSlot& slot, bool claim) {
    const auto deadline = std::chrono::steady_clock::now() + kWriteWaitLimit;
    for (;;) {
        // This must be set anew in each round, because a failed compare_exchange_strong overwrites
        // it with the value it found.
        bool idle = false;
        if (claim ? slot.writePending.compare_exchange_strong(idle, true) : !slot.writePending.load()) {
            return true;
        }
        // The remaining time is rounded up below, so 0.4 ms left becomes a wait of 1 ms instead of
        // a zero wait that would spin until the deadline.
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // The I/O thread clears write pending, then signals writeDone: a signal left over from an earlier
        // write only makes this look once more.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        std::size_t index = 0;
        const std::uint32_t waited = m_platform.Sync().WaitForAny(
            &slot.writeDone, 1, static_cast<std::uint32_t>(left.count()), &index);
        if (waited != Platform::kErrorSuccess && waited != Platform::kErrorWaitTimeout) {
            std::this_thread::sleep_for(kWriteWaitStep);
        }
    }
}

int CUSBMan::WriteAsync(int slotNumber, const std::uint8_t* data, std::size_t size, std::uint64_t cookie) {
    DeviceSlot* found = SlotOf(slotNumber);
    if (found == nullptr || !found->open.load() || found->file.load() == Platform::FileHandle::Invalid) {
        throw XUSBException(kUSBWriteFailed, Platform::kErrorDeviceNotConnected);
    }
    DeviceSlot& slot = *found;
    if (size > kSlotBufferSize) {
        throw XUSBException(kUSBWriteFailed, 0);
    }
    if (!AwaitWriteSlot(slot, true)) {
        throw XUSBException(kUSBWriteFailed, Platform::kErrorSemTimeout);
    }
    slot.writeCookie.store(cookie);
    const int sequence = NextWriteSequence();
    slot.writeSequence.store(sequence);
    if (size != 0) {
        std::memcpy(slot.writeBuffer.get(), data, size);
    }
    std::uint32_t bytes = 0;
    std::uint32_t status = Platform::kErrorSuccess;
    const auto count = static_cast<std::uint32_t>(size);
    if (IsWinUsb(slot)) {
        slot.bulkOut.overlapped.Reset(slot.hooked ? Platform::EventHandle::Invalid : slot.bulkOut.event);
        m_platform.Sync().ResetEvent(slot.bulkOut.event);
        status = m_platform.WinUsb().WritePipe(slot.winUsb, slot.bulkOut.id, slot.writeBuffer.get(), count,
                                               &bytes, &slot.bulkOut.overlapped);
    } else {
        slot.writeOverlapped.Reset();
        status = StartCounted(slot, [&] {
            return m_platform.DeviceFiles().WriteFile(slot.file.load(), slot.writeBuffer.get(), count, &bytes,
                                                      &slot.writeOverlapped);
        });
    }
    if (status != Platform::kErrorSuccess && status != Platform::kErrorIoPending) {
        slot.writePending.store(false);
        throw XUSBException(kUSBWriteFailed, status);
    }
    return sequence;
}

unsigned CUSBMan::WriteSync(int slotNumber, const std::uint8_t* data, unsigned size) {
    DeviceSlot* found = SlotOf(slotNumber);
    if (found == nullptr || found->file.load() == Platform::FileHandle::Invalid) {
        throw XUSBException(kUSBWriteFailed, Platform::kErrorDeviceNotConnected);
    }
    DeviceSlot& slot = *found;
    if (!AwaitWriteSlot(slot, false)) {
        throw XUSBException(kUSBWriteFailed, Platform::kErrorSemTimeout);
    }
    if (IsWinUsb(slot)) {
        return WriteSyncWinUsb(slot, data, size);
    }
    std::uint32_t bytes = 0;
    Platform::IDeviceFiles& files = m_platform.DeviceFiles();
    slot.syncWriteOverlapped.Reset();
    std::uint32_t status = StartCounted(slot, [&] {
        return files.WriteFile(slot.file.load(), data, size, &bytes, &slot.syncWriteOverlapped);
    });
    if (status == Platform::kErrorSuccess) {
        return bytes;
    }
    if (status != Platform::kErrorIoPending) {
        throw XUSBException(kUSBWriteFailed, status);
    }
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        status = files.GetOverlappedResult(slot.file.load(), &slot.syncWriteOverlapped, &bytes, false);
        if (status == Platform::kErrorSuccess) {
            return bytes;
        }
        if (status != Platform::kErrorIoIncomplete) {
            throw XUSBException(kUSBWriteFailed, status);
        }
        if (std::chrono::steady_clock::now() - started > kSyncWriteLimit) {
            throw XUSBException(kUSBWriteFailed, Platform::kErrorSemTimeout);
        }
        std::this_thread::sleep_for(kSyncWritePoll);
    }
}

unsigned CUSBMan::WriteSyncWinUsb(DeviceSlot& slot, const std::uint8_t* data, unsigned size) {
    Platform::IWinUsb& winUsb = m_platform.WinUsb();
    Platform::ISync& sync = m_platform.Sync();
    // Overlapped, so that a write the device never takes blocks the GUI thread only up to the bound.
    slot.syncWriteOverlapped.Reset(slot.syncWriteEvent);
    sync.ResetEvent(slot.syncWriteEvent);
    std::uint32_t bytes = 0;
    std::uint32_t status =
        winUsb.WritePipe(slot.winUsb, slot.bulkOut.id, data, size, &bytes, &slot.syncWriteOverlapped);
    if (status == Platform::kErrorIoPending) {
        std::size_t index = 0;
        const auto limit = static_cast<std::uint32_t>(kSyncWriteLimit.count());
        const std::uint32_t waited = sync.WaitForAny(&slot.syncWriteEvent, 1, limit, &index);
        if (waited != Platform::kErrorSuccess) {
            winUsb.AbortPipe(slot.winUsb, slot.bulkOut.id);
        }
        // The record and the caller's data belong to the write until its completion, aborted or not,
        // has been collected.
        status = winUsb.GetOverlappedResult(slot.winUsb, &slot.syncWriteOverlapped, &bytes, true);
        if (status != Platform::kErrorSuccess && waited != Platform::kErrorSuccess) {
            throw XUSBException(kUSBWriteFailed,
                                waited == Platform::kErrorWaitTimeout ? Platform::kErrorSemTimeout : waited);
        }
    }
    if (status != Platform::kErrorSuccess || bytes == 0) {
        throw XUSBException(kUSBWriteFailed, status);
    }
    return bytes;
}

// Ends what is still running while the I/O threads are alive, for it is they who clear the pending
// flags. The write is ended first, because the query sent below has to wait in WriteSync until no
// asynchronous write is pending.
void CUSBMan::CancelPendingIO(int slotNumber) {
    DeviceSlot* found = SlotOf(slotNumber);
    if (found == nullptr) {
        return;
    }
    DeviceSlot& slot = *found;
    if (slot.writePending.load()) {
        if (IsWinUsb(slot)) {
            m_platform.WinUsb().AbortPipe(slot.winUsb, slot.bulkOut.id);
        } else {
            m_platform.DeviceFiles().CancelIo(slot.file.load());
        }
    }
    if (!slot.readPending.load()) {
        return;
    }
    // The read can only end with a transfer from the instrument: ask it something it always answers.
    std::uint8_t query[kFlushBufferSize] = {};
    const std::uint32_t length = EncodeVersionQuery(query, kFlushBufferSize);
    // A failed query must not stop the close, so the exception is dropped and the read is left to
    // the later steps.
    try {
        if (WriteSync(slotNumber, query, length) == length) {
            for (int look = 0; look < kFlushWaitLooks && slot.readPending.load(); ++look) {
                std::this_thread::sleep_for(kFlushWaitStep);
            }
        }
    } catch (const XUSBException&) {
    }
}

// Does nothing for a port that is not open, so it can be called twice. Closing is set first, so
// that the reply to the flushing query is collected but neither delivered nor followed by another
// read.
void CUSBMan::ClosePort(int slotNumber) {
    DeviceSlot* found = SlotOf(slotNumber);
    if (found == nullptr || !found->open.load() || found->file.load() == Platform::FileHandle::Invalid) {
        return;
    }
    DeviceSlot& slot = *found;
    slot.closing.store(true);
    StopCallbacks(slot);
    // This has to come before the WinUSB thread is stopped, since that thread must still collect
    // the flushed read and clear its flag.
    if (slot.readPending.load() || slot.writePending.load()) {
        CancelPendingIO(slotNumber);
    }
    // A failure to unregister is reported only after the file is closed, so that the device is not held.
    std::uint32_t unregisterError = Platform::kErrorSuccess;
    if (IsWinUsb(slot)) {
        ReleaseWinUsb(slot);
    } else if (slot.hasEventChannel) {
        const auto bytes = HandleBytes(m_slotEvents[slot.number]);
        unregisterError = m_platform.DeviceFiles().DeviceIoControl(
            slot.file.load(), Platform::kIoctlUnregisterEvent, bytes.data(),
            static_cast<std::uint32_t>(bytes.size()), nullptr, 0, nullptr);
    }
    CloseFile(slot);
    // Completions taken after the slot is opened again would clear the new transfers' pending
    // flags, hence the wait. Only transfers of the maker's driver are counted, so a WinUSB slot
    // normally passes straight through.
    for (int look = 0; look < kCompletionWaitLooks && slot.completionsOwed.load() > 0; ++look) {
        std::this_thread::sleep_for(kCompletionWaitStep);
    }
    slot.open.store(false);
    slot.opening.store(false);
    slot.readPending.store(false);
    slot.writePending.store(false);
    // After this failure the slot is emptied, path included, so OpenPort refuses it until a path
    // is set again.
    if (unregisterError != Platform::kErrorSuccess) {
        ResetSlot(slotNumber);
        throw XUSBException(kUSBUnregisterEventFailed, unregisterError);
    }
}

// Puts the slot back to its unused state. The WinUSB part is recognised by its thread and handle
// rather than by the interface class, so it is also released when only partly set up, and this
// happens before the class is cleared.
void CUSBMan::ResetSlot(int slotNumber) {
    DeviceSlot* found = SlotOf(slotNumber);
    if (found == nullptr) {
        return;
    }
    DeviceSlot& slot = *found;
    StopCallbacks(slot);
    if (slot.winUsbThread || slot.winUsb != Platform::WinUsbHandle::Invalid) {
        ReleaseWinUsb(slot);
    }
    CloseFile(slot);
    slot.path.clear();
    slot.interfaceClass = Platform::Guid{};
    slot.open.store(false);
    slot.opening.store(false);
    slot.readPending.store(false);
    slot.writePending.store(false);
    slot.closing.store(false);
    slot.hasEventChannel = false;
    slot.identifyRefused = false;
    slot.writeCookie.store(0);
    slot.writeSequence.store(-1);
    slot.info.reset();
}

} // namespace USB
} // namespace Brok
