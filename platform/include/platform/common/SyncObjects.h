#pragma once
// Events, waits and threads on the standard library: the part of every backend's ISync that needs no
// system service of its own.
//
// One lock guards the state of all events, so that a wait for any of several events looks at them all at
// once. Each waiting thread has a condition variable of its own and enters it in the waiter list of every
// event it waits for; SetEvent wakes only the waiters of that event (all of them: each looks again under
// the lock, and for an auto-reset event the first to look takes the signal, the others wait on), never a
// thread that waits for other events.
#include "platform/Sync.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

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
    // One thread in WaitForAny; lives on that thread's stack for the length of the wait.
    struct Waiter {
        std::condition_variable wake;
        bool woken = false;
    };
    struct EventState {
        bool manualReset = false;
        bool signalled = false;
        std::vector<Waiter*> waiters;
    };

    // With the lock held: the position of the first signalled event (resetting an auto-reset one), or
    // count when none is; kErrorInvalidHandle through *error for an unknown handle.
    std::size_t TakeSignalledLocked(const EventHandle* events, std::size_t count, std::uint32_t* error);
    void RemoveWaiterLocked(const EventHandle* events, std::size_t count, Waiter* waiter);

    mutable std::mutex m_mutex;
    std::unordered_map<std::uint64_t, EventState> m_events;
    std::uint64_t m_nextHandle = 1;
};

} // namespace Platform
