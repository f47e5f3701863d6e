#pragma once
// A private virtual X display for a test program that was started without one (for example by a plain
// `ctest` on a headless machine): Xvfb picks a free display number itself and reports it, so several
// test programs can start their own displays at the same time. The server ends with this object.
#include <string>
#include <sys/types.h>

namespace GuiTest {

class CVirtualDisplay {
public:
    // The screen the window tests are written for.
    static constexpr const char* kScreen = "1280x1024x24";
    // How long the server may take to report its display.
    static constexpr int kStartTimeoutMs = 20000;

    CVirtualDisplay() = default;
    ~CVirtualDisplay();
    CVirtualDisplay(const CVirtualDisplay&) = delete;
    CVirtualDisplay& operator=(const CVirtualDisplay&) = delete;

    // When DISPLAY is unset or empty, starts Xvfb and points DISPLAY at it. Returns false, with the
    // reason in error, when the server cannot be started.
    bool StartIfNeeded(std::string& error);

    bool Started() const { return m_server > 0; }

private:
    pid_t m_server = -1;
};

} // namespace GuiTest
