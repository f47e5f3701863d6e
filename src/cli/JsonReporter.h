#pragma once
// The reporter for scripts: one JSON object per line, each with a "type" ("status", "message",
// "progress", "os-version", "details", "instrument", "container", "note", "error", one update's end as
// "verified", "failed" or "stopped", "summary", "result"); the last line is always the result. Every
// version is given as numbers and as text with its build.
#include "cli/Reporter.h"

namespace Cli {

// A JSON string literal of UTF-8 text, quotes included.
std::string JsonString(const std::string& text);

class CJsonReporter : public CReporter {
public:
    using CReporter::CReporter;

    void SetProgress(int percent) override;
    void SetStatus(const wxString& text) override;
    void SetMessage(const wxString& text) override;
    void SetOSVersion(const wxString& text) override;
    void SetDetails(const wxString& text) override;

    void Instrument(const InstrumentRecord& record) override;
    void Container(const ContainerRecord& record) override;
    void Note(const std::string& text) override;
    void Error(const std::string& text, Exit code) override;
    void Updated(const UpdateRecord& record) override;
    void Summary(const std::vector<UpdateRecord>& records) override;
    void Fact(const std::string& type, const std::string& text) override;
    void Result(Command command, Exit code) override;

private:
    void Object(const std::string& type, const std::string& fields);
    void TextObject(const std::string& type, const wxString& text);
    static std::string UpdateFields(const UpdateRecord& record);

    // The engine reports the percentage once per block: a program reading the lines wants each change
    // once. -1: none reported yet.
    int m_percent = -1;
};

} // namespace Cli
