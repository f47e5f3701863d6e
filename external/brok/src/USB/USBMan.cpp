// The manager's life: the slot table, the hidden window, the threads and their events, the timers.
#include "brok/USB/USBMan.h"

#include "platform/SystemError.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace Brok {
namespace USB {

namespace {

// Set by the constructor before Init, cleared by the destructor or a failed construction.
// GetCurrent hands it out without ownership.
CUSBMan* g_currentManager = nullptr;

// A message of the hidden window, queued for the GUI thread.
class CWindowMessageEvent : public wxEvent {
public:
    explicit CWindowMessageEvent(const Platform::WindowMessage& message);
    wxEvent* Clone() const override { return new CWindowMessageEvent(*this); }
    const Platform::WindowMessage& GetMessage() const { return m_message; }

private:
    // Held by value, since the event is handled after Enqueue has returned and its argument may be
    // gone.
    Platform::WindowMessage m_message;
};

wxDEFINE_EVENT(EVT_USB_WINDOW_MESSAGE, CWindowMessageEvent);

CWindowMessageEvent::CWindowMessageEvent(const Platform::WindowMessage& message)
    : wxEvent(-1, EVT_USB_WINDOW_MESSAGE), m_message(message) {}

} // namespace

CUSBMan::CUSBMan(Platform::IUsbPlatform& platform, IFactoryCallback* callback, int slotCount)
    : m_platform(platform), m_callback(callback), m_rescanTimer(this, kRescanTimerId),
      m_resumeTimer(this, kResumeTimerId) {
    // Checked before anything is created, so this throw needs no cleanup.
    if (slotCount < 1 || slotCount > kMaxSlotCount) {
        throw std::invalid_argument("USB manager slot count out of range");
    }
    m_slots.resize(static_cast<std::size_t>(slotCount));
    // Bound before Init, because the window made there can queue messages at once.
    Bind(EVT_USB_WINDOW_MESSAGE, [this](CWindowMessageEvent& event) { WindowProc(event.GetMessage()); });
    Bind(wxEVT_TIMER, &CUSBMan::OnRescanTimer, this, kRescanTimerId);
    Bind(wxEVT_TIMER, &CUSBMan::OnResumeTimer, this, kResumeTimerId);
    g_currentManager = this;
    try {
        Init();
    } catch (...) {
        // No destructor runs for an object whose constructor threw, so whatever Init made before
        // it failed is released here.
        Teardown();
        g_currentManager = nullptr;
        throw;
    }
}

CUSBMan::~CUSBMan() {
    // A stream that still holds a slot would leave its I/O thread running on freed state; its owner
    // normally closes it first.
    for (int slot = 0; slot < GetSlotCount(); ++slot) {
        // Caught slot by slot, so that one failed close does not keep the remaining slots from
        // being closed.
        try {
            ClosePort(slot);
        } catch (const XUSBException&) {
        }
    }
    Teardown();
    g_currentManager = nullptr;
}

CUSBMan* CUSBMan::GetCurrent() {
    return g_currentManager;
}

void CUSBMan::Init() {
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        auto slot = std::make_unique<DeviceSlot>();
        slot->number = static_cast<std::uint8_t>(i);
        // Not zeroed: every byte is written (by a read or by the writer's copy) before it is read, and a
        // slot that never serves a device then costs no resident memory (the two buffers of every slot of
        // the table would otherwise be about 2 MB of the tool's memory from its first moment).
        slot->readBuffer.reset(new std::uint8_t[kSlotBufferSize]);
        slot->writeBuffer.reset(new std::uint8_t[kSlotBufferSize]);
        slot->completionHook = std::make_unique<CSlotCompletionHook>(*this, *slot);
        m_slots[i] = std::move(slot);
    }

    std::uint32_t error = m_platform.Notifications().CreateMessageWindow(*this, &m_window);
    if (error != Platform::kErrorSuccess) {
        throw XUSBException(kUSBInternalError, error);
    }

