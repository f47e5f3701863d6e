#include "cli/ExitCodes.h"

#include <cstdio>
#include <wx/string.h>
#include <wx/translation.h>

namespace Cli {

const char* ExitName(Exit code) {
    for (const ExitCodeEntry& entry : kExitCodes) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return "unknown";
}

std::string ExitCodeLines() {
    std::string text;
    for (const ExitCodeEntry& entry : kExitCodes) {
        // The meaning as the user reads it; the JSON output names the status by its name instead.
        const std::string meaning(wxGetTranslation(entry.meaning).utf8_str());
        if (entry.scope == ExitScope::Command) {
            char status[16];
            std::snprintf(status, sizeof(status), "  %3d  ", ToStatus(entry.code));
            text += status + meaning + "\n";
        } else {
            text += "  " + meaning + "\n";
        }
    }
    return text;
}

} // namespace Cli
