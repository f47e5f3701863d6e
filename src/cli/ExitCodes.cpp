#include "cli/ExitCodes.h"

#include <cstdio>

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
        if (entry.scope == ExitScope::Command) {
            char line[128];
            std::snprintf(line, sizeof(line), "  %3d  %s\n", ToStatus(entry.code), entry.meaning);
            text += line;
        } else {
            text += std::string("  ") + entry.meaning + "\n";
        }
    }
    return text;
}

} // namespace Cli
