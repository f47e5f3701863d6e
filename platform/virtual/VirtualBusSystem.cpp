// Events, threads, completion queues, the message window and the execution state of the virtual
// platform: the standard-library implementations, with the faults of the virtual platform in front.
#include "VirtualBus.h"

namespace Platform {
namespace Virtual {

// Puts fault points in front of the event, thread and queue services of m_sync and m_queues, and
// keeps message windows, file notices and the execution state itself. An injected error returns
// before the service is reached. Windows and notices live under m_mutex together with the files,
// while wait timeouts have a mutex of their own. Notices that need an answer are gathered under
// m_mutex and delivered after it is released, because a window may call back into the bus.
std::uint32_t CVirtualBus::CreateEventObject(bool manualReset, bool initiallySignalled, EventHandle* event) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::CreateEventObject)) {
        return fault;
    }
    return m_sync.CreateEventObject(manualReset, initiallySignalled, event);
}

// An injected fault means the signal is not passed on. RegisterEventLocked calls m_sync directly
// and so isn't touched by faults set for this call.
std::uint32_t CVirtualBus::SetEvent(EventHandle event) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::SetEvent)) {
        return fault;
    }
    return m_sync.SetEvent(event);
}

std::uint32_t CVirtualBus::ResetEvent(EventHandle event) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::ResetEvent)) {
        return fault;
    }
    return m_sync.ResetEvent(event);
}

// Closing is not prevented when a WinUsb handle still uses the event; the case is only counted,
// for EventsClosedBeforeWinUsbFree.
std::uint32_t CVirtualBus::CloseEvent(EventHandle event) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& used : m_winUsbEvents) {
            // Adds to the count for every WinUsb handle that still lists the event, so one close
            // can add more than 1.
            m_eventsClosedBeforeFree += used.second.count(event);
        }
    }
    return m_sync.CloseEvent(event);
}

// Remembers the latest timeout for each number of events, which LastWaitTimeout reads back. After
// waits on 3 events with 500 and then 200 ms, the entry for 3 is 200.
std::uint32_t CVirtualBus::WaitForAny(const EventHandle* events, std::size_t count, std::uint32_t timeoutMs,
                                      std::size_t* index) {
    {
        // Recorded before the fault check, so a wait that is made to fail leaves its timeout too.
        // The lock ends with this block and isn't held while the thread waits.
        std::lock_guard<std::mutex> lock(m_waitsMutex);
        m_lastWaitTimeouts[count] = timeoutMs;
    }
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::WaitForAny, count)) {
        return fault;
    }
    return m_sync.WaitForAny(events, count, timeoutMs, index);
}

// Empty when no wait with that number of events has been made, which keeps that case apart from a
// timeout of 0.
std::optional<std::uint32_t> CVirtualBus::LastWaitTimeout(std::size_t events) const {
    std::lock_guard<std::mutex> lock(m_waitsMutex);
    const auto found = m_lastWaitTimeouts.find(events);
    return found != m_lastWaitTimeouts.end() ? std::optional<std::uint32_t>(found->second) : std::nullopt;
}

// After an injected error the body is dropped without running, and *thread is not written.
std::uint32_t CVirtualBus::StartThread(ThreadPriority priority, std::function<void()> body,
                                       std::unique_ptr<IThread>* thread) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::StartThread)) {
        return fault;
    }
    return m_sync.StartThread(priority, std::move(body), thread);
}

std::uint32_t CVirtualBus::CreateCompletionQueue(CompletionQueueHandle* queue) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::CreateCompletionQueue)) {
        return fault;
    }
    return m_queues.CreateCompletionQueue(queue);
}

std::uint32_t CVirtualBus::CloseCompletionQueue(CompletionQueueHandle queue) {
    return m_queues.CloseCompletionQueue(queue);
}

std::uint32_t CVirtualBus::AttachFile(CompletionQueueHandle queue, FileHandle file, std::uint64_t key) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::AttachFile, key)) {
        return fault;
    }
    {
        // Only a file open on this bus can be attached; CloseDeviceFile detaches it again.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_files.count(static_cast<std::uint64_t>(file)) == 0) {
            return kErrorInvalidHandle;
        }
    }
    return m_queues.AttachFile(queue, file, key);
}

std::uint32_t CVirtualBus::PostCompletion(CompletionQueueHandle queue, const CompletionPacket& packet) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::PostCompletion)) {
        return fault;
    }
    return m_queues.PostCompletion(queue, packet);
}

std::uint32_t CVirtualBus::GetQueuedCompletion(CompletionQueueHandle queue, std::uint32_t timeoutMs,
                                               CompletionPacket* packet) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::GetQueuedCompletion)) {
        if (packet != nullptr) {
            // A null overlapped beside an error says that no packet was taken from the queue.
            // Without it, a caller could take an old pointer for a transfer that failed.
            packet->overlapped = nullptr;
        }
        return fault;
    }
    return m_queues.GetQueuedCompletion(queue, timeoutMs, packet);
}

// Keeps the sink's address and not the object, so the sink must outlive its window.
std::uint32_t CVirtualBus::CreateMessageWindow(IWindowMessageSink& sink, WindowHandle* window) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::CreateMessageWindow)) {
        return fault;
    }
    if (window == nullptr) {
        return kErrorInvalidParameter;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t handle = m_nextHandle++;
    m_windows.emplace(handle, &sink);
    *window = static_cast<WindowHandle>(handle);
    return kErrorSuccess;
}

