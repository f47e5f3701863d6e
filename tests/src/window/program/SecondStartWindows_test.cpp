// The demo started twice on Windows, as a user double-clicks it again: the second start finds the
// session's claim, asks the first start's window to come to the front and ends with 0, and the first
// start's window hears it through the GUI library's own message loop. A start that was ended hard
// blocks nobody. Under Wine there is one session, so another session's window is shown on Windows only.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Generous: a program's first start under Wine on a loaded machine takes seconds.
constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kSecondStartBound = std::chrono::seconds(30);

std::wstring DemoProgram() {
    std::wstring path;
    for (const char c : std::string(VK_DEMO_PROGRAM)) {
        path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    }
    return path;
}

// A program of the build with its standard error read on a thread of the test's; ended if it still
// runs when the test ends.
class CProgram {
public:
    explicit CProgram(const std::wstring& path) {
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
            return;
        }
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = writeEnd;
        startup.hStdOutput = writeEnd;
        std::wstring commandLine = L"\"" + path + L"\"";
        const BOOL started = CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &startup, &m_process);
        CloseHandle(writeEnd);
        if (!started) {
            CloseHandle(readEnd);
            m_process = {};
            return;
        }
        m_reader = std::thread([this, readEnd] {
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_log.append(buffer, got);
            }
            CloseHandle(readEnd);
        });
    }

    ~CProgram() {
        if (m_process.hProcess != nullptr) {
            End();
            CloseHandle(m_process.hThread);
            CloseHandle(m_process.hProcess);
        }
        if (m_reader.joinable()) {
            m_reader.join();
        }
    }

    CProgram(const CProgram&) = delete;
    CProgram& operator=(const CProgram&) = delete;

    bool Started() const { return m_process.hProcess != nullptr; }

    std::string Log() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }

    bool WaitForLine(const std::string& text, Clock::duration timeout) {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (Log().find(text) == std::string::npos) {
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The exit code, or -1 when it still runs at the deadline.
    long WaitForExit(Clock::duration timeout) {
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
        if (WaitForSingleObject(m_process.hProcess, static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0) {
            return -1;
        }
        DWORD code = 0;
        GetExitCodeProcess(m_process.hProcess, &code);
        if (m_reader.joinable()) {
            m_reader.join();
        }
        return static_cast<long>(code);
    }

    // Ends it at once, as a crash would.
    void End() {
        if (WaitForSingleObject(m_process.hProcess, 0) != WAIT_OBJECT_0) {
            TerminateProcess(m_process.hProcess, 9);
            WaitForSingleObject(m_process.hProcess, INFINITE);
        }
    }

private:
    PROCESS_INFORMATION m_process{};
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_log;
};

TEST(SecondStartWindows, ASecondStartRaisesTheFirstWindowAndEnds) {
    CProgram first(DemoProgram());
    ASSERT_TRUE(first.Started()) << GetLastError();
    ASSERT_TRUE(first.WaitForLine("window shown: ", kStartTimeout)) << first.Log();

    CProgram second(DemoProgram());
    ASSERT_TRUE(second.Started()) << GetLastError();
    const Clock::time_point started = Clock::now();
    const long status = second.WaitForExit(kSecondStartBound);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    std::cout << "second start to its exit: " << took.count() << " ms" << std::endl;
    EXPECT_EQ(status, 0) << second.Log();
    EXPECT_NE(second.Log().find("second start: the window of this session's first start was raised"),
              std::string::npos)
        << second.Log();
    EXPECT_EQ(second.Log().find("window shown"), std::string::npos) << second.Log();
    EXPECT_TRUE(first.WaitForLine("window: raised by a second start", kStartTimeout)) << first.Log();
}

TEST(SecondStartWindows, AStartEndedHardBlocksNobody) {
    {
        CProgram ended(DemoProgram());
        ASSERT_TRUE(ended.Started()) << GetLastError();
        ASSERT_TRUE(ended.WaitForLine("window shown: ", kStartTimeout)) << ended.Log();
        ended.End();
    }
    CProgram next(DemoProgram());
    ASSERT_TRUE(next.Started()) << GetLastError();
    EXPECT_TRUE(next.WaitForLine("window shown: ", kStartTimeout)) << next.Log();
    EXPECT_EQ(next.Log().find("second start"), std::string::npos) << next.Log();
}

} // namespace
