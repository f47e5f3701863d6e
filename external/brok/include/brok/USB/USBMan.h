// The USB manager: the single owner of everything that touches the system's USB services. It keeps a
// fixed table of device slots, runs the I/O threads (one completion thread and one event-listener thread
// for devices of the maker's own driver, one thread per open device of the generic driver), owns the
// hidden message window that hears device changes and power changes, identifies devices and reports to
// the factory (IFactoryCallback) and to the stream of each open device (IStreamCallback).
//
// Every member runs on the GUI thread. The I/O threads never start reads or writes and never open or
// close devices: they copy each completion into an event for the GUI thread (through the slot's stream)
// and ask the GUI thread, through the hidden window, to start the next read.
#pragma once

#include "brok/USB/Callbacks.h"
#include "brok/USB/DeviceDriverList.h"
#include "brok/USB/DeviceInfo.h"
#include "brok/USB/USBResult.h"
#include "platform/UsbPlatform.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <wx/event.h>
#include <wx/timer.h>

namespace Brok {
namespace USB {

// Size of each slot's read and write buffer: the largest transfer in either direction.
constexpr unsigned kSlotBufferSize = 0xC000;
static_assert(kSlotBufferSize == kLargestFrame, "a device's largest frame must fit the slot's buffers");
// The event-listener thread waits on one event per slot plus its stop event.
constexpr int kMaxSlotCount = static_cast<int>(Platform::kMaxWaitObjects) - 1;
// Size of an interrupt or event-channel packet.
constexpr unsigned kEventPacketBytes = 16;

constexpr int kRescanTimerId = 0;
constexpr int kResumeTimerId = 1;
// One scan this long after the last device change.
constexpr int kRescanDelayMs = 250;
// After an automatic resume: scans this often, for this long.
constexpr int kResumeRescanPeriodMs = 1000;
constexpr int kResumeWindowMs = 10000;
// The hidden window's message that starts the next read of the slot in wParam.
constexpr std::uint32_t kNextReadMessage = Platform::kMessageUser + 1;
// The key of the completion packet that stops the completion thread; no slot has it.
constexpr std::uint64_t kStopCompletionKey = ~std::uint64_t{0};

enum ScanMode : int {
    kScanNormal = 0,
    kScanResumeWindow = 2,
};

// Results of QueryDeviceCapabilities.
enum CapabilityResult : int {
    kIdentified = 0,
    kIdentifyLocked = 1,
    kNotIdentified = 2,
    kIdentifiedInPart = 3,
    // The device answered with a value outside this system's bounds: it is not used.
    kIdentifiedUnusable = 4,
};

// A device path found by BuildDeviceList, with the class it was found under.
struct DevicePath {
    std::wstring path;
    Platform::Guid interfaceClass;
};

class CUSBMan;
struct DeviceSlot;

// Hands the completions of one slot's bulk pipes to the manager on the backend's thread that saw them,
// where the backend offers it: the slot's WinUSB thread then need not wake to pass them on.
class CSlotCompletionHook : public Platform::IPipeCompletionHook {
public:
    CSlotCompletionHook(CUSBMan& manager, DeviceSlot& slot) : m_manager(manager), m_slot(slot) {}
    void OnPipeCompleted(std::uint8_t pipeId, Platform::Overlapped* overlapped) override;

private:
    CUSBMan& m_manager;
    DeviceSlot& m_slot;
};

// One pipe of a device on the generic driver: its completion event, its overlapped record and its id.
struct PipeState {
    Platform::EventHandle event = Platform::EventHandle::Invalid;
    Platform::Overlapped overlapped;
    std::uint8_t id = 0;
};

// One slot of the table. The fields the I/O threads share with the GUI thread are atomic, each with a note
// on who writes it, who reads it and why it is atomic; the rest is set up by the GUI thread before any
// thread of the slot can see it. The threads: the GUI thread, the completion thread (reads and writes of
// the maker's driver), the event listener (its event channel) and the slot's WinUSB thread.
struct DeviceSlot {
    std::wstring path; // empty: the slot is free
    Platform::Guid interfaceClass;
    std::uint8_t number = 0;
    // Written by the GUI thread when the slot opens and closes; read by the completion thread and the
    // event listener for the operations they complete. Atomic: a thread that still completes an operation
    // of a closing slot reads either the handle or Invalid, never a torn value.
    std::atomic<Platform::FileHandle> file{Platform::FileHandle::Invalid};
    // The system's removal notices for the open file (GUI thread only): removed before the file closes.
    Platform::FileNotificationHandle removalNotice = Platform::FileNotificationHandle::Invalid;
    Platform::WinUsbHandle winUsb = Platform::WinUsbHandle::Invalid;
    PipeState interruptPipe;
    std::array<std::uint8_t, kEventPacketBytes> interruptBuffer{};
    PipeState bulkIn;
    PipeState bulkOut;
    std::unique_ptr<Platform::IThread> winUsbThread;
    Platform::EventHandle stopEvent = Platform::EventHandle::Invalid;
    // Made with the slot table. Given to the backend when the slot opens on the generic driver; hooked
    // (GUI thread only) says whether the backend took it: the bulk pipes' records then name no event,
    // and their completions reach the manager through the hook alone.
    std::unique_ptr<CSlotCompletionHook> completionHook;
    bool hooked = false;
    // Written by the GUI thread (open, close, reset); read by the GUI thread (IsOpen, the next-read
    // message, discovery). No I/O thread reads it; being atomic, IsOpen could be asked from one without
    // a lock.
    std::atomic<bool> open{false};
    // Written by the GUI thread around the first read after opening; read by the completion thread,
    // which counts a failure of that read as a success while it is set.
    std::atomic<bool> opening{false};
    std::unique_ptr<DeviceInfo> info;
    // Written by the GUI thread when the slot opens; read by every I/O thread of the slot (through
    // CallStream) and by the GUI thread. Atomic: the I/O threads read it without a lock.
    std::atomic<IStreamCallback*> callback{nullptr};
    // Reads and writes of the maker's driver, completed through the completion queue. Blocking writes
    // have a record of their own, so that their completion can never be taken for an asynchronous one.
    Platform::Overlapped readOverlapped;
    Platform::Overlapped writeOverlapped;
    Platform::Overlapped syncWriteOverlapped;
    // The blocking write's own event on the generic driver, which the WinUSB thread does not wait on.
    Platform::EventHandle syncWriteEvent = Platform::EventHandle::Invalid;
    // Set by the GUI thread when it starts a read; cleared by the completion thread or the WinUSB thread
    // when the read completes, and by the GUI thread on close. Read by the GUI thread to start at most one
    // read and to wait for a cancelled one. Atomic: set and cleared on different threads.
    std::atomic<bool> readPending{false};
    // The same for the one asynchronous write: claimed by the GUI thread (compare-exchange), released by
    // the thread that completes the write.
    std::atomic<bool> writePending{false};
    // Transfers of the maker's driver started on the slot whose completion the completion thread has
    // not finished with. Closing the file completes the pending ones; their completions must be taken
    // before the slot's records serve the next device, or one would be taken for that device's own.
    // Raised by the GUI thread when it starts a transfer, lowered by the completion thread; atomic for
    // that reason.
    std::atomic<int> completionsOwed{0};
    // Written by the GUI thread while the slot closes (and cleared when it is reset); read by the
    // completion and WinUSB threads, which then drop completions instead of reporting them. Atomic:
    // written and read on different threads.
    std::atomic<bool> closing{false};
    bool hasEventChannel = false;
    // The device file was locked when the device was to be identified: it is identified on a retry.
    bool identifyRefused = false;
    std::unique_ptr<std::uint8_t[]> readBuffer;
    std::unique_ptr<std::uint8_t[]> writeBuffer;
    // The cookie and sequence number of the asynchronous write in flight: written by the GUI thread
    // before it starts the write, read by the thread that completes it, to report them with the
    // completion. Atomic: written and read on different threads.
    std::atomic<std::uint64_t> writeCookie{0};
    std::atomic<int> writeSequence{-1};
    // Auto-reset; signalled by the I/O thread each time it clears write pending, so that a write that
    // must wait for the previous one sleeps until that one has completed.
    Platform::EventHandle writeDone = Platform::EventHandle::Invalid;
    // The I/O threads call the slot's stream only while callbacks are allowed, and count themselves in
    // while they do, so that closing the slot can wait until no call into a stream is under way.
    // callbacksAllowed: set by the GUI thread when the slot opens, cleared by it when the slot closes;
    // read by every I/O thread of the slot before it calls the stream.
    std::atomic<bool> callbacksAllowed{false};
    // Counted up and down by each I/O thread around its call into the stream; read by the GUI thread,
    // which waits for zero once callbacks are no longer allowed.
    std::atomic<int> callbacksInProgress{0};
};

class CUSBMan : public wxEvtHandler, private Platform::IWindowMessageSink {
    friend class CSlotCompletionHook;

public:
    // Builds the slot table, the hidden window, the events, the threads and the completion queue (Init).
    // Throws XUSBException {10, error} when the window, an event or a thread cannot be made; ends the
    // process with exit code -1 when the completion queue cannot be made. slotCount: 1 ... kMaxSlotCount.
    CUSBMan(Platform::IUsbPlatform& platform, IFactoryCallback* callback, int slotCount);
    // Closes any slot still open, stops the threads and releases everything.
    ~CUSBMan() override;
    CUSBMan(const CUSBMan&) = delete;
    CUSBMan& operator=(const CUSBMan&) = delete;

