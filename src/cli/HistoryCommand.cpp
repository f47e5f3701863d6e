/*
 * Prints the stored update records that match the options, as JSON lines, CSV or translated text.
 * The history is read whole first, with each warning written to the error stream as it arises,
 * then filtered and printed entry by entry in the order read. Both streams are the caller's and
 * stay open. An empty history or one without a match still ends with Exit::Done.
 */
#include "cli/HistoryCommand.h"

#include "language/Language.h"
#include "log/HistoryRead.h"

#include <wx/translation.h>

namespace Cli {

namespace {

void Put(std::FILE* out, const std::string& text) {
    // Written by length, so a percent sign in a record is never taken as a format.
    std::fwrite(text.data(), 1, text.size(), out);
}

std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

// A record's line in the user's language: its formats from the catalog, and the recorded English words
// (the result, the instrument's last status) found there by their English text.
History::LineWords ShownWords() {
    // The first function fills a translated format with its parts, passed on as they are; the
    // second translates a single recorded word.
    return {[](const char* format, const std::vector<std::string>& parts) {
                std::vector<wxString> shown;
                for (const std::string& part : parts) {
                    shown.push_back(wxString::FromUTF8(part));
                }
                return Utf8(Language::ShownFormat(wxString::FromUTF8(format), shown));
            },
            [](const std::string& english) { return Utf8(Language::Shown(wxString::FromUTF8(english))); }};
}

} // namespace

Exit RunHistory(const Options& options, const std::string& historyPath, const std::string& program,
                std::FILE* out, std::FILE* errors) {
    if (historyPath.empty()) {
        Put(errors, Utf8(wxString::Format(_("%s: no update history: neither XDG_STATE_HOME nor HOME names a "
                                            "folder for it\n"),
                                          wxString::FromUTF8(program))));
        return Exit::Done;
    }
    const std::vector<History::Entry> entries =
        History::ReadHistory(historyPath, [&](const std::string& warning) {
            // TRANSLATORS: %1$s is the program's name, %2$s the warning.
            Put(errors, Utf8(wxString::Format(_("%1$s: warning: %2$s\n"), wxString::FromUTF8(program),
                                              Language::Shown(wxString::FromUTF8(warning)))));
        });
    History::Filter filter;
    // An option not given becomes an empty serial, which the closing message takes as no filter.
    filter.serial = options.serial.value_or("");
    filter.since = options.since;
    if (options.csv) {
        // Written before the loop, so a CSV without a match still has its header row.
        Put(out, History::CsvRow(History::CsvColumns()));
    }
    std::size_t shown = 0;
    for (const History::Entry& entry : entries) {
        if (!History::Matches(entry.record, filter)) {
            continue;
        }
        ++shown;
        if (options.json) {
            // The line as it was read, not rebuilt from the parsed record.
            Put(out, entry.line + "\n");
        } else if (options.csv) {
            Put(out, History::CsvRow(History::CsvCells(entry.record)));
        } else {
            Put(out, History::TextLine(entry.record, ShownWords()));
        }
    }
    // Only the text form gets this sentence; in JSON or CSV output it would be a line that a
    // reading program cannot parse.
    if (shown == 0 && !options.json && !options.csv) {
        const wxString path = wxString::FromUTF8(historyPath);
        Put(out, Utf8(filter.serial.empty() && filter.since.empty()
                          ? wxString::Format(_("No update recorded in %s.\n"), path)
                          : wxString::Format(_("No update recorded that matches in %s.\n"), path)));
    }
    std::fflush(out);
    return Exit::Done;
}

} // namespace Cli
