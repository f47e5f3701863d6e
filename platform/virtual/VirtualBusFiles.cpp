// Device interface enumeration, device files and the maker's driver's requests on the virtual bus.
#include "VirtualBus.h"

#include "platform/MakerDriver.h"

#include <algorithm>

namespace Platform {
namespace Virtual {

namespace {

// Answers interface enumeration, device file and driver request calls from records kept in memory.
// An interface set is a snapshot of paths; a path taken from it opens a file, and the file's
// handle then leads reads, writes and requests to its device. Calls with a fault point ask
// m_faults before they take m_mutex or look at their arguments, so an injected error leaves the
// bus as it was. Interface sets and files draw their handles from the one counter m_nextHandle.
// Closing a file also undoes what other tables hold under its handle.
constexpr std::uint8_t kRequestTypeIn = 0x80;

// Gates ReadFile, WriteFile and DeviceIoControl: a file on a WinUsb device gets
// kErrorInvalidFunction from all three.
bool IsMakerDriver(VirtualDriver driver) {
    switch (driver) {
    case VirtualDriver::WinUsb:
        return false;
    case VirtualDriver::Maker:
    case VirtualDriver::MakerLegacy:
        return true;
    }
    // Reached only by a value that matches none of the cases, which then counts as not the
    // maker's.
    return false;
}

// Leaves *returned alone on failure, so the 0 that DeviceIoControl stored beforehand stands. The
// caller must pass a valid returned pointer.
std::uint32_t PutByte(std::uint8_t value, std::uint8_t* output, std::uint32_t capacity,
                      std::uint32_t* returned) {
    if (output == nullptr || capacity < 1) {
        return kErrorInsufficientBuffer;
    }
    output[0] = value;
    *returned = 1;
    return kErrorSuccess;
}

} // namespace

// Besides taking the snapshot, this is how the bus learns that the host has looked for a device
// and not found it. A device of the class that is off the bus gets hostSawAbsence, and one whose
// return is held back is released by that same look.
std::uint32_t CVirtualBus::GetPresentInterfaces(const Guid& interfaceClass, InterfaceSetHandle* set) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::GetPresentInterfaces)) {
        return fault;
    }
    if (set == nullptr) {
        return kErrorInvalidParameter;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> paths;
    for (const auto& device : m_devices) {
        if (device->config.interfaceClass != interfaceClass) {
            continue;
        }
        if (device->onBus) {
            paths.push_back(device->path);
            continue;
        }
        device->hostSawAbsence = true;
        if (device->returnHeld) {
            // Cleared before scheduling, so a second enumeration in the meantime doesn't schedule
            // the return again.
            device->returnHeld = false;
            // The scheduled action holds only a weak pointer: it doesn't prolong the device's
            // life, and does nothing if the device is gone by then.
            std::weak_ptr<Device> weak = device;
            ScheduleLocked(std::chrono::milliseconds(0), [this, weak] {
                if (auto returning = weak.lock()) {
                    ReturnLocked(returning);
                }
            });
        }
    }
    m_enumeratedClasses.insert(interfaceClass.ToString());
    const std::uint64_t handle = m_nextHandle++;
    // A set is made even when no path matched. Its handle is valid, EnumInterface answers
    // kErrorNoMoreItems at index 0, and it stays in the table until DestroyInterfaceSet.
    m_interfaceSets.emplace(handle, std::move(paths));
    *set = static_cast<InterfaceSetHandle>(handle);
    return kErrorSuccess;
}

// Tells only whether the index exists; the path comes from GetInterfacePath. With two paths in the
// set, 0 and 1 succeed and 2 gives kErrorNoMoreItems, which ends a caller's loop.
std::uint32_t CVirtualBus::EnumInterface(InterfaceSetHandle set, std::uint32_t index) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::EnumInterface, index)) {
        return fault;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_interfaceSets.find(static_cast<std::uint64_t>(set));
    if (it == m_interfaceSets.end()) {
        return kErrorInvalidHandle;
    }
    return index < it->second.size() ? kErrorSuccess : kErrorNoMoreItems;
}

