#pragma once
// The tool's log file: every diagnostics line appended, so that a user who started the tool from the
// desktop's menu can send it to support. When the file reaches its size limit it becomes the older file
// (the path with ".1"), replacing the previous older file, and a new file is begun. A failure to write
// never stops the tool: it is said once on standard error, the line is dropped, and later lines try again.
#include "Diagnostics.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

class CLogFile : public Diagnostics::ILineSink {
public:
    // Size at which the file is rotated: 1 MiB.
    static constexpr std::uint64_t kDefaultLimit = std::uint64_t{1} << 20;

    // path: the log file (UTF-8), its folder created when missing; an empty path means that no folder
    // could be found for it (reported at the first line). program: the name that begins the report on
    // errors. errors: where the one report goes.
    CLogFile(std::string path, std::string program, std::uint64_t limit = kDefaultLimit,
             std::FILE* errors = stderr);

    void Write(const std::string& line) override;

    const std::string& Path() const { return m_path; }
    // Whether the one report of a failure has been written.
    bool FailureReported() const { return m_reported; }

private:
    bool Open(std::string& error);
    bool Rotate(std::string& error);
    void Report(const std::string& error);

    std::string m_path;
    std::string m_program;
    std::uint64_t m_limit;
    std::FILE* m_errors;
    std::mutex m_mutex;
    std::ofstream m_file;
    std::uint64_t m_size = 0; // bytes in the open file
    bool m_reported = false;
};
