/*
 * Wraps Win32 events and threads behind the contract's own handles and error codes. Events sit in
 * the m_events table and callers hold only the table's number, which Native turns back into the
 * system's handle before a call; an unknown number ends as kErrorInvalidHandle. Threads are not in
 * a table: StartThread hands the caller an object that owns the thread and must be joined before
 * it is destroyed.
 */
#include "WindowsSync.h"

#include "platform/SystemError.h"

#include <cstdlib>
#include <utility>

namespace Platform::Windows {

namespace {

class CWindowsThread : public IThread {
public:
    explicit CWindowsThread(HANDLE thread) : m_thread(thread) {}
    ~CWindowsThread() override {
        if (m_thread != nullptr) {
            // A thread that is never joined would outlive what its body uses.
            std::abort();
        }
    }
    CWindowsThread(const CWindowsThread&) = delete;
    CWindowsThread& operator=(const CWindowsThread&) = delete;

    // Waits without a limit, so a body that joins its own thread never returns. The null left in
    // m_thread makes a second call return at once and tells the destructor that the thread has
    // ended.
    void Join() override {
        if (m_thread == nullptr) {
            return;
        }
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }

private:
    HANDLE m_thread;
};

DWORD WINAPI ThreadMain(LPVOID parameter) {
    // Takes over the function StartThread put on the heap. It is destroyed before the thread ends,
    // so Join also waits for the destructors of what the body captured.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
    (*body)();
    return 0;
}

} // namespace

CWindowsSync::~CWindowsSync() {
    for (HANDLE event : m_events.TakeAll()) {
        CloseHandle(event);
    }
}

std::uint32_t CWindowsSync::CreateEventObject(bool manualReset, bool initiallySignalled, EventHandle* event) {
    if (event == nullptr) {
        return kErrorInvalidParameter;
    }
    HANDLE created =
        CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySignalled ? TRUE : FALSE, nullptr);
    if (created == nullptr) {
        return GetLastError();
    }
    *event = static_cast<EventHandle>(m_events.Add(created));
    return kErrorSuccess;
}

HANDLE CWindowsSync::Native(EventHandle event) const {
    HANDLE handle = nullptr;
    return m_events.Get(static_cast<std::uint64_t>(event), handle) ? handle : nullptr;
}

std::uint32_t CWindowsSync::SetEvent(EventHandle event) {
    HANDLE handle = Native(event);
    if (handle == nullptr) {
        return kErrorInvalidHandle;
    }
    return ::SetEvent(handle) ? kErrorSuccess : GetLastError();
}

std::uint32_t CWindowsSync::ResetEvent(EventHandle event) {
    HANDLE handle = Native(event);
    if (handle == nullptr) {
        return kErrorInvalidHandle;
    }
    return ::ResetEvent(handle) ? kErrorSuccess : GetLastError();
}

std::uint32_t CWindowsSync::CloseEvent(EventHandle event) {
    HANDLE handle = nullptr;
    // The number leaves the table before the handle is closed, so a second close finds nothing and
    // gets kErrorInvalidHandle.
    if (!m_events.Remove(static_cast<std::uint64_t>(event), handle)) {
        return kErrorInvalidHandle;
    }
    return CloseHandle(handle) ? kErrorSuccess : GetLastError();
}

std::uint32_t CWindowsSync::WaitForAny(const EventHandle* events, std::size_t count, std::uint32_t timeoutMs,
                                       std::size_t* index) {
    static_assert(kMaxWaitObjects == MAXIMUM_WAIT_OBJECTS, "one wait covers what the system allows");
    if (events == nullptr || index == nullptr || count == 0 || count > kMaxWaitObjects) {
        return kErrorInvalidParameter;
    }
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    // Every number is resolved before the wait starts; a single unknown one fails the whole call.
    for (std::size_t i = 0; i < count; ++i) {
        handles[i] = Native(events[i]);
        if (handles[i] == nullptr) {
            return kErrorInvalidHandle;
        }
    }
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, timeoutMs);
    if (result == WAIT_TIMEOUT) {
        return kErrorWaitTimeout;
    }
    if (result == WAIT_FAILED) {
        return GetLastError();
    }
    // With three events and the second one signalled, result is WAIT_OBJECT_0 + 1 and the caller
    // gets index 1.
    if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
        *index = result - WAIT_OBJECT_0;
        return kErrorSuccess;
    }
    // Only mutexes are abandoned; events never are.
    return kErrorGenFailure;
}

std::uint32_t CWindowsSync::StartThread(ThreadPriority priority, std::function<void()> body,
                                        std::unique_ptr<IThread>* thread) {
    if (thread == nullptr || !body) {
        return kErrorInvalidParameter;
    }
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    // Suspended at first, so the priority is set before the body runs its first instruction. If
    // creation fails, owned still holds the body and frees it.
    HANDLE handle = CreateThread(nullptr, 0, ThreadMain, owned.get(), CREATE_SUSPENDED, nullptr);
    if (handle == nullptr) {
        return GetLastError();
    }
    // From here ThreadMain frees the function; keeping it in owned as well would delete it twice.
    owned.release();
    // A priority the system refuses leaves the thread at the normal one, as the contract allows.
    if (priority == ThreadPriority::AboveNormal) {
        SetThreadPriority(handle, THREAD_PRIORITY_ABOVE_NORMAL);
    }
    ResumeThread(handle);
    *thread = std::make_unique<CWindowsThread>(handle);
    return kErrorSuccess;
}

} // namespace Platform::Windows
