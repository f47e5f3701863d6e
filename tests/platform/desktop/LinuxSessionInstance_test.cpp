// One window per session on Linux: the claim in the user's runtime folder, as a first and a later start
// meet there, as a crashed start leaves it, and as someone who prepared the place would want it used.
#include "platform/linux/LinuxSessionInstance.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using Platform::InstanceRole;
using Platform::Linux::CSessionInstance;
using Platform::Linux::SessionInstanceOptions;
namespace fs = std::filesystem;

// What the first start's receivers were given, waited for as the GUI thread would wait for its events.
class CHeard {
public:
    // Hands both receivers to the start in one call. They take the mutex, since the waiting test
    // reads the same fields and a receiver may run on a thread other than the test's.
    void Give(CSessionInstance& first) {
        first.OnRaise(
            [this] {
                const std::lock_guard<std::mutex> lock(m_mutex);
                ++m_raises;
                m_changed.notify_all();
            },
            [this](const std::string& reason) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_refusals.push_back(reason);
                m_changed.notify_all();
            });
    }
    // Waits until there are at least raises requests and refusals refusals (or a generous bound).
    bool WaitFor(std::size_t raises, std::size_t refusals) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before the first sleep, so requests that were handed over
        // earlier return true at once. It asks for at least these counts, so a test that needs an
        // exact number checks Raises() or Refusals() afterwards. False means that the ten seconds
        // ran out.
        return m_changed.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return m_raises >= raises && m_refusals.size() >= refusals; });
    }
    std::size_t Raises() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_raises;
    }
    // Returns a copy taken under the lock, so the caller can look through it while more refusals
    // come in.
    std::vector<std::string> Refusals() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_refusals;
    }

private:
    // Guards m_raises and m_refusals; m_changed is notified after each change to either of them.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_raises = 0;
    std::vector<std::string> m_refusals;
};

// A client that talks to the socket as it likes: what an own program of the user's could send.
int ConnectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the address was zeroed, so the path
    // always ends in a null byte. A longer path would be cut without an error.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // The descriptor is checked first, so connect never runs on -1. On success the caller owns the
    // descriptor and has to close it; on failure nothing is left open.
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// Gives each test a fresh runtime folder of its own, so its claims cannot meet those of another
// test or of a program running in the real session.
class LinuxSessionInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/vk-session-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_runtime = pattern;
        // The folder has to be the user's alone before any claim: with 0755 or 0777 a start
        // answers Unguarded, as a later test checks.
        ASSERT_EQ(chmod(m_runtime.c_str(), S_IRWXU), 0);
    }
    void TearDown() override {
        // With an error code remove_all reports trouble here instead of throwing out of the
        // teardown.
        std::error_code ignored;
        fs::remove_all(m_runtime, ignored);
    }

    // Two starts built from equal options compete for the same claim; changing the session or the
    // display gives a separate one. waylandDisplay keeps its default unless a test sets it.
    SessionInstanceOptions Options(const std::string& session = "3",
                                   const std::string& display = ":7") const {
        SessionInstanceOptions options;
        options.program = "velmar-kesto4-update";
        options.runtimeFolder = m_runtime;
        options.sessionId = session;
        options.display = display;
        // Both bounds are far below a second, so tests that run into them still end quickly.
        options.reachBound = std::chrono::milliseconds(300);
        options.requestBound = std::chrono::milliseconds(200);
        return options;
    }
    std::string Folder() const { return m_runtime + "/" + Platform::Linux::kSessionFolderName; }

    std::string m_runtime;
};