std::uint32_t CVirtualBus::DestroyMessageWindow(WindowHandle window) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::DestroyMessageWindow)) {
        return fault;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto notice = m_fileNotices.begin(); notice != m_fileNotices.end();) {
        // Registrations go with their window. They don't count as outliving their file, since that
        // file may still be open.
        notice = notice->second.window == static_cast<std::uint64_t>(window) ? m_fileNotices.erase(notice)
                                                                             : std::next(notice);
    }
    return m_windows.erase(static_cast<std::uint64_t>(window)) == 1 ? kErrorSuccess : kErrorInvalidHandle;
}

// Accepts only messages from kMessageUser upwards. Notices that need an answer take the other way,
// through Answer in SendFileNotice and SendRemovalNotice.
std::uint32_t CVirtualBus::PostWindowMessage(WindowHandle window, const WindowMessage& message) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::PostWindowMessage, message.wParam)) {
        return fault;
    }
    if (message.message < kMessageUser) {
        return kErrorInvalidParameter;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_windows.find(static_cast<std::uint64_t>(window));
    if (it == m_windows.end()) {
        return kErrorInvalidHandle;
    }
    // Enqueue runs with m_mutex held, so it must not call bus methods that take this mutex. A
    // refused message is reported as kErrorNotEnoughQuota.
    return it->second->Enqueue(message) ? kErrorSuccess : kErrorNotEnoughQuota;
}

std::uint32_t CVirtualBus::RegisterFileNotification(WindowHandle window, FileHandle file,
                                                    FileNotificationHandle* registration) {
    if (const std::uint32_t fault = m_faults.Take(VirtualCall::RegisterFileNotification)) {
        return fault;
    }
    if (registration == nullptr) {
        return kErrorInvalidParameter;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both ends must exist at registration. Repeating the same pair isn't merged: it gets a second
    // id, and the window is then asked twice.
    if (m_windows.count(static_cast<std::uint64_t>(window)) == 0 ||
        m_files.count(static_cast<std::uint64_t>(file)) == 0) {
        return kErrorInvalidHandle;
    }
    const std::uint64_t id = m_nextHandle++;
    m_fileNotices.emplace(id,
                          FileNotice{static_cast<std::uint64_t>(window), static_cast<std::uint64_t>(file)});
    *registration = static_cast<FileNotificationHandle>(id);
    return kErrorSuccess;
}

// Closing the file or destroying the window already removes the registration, so unregistering
// after either gives kErrorInvalidHandle.
std::uint32_t CVirtualBus::UnregisterFileNotification(FileNotificationHandle registration) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileNotices.erase(static_cast<std::uint64_t>(registration)) == 1 ? kErrorSuccess
                                                                              : kErrorInvalidHandle;
}

// Asks the windows registered for the device's open file. No value means that nobody was
// registered, true that all agreed, false that at least one refused.
std::optional<bool> CVirtualBus::SendFileNotice(const std::wstring& path, std::uint64_t change) {
    std::vector<std::pair<IWindowMessageSink*, std::uint64_t>> recipients;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An unknown path gives a null device, which equals no open file's device, so the result
        // is then empty.
        const std::shared_ptr<Device> device = FindLocked(path);
        for (const auto& notice : m_fileNotices) {
            auto file = m_files.find(notice.second.file);
            auto window = m_windows.find(notice.second.window);
            if (file != m_files.end() && file->second.device == device && window != m_windows.end()) {
                recipients.emplace_back(window->second, notice.second.file);
            }
        }
    }
    if (recipients.empty()) {
        return std::nullopt;
    }
    // Answered without the lock, as the system waits for each window: the owner closes its file meanwhile.
    bool granted = true;
    for (const auto& recipient : recipients) {
        // Answer stands before granted so that a refusal doesn't stop the round: with the answers
        // false and true, both windows are asked and the result is false.
        granted = recipient.first->Answer(WindowMessage{kMessageDeviceChange, change,
                                                        static_cast<std::int64_t>(recipient.second)}) &&
                  granted;
    }
    return granted;
}

// Goes to every window, registered for a file or not. With no windows at all the answer is true,
// where SendFileNotice would return no value.
bool CVirtualBus::SendRemovalNotice(const WindowMessage& message) {
    std::vector<IWindowMessageSink*> sinks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& window : m_windows) {
            // Copied so that Answer can run without m_mutex, and so that windows made or destroyed
            // meanwhile don't disturb the loop.
            sinks.push_back(window.second);
        }
    }
    bool granted = true;
    for (IWindowMessageSink* sink : sinks) {
        granted = sink->Answer(message) && granted;
    }
    return granted;
}

// Counts the registrations held at this moment; one left over after its file or window is gone
// would have been erased already.
std::size_t CVirtualBus::FileNotificationCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileNotices.size();
}

// Grows by one for each registration that CloseDeviceFile had to remove itself.
std::size_t CVirtualBus::FileNotificationsOutlivingTheirFile() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_noticesOutlivingFile;
}

// A count above 0 means that an event was closed while a WinUsb handle still listed it.
std::size_t CVirtualBus::EventsClosedBeforeWinUsbFree() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eventsClosedBeforeFree;
}

// Returns the flags of the previous call: after 1, a call with 3 returns 1. An injected fault
// returns 0 and changes neither the state nor the list of requests.
std::uint32_t CVirtualBus::SetThreadExecutionState(std::uint32_t flags) {
    if (m_faults.Take(VirtualCall::SetThreadExecutionState) != kErrorSuccess) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The list keeps every accepted request in order, while m_executionState holds only the
    // latest.
    m_executionRequests.push_back(flags);
    const std::uint32_t previous = m_executionState;
    m_executionState = flags;
    return previous;
}

} // namespace Virtual
} // namespace Platform
