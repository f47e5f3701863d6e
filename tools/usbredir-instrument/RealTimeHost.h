#pragma once
// A carrier's clock for the virtual instrument on a real bus: the instrument's scheduled work runs in
// real time, on the one thread that also serves the socket, so the model stays single-threaded.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace UsbRedirInstrument {

class CTaskQueue {
public:
    using Clock = std::chrono::steady_clock;

    void Schedule(std::chrono::milliseconds delay, std::function<void()> task);
    // Runs every task that is due now (also those that due tasks schedule with no delay).
    void RunDue();
    // Milliseconds until the next task is due (0 if one is due), -1 when none is pending: a poll timeout.
    int NextTimeoutMs() const;
    void Clear() { m_tasks.clear(); }

private:
    std::uint64_t m_sequence = 0;
    std::multimap<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> m_tasks;
};

} // namespace UsbRedirInstrument
