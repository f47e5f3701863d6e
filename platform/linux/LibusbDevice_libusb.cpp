#include "LibusbDevice.h"

#include "LibusbErrors.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <chrono>

namespace Platform {
namespace Linux {

namespace {

// A blocking pipe transfer that the device never takes must not hold its caller for ever.
constexpr unsigned kBlockingTransferTimeoutMs = 5000;
// Bit 7 means device to host, both in an endpoint address and in a control request type: 0x81
// reads from endpoint 1, 0x01 writes to it.
constexpr std::uint8_t kDirectionIn = 0x80;
constexpr std::uint8_t kTransferTypeMask = 0x03;
// Finished transfers kept for reuse, so that the reads and writes of a running device allocate nothing:
// one per pipe in use, and the blocking writes and control requests of the GUI thread.
constexpr std::size_t kSpareTransfers = 8;

UsbPipeType PipeTypeOf(std::uint8_t attributes) {
    // Only the two lowest bits hold the transfer type; isochronous endpoints use higher ones too,
    // so 0x0D must be masked to 1 before it is compared.
    switch (attributes & kTransferTypeMask) {
    case LIBUSB_TRANSFER_TYPE_ISOCHRONOUS:
        return UsbPipeType::Isochronous;
    case LIBUSB_TRANSFER_TYPE_BULK:
        return UsbPipeType::Bulk;
    case LIBUSB_TRANSFER_TYPE_INTERRUPT:
        return UsbPipeType::Interrupt;
    default:
        return UsbPipeType::Control;
    }
}

} // namespace

void CCompletionSignal::Completed(Overlapped* record) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Notified under the lock: a waiter's condition variable lives only as long as its wait.
    for (Waiter* waiter : m_waiters) {
        // Only the address is compared and the record is not read, because its owner may already
        // have seen the result and reused or freed it. Several threads may wait for one record, so
        // the loop does not stop at the first match.
        if (waiter->record == record) {
            waiter->wake.notify_one();
        }
    }
}

std::uint32_t CCompletionSignal::Result(Overlapped* overlapped, std::uint32_t* transferred, bool wait) {
    if (overlapped == nullptr) {
        return kErrorInvalidParameter;
    }
    // The status is tested with the lock held, and Completed takes the same lock after the status
    // was stored. A completion is thus either seen here or finds the waiter already listed, and no
    // wake-up is lost.
    std::unique_lock<std::mutex> hold(m_lock);
    if (overlapped->status.load(std::memory_order_acquire) == kErrorIoPending) {
        if (!wait) {
            return kErrorIoIncomplete;
        }
        Waiter waiter;
        waiter.record = overlapped;
        m_waiters.push_back(&waiter);
        waiter.wake.wait(hold, [overlapped] {
            return overlapped->status.load(std::memory_order_acquire) != kErrorIoPending;
        });
        m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &waiter));
    }
    // The count is handed out for failed transfers too, so a cancelled or timed-out one can report
    // the bytes it moved.
    if (transferred != nullptr) {
        *transferred = overlapped->transferred.load(std::memory_order_relaxed);
    }
    return overlapped->status.load(std::memory_order_acquire);
}

