#include "log/LogFile.h"

#include "log/LogPath.h"
#include "log/PrivateFile.h"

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

// What the folders' refusals name.
constexpr const char* kWhat = "log";

fs::path NativePath(const std::string& utf8) {
    // u8path is the portable way from UTF-8 to the system's path encoding in C++17.
    return fs::u8path(utf8);
}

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
    if (!PrivateFile::PrepareFolders(file.parent_path(), kWhat, error)) {
        return false;
    }
#else
    const int folder = PrivateFile::OpenFolders(file.parent_path(), kWhat, error);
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
    const int fd = PrivateFile::OpenForAppendIn(m_folderFd, file.filename().string(), error);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = PrivateFile::ErrnoText(errno);
        ::close(fd);
        return false;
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
            error = "writing failed: " +
                    (written < 0 ? PrivateFile::ErrnoText(errno) : std::string("nothing written"));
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
