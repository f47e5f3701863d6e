#pragma once
// IWinUsb on winusb.dll, loaded at run time from the system folder. Every function is looked up when
// the backend starts; when the library or one of its functions is missing, every call fails with the
// system's error of that lookup (126, 127) and nothing else is done. On Windows no function is called
// before a real interface handle exists. Only on Wine (ntdll exports wine_get_version), which exports
// functions it does not implement and raises an exception that ends the process when one is called,
// each function is called once with no interface on a thread of its own; when one is a stub, every
// call fails with ERROR_CALL_NOT_IMPLEMENTED (120).
#include "WinHandleTable.h"
#include "WindowsFiles.h"
#include "WindowsIoRecords.h"
#include "WindowsModuleLoader.h"
#include "WindowsSync.h"

#include "platform/WinUsb.h"

#include <windows.h>

#include <winusb.h>

#include <string>

namespace Platform::Windows {

struct WinUsbFunctions {
    decltype(&::WinUsb_Initialize) initialize = nullptr;
    decltype(&::WinUsb_Free) free = nullptr;
    decltype(&::WinUsb_GetDescriptor) getDescriptor = nullptr;
    decltype(&::WinUsb_ControlTransfer) controlTransfer = nullptr;
    decltype(&::WinUsb_QueryInterfaceSettings) queryInterfaceSettings = nullptr;
    decltype(&::WinUsb_QueryPipe) queryPipe = nullptr;
    decltype(&::WinUsb_SetPipePolicy) setPipePolicy = nullptr;
    decltype(&::WinUsb_ReadPipe) readPipe = nullptr;
    decltype(&::WinUsb_WritePipe) writePipe = nullptr;
    decltype(&::WinUsb_GetOverlappedResult) getOverlappedResult = nullptr;
    decltype(&::WinUsb_AbortPipe) abortPipe = nullptr;
};

class CWindowsWinUsb : public IWinUsb {
public:
    // loader: null for the system's own; a given one must outlive this object.
    CWindowsWinUsb(const std::wstring& library, CWindowsSync& sync, CWindowsFiles& files, CIoRecords& records,
                   IModuleLoader* loader = nullptr);
    ~CWindowsWinUsb() override;
    CWindowsWinUsb(const CWindowsWinUsb&) = delete;
    CWindowsWinUsb& operator=(const CWindowsWinUsb&) = delete;

    std::uint32_t Initialize(FileHandle file, WinUsbHandle* handle) override;
    std::uint32_t Free(WinUsbHandle handle) override;
    std::uint32_t GetDescriptor(WinUsbHandle handle, std::uint8_t type, std::uint8_t index,
                                std::uint16_t language, std::uint8_t* buffer, std::uint32_t capacity,
                                std::uint32_t* transferred) override;
    std::uint32_t ControlTransfer(WinUsbHandle handle, const UsbSetupPacket& setup, std::uint8_t* buffer,
                                  std::uint32_t capacity, std::uint32_t* transferred) override;
    std::uint32_t QueryInterfaceSettings(WinUsbHandle handle, std::uint8_t alternate,
                                         UsbInterfaceDescriptor* descriptor) override;
    std::uint32_t QueryPipe(WinUsbHandle handle, std::uint8_t alternate, std::uint8_t pipeIndex,
                            UsbPipeInfo* pipe) override;
    std::uint32_t SetPipePolicy(WinUsbHandle handle, std::uint8_t pipeId, std::uint32_t policy,
                                std::uint32_t valueLength, const void* value) override;
    std::uint32_t ReadPipe(WinUsbHandle handle, std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t size,
                           std::uint32_t* transferred, Overlapped* overlapped) override;
    std::uint32_t WritePipe(WinUsbHandle handle, std::uint8_t pipeId, const std::uint8_t* data,
                            std::uint32_t size, std::uint32_t* transferred, Overlapped* overlapped) override;
    std::uint32_t GetOverlappedResult(WinUsbHandle handle, Overlapped* overlapped, std::uint32_t* transferred,
                                      bool wait) override;
    std::uint32_t AbortPipe(WinUsbHandle handle, std::uint8_t pipeId) override;
    // WinUSB signals the record's event and nothing else: the waiter on the event is the first to know.
    std::uint32_t SetCompletionHook(WinUsbHandle handle, IPipeCompletionHook* hook) override;

    // 0 when the library and all its functions were found, else the system's error of the lookup.
    std::uint32_t LoadError() const { return m_loadError; }

private:
    struct Interface {
        WINUSB_INTERFACE_HANDLE handle = nullptr;
        HANDLE file = nullptr;
    };
    // The interface of a handle, or the reason there is none (the library's load error first).
    std::uint32_t Lookup(WinUsbHandle handle, Interface& found) const;
    void Finish(const Interface& found);
    enum class Direction { Read, Write };
    std::uint32_t Transfer(Direction direction, WinUsbHandle handle, std::uint8_t pipeId,
                           std::uint8_t* buffer, std::uint32_t size, std::uint32_t* transferred,
                           Overlapped* overlapped);

    CWindowsSync& m_sync;
    CWindowsFiles& m_files;
    CIoRecords& m_records;
    CSystemModuleLoader m_systemLoader;
    IModuleLoader& m_loader;
    HMODULE m_library = nullptr;
    WinUsbFunctions m_functions;
    std::uint32_t m_loadError = 0;
    CHandleTable<Interface> m_interfaces;
};

} // namespace Platform::Windows
