#pragma once
// The system's sleep state on Linux: while the program asks to stay awake, it holds a systemd-logind
// "sleep" inhibitor lock, the file descriptor that logind's Inhibit call returns. The program holds it
// itself, so any end of the program, a crash included, releases the lock. Where no message bus runs, or
// logind is not on it, requests change nothing and are granted; a refused or failed request is not.
#include "platform/ExecutionState.h"

#include <string>

namespace Platform {
namespace Linux {

class CLogindSleepInhibitor : public IExecutionState {
public:
    // busAddress: the message bus on which logind is asked; empty: the system bus.
    explicit CLogindSleepInhibitor(std::string busAddress = std::string());
    ~CLogindSleepInhibitor() override;
    CLogindSleepInhibitor(const CLogindSleepInhibitor&) = delete;
    CLogindSleepInhibitor& operator=(const CLogindSleepInhibitor&) = delete;

    // A continuous request with kExecutionSystemRequired takes the lock; any other request releases it.
    // Returns the previous request, or 0 when the lock could not be taken.
    std::uint32_t SetThreadExecutionState(std::uint32_t flags) override;

    bool IsHoldingLock() const { return m_lock >= 0; }

private:
    bool Take();
    void Release();

    std::string m_busAddress;
    std::uint32_t m_flags = 0;
    int m_lock = -1;
};

} // namespace Linux
} // namespace Platform
