// The tool itself, on the USB backend it ships with and no instrument attached: a close request sent to
// its window as a window manager sends it (WM_PROTOCOLS / WM_DELETE_WINDOW) ends the process promptly,
// every time; the USB event thread must not hold the exit up.
#include "VirtualDisplay.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "Velmar Kesto 4 OS Update";
constexpr int kRuns = 5;
// The bound on close request to process exit.
constexpr auto kExitBound = std::chrono::milliseconds(500);
// Generous bounds on the steps before the close: a loaded machine is slow to start programs.
constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kPromptWait = std::chrono::milliseconds(500);
constexpr auto kExitGiveUp = std::chrono::seconds(10);
// After its start-up the window is left alone for a moment, as a user looks at it before closing it.
constexpr auto kIdle = std::chrono::milliseconds(400);

// The tool's process: its standard error read line by line; killed if the test ends before it does.
class CTool {
public:
    explicit CTool(const std::string& stateHome) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> variables = {"XDG_STATE_HOME=" + stateHome};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "XDG_STATE_HOME=", 15) != 0) {
                variables.emplace_back(*entry);
            }
        }
        std::vector<char*> environment;
        for (std::string& variable : variables) {
            environment.push_back(variable.data());
        }
        environment.push_back(nullptr);
        std::string program = VK_TOOL_PROGRAM;
        char* argv[] = {program.data(), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environment.data()) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        m_errors = pipeFds[0];
    }

    ~CTool() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_errors >= 0) {
            close(m_errors);
        }
    }

    CTool(const CTool&) = delete;
    CTool& operator=(const CTool&) = delete;

    pid_t Pid() const { return m_pid; }
    const std::string& Log() const { return m_log; }

    // Reads the tool's lines until one contains text or the time is up.
    bool WaitForLine(const std::string& text, Clock::duration timeout) {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (m_log.find(text, m_searchedUpTo) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || m_errors < 0) {
                return false;
            }
            pollfd wait = {m_errors, POLLIN, 0};
            if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t got = read(m_errors, buffer, sizeof(buffer));
            if (got <= 0) {
                close(m_errors);
                m_errors = -1;
                return false;
            }
            m_log.append(buffer, static_cast<std::size_t>(got));
        }
        m_searchedUpTo = m_log.find(text, m_searchedUpTo) + text.size();
        return true;
    }

    // Waits for the process to end; returns its wait status, or -1 when it still runs at the deadline.
    int WaitForExit(Clock::duration timeout) {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_errors = -1;
    std::string m_log;
    std::size_t m_searchedUpTo = 0;
};

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

long CardinalProperty(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        if (format == 32 && count == 1) {
            value = *reinterpret_cast<long*>(data);
        }
        XFree(data);
    }
    return value;
}

// The process's shown top-level windows (without a window manager they are the root's children): its
// main window, or the dialogs in front of it (those that name a window they belong to).
std::vector<Window> ShownTopLevels(Display* display, pid_t pid, bool dialogs) {
    std::vector<Window> found;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return found;
    }
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    for (unsigned int i = 0; i < count; ++i) {
        const Window window = children[i];
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable ||
            CardinalProperty(display, window, pidAtom) != pid) {
            continue;
        }
        Window owner = None;
        const bool isDialog = XGetTransientForHint(display, window, &owner) != 0 && owner != None;
        char* name = nullptr;
        const bool titled = XFetchName(display, window, &name) != 0 && name != nullptr;
        const bool isMain = titled && std::string(name) == kTitle;
        if (name != nullptr) {
            XFree(name);
        }
        if (dialogs ? isDialog : (isMain && !isDialog)) {
            found.push_back(window);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

std::vector<Window> WaitForTopLevels(Display* display, pid_t pid, bool dialogs, Clock::duration timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        std::vector<Window> found = ShownTopLevels(display, pid, dialogs);
        if (!found.empty() || Clock::now() >= deadline) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// What a window manager sends when the user clicks the close box: a request the program may answer.
void SendCloseRequest(Display* display, Window window) {
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// The tool's windows come and go while they are looked at: a window gone in between is no error.
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

class CloseExitTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        XSetErrorHandler(IgnoreXError);
        s_display = new GuiTest::CVirtualDisplay();
        std::string error;
        if (!s_display->StartIfNeeded(error)) {
            s_displayError = error;
        }
    }
    static void TearDownTestSuite() {
        delete s_display;
        s_display = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(s_displayError.empty()) << s_displayError;
        char pattern[] = "/tmp/vk-close-exit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_stateHome = pattern;
    }

    void TearDown() override {
        const std::string command = "rm -rf '" + m_stateHome + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // One run: start, wait until the window is shown and settled, close it; the time to the exit.
    void CloseOnce(std::chrono::milliseconds& elapsed) {
        DisplayPtr display(XOpenDisplay(nullptr));
        ASSERT_NE(display, nullptr);
        CTool tool(m_stateHome);
        ASSERT_GT(tool.Pid(), 0) << VK_TOOL_PROGRAM;
        ASSERT_TRUE(tool.WaitForLine("backend linux (libusb)", kStartTimeout)) << tool.Log();
        ASSERT_TRUE(tool.WaitForLine("window shown: ", kStartTimeout)) << tool.Log();
        ASSERT_TRUE(tool.WaitForLine("driver check: ", kStartTimeout)) << tool.Log();
        // Where the access rule is not installed the tool offers to install it: the offer is declined
        // by closing it, and then the window is as it stays.
        if (tool.WaitForLine("message box: ", kPromptWait)) {
            const std::vector<Window> prompts =
                WaitForTopLevels(display.get(), tool.Pid(), true, kStartTimeout);
            ASSERT_EQ(prompts.size(), 1u) << tool.Log();
            SendCloseRequest(display.get(), prompts[0]);
            ASSERT_TRUE(tool.WaitForLine("message box answer: ", kStartTimeout)) << tool.Log();
        }
        const std::vector<Window> windows = WaitForTopLevels(display.get(), tool.Pid(), false, kStartTimeout);
        ASSERT_EQ(windows.size(), 1u) << tool.Log();
        std::this_thread::sleep_for(kIdle);

        SendCloseRequest(display.get(), windows[0]);
        const Clock::time_point sent = Clock::now();
        const int status = tool.WaitForExit(kExitGiveUp);
        elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
        ASSERT_NE(status, -1) << "still running " << kExitGiveUp.count() << " s after the close request\n"
                              << tool.Log();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }

    static GuiTest::CVirtualDisplay* s_display;
    static std::string s_displayError;
    std::string m_stateHome;
};

GuiTest::CVirtualDisplay* CloseExitTest::s_display = nullptr;
std::string CloseExitTest::s_displayError;

TEST_F(CloseExitTest, ClosingTheWindowEndsTheProcessAtOnceEveryTime) {
    for (int run = 1; run <= kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::chrono::milliseconds elapsed{0};
        ASSERT_NO_FATAL_FAILURE(CloseOnce(elapsed));
        std::cout << "close request to process exit, run " << run << ": " << elapsed.count() << " ms"
                  << std::endl;
        EXPECT_LT(elapsed.count(), kExitBound.count()) << "milliseconds from the close request to the exit";
    }
}

} // namespace
