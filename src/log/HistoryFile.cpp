#include "log/HistoryFile.h"

#include "log/PrivateFile.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace History {

namespace {

// What the folders' refusals name.
constexpr const char* kWhat = "history";

#ifndef _WIN32
using PrivateFile::ErrnoText;

// Closes the descriptor when it goes; the lock goes with it.
class CDescriptor {
public:
    explicit CDescriptor(int fd) : m_fd(fd) {}
    ~CDescriptor() { Reset(-1); }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

bool WriteWhole(int fd, const std::string& text, std::string& error) {
    // One write: with O_APPEND the system puts it at the end whole, past whatever another program added.
    for (;;) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            error = "writing failed: " + ErrnoText(errno);
            return false;
        }
        if (static_cast<std::size_t>(written) != text.size()) {
            // The file system took part of it (full); the partial line is the reader's to skip.
            error = "writing failed: only " + std::to_string(written) + " of " + std::to_string(text.size()) +
                    " bytes written";
            return false;
        }
        return true;
    }
}

// Locks the file name in the folder, opened and locked again until the locked descriptor is the file the
// name stands for: another program may have rotated it while this one waited.
bool OpenLocked(int folder, const std::string& name, CDescriptor& file, struct stat& status,
                std::string& error) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        file.Reset(PrivateFile::OpenForAppendIn(folder, name, error));
        if (file.Get() < 0) {
            return false;
        }
        while (::flock(file.Get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                error = "cannot lock it: " + ErrnoText(errno);
                return false;
            }
        }
        struct stat named {};
        if (::fstat(file.Get(), &status) != 0) {
            error = ErrnoText(errno);
            return false;
        }
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == status.st_dev && named.st_ino == status.st_ino) {
            return true;
        }
    }
    error = "it keeps being replaced by another program";
    return false;
}
#endif

} // namespace

CHistoryFile::CHistoryFile(std::string path, Say say, std::uint64_t limit)
    : m_path(std::move(path)), m_say(std::move(say)), m_limit(limit) {}

bool CHistoryFile::Append(const Record& record) {
    std::string error;
    if (m_path.empty()) {
        Report("no folder for it (neither XDG_STATE_HOME nor HOME names one)");
        return false;
    }
    if (!AppendLine(ToJson(record) + "\n", error)) {
        Report(error);
        return false;
    }
    return true;
}

#ifdef _WIN32
bool CHistoryFile::AppendLine(const std::string& line, std::string& error) {
    const fs::path file = fs::u8path(m_path);
    if (!PrivateFile::PrepareFolders(file.parent_path(), kWhat, error)) {
        return false;
    }
    std::error_code code;
    const std::uintmax_t size = fs::file_size(file, code);
    if (!code && size > 0 && size + line.size() > m_limit) {
        const fs::path older = fs::u8path(m_path + kOlderSuffix);
        fs::remove(older, code);
        fs::rename(file, older, code);
    }
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out.is_open()) {
        error = "cannot open it";
        return false;
    }
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
    if (!out) {
        error = "writing failed";
        return false;
    }
    return true;
}
#else
bool CHistoryFile::AppendLine(const std::string& line, std::string& error) {
    // The folder is opened and checked on every record, as the log's is: a record is written rarely, and
    // the folder may have changed since the last one.
    const fs::path path = fs::u8path(m_path);
    CDescriptor folder(PrivateFile::OpenFolders(path.parent_path(), kWhat, error));
    if (folder.Get() < 0) {
        return false;
    }
    const std::string name = path.filename().string();
    CDescriptor file(-1);
    struct stat status {};
    if (!OpenLocked(folder.Get(), name, file, status, error)) {
        return false;
    }
    if (status.st_size > 0 && static_cast<std::uint64_t>(status.st_size) + line.size() > m_limit) {
        // Under the lock: no other program writes to this file or rotates it meanwhile. rename replaces
        // the previous older file at once.
        const std::string older = name + kOlderSuffix;
        if (::renameat(folder.Get(), name.c_str(), folder.Get(), older.c_str()) != 0) {
            error = "cannot rotate it: " + ErrnoText(errno);
            return false;
        }
        CDescriptor fresh(-1);
        if (!OpenLocked(folder.Get(), name, fresh, status, error)) {
            return false;
        }
        return WriteWhole(fresh.Get(), line, error);
    }
    return WriteWhole(file.Get(), line, error);
}
#endif

void CHistoryFile::Report(const std::string& error) {
    if (m_reported) {
        return;
    }
    m_reported = true;
    const std::string shown =
        m_path.empty() ? std::string("the update history") : "the update history " + m_path;
    if (m_say) {
        m_say("cannot write " + shown + ": " + error + "; the update goes on without it");
    }
}

std::string PathBesideLog(const std::string& logPath, const char* fileName) {
    if (logPath.empty()) {
        return {};
    }
    return (fs::u8path(logPath).parent_path() / fileName).u8string();
}

} // namespace History