CLibusbDevice::CLibusbDevice(libusb_device_handle* handle, libusb_device* device, std::wstring path,
                             std::uint32_t access, bool overlapped, ISync& sync, CCompletionSignal& signal,
                             const CLibusbCauses& causes)
    : m_handle(handle), m_device(device), m_path(std::move(path)), m_access(access), m_overlapped(overlapped),
      m_sync(sync), m_signal(signal), m_causes(causes) {
    libusb_config_descriptor* config = nullptr;
    // Without an active configuration the object exists but has no settings: pipe lookups fail and
    // Transfer answers kErrorInvalidParameter, while control transfers still work. The settings
    // are not changed after construction, so they are read without the lock.
    if (libusb_get_active_config_descriptor(m_device, &config) != LIBUSB_SUCCESS) {
        return;
    }
    for (std::uint8_t i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& itf = config->interface[i];
        for (int a = 0; a < itf.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = itf.altsetting[a];
            // Only interface 0 is claimed, so endpoints of other interfaces must not be offered as
            // pipes.
            if (alt.bInterfaceNumber != 0) {
                continue;
            }
            Setting setting;
            setting.descriptor.interfaceNumber = alt.bInterfaceNumber;
            setting.descriptor.alternateSetting = alt.bAlternateSetting;
            setting.descriptor.endpointCount = alt.bNumEndpoints;
            setting.descriptor.interfaceClass = alt.bInterfaceClass;
            setting.descriptor.interfaceSubClass = alt.bInterfaceSubClass;
            setting.descriptor.interfaceProtocol = alt.bInterfaceProtocol;
            setting.descriptor.interfaceString = alt.iInterface;
            for (std::uint8_t e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = alt.endpoint[e];
                setting.pipes.push_back(UsbPipeInfo{PipeTypeOf(endpoint.bmAttributes),
                                                    endpoint.bEndpointAddress, endpoint.wMaxPacketSize,
                                                    endpoint.bInterval});
            }
            m_settings.push_back(std::move(setting));
        }
    }
    libusb_free_config_descriptor(config);
}

CLibusbDevice::~CLibusbDevice() {
    // Returns at once if the device was closed before. It has to come first, since transfers still
    // in flight return to m_spare as they finish.
    Close();
    for (CPipeTransfer* pending : m_spare) {
        libusb_free_transfer(pending->transfer);
        delete pending;
    }
    libusb_unref_device(m_device);
}

std::uint32_t CLibusbDevice::InterfaceSetting(std::uint8_t alternate,
                                              UsbInterfaceDescriptor* descriptor) const {
    for (const Setting& setting : m_settings) {
        if (setting.descriptor.alternateSetting == alternate) {
            *descriptor = setting.descriptor;
            return kErrorSuccess;
        }
    }
    return kErrorNoMoreItems;
}

std::uint32_t CLibusbDevice::Pipe(std::uint8_t alternate, std::uint8_t index, UsbPipeInfo* pipe) const {
    for (const Setting& setting : m_settings) {
        if (setting.descriptor.alternateSetting == alternate) {
            // The index is the position in the descriptor, not the endpoint address. With
            // endpoints 0x81 and 0x02, index 1 gives 0x02 and index 2 ends the enumeration.
            if (index >= setting.pipes.size()) {
                return kErrorNoMoreItems;
            }
            *pipe = setting.pipes[index];
            return kErrorSuccess;
        }
    }
    return kErrorNoMoreItems;
}

bool CLibusbDevice::FindPipe(std::uint8_t pipeId, UsbPipeInfo* pipe) const {
    if (m_settings.empty()) {
        return false;
    }
    // Looks only at the first setting stored for interface 0, so an endpoint that exists just in
    // another alternate setting is not found.
    for (const UsbPipeInfo& candidate : m_settings.front().pipes) {
        if (candidate.pipeId == pipeId) {
            *pipe = candidate;
            return true;
        }
    }
    return false;
}

void CLibusbDevice::SetShortPacketTerminate(std::uint8_t pipeId, bool on) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (on) {
        m_shortPacketTerminate.insert(pipeId);
    } else {
        m_shortPacketTerminate.erase(pipeId);
    }
}

void CLibusbDevice::SetCompletionHook(IPipeCompletionHook* hook) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_hook = hook;
}

