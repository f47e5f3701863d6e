#pragma once
// One window per session on Linux. The claim is a lock (flock) on a file in a folder of the user's own
// runtime folder (XDG_RUNTIME_DIR, which the system makes for each user, mode 0700); the first start
// listens on a unix socket beside it, and a later start connects there and writes one request. Both
// ends check that the other runs as the same user (SO_PEERCRED). The lock ends with its process, so a
// start that crashed blocks nothing; its socket is replaced by the next first start.
//
// A session is the login session and the display: two users, or one user on two seats or displays,
// each get their own window. Without a private runtime folder (unset, not the user's own, open to
// others, a link) the start runs unguarded rather than trust a place another user could prepare.
#include "platform/SessionInstance.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Platform::Linux {

struct SessionInstanceOptions {
    // The program's name: the tool and its demo each have their own window.
    std::string program;
    // The values of XDG_RUNTIME_DIR, XDG_SESSION_ID, DISPLAY and WAYLAND_DISPLAY.
    std::string runtimeFolder;
    std::string sessionId;
    std::string display;
    std::string waylandDisplay;
    // How long a later start keeps trying to reach a first start that holds the claim (it may be
    // between taking the lock and listening, or ending), and to have its answer.
    std::chrono::milliseconds reachBound{2000};
    // How long the first start waits for a connected start's request.
    std::chrono::milliseconds requestBound{500};
};

// The options for program from this process's environment.
SessionInstanceOptions SessionInstanceOptionsFromEnvironment(const std::string& program);

// The session as a part of a file name: the session id and the displays, each byte outside
// [A-Za-z0-9._-] written as %XX, so that different sessions never share a name.
std::string SessionFileKey(const SessionInstanceOptions& options);

// The folder of the claim inside the runtime folder.
constexpr const char* kSessionFolderName = "velmar-kesto4-update";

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

    // The lock file's and the socket's paths once Claim has chosen them (tests).
    const std::string& LockPath() const { return m_lockPath; }
    const std::string& SocketPath() const { return m_socketPath; }

    // What a later start writes, and what the first start answers once it has the request.
    static constexpr const char* kRequest = "raise\n";
    static constexpr const char* kAnswer = "raised\n";

private:
    // Opens (making it if needed) the claim's folder; false, with m_failure, when it cannot be trusted.
    bool OpenFolder();
    bool Listen();
    void Hear();
    void Serve(int connection);
    void Deliver(bool accepted, const std::string& reason);

    SessionInstanceOptions m_options;
    std::string m_failure;
    std::string m_lockPath;
    std::string m_socketPath;
    std::string m_socketName;
    int m_folder = -1;
    int m_lock = -1;
    int m_listener = -1;
    // Written once to end the listener thread.
    int m_wake = -1;
    // A later start's connection to the first.
    int m_connection = -1;
    std::thread m_hearing;

    std::mutex m_mutex;
    std::function<void()> m_raise;
    std::function<void(const std::string&)> m_refused;
    bool m_stopped = false;
    // Requests that came before a receiver was given.
    std::size_t m_pendingRaises = 0;
    std::vector<std::string> m_pendingRefusals;
};

} // namespace Platform::Linux
