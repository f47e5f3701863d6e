// The tool started twice in one session, as a user double-clicks its entry again: the second start brings
// the first start's window to the front and ends at once, without a window or the instrument; another
// session gets a window of its own; a start that was killed blocks nobody; and a link planted where the
// claim is kept is not followed. Each run has a runtime folder of its own, as the system gives every user.
#include "ToolProgramTest.h"
#include "VirtualDisplay.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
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
namespace fs = std::filesystem;

constexpr const char* kTitle = "Velmar Kesto 4 OS Update";
// A second start only asks and ends: well under a second even on a loaded machine.
constexpr auto kSecondStartBound = std::chrono::seconds(3);
constexpr auto kExitGiveUp = std::chrono::seconds(10);
constexpr auto kRaiseWait = std::chrono::seconds(5);

class SecondStartTest : public CToolProgramTest {
protected:
    SecondStartTest() : CToolProgramTest("/tmp/vk-second-start-XXXXXX") {}

    void SetUp() override {
        XSetErrorHandler(IgnoreXError);
        CToolProgramTest::SetUp();
        m_display.reset(XOpenDisplay(nullptr));
        ASSERT_NE(m_display, nullptr);
    }

    // A start of the tool in the login session named session.
    std::unique_ptr<CToolProcess> Start(const std::string& session = "7") {
        return std::make_unique<CToolProcess>(
            VK_TOOL_PROGRAM,
            std::vector<std::string>{"XDG_STATE_HOME=" + m_root + "/state", "XDG_RUNTIME_DIR=" + m_runtime,
                                     "XDG_SESSION_ID=" + session, "WAYLAND_DISPLAY"});
    }

    // The first start's window must lie above a window of the test's own that covered it.
    bool IsAbove(Window window, Window other) {
        const std::vector<Window> order = StackingOrder(m_display.get());
        const auto windowAt = std::find(order.begin(), order.end(), window);
        const auto otherAt = std::find(order.begin(), order.end(), other);
        return windowAt != order.end() && otherAt != order.end() && windowAt > otherAt;
    }

    DisplayPtr m_display;
};

TEST_F(SecondStartTest, ASecondStartRaisesTheFirstWindowAndEndsWithoutTouchingTheInstrument) {
    const auto first = Start();
    std::string why;
    const Window window = WaitForSettledWindow(m_display.get(), *first, kTitle, why);
    ASSERT_NE(window, None) << why;

    // Another program's window covers the tool's, as a user's editor does.
    Display* display = m_display.get();
    const Window cover = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1280, 1024, 0, 0, 0);
    XMapRaised(display, cover);
    XSync(display, False);
    ASSERT_TRUE(IsAbove(cover, window));

    const auto second = Start();
    const Clock::time_point started = Clock::now();
    const int status = second->WaitForExit(kExitGiveUp);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    second->ReadToEnd(std::chrono::seconds(1));
    std::cout << "second start to its exit: " << took.count() << " ms" << std::endl;
    ASSERT_NE(status, -1) << "the second start still runs\n" << second->Log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n"
                                                               << second->Log();
    EXPECT_LT(took, kSecondStartBound);
    EXPECT_NE(second->Log().find("second start: the window of this session's first start was raised"),
              std::string::npos)
        << second->Log();
    // It never got as far as a window or a USB backend of its own: its start line and that line alone.
    EXPECT_EQ(std::count(second->Log().begin(), second->Log().end(), '\n'), 2) << second->Log();
    EXPECT_EQ(second->Log().find("window shown"), std::string::npos) << second->Log();

    ASSERT_TRUE(first->WaitForLine("window: raised by a second start", kRaiseWait)) << first->Log();
    const Clock::time_point deadline = Clock::now() + kRaiseWait;
    while (!IsAbove(window, cover) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(IsAbove(window, cover)) << "the first start's window is still covered";
    EXPECT_EQ(ShownTopLevels(display, first->Pid(), false, kTitle).size(), 1u);
    XDestroyWindow(display, cover);
    XSync(display, False);
}

TEST_F(SecondStartTest, AnotherSessionGetsAWindowOfItsOwn) {
    const auto first = Start("7");
    std::string why;
    ASSERT_NE(WaitForSettledWindow(m_display.get(), *first, kTitle, why), None) << why;
    const auto other = Start("8");
    ASSERT_NE(WaitForSettledWindow(m_display.get(), *other, kTitle, why), None) << why;
    EXPECT_EQ(other->Log().find("second start"), std::string::npos) << other->Log();
}

TEST_F(SecondStartTest, AKilledStartDoesNotBlockTheNext) {
    const auto crashed = Start();
    std::string why;
    ASSERT_NE(WaitForSettledWindow(m_display.get(), *crashed, kTitle, why), None) << why;
    crashed->Kill(SIGKILL);

    const auto next = Start();
    ASSERT_NE(WaitForSettledWindow(m_display.get(), *next, kTitle, why), None) << why;
    EXPECT_EQ(next->Log().find("one window per session"), std::string::npos) << next->Log();
    // And it is the session's first start now: a later one raises it.
    const auto later = Start();
    const int status = later->WaitForExit(kExitGiveUp);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_TRUE(next->WaitForLine("window: raised by a second start", kRaiseWait)) << next->Log();
}

TEST_F(SecondStartTest, AClosedWindowLeavesItsPlaceToTheNextStart) {
    const auto closed = Start();
    std::string why;
    const Window window = WaitForSettledWindow(m_display.get(), *closed, kTitle, why);
    ASSERT_NE(window, None) << why;
    const std::string folder = m_runtime + "/velmar-kesto4-update";
    ASSERT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2)
        << "a lock and a socket";
    SendCloseRequest(m_display.get(), window);
    const int status = closed->WaitForExit(kExitGiveUp);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n"
                                                               << closed->Log();
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(fs::is_socket(entry.path())) << entry.path() << " was left behind";
    }

    const auto next = Start();
    ASSERT_NE(WaitForSettledWindow(m_display.get(), *next, kTitle, why), None) << why;
    EXPECT_EQ(next->Log().find("second start"), std::string::npos) << next->Log();
}

TEST_F(SecondStartTest, ALinkPlantedWhereTheClaimIsKeptIsNotFollowed) {
    const std::string elsewhere = m_root + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), S_IRWXU), 0);
    fs::create_directory_symlink(elsewhere, m_runtime + "/velmar-kesto4-update");

    const auto start = Start();
    std::string why;
    ASSERT_NE(WaitForSettledWindow(m_display.get(), *start, kTitle, why), None) << why;
    EXPECT_NE(start->Log().find("one window per session: not kept: "), std::string::npos) << start->Log();
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "the start made something in the link's target";
}

} // namespace
