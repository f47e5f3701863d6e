// The elevated start of the carried driver installer. Root never opens a file in a folder that the user
// or another user could change: with the package installed, pkexec runs the package's own helper (behind
// its polkit action); without it, the installer is handed to the shell through a pipe.
#include "platform/CatalogMark.h"
#include "platform/linux/LinuxDesktop.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Platform::Linux {

namespace {

// The only verb the packaged helper accepts.
constexpr const char* kHelperVerb = "install";
// Where the carried installer and the package put the instrument's access rule.
constexpr const char* kInstallerRulePath = "/etc/udev/rules.d/70-velmar-kesto4.rules";
constexpr const char* kPackagedRulePath = "/usr/lib/udev/rules.d/70-velmar-kesto4.rules";
// The package that carries the helper and the rule.
constexpr const char* kPackageName = "velmar-kesto4-update";

// Owned by the administrator and changeable by nobody else.
bool IsRootOwned(const struct stat& info) {
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A root-owned program in root's folders up to "/", changeable by nobody else (a sticky folder lets no
// one else rename or remove root's entries): nobody but the administrator can have put it there or swap
// it.
bool IsRootOwnedProgram(const std::string& path) {
    struct stat info {};
    if (path.empty() || path[0] != '/' || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !IsRootOwned(info) || (info.st_mode & S_IXUSR) == 0) {
        return false;
    }
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        const std::string folder = path.substr(0, slash);
        if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            !(IsRootOwned(info) || (info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0))) {
            return false;
        }
    }
    return lstat("/", &info) == 0 && IsRootOwned(info);
}

std::string SignalName(int signal) {
    const char* name = strsignal(signal);
    return name != nullptr ? name : "unknown signal";
}

} // namespace

bool CLauncher::UsesPackagedHelper() const {
    return IsRootOwnedProgram(m_packagedHelper);
}

CProcessHandle CLauncher::Spawn(const std::vector<std::string>& arguments, int input) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        m_lastFailure = Catalog::Filled(VK_CATALOG_TEXT("%1$s could not be started (%2$s)"),
                                        {m_elevator, std::strerror(errno)});
        return CProcessHandle();
    }
    int status = input >= 0
                     ? posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO)
                     : posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (status == 0) {
        // By its path: nothing is looked up on the search path.
        status = posix_spawn(&pid, m_elevator.c_str(), &actions, nullptr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        m_lastFailure =
            status == ENOENT
                ? Catalog::Filled(
                      VK_CATALOG_TEXT("%s, which asks for the administrator's consent, is not installed"),
                      {m_elevator})
                : Catalog::Filled(VK_CATALOG_TEXT("%1$s could not be started (%2$s)"),
                                  {m_elevator, std::strerror(status)});
        return CProcessHandle();
    }
    m_lastFailure.clear();
    return CProcessHandle(pid);
}

CProcessHandle CLauncher::LaunchElevated(const std::string& program, const std::string& workingFolder) {
    // pkexec starts in root's home whatever folder it is given, so the working folder is of no use.
    static_cast<void>(workingFolder);
    // Root runs no file that someone else could have written or could swap while consent is asked for.
    if (!IsRootOwnedProgram(program)) {
        m_lastFailure = Catalog::Filled(VK_CATALOG_TEXT("%s is not a program that only the administrator can "
                                                        "change, so it is not run as the administrator"),
                                        {program});
        return CProcessHandle();
    }
    return Spawn({m_elevator, program}, -1);
}

