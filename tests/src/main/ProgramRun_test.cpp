// The built programs started as a user would start them from a terminal, with no display: the command
// line is answered without one, and the window's absence is one line and status 1.
#include "ScratchFolder.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

// POSIX leaves the declaration of environ to the program, so it is written out here.
extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1; // exit status; -1 when the program did not exit normally (a signal, a trap)
    std::string out;
    std::string err;
};

class ProgramRunTest : public CScratchFolderTest {
protected:
    // Runs program with the arguments in this process's environment less DISPLAY and WAYLAND_DISPLAY and
    // the language (English unless a setting names one), with the state folder in the test's folder,
    // plus the given settings.
    Outcome Run(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& settings = {}) {
        // The strings in this vector own the text that envp points to later, so it has to live
        // until the program has been spawned.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            // rfind with position 0 can match only at the start, which makes it a prefix test. The
            // "=" belongs to the prefix, so a variable whose name merely begins with DISPLAY is
            // kept.
            bool kept = text.rfind("DISPLAY=", 0) != 0 && text.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
                        text.rfind("XDG_STATE_HOME=", 0) != 0;
            // An inherited language would change the expected texts. These entries are dropped
            // before the settings are added, so a setting such as LANG=C is the only entry of that
            // name.
            for (const char* language : {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG="}) {
                kept = kept && text.rfind(language, 0) != 0;
            }
            if (kept) {
                environment.push_back(text);
            }
        }
        // The inherited XDG_STATE_HOME was filtered out above, so the program sees one value, and
        // whatever state it writes is removed with the scratch folder.
        environment.push_back("XDG_STATE_HOME=" + (root_ / "state").string());
        environment.insert(environment.end(), settings.begin(), settings.end());

        // By convention the first argument is the program itself; the caller's arguments follow
        // it.
        std::vector<std::string> argumentTexts{program};
        argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // Pointers are taken only once the vector is complete. A later push_back could move the
        // strings and leave the pointers in argv dangling. The reference in the loop matters as
        // well, since a copy would die with each pass.
        for (std::string& text : argumentTexts) {
            argv.push_back(text.data());
        }
        // posix_spawn finds the end of argv, and of envp below, by this null pointer.
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& text : environment) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);

        const fs::path out = root_ / "out";
        const fs::path err = root_ / "err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With /dev/null as its standard input the program reads end of file at once and can't
        // wait for someone at the terminal.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Output goes to files and not to pipes: nothing reads while the program runs, and a full
        // pipe would block it and the wait below for good. O_TRUNC matters because several runs in
        // one test reuse the same two files.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        // posix_spawn takes the path as it is, without searching PATH, and returns the error
        // number directly, so anything but 0 means that no child exists to wait for.
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        Outcome outcome;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return outcome;
        }
        int status = 0;
        // Waiting comes before reading, so that both files are complete. There is no time limit: a
        // case must be one in which the program ends by itself.
        waitpid(pid, &status, 0);
        // Only a normal exit has an exit status. After a signal the status keeps its -1, which no
        // expected value equals.
        if (WIFEXITED(status)) {
            outcome.status = WEXITSTATUS(status);
        }
        outcome.out = Read(out);
        outcome.err = Read(err);
        return outcome;
    }
};

// Standard error is compared whole, but standard output only by its beginning, because help and
// version texts go on with parts that vary.
struct RunCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* outStart; // the beginning of standard output
    const char* err;      // the whole of standard error
};

// Both paths are macros supplied by the build, so the tests start the programs of this very build.
const std::string kTool = VK_TOOL_PROGRAM;
const std::string kDemo = VK_DEMO_PROGRAM;

