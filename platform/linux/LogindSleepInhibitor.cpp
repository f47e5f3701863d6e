#include "platform/linux/LogindSleepInhibitor.h"

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform {
namespace Linux {

CLogindSleepInhibitor::CLogindSleepInhibitor(SleepInhibitorPaths paths) : m_paths(std::move(paths)) {}

CLogindSleepInhibitor::~CLogindSleepInhibitor() {
    Release();
}

bool CLogindSleepInhibitor::IsAvailable() const {
    struct stat info {};
    return stat(m_paths.systemdRuntimeFolder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           access(m_paths.inhibitProgram.c_str(), X_OK) == 0;
}

std::uint32_t CLogindSleepInhibitor::SetThreadExecutionState(std::uint32_t flags) {
    const bool stayAwake = (flags & kExecutionContinuous) != 0 && (flags & kExecutionSystemRequired) != 0;
    if (stayAwake) {
        if (!Take()) {
            return 0;
        }
    } else {
        Release();
    }
    const std::uint32_t previous = m_flags;
    m_flags = flags;
    // A program that never asked before has the plain continuous state.
    return previous != 0 ? previous : kExecutionContinuous;
}

bool CLogindSleepInhibitor::Take() {
    if (m_child > 0) {
        return true;
    }
    if (!IsAvailable()) {
        // Without logind there is no lock to take and nothing that would put the machine to sleep on
        // its behalf: the request is granted as it stands.
        return true;
    }
    // The child holds the lock while "sleep infinity" runs; the arguments are fixed, never a shell line.
    const char* argv[] = {m_paths.inhibitProgram.c_str(),
                          "--what=sleep",
                          "--who=Velmar Kesto 4 OS Update",
                          "--why=An OS update of the instrument is in progress",
                          "--mode=block",
                          "sleep",
                          "infinity",
                          nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        return false;
    }
    m_child = child;
    return true;
}

void CLogindSleepInhibitor::Release() {
    if (m_child <= 0) {
        return;
    }
    // Ending the holder drops the lock; systemd-inhibit passes the signal on to its own child.
    kill(m_child, SIGTERM);
    int status = 0;
    waitpid(m_child, &status, 0);
    m_child = -1;
}

} // namespace Linux
} // namespace Platform
