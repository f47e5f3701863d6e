#pragma once
// The state of the virtual platform behind CVirtualUsbPlatform: devices on the bus, open files, I/O in
// flight, message windows, and the device thread. One lock guards all of it; members named ...Locked
// expect it held, the others take it.
#include "platform/common/CompletionQueues.h"
#include "platform/common/SyncObjects.h"
#include "platform/virtual/VirtualUsbPlatform.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Platform {
namespace Virtual {

class CVirtualBus : public ISync,
                    public ICompletionQueues,
                    public IDeviceInterfaces,
                    public IDeviceFiles,
                    public IWinUsb,
                    public INotificationSource,
                    public IExecutionState {
public:
    CVirtualBus();
    ~CVirtualBus() override;

    // ISync
    std::uint32_t CreateEventObject(bool manualReset, bool initiallySignalled, EventHandle* event) override;
    std::uint32_t SetEvent(EventHandle event) override;
    std::uint32_t ResetEvent(EventHandle event) override;
    std::uint32_t CloseEvent(EventHandle event) override;
    std::uint32_t WaitForAny(const EventHandle* events, std::size_t count, std::uint32_t timeoutMs,
                             std::size_t* index) override;
    std::uint32_t StartThread(ThreadPriority priority, std::function<void()> body,
                              std::unique_ptr<IThread>* thread) override;

    // ICompletionQueues
    std::uint32_t CreateCompletionQueue(CompletionQueueHandle* queue) override;
    std::uint32_t CloseCompletionQueue(CompletionQueueHandle queue) override;
    std::uint32_t AttachFile(CompletionQueueHandle queue, FileHandle file, std::uint64_t key) override;
    std::uint32_t PostCompletion(CompletionQueueHandle queue, const CompletionPacket& packet) override;
    std::uint32_t GetQueuedCompletion(CompletionQueueHandle queue, std::uint32_t timeoutMs,
                                      CompletionPacket* packet) override;

    // IDeviceInterfaces
    std::uint32_t GetPresentInterfaces(const Guid& interfaceClass, InterfaceSetHandle* set) override;
    std::uint32_t EnumInterface(InterfaceSetHandle set, std::uint32_t index) override;
    std::uint32_t GetInterfacePath(InterfaceSetHandle set, std::uint32_t index, wchar_t* path,
                                   std::size_t capacity, std::size_t* required) override;
    std::uint32_t DestroyInterfaceSet(InterfaceSetHandle set) override;

    // IDeviceFiles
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

    // IWinUsb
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
    std::uint32_t SetCompletionHook(WinUsbHandle handle, IPipeCompletionHook* hook) override;

    // INotificationSource
    std::uint32_t CreateMessageWindow(IWindowMessageSink& sink, WindowHandle* window) override;
    std::uint32_t DestroyMessageWindow(WindowHandle window) override;
    std::uint32_t PostWindowMessage(WindowHandle window, const WindowMessage& message) override;
    std::uint32_t RegisterFileNotification(WindowHandle window, FileHandle file,
                                           FileNotificationHandle* registration) override;
    std::uint32_t UnregisterFileNotification(FileNotificationHandle registration) override;

    // IExecutionState
    std::uint32_t SetThreadExecutionState(std::uint32_t flags) override;

    // The controls of CVirtualUsbPlatform.
    void Plug(const std::wstring& path, std::shared_ptr<IVirtualUsbDevice> model,
              const VirtualDeviceConfig& config);
    bool Unplug(const std::wstring& path);
    void SetLocked(const std::wstring& path, bool locked);
    bool IsPresent(const std::wstring& path) const;
    bool IsOpen(const std::wstring& path) const;
    std::optional<std::uint32_t> PipePolicy(const std::wstring& path, std::uint8_t pipeId,
                                            std::uint32_t policy) const;
    void Broadcast(const WindowMessage& message);
    std::optional<bool> SendFileNotice(const std::wstring& path, std::uint64_t change);
    bool SendRemovalNotice(const WindowMessage& message);
    std::size_t FileNotificationCount() const;
    std::size_t FileNotificationsOutlivingTheirFile() const;
    std::size_t EventsClosedBeforeWinUsbFree() const;
    void OfferCompletionHooks();
    void Locked(const std::function<void()>& fn);
    CVirtualFaults& Faults() { return m_faults; }
    std::vector<std::uint32_t> ExecutionStateRequests() const;
    std::optional<std::uint32_t> LastWaitTimeout(std::size_t events) const;
    std::size_t OpenEventCount() const { return m_sync.OpenEventCount(); }
    std::size_t MessageWindowCount() const;
    std::size_t OpenFileCount() const;

private:
    // Only declared here, though Device holds a unique_ptr to it. Plug creates the Device where
    // the full type is known, and make_shared keeps the matching destruction code, so the last
    // reference may be dropped elsewhere.
    class CDeviceHost;
    struct Device;

    // One operation in flight (or, for a blocking one, waited for).
    struct Io {
        std::uint64_t file = 0;
        std::uint8_t pipe = 0;
        bool read = false;
        bool claimed = false; // a read that a waiting transfer will complete
        Overlapped* overlapped = nullptr;
        IPipeCompletionHook* hook = nullptr;
        // The caller's own memory, filled when the read completes, so it must stay valid until
        // then.
        std::uint8_t* buffer = nullptr;
        std::uint32_t capacity = 0;
        // The bytes of a write, copied at the start. Delivery may swap them out, so this can be
        // empty afterwards.
        std::vector<std::uint8_t> data;
        // Set once by CompleteLocked. It is the condition WaitForLocked sleeps on and the guard
        // against a second completion.
        bool done = false;
        std::uint32_t status = 0;
        std::uint32_t transferred = 0;
    };

    struct Device {
        std::wstring path;
        VirtualDeviceConfig config;
        std::shared_ptr<IVirtualUsbDevice> model;
        std::unique_ptr<CDeviceHost> host;
        bool plugged = true;     // false once unplugged or replaced
        bool onBus = true;       // false between LeaveBus and the return
        bool returnHeld = false; // ReturnToBus waits for the host to see the device gone
        bool hostSawAbsence = false;
        bool locked = false;
        std::uint64_t instance = 0; // changes whenever the device leaves: older files are dead
        std::uint64_t file = 0;     // the file open on this instance, 0 if none
        std::deque<std::vector<std::uint8_t>> bulkIn;
        std::deque<std::vector<std::uint8_t>> interruptIn;
        EventHandle registeredEvent = EventHandle::Invalid;
        std::map<std::pair<std::uint8_t, std::uint32_t>, std::uint32_t> pipePolicies; // (pipe, policy)
    };

    struct File {
        std::shared_ptr<Device> device;
        // Must equal the device's number for the file to work. A file with 3 is dead once the
        // device leaves and gets 4, and stays dead when it returns with 5.
        std::uint64_t instance = 0;
        std::uint32_t access = 0;
        bool overlapped = false;
        // When false, a WinUsb bulk write that exactly fills its last packet does not end the
        // transfer, and its bytes collect in unterminated.
        bool shortPacketTerminate = false;
        std::vector<std::uint8_t> unterminated; // bulk-out bytes whose transfer has not ended yet
        // Operations not yet completed, in the order they were started. They are shared with
        // queued tasks and blocked callers, which may still hold one after it is removed here.
        std::vector<std::shared_ptr<Io>> pending;
    };

    using Clock = std::chrono::steady_clock;

    // Device thread and its tasks.
    void DeviceThread();
    void ScheduleLocked(std::chrono::milliseconds delay, std::function<void()> task);
    // Runs the task in the calling thread unless a task is already due; then it is queued behind it.
    void RunNowLocked(std::function<void()> task);

    // Bus changes.
    void UnplugLocked(const std::shared_ptr<Device>& device);
    // Does nothing for a device already off the bus. With broadcast false the caller has to send
    // the device-change message itself.
    void LeaveLocked(const std::shared_ptr<Device>& device, bool broadcast);
    void ReturnLocked(const std::shared_ptr<Device>& device);
    void BroadcastLocked(const WindowMessage& message);
    std::shared_ptr<Device> FindLocked(const std::wstring& path) const;

    // Transfers.
    File* LiveFileLocked(std::uint64_t file, std::uint32_t* error);
    File* FileOfWinUsbLocked(WinUsbHandle handle, std::uint32_t* error);
    std::uint32_t StartReadLocked(std::unique_lock<std::mutex>& lock, std::uint64_t fileId, File& file,
                                  std::uint8_t pipe, std::uint8_t* buffer, std::uint32_t size,
                                  std::uint32_t* transferred, Overlapped* overlapped,
                                  IPipeCompletionHook* hook = nullptr);
    std::uint32_t StartWriteLocked(std::unique_lock<std::mutex>& lock, std::uint64_t fileId, File& file,
                                   std::uint8_t pipe, const std::uint8_t* data, std::uint32_t size,
                                   std::uint32_t* transferred, Overlapped* overlapped,
                                   IPipeCompletionHook* hook = nullptr);
    void DeliverWriteLocked(const std::shared_ptr<Io>& io);
    void CompleteLocked(Io& io, std::uint32_t status, const std::vector<std::uint8_t>* data,
                        std::uint32_t size);
    void FailPendingLocked(File& file, std::uint32_t status, int pipe);
    std::uint32_t WaitForLocked(std::unique_lock<std::mutex>& lock, Io& io, std::uint32_t* transferred);
    // The completion hooks: the hook thread tells them, outside the bus lock, of the completions queued
    // for them in order; AbortPipe, Free and the file's close wait until the file has none left.
    IPipeCompletionHook* HookOfLocked(WinUsbHandle handle) const;
    void QueueHookCallLocked(const Io& io);
    void AwaitHookCallsLocked(std::unique_lock<std::mutex>& lock, std::uint64_t file);
    void HookThread();
    std::uint32_t OverlappedResult(Overlapped* overlapped, std::uint32_t* transferred, bool wait);
    void SendToHostLocked(Device& device, std::vector<std::uint8_t> transfer);
    void InterruptToHostLocked(Device& device, std::vector<std::uint8_t> packet);
    int ControlInLocked(Device& device, const UsbSetupPacket& setup, std::uint8_t* out, std::size_t capacity);
    // The maker's driver's I/O control codes that take more than a value: the event of the interrupt
    // channel registered or unregistered, one event packet read, a control transfer.
    std::uint32_t RegisterEventLocked(Device& device, bool registering, const std::uint8_t* input,
                                      std::uint32_t inputSize);
    std::uint32_t ReadEventPacketLocked(Device& device, std::uint8_t* output, std::uint32_t outputCapacity,
                                        std::uint32_t* returned);
    std::uint32_t ControlTransferLocked(Device& device, const std::uint8_t* input, std::uint32_t inputSize,
                                        std::uint8_t* output, std::uint32_t outputCapacity,
                                        std::uint32_t* returned);
    std::uint8_t BulkInPipeLocked(const Device& device) const;
    std::uint8_t BulkOutPipeLocked(const Device& device) const;
    std::uint16_t PacketSizeLocked(const Device& device, std::uint8_t pipe) const;

    CSyncObjects m_sync;
    CCompletionQueues m_queues;
    CVirtualFaults m_faults;
    // Apart from the bus lock: waits are made by threads that must never queue behind the device thread.
    mutable std::mutex m_waitsMutex;
    std::map<std::size_t, std::uint32_t> m_lastWaitTimeouts; // events waited on -> bound

    // Mutable so that const queries such as IsOpen can lock it.
    mutable std::mutex m_mutex;
    // Signalled for a new task and for shutdown, so the device thread checks m_stop and the front
    // of m_tasks after each wake.
    std::condition_variable m_tasksChanged;
    // Shared by all operations: a waiter may be woken by another one's completion and must test
    // its own.
    std::condition_variable m_ioDone;
    // Ordered by due time, then by sequence number, so the first entry is the next to run.
    std::multimap<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> m_tasks;
    std::uint64_t m_taskSequence = 0;
    bool m_stop = false;

    std::vector<std::shared_ptr<Device>> m_devices; // plug order
    std::map<std::uint64_t, File> m_files;
    std::map<std::uint64_t, std::uint64_t> m_winUsb; // WinUSB handle -> file
    std::map<std::uint64_t, std::vector<std::wstring>> m_interfaceSets;
    std::map<std::uint64_t, IWindowMessageSink*> m_windows;
    struct FileNotice {
        std::uint64_t window = 0;
        std::uint64_t file = 0;
    };
    std::map<std::uint64_t, FileNotice> m_fileNotices;
    std::size_t m_noticesOutlivingFile = 0;
    // The events named by the transfers of each WinUSB interface: the interface's cleanup still signals
    // them, so they must outlive it (Free, or closing its file).
    std::map<std::uint64_t, std::set<EventHandle>> m_winUsbEvents;
    std::size_t m_eventsClosedBeforeFree = 0;
    // Interface classes in text form, as Guid::ToString gives them. ReturnLocked uses them to tell
    // whether the host is watching for a device.
    std::set<std::string> m_enumeratedClasses;
    std::vector<std::uint32_t> m_executionRequests;
    std::uint32_t m_executionState;
    std::uint64_t m_nextHandle = 1;
    // One counter for all devices, advanced on plug, leave and return, so a replacement at the
    // same path does not match files opened on its predecessor.
    std::uint64_t m_nextInstance = 1;

    struct HookCall {
        IPipeCompletionHook* hook = nullptr;
        std::uint64_t file = 0;
        std::uint8_t pipe = 0;
        Overlapped* overlapped = nullptr;
    };
    bool m_hooksOffered = false;
    std::map<std::uint64_t, IPipeCompletionHook*> m_hooks; // WinUSB handle -> hook
    std::deque<HookCall> m_hookCalls;
    std::uint64_t m_hookCallFile = 0; // the file of the call under way, 0: none
    std::condition_variable m_hookCallsChanged;
    std::thread m_hookThread; // started by OfferCompletionHooks

    std::thread m_deviceThread; // last: started when everything above exists
};

} // namespace Virtual
} // namespace Platform
