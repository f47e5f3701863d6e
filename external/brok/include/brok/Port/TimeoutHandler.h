// The one-shot reply timer that guards every request expecting an answer from the instrument.
#pragma once

#include <wx/timer.h>

namespace Brok {
namespace Port {

// How long every request waits for its reply.
constexpr unsigned kReplyTimeoutMs = 60000;

// Base of the update engine and of both protocol clients. The timer is its own owner: its expiry calls
// Notify, which calls OnTimeout; no wxTimerEvent is routed anywhere. GUI thread only.
class CTimeoutHandler : public wxTimer {
public:
    CTimeoutHandler() = default;
    CTimeoutHandler(const CTimeoutHandler&) = delete;
    CTimeoutHandler& operator=(const CTimeoutHandler&) = delete;

    // Starts a one-shot timeout; a running one is restarted with the new interval. Returns whether the
    // timer could be started.
    bool StartTimeout(unsigned milliseconds);
    // Stops a running timeout; does nothing on a stopped one.
    void StopTimeout();
    bool IsTimeoutRunning() const { return IsRunning(); }

    // Lets a running timeout expire now, exactly as if its interval had passed: the timer stops, then
    // OnTimeout runs. Does nothing and returns false on a stopped timer. Tests use it instead of
    // waiting out the real interval.
    bool ExpireTimeout();

    // The timer's expiry; the timer is already stopped when OnTimeout runs, so OnTimeout may start a
    // new timeout.
    void Notify() override;

    // A started timeout ran out without having been stopped or restarted.
    virtual void OnTimeout() = 0;
};

} // namespace Port
} // namespace Brok
