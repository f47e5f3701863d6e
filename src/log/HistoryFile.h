#pragma once
// The update history: one JSON line per update attempt, appended to history.jsonl beside the log. Each
// record goes to the file in one write on a descriptor opened for appending, so that lines of two programs
// never interleave; at the size limit the file becomes the older file (".1", replacing the previous one)
// before the record that would pass the limit, so neither file ever holds part of a record. Programs that
// append at once agree on the rotation through a lock on the file.
//
// The file has the log's rules: the user's alone (0600 in folders made 0700), never reached through a
// symbolic link, refused unless a regular file of the user's, not inherited by programs the tool starts.
// A history that cannot be written never stops an update: the reason goes once to the say function.
#include "log/HistoryRecord.h"

#include <cstdint>
#include <functional>
#include <string>

namespace History {

constexpr const char* kFileName = "history.jsonl";
// The demo's history of its virtual instruments, kept apart so that it never mixes into the real one.
constexpr const char* kDemoFileName = "demo-history.jsonl";
constexpr const char* kOlderSuffix = ".1";

class CHistoryFile {
public:
    // Size at which the file is rotated: 4 MiB, some thousands of records.
    static constexpr std::uint64_t kDefaultLimit = std::uint64_t{4} << 20;
    using Say = std::function<void(const std::string& text)>;

    // path: the history file (UTF-8); empty when no folder was found for it. say: where the one report of
    // a failure goes.
    CHistoryFile(std::string path, Say say, std::uint64_t limit = kDefaultLimit);

    // false when the record could not be written (said once, the first time).
    bool Append(const Record& record);

    const std::string& Path() const { return m_path; }
    bool FailureReported() const { return m_reported; }

private:
    bool AppendLine(const std::string& line, std::string& error);
    void Report(const std::string& error);

    std::string m_path;
    Say m_say;
    std::uint64_t m_limit;
    bool m_reported = false;
};

// The history file's path beside a log file's path (the same folder); empty for an empty log path.
std::string PathBesideLog(const std::string& logPath, const char* fileName = kFileName);

} // namespace History
