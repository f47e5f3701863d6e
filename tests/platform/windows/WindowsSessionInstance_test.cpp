// One window per session on Windows: the session's mutex and the first start's message-only window, as
// a later start of this process or of another one meets them. Under Wine there is one session and no
// access lists that keep one user's objects from another: the tests show what the backend does with a
// name that is taken, not a real second user.
#include "platform/windows/WindowsSessionInstance.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using Platform::InstanceRole;
using Platform::Windows::CSessionInstance;
using Platform::Windows::SessionInstanceOptions;

// The test's own program name, so that nothing here meets a tool or demo that runs beside the tests.
constexpr const char* kProgram = "velmar-kesto4-update-session-test";
// Set in the environment of the child that plays the later start in another process.
constexpr const char* kChildVariable = "VK_SESSION_TEST_CHILD";
constexpr auto kPumpBound = std::chrono::seconds(10);

SessionInstanceOptions Options(const std::string& program = kProgram) {
    SessionInstanceOptions options;
    options.program = program;
    options.reachBound = std::chrono::milliseconds(200);
    return options;
}

// Dispatches this thread's messages, as the GUI library's loop does, until done() or the bound.
template <typename Done> bool PumpUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kPumpBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

TEST(WindowsSessionInstance, ASecondStartRaisesTheFirstStartsWindow) {
    CSessionInstance first(Options());
    ASSERT_EQ(first.Claim(), InstanceRole::First) << first.LastFailure();
    int raises = 0;
    first.OnRaise([&] { ++raises; }, nullptr);

    CSessionInstance second(Options());
    ASSERT_EQ(second.Claim(), InstanceRole::Second) << second.LastFailure();
    EXPECT_TRUE(second.AskFirstToRaise()) << second.LastFailure();
    EXPECT_TRUE(PumpUntil([&] { return raises > 0; }));
    EXPECT_EQ(raises, 1);

    // The first start's window is found by the name of the session's mutex, among message-only windows.
    const std::wstring name = Platform::Windows::SessionObjectName(Options());
    EXPECT_EQ(name.rfind(L"Local\\Orvane.VelmarKesto4Update.velmar-kesto4-update-session-test.S-", 0), 0u);
    const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, name.c_str());
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
}

TEST(WindowsSessionInstance, RequestsBeforeTheWindowIsReadyRaiseItOnce) {
    CSessionInstance first(Options());
    ASSERT_EQ(first.Claim(), InstanceRole::First) << first.LastFailure();
    for (int start = 0; start < 2; ++start) {
        CSessionInstance later(Options());
        ASSERT_EQ(later.Claim(), InstanceRole::Second);
        EXPECT_TRUE(later.AskFirstToRaise()) << later.LastFailure();
    }
    // Delivered while nobody listens yet (the GUI library's loop has not begun).
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
    int raises = 0;
    first.OnRaise([&] { ++raises; }, nullptr);
    EXPECT_EQ(raises, 1);
    first.StopHearing();
    CSessionInstance later(Options());
    ASSERT_EQ(later.Claim(), InstanceRole::Second);
    EXPECT_TRUE(later.AskFirstToRaise());
    // Long enough for a posted message to arrive: nothing may be heard any more.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    PumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
    EXPECT_EQ(raises, 1) << "heard after StopHearing";
}

TEST(WindowsSessionInstance, EveryProgramAndEveryUserHasAClaimOfItsOwn) {
    CSessionInstance first(Options());
    ASSERT_EQ(first.Claim(), InstanceRole::First) << first.LastFailure();
    CSessionInstance demo(Options(std::string(kProgram) + "-demo"));
    EXPECT_EQ(demo.Claim(), InstanceRole::First) << demo.LastFailure();
    SessionInstanceOptions otherUser = Options();
    otherUser.userSid = L"S-1-5-21-1-2-3-1001";
    CSessionInstance other(otherUser);
    EXPECT_EQ(other.Claim(), InstanceRole::First) << other.LastFailure();
}

TEST(WindowsSessionInstance, AClaimEndsWithItsStart) {
    {
        CSessionInstance ended(Options());
        ASSERT_EQ(ended.Claim(), InstanceRole::First);
    }
    CSessionInstance next(Options());
    EXPECT_EQ(next.Claim(), InstanceRole::First) << next.LastFailure();
}

TEST(WindowsSessionInstance, ATakenNameLeavesTheStartUnguardedOrFailsTheAskWithinTheBound) {
    const std::wstring name = Platform::Windows::SessionObjectName(Options());
    {
        // A mutex of the name without a window (a start that hangs before it, or someone else's).
        HANDLE squatter = CreateMutexW(nullptr, FALSE, name.c_str());
        ASSERT_NE(squatter, nullptr);
        CSessionInstance second(Options());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(second.Claim(), InstanceRole::Second);
        EXPECT_FALSE(second.AskFirstToRaise());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_NE(second.LastFailure().find("no window"), std::string::npos) << second.LastFailure();
        CloseHandle(squatter);
    }
    {
        // Another kind of object under the name: the system refuses the mutex.
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
        ASSERT_NE(event, nullptr);
        CSessionInstance start(Options());
        EXPECT_EQ(start.Claim(), InstanceRole::Unguarded);
        EXPECT_NE(start.LastFailure().find("CreateMutexW"), std::string::npos) << start.LastFailure();
        CloseHandle(event);
    }
}

// The later start of the next test, in a process of its own: it claims, asks and ends with the result.
TEST(WindowsSessionInstance, ChildPlaysTheLaterStart) {
    if (std::getenv(kChildVariable) == nullptr) {
        GTEST_SKIP() << "run by AnotherProcessRaisesTheWindow";
    }
    CSessionInstance later(Options());
    const InstanceRole role = later.Claim();
    std::exit(role == InstanceRole::Second && later.AskFirstToRaise() ? 0 : 3);
}

TEST(WindowsSessionInstance, AnotherProcessRaisesTheWindow) {
    CSessionInstance first(Options());
    ASSERT_EQ(first.Claim(), InstanceRole::First) << first.LastFailure();
    int raises = 0;
    first.OnRaise([&] { ++raises; }, nullptr);

    wchar_t program[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    std::wstring commandLine =
        L"\"" + std::wstring(program) + L"\" --gtest_filter=WindowsSessionInstance.ChildPlaysTheLaterStart";
    ASSERT_TRUE(SetEnvironmentVariableW(L"VK_SESSION_TEST_CHILD", L"1"));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &child);
    SetEnvironmentVariableW(L"VK_SESSION_TEST_CHILD", nullptr);
    ASSERT_TRUE(started) << GetLastError();
    EXPECT_TRUE(PumpUntil([&] { return WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0; }));
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(PumpUntil([&] { return raises > 0; }));
    EXPECT_EQ(raises, 1);
}

} // namespace
