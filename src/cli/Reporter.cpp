#include "cli/Reporter.h"

#include "cli/JsonReporter.h"
#include "cli/TextReporter.h"
#include "engine/UpdateEngine.h"

namespace Cli {

void CReporter::Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), m_out);
    std::fflush(m_out);
}

std::string FormatOS(int version, int build) {
    return std::string(CUpdateEngine::FormatVersion(version, build).utf8_str());
}

const char* CommandName(Command command) {
    switch (command) {
    case Command::List:
        return "list";
    case Command::Check:
        return "check";
    case Command::Update:
        return "update";
    case Command::History:
        return "history";
    }
    return "list";
}

std::unique_ptr<CReporter> MakeReporter(std::FILE* out, bool json, bool terminal, int columns) {
    if (json) {
        return std::make_unique<CJsonReporter>(out);
    }
    return std::make_unique<CTextReporter>(out, terminal, columns);
}

} // namespace Cli
