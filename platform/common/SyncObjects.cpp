/*
 * Provides waitable events and threads on top of the standard library. One mutex guards the whole
 * event map, and each blocked WaitForAny call registers a Waiter from its own stack with every
 * event it watches. SetEvent marks the event and wakes those waiters, which then compete for the
 * signal under the lock. A wake is therefore only a prompt to look again, not a grant of the
 * event.
 */
#include "platform/common/SyncObjects.h"

#include "platform/SystemError.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace Platform {

namespace {

class CStdThread : public IThread {
public:
    // The thread starts running here. An exception that escapes body ends the process, as with any
    // std::thread.
    explicit CStdThread(std::function<void()> body) : m_thread(std::move(body)) {}
    ~CStdThread() override {
        if (m_thread.joinable()) {
            // A thread left running would outlive everything it uses.
            std::abort();
        }
    }
    // Must be called before the object is destroyed; a repeated call does nothing.
    void Join() override {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    std::thread m_thread;
};

} // namespace

std::uint32_t CSyncObjects::CreateEventObject(bool manualReset, bool initiallySignalled, EventHandle* event) {
    if (event == nullptr) {
        return kErrorInvalidParameter;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t handle = m_nextHandle++;
    EventState state;
    state.manualReset = manualReset;
    state.signalled = initiallySignalled;
    m_events.emplace(handle, std::move(state));
    *event = static_cast<EventHandle>(handle);
    return kErrorSuccess;
}

// The signal stays set until a wait takes it or ResetEvent clears it. It is a flag and not a
// count: setting an auto-reset event twice before a wait releases one wait.
std::uint32_t CSyncObjects::SetEvent(EventHandle event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_events.find(static_cast<std::uint64_t>(event));
    if (it == m_events.end()) {
        return kErrorInvalidHandle;
    }
    it->second.signalled = true;
    // Notified under the lock: a waiter's condition variable lives only as long as its wait.
    for (Waiter* waiter : it->second.waiters) {
        waiter->woken = true;
        waiter->wake.notify_one();
    }
    return kErrorSuccess;
}

// A waiter that was woken but has not yet regained the lock finds the event cleared and goes on
// waiting.
std::uint32_t CSyncObjects::ResetEvent(EventHandle event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_events.find(static_cast<std::uint64_t>(event));
    if (it == m_events.end()) {
        return kErrorInvalidHandle;
    }
    it->second.signalled = false;
    return kErrorSuccess;
}

std::uint32_t CSyncObjects::CloseEvent(EventHandle event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.erase(static_cast<std::uint64_t>(event)) == 1 ? kErrorSuccess : kErrorInvalidHandle;
}

// Call with m_mutex held. Returns the lowest signalled index, or count if there is none. With
// events 1 and 2 of three signalled it returns 1 and leaves event 2 as it is.
std::size_t CSyncObjects::TakeSignalledLocked(const EventHandle* events, std::size_t count,
                                              std::uint32_t* error) {
    *error = kErrorSuccess;
    std::size_t first = count;
    // The loop goes on past the first signalled event so that an unknown handle anywhere fails the
    // call before a signal is consumed.
    for (std::size_t i = 0; i < count; ++i) {
        auto it = m_events.find(static_cast<std::uint64_t>(events[i]));
        if (it == m_events.end()) {
            *error = kErrorInvalidHandle;
            return count;
        }
        if (first == count && it->second.signalled) {
            first = i;
        }
    }
    if (first != count) {
        EventState& state = m_events.find(static_cast<std::uint64_t>(events[first]))->second;
        if (!state.manualReset) {
            state.signalled = false;
        }
    }
    return first;
}

// Must run before the Waiter leaves scope, or the events would keep a dangling pointer. Handles
// closed during the wait are skipped, and an event listed twice loses both registrations on the
// first pass.
void CSyncObjects::RemoveWaiterLocked(const EventHandle* events, std::size_t count, Waiter* waiter) {
    for (std::size_t i = 0; i < count; ++i) {
        auto it = m_events.find(static_cast<std::uint64_t>(events[i]));
        if (it != m_events.end()) {
            auto& waiters = it->second.waiters;
            waiters.erase(std::remove(waiters.begin(), waiters.end(), waiter), waiters.end());
        }
    }
}

std::uint32_t CSyncObjects::WaitForAny(const EventHandle* events, std::size_t count, std::uint32_t timeoutMs,
                                       std::size_t* index) {
    if (events == nullptr || index == nullptr || count == 0 || count > kMaxWaitObjects) {
        return kErrorInvalidParameter;
    }
    // A fixed deadline, so repeated wakes do not extend the total time. It is not used for
    // kInfinite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    std::uint32_t error = kErrorSuccess;
    std::size_t found = TakeSignalledLocked(events, count, &error);
    if (error != kErrorSuccess) {
        return error;
    }
    if (found == count && timeoutMs != 0) {
        Waiter waiter;
        // The lock has been held since the first check, so no SetEvent can slip in between and go
        // unnoticed. That check also proved that every handle exists, which is why find is not
        // tested here.
        for (std::size_t i = 0; i < count; ++i) {
            m_events.find(static_cast<std::uint64_t>(events[i]))->second.waiters.push_back(&waiter);
        }
        const auto woken = [&waiter] { return waiter.woken; };
        for (;;) {
            bool timedOut = false;
            if (timeoutMs == kInfinite) {
                waiter.wake.wait(lock, woken);
            } else {
                timedOut = !waiter.wake.wait_until(lock, deadline, woken);
            }
            // Cleared before looking again; left set, it would make the next wait return at once
            // and the loop spin whenever another thread took the signal first.
            waiter.woken = false;
            // Also after the time ran out: an event may have been signalled just then.
            found = TakeSignalledLocked(events, count, &error);
            if (found != count || error != kErrorSuccess || timedOut) {
                break;
            }
        }
        RemoveWaiterLocked(events, count, &waiter);
        if (error != kErrorSuccess) {
            return error;
        }
    }
    if (found == count) {
        return kErrorWaitTimeout;
    }
    *index = found;
    return kErrorSuccess;
}

// On failure *thread is left as it was. The body may already be running before *thread is
// assigned, so it must not rely on that pointer. A previous thread held there must have been
// joined, since replacing it destroys it.
std::uint32_t CSyncObjects::StartThread(ThreadPriority priority, std::function<void()> body,
                                        std::unique_ptr<IThread>* thread) {
    // Priorities are a hint the standard library cannot express; every thread runs at the normal one.
    (void)priority;
    // An empty function is refused here because calling it would throw inside the new thread.
    if (!body || thread == nullptr) {
        return kErrorInvalidParameter;
    }
    try {
        *thread = std::make_unique<CStdThread>(std::move(body));
    } catch (const std::system_error&) {
        return kErrorNotEnoughMemory;
    }
    return kErrorSuccess;
}

std::size_t CSyncObjects::OpenEventCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
}

} // namespace Platform
