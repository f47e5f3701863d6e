// The command line: what is parsed, and what the answers say.
#include "ProgramResources.h"
#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"
#include "cli/OptionTable.h"

#include "platform/virtual/VirtualDesktop.h"
#include "tarn/BinFile.h"

#include <fstream>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using CommandLine::Action;

// One command line without the program name, the action it must lead to, and the argument that a
// refusal must name.
struct ParseCase {
    std::vector<std::string> arguments;
    Action action;
    std::string refused;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, DecidesByTheArguments) {
    const CommandLine::Request request = CommandLine::Parse(GetParam().arguments);
    // Compared as integers so that a failure prints the two values.
    EXPECT_EQ(static_cast<int>(request.action), static_cast<int>(GetParam().action));
    EXPECT_EQ(request.argument, GetParam().refused);
}

// A refusal names the argument that does not fit, not the first one: after "--version" it is
// "--help" that is refused. An option written with '=' is named whole, as in "--help=1".
// "--record" takes its value from the next argument or after '='; without one it is itself
// refused.
INSTANTIATE_TEST_SUITE_P(Cases, ParseTest,
                         ::testing::Values(ParseCase{{}, Action::RunWindow, ""},
                                           ParseCase{{"--help"}, Action::ShowHelp, ""},
                                           ParseCase{{"-h"}, Action::ShowHelp, ""},
                                           ParseCase{{"--version"}, Action::ShowVersion, ""},
                                           ParseCase{{"--verbose"}, Action::Refuse, "--verbose"},
                                           ParseCase{{"-V"}, Action::Refuse, "-V"},
                                           ParseCase{{"--help=1"}, Action::Refuse, "--help=1"},
                                           ParseCase{{"image.bin"}, Action::Refuse, "image.bin"},
                                           ParseCase{{""}, Action::Refuse, ""},
                                           ParseCase{{"--version", "--help"}, Action::Refuse, "--help"},
                                           ParseCase{{"--help", "extra"}, Action::Refuse, "extra"},
                                           ParseCase{{"--record", "a.pcapng"}, Action::RunWindow, ""},
                                           ParseCase{{"--record=a.pcapng"}, Action::RunWindow, ""},
                                           ParseCase{{"--record"}, Action::Refuse, "--record"},
                                           ParseCase{{"--record="}, Action::Refuse, "--record="},
                                           ParseCase{{"--record", "a.pcapng", "b"}, Action::Refuse, "b"},
                                           ParseCase{{"--record=a", "--help"}, Action::Refuse, "--help"}));

TEST(CommandLineRecord, TheWindowRecordsIntoTheFileGiven) {
    EXPECT_EQ(CommandLine::Parse({"--record", "update.pcapng"}).record, "update.pcapng");
    // Everything after the '=' is the file's name, the space included.
    EXPECT_EQ(CommandLine::Parse({"--record=/tmp/a b.pcapng"}).record, "/tmp/a b.pcapng");
    EXPECT_EQ(CommandLine::Parse(std::vector<std::string>{}).record, "");
}

TEST(CommandLineArgv, SkipsTheProgramName) {
    const char* argv[] = {"velmar-kesto4-update", "--version"};
    EXPECT_EQ(static_cast<int>(CommandLine::Parse(2, argv).action), static_cast<int>(Action::ShowVersion));
    // With a count of 1 only the program name is there, so "--version" must not be looked at
    // although the array holds it.
    EXPECT_EQ(static_cast<int>(CommandLine::Parse(1, argv).action), static_cast<int>(Action::RunWindow));
}

TEST(CommandLineHelp, NamesUsageOptionsAndTheLog) {
    const std::string help =
        CommandLine::HelpText("velmar-kesto4-update", "/home/u/.local/state/x/update.log");
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(help.rfind("Usage: velmar-kesto4-update [--help | --version]\n", 0), 0u) << help;
    EXPECT_NE(help.find("--version"), std::string::npos);
    EXPECT_NE(help.find("Velmar Kesto 4"), std::string::npos);
    EXPECT_NE(help.find("written to /home/u/.local/state/x/update.log\n"), std::string::npos) << help;
    // The help also names the second log file, which has the same path with ".1" added.
    EXPECT_NE(help.find("/home/u/.local/state/x/update.log.1"), std::string::npos) << help;
}

