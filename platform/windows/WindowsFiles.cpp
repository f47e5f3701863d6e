#include "WindowsFiles.h"

#include "platform/MakerDriver.h"
#include "platform/SystemError.h"

#include <cstring>
#include <functional>

namespace Platform::Windows {

namespace {

// The system's errors of an open, in the contract's terms: a refused share is a device held by another
// handle, a missing folder a missing device.
std::uint32_t OpenError(DWORD error) {
    switch (error) {
    case ERROR_SHARING_VIOLATION:
        return kErrorAccessDenied;
    case ERROR_PATH_NOT_FOUND:
        return kErrorFileNotFound;
    default:
        return error;
    }
}

// Runs one synchronous request on a file that may have been opened for overlapped I/O: the request gets
// an OVERLAPPED of its own whose event keeps it out of the file's completion port.
std::uint32_t RunSynchronously(const FileEntry& file, DWORD* transferred,
                               const std::function<BOOL(OVERLAPPED*, DWORD*)>& start) {
    *transferred = 0;
    // A file opened without FILE_FLAG_OVERLAPPED blocks inside the call itself, so it needs no
    // event and reports its count directly.
    if (!file.overlapped) {
        return start(nullptr, transferred) ? ERROR_SUCCESS : GetLastError();
    }
    // The request waits on an event of its own, because the file handle is signalled by any
    // operation that ends on it and could wake this wait too early.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        return GetLastError();
    }
    OVERLAPPED overlapped{};
    // The low bit of the event's value keeps the completion out of any completion port.
    overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(event) | 1);
    DWORD error = ERROR_SUCCESS;
    // The count pointer is null here: an overlapped start may return before the count is known, so
    // GetOverlappedResult below supplies it.
    if (!start(&overlapped, nullptr)) {
        error = GetLastError();
    }
    // A start that succeeded at once is collected the same way as a pending one; any other error
    // means that nothing was started and there is nothing to wait for. The wait also keeps the
    // OVERLAPPED on this stack frame alive until the system is done with it.
    if (error == ERROR_SUCCESS || error == ERROR_IO_PENDING) {
        error = ::GetOverlappedResult(file.handle, &overlapped, transferred, TRUE) ? ERROR_SUCCESS
                                                                                   : GetLastError();
    }
    // The untagged value is closed. With an event of 0x1A4, hEvent held 0x1A5.
    CloseHandle(event);
    return error;
}

bool IsEventRequest(std::uint32_t code) {
    return code == kIoctlRegisterEvent || code == kIoctlUnregisterEvent;
}

} // namespace

// ---- Device interfaces ---------------------------------------------------------------------------

CWindowsInterfaces::~CWindowsInterfaces() {
    for (const InterfaceSet& set : m_sets.TakeAll()) {
        SetupDiDestroyDeviceInfoList(set.info);
    }
}

