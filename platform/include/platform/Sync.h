#pragma once
// Events, waits and threads: the synchronisation services the USB transport builds its I/O threads on.
//
// Every member may be called from any thread unless it says otherwise, and returns a system error
// number (SystemError.h): 0 on success. A backend only creates, signals and waits; which thread waits
// for what, and when, is decided above the layer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace Platform {

// An event object: signalled or not. Handles are never reused while the backend lives.
enum class EventHandle : std::uint64_t { Invalid = 0 };

// Wait without a time limit.
constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
// The largest number of events one WaitForAny covers.
constexpr std::size_t kMaxWaitObjects = 64;

enum class ThreadPriority { Normal, AboveNormal };

// A running thread started by ISync::StartThread.
class IThread {
public:
    virtual ~IThread() = default;
    // Blocks until the thread's body has returned. Called once, from any thread but the thread itself.
    // Destroying an IThread that was not joined is an error of the caller (the backend aborts).
    virtual void Join() = 0;
};

class ISync {
public:
    virtual ~ISync() = default;

    // Creates an event in the given state. A manual-reset event stays signalled until ResetEvent; an
    // auto-reset event is reset by the one wait that it releases. Sets *event only on success.
    virtual std::uint32_t CreateEventObject(bool manualReset, bool initiallySignalled,
                                            EventHandle* event) = 0;
    // Signals the event. Releases waits for this event only: a thread waiting for other events is not
    // woken. A manual-reset event releases every wait for it until it is reset; an auto-reset event
    // releases exactly one wait (or stays signalled until the next one). kErrorInvalidHandle for a closed
    // or unknown handle.
    virtual std::uint32_t SetEvent(EventHandle event) = 0;
    // Makes the event non-signalled. kErrorInvalidHandle for a closed or unknown handle.
    virtual std::uint32_t ResetEvent(EventHandle event) = 0;
    // Destroys the event. No thread may be waiting on it.
    virtual std::uint32_t CloseEvent(EventHandle event) = 0;

    // Blocks until at least one of `count` events (1 ... kMaxWaitObjects) is signalled or timeoutMs
    // (kInfinite: never) has passed. On success *index is the position of the first signalled event in
    // array order, and that event is reset if it is an auto-reset one. Returns kErrorWaitTimeout when
    // the time ran out, kErrorInvalidHandle when a handle is unknown, kErrorInvalidParameter for a bad
    // count; *index is then untouched.
    virtual std::uint32_t WaitForAny(const EventHandle* events, std::size_t count, std::uint32_t timeoutMs,
                                     std::size_t* index) = 0;

    // Starts `body` on a new thread of the given priority (a backend that cannot set priorities runs it at
    // the normal one). Sets *thread only on success; the caller joins it.
    virtual std::uint32_t StartThread(ThreadPriority priority, std::function<void()> body,
                                      std::unique_ptr<IThread>* thread) = 0;
};

} // namespace Platform