// The table is the code's; the help text prints it, the manual page and the README repeat it.
TEST(CommandLineHelp, EveryExitStatusIsInTheHelpTheManualAndTheReadme) {
    const std::string help = CommandLine::HelpText("velmar-kesto4-update", "");
    // Reads from the source tree, not from an installed copy. A file that cannot be opened gives
    // an empty text, so the searches below fail instead of passing unnoticed.
    const auto read = [](const std::string& path) {
        std::ifstream in(std::string(VK_SOURCE_DIR) + "/" + path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string manual = read("packaging/velmar-kesto4-update.1.in");
    const std::string readme = read("README.md");
    // Only the 400 characters from this heading on are searched, so a number elsewhere in the
    // README cannot stand in for a missing status. If the heading is gone, substr throws and the
    // test fails.
    const std::string readmeStatuses = readme.substr(readme.find("Exit status: "), 400);
    for (const Cli::ExitCodeEntry& entry : Cli::kExitCodes) {
        const std::string status = std::to_string(Cli::ToStatus(entry.code));
        SCOPED_TRACE(entry.name);
        // A command's status has a line of its own; a program's outside a command is said in a sentence.
        const std::string line = entry.scope == Cli::ExitScope::Command
                                     ? status + "  " + entry.meaning + "\n"
                                     : std::string("  ") + entry.meaning + "\n";
        EXPECT_NE(help.find(line), std::string::npos) << help;
        // The console form that starts the window program is Windows' alone, where there is no manual page
        // and the README's statuses are the tool's.
        if (entry.code == Cli::Exit::NotStarted) {
            continue;
        }
        // This is the manual page's markup for one entry of a list; the line break after the
        // number keeps 1 from matching 130.
        EXPECT_NE(manual.find(".TP\n.B " + status + "\n"), std::string::npos);
        // The spaces on both sides do the same here: " 1 " is not found in " 130 ".
        EXPECT_NE(readmeStatuses.find(" " + status + " "), std::string::npos) << readmeStatuses;
    }
}

TEST(CommandLineHelp, SaysWhenNoLogFolderIsKnown) {
    // The empty path stands for a log folder that could not be determined, so the help must say
    // which variables to set instead of naming a file.
    const std::string help = CommandLine::HelpText("velmar-kesto4-update", "");
    EXPECT_NE(help.find("set XDG_STATE_HOME or HOME"), std::string::npos) << help;
}

TEST(CommandLineVersion, ShowsTheToolAndTheCarriedOS) {
    // Platform virtual resources are filled from the program's own, so the text describes the
    // container that is really carried. Version 144 is shown as v1.44, the last two digits being
    // the part after the point.
    const Platform::Virtual::CResources resources(ProgramResources());
    // The carried container is described in resources/kesto4_os.desc: image 0 is version 144, build 2808.
    EXPECT_EQ(CommandLine::VersionText("velmar-kesto4-update", resources),
              std::string("velmar-kesto4-update ") + VK_TOOL_VERSION +
                  " (build 245)\nCarries Velmar Kesto 4 OS v1.44, build 2808\n");
}

// Every start writes this line: the container's memory goes back as the check reads it, and whole after.
TEST(CommandLineVersion, GivesTheCarriedContainerBackAsItIsChecked) {
    const Platform::Virtual::CResources resources(ProgramResources());
    const std::string id = Platform::ResourceId(ProgramResource::kOSContainerId);
    // Called only for what it does to the resource; the text is not needed here.
    CommandLine::VersionText("velmar-kesto4-update", resources);
    EXPECT_TRUE(resources.WasReleased(ProgramResource::kBinaryType, id));
    const std::vector<std::size_t> parts = resources.ReleasedParts(ProgramResource::kBinaryType, id);
    // More than two parts shows that the memory was given back step by step and not in one piece
    // at the end.
    EXPECT_GT(parts.size(), 2u);
    for (std::size_t part : parts) {
        // No part may exceed the stretch that the check reads at a time; a larger one would mean
        // that more of the container stayed in memory than needed.
        EXPECT_LE(part, Tarn::BinFile::kCheckStretchBytes);
    }
}

TEST(CommandLineVersion, SaysSoWhenTheImageIsMissingOrBroken) {
    Platform::Virtual::CResources resources(ProgramResources());
    const std::string id = Platform::ResourceId(ProgramResource::kOSContainerId);
    // Replaces the container with bytes that cannot be parsed, while the resource itself still
    // exists. The text must then say broken, with a reason in parentheses.
    resources.Set(ProgramResource::kBinaryType, id, std::string("not a container"));
    const std::string broken = CommandLine::VersionText("t", resources);
    EXPECT_NE(broken.find("Carries a broken Velmar Kesto 4 OS image ("), std::string::npos) << broken;

    // Now the resource itself is gone, which must be told apart from one that is there but broken.
    resources.Remove(ProgramResource::kBinaryType, id);
    const std::string missing = CommandLine::VersionText("t", resources);
    EXPECT_NE(missing.find("Carries no Velmar Kesto 4 OS image (its resource is missing)"), std::string::npos)
        << missing;
}

TEST(CommandLineRefusal, OneLineThenTheHint) {
    // The leading dash decides the wording: with it the argument is an unknown option, without it
    // an unexpected argument. The hint on the second line is the same for both.
    EXPECT_EQ(CommandLine::RefusalText("velmar-kesto4-update", "--frobnicate"),
              "velmar-kesto4-update: unknown option '--frobnicate'\n"
              "Try 'velmar-kesto4-update --help' for more information.\n");
    EXPECT_EQ(CommandLine::RefusalText("velmar-kesto4-update", "file"),
              "velmar-kesto4-update: unexpected argument 'file'\n"
              "Try 'velmar-kesto4-update --help' for more information.\n");
}

} // namespace

namespace {

// The usage lines at the top of the help are written by hand: each command's lines name the options the
// table gives it, and no other.
TEST(CommandLineHelp, UsageGivesEachCommandTheTablesOptions) {
    const std::string program = "velmar-kesto4-update";
    const std::string help = CommandLine::HelpText(program, "");
    // The usage lines end at the first blank line; the descriptions below it name the options too
    // and would make each search succeed.
    const std::string usage = help.substr(0, help.find("\n\n"));
    for (const Cli::CommandSpec& command : Cli::CommandTable()) {
        SCOPED_TRACE(command.name);
        const std::size_t start = usage.find(program + " " + command.name);
        ASSERT_NE(start, std::string::npos) << usage;
        // A command's part runs up to the next mention of the program name, so lines that continue
        // it are included. The search starts behind its own program name, or it would find itself;
        // the last command runs to the end of the usage.
        const std::size_t next = usage.find(program + " ", start + program.size() + 1);
        const std::string lines =
            usage.substr(start, next == std::string::npos ? std::string::npos : next - start);
        // The commands each option goes with, over all its rows.
        std::map<std::string, bool> goesWith;
        for (const Cli::OptionSpec& option : Cli::OptionTable()) {
            // A row whose option is itself an answer counts only if it has a help text for that.
            const bool listed = option.answer == Cli::Answer::None || !option.answerHelp.empty();
            if (!option.demo && listed) {
                // Joined with "or", so a later row that lacks this command cannot undo an earlier
                // one that has it. An option that goes with no row for this command stays in the
                // map as false and must not be named.
                goesWith[option.name] =
                    goesWith[option.name] || (option.commands & Cli::CommandBit(command.command)) != 0;
            }
        }
        for (const auto& [name, goes] : goesWith) {
            // An option opens a bracket or follows a bar in it, as in "[--help | --version]".
            // Searching with that mark skips names that stand elsewhere in the lines.
            const bool named =
                lines.find("[" + name) != std::string::npos || lines.find("| " + name) != std::string::npos;
            // Checked both ways: an option missing from the usage fails, and so does one that the
            // table does not give this command.
            EXPECT_EQ(named, goes) << name << " in\n" << lines;
        }
    }
}

} // namespace

namespace {

// The demo's window takes the options of its virtual instruments that the table gives the window, read
// by the same parser as after a command; the tool itself knows none of them.
TEST(CommandLineWindow, TheDemoWindowTakesTheInstrumentsItsOptionsChoose) {
    // The second argument, true, makes this the demo's parser. The line mixes a value in the next
    // argument, a plain switch and a value after '=', and the shared "--record" must still reach
    // the request beside them.
    const CommandLine::Request window =
        CommandLine::Parse({"--fault", "stay-in-os", "--instant", "--instruments=2", "--record", "a"}, true);
    ASSERT_EQ(static_cast<int>(window.action), static_cast<int>(Action::RunWindow)) << window.error;
    const Cli::DemoOptions& demo = window.parsed.options.demo;
    EXPECT_TRUE(demo.chosen);
    EXPECT_EQ(demo.fault, "stay-in-os");
    EXPECT_TRUE(demo.instant);
    EXPECT_EQ(demo.instruments, 2);
    EXPECT_EQ(window.record, "a");
    // Without them the demo's window has its own instrument.
    EXPECT_FALSE(CommandLine::Parse({"--record", "a"}, true).parsed.options.demo.chosen);
    EXPECT_FALSE(CommandLine::Parse(std::vector<std::string>{}, true).parsed.options.demo.chosen);

    // The demo flag selects the parser, argument is what the refusal must name, and error is the
    // beginning of its message.
    struct Refused {
        std::vector<std::string> arguments;
        bool demo;
        std::string argument;
        std::string error;
    };
    // For a bad value the option is named, not the value: "--fault" for "melted". The options are
    // known in the demo but refused where they need a command, and the same names without the demo
    // flag are simply unknown.
    const Refused refused[] = {
        {{"--fault", "melted"},
         true,
         "--fault",
         "option '--fault' got 'melted'; it takes one of refuse-erase, "},
        {{"--fault"}, true, "--fault", "option '--fault' needs a value"},
        {{"--instant=yes"}, true, "--instant=yes", "option '--instant' takes no value"},
        {{"--instant", "--yes"}, true, "--yes", "option '--yes' goes only after a command"},
        {{"--bench", "2"}, true, "--bench", "option '--bench' goes only after a command"},
        {{"--instant", "list"}, true, "list", "unexpected argument 'list'"},
        {{"--instant", "--help"}, true, "--help", "'--help' cannot be given together with '--instant'"},
        {{"--record=a", "--version"},
         false,
         "--version",
         "'--version' cannot be given together with '--record'"},
        // The tool has no virtual instruments.
        {{"--fault", "no-reboot"}, false, "--fault", "unknown option '--fault'"},
        {{"--record", "a", "--instant"}, false, "--instant", "unknown option '--instant'"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.error);
        const CommandLine::Request request = CommandLine::Parse(r.arguments, r.demo);
        EXPECT_EQ(static_cast<int>(request.action), static_cast<int>(Action::Refuse));
        EXPECT_EQ(request.argument, r.argument);
        // Only the beginning is compared, so the list of fault names after "refuse-erase, " can
        // grow without changing this test.
        EXPECT_EQ(request.error.rfind(r.error, 0), 0u) << request.error;
    }
}

// The demo's help says where its options go: all of them after a command, and the window's also without
// one, in its usage line and in a sentence; the tool's help names none of them.
TEST(CommandLineHelp, TheDemoSaysWhichOfItsOptionsTheWindowTakes) {
    const std::string program = "velmar-kesto4-update-demo";
    const std::string demoHelp = CommandLine::HelpText(program, "", true);
    // The window's usage comes before the first command's, so the text is cut where the line for
    // "list" starts. Otherwise an option given to a command would look like one of the window's.
    const std::string windowUsage = demoHelp.substr(0, demoHelp.find(program + " list"));
    // If the sentence is missing, find gives npos and substr throws, which fails the test.
    const std::string sentence = demoHelp.substr(demoHelp.find("Without a command, "));
    const std::string toolHelp = CommandLine::HelpText("velmar-kesto4-update", "");
    for (const Cli::OptionSpec& option : Cli::OptionTable()) {
        if (!option.demo) {
            continue;
        }
        SCOPED_TRACE(option.name);
        // The table marks the options that the window takes with this answer; the demo's others
        // must be absent from both the usage line and the sentence.
        const bool window = option.answer == Cli::Answer::Window;
        // Built from the table's own name and value, so an option with a value is searched as
        // "[--name VALUE]" and a switch as "[--name]".
        const std::string usage = "[" + option.name + (option.value.empty() ? "" : " " + option.value) + "]";
        EXPECT_EQ(windowUsage.find(usage) != std::string::npos, window) << windowUsage;
        // Only the part before " start the window" lists the window's options; the text after it
        // may name others.
        EXPECT_EQ(sentence.substr(0, sentence.find(" start the window")).find(option.name) !=
                      std::string::npos,
                  window)
            << sentence;
        EXPECT_EQ(toolHelp.find(option.name), std::string::npos);
    }
    EXPECT_NE(windowUsage.find("[--record FILE]"), std::string::npos) << windowUsage;
    // The loop above compares the help with the table, so it would still pass if an option left
    // both. These three are therefore named here by hand.
    for (const char* name : {"--fault", "--instant", "--instruments"}) {
        const Cli::OptionSpec* option = Cli::FindOption(name, true);
        // Asserted because the next line reads through the pointer.
        ASSERT_NE(option, nullptr) << name;
        EXPECT_EQ(option->answer, Cli::Answer::Window) << name;
    }
}

} // namespace
