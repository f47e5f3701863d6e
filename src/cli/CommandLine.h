#pragma once
// The tool's command line, as users of a terminal expect it: --help and --version are answered without
// starting the window (and so without a display), a command (list, check, update) runs without a window
// (cli/), anything else is refused with a hint. Without arguments the program starts its window.
#include "cli/Options.h"

#include <string>
#include <vector>

namespace Platform {
class IResources;
}

namespace CommandLine {

enum class Action {
    RunWindow = 0,
    ShowHelp = 1,
    ShowVersion = 2,
    Refuse = 3,
    RunCommand = 4,
};

struct Request {
    Action action = Action::RunWindow;
    // With Refuse: the argument that was not understood, and the option it followed, if any.
    std::string argument;
    std::string after;
    // With Refuse: why, when more can be said than that the argument is not understood.
    std::string error;
    // With RunCommand: the command and everything after it, and what the parser made of them.
    std::vector<std::string> command;
    // With RunCommand and RunWindow: what the parser made of the arguments (the window's: the demo's
    // virtual instruments, when its options chose them).
    Cli::ParseResult parsed;
    // With RunWindow: where the window records the frames of its updates (--record FILE; empty: none).
    std::string record;
};

// Reads the arguments after the program's name with the options' table (cli/OptionTable.h). The first
// argument decides; after an answer a second one is refused (each answer stands alone); the window takes
// the options the table gives it (--record FILE, and in the demo those of its virtual instruments).
// demo: the demo's options are taken too.
Request Parse(const std::vector<std::string>& arguments, bool demo = false);
Request Parse(int argc, const char* const* argv, bool demo = false);

// The answers, each ending in a line break. program: the name the user typed the tool by; demo: the
// demo's options for its virtual instruments are described too.
// The tool's version ("1.0").
std::string ToolVersion();
// The update history beside the log (the demo keeps its own, apart from the real one); empty for an
// empty log path.
std::string HistoryPath(const std::string& logPath, bool demo);

std::string HelpText(const std::string& program, const std::string& logPath, bool demo = false);
// The help's paragraphs that the manual pages repeat: what the tool is, and what stops an update.
std::string Introduction();
std::string StoppingAnUpdate();
// The tool's version and build, and the version and build of the OS image it carries (read from the
// resources, so a broken image is said so).
std::string VersionText(const std::string& program, const Platform::IResources& resources);
// One line naming the refused argument, then the usage hint.
std::string RefusalText(const std::string& program, const std::string& argument,
                        const std::string& after = std::string());
// The reason given (in English: it is shown in the user's language), then the usage hint.
std::string ErrorText(const std::string& program, const std::string& error);

// Prints the answer of a request other than RunWindow (help and version on standard output, a refusal on
// standard error) and returns the exit status.
int Answer(const Request& request, const std::string& program, const std::string& logPath,
           const Platform::IResources& resources, bool demo = false);

} // namespace CommandLine