TEST_F(ProgramRunTest, CommandLineIsAnsweredWithoutADisplay) {
    // Status 0 is an answer on standard output, 2 a wrong command line and 1 a missing display.
    // Errors leave standard output empty, and answers leave standard error empty.
    const RunCase cases[] = {
        {"help", {"--help"}, 0, "Usage: velmar-kesto4-update [--help | --version]\n", ""},
        {"short help", {"-h"}, 0, "Usage: velmar-kesto4-update [--help | --version]\n", ""},
        {"version", {"--version"}, 0, "velmar-kesto4-update " VK_TOOL_VERSION " (build 245)\nCarries ", ""},
        {"unknown option",
         {"--bogus"},
         2,
         "",
         "velmar-kesto4-update: unknown option '--bogus'\nTry 'velmar-kesto4-update --help' for more "
         "information.\n"},
        {"extra argument",
         {"--version", "now"},
         2,
         "",
         "velmar-kesto4-update: unexpected argument 'now'\nTry 'velmar-kesto4-update --help' for more "
         "information.\n"},
        {"two answers at once",
         {"--help", "--version"},
         2,
         "",
         "velmar-kesto4-update: '--version' cannot be given together with '--help'\nTry "
         "'velmar-kesto4-update --help' for more information.\n"},
        {"no display",
         {},
         1,
         "",
         "velmar-kesto4-update: cannot open display; run it from a graphical session\n"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Run(kTool, c.arguments);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_EQ(outcome.out.rfind(c.outStart, 0), 0u) << outcome.out;
        // Every text begins with "", so for an empty outStart the prefix check above proves
        // nothing, and the output has to be compared whole.
        if (std::string(c.outStart).empty()) {
            EXPECT_EQ(outcome.out, "");
        }
        EXPECT_EQ(outcome.err, c.err);
    }
}

TEST_F(ProgramRunTest, HelpNamesTheLogFileOfThisEnvironment) {
    const Outcome outcome = Run(kTool, {"--help"});
    const std::string log = (root_ / "state" / "velmar-kesto4-update" / "update.log").string();
    // The line break after the path makes sure that the name ends there and isn't just the start
    // of a longer one.
    EXPECT_NE(outcome.out.find("written to " + log + "\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("send both files to " VK_SUPPORT_ADDRESS ".\n"), std::string::npos)
        << outcome.out;
    // Answering the command line writes no log.
    EXPECT_FALSE(fs::exists(root_ / "state"));
}

TEST_F(ProgramRunTest, HelpSpeaksTheUsersLanguageOrEnglishWhole) {
    const std::string english = Run(kTool, {"--help"}).out;
    // The usage part runs up to and including the first blank line; the 2 added keeps both line
    // breaks. Translated help must begin with exactly this text.
    const std::string usage = english.substr(0, english.find("\n\n") + 2);
    const std::string log = (root_ / "state" / "velmar-kesto4-update" / "update.log").string();
    // Each case passes only its own language variables, since Run removes the inherited ones. For
    // LANGUAGE=pt_BR:fr the program skips pt_BR, which has no catalog, and answers in French;
    // pt_BR alone gives the unchanged English help.
    const struct {
        std::vector<std::string> settings;
        std::vector<std::string> expected; // empty: the English help itself
    } cases[] = {
        {{"LANGUAGE=de"},
         {"Befehlsoptionen:\n", "Jeder Schritt wird auch in " + log + " geschrieben\n",
          "  130  vom Benutzer angehalten\n"}},
        // LANGUAGE is a list: the first language with a catalog.
        {{"LANGUAGE=pt_BR:fr"}, {"Options des commandes :\n"}},
        {{"LANG=ja_JP.UTF-8"}, {"終了ステータス:\n"}},
        // LC_ALL before LANG.
        {{"LC_ALL=zh_CN.UTF-8", "LANG=de_DE.UTF-8"}, {"命令选项：\n"}},
        {{"LANGUAGE=pt_BR"}, {}},
        {{"LANG=C"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.front());
        const Outcome outcome = Run(kTool, {"--help"}, c.settings);
        EXPECT_EQ(outcome.status, 0);
        if (c.expected.empty()) {
            EXPECT_EQ(outcome.out, english);
            continue;
        }
        // The usage lines are the syntax, the same in every language.
        EXPECT_EQ(outcome.out.rfind(usage, 0), 0u) << outcome.out;
        for (const std::string& text : c.expected) {
            EXPECT_NE(outcome.out.find(text), std::string::npos) << text << "\n" << outcome.out;
        }
        // An English heading left in translated help would mean a mixture of two languages.
        EXPECT_EQ(outcome.out.find("Command options:"), std::string::npos) << outcome.out;
    }
}

TEST_F(ProgramRunTest, ADisplayThatCannotBeOpenedIsOneLineToo) {
    // Here DISPLAY is set but names a server inside the scratch folder that doesn't exist, so
    // opening it fails, whereas the earlier case has no DISPLAY at all. Both must end in the same
    // message.
    const Outcome outcome = Run(kTool, {}, {"DISPLAY=" + (root_ / "no-such-server").string() + ":0"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "velmar-kesto4-update: cannot open display; run it from a graphical session\n");
}

TEST_F(ProgramRunTest, TheDemoAnswersTheSameWay) {
    const Outcome version = Run(kDemo, {"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the first line is fixed here; the rest of the version answer is left open.
    EXPECT_EQ(version.out.rfind("velmar-kesto4-update-demo " VK_TOOL_VERSION " (build 245)\n", 0), 0u)
        << version.out;
    const Outcome headless = Run(kDemo, {});
    EXPECT_EQ(headless.status, 1);
    EXPECT_EQ(headless.err,
              "velmar-kesto4-update-demo: cannot open display; run it from a graphical session\n");
}

// The demo's window takes the options of its virtual instruments (it then needs a display like any
// window); a wrong one is refused before any window, and the tool refuses them all.
TEST_F(ProgramRunTest, TheDemoWindowTakesItsInstrumentOptionsAndTheToolNone) {
    // The status tells how far the program got: 1 with the display message means that the options
    // were accepted, 2 that parsing refused them first. The cases also cover both spellings,
    // "--fault no-reboot" and "--fault=melted".
    const RunCase cases[] = {
        {"demo window on a faulty instrument",
         {"--fault", "no-reboot", "--instant", "--instruments", "2"},
         1,
         "",
         "velmar-kesto4-update-demo: cannot open display; run it from a graphical session\n"},
        {"demo window with an unknown fault",
         {"--instant", "--fault=melted"},
         2,
         "",
         "velmar-kesto4-update-demo: option '--fault' got 'melted'; it takes one of refuse-erase, "
         "refuse-begin, "
         "refuse-end, stay-in-os, no-reboot, wrong-version, busy, no-rights, huge-frame, escape-serial\n"
         "Try 'velmar-kesto4-update-demo --help' for more information.\n"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Run(kDemo, c.arguments);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.err);
    }
    // The tool stops at the first option it doesn't know: "--fault" is reported, and neither its
    // value nor "--instant" gets a message.
    const Outcome tool = Run(kTool, {"--fault", "no-reboot", "--instant"});
    EXPECT_EQ(tool.status, 2);
    EXPECT_EQ(tool.err,
              "velmar-kesto4-update: unknown option '--fault'\nTry 'velmar-kesto4-update --help' for "
              "more information.\n");
}

} // namespace
