/*
 * Drives CLogindSleepInhibitor against a shell script that takes the place of the inhibit program,
 * so no test needs a running logind. The fixture builds a throwaway folder holding both paths the
 * class is given. The script leaves its arguments and process id there, and the tests read them
 * back to see how the helper was started and whether it still exists. Because the helper is a
 * separate process, a test has to wait for its id before it looks at the arguments or the process.
 */
#include "platform/linux/LogindSleepInhibitor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Platform::kExecutionContinuous;
using Platform::kExecutionSystemRequired;
using Platform::Linux::CLogindSleepInhibitor;
using Platform::Linux::SleepInhibitorPaths;

// A stand-in for systemd-inhibit that records its arguments and process id, then holds on like the real
// one does while its command runs.
class SleepInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/vk-inhibit-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        m_paths.systemdRuntimeFolder = m_folder + "/systemd";
        m_paths.inhibitProgram = m_folder + "/inhibit";
        ASSERT_EQ(mkdir(m_paths.systemdRuntimeFolder.c_str(), 0700), 0);
        std::ofstream script(m_paths.inhibitProgram);
        // The order matters: the arguments are written before the id, so whoever has seen the id
        // can read complete arguments. The id appears under its final name by a rename, so a
        // reader never meets a half-written number. With exec, sleep takes over the shell's
        // process, which keeps the recorded id valid for the holder itself.
        script << "#!/bin/sh\n"
               << "echo \"$@\" > '" << m_folder << "/args'\n"
               << "echo $$ > '" << m_folder << "/pid.tmp' && mv '" << m_folder << "/pid.tmp' '" << m_folder
               << "/pid'\n"
               << "exec sleep 1000\n";
        // Closed before use, because Linux refuses to execute a file that is still open for
        // writing.
        script.close();
        ASSERT_EQ(chmod(m_paths.inhibitProgram.c_str(), 0700), 0);
    }

    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // The stand-in writes its id once it runs; wait for that event rather than for a fixed time.
    pid_t WaitForHolder() const {
        // 500 tries 10 ms apart give the helper about five seconds; a result of 0 means that no id
        // appeared.
        for (int i = 0; i < 500; ++i) {
            std::ifstream file(m_folder + "/pid");
            pid_t pid = 0;
            if (file >> pid) {
                return pid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    std::string Arguments() const {
        std::ifstream file(m_folder + "/args");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Signal 0 delivers nothing and only tests that the process exists; EPERM also proves
    // existence. An ended child that nobody has waited for still exists, so expecting false here
    // demands that the helper was reaped, not merely killed.
    static bool IsRunning(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

    std::string m_folder;
    SleepInhibitorPaths m_paths;
};

constexpr std::uint32_t kStayAwake = kExecutionContinuous | kExecutionSystemRequired;

TEST_F(SleepInhibitorTest, StayingAwakeHoldsASleepLockUntilTheRequestIsWithdrawn) {
    CLogindSleepInhibitor inhibitor(m_paths);
    ASSERT_TRUE(inhibitor.IsAvailable());

    EXPECT_EQ(inhibitor.SetThreadExecutionState(kStayAwake), kExecutionContinuous);
    EXPECT_TRUE(inhibitor.IsHoldingLock());
    const pid_t holder = WaitForHolder();
    ASSERT_GT(holder, 0);
    EXPECT_TRUE(IsRunning(holder));
    EXPECT_EQ(Arguments(),
              "--what=sleep --who=Velmar Kesto 4 OS Update "
              "--why=An OS update of the instrument is in progress --mode=block sleep infinity\n");

    // Asking again keeps the one lock.
    EXPECT_EQ(inhibitor.SetThreadExecutionState(kStayAwake), kStayAwake);
    EXPECT_EQ(WaitForHolder(), holder);

    // The return value is the state before the call, so withdrawing the request reports
    // kStayAwake.
    EXPECT_EQ(inhibitor.SetThreadExecutionState(kExecutionContinuous), kStayAwake);
    EXPECT_FALSE(inhibitor.IsHoldingLock());
    EXPECT_FALSE(IsRunning(holder));
}

TEST_F(SleepInhibitorTest, DestroyingTheObjectReleasesTheLock) {
    pid_t holder = 0;
    {
        CLogindSleepInhibitor inhibitor(m_paths);
        inhibitor.SetThreadExecutionState(kStayAwake);
        holder = WaitForHolder();
        ASSERT_GT(holder, 0);
    }
    EXPECT_FALSE(IsRunning(holder));
}

TEST_F(SleepInhibitorTest, WithoutLogindTheRequestIsGrantedAndNothingRuns) {
    struct Case {
        const char* what;
        bool removeRuntimeFolder;
        bool removeProgram;
    };
    // Each case takes away just one of the two paths, which shows that either absence alone makes
    // the inhibitor unavailable.
    const Case cases[] = {{"systemd does not run", true, false}, {"no systemd-inhibit", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SleepInhibitorPaths paths = m_paths;
        if (c.removeRuntimeFolder) {
            paths.systemdRuntimeFolder = m_folder + "/missing";
        }
        if (c.removeProgram) {
            paths.inhibitProgram = m_folder + "/missing-inhibit";
        }
        CLogindSleepInhibitor inhibitor(paths);
        EXPECT_FALSE(inhibitor.IsAvailable());
        EXPECT_EQ(inhibitor.SetThreadExecutionState(kStayAwake), kExecutionContinuous);
        EXPECT_FALSE(inhibitor.IsHoldingLock());
        // The earlier request is remembered even though no lock was held for it.
        EXPECT_EQ(inhibitor.SetThreadExecutionState(kExecutionContinuous), kStayAwake);
    }
}

} // namespace
