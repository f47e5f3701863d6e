#pragma once
// One window per session on Windows. The claim is a named mutex in the session's own namespace
// ("Local\"), named after the program and the user's SID; the first start keeps a message-only window
// of the same name, which a later start finds (FindWindowExW with HWND_MESSAGE searches only this
// desktop's), lets set the foreground window (AllowSetForegroundWindow) and posts one registered message
// to. The system closes a crashed start's mutex and window with its process, so nothing stale is left.
// A mutex of that name that this user may not open (another user's, made to block the tool) leaves the
// start unguarded rather than blocked.
#include "platform/SessionInstance.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace Platform::Windows {

struct SessionInstanceOptions {
    // The program's name: the tool and its demo each have their own window.
    std::string program;
    // The user's SID as text; empty: the current user's.
    std::wstring userSid;
    // How long a later start looks for the window of a first start that holds the mutex (it may be
    // between the two, starting or ending).
    std::chrono::milliseconds reachBound{2000};
};

// The name of the mutex and of the first start's window: "Local\Orvane.VelmarKesto4Update.<program>.<SID>".
std::wstring SessionObjectName(const SessionInstanceOptions& options);

class CSessionInstance : public ISessionInstance {
public:
    explicit CSessionInstance(SessionInstanceOptions options);
    ~CSessionInstance() override;
    CSessionInstance(const CSessionInstance&) = delete;
    CSessionInstance& operator=(const CSessionInstance&) = delete;

    InstanceRole Claim() override;
    bool AskFirstToRaise() override;
    void OnRaise(std::function<void()> raise, std::function<void(const std::string&)> refused) override;
    void StopHearing() override;
    std::string LastFailure() const override { return m_failure; }

    // The first start's window procedure hands its messages here.
    void OnRequest();

private:
    bool MakeWindow(const std::wstring& name);

    SessionInstanceOptions m_options;
    std::string m_failure;
    // The first start's mutex and window (void*: HANDLE and HWND).
    void* m_mutexHandle = nullptr;
    void* m_window = nullptr;
    // A later start: the first start's window.
    void* m_firstWindow = nullptr;

    std::mutex m_mutex;
    std::function<void()> m_raise;
    bool m_stopped = false;
    std::size_t m_pendingRaises = 0;
};

} // namespace Platform::Windows
