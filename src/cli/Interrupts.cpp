#include "cli/Interrupts.h"

#include <atomic>
#include <csignal>
#ifdef _WIN32
#include <windows.h>
#endif

namespace Cli {

namespace {

// A signal handler can reach nothing but a lock-free atomic of static storage.
std::atomic<int> s_interrupts{0};
std::atomic<int> s_hangUps{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt count is written by a signal handler");

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        s_interrupts.fetch_add(1);
        return TRUE;
    default:
        return FALSE;
    }
}
#else
extern "C" void OnSignal(int) {
    s_interrupts.fetch_add(1);
}
extern "C" void OnHangUp(int) {
    s_hangUps.fetch_add(1);
}
#endif

} // namespace

CInterrupts::CInterrupts() {
    s_interrupts.store(0);
    s_hangUps.store(0);
#ifdef _WIN32
    // A window program started by its console form has no console of its own: it joins that one, or it
    // would never hear Ctrl+C. (A program that has a console already keeps it.)
    AttachConsole(ATTACH_PARENT_PROCESS);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = OnHangUp;
    sigaction(SIGHUP, &action, nullptr);
    // A reader that has gone must not end an update half-way: the write fails instead, and the reporter
    // stops writing.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

CInterrupts::~CInterrupts() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
#else
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    std::signal(SIGPIPE, SIG_DFL);
#endif
}

int CInterrupts::Count() const {
    return s_interrupts.load();
}

int CInterrupts::HangUps() const {
    return s_hangUps.load();
}

} // namespace Cli
