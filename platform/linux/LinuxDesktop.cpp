#include "platform/linux/LinuxDesktop.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Platform::Linux {

namespace {

constexpr const char* kDefaultTempFolder = "/tmp";
constexpr const char* kPrivateFolderPattern = "velmar-kesto4-XXXXXX";
// Owner may read, write and run the file; nobody else may do anything with it.
constexpr mode_t kPrivateFileMode = S_IRUSR | S_IWUSR | S_IXUSR;

// An absolute folder in which no other user can replace what we make: owned by us or by the
// administrator, and writable by others only with the sticky bit.
bool IsSafeFolder(const char* path) {
    struct stat info {};
    if (path == nullptr || path[0] != '/' || stat(path, &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    const bool ownerTrusted = info.st_uid == getuid() || info.st_uid == 0;
    const bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return ownerTrusted && (!othersMayWrite || (info.st_mode & S_ISVTX) != 0);
}

std::string WithSeparator(std::string folder) {
    if (folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// The shell's single quotes around text, so that the user can paste the command as it is shown.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace

bool CLinkedResources::Find(std::string_view type, std::string_view name, ResourceData& data) const {
    for (std::size_t i = 0; i < m_program.count; ++i) {
        const ResourceEntry& entry = m_program.entries[i];
        if (type == entry.type && name == entry.name) {
            if (entry.size > std::numeric_limits<std::uint32_t>::max()) {
                return false;
            }
            data.data = entry.data;
            data.size = static_cast<std::uint32_t>(entry.size);
            return true;
        }
    }
    return false;
}

bool CTempFolder::GetTempPath(std::size_t maxChars, std::string& path) {
    // A TMPDIR that is too long to be used, or in which another user could swap the private folder, is
    // passed over for the system's own temporary folder.
    const char* fromEnvironment = std::getenv("TMPDIR");
    for (const char* candidate : {fromEnvironment, kDefaultTempFolder}) {
        if (!IsSafeFolder(candidate)) {
            continue;
        }
        const std::string folder = WithSeparator(candidate);
        if (folder.size() <= maxChars) {
            path = folder;
            return true;
        }
    }
    return false;
}

bool CTempFolder::CreatePrivateFolder(const std::string& parent, std::string& folder) {
    std::string pattern = parent + kPrivateFolderPattern;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the folder with mode 0700 under a name nobody could predict.
    if (mkdtemp(buffer.data()) == nullptr) {
        return false;
    }
    folder.assign(buffer.data());
    folder += '/';
    return true;
}

bool CTempFolder::WriteNewFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    bool ok = true;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // The umask may have narrowed the mode given to open; the installer must be runnable by its owner.
    ok = ok && fchmod(fd, kPrivateFileMode) == 0;
    ok = (close(fd) == 0) && ok;
    if (!ok) {
        unlink(path.c_str());
    }
    return ok;
}

CProcessHandle CLauncher::LaunchElevated(const std::string& program, const std::string& workingFolder) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return CProcessHandle();
    }
    if (!workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    }
    std::string elevator = m_elevator;
    std::string interpreter = m_interpreter;
    std::string target = program;
    char* argv[] = {elevator.data(), interpreter.data(), target.data(), nullptr};
    pid_t pid = -1;
    const int status = posix_spawnp(&pid, elevator.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        m_lastFailure = status == ENOENT
                            ? m_elevator + ", which asks for the administrator's consent, is not "
                                           "installed"
                            : m_elevator + " could not be started (" + std::strerror(status) + ")";
        return CProcessHandle();
    }
    m_lastFailure.clear();
    return CProcessHandle(pid);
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void CLauncher::WaitForExit(CProcessHandle process) {
    Wait(process);
}

std::string CLauncher::WaitForElevatedRun(CProcessHandle process) {
    switch (Wait(process)) {
    case kExitDismissed:
        return "the request for the administrator's consent was cancelled";
    case kExitNotAuthorized:
        return "the administrator's consent could not be obtained (no authentication agent is running, "
               "or the request was refused)";
    default:
        return std::string();
    }
}

std::string CLauncher::ManualLaunchHint(const std::string& program) const {
    return "To install it by hand, run this command in a terminal:\n\nsudo sh " + ShellQuoted(program) +
           "\n\nInstalling it from this program needs the package \"pkexec\" and a desktop authentication "
           "agent.";
}

bool CWindowActivation::BringToFront(void* nativeWindow) {
    // The GUI toolkit is already loaded by the program; looking its function up at run time keeps this
    // layer free of toolkit headers and libraries.
    using PresentFunction = void (*)(void*);
    static const auto present = reinterpret_cast<PresentFunction>(dlsym(RTLD_DEFAULT, "gtk_window_present"));
    if (present == nullptr || nativeWindow == nullptr) {
        return false;
    }
    present(nativeWindow);
    return true;
}

} // namespace Platform::Linux
