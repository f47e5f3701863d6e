// The generic driver's operations on the virtual bus.
#include "VirtualBus.h"

#include <algorithm>

namespace Platform {
namespace Virtual {

namespace {

// Bit 7 set means device to host. The clear type and recipient bits mean a standard request to the
// device itself.
constexpr std::uint8_t kRequestTypeStandardIn = 0x80;
constexpr std::uint8_t kGetDescriptor = 6;
// The same bit marks direction in a request type and in an endpoint address, so this mask serves
// both the control and the pipe checks.
constexpr std::uint8_t kDirectionIn = 0x80;
constexpr std::uint8_t kVendorInterfaceClass = 0xFF;

} // namespace

// Resolves in two steps: the handle gives a file id, and the id gives the File through
// LiveFileLocked. The caller must hold m_mutex and pass a non-null error, which is written here
// when the handle is unknown.
CVirtualBus::File* CVirtualBus::FileOfWinUsbLocked(WinUsbHandle handle, std::uint32_t* error) {
    auto it = m_winUsb.find(static_cast<std::uint64_t>(handle));
    if (it == m_winUsb.end()) {
        *error = kErrorInvalidHandle;
        return nullptr;
    }
    return LiveFileLocked(it->second, error);
}

// Makes a new WinUSB handle that stands for an already opened file. The fault check comes before
// the argument checks and the lock, as in the other calls here, so an injected fault is returned
// even when the arguments are bad.
std::uint32_t CVirtualBus::Initialize(FileHandle file, WinUsbHandle* handle) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::WinUsbInitialize)) {
        return fault;
    }
    if (handle == nullptr) {
        return kErrorInvalidParameter;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::uint32_t error = kErrorSuccess;
    File* opened = LiveFileLocked(static_cast<std::uint64_t>(file), &error);
    if (opened == nullptr) {
        return error;
    }
    if (opened->device->config.driver != VirtualDriver::WinUsb) {
        return kErrorInvalidFunction;
    }
    // Access must equal read plus write exactly. A file opened for reading alone, or without
    // overlapped mode, is turned away as a bad handle, not as a bad parameter.
    if (!opened->overlapped || opened->access != (kAccessRead | kAccessWrite)) {
        return kErrorInvalidHandle;
    }
    const std::uint64_t id = m_nextHandle++;
    // The map holds the file's id, not a pointer to it, so each later call looks the file up again
    // instead of relying on an address that may be gone. Calling Initialize twice on one file
    // gives two handles to the same File.
    m_winUsb.emplace(id, static_cast<std::uint64_t>(file));
    *handle = static_cast<WinUsbHandle>(id);
    return kErrorSuccess;
}

// Looks the handle up directly instead of through FileOfWinUsbLocked, so a handle can still be
// freed when its file entry no longer exists.
std::uint32_t CVirtualBus::Free(WinUsbHandle handle) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::WinUsbFree)) {
        return fault;
    }
    // A unique_lock, not a lock_guard, because the lock object itself is handed to
    // AwaitHookCallsLocked at the end.
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = m_winUsb.find(static_cast<std::uint64_t>(handle));
    if (it == m_winUsb.end()) {
        return kErrorInvalidHandle;
    }
    // Copied out because the map entry is erased below, while the id is still needed for the final
    // wait.
    const std::uint64_t fileId = it->second;
    m_hooks.erase(it->first);
    auto file = m_files.find(fileId);
    if (file != m_files.end()) {
        // AbortPipe passes a pipe id as the last argument. Here no single pipe is meant, so -1 is
        // passed, a value that no 8-bit pipe id can have.
        FailPendingLocked(file->second, kErrorOperationAborted, -1);
    }
    m_winUsbEvents.erase(it->first);
    m_winUsb.erase(it);
    // Comes last, after the hook, the events and the handle are out of the maps, so the handle can
    // no longer be found by the time this waits.
    AwaitHookCallsLocked(lock, fileId);
    return kErrorSuccess;
}

// Builds the standard GET_DESCRIPTOR request and sends it through ControlInLocked, the same path
// that ControlTransfer uses.
std::uint32_t CVirtualBus::GetDescriptor(WinUsbHandle handle, std::uint8_t type, std::uint8_t index,
                                         std::uint16_t language, std::uint8_t* buffer, std::uint32_t capacity,
                                         std::uint32_t* transferred) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::WinUsbGetDescriptor, type)) {
        return fault;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::uint32_t error = kErrorSuccess;
    File* opened = FileOfWinUsbLocked(handle, &error);
    if (opened == nullptr) {
        return error;
    }
    // The value field carries the type in its high byte and the index in its low byte: type 3 with
    // index 2 gives 0x0302. The length field has 16 bits, so a capacity of 70000 is sent as 65535
    // instead of wrapping to 4464.
    const UsbSetupPacket setup{kRequestTypeStandardIn, kGetDescriptor,
                               static_cast<std::uint16_t>((type << 8) | index), language,
                               static_cast<std::uint16_t>(std::min<std::uint32_t>(capacity, 0xFFFF))};
    // With a null buffer the room is 0 whatever the capacity says. A negative result means the
    // request failed; any other is the byte count.
    const int got = ControlInLocked(*opened->device, setup, buffer, buffer == nullptr ? 0 : capacity);
    if (got < 0) {
        return kErrorGenFailure;
    }
    if (transferred != nullptr) {
        *transferred = static_cast<std::uint32_t>(got);
    }
    return kErrorSuccess;
}

