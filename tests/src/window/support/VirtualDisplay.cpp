/*
 * Gives the process an X display when its environment names none. StartIfNeeded spawns Xvfb, lets
 * the server choose a free display number, reads that number back through a pipe and puts it into
 * DISPLAY, where later X connections and child processes find it. The destructor ends the server,
 * so the object must outlive every use of the display.
 */
#include "VirtualDisplay.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace GuiTest {

namespace {

// Reads the display number that Xvfb writes, followed by a line break, to the descriptor it was given.
bool ReadDisplayNumber(int fd, std::string& number, std::string& error) {
    // Reads single bytes up to the line break: "99\n" yields "99". The timeout applies to each
    // wait, and starts again after a signal.
    char c = 0;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, CVirtualDisplay::kStartTimeoutMs);
        if (polled == 0) {
            error = "Xvfb did not report its display in time";
            return false;
        }
        if (polled < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::string("waiting for Xvfb: ") + std::strerror(errno);
            return false;
        }
        const ssize_t got = read(fd, &c, 1);
        if (got <= 0) {
            error = "Xvfb ended before it reported its display";
            return false;
        }
        if (c == '\n') {
            return !number.empty();
        }
        number += c;
    }
}

} // namespace

bool CVirtualDisplay::StartIfNeeded(std::string& error) {
    if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
        return true;
    }
    int pipeFds[2];
    // Close-on-exec keeps both ends out of the spawned server; the copy made as descriptor 3 does
    // not carry the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // The server's end of the pipe, inherited as descriptor 3; its output is not the tests'.
    constexpr int kServerFd = 3;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], kServerFd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> arguments{
        "Xvfb", "-displayfd", std::to_string(kServerFd), "-screen", "0", kScreen, "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(spawned)
    // below.
    const int spawned = posix_spawnp(&m_server, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a server that dies early gives end of file at once
    // instead of a timeout.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        m_server = -1;
        error = std::string("cannot start Xvfb (package xvfb): ") + std::strerror(spawned);
        return false;
    }
    std::string number;
    const bool reported = ReadDisplayNumber(pipeFds[0], number, error);
    close(pipeFds[0]);
    if (!reported) {
        // m_server stays set, so the destructor still ends the server.
        return false;
    }
    // Overwrites, since DISPLAY may be present but empty; NO_AT_BRIDGE below keeps a value already
    // set.
    setenv("DISPLAY", (":" + number).c_str(), 1);
    // The accessibility bridge would look for a session bus that a private display does not have.
    setenv("NO_AT_BRIDGE", "1", 0);
    return true;
}

CVirtualDisplay::~CVirtualDisplay() {
    if (m_server <= 0) {
        return;
    }
    kill(m_server, SIGTERM);
    int status = 0;
    // Collects the server so that no zombie remains; a signal only restarts the wait.
    while (waitpid(m_server, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace GuiTest
