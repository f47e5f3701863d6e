#pragma once
// The reporter for people: on a terminal the update is one line redrawn in place (a progress bar and
// the step's text) that fits the terminal's width; elsewhere (a pipe, a log) every step is a line of its own
// and the progress a line at every tenth.
#include "cli/Reporter.h"

namespace Cli {

class CTextReporter : public CReporter {
public:
    // columns: the terminal's width; 0: unknown, taken as the usual 80.
    CTextReporter(std::FILE* out, std::FILE* err, bool terminal, int columns)
        : CReporter(out, err), m_terminal(terminal), m_columns(columns > 0 ? columns : kDefaultColumns) {}
    ~CTextReporter() override;

    void SetProgress(int percent) override;
    void SetStatus(const wxString& text) override;
    void SetMessage(const wxString& text) override;

    void Instrument(const InstrumentRecord& record) override;
    void Container(const ContainerRecord& record) override;
    void Note(const std::string& text) override;
    void Error(const std::string& text, Exit code) override;
    void Updated(const UpdateRecord& record) override;
    void Summary(const std::vector<UpdateRecord>& records) override;
    void Fact(const std::string& type, const std::string& text) override;
    void Result(Command command, Exit code) override;

private:
    // A line of its own, after ending the progress bar's line if one is drawn.
    void Line(const std::string& text);
    // A line on the error stream; a bar on the terminal is ended first, so that the line does not run
    // into it.
    void ErrorLine(const std::string& text);
    void EndBar();
    void DrawBar();

    static constexpr int kDefaultColumns = 80;

    bool m_terminal;
    int m_columns;
    bool m_barDrawn = false;
    int m_percent = -1;
    std::string m_step;
};

} // namespace Cli
