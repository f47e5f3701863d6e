#pragma once
// The event loop of a command: timers and queued events are dispatched until a condition holds.
#include <chrono>
#include <functional>
#include <memory>

class wxEventLoopBase;

namespace Cli {

class CCommandLoop {
public:
    CCommandLoop();
    ~CCommandLoop();
    CCommandLoop(const CCommandLoop&) = delete;
    CCommandLoop& operator=(const CCommandLoop&) = delete;

    // Runs until done() holds (true) or, with a limit, until it has passed (false).
    bool RunUntil(const std::function<bool()>& done);
    bool RunUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

private:
    std::unique_ptr<wxEventLoopBase> m_loop;
};

} // namespace Cli
