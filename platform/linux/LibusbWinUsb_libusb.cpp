// The generic driver's operations on a device opened through libusb.
#include "LibusbBackend.h"

#include "platform/SystemError.h"

#include <algorithm>

namespace Platform {
namespace Linux {

namespace {

// Descriptors and vendor requests are answered by the device at once; a device that does not answer
// within this time is not working.
constexpr unsigned kControlTransferTimeoutMs = 5000;
// The top bit means device to host both in an endpoint address and in a setup packet's request
// type: pipe 0x81 is read, pipe 0x01 is written.
constexpr std::uint8_t kDirectionIn = 0x80;
// The length field of a setup packet has 16 bits. Without this limit a capacity of 0x10000 would
// be cut to 0.
constexpr std::uint32_t kMaxControlLength = 0xFFFF;

} // namespace

CLibusbWinUsb::CLibusbWinUsb(CLibusbDeviceFiles& files, CCompletionSignal& signal)
    : m_files(files), m_signal(signal) {}

// Resolves in two steps, from handle to file id and from file id to device. m_lock is released
// before CLibusbDeviceFiles takes its own lock, so the two are not held together. A handle whose
// file has been closed is still in m_handles, but the second step then reports
// kErrorInvalidHandle.
std::shared_ptr<CLibusbDevice> CLibusbWinUsb::Find(WinUsbHandle handle, std::uint32_t* error) {
    FileHandle file = FileHandle::Invalid;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_handles.find(static_cast<std::uint64_t>(handle));
        if (it == m_handles.end()) {
            *error = kErrorInvalidHandle;
            return nullptr;
        }
        file = it->second;
    }
    return m_files.Find(file, error);
}

// The new handle stores the file's id, not the device, so it does not keep the file open. Each
// call adds a handle of its own, even for the same file, and such handles share one device with
// its hook and transfers.
std::uint32_t CLibusbWinUsb::Initialize(FileHandle file, WinUsbHandle* handle) {
    if (handle == nullptr) {
        return kErrorInvalidParameter;
    }
    std::uint32_t error = kErrorSuccess;
    std::shared_ptr<CLibusbDevice> device = m_files.Find(file, &error);
    if (!device) {
        return error;
    }
    // The access must be exactly read and write: a file opened with one of them missing, or with
    // further bits, is refused, as is one not opened for overlapped use.
    if (!device->IsOverlapped() || device->Access() != (kAccessRead | kAccessWrite)) {
        return kErrorInvalidHandle;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    const std::uint64_t id = m_nextHandle++;
    m_handles.emplace(id, file);
    *handle = static_cast<WinUsbHandle>(id);
    return kErrorSuccess;
}

// The handle is erased first, so that no later call can reach the device through it; then the hook
// is cleared and the transfers are cancelled. The file stays open until CloseDeviceFile.
std::uint32_t CLibusbWinUsb::Free(WinUsbHandle handle) {
    FileHandle file = FileHandle::Invalid;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_handles.find(static_cast<std::uint64_t>(handle));
        if (it == m_handles.end()) {
            return kErrorInvalidHandle;
        }
        file = it->second;
        m_handles.erase(it);
    }
    std::uint32_t error = kErrorSuccess;
    // If the file was closed before its handle was freed, there is nothing left to cancel, and the
    // call still succeeds.
    if (std::shared_ptr<CLibusbDevice> device = m_files.Find(file, &error)) {
        // No transfer started from here on names the hook, and the cancel waits for the ones that do.
        device->SetCompletionHook(nullptr);
        device->Cancel(0, true);
    }
    return kErrorSuccess;
}

std::uint32_t CLibusbWinUsb::GetDescriptor(WinUsbHandle handle, std::uint8_t type, std::uint8_t index,
                                           std::uint16_t language, std::uint8_t* buffer,
                                           std::uint32_t capacity, std::uint32_t* transferred) {
    std::uint32_t error = kErrorSuccess;
    std::shared_ptr<CLibusbDevice> device = Find(handle, &error);
    if (!device) {
        return error;
    }
    if (buffer == nullptr && capacity != 0) {
        return kErrorInvalidParameter;
    }
    // The value field carries the descriptor type in its high byte and the index in its low byte:
    // type 3 with index 2 gives 0x0302. A capacity of 70000 asks for 65535 bytes.
    const UsbSetupPacket setup{LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_STANDARD | LIBUSB_RECIPIENT_DEVICE,
                               LIBUSB_REQUEST_GET_DESCRIPTOR, static_cast<std::uint16_t>((type << 8) | index),
                               language, static_cast<std::uint16_t>(std::min(capacity, kMaxControlLength))};
    return device->ControlTransfer(setup, buffer, kControlTransferTimeoutMs, transferred);
}

// Reads and writes treat a length that exceeds the buffer differently: a read is shortened to fit,
// a write is refused.
std::uint32_t CLibusbWinUsb::ControlTransfer(WinUsbHandle handle, const UsbSetupPacket& setup,
                                             std::uint8_t* buffer, std::uint32_t capacity,
                                             std::uint32_t* transferred) {
    std::uint32_t error = kErrorSuccess;
    std::shared_ptr<CLibusbDevice> device = Find(handle, &error);
    if (!device) {
        return error;
    }
    UsbSetupPacket sent = setup;
    if ((setup.requestType & kDirectionIn) != 0) {
        // The device must not be asked for more than the buffer holds: a length of 64 with a
        // capacity of 18 is sent as 18, and a null buffer makes it 0. The cast loses nothing, as
        // the result is at most setup.length.
        sent.length = static_cast<std::uint16_t>(
            std::min<std::uint32_t>(setup.length, buffer == nullptr ? 0 : capacity));
    } else if (setup.length > capacity || (buffer == nullptr && setup.length != 0)) {
        // A write is not shortened, because the device would get a request other than the one the
        // caller built. A length of 64 with a capacity of 18 fails here; a request without data
        // may have a null buffer.
        return kErrorInvalidParameter;
    }
    return device->ControlTransfer(sent, buffer, kControlTransferTimeoutMs, transferred);
}

std::uint32_t CLibusbWinUsb::QueryInterfaceSettings(WinUsbHandle handle, std::uint8_t alternate,
                                                    UsbInterfaceDescriptor* descriptor) {
    if (descriptor == nullptr) {
        return kErrorInvalidParameter;
    }
    std::uint32_t error = kErrorSuccess;
    std::shared_ptr<CLibusbDevice> device = Find(handle, &error);
    return device ? device->InterfaceSetting(alternate, descriptor) : error;
}

std::uint32_t CLibusbWinUsb::QueryPipe(WinUsbHandle handle, std::uint8_t alternate, std::uint8_t pipeIndex,
                                       UsbPipeInfo* pipe) {
    if (pipe == nullptr) {
        return kErrorInvalidParameter;
    }
    std::uint32_t error = kErrorSuccess;
    std::shared_ptr<CLibusbDevice> device = Find(handle, &error);
    return device ? device->Pipe(alternate, pipeIndex, pipe) : error;
}

// Checks the pipe and the value for every policy, but acts only on
// kPipePolicyShortPacketTerminate. Other policies are accepted and have no effect.
std::uint32_t CLibusbWinUsb::SetPipePolicy(WinUsbHandle handle, std::uint8_t pipeId, std::uint32_t policy,
                                           std::uint32_t valueLength, const void* value) {
    std::uint32_t error = kErrorSuccess;
    std::shared_ptr<CLibusbDevice> device = Find(handle, &error);
    if (!device) {
        return error;
    }
    UsbPipeInfo pipe;
    if (!device->FindPipe(pipeId, &pipe) || value == nullptr || valueLength == 0) {
        return kErrorInvalidParameter;
    }
    if (policy == kPipePolicyShortPacketTerminate) {
        // This policy concerns writes, so a pipe that is read, such as 0x81, is refused.
        if ((pipeId & kDirectionIn) != 0) {
            return kErrorInvalidParameter;
        }
        // Only the first byte of value is read, so a valueLength of 1 is enough.
        device->SetShortPacketTerminate(pipeId, *static_cast<const std::uint8_t*>(value) != 0);
    }
    return kErrorSuccess;
}

std::uint32_t CLibusbWinUsb::ReadPipe(WinUsbHandle handle, std::uint8_t pipeId, std::uint8_t* buffer,
                                      std::uint32_t size, std::uint32_t* transferred,
                                      Overlapped* overlapped) {
    std::uint32_t error = kErrorSuccess;
    std::shared_ptr<CLibusbDevice> device = Find(handle, &error);
    if (!device) {
        return error;
    }
    // The direction is checked before anything is submitted, since Transfer serves both directions
    // and gets it only through pipeId. A null buffer is accepted only for a read of 0 bytes.
    if ((pipeId & kDirectionIn) == 0 || (buffer == nullptr && size != 0)) {
        return kErrorInvalidParameter;
    }
    return device->Transfer(pipeId, buffer, size, transferred, overlapped);
}

std::uint32_t CLibusbWinUsb::WritePipe(WinUsbHandle handle, std::uint8_t pipeId, const std::uint8_t* data,
                                       std::uint32_t size, std::uint32_t* transferred,
                                       Overlapped* overlapped) {
    std::uint32_t error = kErrorSuccess;
    std::shared_ptr<CLibusbDevice> device = Find(handle, &error);
    if (!device) {
        return error;
    }
    // The mirror of the check in ReadPipe: the direction bit must be clear, and null data is
    // accepted only for a write of 0 bytes.
    if ((pipeId & kDirectionIn) != 0 || (data == nullptr && size != 0)) {
        return kErrorInvalidParameter;
    }
    // libusb takes one buffer for both directions; a write only reads from it.
    return device->Transfer(pipeId, const_cast<std::uint8_t*>(data), size, transferred, overlapped);
}

// The handle is not looked up, so the result of a transfer can still be collected after Free has
// removed its handle.
std::uint32_t CLibusbWinUsb::GetOverlappedResult(WinUsbHandle, Overlapped* overlapped,
                                                 std::uint32_t* transferred, bool wait) {
    return m_signal.Result(overlapped, transferred, wait);
}

std::uint32_t CLibusbWinUsb::AbortPipe(WinUsbHandle handle, std::uint8_t pipeId) {
    std::uint32_t error = kErrorSuccess;
    std::shared_ptr<CLibusbDevice> device = Find(handle, &error);
    if (!device) {
        return error;
    }
    UsbPipeInfo pipe;
    // Only the pipe's existence matters here; the details filled into pipe are not used.
    if (!device->FindPipe(pipeId, &pipe)) {
        return kErrorInvalidParameter;
    }
    device->Cancel(pipeId, false);
    return kErrorSuccess;
}

// The hook is set on the device, not on the handle: handles of the same file share it, a later
// call replaces it, and Free on any of them clears it.
std::uint32_t CLibusbWinUsb::SetCompletionHook(WinUsbHandle handle, IPipeCompletionHook* hook) {
    std::uint32_t error = kErrorSuccess;
    std::shared_ptr<CLibusbDevice> device = Find(handle, &error);
    if (!device) {
        return error;
    }
    device->SetCompletionHook(hook);
    return kErrorSuccess;
}

} // namespace Linux
} // namespace Platform