std::uint32_t CLibusbDevice::Transfer(std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t size,
                                      std::uint32_t* transferred, Overlapped* overlapped) {
    UsbPipeInfo pipe;
    if (!FindPipe(pipeId, &pipe) || (pipe.type != UsbPipeType::Bulk && pipe.type != UsbPipeType::Interrupt)) {
        return kErrorInvalidParameter;
    }
    CPipeTransfer* pending = TakeTransfer();
    if (pending == nullptr) {
        return kErrorNotEnoughMemory;
    }
    pending->owner = this;
    pending->record = overlapped;
    pending->event = overlapped != nullptr ? overlapped->event : EventHandle::Invalid;
    pending->pipe = pipeId;
    pending->blocking = overlapped == nullptr;
    const unsigned timeout = pending->blocking ? kBlockingTransferTimeoutMs : 0;
    const int length = static_cast<int>(size);
    if (pipe.type == UsbPipeType::Bulk) {
        libusb_fill_bulk_transfer(pending->transfer, m_handle, pipeId, buffer, length,
                                  &CLibusbDevice::OnTransferDone, pending, timeout);
    } else {
        libusb_fill_interrupt_transfer(pending->transfer, m_handle, pipeId, buffer, length,
                                       &CLibusbDevice::OnTransferDone, pending, timeout);
    }

    {
        std::lock_guard<std::mutex> hold(m_lock);
        if ((pipeId & kDirectionIn) == 0 && m_shortPacketTerminate.count(pipeId) != 0) {
            pending->transfer->flags |= LIBUSB_TRANSFER_ADD_ZERO_PACKET;
        }
        if (overlapped != nullptr) {
            pending->hook = m_hook;
        }
    }
    return Submit(pending, overlapped, transferred);
}

std::uint32_t CLibusbDevice::ControlTransfer(const UsbSetupPacket& setup, std::uint8_t* data,
                                             unsigned timeoutMs, std::uint32_t* transferred) {
    const bool in = (setup.requestType & kDirectionIn) != 0;
    // libusb sends the setup packet from the head of the transfer's buffer, the data after it.
    std::vector<std::uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + setup.length);
    libusb_fill_control_setup(buffer.data(), setup.requestType, setup.request, setup.value, setup.index,
                              setup.length);
    if (!in && setup.length != 0) {
        std::copy(data, data + setup.length, buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE);
    }
    CPipeTransfer* pending = TakeTransfer();
    if (pending == nullptr) {
        return kErrorNotEnoughMemory;
    }
    pending->owner = this;
    pending->blocking = true;
    // libusb takes the transfer length from the setup packet already in the buffer, so that must
    // be filled in first. For a setup.length of 18 the buffer is 8 + 18 = 26 bytes. The local
    // buffer may be used because Submit returns only when libusb is done with it.
    libusb_fill_control_transfer(pending->transfer, m_handle, buffer.data(), &CLibusbDevice::OnTransferDone,
                                 pending, timeoutMs);
    std::uint32_t count = 0;
    const std::uint32_t status = Submit(pending, nullptr, &count);
    // The count covers the data alone, without the 8 setup bytes. After a failure data stays
    // untouched, though the count is still reported.
    if (status == kErrorSuccess && in) {
        std::copy(buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE,
                  buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE + count, data);
    }
    if (transferred != nullptr) {
        *transferred = count;
    }
    return status;
}

std::uint32_t CLibusbDevice::Submit(CPipeTransfer* pending, Overlapped* overlapped,
                                    std::uint32_t* transferred) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_closed) {
        ReleaseTransferLocked(pending);
        return kErrorInvalidHandle;
    }
    if (overlapped != nullptr && overlapped->status.load(std::memory_order_acquire) == kErrorIoPending) {
        // The record still belongs to the operation in flight on it.
        ReleaseTransferLocked(pending);
        return kErrorBusy;
    }
    if (overlapped != nullptr) {
        overlapped->transferred.store(0, std::memory_order_relaxed);
        overlapped->status.store(kErrorIoPending, std::memory_order_release);
    }
    const int submitted = libusb_submit_transfer(pending->transfer);
    if (submitted != LIBUSB_SUCCESS) {
        const std::uint32_t error = m_causes.Error("submit transfer", submitted);
        if (overlapped != nullptr) {
            overlapped->status.store(error, std::memory_order_release);
        }
        ReleaseTransferLocked(pending);
        return error;
    }
    m_inFlight.push_back(pending);
    if (!pending->blocking) {
        return kErrorIoPending;
    }
    // The completion arrives on the event thread, which forgets the transfer before it wakes this wait.
    m_changed.wait(hold, [pending] { return pending->done; });
    const std::uint32_t status = pending->status;
    if (transferred != nullptr) {
        *transferred = pending->transferred;
    }
    ReleaseTransferLocked(pending);
    return status;
}

