#pragma once
// The Windows backend of the USB platform: the system's own services, as the transport was designed
// around them.
//
// How the contracts map onto Win32:
// - Sync: event objects (CreateEventW, SetEvent, ResetEvent, WaitForMultipleObjects) and threads
//   (CreateThread, SetThreadPriority). Handles are numbers of the backend's own, never reused, so that a
//   closed handle is always reported as kErrorInvalidHandle instead of reaching an object that took its
//   place.
// - Device interfaces: SetupDiGetClassDevsW (DIGCF_DEVICEINTERFACE | DIGCF_PRESENT),
//   SetupDiEnumDeviceInterfaces and SetupDiGetDeviceInterfaceDetailW.
// - Device files: CreateFileW with no sharing and OPEN_EXISTING (FILE_FLAG_OVERLAPPED on request),
//   ReadFile, WriteFile, GetOverlappedResult, CancelIoEx and DeviceIoControl. A refused share counts as
//   access denied, a missing folder as a missing file. Each caller's record is paired with an OVERLAPPED
//   of the backend that lives as long as the backend, so that a completion collected after its file was
//   closed still names a valid record.
// - Completion queues: I/O completion ports.
// - WinUSB: winusb.dll loaded at run time; a missing library or export makes every call fail with the
//   system's error of the lookup (126 or 127), an exported function that is not implemented (Wine)
//   with ERROR_CALL_NOT_IMPLEMENTED (120).
// - Notifications: a hidden top-level window of the class "USBEventWindow", registered for the device
//   interface classes of the instrument (RegisterDeviceNotificationW); its messages are handled by the
//   message loop of the thread that created it. The owner's own messages travel as messages registered
//   with the system (RegisterWindowMessageW), never as WM_USER numbers, which any program can broadcast.
//   Each registered device file adds a handle registration (RegisterDeviceNotificationW with a
//   DEV_BROADCAST_HANDLE naming the file's handle, DEVICE_NOTIFY_WINDOW_HANDLE): its DBT_DEVICEQUERYREMOVE,
//   DBT_DEVICEQUERYREMOVEFAILED, DBT_DEVICEREMOVEPENDING and DBT_DEVICEREMOVECOMPLETE are answered by the
//   sink inside the window procedure, with the backend's number of the file, and the answer is the
//   window's (TRUE or BROADCAST_QUERY_DENY); UnregisterDeviceNotification comes before CloseHandle.
// - Execution state: SetThreadExecutionState.
#include "platform/UsbPlatform.h"

#include <memory>
#include <string>

namespace Platform {
namespace Windows {

struct WindowsUsbOptions {
    // The library of the generic USB driver, loaded from the system folder.
    std::wstring winUsbLibrary = L"winusb.dll";
};

class CWindowsBackend;

class CWindowsUsbPlatform : public IUsbPlatform {
public:
    explicit CWindowsUsbPlatform(const WindowsUsbOptions& options = WindowsUsbOptions());
    ~CWindowsUsbPlatform() override;
    CWindowsUsbPlatform(const CWindowsUsbPlatform&) = delete;
    CWindowsUsbPlatform& operator=(const CWindowsUsbPlatform&) = delete;

    ISync& Sync() override;
    ICompletionQueues& CompletionQueues() override;
    IDeviceInterfaces& DeviceInterfaces() override;
    IDeviceFiles& DeviceFiles() override;
    IWinUsb& WinUsb() override;
    INotificationSource& Notifications() override;
    IExecutionState& ExecutionState() override;

    // The system's error of loading the WinUSB library or one of its functions; 0 when all were found
    // and can be called.
    std::uint32_t WinUsbLoadError() const;

private:
    std::unique_ptr<CWindowsBackend> m_backend;
};

} // namespace Windows
} // namespace Platform
