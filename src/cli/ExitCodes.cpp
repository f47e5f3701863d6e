#include "cli/ExitCodes.h"

#include <cstdio>
#include <wx/string.h>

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
        char status[16];
        std::snprintf(status, sizeof(status), "  %3d  ", ToStatus(entry.code));
        // The meaning as the user reads it; the JSON output names the status by its name instead.
        text += status + std::string(wxGetTranslation(entry.meaning).utf8_str()) + "\n";
    }
    return text;
}

} // namespace Cli