    Platform::ISync& sync = m_platform.Sync();
    error = sync.CreateEventObject(true, false, &m_listenerStop);
    if (error != Platform::kErrorSuccess) {
        throw XUSBException(kUSBInternalError, error);
    }
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        Platform::EventHandle event = Platform::EventHandle::Invalid;
        error = sync.CreateEventObject(false, false, &event);
        if (error != Platform::kErrorSuccess) {
            throw XUSBException(kUSBInternalError, error);
        }
        m_slotEvents.push_back(event);
        error = sync.CreateEventObject(false, false, &m_slots[i]->writeDone);
        if (error != Platform::kErrorSuccess) {
            throw XUSBException(kUSBInternalError, error);
        }
    }
    error = sync.StartThread(
        Platform::ThreadPriority::AboveNormal, [this] { EventListenerThread(); }, &m_listenerThread);
    if (error != Platform::kErrorSuccess) {
        throw XUSBException(kUSBInternalError, error);
    }

    if (m_platform.CompletionQueues().CreateCompletionQueue(&m_completionQueue) != Platform::kErrorSuccess) {
        std::_Exit(-1);
    }
    error = sync.StartThread(
        Platform::ThreadPriority::AboveNormal, [this] { IOCompletionThread(); }, &m_completionThread);
    if (error != Platform::kErrorSuccess) {
        throw XUSBException(kUSBInternalError, error);
    }
}

// Also works on a half-built manager: handles and threads are compared with their empty value, so
// what Init never reached is skipped. Each thread is told to stop and joined before the handles it
// works with are closed.
void CUSBMan::Teardown() {
    Platform::ISync& sync = m_platform.Sync();
    if (m_listenerThread) {
        SignalStop(m_listenerStop);
        m_listenerThread->Join();
        m_listenerThread.reset();
    }
    if (m_listenerStop != Platform::EventHandle::Invalid) {
        sync.CloseEvent(m_listenerStop);
        m_listenerStop = Platform::EventHandle::Invalid;
    }
    for (Platform::EventHandle event : m_slotEvents) {
        sync.CloseEvent(event);
    }
    m_slotEvents.clear();

    Platform::ICompletionQueues& queues = m_platform.CompletionQueues();
    if (m_completionThread) {
        // Posting can fail only on a queue that no longer exists, which cannot happen here; a thread that
        // was not told to stop would never be joined, so keep trying.
        while (queues.PostCompletion(m_completionQueue,
                                     Platform::CompletionPacket{0, kStopCompletionKey, nullptr}) !=
               Platform::kErrorSuccess) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_completionThread->Join();
        m_completionThread.reset();
    }
    if (m_completionQueue != Platform::CompletionQueueHandle::Invalid) {
        queues.CloseCompletionQueue(m_completionQueue);
        m_completionQueue = Platform::CompletionQueueHandle::Invalid;
    }
    // Only now: the I/O threads signal these when a write ends.
    for (const auto& slot : m_slots) {
        // The pointer is null when Init failed while still filling the table.
        if (slot && slot->writeDone != Platform::EventHandle::Invalid) {
            sync.CloseEvent(slot->writeDone);
            slot->writeDone = Platform::EventHandle::Invalid;
        }
    }

    if (m_window != Platform::WindowHandle::Invalid) {
        m_platform.Notifications().DestroyMessageWindow(m_window);
        m_window = Platform::WindowHandle::Invalid;
    }
    m_rescanTimer.Stop();
    m_resumeTimer.Stop();
    m_slots.clear();
}

bool CUSBMan::Enqueue(const Platform::WindowMessage& message) {
    // QueueEvent takes ownership of the event and may be called from another thread; WindowProc
    // then runs from the event loop.
    QueueEvent(new CWindowMessageEvent(message));
    return true;
}

// The window procedure waits for this answer and the system for the window's: the device is let go here
// and now, on the GUI thread, which is where the window's messages are handled. Queueing the close for
// later would answer while the file is still open, and the system refuses a removal then. Waiting for
// another thread to close it would wait for this very thread.
bool CUSBMan::Answer(const Platform::WindowMessage& message) {
    if (message.message != Platform::kMessageDeviceChange) {
        return Enqueue(message);
    }
    const auto file = static_cast<Platform::FileHandle>(message.lParam);
    const bool going = message.wParam == Platform::kDeviceQueryRemove ||
                       message.wParam == Platform::kDeviceRemovePending ||
                       message.wParam == Platform::kDeviceRemoveComplete;
    if (going && file != Platform::FileHandle::Invalid) {
        for (const auto& slot : m_slots) {
            if (slot->file.load() == file && !slot->path.empty()) {
                // As on an unplug: its stream and the factory hear that it went.
                RemoveDevices({slot->path});
                break;
            }
        }
    }
    // A removal that went ahead shows as the interface's own removal; one called off leaves the device
    // present, and the scan finds it again.
    ScheduleRescan();
    return true;
}

