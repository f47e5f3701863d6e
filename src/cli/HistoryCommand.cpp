#include "cli/HistoryCommand.h"

#include "log/HistoryRead.h"

namespace Cli {

namespace {

void Put(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

} // namespace

Exit RunHistory(const Options& options, const std::string& historyPath, const std::string& program,
                std::FILE* out, std::FILE* errors) {
    if (historyPath.empty()) {
        std::fprintf(errors, "%s: no update history: neither XDG_STATE_HOME nor HOME names a folder for it\n",
                     program.c_str());
        return Exit::Done;
    }
    const std::vector<History::Entry> entries =
        History::ReadHistory(historyPath, [&](const std::string& warning) {
            std::fprintf(errors, "%s: warning: %s\n", program.c_str(), warning.c_str());
        });
    History::Filter filter;
    filter.serial = options.serial.value_or("");
    filter.since = options.since;
    if (options.csv) {
        Put(out, History::CsvRow(History::CsvColumns()));
    }
    std::size_t shown = 0;
    for (const History::Entry& entry : entries) {
        if (!History::Matches(entry.record, filter)) {
            continue;
        }
        ++shown;
        if (options.json) {
            Put(out, entry.line + "\n");
        } else if (options.csv) {
            Put(out, History::CsvRow(History::CsvCells(entry.record)));
        } else {
            Put(out, History::TextLine(entry.record));
        }
    }
    if (shown == 0 && !options.json && !options.csv) {
        Put(out, "No update recorded" +
                     std::string(filter.serial.empty() && filter.since.empty() ? "" : " that matches") +
                     " in " + historyPath + ".\n");
    }
    std::fflush(out);
    return Exit::Done;
}

} // namespace Cli
