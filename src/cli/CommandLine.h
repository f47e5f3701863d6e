#pragma once
// The tool's command line, as users of a terminal expect it: --help and --version are answered without
// starting the window (and so without a display), a command (list, check, update) runs without a window
// (cli/), anything else is refused with a hint. Without arguments the program starts its window.
#include <string>
#include <vector>

namespace Platform {
class IResources;
}

namespace CommandLine {

// Exit statuses of the answered command lines.
constexpr int kStatusAnswered = 0;
constexpr int kStatusUsage = 2;
// The answer could not be written (a closed or full output).
constexpr int kStatusWriteFailed = 1;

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
    // With RunCommand: the command and everything after it.
    std::vector<std::string> command;
    // With RunWindow: where the window records the frames of its updates (--record FILE; empty: none).
    std::string record;
};

// Reads the arguments after the program's name. The first argument decides; a second one is refused
// (each answer stands alone), but for the window's --record FILE.
Request Parse(const std::vector<std::string>& arguments);
Request Parse(int argc, const char* const* argv);

// The tool's version ("1.0").
std::string ToolVersion();
// The update history beside the log (the demo keeps its own, apart from the real one); empty for an
// empty log path.
std::string HistoryPath(const std::string& logPath, bool demo);

// The answers, each ending in a line break. program: the name the user typed the tool by; demo: the
// demo's options for its virtual instruments are described too.
std::string HelpText(const std::string& program, const std::string& logPath, bool demo = false);
// The tool's version and build, and the version and build of the OS image it carries (read from the
// resources, so a broken image is said so).
std::string VersionText(const std::string& program, const Platform::IResources& resources);
// One line naming the refused argument, then the usage hint.
std::string RefusalText(const std::string& program, const std::string& argument,
                        const std::string& after = std::string());

// Prints the answer of a request other than RunWindow (help and version on standard output, a refusal on
// standard error) and returns the exit status.
int Answer(const Request& request, const std::string& program, const std::string& logPath,
           const Platform::IResources& resources, bool demo = false);

} // namespace CommandLine
