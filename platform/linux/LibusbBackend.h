/*
 * Serves Windows-style device, WinUSB and window-message calls through libusb. A caller lists the
 * present paths, opens one to get a file number, and can set up a WinUSB handle on that number;
 * the WinUSB part keeps no device of its own and reaches it through the device files. Device
 * changes and power events take a separate path, as messages to the sinks of the windows created
 * here. The parts know each other by plain references, so their order inside the backend object
 * decides what may still be used while it is built or torn down. Each part that hands out numbers
 * has a lock of its own for them.
 */
#pragma once
// The parts of the libusb backend, one per contract, and the object that holds them in the order they
// depend on each other: the session (context and event thread) first, the open devices last.
#include "LibusbDevice.h"
#include "LibusbErrors.h"
#include "LibusbSession.h"
#include "platform/common/CompletionQueues.h"
#include "platform/common/SyncObjects.h"
#include "platform/linux/LibusbUsbPlatform.h"
#include "platform/linux/LogindSleepWatcher.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform {
namespace Linux {

// Device changes: libusb hot-plug events, or a poll where there are none, broadcast to the windows.
class CLibusbNotifications : public INotificationSource {
public:
    CLibusbNotifications(CLibusbSession& session, const LibusbOptions& options);
    // The hot-plug callback and the poll thread both work on this object, so both must have ended
    // before its members go. A std::thread that is still joinable when destroyed ends the process.
    ~CLibusbNotifications() override;
    CLibusbNotifications(const CLibusbNotifications&) = delete;
    CLibusbNotifications& operator=(const CLibusbNotifications&) = delete;

    std::uint32_t CreateMessageWindow(IWindowMessageSink& sink, WindowHandle* window) override;
    std::uint32_t DestroyMessageWindow(WindowHandle window) override;
    std::uint32_t PostWindowMessage(WindowHandle window, const WindowMessage& message) override;
    std::uint32_t RegisterFileNotification(WindowHandle window, FileHandle file,
                                           FileNotificationHandle* registration) override;
    std::uint32_t UnregisterFileNotification(FileNotificationHandle registration) override;

    // A device-change broadcast to every window (any thread).
    void BroadcastDeviceChange();
    // A power broadcast (kPowerSuspend, kPowerResumeAutomatic) to every window (any thread).
    void BroadcastPower(std::uint64_t change);

private:
    // Static because libusb takes a plain C function; self brings the object back. libusb calls it
    // while handling events, so it must not block or make synchronous transfers. Returning 0 keeps
    // the callback registered, and 1 removes it.
    static int LIBUSB_CALL OnHotplug(libusb_context* context, libusb_device* device,
                                     libusb_hotplug_event event, void* self);
    // Returns a fresh map instead of changing m_polled, so that the new look can be held against
    // the last one.
    std::map<std::wstring, std::uint8_t> LookAtBus();
    void Poll();

    CLibusbSession& m_session;
    std::mutex m_lock;
    // The sinks are not owned: a sink has to stay alive until its window is destroyed, or a
    // broadcast would reach a dead object.
    std::map<std::uint64_t, IWindowMessageSink*> m_windows;
    std::uint64_t m_nextWindow = 1;
    // Only this counter stands behind file registrations. No table links a number to its window or
    // file, so a removal cannot be traced to a registration here.
    std::uint64_t m_nextFileNotification = 1;
    // Tells whether m_hotplug holds a registration at all; its initial 0 is just a placeholder.
    bool m_hotplugRegistered = false;
    libusb_hotplug_callback_handle m_hotplug = 0;

    std::chrono::milliseconds m_pollInterval;
    // The address catches a device that left and came back on the same path between two looks: a
    // path at address 5 and then at 6 gives two unequal maps, although their keys are the same.
    std::map<std::wstring, std::uint8_t> m_polled; // path -> address at the last look
    // Lets the poller be woken in the middle of an interval, so that stopping need not wait the
    // interval out. Set m_stopPolling under the mutex the poller waits with, or the wake-up can be
    // lost.
    std::condition_variable m_pollWake;
    bool m_stopPolling = false;
    std::thread m_poller;
};

// Lists devices as numbered sets of paths. A set is filled once and then read by index, so a
// caller can walk it while devices come and go.
class CLibusbDeviceInterfaces : public IDeviceInterfaces {
public:
    CLibusbDeviceInterfaces(CLibusbSession& session, CLibusbNotifications& notifications);

