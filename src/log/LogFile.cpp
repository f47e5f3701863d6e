#include "log/LogFile.h"

#include "log/LogPath.h"

#include <cerrno>
#include <string>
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

namespace {

fs::path NativePath(const std::string& utf8) {
    // u8path is the portable way from UTF-8 to the system's path encoding in C++17.
    return fs::u8path(utf8);
}

#ifdef _WIN32
bool MakeFolders(const fs::path& folder, std::string& error) {
    std::error_code code;
    fs::create_directories(folder, code);
    if (code) {
        error = "cannot create its folder: " + code.message();
        return false;
    }
    return true;
}
#else
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

std::string ErrnoText(int number) {
    return std::generic_category().message(number);
}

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
std::string Untrusted(const struct stat& folder) {
    const uid_t self = ::geteuid();
    if (folder.st_uid != 0 && folder.st_uid != self) {
        return "a folder on its way belongs to another user (uid " + std::to_string(folder.st_uid) + ")" +
               (self == 0 ? std::string("; the administrator writes no log into it") : std::string());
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

// Opens the log's folder one folder at a time, each relative to the one before and never through a link
// (but the administrator's own), checking each as it is held, and makes the missing ones the user's
// alone (create_directories would leave them 0777 minus the umask). Nobody can swap a folder between
// the check and the use: what is checked is the open folder itself. The folder's descriptor, or -1.
int OpenFolders(const fs::path& folder, std::string& error) {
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
        error = Untrusted(held);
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
#endif

} // namespace

CLogFile::CLogFile(std::string path, std::string program, std::uint64_t limit, std::FILE* errors)
    : m_path(std::move(path)), m_program(std::move(program)), m_limit(limit), m_errors(errors) {}

CLogFile::~CLogFile() {
    Close();
#ifndef _WIN32
    CloseFolder();
#endif
}

void CLogFile::Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string error;
    if (!IsOpen() && !Open(error)) {
        Report(error);
        return;
    }
    if (m_size > 0 && m_size + line.size() > m_limit && !Rotate(error)) {
        if (!IsOpen()) {
            Report(error);
            return;
        }
        // The file still takes lines; it only grows past its limit until a later rotation works.
        Say("cannot rotate the log file " + m_path + ": " + error + "; it grows past its limit");
    }
    if (!Append(line, error)) {
        Close();
        Report(error);
        return;
    }
    m_size += line.size();
}

bool CLogFile::Open(std::string& error) {
    if (m_path.empty()) {
        error = "no folder for it (neither XDG_STATE_HOME nor HOME names one)";
        return false;
    }
    const fs::path file = NativePath(m_path);
#ifdef _WIN32
    std::error_code code;
    const fs::path folder = file.parent_path();
    // Elevated, the program follows no junction or link on the way: the user who made it could point it
    // at any folder, where the administrator would then create, rename and remove files.
    if (!folder.empty() && Platform::Windows::RunsElevated()) {
        std::wstring reparse;
        if (Platform::Windows::FindReparsePoint(folder.wstring(), reparse)) {
            error = "a folder on its way is a link or junction (" + Platform::Windows::WideToUtf8(reparse) +
                    "); the administrator writes no log through it";
            return false;
        }
    }
    if (!folder.empty() && !fs::is_directory(folder, code) && !MakeFolders(folder, error)) {
        return false;
    }
#else
    const int folder = OpenFolders(file.parent_path(), error);
    if (folder < 0) {
        return false;
    }
    CloseFolder();
    m_folderFd = folder;
#endif
    return OpenFile(file, error);
}

#ifdef _WIN32
bool CLogFile::OpenFile(const fs::path& file, std::string& error) {
    std::error_code code;
    errno = 0;
    m_file.open(file, std::ios::binary | std::ios::app);
    if (!m_file.is_open()) {
        error = errno != 0 ? std::generic_category().message(errno) : std::string("cannot open it");
        return false;
    }
    const std::uintmax_t size = fs::file_size(file, code);
    m_size = code ? 0 : static_cast<std::uint64_t>(size);
    return true;
}

bool CLogFile::IsOpen() const {
    return m_file.is_open();
}

bool CLogFile::Append(const std::string& line, std::string& error) {
    m_file.write(line.data(), static_cast<std::streamsize>(line.size()));
    m_file.flush();
    if (!m_file) {
        error = "writing failed";
        return false;
    }
    return true;
}

void CLogFile::Close() {
    m_file.close();
}
#else
bool CLogFile::OpenFile(const fs::path& file, std::string& error) {
    // Whatever stands at the path is checked on the open descriptor itself, so nothing can be swapped in
    // between the check and the writing.
    const int fd =
        ::openat(m_folderFd, file.filename().c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, kFileMode);
    if (fd < 0) {
        error = OpenFailure(errno);
        return false;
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
        return false;
    }
    // A file an earlier version left readable by others becomes the user's alone.
    if ((status.st_mode & 07777) != kFileMode) {
        ::fchmod(fd, kFileMode);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    m_fd = fd;
    m_size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool CLogFile::IsOpen() const {
    return m_fd >= 0;
}

bool CLogFile::Append(const std::string& line, std::string& error) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = "writing failed: " + (written < 0 ? ErrnoText(errno) : std::string("nothing written"));
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

void CLogFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void CLogFile::CloseFolder() {
    if (m_folderFd >= 0) {
        ::close(m_folderFd);
        m_folderFd = -1;
    }
}

bool CLogFile::Replace(const std::string& from, const std::string& to, std::error_code& code) {
    // Within the folder that was checked when the file was opened, whatever its path points at now.
    if (::unlinkat(m_folderFd, to.c_str(), 0) != 0 && errno != ENOENT) {
        code.assign(errno, std::generic_category());
    }
    if (::renameat(m_folderFd, from.c_str(), m_folderFd, to.c_str()) != 0) {
        code.assign(errno, std::generic_category());
        return false;
    }
    return true;
}
#endif

bool CLogFile::Rotate(std::string& error) {
    // Closed first: an open file cannot be renamed on every system.
    Close();
    const fs::path file = NativePath(m_path);
    const fs::path older = NativePath(m_path + LogPath::kOlderSuffix);
    std::error_code code;
#ifdef _WIN32
    // Renaming onto an existing file fails on some systems; the previous older file goes first.
    fs::remove(older, code);
    fs::rename(file, older, code);
#else
    Replace(file.filename().string(), older.filename().string(), code);
#endif
    std::string reopenError;
#ifdef _WIN32
    const bool reopened = Open(reopenError);
#else
    // The new file goes into the folder that was checked, which is still held.
    const bool reopened = OpenFile(file, reopenError);
#endif
    if (code) {
        error = reopened ? code.message() : "cannot rotate it: " + code.message() + "; " + reopenError;
        return false;
    }
    error = reopenError;
    return reopened;
}

void CLogFile::Report(const std::string& error) {
    const std::string shown = m_path.empty() ? std::string("the log file") : "the log file " + m_path;
    Say("cannot write " + shown + ": " + error + "; going on without it");
}

void CLogFile::Say(const std::string& text) {
    if (m_reported) {
        return;
    }
    m_reported = true;
    std::fprintf(m_errors, "%s: %s\n", m_program.c_str(), text.c_str());
    std::fflush(m_errors);
}
