// A wx event loop for tests without a GUI: the library is initialised once per test program (a console
// application object), and each test runs the loop until a condition holds or a bounded deadline passes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class wxEventLoopBase;

namespace BrokTest {

// Generous bounds for conditions that normally hold within a few hundred milliseconds, so that slow
// sanitizer builds never fail by luck; a passing test returns as soon as its condition holds.
constexpr std::chrono::milliseconds kEventually{10000};

class CTestLoop {
public:
    CTestLoop();
    ~CTestLoop();
    CTestLoop(const CTestLoop&) = delete;
    CTestLoop& operator=(const CTestLoop&) = delete;

    // Dispatches timers and pending events until done() holds (true) or limit has passed (false).
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kEventually);
    // Dispatches timers and pending events for the whole span.
    void RunFor(std::chrono::milliseconds span);
    // Processes what is pending now, without waiting.
    void Drain();

private:
    std::unique_ptr<wxEventLoopBase> m_loop;
};

} // namespace BrokTest