std::uint32_t CWindowsInterfaces::GetPresentInterfaces(const Guid& interfaceClass, InterfaceSetHandle* set) {
    if (set == nullptr) {
        return kErrorInvalidParameter;
    }
    InterfaceSet created;
    // Guid is the program's own type, so its fields are copied one by one into the system's GUID,
    // which later enumeration needs again.
    created.interfaceClass.Data1 = interfaceClass.data1;
    created.interfaceClass.Data2 = interfaceClass.data2;
    created.interfaceClass.Data3 = interfaceClass.data3;
    std::memcpy(created.interfaceClass.Data4, interfaceClass.data4.data(), interfaceClass.data4.size());
    created.info = SetupDiGetClassDevsW(&created.interfaceClass, nullptr, nullptr,
                                        DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (created.info == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    *set = static_cast<InterfaceSetHandle>(m_sets.Add(created));
    return kErrorSuccess;
}

// Looks up the set and fetches the entry at index, for both the existence test and the path query.
// Callers count index up from 0 until an error comes back; past the last entry it is the system's
// error for no more items.
std::uint32_t CWindowsInterfaces::Enum(InterfaceSetHandle set, std::uint32_t index, InterfaceSet& found,
                                       SP_DEVICE_INTERFACE_DATA& data) const {
    if (!m_sets.Get(static_cast<std::uint64_t>(set), found)) {
        return kErrorInvalidHandle;
    }
    data = SP_DEVICE_INTERFACE_DATA{};
    // SetupAPI checks the size field on entry and refuses the structure when it is not set.
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInterfaces(found.info, nullptr, &found.interfaceClass, index, &data)) {
        return GetLastError();
    }
    return kErrorSuccess;
}

std::uint32_t CWindowsInterfaces::EnumInterface(InterfaceSetHandle set, std::uint32_t index) {
    InterfaceSet found;
    SP_DEVICE_INTERFACE_DATA data;
    return Enum(set, index, found, data);
}

// Writes the path with its terminator, or only reports the size needed. A path of 5 characters
// sets *required to 6; with a null path or a capacity of 5 the result is kErrorInsufficientBuffer,
// and the caller can retry with 6. *required is left untouched when the query fails earlier.
std::uint32_t CWindowsInterfaces::GetInterfacePath(InterfaceSetHandle set, std::uint32_t index, wchar_t* path,
                                                   std::size_t capacity, std::size_t* required) {
    if (required == nullptr) {
        return kErrorInvalidParameter;
    }
    InterfaceSet found;
    SP_DEVICE_INTERFACE_DATA data;
    if (const std::uint32_t error = Enum(set, index, found, data)) {
        return error;
    }
    DWORD bytes = 0;
    // The first call only asks for the size and is expected to fail with
    // ERROR_INSUFFICIENT_BUFFER. Any other outcome gives no usable size and ends here, as a
    // general failure if the system names no error.
    if (SetupDiGetDeviceInterfaceDetailW(found.info, &data, nullptr, 0, &bytes, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return GetLastError() == ERROR_SUCCESS ? kErrorGenFailure : GetLastError();
    }
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(LocalAlloc(LMEM_ZEROINIT, bytes));
    if (detail == nullptr) {
        return kErrorNotEnoughMemory;
    }
    // The size of the fixed structure is expected here, not the size of the allocation, which is
    // passed separately as bytes.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    std::uint32_t error = kErrorSuccess;
    if (!SetupDiGetDeviceInterfaceDetailW(found.info, &data, detail, bytes, nullptr, nullptr)) {
        error = GetLastError();
    } else {
        const std::size_t offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
        // The search for the terminator is bounded by the allocation. With DevicePath at offset 4
        // and 16 bytes in all, maxChars is (16 - 4) / 2 = 6, enough for 5 characters and the
        // terminator.
        const std::size_t maxChars = (bytes - offset) / sizeof(wchar_t);
        const std::size_t length = wcsnlen(detail->DevicePath, maxChars);
        *required = length + 1;
        if (path == nullptr || capacity < length + 1) {
            error = kErrorInsufficientBuffer;
        } else {
            std::memcpy(path, detail->DevicePath, length * sizeof(wchar_t));
            path[length] = L'\0';
        }
    }
    LocalFree(detail);
    return error;
}

std::uint32_t CWindowsInterfaces::DestroyInterfaceSet(InterfaceSetHandle set) {
    InterfaceSet removed;
    // The handle leaves the table before the set is destroyed, so a second call with it gets
    // kErrorInvalidHandle instead of destroying the set twice.
    if (!m_sets.Remove(static_cast<std::uint64_t>(set), removed)) {
        return kErrorInvalidHandle;
    }
    return SetupDiDestroyDeviceInfoList(removed.info) ? kErrorSuccess : GetLastError();
}

// ---- Device files --------------------------------------------------------------------------------

CWindowsFiles::~CWindowsFiles() {
    for (const FileEntry& file : m_files.TakeAll()) {
        // Cancelling only asks for the end of the operations. The waits below make sure that the
        // system no longer writes to their OVERLAPPED or buffers once the file is closed.
        CancelIoEx(file.handle, nullptr);
        for (IoRecord* record : m_records.InFlight(file.handle, nullptr)) {
            DWORD count = 0;
            ::GetOverlappedResult(file.handle, &record->system, &count, TRUE);
        }
        CloseHandle(file.handle);
    }
}

bool CWindowsFiles::Find(FileHandle file, FileEntry& entry) const {
    return m_files.Get(static_cast<std::uint64_t>(file), entry);
}

std::uint32_t CWindowsFiles::OpenDeviceFile(const std::wstring& path, std::uint32_t access, bool overlapped,
                                            FileHandle* file) {
    // An embedded null is refused because c_str() would be cut off there and a different, shorter
    // path opened. An access with neither the read nor the write bit is refused too.
    if (file == nullptr || path.empty() || path.find(L'\0') != std::wstring::npos ||
        (access & (kAccessRead | kAccessWrite)) == 0) {
        return kErrorInvalidParameter;
    }
    DWORD desired = 0;
    if ((access & kAccessRead) != 0) {
        desired |= GENERIC_READ;
    }
    if ((access & kAccessWrite) != 0) {
        desired |= GENERIC_WRITE;
    }
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (overlapped ? FILE_FLAG_OVERLAPPED : 0);
    // The share mode of 0 makes the open exclusive: while this handle lives, another open of the
    // same device fails with a sharing violation, which OpenError turns into kErrorAccessDenied.
    HANDLE handle = CreateFileW(path.c_str(), desired, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return OpenError(GetLastError());
    }
    FileEntry entry;
    entry.handle = handle;
    entry.access = access;
    entry.overlapped = overlapped;
    *file = static_cast<FileHandle>(m_files.Add(entry));
    return kErrorSuccess;
}

std::uint32_t CWindowsFiles::CloseDeviceFile(FileHandle file) {
    FileEntry entry;
    // Removing the entry first means that later calls with this handle no longer find the file
    // while its operations are being ended.
    if (!m_files.Remove(static_cast<std::uint64_t>(file), entry)) {
        return kErrorInvalidHandle;
    }
    // Operations in flight end as aborted before the handle goes, so that their records hold their
    // results and their completion packets (queued still) name records that stay valid.
    CancelIoEx(entry.handle, nullptr);
    for (IoRecord* record : m_records.InFlight(entry.handle, nullptr)) {
        DWORD count = 0;
        const BOOL done = ::GetOverlappedResult(entry.handle, &record->system, &count, TRUE);
        // Storing the result clears the in-flight mark, so a later GetOverlappedResult or dequeued
        // packet reads the stored result and does not touch the closed handle. An operation that
        // finished before the cancel keeps its success and its count.
        CIoRecords::Complete(*record, done ? kErrorSuccess : GetLastError(), count);
    }
    return CloseHandle(entry.handle) ? kErrorSuccess : GetLastError();
}

std::uint32_t CWindowsFiles::Transfer(Direction direction, FileHandle file, std::uint8_t* buffer,
                                      std::uint32_t size, std::uint32_t* transferred,
                                      Overlapped* overlapped) {
    FileEntry entry;
    if (!Find(file, entry)) {
        return kErrorInvalidHandle;
    }
    if (buffer == nullptr && size != 0) {
        return kErrorInvalidParameter;
    }
    const auto start = [&](OVERLAPPED* record, DWORD* count) -> BOOL {
        return direction == Direction::Read ? ::ReadFile(entry.handle, buffer, size, count, record)
                                            : ::WriteFile(entry.handle, buffer, size, count, record);
    };
    DWORD count = 0;
    if (overlapped == nullptr) {
        const std::uint32_t error = RunSynchronously(entry, &count, start);
        if (transferred != nullptr) {
            *transferred = count;
        }
        return error;
    }
    HANDLE event = nullptr;
    if (overlapped->event != EventHandle::Invalid) {
        event = m_sync.Native(overlapped->event);
        if (event == nullptr) {
            return kErrorInvalidHandle;
        }
    }
    std::uint32_t refused = kErrorSuccess;
    IoRecord* record = m_records.Begin(overlapped, entry.handle, event, &refused);
    if (record == nullptr) {
        return refused;
    }
    const bool started = start(&record->system, nullptr);
    return CIoRecords::AfterStart(
        *record, started,
        [&] {
            ::GetOverlappedResult(entry.handle, &record->system, &count, FALSE);
            return count;
        },
        transferred);
}

std::uint32_t CWindowsFiles::ReadFile(FileHandle file, std::uint8_t* buffer, std::uint32_t size,
                                      std::uint32_t* transferred, Overlapped* overlapped) {
    return Transfer(Direction::Read, file, buffer, size, transferred, overlapped);
}

std::uint32_t CWindowsFiles::WriteFile(FileHandle file, const std::uint8_t* data, std::uint32_t size,
                                       std::uint32_t* transferred, Overlapped* overlapped) {
    // WriteFile only reads the buffer; the cast only shares the code path with ReadFile.
    return Transfer(Direction::Write, file, const_cast<std::uint8_t*>(data), size, transferred, overlapped);
}

std::uint32_t CWindowsFiles::GetOverlappedResult(FileHandle /*file*/, Overlapped* overlapped,
                                                 std::uint32_t* transferred, bool wait) {
    // The record knows the file it ran on: the caller's file may have been closed since.
    IoRecord* record = overlapped == nullptr ? nullptr : m_records.Find(overlapped);
    // Records of WinUSB operations are refused, since their results are not collected through a
    // file handle.
    if (record == nullptr || record->winUsb != nullptr || transferred == nullptr) {
        return kErrorInvalidParameter;
    }
    // Only the first collection asks the system; later calls repeat the stored result. While the
    // operation still runs and wait is false, the record stays in flight and *transferred is not
    // written.
    if (record->inFlight.load()) {
        DWORD count = 0;
        if (::GetOverlappedResult(record->file, &record->system, &count, wait ? TRUE : FALSE)) {
            CIoRecords::Complete(*record, kErrorSuccess, count);
        } else {
            const DWORD error = GetLastError();
            if (error == ERROR_IO_INCOMPLETE) {
                return kErrorIoIncomplete;
            }
            CIoRecords::Complete(*record, error, count);
        }
    }
    *transferred = overlapped->transferred.load();
    return overlapped->status.load();
}

std::uint32_t CWindowsFiles::CancelIo(FileHandle file) {
    FileEntry entry;
    if (!Find(file, entry)) {
        return kErrorInvalidHandle;
    }
    // With a null OVERLAPPED this cancels the handle's operations from all threads of the process.
    // It does not wait: each cancelled operation must still be collected, and its record stays in
    // flight until then.
    if (CancelIoEx(entry.handle, nullptr)) {
        return kErrorSuccess;
    }
    const DWORD error = GetLastError();
    // Nothing in flight: nothing to complete.
    return error == ERROR_NOT_FOUND ? kErrorSuccess : error;
}

std::uint32_t CWindowsFiles::DeviceIoControl(FileHandle file, std::uint32_t code, const std::uint8_t* input,
                                             std::uint32_t inputSize, std::uint8_t* output,
                                             std::uint32_t outputCapacity, std::uint32_t* returned) {
    FileEntry entry;
    if (!Find(file, entry)) {
        return kErrorInvalidHandle;
    }
    if ((input == nullptr && inputSize != 0) || (output == nullptr && outputCapacity != 0)) {
        return kErrorInvalidParameter;
    }
    // The maker's driver signals an event of this process: it gets the system's handle of the event the
    // caller names, in the same 8 bytes.
    std::uint8_t eventInput[sizeof(std::uint64_t)] = {};
    if (IsEventRequest(code)) {
        // With the size fixed at 8, the check above has also ruled out a null input, so the loop
        // below may read all the bytes.
        if (inputSize != sizeof(eventInput)) {
            return kErrorInvalidParameter;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < sizeof(value); ++i) {
            // The bytes are read lowest first: 05 00 00 00 00 00 00 00 names event 5. The native
            // handle is written back in the same order, so 0x1A4 becomes A4 01 followed by six
            // zeros.
            value |= static_cast<std::uint64_t>(input[i]) << (8 * i);
        }
        HANDLE event = m_sync.Native(static_cast<EventHandle>(value));
        if (event == nullptr) {
            return kErrorInvalidHandle;
        }
        const auto native = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(event));
        for (std::size_t i = 0; i < sizeof(native); ++i) {
            eventInput[i] = static_cast<std::uint8_t>(native >> (8 * i));
        }
        // The caller's buffer stays unchanged. The local copy lives long enough because the
        // request below is finished when RunSynchronously returns.
        input = eventInput;
    }
    DWORD count = 0;
    const std::uint32_t error =
        RunSynchronously(entry, &count, [&](OVERLAPPED* record, DWORD* bytes) -> BOOL {
            return ::DeviceIoControl(entry.handle, code, const_cast<std::uint8_t*>(input), inputSize, output,
                                     outputCapacity, bytes, record);
        });
    if (returned != nullptr) {
        *returned = count;
    }
    return error;
}

} // namespace Platform::Windows
