// The carried installer goes to the elevated shell through a pipe, written whole before the shell starts.
// An installer larger than the pipe can be made to hold has nobody reading it yet: handing it over must
// fail at once, never wait for a reader that only starts after the writing.
#include "platform/linux/LinuxDesktop.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What an ordinary user may make a pipe hold.
std::size_t PipeBound() {
    std::size_t bound = 0;
    std::ifstream("/proc/sys/fs/pipe-max-size") >> bound;
    return bound > 0 ? bound : std::size_t{1} << 20;
}

// In the child: 0 when the launch failed as it should.
int TryLaunch(std::size_t size) {
    // The administrator may grow a pipe past any bound; the tool runs as an ordinary user.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        return 2;
    }
    const std::vector<std::uint8_t> installer(size, '#');
    Platform::Linux::CLauncher launcher("/nonexistent/pkexec", "/bin/sh", "/nonexistent/helper");
    const Platform::CProcessHandle process =
        launcher.LaunchInstaller("/nonexistent/setup.sh", "/", installer.data(), installer.size());
    const bool refused = !process.valid() && launcher.LastLaunchFailure().rfind(
                                                 "the installer could not be handed over (", 0) == 0;
    return refused ? 0 : 1;
}

TEST(InstallerPipe, AnInstallerThePipeCannotHoldFailsInsteadOfBlocking) {
    const std::size_t size = 4 * PipeBound();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(TryLaunch(size));
    }
    int status = 0;
    pid_t ended = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "handing over the installer blocked on the full pipe";
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status), 2) << "the test could not become an ordinary user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the launch did not fail as a hand-over that cannot be done";
}

} // namespace
