/*
 * Gathers one update attempt in memory: Begin fills a record with the facts known beforehand, End
 * adds the outcome and hands it to the history file. Both work on m_record, and m_begun says
 * whether it is open, so End needs a Begin before it.
 */
#include "log/UpdateHistory.h"

#include <ctime>

namespace History {

std::string UtcText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

CUpdateHistory::CUpdateHistory(CHistoryFile& file, ToolFacts tool, Clock clock)
    : m_file(file), m_tool(std::move(tool)), m_clock(std::move(clock)) {}

void CUpdateHistory::Begin(const InstrumentFacts& instrument, const ContainerFacts& container) {
    // Starting from an empty record keeps an earlier attempt's outcome out of this one.
    m_record = Record();
    m_record.start = UtcText(m_clock());
    m_record.serial = instrument.serial;
    m_record.port = instrument.port;
    m_record.product = instrument.product;
    m_record.hardwareVersion = instrument.hardwareVersion;
    m_record.versionBefore = instrument.version;
    m_record.buildBefore = instrument.build;
    m_record.imagesBefore = instrument.images;
    m_record.offeredVersion = container.version;
    m_record.offeredBuild = container.build;
    m_record.sha256 = container.sha256;
    m_record.source = container.source;
    m_record.file = container.source == Source::File ? container.file : std::string();
    m_record.signer = container.signer;
    // A serial number new to the map starts at 0, so its first attempt is stored as 1; the count
    // rises even if End never follows.
    m_record.attempts = ++m_attempts[instrument.serial];
    m_record.toolVersion = m_tool.version;
    m_record.toolBuild = m_tool.build;
    m_record.host = m_tool.host;
    m_begun = true;
}

bool CUpdateHistory::End(const Outcome& outcome) {
    if (!m_begun) {
        return false;
    }
    // Cleared before the write, so a second End returns false and appends nothing, even when the
    // first write failed.
    m_begun = false;
    m_record.end = UtcText(m_clock());
    m_record.result = outcome.result;
    m_record.status = outcome.status;
    // An error code passed with another result is dropped.
    m_record.errorCode = outcome.result == Result::Failed ? outcome.errorCode : std::nullopt;
    m_record.versionAfter = outcome.version;
    m_record.buildAfter = outcome.build;
    m_record.imagesAfter = outcome.images;
    return m_file.Append(m_record);
}

} // namespace History