std::uint32_t CVirtualBus::ControlTransfer(WinUsbHandle handle, const UsbSetupPacket& setup,
                                           std::uint8_t* buffer, std::uint32_t capacity,
                                           std::uint32_t* transferred) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::WinUsbControlTransfer, setup.request)) {
        return fault;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::uint32_t error = kErrorSuccess;
    File* opened = FileOfWinUsbLocked(handle, &error);
    if (opened == nullptr) {
        return error;
    }
    // Only device-to-host requests are carried. A host-to-device request is refused before it
    // reaches the device.
    if ((setup.requestType & kDirectionIn) == 0) {
        return kErrorNotSupported;
    }
    // The smaller of the requested length and the real buffer space counts: a length of 18 with a
    // capacity of 8 leaves room for 8 bytes. A null buffer leaves none.
    const std::size_t room = std::min<std::size_t>(setup.length, buffer == nullptr ? 0 : capacity);
    const int got = ControlInLocked(*opened->device, setup, buffer, room);
    if (got < 0) {
        return kErrorGenFailure;
    }
    if (transferred != nullptr) {
        *transferred = static_cast<std::uint32_t>(got);
    }
    return kErrorSuccess;
}

std::uint32_t CVirtualBus::QueryInterfaceSettings(WinUsbHandle handle, std::uint8_t alternate,
                                                  UsbInterfaceDescriptor* descriptor) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::WinUsbQueryInterfaceSettings, alternate)) {
        return fault;
    }
    if (descriptor == nullptr) {
        return kErrorInvalidParameter;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::uint32_t error = kErrorSuccess;
    File* opened = FileOfWinUsbLocked(handle, &error);
    if (opened == nullptr) {
        return error;
    }
    // The interface has alternate setting 0 and no other. The "no more items" code lets a caller
    // that counts upwards stop normally.
    if (alternate != 0) {
        return kErrorNoMoreItems;
    }
    const Device& device = *opened->device;
    *descriptor = UsbInterfaceDescriptor{};
    // The descriptor was cleared just above, so fields not set here stay at their defaults and
    // nothing from the caller's memory remains.
    descriptor->interfaceNumber = static_cast<std::uint8_t>(device.config.interfaceNumber);
    descriptor->endpointCount = static_cast<std::uint8_t>(device.model->Endpoints().size());
    descriptor->interfaceClass = kVendorInterfaceClass;
    return kErrorSuccess;
}

std::uint32_t CVirtualBus::QueryPipe(WinUsbHandle handle, std::uint8_t alternate, std::uint8_t pipeIndex,
                                     UsbPipeInfo* pipe) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::WinUsbQueryPipe, pipeIndex)) {
        return fault;
    }
    if (pipe == nullptr) {
        return kErrorInvalidParameter;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::uint32_t error = kErrorSuccess;
    File* opened = FileOfWinUsbLocked(handle, &error);
    if (opened == nullptr) {
        return error;
    }
    const auto endpoints = opened->device->model->Endpoints();
    // Pipe indexes start at 0. With three endpoints 0 to 2 are valid, and 3 gives the code that
    // ends an enumeration.
    if (alternate != 0 || pipeIndex >= endpoints.size()) {
        return kErrorNoMoreItems;
    }
    const VirtualEndpoint& endpoint = endpoints[pipeIndex];
    *pipe = UsbPipeInfo{endpoint.type, endpoint.address, endpoint.maxPacketSize, 0};
    return kErrorSuccess;
}

// Checks the pipe and the value, then records the policy as a number on the device. A rejected
// call changes neither the file nor the device.
std::uint32_t CVirtualBus::SetPipePolicy(WinUsbHandle handle, std::uint8_t pipeId, std::uint32_t policy,
                                         std::uint32_t valueLength, const void* value) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::WinUsbSetPipePolicy, pipeId)) {
        return fault;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::uint32_t error = kErrorSuccess;
    File* opened = FileOfWinUsbLocked(handle, &error);
    if (opened == nullptr) {
        return error;
    }
    // A packet size of 0 is how an endpoint address that the device does not have shows up here
    // and in the pipe transfers.
    if (PacketSizeLocked(*opened->device, pipeId) == 0 || value == nullptr || valueLength == 0) {
        return kErrorInvalidParameter;
    }
    // The system's rules: each policy has its value size, and some apply to one direction only.
    const bool in = (pipeId & kDirectionIn) != 0;
    // Reading byte by byte means that the caller's value needs no particular alignment.
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    std::uint32_t number = 0;
    switch (policy) {
    case kPipePolicyShortPacketTerminate:
        if (in || valueLength != 1) {
            return kErrorInvalidParameter;
        }
        // Kept on the opened file as well as in the policy table. There is one flag per file, not
        // one per pipe, so the last setting counts for the file.
        opened->shortPacketTerminate = bytes[0] != 0;
        number = bytes[0];
        break;
    case kPipePolicyAutoClearStall:
    case kPipePolicyRawIo:
        // Both of these policies apply to IN pipes only, the reverse of the short packet rule
        // above.
        if (!in || valueLength != 1) {
            return kErrorInvalidParameter;
        }
        number = bytes[0];
        break;
    case kPipePolicyTransferTimeout:
        if (valueLength != 4) {
            return kErrorInvalidParameter;
        }
        // Puts the value together with the lowest byte first: 0x88, 0x13, 0, 0 becomes 0x1388,
        // which is 5000.
        number = static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24);
        break;
    default:
        return kErrorInvalidParameter;
    }
    // The key is pipe and policy together, so setting the same policy again replaces the old
    // number. The table belongs to the device, so files opened on one device share it.
    opened->device->pipePolicies[{pipeId, policy}] = number;
    return kErrorSuccess;
}

