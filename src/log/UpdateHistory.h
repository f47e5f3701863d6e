#pragma once
// The history of one program's updates: each attempt begun with what the instrument and the container
// were, ended with how it went, and written then as one record. Window and command line alike keep one of
// these; an attempt that was begun is always ended once, and one that was not begun writes nothing.
#include "log/HistoryFile.h"
#include "log/HistoryRecord.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace History {

struct InstrumentFacts {
    std::string serial;
    std::string port;
    std::string product;
    std::optional<std::int64_t> hardwareVersion;
    // The running OS's version (hundredths) and build.
    std::optional<std::int64_t> version;
    std::optional<std::int64_t> build;
    // Every image, as the tool shows them.
    std::string images;
};

struct ContainerFacts {
    // SHA-256 of the container's bytes (lowercase hex), taken by the caller before the update begins: for a
    // few megabytes it takes some tens of milliseconds, which do not belong between a command's choice of
    // the instrument and its update.
    std::string sha256;
    std::optional<std::int64_t> version;
    std::optional<std::int64_t> build;
    Source source = Source::Carried;
    std::string file;
    std::string signer;
};

struct Outcome {
    Result result = Result::Failed;
    std::string status;
    std::optional<std::int64_t> errorCode;
    // What the instrument reported when the attempt ended, when it was there to say.
    std::optional<std::int64_t> version;
    std::optional<std::int64_t> build;
    std::string images;
};

struct ToolFacts {
    std::string version;
    std::int64_t build = 0;
    std::string host;
};

// UTC as the records store it: 2027-01-04T03:12:45Z.
std::string UtcText(std::chrono::system_clock::time_point time);

class CUpdateHistory {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    CUpdateHistory(CHistoryFile& file, ToolFacts tool, Clock clock = std::chrono::system_clock::now);

    void Begin(const InstrumentFacts& instrument, const ContainerFacts& container);
    bool Begun() const { return m_begun; }
    // Writes the record of the attempt begun last; false when none was begun or it could not be written.
    bool End(const Outcome& outcome);

private:
    CHistoryFile& m_file;
    ToolFacts m_tool;
    Clock m_clock;
    Record m_record;
    bool m_begun = false;
    // Attempts per serial number in this program's life: the second try after a failure counts 2.
    std::map<std::string, std::int64_t> m_attempts;
};

} // namespace History