void CUSBMan::WindowProc(const Platform::WindowMessage& message) {
    switch (message.message) {
    case Platform::kMessageDeviceChange:
        ScheduleRescan();
        return;
    case Platform::kMessagePowerBroadcast:
        if (message.wParam == Platform::kPowerSuspend) {
            // Every device is closed and reported gone before the computer sleeps; the scans after the
            // resume find them again.
            m_rescanTimer.Stop();
            std::vector<DevicePath> present;
            BuildDeviceList(present);
            if (!present.empty()) {
                std::vector<std::wstring> paths;
                for (const DevicePath& device : present) {
                    paths.push_back(device.path);
                }
                RemoveDevices(paths);
            }
        } else if (message.wParam == Platform::kPowerResumeAutomatic) {
            m_scanMode = kScanResumeWindow;
            m_resumeTimer.StartOnce(kResumeWindowMs);
            m_rescanTimer.Start(kResumeRescanPeriodMs, wxTIMER_CONTINUOUS);
        }
        return;
    case kNextReadMessage: {
        DeviceSlot* slot = SlotOf(static_cast<int>(message.wParam));
        if (slot == nullptr || slot->closing.load() || !slot->open.load() ||
            slot->file.load() == Platform::FileHandle::Invalid) {
            return;
        }
        try {
            ReadAsync(slot->number, slot->readBuffer.get(), kSlotBufferSize);
        } catch (const XUSBException& e) {
            // A device that has gone stops reading silently, like a read that fails: the device change
            // that follows reports it. Anything else would leave the slot without reads for good, so
            // its stream hears of it.
            const std::uint32_t error = e.GetResult().detail;
            // Windows answers a request to a device that has been pulled out with either error.
            if (error == Platform::kErrorDeviceNotConnected || error == Platform::kErrorBadCommand) {
                return;
            }
            IStreamCallback* callback = slot->callback.load();
            if (callback != nullptr && slot->callbacksAllowed.load()) {
                callback->OnStreamError(e.GetResult());
            }
        }
        return;
    }
    default:
        return;
    }
}

void CUSBMan::ScheduleRescan() {
    // Starting a running timer restarts it, so a burst of device changes ends in one scan,
    // kRescanDelayMs after the last of them.
    m_rescanTimer.StartOnce(kRescanDelayMs);
}

void CUSBMan::OnRescanTimer(wxTimerEvent&) {
    RefreshDevices();
}

void CUSBMan::OnResumeTimer(wxTimerEvent&) {
    m_scanMode = kScanNormal;
    // Uses the same timer as the periodic scans of the resume window, and so ends them with one
    // last scan.
    ScheduleRescan();
}

// Null for a number outside the table. The queries below turn that into null, false or an empty
// path instead of failing.
DeviceSlot* CUSBMan::SlotOf(int slot) const {
    if (slot < 0 || slot >= GetSlotCount()) {
        return nullptr;
    }
    return m_slots[static_cast<std::size_t>(slot)].get();
}

// The slot owns the result, which dies when the slot's info is reset. Look it up again rather than
// keep it across a device change.
DeviceInfo* CUSBMan::GetDeviceInfo(int slot) const {
    DeviceSlot* s = SlotOf(slot);
    return s != nullptr ? s->info.get() : nullptr;
}

bool CUSBMan::IsOpen(int slot) const {
    DeviceSlot* s = SlotOf(slot);
    return s != nullptr && s->open.load() && s->file.load() != Platform::FileHandle::Invalid;
}

// A slot counts as taken from the moment AddDevices stores a path in it, even if the device was
// never identified or opened.
bool CUSBMan::HasDevice(int slot) const {
    DeviceSlot* s = SlotOf(slot);
    return s != nullptr && !s->path.empty();
}

std::wstring CUSBMan::GetDevicePath(int slot) const {
    DeviceSlot* s = SlotOf(slot);
    return s != nullptr ? s->path : std::wstring();
}

void CUSBMan::SetBusy(int slot, bool busy) {
    DeviceSlot* s = SlotOf(slot);
    if (s != nullptr && s->info) {
        s->info->busy = busy;
    }
}

} // namespace USB
} // namespace Brok
