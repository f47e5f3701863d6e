#pragma once
// The tool's program started as a user starts it, for the tests that watch it from outside: its
// standard error read line by line, its windows found on the X display.
#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace ToolTest {

using Clock = std::chrono::steady_clock;

// The program's process; killed if the test ends before it does.
class CToolProcess {
public:
    // settings: "NAME=value" replaces the variable of this process's environment, "NAME" removes it.
    CToolProcess(const std::string& program, const std::vector<std::string>& settings);
    ~CToolProcess();
    CToolProcess(const CToolProcess&) = delete;
    CToolProcess& operator=(const CToolProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    const std::string& Log() const { return m_log; }

    // Reads the program's lines until one contains text (after the last one found) or the time is up.
    bool WaitForLine(const std::string& text, Clock::duration timeout);
    // Reads what is left until the program closes its standard error or the time is up.
    void ReadToEnd(Clock::duration timeout);
    // Waits for the process to end; returns its wait status, or -1 when it still runs at the deadline.
    int WaitForExit(Clock::duration timeout);
    // Ends it with signal at once and collects it, as a crash would end it.
    void Kill(int signal);

private:
    // Appends what the program wrote next; false at its end or at the deadline.
    bool ReadMore(Clock::time_point deadline);

    pid_t m_pid = -1;
    int m_errors = -1;
    std::string m_log;
    std::size_t m_searchedUpTo = 0;
};

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The process's shown top-level windows titled title (without a window manager they are the root's
// children), or the dialogs in front of them (those that name a window they belong to).
std::vector<Window> ShownTopLevels(Display* display, pid_t pid, bool dialogs, const std::string& title);
std::vector<Window> WaitForTopLevels(Display* display, pid_t pid, bool dialogs, const std::string& title,
                                     Clock::duration timeout);

// Generous bounds on a start's steps: a loaded machine is slow to start programs.
constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kPromptWait = std::chrono::milliseconds(500);

// Waits until the tool's main window is shown and its driver check has run; where the access rule is not
// installed the tool offers to install it, and the offer is declined by closing it, after which the
// window is as it stays. Returns the window, or None with why.
Window WaitForSettledWindow(Display* display, CToolProcess& tool, const std::string& title, std::string& why);

// The root's children from the bottom of the stacking order to its top.
std::vector<Window> StackingOrder(Display* display);

// What a window manager sends when the user clicks the close box: a request the program may answer.
void SendCloseRequest(Display* display, Window window);

// The tool's windows come and go while they are looked at: a window gone in between is no error.
int IgnoreXError(Display*, XErrorEvent*);

} // namespace ToolTest
