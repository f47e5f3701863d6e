// The tool itself, on the USB backend it ships with and no instrument attached: a close request sent to
// its window as a window manager sends it (WM_PROTOCOLS / WM_DELETE_WINDOW) ends the process promptly,
// every time; the USB event thread must not hold the exit up.
#include "ToolProgramTest.h"
#include "VirtualDisplay.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: it brings Xlib, whose macros (None, Bool, Status) would clash with names in the headers above.
#include "ToolProcess.h"

namespace {

using namespace ToolTest;

constexpr const char* kTitle = "Velmar Kesto 4 OS Update";
constexpr int kRuns = 5;
// The bound on close request to process exit.
constexpr auto kExitBound = std::chrono::milliseconds(500);
constexpr auto kExitGiveUp = std::chrono::seconds(10);
// After its start-up the window is left alone for a moment, as a user looks at it before closing it.
constexpr auto kIdle = std::chrono::milliseconds(400);

class CloseExitTest : public CToolProgramTest {
protected:
    CloseExitTest() : CToolProgramTest("/tmp/vk-close-exit-XXXXXX") {}

    void SetUp() override {
        XSetErrorHandler(IgnoreXError);
        CToolProgramTest::SetUp();
    }

    // One run: start, wait until the window is shown and settled, close it; the time to the exit.
    void CloseOnce(std::chrono::milliseconds& elapsed) {
        DisplayPtr display(XOpenDisplay(nullptr));
        ASSERT_NE(display, nullptr);
        // A runtime folder of its own, as the system gives each user: the window keeps its session's
        // claim there, whose listener must not hold the exit up either.
        CToolProcess tool(VK_TOOL_PROGRAM, {"XDG_STATE_HOME=" + m_root, "XDG_RUNTIME_DIR=" + m_runtime});
        ASSERT_GT(tool.Pid(), 0) << VK_TOOL_PROGRAM;
        ASSERT_TRUE(tool.WaitForLine("backend linux (libusb)", kStartTimeout)) << tool.Log();
        std::string why;
        const Window window = WaitForSettledWindow(display.get(), tool, kTitle, why);
        ASSERT_NE(window, None) << why;
        std::this_thread::sleep_for(kIdle);

        SendCloseRequest(display.get(), window);
        const Clock::time_point sent = Clock::now();
        const int status = tool.WaitForExit(kExitGiveUp);
        elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
        ASSERT_NE(status, -1) << "still running " << kExitGiveUp.count() << " s after the close request\n"
                              << tool.Log();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }
};

TEST_F(CloseExitTest, ClosingTheWindowEndsTheProcessAtOnceEveryTime) {
    for (int run = 1; run <= kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::chrono::milliseconds elapsed{0};
        ASSERT_NO_FATAL_FAILURE(CloseOnce(elapsed));
        std::cout << "close request to process exit, run " << run << ": " << elapsed.count() << " ms"
                  << std::endl;
        EXPECT_LT(elapsed.count(), kExitBound.count()) << "milliseconds from the close request to the exit";
    }
}

} // namespace