CLibusbDevice::CPipeTransfer* CLibusbDevice::TakeTransfer() {
    CPipeTransfer* pending = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_spare.empty()) {
            pending = m_spare.back();
            m_spare.pop_back();
        }
    }
    if (pending == nullptr) {
        pending = new CPipeTransfer;
        pending->transfer = libusb_alloc_transfer(0);
        if (pending->transfer == nullptr) {
            delete pending;
            return nullptr;
        }
    }
    libusb_transfer* transfer = pending->transfer;
    *pending = CPipeTransfer();
    pending->transfer = transfer;
    // The libusb fill functions leave the flags alone, so a reused transfer would otherwise carry
    // the zero-packet flag of an earlier write into a read.
    pending->transfer->flags = 0;
    pending->owner = this;
    return pending;
}

void CLibusbDevice::ReleaseTransferLocked(CPipeTransfer* pending) {
    if (m_spare.size() < kSpareTransfers) {
        m_spare.push_back(pending);
        return;
    }
    libusb_free_transfer(pending->transfer);
    delete pending;
}

void LIBUSB_CALL CLibusbDevice::OnTransferDone(libusb_transfer* transfer) {
    auto* pending = static_cast<CPipeTransfer*>(transfer->user_data);
    pending->owner->Finish(*pending);
}

void CLibusbDevice::Finish(CPipeTransfer& pending) {
    Overlapped* record = nullptr;
    EventHandle event = EventHandle::Invalid;
    IPipeCompletionHook* hook = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        record = pending.record;
        event = pending.event;
        hook = pending.hook;
    }
    const std::uint32_t status = m_causes.TransferError("transfer", pending.transfer->status);
    const auto count = static_cast<std::uint32_t>(pending.transfer->actual_length);
    if (record != nullptr) {
        record->transferred.store(count, std::memory_order_relaxed);
        record->status.store(status, std::memory_order_release);
        if (event != EventHandle::Invalid) {
            m_sync.SetEvent(event);
        }
        m_signal.Completed(record);
        // On this thread, before the transfer is forgotten: Cancel and Close wait for this call too, so
        // no hook runs for a transfer that they have ended once they return.
        if (hook != nullptr) {
            hook->OnPipeCompleted(pending.pipe, record);
        }
    }
    std::unique_lock<std::mutex> hold(m_lock);
    m_inFlight.erase(std::find(m_inFlight.begin(), m_inFlight.end(), &pending));
    if (pending.blocking) {
        pending.status = status;
        pending.transferred = count;
        pending.done = true;
        m_changed.notify_all();
        return;
    }
    m_changed.notify_all();
    // libusb no longer touches a transfer once its callback has run to here.
    ReleaseTransferLocked(&pending);
}

void CLibusbDevice::Cancel(std::uint8_t pipeId, bool all) {
    std::unique_lock<std::mutex> hold(m_lock);
    auto concerned = [pipeId, all](const CPipeTransfer* pending) { return all || pending->pipe == pipeId; };
    for (CPipeTransfer* pending : m_inFlight) {
        if (concerned(pending)) {
            // This only asks for cancellation; the transfer ends later through its callback.
            // Finish needs m_lock to change the list, so the loop can walk it undisturbed.
            libusb_cancel_transfer(pending->transfer);
        }
    }
    // The wait lets go of m_lock, without which Finish could not remove anything. Other pipes are
    // not waited for: with 0x81 given, a write pending on 0x01 goes on.
    m_changed.wait(hold, [this, &concerned] {
        for (const CPipeTransfer* pending : m_inFlight) {
            if (concerned(pending)) {
                return false;
            }
        }
        return true;
    });
}

void CLibusbDevice::Close() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_closed) {
            return;
        }
        // Set before Cancel, so that Submit refuses newcomers and the list can only shrink while
        // Cancel waits. The block ends here because Cancel takes the same lock, which is not
        // recursive.
        m_closed = true;
    }
    Cancel(0, true);
    // Comes after the last completion, since transfers in flight still use the handle and the
    // interface.
    libusb_release_interface(m_handle, 0);
    libusb_close(m_handle);
}

} // namespace Linux
} // namespace Platform