    // The manager that exists, or null.
    static CUSBMan* GetCurrent();

    // (Re)starts the rescan timer as a one-shot of kRescanDelayMs.
    void ScheduleRescan();

    std::uint16_t GetDeviceCount() const { return m_driverList.GetCount(); }
    int GetSlotCount() const { return static_cast<int>(m_slots.size()); }
    DeviceInfo* GetDeviceInfo(int slot) const;
    bool IsOpen(int slot) const;
    bool HasDevice(int slot) const;
    // The path of the device held in the slot (empty when it is free or no slot); for the diagnostics.
    std::wstring GetDevicePath(int slot) const;
    void SetBusy(int slot, bool busy);
    static std::string GetResultText(const USBResult& result) { return USB::GetResultText(result); }

    // --- per-slot I/O ---------------------------------------------------------------------------------
    // Opens the slot's device for callback; starts reading when asked. Returns the previous read-pending
    // flag when not reading, true when reading on the generic driver, false on the maker's driver.
    bool OpenPort(int slot, IStreamCallback* callback, bool startReading);
    // Starts one bulk read into buffer: {5, 0} while one is in flight, {7, error} if it cannot start.
    bool ReadAsync(int slot, std::uint8_t* buffer, unsigned size);
    // Starts one bulk write of a copy of the data; returns its sequence number. {8, ...} if refused.
    int WriteAsync(int slot, const std::uint8_t* data, std::size_t size, std::uint64_t cookie);
    // Writes the data and waits for it; returns the bytes written. {8, ...} on failure.
    unsigned WriteSync(int slot, const std::uint8_t* data, unsigned size);
    void CancelPendingIO(int slot);
    void ClosePort(int slot);
    void ResetSlot(int slot);