// Checks the pipe and the buffer, notes the event, and leaves the transfer to StartReadLocked.
// That helper is given the lock object itself, hence the unique_lock.
std::uint32_t CVirtualBus::ReadPipe(WinUsbHandle handle, std::uint8_t pipeId, std::uint8_t* buffer,
                                    std::uint32_t size, std::uint32_t* transferred, Overlapped* overlapped) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::WinUsbReadPipe, pipeId)) {
        return fault;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    std::uint32_t error = kErrorSuccess;
    File* opened = FileOfWinUsbLocked(handle, &error);
    if (opened == nullptr) {
        return error;
    }
    if ((pipeId & kDirectionIn) == 0 || PacketSizeLocked(*opened->device, pipeId) == 0 || buffer == nullptr) {
        return kErrorInvalidParameter;
    }
    // Events are collected per WinUSB handle, and Free drops the whole entry. A call without an
    // overlapped structure or event adds nothing.
    if (overlapped != nullptr && overlapped->event != EventHandle::Invalid) {
        m_winUsbEvents[static_cast<std::uint64_t>(handle)].insert(overlapped->event);
    }
    // at() cannot throw here: FileOfWinUsbLocked has just found this handle, and the mutex has
    // been held since.
    return StartReadLocked(lock, static_cast<std::uint64_t>(m_winUsb.at(static_cast<std::uint64_t>(handle))),
                           *opened, pipeId, buffer, size, transferred, overlapped, HookOfLocked(handle));
}

std::uint32_t CVirtualBus::WritePipe(WinUsbHandle handle, std::uint8_t pipeId, const std::uint8_t* data,
                                     std::uint32_t size, std::uint32_t* transferred, Overlapped* overlapped) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::WinUsbWritePipe, pipeId)) {
        return fault;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    std::uint32_t error = kErrorSuccess;
    File* opened = FileOfWinUsbLocked(handle, &error);
    if (opened == nullptr) {
        return error;
    }
    // Unlike a read, a write may have a null pointer, provided the size is 0. That allows a
    // zero-length write.
    if ((pipeId & kDirectionIn) != 0 || PacketSizeLocked(*opened->device, pipeId) == 0 ||
        (data == nullptr && size != 0)) {
        return kErrorInvalidParameter;
    }
    if (overlapped != nullptr && overlapped->event != EventHandle::Invalid) {
        m_winUsbEvents[static_cast<std::uint64_t>(handle)].insert(overlapped->event);
    }
    return StartWriteLocked(lock, m_winUsb.at(static_cast<std::uint64_t>(handle)), *opened, pipeId, data,
                            size, transferred, overlapped, HookOfLocked(handle));
}

// The request is identified by the overlapped structure alone, so the handle is not checked. No
// lock is taken here before the shared OverlappedResult runs, which may have to wait.
std::uint32_t CVirtualBus::GetOverlappedResult(WinUsbHandle handle, Overlapped* overlapped,
                                               std::uint32_t* transferred, bool wait) {
    (void)handle;
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::WinUsbGetOverlappedResult)) {
        return fault;
    }
    return OverlappedResult(overlapped, transferred, wait);
}

// Does what Free does to pending requests, but for one pipe, and keeps the handle usable. If the
// file entry is already gone there is nothing to fail, and the call still succeeds.
std::uint32_t CVirtualBus::AbortPipe(WinUsbHandle handle, std::uint8_t pipeId) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::WinUsbAbortPipe, pipeId)) {
        return fault;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = m_winUsb.find(static_cast<std::uint64_t>(handle));
    if (it == m_winUsb.end()) {
        return kErrorInvalidHandle;
    }
    const std::uint64_t fileId = it->second;
    auto file = m_files.find(fileId);
    if (file != m_files.end()) {
        FailPendingLocked(file->second, kErrorOperationAborted, pipeId);
    }
    // Runs after the pending requests have been failed and takes the lock object, as in Free.
    AwaitHookCallsLocked(lock, fileId);
    return kErrorSuccess;
}

} // namespace Virtual
} // namespace Platform
