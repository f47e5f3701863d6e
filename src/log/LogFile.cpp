#include "log/LogFile.h"

#include "log/LogPath.h"

#include <cerrno>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

// Every missing folder on the way is made the user's alone, the state folder above the tool's own included:
// create_directories would leave them 0777 minus the umask.
bool MakeFolders(const fs::path& folder, std::string& error) {
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            error = "cannot create its folder: " + ErrnoText(errno);
            return false;
        }
    }
    return true;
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
    std::error_code code;
    const fs::path folder = file.parent_path();
    if (!folder.empty() && !fs::is_directory(folder, code) && !MakeFolders(folder, error)) {
        return false;
    }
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
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
               kFileMode);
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
#endif

bool CLogFile::Rotate(std::string& error) {
    // Closed first: an open file cannot be renamed on every system.
    Close();
    const fs::path file = NativePath(m_path);
    const fs::path older = NativePath(m_path + LogPath::kOlderSuffix);
    std::error_code code;
    // Renaming onto an existing file fails on some systems; the previous older file goes first.
    fs::remove(older, code);
    fs::rename(file, older, code);
    std::string reopenError;
    const bool reopened = Open(reopenError);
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
