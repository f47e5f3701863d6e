#pragma once
// Events, waits and threads on the standard library: the part of every backend's ISync that needs no
// system service of its own. All events of one CSyncObjects share one lock, so a wait for any of them
// is a single condition wait.
#include "platform/Sync.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace Platform {

class CSyncObjects : public ISync {
public:
    CSyncObjects() = default;
    CSyncObjects(const CSyncObjects&) = delete;
    CSyncObjects& operator=(const CSyncObjects&) = delete;
    ~CSyncObjects() override = default;

    std::uint32_t CreateEventObject(bool manualReset, bool initiallySignalled, EventHandle* event) override;
    std::uint32_t SetEvent(EventHandle event) override;
    std::uint32_t ResetEvent(EventHandle event) override;
    std::uint32_t CloseEvent(EventHandle event) override;
    std::uint32_t WaitForAny(const EventHandle* events, std::size_t count, std::uint32_t timeoutMs,
                             std::size_t* index) override;
    std::uint32_t StartThread(ThreadPriority priority, std::function<void()> body,
                              std::unique_ptr<IThread>* thread) override;

    // Number of events not yet closed (tests check that nothing leaks).
    std::size_t OpenEventCount() const;

private:
    struct EventState {
        bool manualReset = false;
        bool signalled = false;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unordered_map<std::uint64_t, EventState> m_events;
    std::uint64_t m_nextHandle = 1;
};

} // namespace Platform
