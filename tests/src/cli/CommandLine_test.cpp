// The command line: what is parsed, and what the answers say.
#include "ProgramResources.h"
#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"

#include "platform/virtual/VirtualDesktop.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using CommandLine::Action;

struct ParseCase {
    std::vector<std::string> arguments;
    Action action;
    std::string refused;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, DecidesByTheArguments) {
    const CommandLine::Request request = CommandLine::Parse(GetParam().arguments);
    EXPECT_EQ(static_cast<int>(request.action), static_cast<int>(GetParam().action));
    EXPECT_EQ(request.argument, GetParam().refused);
}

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
    EXPECT_EQ(CommandLine::Parse({"--record=/tmp/a b.pcapng"}).record, "/tmp/a b.pcapng");
    EXPECT_EQ(CommandLine::Parse(std::vector<std::string>{}).record, "");
}

TEST(CommandLineArgv, SkipsTheProgramName) {
    const char* argv[] = {"velmar-kesto4-update", "--version"};
    EXPECT_EQ(static_cast<int>(CommandLine::Parse(2, argv).action), static_cast<int>(Action::ShowVersion));
    EXPECT_EQ(static_cast<int>(CommandLine::Parse(1, argv).action), static_cast<int>(Action::RunWindow));
}

TEST(CommandLineHelp, NamesUsageOptionsAndTheLog) {
    const std::string help =
        CommandLine::HelpText("velmar-kesto4-update", "/home/u/.local/state/x/update.log");
    EXPECT_EQ(help.rfind("Usage: velmar-kesto4-update [--help | --version]\n", 0), 0u) << help;
    EXPECT_NE(help.find("--version"), std::string::npos);
    EXPECT_NE(help.find("Velmar Kesto 4"), std::string::npos);
    EXPECT_NE(help.find("written to /home/u/.local/state/x/update.log\n"), std::string::npos) << help;
    EXPECT_NE(help.find("/home/u/.local/state/x/update.log.1"), std::string::npos) << help;
}

// The table is the code's; the help text prints it, the manual page and the README repeat it.
TEST(CommandLineHelp, EveryExitStatusIsInTheHelpTheManualAndTheReadme) {
    const std::string help = CommandLine::HelpText("velmar-kesto4-update", "");
    const auto read = [](const std::string& path) {
        std::ifstream in(std::string(VK_SOURCE_DIR) + "/" + path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string manual = read("packaging/velmar-kesto4-update.1.in");
    const std::string readme = read("README.md");
    const std::string readmeStatuses = readme.substr(readme.find("Exit status: "), 400);
    for (const Cli::ExitCodeEntry& entry : Cli::kExitCodes) {
        const std::string status = std::to_string(Cli::ToStatus(entry.code));
        SCOPED_TRACE(status);
        EXPECT_NE(help.find(status + "  " + entry.meaning + "\n"), std::string::npos) << help;
        EXPECT_NE(manual.find(".TP\n.B " + status + "\n"), std::string::npos);
        EXPECT_NE(readmeStatuses.find(" " + status + " "), std::string::npos) << readmeStatuses;
    }
}

TEST(CommandLineHelp, SaysWhenNoLogFolderIsKnown) {
    const std::string help = CommandLine::HelpText("velmar-kesto4-update", "");
    EXPECT_NE(help.find("set XDG_STATE_HOME or HOME"), std::string::npos) << help;
}

TEST(CommandLineVersion, ShowsTheToolAndTheCarriedOS) {
    const Platform::Virtual::CResources resources(ProgramResources());
    // The carried container is described in resources/kesto4_os.desc: image 0 is version 144, build 2808.
    EXPECT_EQ(CommandLine::VersionText("velmar-kesto4-update", resources),
              std::string("velmar-kesto4-update ") + VK_TOOL_VERSION +
                  " (build 245)\nCarries Velmar Kesto 4 OS v1.44, build 2808\n");
}

TEST(CommandLineVersion, SaysSoWhenTheImageIsMissingOrBroken) {
    Platform::Virtual::CResources resources(ProgramResources());
    const std::string id = Platform::ResourceId(ProgramResource::kOSContainerId);
    resources.Set(ProgramResource::kBinaryType, id, std::string("not a container"));
    const std::string broken = CommandLine::VersionText("t", resources);
    EXPECT_NE(broken.find("Carries a broken Velmar Kesto 4 OS image ("), std::string::npos) << broken;

    resources.Remove(ProgramResource::kBinaryType, id);
    const std::string missing = CommandLine::VersionText("t", resources);
    EXPECT_NE(missing.find("Carries no Velmar Kesto 4 OS image (its resource is missing)"), std::string::npos)
        << missing;
}

TEST(CommandLineRefusal, OneLineThenTheHint) {
    EXPECT_EQ(CommandLine::RefusalText("velmar-kesto4-update", "--frobnicate"),
              "velmar-kesto4-update: unknown option '--frobnicate'\n"
              "Try 'velmar-kesto4-update --help' for more information.\n");
    EXPECT_EQ(CommandLine::RefusalText("velmar-kesto4-update", "file"),
              "velmar-kesto4-update: unexpected argument 'file'\n"
              "Try 'velmar-kesto4-update --help' for more information.\n");
}

} // namespace