TEST_F(LinuxSessionInstanceTest, ASecondStartInTheSessionRaisesTheFirstStartsWindow) {
    CSessionInstance first(Options());
    ASSERT_EQ(first.Claim(), InstanceRole::First) << first.LastFailure();
    CHeard heard;
    heard.Give(first);

    CSessionInstance second(Options());
    ASSERT_EQ(second.Claim(), InstanceRole::Second) << second.LastFailure();
    EXPECT_TRUE(second.AskFirstToRaise()) << second.LastFailure();
    // A true answer to the second start does not by itself show that the receiver has run, so the
    // test waits before it counts.
    EXPECT_TRUE(heard.WaitFor(1, 0));
    EXPECT_EQ(heard.Raises(), 1u);
    EXPECT_TRUE(heard.Refusals().empty());

    // The claim's place is the user's alone.
    struct stat info {};
    ASSERT_EQ(lstat(Folder().c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so a stray one of those
    // fails the comparison too. lstat looks at the entry itself and would not follow a link.
    EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(S_IRWXU));
    ASSERT_EQ(lstat(first.LockPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(S_IRUSR | S_IWUSR));
    // rfind with position 0 can only match at the very start, so this is a prefix test: the socket
    // lies inside the claim's folder.
    EXPECT_EQ(first.SocketPath().rfind(Folder() + "/", 0), 0u) << first.SocketPath();
}

TEST_F(LinuxSessionInstanceTest, RequestsBeforeTheWindowIsReadyRaiseItOnceItIs) {
    CSessionInstance first(Options());
    ASSERT_EQ(first.Claim(), InstanceRole::First) << first.LastFailure();
    // Each later start is gone by the end of its round, so its request has to be remembered by the
    // first one. Two requests are made, yet a single raise is expected.
    for (int start = 0; start < 2; ++start) {
        CSessionInstance later(Options());
        ASSERT_EQ(later.Claim(), InstanceRole::Second);
        EXPECT_TRUE(later.AskFirstToRaise()) << later.LastFailure();
    }
    CHeard heard;
    heard.Give(first);
    // Read without waiting: the remembered request has to be delivered before OnRaise returns.
    EXPECT_EQ(heard.Raises(), 1u);
}

TEST_F(LinuxSessionInstanceTest, EverySessionAndEveryProgramHasAClaimOfItsOwn) {
    CSessionInstance first(Options("3", ":7"));
    ASSERT_EQ(first.Claim(), InstanceRole::First) << first.LastFailure();
    // The first claim stays held through all cases, so a case that shared its key would come out
    // as Second. The literal display "%3A7" is the tricky one: ":7" is written as "%3A7" in a file
    // name, so the percent sign itself has to be escaped, giving "%253A7".
    const struct {
        const char* what;
        std::string program;
        std::string session;
        std::string display;
        std::string wayland;
    } cases[] = {
        {"another login session", "velmar-kesto4-update", "4", ":7", ""},
        {"another display", "velmar-kesto4-update", "3", ":8", ""},
        {"a Wayland display as well", "velmar-kesto4-update", "3", ":7", "wayland-0"},
        {"a display whose name only differs where a file name cannot hold it", "velmar-kesto4-update", "3",
         "%3A7", ""},
        {"the demo", "velmar-kesto4-update-demo", "3", ":7", ""},
    };
    for (const auto& c : cases) {
        SessionInstanceOptions options = Options(c.session, c.display);
        options.program = c.program;
        options.waylandDisplay = c.wayland;
        CSessionInstance other(options);
        EXPECT_EQ(other.Claim(), InstanceRole::First) << c.what << ": " << other.LastFailure();
        EXPECT_NE(other.SocketPath(), first.SocketPath()) << c.what;
    }
}

// The paths a start in this folder uses, from a start that has ended again.
void ClaimedPaths(const SessionInstanceOptions& options, std::string& lockPath, std::string& socketPath) {
    // The probe gives up its claim when it is destroyed at the end of this function; the copied
    // paths outlive it. A failed ASSERT leaves only this function, which is why callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    CSessionInstance probe(options);
    ASSERT_EQ(probe.Claim(), InstanceRole::First) << probe.LastFailure();
    lockPath = probe.LockPath();
    socketPath = probe.SocketPath();
}

TEST_F(LinuxSessionInstanceTest, AClaimEndsWithItsStartEvenWhenTheStartCrashed) {
    std::string lockPath;
    std::string socketPath;
    ASSERT_NO_FATAL_FAILURE(ClaimedPaths(Options(), lockPath, socketPath));
    // Equal options again, so First is possible only if the probe's end released the claim.
    CSessionInstance next(Options());
    EXPECT_EQ(next.Claim(), InstanceRole::First) << "after a start that ended: " << next.LastFailure();
    next.StopHearing();
}

TEST_F(LinuxSessionInstanceTest, WhatAKilledStartLeftBehindIsTakenOver) {
    std::string lockPath;
    std::string socketPath;
    ASSERT_NO_FATAL_FAILURE(ClaimedPaths(Options(), lockPath, socketPath));
    // A killed start leaves its lock file unlocked and a socket file that nobody listens on.
    const int leftOver = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    // bind creates the socket file and fails if the name is taken, so this also shows that the
    // ended probe removed its own socket.
    ASSERT_EQ(bind(leftOver, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // Closing a bound socket does not remove its file, which leaves just what a killed process
    // would.
    close(leftOver);
    ASSERT_TRUE(fs::is_socket(socketPath));
    ASSERT_TRUE(fs::exists(lockPath));

    CSessionInstance afterCrash(Options());
    ASSERT_EQ(afterCrash.Claim(), InstanceRole::First) << afterCrash.LastFailure();
    CHeard heard;
    heard.Give(afterCrash);
    // First alone would not prove the takeover. A second start that gets through shows that the
    // stale socket file was replaced by one with a listener.
    CSessionInstance second(Options());
    ASSERT_EQ(second.Claim(), InstanceRole::Second);
    EXPECT_TRUE(second.AskFirstToRaise()) << second.LastFailure();
    EXPECT_TRUE(heard.WaitFor(1, 0));
}

TEST_F(LinuxSessionInstanceTest, AFirstStartThatDoesNotAnswerFailsTheSecondWithinTheBound) {
    std::string lockPath;
    std::string socketPath;
    ASSERT_NO_FATAL_FAILURE(ClaimedPaths(Options(), lockPath, socketPath));
    // The lock is held (as by a start that hangs before it listens), and nobody answers.
    const int holder = open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // An flock lock belongs to the open file description, not to the process, so it stands against
    // the start below even though both live in one process.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    CSessionInstance second(Options());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(second.Claim(), InstanceRole::Second);
    EXPECT_FALSE(second.AskFirstToRaise());
    // The two bounds add up to 500 ms; five seconds leaves room for a busy machine and still
    // catches a start that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_NE(second.LastFailure().find("does not listen"), std::string::npos) << second.LastFailure();
    close(holder);
}

TEST_F(LinuxSessionInstanceTest, AnythingButTheOneRequestIsRefusedAndRaisesNothing) {
    CSessionInstance first(Options());
    ASSERT_EQ(first.Claim(), InstanceRole::First);
    CHeard heard;
    heard.Give(first);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a command", "update --yes\n"},
        {"a path", "/etc/passwd\n"},
        {"the request with more after it", "raise\nupdate\n"},
        {"the request without its end", "raise"},
        {"nothing at all", ""},
    };
    // Running total over the cases, because CHeard never resets its counts: the third case waits
    // for three refusals.
    std::size_t refused = 0;
    for (const auto& c : cases) {
        const int client = ConnectTo(first.SocketPath());
        ASSERT_GE(client, 0) << c.what;
        // MSG_NOSIGNAL turns a connection closed by the other side into an error return instead of
        // a SIGPIPE that would end the test program. For the empty case zero bytes are sent and
        // zero is the expected result.
        ASSERT_EQ(send(client, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
        // Half-closed: a request that is not whole stays so.
        shutdown(client, SHUT_WR);
        char answer[16] = {};
        // Zero is an orderly close and -1 a reset, which a Unix socket can report when its peer
        // closes with unread data. Either means that no answer was given.
        EXPECT_LE(recv(client, answer, sizeof(answer), 0), 0) << c.what << " was answered: " << answer;
        close(client);
        ++refused;
        EXPECT_TRUE(heard.WaitFor(0, refused)) << c.what;
    }
    EXPECT_EQ(heard.Raises(), 0u);
    // A start that connects and sends nothing holds no one up for long: the real request still works.
    const int silent = ConnectTo(first.SocketPath());
    ASSERT_GE(silent, 0);
    CSessionInstance second(Options());
    ASSERT_EQ(second.Claim(), InstanceRole::Second);
    EXPECT_TRUE(second.AskFirstToRaise()) << second.LastFailure();
    EXPECT_TRUE(heard.WaitFor(1, refused + 1));
    close(silent);
}

TEST_F(LinuxSessionInstanceTest, APlaceSomeoneElseCouldHavePreparedIsNotUsed) {
    // Each case prepares the runtime folder, then a start must run unguarded and leave the target of
    // whatever was planted as it was.
    const std::string elsewhere = m_runtime + "-elsewhere";
    const struct {
        const char* what;
        std::string runtime; // empty: the test's private runtime folder
        std::function<void(const std::string& folder, const std::string& lockPath)> prepare;
    } cases[] = {
        {"no runtime folder", "-", [](const std::string&, const std::string&) {}},
        {"a relative runtime folder", "run/user", [](const std::string&, const std::string&) {}},
        {"a runtime folder open to everyone", "",
         [this](const std::string&, const std::string&) { chmod(m_runtime.c_str(), 0777); }},
        {"a runtime folder others may read", "",
         [this](const std::string&, const std::string&) { chmod(m_runtime.c_str(), 0755); }},
        {"the claim's folder as a link to another folder", "",
         [&](const std::string& folder, const std::string&) {
             fs::create_directory(elsewhere);
             // The target is made private, so that the link is the only thing left to object to.
             chmod(elsewhere.c_str(), S_IRWXU);
             fs::create_directory_symlink(elsewhere, folder);
         }},
        {"the claim's folder open to others", "",
         [](const std::string& folder, const std::string&) {
             mkdir(folder.c_str(), S_IRWXU);
             // The mode given to mkdir is cut by the umask (0777 with 022 becomes 0755); chmod
             // sets it exactly.
             chmod(folder.c_str(), 0777);
         }},
        {"the lock file as a link to a file elsewhere", "",
         [&](const std::string& folder, const std::string& lockPath) {
             mkdir(folder.c_str(), S_IRWXU);
             // The word is read back after the claim: opening the lock through the link with
             // truncation would lose it.
             std::ofstream(elsewhere) << "keep";
             fs::create_symlink(elsewhere, lockPath);
         }},
        {"the lock file as a second name of a file elsewhere", "",
         [&](const std::string& folder, const std::string& lockPath) {
             mkdir(folder.c_str(), S_IRWXU);
             const std::string target = m_runtime + "/target";
             std::ofstream(target) << "keep";
             // A second name is an ordinary file to lstat, so looking for symbolic links does not
             // find it; its link count of 2 does.
             ASSERT_EQ(link(target.c_str(), lockPath.c_str()), 0);
         }},
        {"the lock's name taken by a folder", "",
         [](const std::string& folder, const std::string& lockPath) {
             mkdir(folder.c_str(), S_IRWXU);
             mkdir(lockPath.c_str(), S_IRWXU);
         }},
    };
    // The lock's path as the backend names it, from a start in a folder of the same layout.
    std::string lockPath;
    std::string socketPath;
    ASSERT_NO_FATAL_FAILURE(ClaimedPaths(Options(), lockPath, socketPath));
    // Only the last path component is kept. The rounds below use the same session, display and
    // program, so the planted entry has the name that the start will look for.
    const std::string lockName = lockPath.substr(lockPath.rfind('/') + 1);
    for (const auto& c : cases) {
        std::error_code ignored;
        // Both places are cleared so that no case inherits the last one's entries. remove_all
        // deletes a link itself and not its target, so the folder elsewhere needs its own call.
        fs::remove_all(m_runtime, ignored);
        fs::remove_all(elsewhere, ignored);
        ASSERT_EQ(mkdir(m_runtime.c_str(), S_IRWXU), 0);
        c.prepare(Folder(), Folder() + "/" + lockName);
        SessionInstanceOptions options = Options();
        // "-" stands for no runtime folder at all, an empty text keeps the test's own folder, and
        // anything else replaces it.
        if (c.runtime == "-") {
            options.runtimeFolder.clear();
        } else if (!c.runtime.empty()) {
            options.runtimeFolder = c.runtime;
        }
        CSessionInstance start(options);
        EXPECT_EQ(start.Claim(), InstanceRole::Unguarded) << c.what;
        EXPECT_FALSE(start.LastFailure().empty()) << c.what;
        // Only the link cases create this place: the folder must still be empty, the file must
        // still hold its word. In the other cases it does not exist and neither branch runs.
        if (fs::is_directory(elsewhere)) {
            EXPECT_TRUE(fs::is_empty(elsewhere)) << c.what << ": something was made in the link's target";
        } else if (fs::exists(elsewhere)) {
            std::ifstream kept(elsewhere);
            std::string text;
            kept >> text;
            EXPECT_EQ(text, "keep") << c.what;
        }
        chmod(m_runtime.c_str(), S_IRWXU);
    }
    std::error_code ignored;
    fs::remove_all(elsewhere, ignored);
}

TEST_F(LinuxSessionInstanceTest, ALockFileOfAnotherUsersIsNotUsed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs the administrator";
    }
    std::string lockPath;
    std::string socketPath;
    ASSERT_NO_FATAL_FAILURE(ClaimedPaths(Options(), lockPath, socketPath));
    constexpr uid_t kNobody = 65534;
    // The test runs as root here, which may open the file whoever owns it, so only a check of the
    // owner can turn it down.
    ASSERT_EQ(chown(lockPath.c_str(), kNobody, kNobody), 0);
    CSessionInstance start(Options());
    EXPECT_EQ(start.Claim(), InstanceRole::Unguarded);
    EXPECT_NE(start.LastFailure().find(lockPath), std::string::npos) << start.LastFailure();
}

TEST_F(LinuxSessionInstanceTest, SessionKeysKeepEveryByteApart) {
    // A colon becomes %3A and a slash %2F, so the key stays a single file name. The percent sign
    // becomes %25: otherwise the sessions ":" and "%3A" would both give "s%3A". Empty values keep
    // their letter, as in "s.x.wwayland-0", so a value cannot move into another field.
    const struct {
        std::string session;
        std::string display;
        std::string wayland;
        std::string key;
    } cases[] = {
        {"3", ":0", "", "s3.x%3A0.w"},
        {"", "", "wayland-0", "s.x.wwayland-0"},
        {"c2", "localhost:10.0", "", "sc2.xlocalhost%3A10.0.w"},
        {"a/b", "../x", "", "sa%2Fb.x..%2Fx.w"},
        {"%3A", "", "", "s%253A.x.w"},
    };
    for (const auto& c : cases) {
        SessionInstanceOptions options;
        options.sessionId = c.session;
        options.display = c.display;
        options.waylandDisplay = c.wayland;
        EXPECT_EQ(Platform::Linux::SessionFileKey(options), c.key);
    }
}

TEST_F(LinuxSessionInstanceTest, APathTooLongForASocketRunsUnguarded) {
    // The key alone has 129 characters here (120 from the session, 9 from the letters, dots and
    // "%3A7"), more than the 108 bytes a Linux socket address holds for its path. The start has to
    // report this, since cut paths could make different sessions meet at one socket.
    SessionInstanceOptions options = Options(std::string(120, 's'));
    CSessionInstance start(options);
    EXPECT_EQ(start.Claim(), InstanceRole::Unguarded);
    EXPECT_NE(start.LastFailure().find("too long"), std::string::npos) << start.LastFailure();
}

} // namespace
