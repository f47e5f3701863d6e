#pragma once
// Runs one command (list, check, update, history) without a window or a display: the GUI library as a
// console library with its own event loop, the program's USB platform, and a reporter on standard output.
#include "cli/Options.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class IAppPlatform;
namespace History {
class CUpdateHistory;
}

namespace Cli {

struct CommandProgram {
    // The name users type, in error lines.
    std::string name;
    // The demo's options are accepted.
    bool demo = false;
    // What `COMMAND --help` prints.
    std::string helpText;
    // Makes the program's services once the GUI library runs (the virtual bus needs its timers).
    std::function<std::unique_ptr<IAppPlatform>(const DemoOptions&)> makePlatform;
    // The update history: the file `history` reads, and where each update's record goes (null: none).
    std::string historyPath;
    History::CUpdateHistory* history = nullptr;
};

// arguments: the command and what follows it; parsed: what the parser made of them. Returns the exit
// status (ExitCodes.h).
int Run(const std::vector<std::string>& arguments, const ParseResult& parsed, const CommandProgram& program);

} // namespace Cli
