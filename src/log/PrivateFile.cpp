#include "log/PrivateFile.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include "platform/windows/WindowsFolders.h"
#else
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

namespace fs = std::filesystem;

namespace PrivateFile {

#ifdef _WIN32
namespace {

bool MakeFolders(const fs::path& folder, std::string& error) {
    std::error_code code;
    fs::create_directories(folder, code);
    if (code) {
        error = "cannot create its folder: " + code.message();
        return false;
    }
    return true;
}

} // namespace

bool PrepareFolders(const fs::path& folder, const char* what, std::string& error) {
    // Elevated, the program follows no junction or link on the way: the user who made it could point it
    // at any folder, where the administrator would then create, rename and remove files.
    if (!folder.empty() && Platform::Windows::RunsElevated()) {
        std::wstring reparse;
        if (Platform::Windows::FindReparsePoint(folder.wstring(), reparse)) {
            error = "a folder on its way is a link or junction (" + Platform::Windows::WideToUtf8(reparse) +
                    "); the administrator writes no " + what + " through it";
            return false;
        }
    }
    std::error_code code;
    return folder.empty() || fs::is_directory(folder, code) || MakeFolders(folder, error);
}
#else
std::string ErrnoText(int number) {
    return std::generic_category().message(number);
}

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// How many links made by the administrator (such as /home pointing into /var) a walk follows at most.
constexpr int kMostSystemLinks = 8;

// A folder whose entries nobody but its owner can change: others may not write to it, unless it is
// sticky (as /tmp), where they cannot rename or remove what is not theirs.
bool OnlyItsOwnerChangesIt(const struct stat& folder) {
    return (folder.st_mode & S_IWOTH) == 0 || (folder.st_mode & S_ISVTX) != 0;
}

// Whose folders a log may be written through: the administrator's, and the user's own. The administrator
// (a root shell that kept a user's HOME, sudo -E) writes into none of a user's: that user could point
// them anywhere, and root would create, rename and remove files there.
std::string Untrusted(const struct stat& folder, const char* what) {
    const uid_t self = ::geteuid();
    if (folder.st_uid != 0 && folder.st_uid != self) {
        return "a folder on its way belongs to another user (uid " + std::to_string(folder.st_uid) + ")" +
               (self == 0 ? std::string("; the administrator writes no ") + what + " into it"
                          : std::string());
    }
    if (!OnlyItsOwnerChangesIt(folder)) {
        return "a folder on its way can be changed by every user";
    }
    return std::string();
}

// A link that only the administrator can have made and can change: root's own, in a folder of root's
// that nobody else may change.
bool IsSystemLink(int parent, const std::string& name) {
    struct stat link {};
    struct stat folder {};
    return ::fstatat(parent, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
           link.st_uid == 0 && ::fstat(parent, &folder) == 0 && folder.st_uid == 0 &&
           (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

class CFolder {
public:
    explicit CFolder(int fd = -1) : m_fd(fd) {}
    ~CFolder() { Reset(-1); }
    CFolder(const CFolder&) = delete;
    CFolder& operator=(const CFolder&) = delete;
    void Reset(int fd) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

std::string OpenFailure(int number) {
    switch (number) {
    case ELOOP:
        return "it is a symbolic link, not a file of its own";
    case EISDIR:
        return "it is a folder, not a file";
    case ENXIO:
        // A FIFO without a reader, or a device: opened without blocking, so that neither can stall the tool.
        return "it is not a regular file";
    default:
        return ErrnoText(number);
    }
}

} // namespace

// Opens the folder one folder at a time, each relative to the one before and never through a link
// (but the administrator's own), checking each as it is held, and makes the missing ones the user's
// alone (create_directories would leave them 0777 minus the umask). Nobody can swap a folder between
// the check and the use: what is checked is the open folder itself. The folder's descriptor, or -1.
int OpenFolders(const fs::path& folder, const char* what, std::string& error) {
    std::vector<std::string> parts;
    for (const fs::path& part : folder.relative_path()) {
        parts.push_back(part.string());
    }
    CFolder current(::open(folder.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int links = 0;
    for (std::size_t i = 0; current.Get() >= 0 && i <= parts.size(); ++i) {
        struct stat held {};
        if (::fstat(current.Get(), &held) != 0) {
            error = "cannot open its folder: " + ErrnoText(errno);
            return -1;
        }
        error = Untrusted(held, what);
        if (!error.empty()) {
            return -1;
        }
        if (i == parts.size()) {
            return current.Release();
        }
        const std::string& name = parts[i];
        if (name.empty() || name == ".") {
            continue;
        }
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(current.Get(), name.c_str(), flags);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(current.Get(), name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
                error = "cannot create its folder: " + ErrnoText(errno);
                return -1;
            }
            next = ::openat(current.Get(), name.c_str(), flags);
        }
        const int openError = errno;
        struct stat entry {};
        const bool isLink = next < 0 && (openError == ELOOP || openError == ENOTDIR) &&
                            ::fstatat(current.Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISLNK(entry.st_mode);
        if (isLink && IsSystemLink(current.Get(), name)) {
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(current.Get(), name.c_str(), target, sizeof target - 1);
            if (length <= 0 || ++links > kMostSystemLinks) {
                error = "cannot open its folder: " + ErrnoText(length < 0 ? errno : ELOOP);
                return -1;
            }
            const fs::path to(std::string(target, static_cast<std::size_t>(length)));
            std::vector<std::string> rest;
            for (const fs::path& part : to.relative_path()) {
                rest.push_back(part.string());
            }
            rest.insert(rest.end(), parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end());
            parts = std::move(rest);
            if (to.is_absolute()) {
                current.Reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            }
            i = static_cast<std::size_t>(-1);
            continue;
        }
        if (next < 0) {
            error = isLink ? "a folder on its way is a symbolic link (" + name + ")"
                           : "cannot create its folder: " + ErrnoText(openError);
            return -1;
        }
        current.Reset(next);
    }
    error = "cannot open its folder: " + ErrnoText(errno);
    return -1;
}

int OpenForAppendIn(int folder, const std::string& name, std::string& error) {
    // Whatever stands at the name is checked on the open descriptor itself, so nothing can be swapped in
    // between the check and the writing.
    const int fd =
        ::openat(folder, name.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kFileMode);
    if (fd < 0) {
        error = OpenFailure(errno);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = ErrnoText(errno);
    } else if (!S_ISREG(status.st_mode)) {
        error = "it is not a regular file";
    } else if (status.st_uid != ::geteuid()) {
        error = "it belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    }
    if (!error.empty()) {
        ::close(fd);
        return -1;
    }
    // A file an earlier version left readable by others becomes the user's alone.
    if ((status.st_mode & 07777) != kFileMode) {
        ::fchmod(fd, kFileMode);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}
#endif

} // namespace PrivateFile