// Can be called twice: first with a null path to learn the size, then with a buffer of that size.
// Sizes count wide characters, not bytes.
std::uint32_t CVirtualBus::GetInterfacePath(InterfaceSetHandle set, std::uint32_t index, wchar_t* path,
                                            std::size_t capacity, std::size_t* required) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::GetInterfacePath, index)) {
        return fault;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_interfaceSets.find(static_cast<std::uint64_t>(set));
    if (it == m_interfaceSets.end()) {
        return kErrorInvalidHandle;
    }
    if (index >= it->second.size()) {
        return kErrorNoMoreItems;
    }
    const std::wstring& member = it->second[index];
    // One more for the terminator: a path of 40 characters needs a capacity of 41.
    const std::size_t needed = member.size() + 1;
    // Set before the capacity check, so that a call failing with kErrorInsufficientBuffer still
    // reports the size needed.
    if (required != nullptr) {
        *required = needed;
    }
    if (path == nullptr || capacity < needed) {
        return kErrorInsufficientBuffer;
    }
    std::copy(member.begin(), member.end(), path);
    path[member.size()] = L'\0';
    return kErrorSuccess;
}

// Has no fault point, so a test can't make this cleanup fail. A second call with the same handle
// finds nothing to erase and gets kErrorInvalidHandle.
std::uint32_t CVirtualBus::DestroyInterfaceSet(InterfaceSetHandle set) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_interfaceSets.erase(static_cast<std::uint64_t>(set)) == 1 ? kErrorSuccess : kErrorInvalidHandle;
}

// Allows one open file per device. An unknown or absent device is reported as not found before any
// reason for denying access is considered.
std::uint32_t CVirtualBus::OpenDeviceFile(const std::wstring& path, std::uint32_t access, bool overlapped,
                                          FileHandle* file) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::OpenDeviceFile)) {
        return fault;
    }
    if (file == nullptr) {
        return kErrorInvalidParameter;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto device = FindLocked(path);
    if (!device || !device->onBus) {
        return kErrorFileNotFound;
    }
    // A file value of 0 means that no file is open; CloseDeviceFile puts it back, and until then a
    // second open is denied.
    if (device->locked || device->model->IsHeldByOtherProgram() || device->file != 0) {
        return kErrorAccessDenied;
    }
    const std::uint64_t handle = m_nextHandle++;
    File opened;
    opened.device = device;
    // The file keeps the instance the device had at opening, while the shared pointer beside it
    // keeps the Device object itself alive.
    opened.instance = device->instance;
    opened.access = access;
    opened.overlapped = overlapped;
    m_files.emplace(handle, std::move(opened));
    device->file = handle;
    *file = static_cast<FileHandle>(handle);
    return kErrorSuccess;
}

// Returns only when no hook call for this file is queued or running, so the caller may then
// release what its hook uses. A hook must not close its own file: the hook thread keeps the file
// marked until OnPipeCompleted returns, and the wait here would never end.
std::uint32_t CVirtualBus::CloseDeviceFile(FileHandle file) {
    // An injected error leaves the file open with all that belongs to it, so the caller still owns
    // the handle.
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::CloseDeviceFile)) {
        return fault;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto id = static_cast<std::uint64_t>(file);
    auto it = m_files.find(id);
    if (it == m_files.end()) {
        return kErrorInvalidHandle;
    }
    // Pending transfers are failed while the file's entry still exists, since they are reached
    // through it.
    FailPendingLocked(it->second, kErrorOperationAborted, -1);
    // Borrowed through the file's entry, so its last use has to come before m_files.erase.
    Device& device = *it->second.device;
    // Only the file the device currently names may clear its slot and its registered event.
    if (device.file == id) {
        device.file = 0;
        device.registeredEvent = EventHandle::Invalid;
    }
    // m_winUsb maps a generic driver handle to its file. Events and hooks are keyed by that same
    // handle, so they go before the entry that supplies the key.
    for (auto handle = m_winUsb.begin(); handle != m_winUsb.end();) {
        if (handle->second == id) {
            m_winUsbEvents.erase(handle->first);
            m_hooks.erase(handle->first);
            handle = m_winUsb.erase(handle);
        } else {
            ++handle;
        }
    }
    for (auto notice = m_fileNotices.begin(); notice != m_fileNotices.end();) {
        if (notice->second.file == id) {
            // A notice found here was not unregistered before its file closed;
            // FileNotificationsOutlivingTheirFile reports the count.
            ++m_noticesOutlivingFile;
            notice = m_fileNotices.erase(notice);
        } else {
            ++notice;
        }
    }
    m_queues.Detach(file);
    m_files.erase(it);
    // Comes last because the wait gives up the mutex. By then the file is out of the tables, so
    // other threads get kErrorInvalidHandle for it.
    AwaitHookCallsLocked(lock, id);
    return kErrorSuccess;
}