    // --- discovery ----------------------------------------------------------------------------------
    void BuildDeviceList(std::vector<DevicePath>& present);
    void RefreshDevices();
    void AddDevices(const std::vector<DevicePath>& added);
    void RemoveDevices(const std::vector<std::wstring>& gone);
    int QueryDeviceCapabilities(const std::wstring& path, const Platform::Guid& interfaceClass,
                                DeviceInfo& info);
    // Makes a device that was found locked ready to be tried once more: a device whose identification
    // was refused is identified again (and announced when it answers); the busy mark is cleared. False
    // when the slot holds no such device that is closed, or when it is still locked.
    bool RetryBusyDevice(int slot);
    // A device that reported a value outside the system's bounds: it keeps its slot without an info, so
    // that nothing uses it, and the factory hears why ({13, the reported largest frame}).
    void RefuseDevice(DeviceSlot& slot);

    // --- for tests ------------------------------------------------------------------------------------
    wxTimer& GetRescanTimer() { return m_rescanTimer; }
    wxTimer& GetResumeTimer() { return m_resumeTimer; }
    int GetScanMode() const { return m_scanMode; }
    const CUSBDeviceDriverList& GetDriverList() const { return m_driverList; }
    std::uint8_t* GetReadBuffer(int slot) {
        return m_slots.at(static_cast<std::size_t>(slot))->readBuffer.get();
    }

private:
    // The hidden window.
    bool Enqueue(const Platform::WindowMessage& message) override;
    bool Answer(const Platform::WindowMessage& message) override;
    void WindowProc(const Platform::WindowMessage& message);
    void OnRescanTimer(wxTimerEvent& event);
    void OnResumeTimer(wxTimerEvent& event);