    std::uint32_t GetPresentInterfaces(const Guid& interfaceClass, InterfaceSetHandle* set) override;
    std::uint32_t EnumInterface(InterfaceSetHandle set, std::uint32_t index) override;
    std::uint32_t GetInterfacePath(InterfaceSetHandle set, std::uint32_t index, wchar_t* path,
                                   std::size_t capacity, std::size_t* required) override;
    std::uint32_t DestroyInterfaceSet(InterfaceSetHandle set) override;

private:
    CLibusbSession& m_session;
    CLibusbNotifications& m_notifications;
    std::mutex m_lock;
    // Each set is a copy of the paths, not a live view: with two paths, indexes 0 and 1 stay valid
    // until the set is destroyed, even if a device is unplugged meanwhile. A listed path can
    // therefore fail to open.
    std::map<std::uint64_t, std::vector<std::wstring>> m_sets;
    std::uint64_t m_nextSet = 1;
};

// Owns the open devices and hands out file numbers for them. Reads, writes and control requests
// name the number, never the device object.
class CLibusbDeviceFiles : public IDeviceFiles {
public:
    CLibusbDeviceFiles(CLibusbSession& session, ISync& sync, CCompletionSignal& signal,
                       const CLibusbCauses& causes, std::function<AccessSituation()> accessSituation);
    // Closes what is still open.
    ~CLibusbDeviceFiles() override;
    CLibusbDeviceFiles(const CLibusbDeviceFiles&) = delete;
    CLibusbDeviceFiles& operator=(const CLibusbDeviceFiles&) = delete;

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

    // The open device behind a file, or null with *error set.
    std::shared_ptr<CLibusbDevice> Find(FileHandle file, std::uint32_t* error);
    // Reports through the return value whether a permission failure has been noted, since the
    // record alone cannot tell a noted failure from its initial state.
    bool LastPermissionFailure(DevicePermissionFailure* failure) const;

private:
    CLibusbSession& m_session;
    ISync& m_sync;
    CCompletionSignal& m_signal;
    const CLibusbCauses& m_causes;
    std::function<AccessSituation()> m_accessSituation;
    // Mutable so that the const LastPermissionFailure can lock it too.
    mutable std::mutex m_lock;
    // Shared ownership lets a call that has already looked a device up go on using the object
    // after another thread has taken its number out of the map.
    std::map<std::uint64_t, std::shared_ptr<CLibusbDevice>> m_files;
    std::uint64_t m_nextFile = 1;
    bool m_permissionFailed = false;
    DevicePermissionFailure m_permissionFailure;
};

// A layer of handles over the device files. It must not outlive them, as it holds them by
// reference.
class CLibusbWinUsb : public IWinUsb {
public:
    CLibusbWinUsb(CLibusbDeviceFiles& files, CCompletionSignal& signal);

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
    // libusb's event thread calls the hook as it sees each transfer complete.
    std::uint32_t SetCompletionHook(WinUsbHandle handle, IPipeCompletionHook* hook) override;

private:
    std::shared_ptr<CLibusbDevice> Find(WinUsbHandle handle, std::uint32_t* error);

    CLibusbDeviceFiles& m_files;
    CCompletionSignal& m_signal;
    std::mutex m_lock;
    // Maps to the file number and not to the device, so each call resolves the device again
    // through the files, and a WinUSB handle by itself does not keep a device alive.
    std::map<std::uint64_t, FileHandle> m_handles;
    std::uint64_t m_nextHandle = 1;
};

// The sleep state when no inhibitor is given: the requests are kept, and always succeed.
class CRememberedExecutionState : public IExecutionState {
public:
    std::uint32_t SetThreadExecutionState(std::uint32_t flags) override;

private:
    std::mutex m_lock;
    // One value for all callers, whereas the Windows call of this name keeps its flags per thread:
    // requests from two threads meet in the same flags here.
    std::uint32_t m_flags = kExecutionContinuous;
};

// Members are built from top to bottom and destroyed from bottom to top, whatever order an
// initializer list gives. Moving one above something it refers to would hand it an object not yet
// built, and would let it outlive that object at the end.
class CLibusbBackend {
public:
    explicit CLibusbBackend(const LibusbOptions& options);
    ~CLibusbBackend();

    CSyncObjects sync;
    CCompletionQueues queues;
    CCompletionSignal signal;
    CLibusbCauses causes;
    CLibusbSession session;
    CLibusbNotifications notifications;
    CLibusbDeviceInterfaces interfaces;
    // Stands below sync, signal, causes and session because its destructor closes the files still
    // open and may need all of them; winUsb, which refers to it, is gone by then.
    CLibusbDeviceFiles files;
    CLibusbWinUsb winUsb;
    CRememberedExecutionState rememberedState;
    // A reference, so the object behind it must live as long as the backend. rememberedState
    // stands above it and is already built when this is bound.
    IExecutionState& executionState;
    // Last, so that it stops before the notifications it broadcasts through go.
    std::unique_ptr<CLogindSleepWatcher> sleepWatcher;
};

} // namespace Linux
} // namespace Platform