CProcessHandle CLauncher::LaunchInstaller(const std::string& program, const std::string& workingFolder,
                                          const std::uint8_t* data, std::size_t size) {
    static_cast<void>(program);
    static_cast<void>(workingFolder);
    if (UsesPackagedHelper()) {
        return Spawn({m_elevator, m_packagedHelper, kHelperVerb}, -1);
    }
    // The whole installer goes into the pipe before the shell starts, so that nothing is left to write
    // while the user decides, and a refusal cannot leave this side blocked on a full pipe.
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) {
        m_lastFailure = Catalog::Filled(VK_CATALOG_TEXT("the installer could not be handed over (%s)"),
                                        {std::strerror(errno)});
        return CProcessHandle();
    }
    const int capacity = fcntl(ends[1], F_GETPIPE_SZ);
    if (capacity >= 0 && static_cast<std::size_t>(capacity) < size) {
        fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(size));
    }
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    int error = 0;
    while (written < size) {
        const ssize_t n = write(ends[1], data + written, size - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    close(ends[1]);
    if (error != 0) {
        close(ends[0]);
        m_lastFailure = Catalog::Filled(VK_CATALOG_TEXT("the installer could not be handed over (%s)"),
                                        {std::strerror(error)});
        return CProcessHandle();
    }
    const CProcessHandle process = Spawn({m_elevator, m_interpreter, "-s"}, ends[0]);
    close(ends[0]);
    return process;
}

int CLauncher::Wait(CProcessHandle process) {
    if (!process.valid()) {
        return -1;
    }
    int status = 0;
    while (waitpid(static_cast<pid_t>(process.id()), &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

void CLauncher::WaitForExit(CProcessHandle process) {
    Wait(process);
}

std::optional<int> CLauncher::RunAndWait(const std::string& program, const std::string& workingFolder) {
    // The script finds its files beside itself, not in the current folder.
    static_cast<void>(workingFolder);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return std::nullopt;
    }
    std::vector<std::string> copies{m_interpreter, program};
    std::vector<char*> argv{copies[0].data(), copies[1].data(), nullptr};
    pid_t pid = -1;
    const int started =
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
            ? posix_spawn(&pid, m_interpreter.c_str(), &actions, nullptr, argv.data(), environ)
            : -1;
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        return std::nullopt;
    }
    const int status = Wait(CProcessHandle(pid));
    if (status < 0 || !WIFEXITED(status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

std::string CLauncher::WaitForElevatedRun(CProcessHandle process) {
    if (!process.valid()) {
        return std::string();
    }
    const int status = Wait(process);
    if (status < 0) {
        return VK_CATALOG_TEXT("the end of the driver installer could not be awaited");
    }
    if (WIFSIGNALED(status)) {
        // TRANSLATORS: %1$s is the signal's number, %2$s its name (SIGKILL).
        return Catalog::Filled(VK_CATALOG_TEXT("the driver installer was ended by signal %1$s (%2$s)"),
                               {std::to_string(WTERMSIG(status)), SignalName(WTERMSIG(status))});
    }
    switch (WEXITSTATUS(status)) {
    case 0:
        return std::string();
    case kExitDismissed:
        return VK_CATALOG_TEXT("the request for the administrator's consent was cancelled");
    case kExitNotAuthorized:
        return VK_CATALOG_TEXT(
            "the administrator's consent could not be obtained (no authentication agent is "
            "running, or the request was refused)");
    default:
        return Catalog::Filled(VK_CATALOG_TEXT("the driver installer failed (exit status %s)"),
                               {std::to_string(WEXITSTATUS(status))});
    }
}

std::string CLauncher::ManualLaunchHint(const std::string& program) const {
    // Only commands that run what root owns: never the installer written into the user's temporary
    // folder, which the user (or a program of theirs) can rewrite before the administrator runs it.
    if (UsesPackagedHelper()) {
        // TRANSLATORS: %1$s is the command, %2$s the file of the access rule.
        return Catalog::Filled(
            VK_CATALOG_TEXT("To install it by hand, run this command in a terminal:\n\n%1$s\n\n"
                            "The instrument's access rule is %2$s, part of the package."),
            {"sudo " + m_packagedHelper + " " + kHelperVerb, kPackagedRulePath});
    }
    if (program.empty()) {
        return Catalog::Filled(
            VK_CATALOG_TEXT("Make room in the temporary folder (TMPDIR, or /tmp) and start "
                            "this program again; its installer puts the instrument's access "
                            "rule into %s."),
            {kInstallerRulePath});
    }
    // TRANSLATORS: %1$s is the package, %2$s the command, %3$s the file of the access rule.
    return Catalog::Filled(
        VK_CATALOG_TEXT("To install it by hand, install the package %1$s as the administrator, "
                        "for example with this command in a terminal:\n\n%2$s\n\nIts access "
                        "rule for the instrument is %3$s. Installing the driver from this "
                        "program needs the package \"pkexec\" and a desktop authentication "
                        "agent."),
        {kPackageName, std::string("sudo apt install ") + kPackageName, kPackagedRulePath});
}

} // namespace Platform::Linux
