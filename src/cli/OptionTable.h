#pragma once
// The command line's commands and options, one row each: the parser takes them, --help is written from
// them, and a test holds the manual page to them. A new option is one row in OptionTable.cpp, and its
// field in Options; a new command one row in the commands' table and its Command value.
#include "cli/Options.h"

#include <functional>
#include <string>
#include <vector>

namespace Cli {

// The commands an option goes with, as a set of bits.
using CommandSet = unsigned;
constexpr CommandSet CommandBit(Command command) {
    return 1u << static_cast<unsigned>(command);
}
constexpr CommandSet kEveryCommand = CommandBit(Command::List) | CommandBit(Command::Check) |
                                     CommandBit(Command::Update) | CommandBit(Command::History) |
                                     CommandBit(Command::InstallDriver);

// What an option answers when it is given instead of a command.
enum class Answer {
    None = 0, // it is not taken there
    Help = 1,
    Version = 2,
    // The window starts and takes it, with the others of its kind: --record FILE (the window records
    // the frames of its updates), and in the demo the options of its virtual instruments.
    Window = 3,
};

struct OptionSpec {
    std::string name;    // "--serial"
    std::string alias;   // "-h", or empty
    std::string value;   // the value's name in the help ("S"), empty for a flag
    CommandSet commands; // the commands it goes with (none: only instead of a command)
    Answer answer;       // given instead of a command
    bool demo;           // one of the demo's options for its virtual instruments
    std::string help;    // its help; the lines after the first are indented under it
    // Takes the value (a flag an empty one); false, with the reason, for a value it does not take.
    std::function<bool(Options& options, const std::string& value, std::string& error)> take;
    // Its help among the options given instead of a command, when it is listed there and among the
    // command options too (empty: listed in one place, with help).
    std::string answerHelp = std::string();
};

struct CommandSpec {
    std::string name; // "check"
    Command command;
    std::string argument; // "[FILE]", or empty
    std::string help;
};

const std::vector<OptionSpec>& OptionTable();
const std::vector<CommandSpec>& CommandTable();

// The row of an option by its name or alias (the demo's rows only for the demo); null when none. An option
// whose meaning differs by command has a row for each: the one that goes with the command is preferred.
const OptionSpec* FindOption(const std::string& option, bool demo);
const OptionSpec* FindOption(const std::string& option, bool demo, Command command);
const CommandSpec* FindCommand(const std::string& name);

// The help's sections, written from the tables: the options given instead of a command, the commands,
// the command options, and the demo's options.
std::string ProgramOptionLines();
std::string CommandLines();
std::string CommandOptionLines();
std::string DemoOptionLines();
// The options the window takes (Answer::Window) as the usage line shows them: "[--record FILE]", and in
// the demo its own after it.
std::string WindowUsage(bool demo);
// The demo's options that also go without a command, for the window: "--instruments, --fault and
// --instant".
std::string DemoWindowOptionNames();

} // namespace Cli