std::uint32_t CVirtualBus::ReadFile(FileHandle file, std::uint8_t* buffer, std::uint32_t size,
                                    std::uint32_t* transferred, Overlapped* overlapped) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::ReadFile)) {
        return fault;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    std::uint32_t error = kErrorSuccess;
    File* opened = LiveFileLocked(static_cast<std::uint64_t>(file), &error);
    if (opened == nullptr) {
        return error;
    }
    // A file opened without read access is refused with the same error as a file of the wrong
    // driver.
    if (!IsMakerDriver(opened->device->config.driver) || (opened->access & kAccessRead) == 0) {
        return kErrorInvalidFunction;
    }
    // A file opened for overlapped work must bring an Overlapped on each read. A null buffer is
    // refused even when size is 0, unlike in WriteFile.
    if (buffer == nullptr || (overlapped == nullptr && opened->overlapped)) {
        return kErrorInvalidParameter;
    }
    return StartReadLocked(lock, static_cast<std::uint64_t>(file), *opened, BulkInPipeLocked(*opened->device),
                           buffer, size, transferred, overlapped);
}

std::uint32_t CVirtualBus::WriteFile(FileHandle file, const std::uint8_t* data, std::uint32_t size,
                                     std::uint32_t* transferred, Overlapped* overlapped) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::WriteFile)) {
        return fault;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    std::uint32_t error = kErrorSuccess;
    File* opened = LiveFileLocked(static_cast<std::uint64_t>(file), &error);
    if (opened == nullptr) {
        return error;
    }
    if (!IsMakerDriver(opened->device->config.driver) || (opened->access & kAccessWrite) == 0) {
        return kErrorInvalidFunction;
    }
    // Null data is accepted with size 0, which lets a caller send an empty write.
    if ((data == nullptr && size != 0) || (overlapped == nullptr && opened->overlapped)) {
        return kErrorInvalidParameter;
    }
    return StartWriteLocked(lock, static_cast<std::uint64_t>(file), *opened,
                            BulkOutPipeLocked(*opened->device), data, size, transferred, overlapped);
}

std::uint32_t CVirtualBus::GetOverlappedResult(FileHandle file, Overlapped* overlapped,
                                               std::uint32_t* transferred, bool wait) {
    (void)file;
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::GetOverlappedResult)) {
        return fault;
    }
    // The transfer is found through its Overlapped alone; the file handle plays no part.
    return OverlappedResult(overlapped, transferred, wait);
}

// Looks in m_files directly instead of through LiveFileLocked, so only a handle without an entry
// is refused. The file itself stays open.
std::uint32_t CVirtualBus::CancelIo(FileHandle file) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::CancelIo)) {
        return fault;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_files.find(static_cast<std::uint64_t>(file));
    if (it == m_files.end()) {
        return kErrorInvalidHandle;
    }
    FailPendingLocked(it->second, kErrorOperationAborted, -1);
    return kErrorSuccess;
}

// Finds the device behind the file and hands each request to its handler while m_mutex is held.
// The code also goes to m_faults, as the detail of the call.
std::uint32_t CVirtualBus::DeviceIoControl(FileHandle file, std::uint32_t code, const std::uint8_t* input,
                                           std::uint32_t inputSize, std::uint8_t* output,
                                           std::uint32_t outputCapacity, std::uint32_t* returned) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::DeviceIoControl, code)) {
        return fault;
    }
    std::uint32_t ignored = 0;
    // Gives the handlers a place to write, so none has to test for null. Zeroing it next makes
    // their failures report 0 bytes.
    if (returned == nullptr) {
        returned = &ignored;
    }
    *returned = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::uint32_t error = kErrorSuccess;
    File* opened = LiveFileLocked(static_cast<std::uint64_t>(file), &error);
    if (opened == nullptr) {
        return error;
    }
    Device& device = *opened->device;
    if (!IsMakerDriver(device.config.driver)) {
        return kErrorInvalidFunction;
    }
    switch (code) {
    case kIoctlRegisterEvent:
    case kIoctlUnregisterEvent:
        return RegisterEventLocked(device, code == kIoctlRegisterEvent, input, inputSize);
    case kIoctlReadEventPacket:
        return ReadEventPacketLocked(device, output, outputCapacity, returned);
    case kIoctlDriverName: {
        const std::string& name = device.config.driverName;
        // A longer name is cut without an error: 20 characters into a capacity of 8 give 8 bytes
        // and success. No terminator is written.
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(name.size(), outputCapacity));
        if (output == nullptr && count != 0) {
            return kErrorInvalidParameter;
        }
        std::copy(name.begin(), name.begin() + count, output);
        *returned = count;
        return kErrorSuccess;
    }
    case kIoctlManufacturerIndex:
        return PutByte(device.model->ManufacturerIndex(), output, outputCapacity, returned);
    case kIoctlProductIndex:
        return PutByte(device.model->ProductIndex(), output, outputCapacity, returned);
    case kIoctlSerialIndex:
        return PutByte(device.model->SerialIndex(), output, outputCapacity, returned);
    case kIoctlKindTextIndex:
        // A kindTextIndex of 0 means none is configured, and the product's index answers instead.
        return PutByte(device.config.kindTextIndex != 0 ? device.config.kindTextIndex
                                                        : device.model->ProductIndex(),
                       output, outputCapacity, returned);
    case kIoctlInterfaceNumber:
        if (output == nullptr || outputCapacity < 2) {
            return kErrorInsufficientBuffer;
        }
        // Low byte first: interface 0x0102 is returned as 0x02, 0x01.
        output[0] = static_cast<std::uint8_t>(device.config.interfaceNumber & 0xFF);
        output[1] = static_cast<std::uint8_t>(device.config.interfaceNumber >> 8);
        *returned = 2;
        return kErrorSuccess;
    case kIoctlControlTransfer:
        return ControlTransferLocked(device, input, inputSize, output, outputCapacity, returned);
    default:
        return kErrorInvalidFunction;
    }
}

