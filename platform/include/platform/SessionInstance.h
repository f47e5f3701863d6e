#pragma once
// One window of a program per user session. The first start of a program in a session claims the
// session; a later start of the same program there finds the claim, asks the first start to bring its
// window to the front and ends without a window of its own, so that it never reaches for the instrument
// the first start holds. A request carries nothing but "raise": no command, no path, no text.
#include <functional>
#include <memory>
#include <string>

namespace Platform {

enum class InstanceRole {
    // This start holds the session's claim: it opens the window and hears later starts.
    First = 0,
    // Another start of the program holds the claim in this session.
    Second = 1,
    // No claim could be made safely (no private place for it, the system refused): this start runs as
    // if it were alone, as the program did before there was a claim. LastFailure says why.
    Unguarded = 2,
};

class ISessionInstance {
public:
    virtual ~ISessionInstance() = default;

    // Claims the session. Called once, on the thread that becomes the GUI thread, before the program's
    // window or any device is opened. A First start hears later starts from here on: their requests wait
    // until OnRaise gives them a receiver.
    virtual InstanceRole Claim() = 0;

    // Second start: asks the first to raise its window. Returns true once the first start has the
    // request; false when it could not be reached within a short bound (LastFailure says why).
    virtual bool AskFirstToRaise() = 0;

    // First start: raise is called once for every request of a later start, including those that came
    // before this call; refused requests (another user's, a malformed one) call refused with the reason.
    // Either is called on a thread of the backend's or on the GUI thread: the receiver hands them on
    // to its GUI thread. They are not called after StopHearing or the object's end.
    virtual void OnRaise(std::function<void()> raise, std::function<void(const std::string&)> refused) = 0;

    // Stops calling the receivers; the claim itself is held until the object's end.
    virtual void StopHearing() = 0;

    // Why the last Claim ran unguarded, or why the last AskFirstToRaise failed; for the log.
    virtual std::string LastFailure() const = 0;
};

// The claim on this system's own services (an XDG runtime folder's socket on Linux, a session
// mutex and a message-only window on Windows), for the program of that name.
std::unique_ptr<ISessionInstance> MakeSystemSessionInstance(const std::string& program);

} // namespace Platform
