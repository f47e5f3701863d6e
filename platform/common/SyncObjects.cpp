#include "platform/common/SyncObjects.h"

#include "platform/SystemError.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace Platform {

namespace {

class CStdThread : public IThread {
public:
    explicit CStdThread(std::function<void()> body) : m_thread(std::move(body)) {}
    ~CStdThread() override {
        if (m_thread.joinable()) {
            // A thread left running would outlive everything it uses.
            std::abort();
        }
    }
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
    m_events.emplace(handle, EventState{manualReset, initiallySignalled});
    *event = static_cast<EventHandle>(handle);
    return kErrorSuccess;
}

std::uint32_t CSyncObjects::SetEvent(EventHandle event) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_events.find(static_cast<std::uint64_t>(event));
        if (it == m_events.end()) {
            return kErrorInvalidHandle;
        }
        it->second.signalled = true;
    }
    m_changed.notify_all();
    return kErrorSuccess;
}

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

std::uint32_t CSyncObjects::WaitForAny(const EventHandle* events, std::size_t count, std::uint32_t timeoutMs,
                                       std::size_t* index) {
    if (events == nullptr || index == nullptr || count == 0 || count > kMaxWaitObjects) {
        return kErrorInvalidParameter;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        for (std::size_t i = 0; i < count; ++i) {
            auto it = m_events.find(static_cast<std::uint64_t>(events[i]));
            if (it == m_events.end()) {
                return kErrorInvalidHandle;
            }
            if (it->second.signalled) {
                if (!it->second.manualReset) {
                    it->second.signalled = false;
                }
                *index = i;
                return kErrorSuccess;
            }
        }
        if (timeoutMs == kInfinite) {
            m_changed.wait(lock);
        } else if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look: an event may have been signalled just as the time ran out.
            for (std::size_t i = 0; i < count; ++i) {
                auto it = m_events.find(static_cast<std::uint64_t>(events[i]));
                if (it != m_events.end() && it->second.signalled) {
                    if (!it->second.manualReset) {
                        it->second.signalled = false;
                    }
                    *index = i;
                    return kErrorSuccess;
                }
            }
            return kErrorWaitTimeout;
        }
    }
}

std::uint32_t CSyncObjects::StartThread(ThreadPriority priority, std::function<void()> body,
                                        std::unique_ptr<IThread>* thread) {
    // Priorities are a hint the standard library cannot express; every thread runs at the normal one.
    (void)priority;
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