    void Init();
    void Teardown();

    // The I/O threads.
    void IOCompletionThread();
    void EventListenerThread();
    void WinUsbThread(int slot);
    void ReadInterruptPipe(DeviceSlot& slot);
    // Signals a thread's stop event before the thread is joined; a failed signal is given again, since
    // the join would otherwise wait for ever.
    void SignalStop(Platform::EventHandle stop);
    void ReadEventChannel(DeviceSlot& slot);
    void PostNextRead(DeviceSlot& slot);
    template <class Call> void CallStream(DeviceSlot& slot, Call&& call);
    void StopCallbacks(DeviceSlot& slot);
    // I/O threads: the asynchronous write in flight has been reported; the slot takes the next one.
    void EndWrite(DeviceSlot& slot);
    // The WinUSB thread, or the backend's thread through the slot's hook: reports the completed bulk-out
    // write, or the completed bulk-in read (and has the GUI thread start the next).
    void CollectWinUsbWrite(DeviceSlot& slot);
    void CollectWinUsbRead(DeviceSlot& slot);
    // The backend's thread, through the slot's hook.
    void OnBulkCompleted(DeviceSlot& slot, Platform::Overlapped* overlapped);

    // Per-slot helpers.
    DeviceSlot* SlotOf(int slot) const;
    bool IsWinUsb(const DeviceSlot& slot) const;
    void OpenWinUsb(DeviceSlot& slot);
    void ReleaseWinUsb(DeviceSlot& slot);
    // Sets every policy of the three pipes, so that no default of the system decides how they behave.
    void SetPipePolicies(DeviceSlot& slot);
    unsigned WriteSyncWinUsb(DeviceSlot& slot, const std::uint8_t* data, unsigned size);
    void OpenEventChannel(DeviceSlot& slot);
    // Waits until no asynchronous write is in flight on the slot, at most kWriteWaitLimit; with claim,
    // also sets write pending for the caller's write. False when the time ran out.
    bool AwaitWriteSlot(DeviceSlot& slot, bool claim);
    void CloseFile(DeviceSlot& slot);

    Platform::IUsbPlatform& m_platform;
    IFactoryCallback* m_callback;
    CUSBDeviceDriverList m_driverList;
    wxTimer m_rescanTimer;
    wxTimer m_resumeTimer;
    int m_scanMode = kScanNormal;
    std::vector<std::unique_ptr<DeviceSlot>> m_slots;

    Platform::WindowHandle m_window = Platform::WindowHandle::Invalid;
    Platform::CompletionQueueHandle m_completionQueue = Platform::CompletionQueueHandle::Invalid;
    std::unique_ptr<Platform::IThread> m_completionThread;
    Platform::EventHandle m_listenerStop = Platform::EventHandle::Invalid;
    std::vector<Platform::EventHandle> m_slotEvents;
    std::unique_ptr<Platform::IThread> m_listenerThread;
};

} // namespace USB
} // namespace Brok