// The input is the event handle as exactly 8 bytes, lowest first.
std::uint32_t CVirtualBus::RegisterEventLocked(Device& device, bool registering, const std::uint8_t* input,
                                               std::uint32_t inputSize) {
    if (input == nullptr || inputSize != 8) {
        return kErrorInvalidParameter;
    }
    std::uint64_t value = 0;
    // Goes from the highest byte down: 0x34, 0x12 and six zeros become 0x1234.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | input[i];
    }
    if (registering) {
        device.registeredEvent = static_cast<EventHandle>(value);
        // Packets may have arrived before the event was registered. Without this signal, a reader
        // that waits first would not learn of them.
        if (!device.interruptIn.empty()) {
            m_sync.SetEvent(device.registeredEvent);
        }
    } else if (device.registeredEvent == static_cast<EventHandle>(value)) {
        // Reached only when the handle matches. Unregistering another handle leaves the current
        // registration in place and still succeeds.
        device.registeredEvent = EventHandle::Invalid;
    }
    return kErrorSuccess;
}

// Takes one packet per call. An empty queue is a success with *returned still 0, so a caller can
// read until it sees 0 bytes.
std::uint32_t CVirtualBus::ReadEventPacketLocked(Device& device, std::uint8_t* output,
                                                 std::uint32_t outputCapacity, std::uint32_t* returned) {
    if (output == nullptr || outputCapacity < kEventPacketSize) {
        return kErrorInsufficientBuffer;
    }
    if (device.interruptIn.empty()) {
        return kErrorSuccess;
    }
    std::vector<std::uint8_t> packet = std::move(device.interruptIn.front());
    device.interruptIn.pop_front();
    // Brings each packet to the fixed size: a shorter one is filled up with zeros, a longer one is
    // cut. The original length is not reported.
    packet.resize(kEventPacketSize);
    std::copy(packet.begin(), packet.end(), output);
    *returned = kEventPacketSize;
    return kErrorSuccess;
}

// Handles only transfers towards the host. The input starts with the setup packet, and bytes
// beyond it are ignored.
std::uint32_t CVirtualBus::ControlTransferLocked(Device& device, const std::uint8_t* input,
                                                 std::uint32_t inputSize, std::uint8_t* output,
                                                 std::uint32_t outputCapacity, std::uint32_t* returned) {
    if (input == nullptr || inputSize < kSetupPacketSize) {
        return kErrorInvalidParameter;
    }
    UsbSetupPacket setup;
    setup.requestType = input[0];
    setup.request = input[1];
    // Two-byte fields are low byte first: 0x02 followed by 0x01 gives 0x0102.
    setup.value = static_cast<std::uint16_t>(input[2] | (input[3] << 8));
    setup.index = static_cast<std::uint16_t>(input[4] | (input[5] << 8));
    setup.length = static_cast<std::uint16_t>(input[6] | (input[7] << 8));
    // The top bit of the request type is the direction: 0xA1 passes, 0x21 is refused.
    if ((setup.requestType & kRequestTypeIn) == 0) {
        return kErrorNotSupported;
    }
    // The smaller of the two limits wins: a length of 64 with room for 18 asks for 18 bytes. A
    // null output counts as no room.
    const std::size_t capacity = std::min<std::size_t>(setup.length, output == nullptr ? 0 : outputCapacity);
    const int got = ControlInLocked(device, setup, output, capacity);
    // A negative count means that the transfer failed; 0 is a valid, empty answer.
    if (got < 0) {
        return kErrorGenFailure;
    }
    *returned = static_cast<std::uint32_t>(got);
    return kErrorSuccess;
}

} // namespace Virtual
} // namespace Platform
