/*
 * Decides which start of a program in a session is the first, and lets later ones ask it to come
 * forward. Claim checks the folder, then competes for a file lock: the winner listens on a unix
 * socket with a thread running Hear, while a loser connects to that socket and sends its request
 * through AskFirstToRaise. The thread passes requests through Serve to Deliver, which calls the
 * callbacks set by OnRaise or keeps the events until they are set. The mutex guards the callbacks,
 * the pending events and the stop flag. StopHearing must end the thread before the descriptors it
 * polls are closed.
 */
#include "platform/linux/LinuxSessionInstance.h"

#include "SafeFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace Platform::Linux {

namespace {

using Clock = std::chrono::steady_clock;

// Between two attempts at reaching a first start that holds the claim but does not listen yet.
constexpr auto kRetryPause = std::chrono::milliseconds(20);
// Later starts that may wait to be heard at once.
constexpr int kBacklog = 8;
// Refusals kept for a receiver that is not there yet: enough to tell what happened.
constexpr std::size_t kKeptRefusals = 8;

// An unset variable and an empty one give the same result; the null check is needed because a
// std::string cannot be built from a null pointer.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Reads errno, so it has to be called before any cleanup, such as a close, that could overwrite
// the failed call's error.
std::string SystemText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Resetting to -1 makes a repeated call harmless: the number may by then belong to another
// descriptor.
void CloseIfOpen(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Never negative, because poll takes a negative timeout as "wait for ever". Part milliseconds are
// dropped: 1.9 ms left gives 1, and a deadline already past gives 0, which makes poll look once
// without waiting.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until fd is readable or the deadline has passed.
bool WaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, MillisecondsLeft(deadline));
        // A hang-up or an error also counts as ready; the recv that follows then reports it.
        if (polled > 0) {
            return true;
        }
        // After an interruption the loop polls again with the time that is left, so signals do not
        // extend the deadline.
        if (polled == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Reads one line of at most limit bytes (its line break included) before the deadline; false when the
// peer sent more, closed early or took too long.
bool ReadLine(int fd, std::size_t limit, Clock::time_point deadline, std::string& line) {
    line.clear();
    while (line.empty() || line.back() != '\n') {
        // With a limit of 6, a line whose sixth byte is the line break is accepted; six bytes
        // without one are refused before a seventh is read.
        if (line.size() >= limit || !WaitReadable(fd, deadline)) {
            return false;
        }
        char c = 0;
        // One byte at a time, so that nothing behind the line break is consumed; Serve relies on
        // this when it looks for surplus bytes.
        const ssize_t got = recv(fd, &c, 1, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        line += c;
    }
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would by default end the program.
        const ssize_t n = send(fd, text.data() + written, text.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// The user the process at the other end of a unix socket runs as.
bool PeerUser(int socketFd, uid_t& user) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // The kernel supplies these credentials, so they do not depend on anything the peer sends.
    if (getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof(credentials)) {
        return false;
    }
    user = credentials.uid;
    return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The terminating null must fit as well, hence >= and the + 1 in the copy: with a sun_path of
    // 108 bytes, a path of 107 characters fits and one of 108 is refused.
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Escapes a value so that it can be part of a file name: ":0" becomes "%3A0" and "/" becomes
// "%2F". The percent sign is escaped too, so an escape cannot be confused with the same text in
// the value.
void AppendKeyPart(const std::string& value, std::string& key) {
    static const char kHex[] = "0123456789ABCDEF";
    for (const char c : value) {
        // Without the unsigned cast, a byte such as 0xC3 could be negative and index outside kHex;
        // with it the result is "%C3".
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '.' || byte == '_' || byte == '-';
        if (plain) {
            key += c;
        } else {
            key += '%';
            key += kHex[byte >> 4];
            key += kHex[byte & 0x0f];
        }
    }
}

} // namespace

SessionInstanceOptions SessionInstanceOptionsFromEnvironment(const std::string& program) {
    SessionInstanceOptions options;
    options.program = program;
    options.runtimeFolder = Environment("XDG_RUNTIME_DIR");
    options.sessionId = Environment("XDG_SESSION_ID");
    options.display = Environment("DISPLAY");
    options.waylandDisplay = Environment("WAYLAND_DISPLAY");
    return options;
}

// Session "2", display ":0" and Wayland display "wayland-0" give "s2.x%3A0.wwayland-0". Starts
// share a lock and a socket only if this key, the program name and the runtime folder agree.
std::string SessionFileKey(const SessionInstanceOptions& options) {
    // Each part keeps its letter even when empty, so that "session a, no display" and "no session,
    // display a" differ.
    std::string key = "s";
    AppendKeyPart(options.sessionId, key);
    key += ".x";
    AppendKeyPart(options.display, key);
    key += ".w";
    AppendKeyPart(options.waylandDisplay, key);
    return key;
}

CSessionInstance::CSessionInstance(SessionInstanceOptions options) : m_options(std::move(options)) {}

CSessionInstance::~CSessionInstance() {
    // The thread polls m_listener and m_wake, so it has to be joined before either is closed.
    StopHearing();
    CloseIfOpen(m_connection);
    // The socket is removed while the lock is still held. If the lock went first, a new start
    // could bind its own socket under this name and have it deleted here.
    if (m_listener >= 0) {
        // Only the holder of the lock ever replaces or removes the socket.
        unlinkat(m_folder, m_socketName.c_str(), 0);
        CloseIfOpen(m_listener);
    }
    CloseIfOpen(m_wake);
    // The lock file stays: removing it could let a start that has it open take a lock on a file that
    // no longer has a name while the next start locks a new one.
    CloseIfOpen(m_lock);
    CloseIfOpen(m_folder);
}

// On success m_folder stays open and the names for the lock and the socket are set; on failure
// m_failure says why and m_folder is closed.
bool CSessionInstance::OpenFolder() {
    std::string runtime;
    if (m_options.runtimeFolder.empty()) {
        m_failure = "XDG_RUNTIME_DIR is not set";
        return false;
    }
    if (!ResolveSafeFolder(m_options.runtimeFolder.c_str(), runtime)) {
        m_failure = "XDG_RUNTIME_DIR " + m_options.runtimeFolder + " is not a folder only this user controls";
        return false;
    }
    struct stat runtimeInfo {};
    // The runtime folder itself must be the user's alone, as the system makes it.
    if (lstat(runtime.c_str(), &runtimeInfo) != 0 || runtimeInfo.st_uid != getuid() ||
        (runtimeInfo.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        m_failure = "XDG_RUNTIME_DIR " + runtime + " is not this user's private folder";
        return false;
    }
    const std::string folder = runtime + "/" + kSessionFolderName;
    // An existing folder is normal, left by an earlier start. Its owner and mode are checked below
    // through the open descriptor, so the folder examined is the one used afterwards.
    if (mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        m_failure = SystemText("cannot make " + folder);
        return false;
    }
    m_folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (m_folder < 0 || fstat(m_folder, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        m_failure = folder + " is not a private folder of this user's";
        CloseIfOpen(m_folder);
        return false;
    }
    const std::string name = m_options.program + "." + SessionFileKey(m_options);
    m_socketName = name + ".socket";
    m_lockPath = folder + "/" + name + ".lock";
    m_socketPath = folder + "/" + m_socketName;
    // Only a test of the length; later calls can ignore FillAddress's result because the same path
    // has already fitted here.
    sockaddr_un address{};
    if (!FillAddress(m_socketPath, address)) {
        m_failure = "the socket's path " + m_socketPath + " is too long";
        CloseIfOpen(m_folder);
        return false;
    }
    return true;
}

// Unguarded means that the folder, the lock or the listening failed. Second is returned even when
// the first start could not be reached; m_connection then stays closed and m_failure holds the
// reason that AskFirstToRaise leaves in place.
InstanceRole CSessionInstance::Claim() {
    if (!OpenFolder()) {
        return InstanceRole::Unguarded;
    }
    const std::string lockName = m_lockPath.substr(m_lockPath.rfind('/') + 1);
    m_lock = openat(m_folder, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    struct stat info {};
    // A link count other than 1 means that the file has another name or has lost its own, so a
    // lock on it might not be the one other starts compete for.
    if (m_lock < 0 || fstat(m_lock, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid() ||
        info.st_nlink != 1) {
        m_failure = m_lock < 0 ? SystemText("cannot open " + m_lockPath)
                               : m_lockPath + " is not a plain file of this user's";
        CloseIfOpen(m_lock);
        return InstanceRole::Unguarded;
    }
    const Clock::time_point deadline = Clock::now() + m_options.reachBound;
    for (;;) {
        // Non-blocking, so that a start that loses can try the socket instead of waiting for the
        // holder to end. The lock lasts as long as m_lock stays open.
        if (flock(m_lock, LOCK_EX | LOCK_NB) == 0) {
            return Listen() ? InstanceRole::First : InstanceRole::Unguarded;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_failure = SystemText("cannot lock " + m_lockPath);
            return InstanceRole::Unguarded;
        }
        // Another start holds the lock: reach it, unless it ends in between (then the lock is free).
        struct stat socketInfo {};
        const bool socketThere =
            fstatat(m_folder, m_socketName.c_str(), &socketInfo, AT_SYMLINK_NOFOLLOW) == 0;
        // The lookup does not follow links, so a symbolic link under this name fails the socket
        // test.
        if (socketThere && (!S_ISSOCK(socketInfo.st_mode) || socketInfo.st_uid != getuid())) {
            m_failure = m_socketPath + " is not a socket of this user's";
            return InstanceRole::Second;
        }
        if (socketThere) {
            sockaddr_un address{};
            FillAddress(m_socketPath, address);
            m_connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (m_connection >= 0 &&
                connect(m_connection, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
                uid_t peer = 0;
                if (!PeerUser(m_connection, peer) || peer != getuid()) {
                    m_failure = "the socket " + m_socketPath + " is served by another user";
                    CloseIfOpen(m_connection);
                }
                return InstanceRole::Second;
            }
            CloseIfOpen(m_connection);
        }
        // Tested after an attempt, so the lock and the socket are tried at least once however
        // short reachBound is.
        if (Clock::now() >= deadline) {
            m_failure = "another start holds " + m_lockPath + " but does not listen on " + m_socketPath;
            return InstanceRole::Second;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

// Called with the lock held. The thread starts last, once both descriptors it reads are in place;
// on failure the descriptors opened here are closed.
bool CSessionInstance::Listen() {
    // A socket left by a start that ended without removing it; only the lock's holder gets here.
    if (unlinkat(m_folder, m_socketName.c_str(), 0) != 0 && errno != ENOENT) {
        m_failure = SystemText("cannot replace " + m_socketPath);
        return false;
    }
    sockaddr_un address{};
    FillAddress(m_socketPath, address);
    m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 ||
        bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        m_failure = SystemText("cannot listen on " + m_socketPath);
        CloseIfOpen(m_listener);
        return false;
    }
    m_wake = eventfd(0, EFD_CLOEXEC);
    if (listen(m_listener, kBacklog) != 0 || m_wake < 0) {
        m_failure = SystemText("cannot listen on " + m_socketPath);
        unlinkat(m_folder, m_socketName.c_str(), 0);
        CloseIfOpen(m_listener);
        CloseIfOpen(m_wake);
        return false;
    }
    m_hearing = std::thread([this] { Hear(); });
    return true;
}

// Runs on its own thread and serves one connection at a time. The wait has no timeout; StopHearing
// ends it by making m_wake readable.
void CSessionInstance::Hear() {
    for (;;) {
        pollfd ready[2] = {{m_listener, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((ready[1].revents & POLLIN) != 0 || (ready[0].revents & (POLLERR | POLLNVAL)) != 0) {
            return;
        }
        if ((ready[0].revents & POLLIN) == 0) {
            continue;
        }
        const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            Serve(connection);
            close(connection);
        }
    }
}

void CSessionInstance::Serve(int connection) {
    uid_t peer = 0;
    if (!PeerUser(connection, peer) || peer != getuid()) {
        Deliver(false, "a request from user " + std::to_string(peer) + " was refused");
        return;
    }
    const std::string request = kRequest;
    std::string line;
    // The request is the whole of what the connection carries: a known line with more behind it is
    // still something else.
    char more = 0;
    // The peek must find nothing: a return of 0 (peer closed its side) or -1 (no data yet) passes,
    // while one surplus byte gives 1 and refuses the request. requestBound limits how long a
    // silent peer holds up the others.
    if (!ReadLine(connection, request.size(), Clock::now() + m_options.requestBound, line) ||
        line != request || recv(connection, &more, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
        Deliver(false, "a malformed or incomplete request was refused");
        return;
    }
    // Answered before the callback runs, so the asking start does not wait for the window. The
    // result is not needed: the raise goes ahead even if the asker has gone.
    WriteAll(connection, kAnswer);
    Deliver(true, {});
}

// Runs on the hearing thread and calls the callbacks with m_mutex held, so a callback must not
// call OnRaise or StopHearing, which take the same mutex.
void CSessionInstance::Deliver(bool accepted, const std::string& reason) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped) {
        return;
    }
    if (accepted) {
        if (m_raise) {
            m_raise();
        } else {
            ++m_pendingRaises;
        }
        return;
    }
    if (m_refused) {
        m_refused(reason);
    } else if (m_pendingRefusals.size() < kKeptRefusals) {
        m_pendingRefusals.push_back(reason);
    }
}

// Works once per successful Claim as Second, since the connection is closed whatever the outcome.
// True means that the exact answer arrived within reachBound, not that the window is already in
// front.
bool CSessionInstance::AskFirstToRaise() {
    if (m_connection < 0) {
        if (m_failure.empty()) {
            m_failure = "no first start was reached";
        }
        return false;
    }
    const Clock::time_point deadline = Clock::now() + m_options.reachBound;
    const std::string answer = kAnswer;
    std::string line;
    const bool raised = WriteAll(m_connection, kRequest) &&
                        ReadLine(m_connection, answer.size(), deadline, line) && line == answer;
    CloseIfOpen(m_connection);
    if (!raised) {
        m_failure = "the first start did not answer on " + m_socketPath;
    }
    return raised;
}

// Events that came early are delivered here, on the caller's thread and under the mutex; later
// ones arrive on the hearing thread. Three early requests lead to one call of raise, while kept
// refusals are reported one by one.
void CSessionInstance::OnRaise(std::function<void()> raise, std::function<void(const std::string&)> refused) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_raise = std::move(raise);
    m_refused = std::move(refused);
    for (const std::string& reason : m_pendingRefusals) {
        if (m_refused) {
            m_refused(reason);
        }
    }
    m_pendingRefusals.clear();
    // Several early requests ask for the same thing: the window is raised once.
    if (m_pendingRaises > 0 && m_raise) {
        m_raise();
    }
    m_pendingRaises = 0;
}

// Taking the mutex waits for a callback in progress, and none starts afterwards. The mutex is
// released before the join, because the thread may need it in Deliver to finish. A second call
// finds nothing to join.
void CSessionInstance::StopHearing() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_raise = nullptr;
        m_refused = nullptr;
    }
    if (m_hearing.joinable()) {
        const std::uint64_t one = 1;
        // One write cannot overflow the counter: it fails only when interrupted.
        while (write(m_wake, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
        m_hearing.join();
    }
}

} // namespace Platform::Linux

namespace Platform {

// Only reads the environment and stores the options; no folder, lock or socket is touched until
// Claim is called.
std::unique_ptr<ISessionInstance> MakeSystemSessionInstance(const std::string& program) {
    return std::make_unique<Linux::CSessionInstance>(Linux::SessionInstanceOptionsFromEnvironment(program));
}

} // namespace Platform
