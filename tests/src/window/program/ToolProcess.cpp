/*
 * Runs a program with its standard error on a pipe and finds, watches and closes its windows over
 * X11. The log grows on the caller's own thread, when a wait calls ReadMore. WaitForLine moves its
 * search start past each match, so lines have to be awaited in the order the program writes them.
 * A process id of -1 means there is nothing left to signal or reap, and a descriptor of -1 means
 * that the log has ended. WaitForSettledWindow joins both halves: log lines tell it when to look
 * for windows.
 */
#include "ToolProcess.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Last, as in the header.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

extern char** environ;

namespace ToolTest {

namespace {

// Without a '=' the whole string is the name: "WAYLAND_DISPLAY" gives itself, "A=b=c" gives "A".
std::string NameOf(const std::string& setting) {
    return setting.substr(0, setting.find('='));
}

// Gives -1 when the property is missing, has another type or is not a single 32-bit value. Xlib
// hands format 32 data over as an array of long, even where long has 64 bits, hence the cast.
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

} // namespace

CToolProcess::CToolProcess(const std::string& program, const std::vector<std::string>& settings) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the program; the copy that dup2 makes as its
    // standard error lacks the flag and stays open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name = NameOf(*entry);
        // An inherited variable named in the settings is dropped, and the loop below adds back
        // those with a '='. So "XDG_SESSION_ID=7" replaces a variable, while a bare
        // "WAYLAND_DISPLAY" removes it.
        const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string& setting) {
            return NameOf(setting) == name;
        });
        if (!replaced) {
            variables.emplace_back(*entry);
        }
    }
    for (const std::string& setting : settings) {
        if (setting.find('=') != std::string::npos) {
            variables.push_back(setting);
        }
    }
    // These pointers lead into the strings of variables, so they are taken once that vector has
    // stopped growing, and it must outlive the spawn.
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environment.data()) != 0) {
        m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, reading would not reach end of file after the program's
    // exit.
    close(pipeFds[1]);
    m_errors = pipeFds[0];
}

// WaitForExit and Kill set the id to -1 once they have reaped the process, so an id the system may
// have reused is not killed here.
CToolProcess::~CToolProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_errors >= 0) {
        close(m_errors);
    }
}

// Does at most one read. False means the deadline has passed, with less than a millisecond
// counting as none left, or the pipe has ended; what was read before stays in the log.
bool CToolProcess::ReadMore(Clock::time_point deadline) {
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
    return true;
}

bool CToolProcess::WaitForLine(const std::string& text, Clock::duration timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // Each round searches again from the same place, because the text may arrive split over two
    // reads. Text already in the log is found without reading, and a failed wait leaves the search
    // start where it was.
    while (m_log.find(text, m_searchedUpTo) == std::string::npos) {
        if (!ReadMore(deadline)) {
            return false;
        }
    }
    m_searchedUpTo = m_log.find(text, m_searchedUpTo) + text.size();
    return true;
}

void CToolProcess::ReadToEnd(Clock::duration timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (ReadMore(deadline)) {
    }
}

// Returns the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS, or -1 at the
// deadline. The pipe is not read meanwhile; ReadToEnd fetches the rest afterwards.
int CToolProcess::WaitForExit(Clock::duration timeout) {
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

// The wait has no time limit, so the signal has to be one that ends the process.
void CToolProcess::Kill(int signal) {
    if (m_pid > 0) {
        kill(m_pid, signal);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

// Looks at direct children of the root window, so a window that a window manager has put into a
// frame is not found. The title matters for main windows alone.
std::vector<Window> ShownTopLevels(Display* display, pid_t pid, bool dialogs, const std::string& title) {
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
        // A window may vanish after the tree was read; its attributes then cannot be fetched and
        // it is skipped.
        if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable ||
            CardinalProperty(display, window, pidAtom) != pid) {
            continue;
        }
        Window owner = None;
        const bool isDialog = XGetTransientForHint(display, window, &owner) != 0 && owner != None;
        char* name = nullptr;
        const bool titled = XFetchName(display, window, &name) != 0 && name != nullptr;
        const bool isMain = titled && std::string(name) == title;
        if (name != nullptr) {
            XFree(name);
        }
        // A dialog may bear the main window's title, so a main window must also not be transient
        // for another.
        if (dialogs ? isDialog : (isMain && !isDialog)) {
            found.push_back(window);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// Looks at least once and returns with the first window or windows found, without waiting for
// more; empty at the deadline.
std::vector<Window> WaitForTopLevels(Display* display, pid_t pid, bool dialogs, const std::string& title,
                                     Clock::duration timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        std::vector<Window> found = ShownTopLevels(display, pid, dialogs, title);
        if (!found.empty() || Clock::now() >= deadline) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Window WaitForSettledWindow(Display* display, CToolProcess& tool, const std::string& title,
                            std::string& why) {
    if (!tool.WaitForLine("window shown: ", kStartTimeout) ||
        !tool.WaitForLine("driver check: ", kStartTimeout)) {
        why = "the window did not start:\n" + tool.Log();
        return None;
    }
    // The prompt is optional: if no such line comes within kPromptWait, there is nothing to
    // answer. Otherwise it is closed, and its logged answer awaited, before the main window is
    // looked up.
    if (tool.WaitForLine("message box: ", kPromptWait)) {
        const std::vector<Window> prompts = WaitForTopLevels(display, tool.Pid(), true, title, kStartTimeout);
        if (prompts.size() != 1) {
            why = "the driver offer was not shown as one dialog:\n" + tool.Log();
            return None;
        }
        SendCloseRequest(display, prompts[0]);
        if (!tool.WaitForLine("message box answer: ", kStartTimeout)) {
            why = "the driver offer was not answered:\n" + tool.Log();
            return None;
        }
    }
    const std::vector<Window> windows = WaitForTopLevels(display, tool.Pid(), false, title, kStartTimeout);
    if (windows.size() != 1) {
        why = std::to_string(windows.size()) + " main windows:\n" + tool.Log();
        return None;
    }
    return windows[0];
}

// XQueryTree lists children from bottom to top, so a later entry lies above an earlier one. A
// failed query gives an empty list.
std::vector<Window> StackingOrder(Display* display) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> order;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        order.assign(children, children + count);
        if (children != nullptr) {
            XFree(children);
        }
    }
    return order;
}

void SendCloseRequest(Display* display, Window window) {
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window,
    // so no window manager is needed. The flush pushes it out of Xlib's buffer at once.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// Xlib's default handler ends the process on an error; with this one installed, a request for a
// window that has just gone merely fails.
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

} // namespace ToolTest
