#pragma once
// The system's sleep state on Linux: while the program asks to stay awake, it holds a systemd-logind
// "sleep" inhibitor lock. The lock belongs to a systemd-inhibit child process that the object starts by
// argv and ends when the request is withdrawn; where logind does not run, requests change nothing.
#include "platform/ExecutionState.h"

#include <string>
#include <sys/types.h>

namespace Platform {
namespace Linux {

struct SleepInhibitorPaths {
    // The program that takes the lock and holds it as long as it runs, and the folder whose presence
    // says that systemd (and so logind) manages this machine.
    std::string inhibitProgram = "/usr/bin/systemd-inhibit";
    std::string systemdRuntimeFolder = "/run/systemd/system";
};

class CLogindSleepInhibitor : public IExecutionState {
public:
    explicit CLogindSleepInhibitor(SleepInhibitorPaths paths = SleepInhibitorPaths());
    ~CLogindSleepInhibitor() override;
    CLogindSleepInhibitor(const CLogindSleepInhibitor&) = delete;
    CLogindSleepInhibitor& operator=(const CLogindSleepInhibitor&) = delete;

    // A continuous request with kExecutionSystemRequired takes the lock; any other request releases it.
    // Returns the previous request, or 0 when the lock could not be taken.
    std::uint32_t SetThreadExecutionState(std::uint32_t flags) override;

    bool IsHoldingLock() const { return m_child > 0; }
    bool IsAvailable() const;

private:
    bool Take();
    void Release();

    SleepInhibitorPaths m_paths;
    std::uint32_t m_flags = 0;
    pid_t m_child = -1;
};

} // namespace Linux
} // namespace Platform
