/*
 * Declares the two halves of device access: one lists the interfaces of connected devices and
 * gives their paths, the other opens such paths and runs transfers and control requests on them.
 * Both keep the system's handles in tables and give callers only table handles, so a stale handle
 * is answered with an error. The file half relies on the sync object for native events and on the
 * shared records for operations in flight.
 */
#pragma once
// Device interfaces (SetupAPI) and device files (CreateFileW and overlapped I/O) on Win32.
#include "WinHandleTable.h"
#include "WindowsIoRecords.h"
#include "WindowsSync.h"

#include "platform/DeviceFiles.h"

#include <windows.h>

#include <setupapi.h>

namespace Platform::Windows {

// What the table keeps for an open file. The completion queues also obtain it through Find, to
// attach the native handle to a port.
struct FileEntry {
    HANDLE handle = nullptr;
    std::uint32_t access = 0;
    // Whether the handle was opened for overlapped I/O; it decides how a synchronous request has
    // to be run.
    bool overlapped = false;
};

class CWindowsInterfaces : public IDeviceInterfaces {
public:
    CWindowsInterfaces() = default;
    ~CWindowsInterfaces() override;
    CWindowsInterfaces(const CWindowsInterfaces&) = delete;
    CWindowsInterfaces& operator=(const CWindowsInterfaces&) = delete;

    std::uint32_t GetPresentInterfaces(const Guid& interfaceClass, InterfaceSetHandle* set) override;
    std::uint32_t EnumInterface(InterfaceSetHandle set, std::uint32_t index) override;
    std::uint32_t GetInterfacePath(InterfaceSetHandle set, std::uint32_t index, wchar_t* path,
                                   std::size_t capacity, std::size_t* required) override;
    std::uint32_t DestroyInterfaceSet(InterfaceSetHandle set) override;

private:
    // The class is kept beside the list because each enumeration call needs it again.
    struct InterfaceSet {
        HDEVINFO info = INVALID_HANDLE_VALUE;
        GUID interfaceClass{};
    };
    std::uint32_t Enum(InterfaceSetHandle set, std::uint32_t index, InterfaceSet& found,
                       SP_DEVICE_INTERFACE_DATA& data) const;

    CHandleTable<InterfaceSet> m_sets;
};

// The destructor cancels and waits for file operations still in flight, so the buffers of pending
// transfers must outlive this object or be collected before.
class CWindowsFiles : public IDeviceFiles {
public:
    CWindowsFiles(CWindowsSync& sync, CIoRecords& records) : m_sync(sync), m_records(records) {}
    ~CWindowsFiles() override;
    CWindowsFiles(const CWindowsFiles&) = delete;
    CWindowsFiles& operator=(const CWindowsFiles&) = delete;

    std::uint32_t OpenDeviceFile(const std::wstring& path, std::uint32_t access, bool overlapped,
                                 FileHandle* file) override;
    std::uint32_t CloseDeviceFile(FileHandle file) override;
    std::uint32_t ReadFile(FileHandle file, std::uint8_t* buffer, std::uint32_t size,
                           std::uint32_t* transferred, Overlapped* overlapped) override;
    std::uint32_t WriteFile(FileHandle file, const std::uint8_t* data, std::uint32_t size,
                            std::uint32_t* transferred, Overlapped* overlapped) override;
    std::uint32_t GetOverlappedResult(FileHandle file, Overlapped* overlapped, std::uint32_t* transferred,
                                      bool wait) override;
    std::uint32_t CancelIo(FileHandle file) override;
    std::uint32_t DeviceIoControl(FileHandle file, std::uint32_t code, const std::uint8_t* input,
                                  std::uint32_t inputSize, std::uint8_t* output, std::uint32_t outputCapacity,
                                  std::uint32_t* returned) override;

    // Fills entry and returns true for an open file. The native handle stays owned by the table:
    // the caller must not close it, and it is valid only until CloseDeviceFile.
    bool Find(FileHandle file, FileEntry& entry) const;
    std::size_t OpenFileCount() const { return m_files.Count(); }

private:
    enum class Direction { Read, Write };
    std::uint32_t Transfer(Direction direction, FileHandle file, std::uint8_t* buffer, std::uint32_t size,
                           std::uint32_t* transferred, Overlapped* overlapped);

    // Both are borrowed and must outlive this object; the destructor still reads m_records.
    CWindowsSync& m_sync;
    CIoRecords& m_records;
    CHandleTable<FileEntry> m_files;
};

} // namespace Platform::Windows
