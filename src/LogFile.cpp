/*
 * Appends lines to the log, opening the file at the first line instead of in the constructor and
 * rotating it when the next line would pass the limit. Write takes the mutex and calls Open,
 * Rotate and Report under it; they take no lock themselves. After a failure the file is left
 * closed, so the next Write begins again with Open.
 */
#include "LogFile.h"

#include "LogPath.h"

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path NativePath(const std::string& utf8) {
    // u8path is the portable way from UTF-8 to the system's path encoding in C++17.
    return fs::u8path(utf8);
}

} // namespace

CLogFile::CLogFile(std::string path, std::string program, std::uint64_t limit, std::FILE* errors)
    : m_path(std::move(path)), m_program(std::move(program)), m_limit(limit), m_errors(errors) {}

void CLogFile::Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string error;
    if (!m_file.is_open() && !Open(error)) {
        Report(error);
        return;
    }
    // An empty file is not rotated, so a line longer than the limit still gets written. With the
    // default limit of 1048576, a file of 1048500 bytes takes a line of 76 bytes and is rotated
    // for one of 77.
    if (m_size > 0 && m_size + line.size() > m_limit && !Rotate(error)) {
        Report(error);
        return;
    }
    m_file.write(line.data(), static_cast<std::streamsize>(line.size()));
    m_file.flush();
    if (!m_file) {
        m_file.close();
        Report("writing failed");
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
    if (!folder.empty() && !fs::is_directory(folder, code)) {
        fs::create_directories(folder, code);
        if (code) {
            error = "cannot create its folder: " + code.message();
            return false;
        }
        // The tool's own folder holds what the tool saw of the user's instrument: the user's alone.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, code);
    }
    // Opening a stream need not set errno; clearing it first keeps an old error from being
    // reported as the cause.
    errno = 0;
    m_file.open(file, std::ios::binary | std::ios::app);
    if (!m_file.is_open()) {
        error = errno != 0 ? std::generic_category().message(errno) : std::string("cannot open it");
        return false;
    }
    // Append mode continues an existing file, so its length counts towards the limit; a length
    // that cannot be read counts as 0.
    const std::uintmax_t size = fs::file_size(file, code);
    m_size = code ? 0 : static_cast<std::uint64_t>(size);
    return true;
}

bool CLogFile::Rotate(std::string& error) {
    m_file.close();
    const fs::path file = NativePath(m_path);
    const fs::path older = NativePath(m_path + LogPath::kOlderSuffix);
    std::error_code code;
    // Renaming onto an existing file fails on some systems; the previous older file goes first.
    fs::remove(older, code);
    fs::rename(file, older, code);
    if (code) {
        error = "cannot rotate it: " + code.message();
        return false;
    }
    m_size = 0;
    return Open(error);
}

void CLogFile::Report(const std::string& error) {
    if (m_reported) {
        return;
    }
    m_reported = true;
    const std::string shown = m_path.empty() ? std::string("the log file") : "the log file " + m_path;
    std::fprintf(m_errors, "%s: cannot write %s: %s; going on without it\n", m_program.c_str(), shown.c_str(),
                 error.c_str());
    std::fflush(m_errors);
}
