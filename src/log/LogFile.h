#pragma once
// The tool's log file: every diagnostics line appended, so that a user who started the tool from the
// desktop's menu can send it to support. When the file reaches its size limit it becomes the older file
// (the path with ".1"), replacing the previous older file, and a new file is begun. A failure to write
// never stops the tool: it is said once on standard error, the line is dropped, and later lines try again;
// a rotation that fails leaves the lines going to the current file.
//
// On POSIX systems the file is the user's alone: made 0600 in folders made 0700, never reached through a
// symbolic link (nor any folder on its way, but a link of the administrator's own), refused unless it is
// a regular file of the user's in folders of the user's or the administrator's, and never inherited by a
// program the tool starts. Run as the administrator with a user's HOME, it writes no log at all into the
// user's folders. On Windows an elevated run follows no junction or link to its folder.
#include "log/Diagnostics.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

class CLogFile : public Diagnostics::ILineSink {
public:
    // Size at which the file is rotated: 1 MiB.
    static constexpr std::uint64_t kDefaultLimit = std::uint64_t{1} << 20;

    // path: the log file (UTF-8), its folder created when missing; an empty path means that no folder
    // could be found for it (reported at the first line). program: the name that begins the report on
    // errors. errors: where the one report goes.
    CLogFile(std::string path, std::string program, std::uint64_t limit = kDefaultLimit,
             std::FILE* errors = stderr);

    ~CLogFile() override;
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    void Write(const std::string& line) override;

    const std::string& Path() const { return m_path; }
    // Whether the one report of a failure has been written.
    bool FailureReported() const { return m_reported; }

private:
    bool Open(std::string& error);
    bool OpenFile(const std::filesystem::path& file, std::string& error);
    bool IsOpen() const;
    bool Append(const std::string& line, std::string& error);
    void Close();
    // false with the error when the file could not be renamed; the current file is open again then.
    bool Rotate(std::string& error);
    void Report(const std::string& error);
    // The one report of a failure: the first one wins.
    void Say(const std::string& text);

    std::string m_path;
    std::string m_program;
    std::uint64_t m_limit;
    std::FILE* m_errors;
    std::mutex m_mutex;
#ifdef _WIN32
    std::ofstream m_file;
#else
    void CloseFolder();
    // Removes to and renames from to it, both in the log's folder; false when the rename failed.
    bool Replace(const std::string& from, const std::string& to, std::error_code& code);
    int m_fd = -1;
    // The log's folder as it was checked when the file was opened: the file, its rotation and removal
    // happen in it, whatever its path points at meanwhile.
    int m_folderFd = -1;
#endif
    std::uint64_t m_size = 0; // bytes in the open file
    bool m_reported = false;
};
