// The commands of the demo program against its virtual instruments, run as a user or a script runs them:
// each command line with its exit status and what it must print.
#include "ScratchFolder.h"
#include "log/FlatJson.h"
#include "trust/Sha256.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kDemo = VK_DEMO_PROGRAM;
const std::string kMkcontainer = VK_MKCONTAINER;
const std::string kCarried = VK_OS_CONTAINER;
const std::string kOlderDesc = VK_OLDER_DESC;

// Bounds for a run that normally ends within a second or two.
constexpr std::chrono::seconds kRunLimit{60};
constexpr std::chrono::milliseconds kPoll{10};

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class CommandsTest : public CScratchFolderTest {
protected:
    // The programs keep their state (the demo's update history) in the test's own folder, never in the
    // user's.
    void SetUp() override {
        CScratchFolderTest::SetUp();
        setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    }
    // A program a test started and left running, because an assertion ended the test first, is ended here
    // rather than outliving the test run.
    void TearDown() override {
        int status = 0;
        if (m_started > 0 && waitpid(m_started, &status, WNOHANG) == 0) {
            kill(m_started, SIGKILL);
            waitpid(m_started, &status, 0);
        }
        CScratchFolderTest::TearDown();
    }

    // The program's arguments as a program receives them: texts holds the program's name and is to
    // outlive the result, which points into it.
    static std::vector<char*> Argv(std::vector<std::string>& texts,
                                   const std::vector<std::string>& arguments) {
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& text : texts) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        return argv;
    }

    // Starts the program without a display and without a terminal (a session of its own, as a service or
    // a script on a server runs it), standard input from /dev/null.
    // out: a pipe's end for standard output instead of the file Out(); closed in the program are the
    // parent's ends, given in closeInProgram.
    pid_t Start(const std::string& program, const std::vector<std::string>& arguments, int out = -1,
                int closeInProgram = -1) {
        std::vector<std::string> texts{program};
        const std::vector<char*> argv = Argv(texts, arguments);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            bool kept = text.rfind("DISPLAY=", 0) != 0 && text.rfind("WAYLAND_DISPLAY=", 0) != 0;
            // English unless the test names a language (m_language), whatever the machine's.
            for (const char* language : {"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG="}) {
                kept = kept && text.rfind(language, 0) != 0;
            }
            if (kept) {
                environment.push_back(text);
            }
        }
        if (!m_language.empty()) {
            environment.push_back("LANGUAGE=" + m_language);
        }
        std::vector<char*> envp;
        for (std::string& text : environment) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (out >= 0) {
            posix_spawn_file_actions_adddup2(&actions, out, 1);
            posix_spawn_file_actions_addclose(&actions, closeInProgram);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, Out().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        posix_spawn_file_actions_addopen(&actions, 2, Err().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        pid_t pid = 0;
        const int spawned =
            posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << "cannot start " << program;
        m_started = spawned == 0 ? pid : -1;
        return m_started;
    }

    // Waits until standard output (or error) holds text at least times times; false if the program ended
    // or the bound passed first.
    bool AwaitOutput(pid_t pid, const std::string& text, int times = 1) {
        return Await(Out(), pid, text, times);
    }
    bool AwaitError(pid_t pid, const std::string& text, int times = 1) {
        return Await(Err(), pid, text, times);
    }
    bool Await(const fs::path& file, pid_t pid, const std::string& text, int times) {
        const auto seen = [&] {
            const std::string out = Read(file);
            int count = 0;
            for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
                ++count;
            }
            return count >= times;
        };
        const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (seen()) {
                return true;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                m_ended = status;
                return seen();
            }
            std::this_thread::sleep_for(kPoll);
        }
        return false;
    }

    Outcome Finish(pid_t pid) {
        Outcome outcome;
        int status = 0;
        if (m_ended) {
            status = *m_ended;
        } else if (!Running(pid) || AwaitEnd(pid)) {
            status = *m_ended;
        } else {
            ADD_FAILURE() << "still running after " << kRunLimit.count() << " s: " << Read(Out());
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        if (WIFEXITED(status)) {
            outcome.status = WEXITSTATUS(status);
        }
        outcome.out = Read(Out());
        outcome.err = Read(Err());
        return outcome;
    }

    Outcome Run(const std::vector<std::string>& arguments) {
        m_ended.reset();
        return Finish(Start(kDemo, arguments));
    }

    // Whether the program ends within the run limit.
    bool AwaitEnd(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!Running(pid)) {
                return true;
            }
            std::this_thread::sleep_for(kPoll);
        }
        return false;
    }

    bool Running(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            m_ended = status;
            return false;
        }
        return true;
    }

    fs::path Out() const { return root_ / "out"; }
    fs::path Err() const { return root_ / "err"; }

    // A copy of the carried container with one byte of its OS image changed.
    std::string Corrupted() {
        std::string bytes = Read(kCarried);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
        const fs::path path = root_ / "corrupted.bin";
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::string Older() {
        const fs::path path = root_ / "older.bin";
        const pid_t pid = Start(kMkcontainer, {"-o", path.string(), kOlderDesc});
        m_ended.reset();
        EXPECT_EQ(Finish(pid).status, 0);
        return path.string();
    }

    // Runs the demo on a pseudo-terminal `columns` wide (raw: what the program writes arrives as it is),
    // with answer typed ahead; standard error goes to Err(). Without terminalInput standard input is
    // /dev/null while standard output stays the terminal.
    // With hangUpAt the terminal is closed, as a closed terminal window closes it, once its output holds
    // that text.
    Outcome RunOnTerminal(const std::vector<std::string>& arguments, int columns, const std::string& answer,
                          bool terminalInput = true, const std::string& hangUpAt = std::string()) {
        termios mode{};
        cfmakeraw(&mode);
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = 24;
        std::vector<std::string> texts{kDemo};
        const std::vector<char*> argv = Argv(texts, arguments);
        const std::string err = Err().string();
        const std::string language = m_language;
        int master = -1;
        m_ended.reset();
        const pid_t pid = forkpty(&master, nullptr, &mode, &size);
        if (pid == 0) {
            const int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(errFile, 2);
            if (!terminalInput) {
                dup2(open("/dev/null", O_RDONLY), 0);
            }
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            // English unless the test names a language, whatever the machine's.
            for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
                unsetenv(variable);
            }
            if (!language.empty()) {
                setenv("LANGUAGE", language.c_str(), 1);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        Outcome outcome;
        if (pid < 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return outcome;
        }
        EXPECT_EQ(write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
        const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
        bool hungUp = false;
        char buffer[4096];
        while (!hungUp && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(kPoll.count())) <= 0) {
                continue;
            }
            const ssize_t got = read(master, buffer, sizeof(buffer));
            // The program has ended when its terminal is hung up.
            hungUp = got <= 0;
            outcome.out.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            if (!hangUpAt.empty() && outcome.out.find(hangUpAt) != std::string::npos) {
                break;
            }
        }
        if (!hangUpAt.empty()) {
            close(master);
            master = -1;
            hungUp = AwaitEnd(pid);
        }
        if (!hungUp) {
            ADD_FAILURE() << "still running: " << outcome.out;
            kill(pid, SIGKILL);
        }
        int status = 0;
        if (m_ended && hangUpAt.size() > 0) {
            status = *m_ended;
        } else {
            waitpid(pid, &status, 0);
        }
        if (master >= 0) {
            close(master);
        }
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.err = Read(Err());
        return outcome;
    }

    std::optional<int> m_ended;

    // A language for the programs started (LANGUAGE), or none: English.

    std::string m_language;
    pid_t m_started = -1;
};

struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> outHas; // texts that standard output must hold
    std::vector<std::string> outLacks;
    std::vector<std::string> errHas = {}; // and standard error
};

// Long by nature: a table of command lines, each with its status and texts.
TEST_F(CommandsTest, CommandLinesEndWithTheirStatusAndTexts) {
    const std::string corrupted = Corrupted();
    const std::string older = Older();
    const std::vector<CommandCase> cases{
        {"list one",
         {"list", "--instant"},
         0,
         {"virtual-usb/kesto4-1  serial K4D00001  Velmar Kesto 4  running OS",
          "OS v1.43 b12, Boot v1.05 b1203, Update v1.20 b1650, TP v0.38 b88",
          "the carried OS differs from the installed one"},
         {"K4D00002"},
         {}},
        {"list three",
         {"list", "--instant", "--instruments", "3"},
         0,
         {"serial K4D00001", "serial K4D00002", "serial K4D00003"},
         {"n/a"},
         {}},
        // As many instruments as the transport has slots: each is read, and any of them can be updated.
        {"list twenty",
         {"list", "--instant", "--instruments", "20"},
         0,
         {"serial K4D00001", "serial K4D00005", "serial K4D00020"},
         {"n/a", "devices are connected"}},
        {"the twentieth",
         {"update", "--instant", "--yes", "--instruments", "20", "--serial", "K4D00020"},
         0,
         {"verified: K4D00020"},
         {"Cannot process files if not idle."}},
        {"list beyond the slots",
         {"list", "--instant", "--instruments", "22"},
         0,
         {"serial K4D00020"},
         {"n/a", "serial K4D00021"},
         {"22 devices are connected; this program serves at most 20 at once, so 2 of them are not used"}},
        // An instrument that claims 4 GiB frames is not used at all, and said why, with no advice on rights.
        {"list a huge frame",
         {"list", "--instant", "--fault", "huge-frame"},
         5,
         {},
         {"serial K4D00001", "udev rule"},
         {"error: the instrument cannot be used: it reports values outside what this program accepts (Device "
          "not supported)"}},
        {"update a huge frame",
         {"update", "--instant", "--fault", "huge-frame"},
         5,
         {},
         {"Rebooting"},
         {"error: the instrument cannot be used"}},
        // A serial number with escape sequences is shown, never acted on; JSON escapes it its own way.
        {"list an escaping serial",
         {"list", "--instant", "--fault", "escape-serial"},
         0,
         {"serial K4D\\x1b]0;owned\\x07\\x1b[2J\\x1b[Hverified: K4D00001  Velmar Kesto 4"},
         {"\x1b", "\x07"}},
        {"update an escaping serial",
         {"update", "--instant", "--yes", "--fault", "escape-serial"},
         0,
         {"verified: K4D\\x1b]0;owned\\x07\\x1b[2J\\x1b[Hverified: K4D00001 v1.43"},
         {"\x1b", "\x07"}},
        {"JSON of an escaping serial",
         {"list", "--instant", "--json", "--fault", "escape-serial"},
         0,
         {"\"serial\":\"K4D\\u001b]0;owned\\u0007\\u001b[2J\\u001b[Hverified: K4D00001\""},
         {"\x1b", "\x07"}},
        {"list none",
         {"list", "--instant", "--instruments", "0"},
         3,
         {},
         {},
         {"error: no Velmar Kesto 4 is connected"}},
        {"update verified",
         {"update", "--instant", "--yes"},
         0,
         {"Rebooting to update mode...", "Sending update...", "Update completed successfully.",
          "verified: K4D00001 v1.43, build 12 -> v1.44"},
         {"\r", "\x1b"},
         {}},
        {"three and no choice",
         {"update", "--instant", "--instruments", "3"},
         4,
         {},
         {"Rebooting"},
         {"3 instruments are connected; choose one with --serial or --port"}},
        {"three and a serial",
         {"update", "--instant", "--yes", "--instruments", "3", "--serial", "K4D00003"},
         0,
         {"verified: K4D00003"},
         {"K4D00001", "K4D00002"},
         {}},
        {"a serial in another case, as a label may be read",
         {"update", "--instant", "--yes", "--instruments", "3", "--serial", "k4d00002"},
         0,
         {"verified: K4D00002"},
         {"K4D00001", "K4D00003"},
         {}},
        {"a port",
         {"update", "--instant", "--yes", "--instruments", "2", "--port", "virtual-usb/kesto4-2"},
         0,
         {"verified: K4D00002"},
         {},
         {}},
        {"no instrument within the wait",
         {"update", "--instant", "--instruments", "0", "--wait", "1"},
         3,
         {},
         {},
         {"Waiting up to 1 s for a Velmar Kesto 4...", "error: no Velmar Kesto 4 was connected within 1 s"}},
        {"list busy",
         {"list", "--instant", "--fault", "busy"},
         5,
         {},
         {"serial K4D00001"},
         {"error: the instrument is in use by another program; close other Velmar applications"}},
        {"update busy",
         {"update", "--instant", "--fault", "busy"},
         5,
         {},
         {"Rebooting"},
         {"error: the instrument is in use by another program"}},
        {"update busy within a wait",
         {"update", "--instant", "--fault", "busy", "--wait", "30"},
         5,
         {},
         {"Rebooting"},
         {"error: the instrument is in use by another program"}},
        {"list without rights",
         {"list", "--instant", "--fault", "no-rights"},
         5,
         {},
         // The system's advice is right for the session; no general one after it.
         {"serial K4D00001", "Orvane USB Driver"},
         {"error: the instrument could not be opened", "this user may not open it", "udev rule"}},
        {"update without rights",
         {"update", "--instant", "--fault", "no-rights", "--wait", "30"},
         5,
         {},
         {"Rebooting", "Orvane USB Driver"},
         {"error: the instrument could not be opened", "udev rule"}},
        {"unknown serial",
         {"update", "--instant", "--serial", "nope"},
         3,
         {},
         {},
         {"with serial number nope"}},
        {"refused erase",
         {"update", "--instant", "--yes", "--fault", "refuse-erase"},
         1,
         {"failed: K4D00001"},
         {"verified"},
         {"error: Erase sector"}},
        {"wrong version, its prefix once",
         {"update", "--instant", "--yes", "--fault", "wrong-version"},
         1,
         {},
         {},
         {"error: Update seems to have failed. Velmar Kesto 4 has version 1, build 2808"}},
        {"no terminal and no --yes",
         {"update", "--instant"},
         2,
         {"serial K4D00001"},
         {"Rebooting", "[y/N]"},
         {"error: no terminal to ask for confirmation on; nothing was changed (--yes updates without "
          "asking)"}},
        {"corrupted container",
         {"update", "--instant", "--container", corrupted},
         6,
         {},
         {"Rebooting"},
         {"is not a valid OS container"}},
        {"check corrupted", {"check", corrupted}, 6, {"invalid"}, {}, {}},
        {"check carried",
         {"check"},
         0,
         {"(carried OS): valid, OS v1.44 (version 144, build 2808), 3 sections"},
         {},
         {}},
        // A valid container without a signature: the version policy is never reached (the signed ones are
        // in SignedCommands_test).
        {"unsigned container",
         {"update", "--instant", "--container", older, "--allow-older"},
         7,
         {},
         {"Rebooting", "verified"},
         {"error: " + older + " is not signed: " + older + ".minisig does not exist"}},
        {"check unsigned", {"check", older}, 7, {"verdict: NOT TRUSTED (missing)"}, {}},
        // A bench that updated nothing exits with the status of what ended it.
        {"bench and several instruments",
         {"update", "--instant", "--repeat", "--instruments", "3"},
         4,
         {"Summary: 0 instrument(s)"},
         {"Rebooting"},
         {"3 instruments are connected"}},
        {"bench and none within the wait",
         {"update", "--instant", "--repeat", "--instruments", "0", "--wait", "1"},
         3,
         {},
         {},
         {"error: no Velmar Kesto 4 was connected within 1 s"}},
        {"bench and a busy instrument",
         {"update", "--instant", "--repeat", "--fault", "busy"},
         5,
         {},
         {"Rebooting"},
         {"error: the instrument is in use by another program"}},
        {"usage", {"update", "--serial"}, 2, {}, {}, {"needs a value"}},
        {"usage both", {"update", "--serial", "a", "--port", "b"}, 2, {}, {}, {}},
        // A signature belongs to a file; the carried container needs none.
        {"signature without a file", {"check", "--signature", "os.minisig"}, 2, {}, {"valid"}},
        {"signature without a container",
         {"update", "--instant", "--signature", "os.minisig"},
         2,
         {},
         {"Rebooting"}},
        {"signature for list", {"list", "--signature", "os.minisig"}, 2, {}, {}},
        {"missing file", {"check", (root_ / "none.bin").string()}, 2, {}, {}, {"error: cannot open"}},
        // The demo's installer stands for the carried one and succeeds, as for an administrator.
        {"install-driver", {"install-driver"}, 0, {"The Orvane USB Driver package is installed."}, {}, {}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
        for (const std::string& text : c.outHas) {
            EXPECT_NE(outcome.out.find(text), std::string::npos) << text << "\n" << outcome.out;
        }
        for (const std::string& text : c.outLacks) {
            EXPECT_EQ(outcome.out.find(text), std::string::npos) << text << "\n" << outcome.out;
        }
        for (const std::string& text : c.errHas) {
            EXPECT_NE(outcome.err.find(text), std::string::npos) << text << "\n" << outcome.err;
        }
        // Standard output holds results only: errors, and the log's lines without --verbose, go elsewhere.
        EXPECT_EQ(outcome.out.find("error"), std::string::npos) << outcome.out;
        EXPECT_EQ(outcome.err.find(" start: "), std::string::npos) << outcome.err;
    }
}

// The attack: whatever stands at the path given for a container. A device without end, a pipe nobody
// writes, a folder and a sparse file of 10 GB are each refused at once (a run that read them would grow
// until it aborts, or block until a signal) with status 6 and a line that says what they are.
TEST_F(CommandsTest, AContainerPathThatIsNoFileOrIsHugeIsRefusedAtOnce) {
    const fs::path fifo = root_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = root_ / "folder";
    fs::create_directory(folder);
    const fs::path sparse = root_ / "sparse.bin";
    std::ofstream(sparse).close();
    fs::resize_file(sparse, 10ull * 1024 * 1024 * 1024);
    const fs::path justTooLarge = root_ / "64MiB-and-one.bin";
    std::ofstream(justTooLarge).close();
    fs::resize_file(justTooLarge, 64ull * 1024 * 1024 + 1);
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::vector<Case> cases{
        {{"check", "/dev/zero"}, "error: /dev/zero is a device, not a file"},
        {{"check", fifo.string()}, "error: " + fifo.string() + " is a pipe, not a file"},
        {{"check", folder.string()}, "error: " + folder.string() + " is a folder, not a file"},
        {{"check", sparse.string()},
         "error: " + sparse.string() +
             " is 10737418240 bytes, larger than the 67108864 bytes any container can be"},
        {{"check", justTooLarge.string()},
         "error: " + justTooLarge.string() + " is 67108865 bytes, larger than"},
        {{"update", "--instant", "--container", "/dev/zero"}, "error: /dev/zero is a device, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.status, 6) << outcome.out << outcome.err;
        EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out.find("Rebooting"), std::string::npos) << outcome.out;
    }
}

// Every line a JSON object (checked here by its shape, with no library: one line, braces, a type), the
// engine's statuses in the update's order, and the result last.
TEST_F(CommandsTest, JsonLinesAreObjectsWithTheStatusesInOrderAndTheResultLast) {
    const Outcome outcome = Run({"update", "--instant", "--yes", "--json"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::vector<std::string> lines;
    std::istringstream stream(outcome.out);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    ASSERT_FALSE(lines.empty());
    std::vector<std::string> statuses;
    for (const std::string& line : lines) {
        ASSERT_EQ(line.rfind("{\"type\":\"", 0), 0u) << line;
        ASSERT_EQ(line.back(), '}') << line;
        const std::string prefix = "{\"type\":\"status\",\"text\":\"";
        if (line.rfind(prefix, 0) == 0) {
            statuses.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 2));
        }
    }
    const std::vector<std::string> expected{"Rebooting to update mode...",
                                            "Freeing space for update...",
                                            "Sending update...",
                                            "Restarting...",
                                            "Waiting for reboot to complete...",
                                            "Update completed successfully."};
    EXPECT_EQ(statuses, expected);
    // Each change of the percentage once: the engine reports it for every block, and a script reading the
    // lines would see each value two or three times.
    std::vector<std::string> progress;
    for (const std::string& line : lines) {
        if (line.rfind("{\"type\":\"progress\"", 0) == 0) {
            EXPECT_TRUE(progress.empty() || progress.back() != line) << "repeated: " << line;
            progress.push_back(line);
        }
    }
    EXPECT_GE(progress.size(), 100u) << "erase and transfer each run from 0 to 100";
    EXPECT_EQ(lines.back(), "{\"type\":\"result\",\"command\":\"update\",\"exit\":0,\"reason\":\"done\"}");
    EXPECT_EQ(Run({"update", "--bogus", "--json"}).out.rfind("{\"type\":\"error\"", 0), 0u);
}

// The instrument never leaves the bus after the reboot request, so the update is still running when the
// interrupts arrive.
TEST_F(CommandsTest, FirstInterruptWarnsAndTheSecondStops) {
    const pid_t pid = Start(kDemo, {"update", "--instant", "--yes", "--fault", "no-reboot"});
    ASSERT_TRUE(AwaitOutput(pid, "the carried OS differs"));
    kill(pid, SIGINT);
    ASSERT_TRUE(AwaitError(
        pid, "The instrument is restarting into its update image. Stopping now may leave it there"));
    EXPECT_TRUE(Running(pid));
    kill(pid, SIGTERM);
    const Outcome outcome = Finish(pid);
    EXPECT_EQ(outcome.status, 130);
    EXPECT_NE(outcome.err.find("error: stopped by the user"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("all the same"), std::string::npos) << outcome.err;
}

// The same serial number plugged in again after its update is the next instrument of the bench.
TEST_F(CommandsTest, RepeatUpdatesTheSameSerialAgainWhenRepluggedAndSummarisesAtTheInterrupt) {
    const pid_t pid = Start(kDemo, {"update", "--instant", "--yes", "--bench", "1", "--replug", "--repeat"});
    ASSERT_TRUE(AwaitOutput(pid, "verified: K4D00001 v1.43, build 12 -> v1.44"));
    ASSERT_TRUE(AwaitOutput(pid, "verified: K4D00001 v1.44 -> v1.44"));
    ASSERT_TRUE(AwaitError(pid, "Waiting for the next instrument", 2));
    kill(pid, SIGINT);
    const Outcome outcome = Finish(pid);
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    const std::size_t summary = outcome.out.find("Summary: 2 instrument(s)");
    ASSERT_NE(summary, std::string::npos) << outcome.out;
    const std::size_t first = outcome.out.find("\n  K4D00001  v1.43, build 12 -> v1.44  verified", summary);
    ASSERT_NE(first, std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("\n  K4D00001  v1.44 -> v1.44  verified", first), std::string::npos)
        << outcome.out;
}

// The result line says what the process returns, also for a bench that ended with an error.
TEST_F(CommandsTest, ABenchsJsonResultAgreesWithItsStatus) {
    const Outcome outcome = Run({"update", "--instant", "--repeat", "--instruments", "2", "--json"});
    EXPECT_EQ(outcome.status, 4) << outcome.out;
    EXPECT_NE(outcome.out.find("{\"type\":\"error\""), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("\"exit\":4"), std::string::npos) << outcome.out;
    const std::string last = outcome.out.substr(outcome.out.rfind('{'));
    EXPECT_EQ(last.rfind("{\"type\":\"result\",\"command\":\"update\",\"exit\":4", 0), 0u) << last;
}

// A failed instrument stays where it is: the bench does not take it again until it has been plugged in
// anew, counts its one attempt with its real failure, and ends with that failure's status.
TEST_F(CommandsTest, ABenchDoesNotRetakeAFailedInstrumentAndEndsWithItsFailure) {
    const pid_t pid = Start(kDemo, {"update", "--instant", "--yes", "--fault", "refuse-erase", "--repeat"});
    ASSERT_TRUE(AwaitError(pid, "Waiting for the next instrument"));
    // Long enough for a second pick to show, were there one.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, SIGINT);
    const Outcome outcome = Finish(pid);
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_EQ(outcome.out.find("Cannot process files if not idle."), std::string::npos) << outcome.out;
    const std::size_t summary = outcome.out.find("Summary: 1 instrument(s)");
    ASSERT_NE(summary, std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("K4D00001  v1.43, build 12 -> v1.44  failed: Erase sector", summary),
              std::string::npos)
        << outcome.out;
}

TEST_F(CommandsTest, RepeatUpdatesABenchAndSummarisesAtTheInterrupt) {
    const pid_t pid = Start(kDemo, {"update", "--instant", "--yes", "--bench", "2", "--repeat"});
    ASSERT_TRUE(AwaitOutput(pid, "verified: K4D00002"));
    ASSERT_TRUE(AwaitError(pid, "Waiting for the next instrument"));
    kill(pid, SIGINT);
    const Outcome outcome = Finish(pid);
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    const std::size_t summary = outcome.out.find("Summary: 2 instrument(s)");
    ASSERT_NE(summary, std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("K4D00001  v1.43, build 12 -> v1.44  verified", summary), std::string::npos);
    EXPECT_NE(outcome.out.find("K4D00002  v1.43, build 12 -> v1.44  verified", summary), std::string::npos);
}

} // namespace

namespace {

constexpr const char* kQuestion =
    "Install OS v1.44 into the Velmar Kesto 4 with serial number K4D00001 (now v1.43, "
    "build 12)? [y/N] ";

struct TerminalCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string answer; // typed ahead
    bool terminalInput;
    int status;
    bool asked;
    bool updated;
};

} // namespace

// The question is a person's: asked on the terminal itself, whatever standard input and error are (here
// standard error is a file, as with 2>/dev/null), also with --json, never with --yes; anything but yes
// stops before the instrument is touched, with the user's stop status.
TEST_F(CommandsTest, OnATerminalTheUpdateAsksThereFirstUnlessTold) {
    const std::vector<TerminalCase> cases{
        {"no", {"update", "--instant"}, "n\n", true, 130, true, false},
        {"an empty answer", {"update", "--instant"}, "\n", true, 130, true, false},
        {"yes", {"update", "--instant"}, "y\n", true, 0, true, true},
        {"a capital yes", {"update", "--instant"}, "Y\n", true, 0, true, true},
        {"a capital no", {"update", "--instant"}, "N\n", true, 130, true, false},
        {"neither yes nor no", {"update", "--instant"}, "x\n", true, 130, true, false},
        {"--yes", {"update", "--instant", "--yes"}, "n\n", true, 0, false, true},
        {"--json", {"update", "--instant", "--json"}, "y\n", true, 0, true, true},
        {"input not a terminal", {"update", "--instant"}, "y\n", false, 0, true, true},
    };
    for (const TerminalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = RunOnTerminal(c.arguments, 80, c.answer, c.terminalInput);
        EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
        EXPECT_EQ(outcome.out.find(kQuestion) != std::string::npos, c.asked) << outcome.out;
        EXPECT_EQ(outcome.err.find(kQuestion), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out.find("Rebooting to update mode") != std::string::npos, c.updated)
            << outcome.out;
        EXPECT_EQ(outcome.err.find("error: not confirmed; nothing was changed") != std::string::npos,
                  c.status == 130)
            << outcome.err;
    }
}

// In German the question shows its own yes-letter, which is taken as yes, as "y" is in every language; any
// other answer is no.
TEST_F(CommandsTest, OnATerminalTheQuestionTakesTheLanguagesYesLetterAndY) {
    m_language = "de";
    const struct {
        const char* answer;
        int status;
    } cases[] = {{"j\n", 0}, {"J\n", 0}, {"y\n", 0}, {"n\n", 130}, {"\n", 130}, {"o\n", 130}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const Outcome outcome = RunOnTerminal({"update", "--instant"}, 80, c.answer);
        EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
        EXPECT_NE(outcome.out.find("Seriennummer K4D00001 installieren (derzeit v1.43, build 12)? [j/N] "),
                  std::string::npos)
            << outcome.out;
        EXPECT_EQ(outcome.out.find("Neustart in den Aktualisierungsmodus") != std::string::npos,
                  c.status == 0)
            << outcome.out;
    }
}

// The whole program on a terminal 40 columns wide: every draw of the bar within 39 columns, each at the
// start of its line, and the result on a line of its own.
TEST_F(CommandsTest, OnANarrowTerminalTheBarFitsAndTheResultFollowsOnItsOwnLine) {
    const Outcome outcome = RunOnTerminal({"update", "--instant", "--yes"}, 40, "");
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    const std::size_t verified = outcome.out.find("verified: K4D00001");
    ASSERT_NE(verified, std::string::npos) << outcome.out;
    ASSERT_GT(verified, 0u);
    EXPECT_EQ(outcome.out[verified - 1], '\n') << "the bar's line is ended first";
    const std::string bars = outcome.out.substr(0, verified);
    std::size_t draws = 0;
    std::optional<std::size_t> barWidth;
    for (std::size_t at = bars.find('\r'); at != std::string::npos; at = bars.find('\r', at + 1)) {
        EXPECT_TRUE(at == 0 || bars[at - 1] == '\n' || bars.compare(at - 3, 3, "\x1b[K") == 0)
            << "drawn over the previous draw or on a new line";
        const std::size_t end = bars.find_first_of("\r\n", at + 1);
        const std::string draw =
            bars.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (draw.rfind("[", 0) != 0) {
            continue;
        }
        ++draws;
        EXPECT_LE(draw.size() - std::string("\x1b[K").size(), 39u) << draw;
        // The bar does not jump: its width is the same on every line.
        const std::size_t width = draw.find(']');
        if (!barWidth) {
            barWidth = width;
        }
        EXPECT_EQ(width, *barWidth) << draw;
    }
    EXPECT_GT(draws, 6u) << "every step and its progress drawn as a bar: " << bars;
    EXPECT_NE(bars.find("% Sending update...\x1b[K"), std::string::npos) << "a step's text on the bar";
    EXPECT_NE(bars.find("% Waiting for reboot..."), std::string::npos) << "a long one cut: " << bars;
}

namespace {

const std::string kTshark = VK_TSHARK;
const std::string kDissector = VK_DISSECTOR;
const std::string kCsvCheck = VK_CSV_CHECK;

// The demo's history as it stored it, record by record.
std::vector<FlatJson::Object> StoredRecords(const std::string& jsonLines) {
    std::vector<FlatJson::Object> records;
    std::istringstream lines(jsonLines);
    std::string line;
    while (std::getline(lines, line)) {
        FlatJson::Object object;
        std::string error;
        EXPECT_TRUE(FlatJson::Parse(line, object, error)) << error << ": " << line;
        records.push_back(object);
    }
    return records;
}

std::string Text(const FlatJson::Object& record, const std::string& key) {
    const auto found = record.find(key);
    return found != record.end() && found->second.text ? *found->second.text : "<not a text>";
}

std::optional<std::int64_t> Number(const FlatJson::Object& record, const std::string& key) {
    const auto found = record.find(key);
    return found != record.end() ? found->second.number : std::nullopt;
}

bool IsNull(const FlatJson::Object& record, const std::string& key) {
    const auto found = record.find(key);
    return found != record.end() && found->second.IsNull();
}

bool IsUtcTime(const std::string& text) {
    return text.size() == 20 && text[4] == '-' && text[10] == 'T' && text[19] == 'Z';
}

} // namespace

// One record for each attempt: a verified update, a failed one (the instrument refuses to erase a sector)
// and one stopped by the user, field by field. (A container file and its signer: the signed commands'
// tests.)
TEST_F(CommandsTest, EveryUpdateLeavesOneRecordThatHistoryShows) {
    const std::string carried = Read(kCarried);
    const std::string sha256 =
        Trust::Sha256Hex(reinterpret_cast<const std::uint8_t*>(carried.data()), carried.size());

    ASSERT_EQ(Run({"update", "--instant", "--yes"}).status, 0);
    ASSERT_EQ(Run({"update", "--instant", "--yes", "--fault", "refuse-erase"}).status, 1);
    m_ended.reset();
    const pid_t pid = Start(kDemo, {"update", "--instant", "--yes", "--fault", "no-reboot"});
    // The instrument never leaves the bus after the reboot request: the update still runs. An interrupt
    // that comes between the instrument's description and the start of the update is not counted, so the
    // first is sent until it warns.
    ASSERT_TRUE(AwaitOutput(pid, "the carried OS differs"));
    const std::string warning = "Press Ctrl+C again to stop the update.";
    for (int attempt = 0; attempt < 100 && Read(Err()).find(warning) == std::string::npos; ++attempt) {
        kill(pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(AwaitError(pid, warning));
    kill(pid, SIGINT);
    ASSERT_EQ(Finish(pid).status, 130);

    const Outcome shown = Run({"history", "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::vector<FlatJson::Object> records = StoredRecords(shown.out);
    ASSERT_EQ(records.size(), 3u) << shown.out;
    EXPECT_EQ(shown.out, Read(root_ / "state" / "velmar-kesto4-update" / "demo-history.jsonl"))
        << "--json shows the records as stored";

    for (const FlatJson::Object& r : records) {
        EXPECT_TRUE(IsUtcTime(Text(r, "start"))) << Text(r, "start");
        EXPECT_TRUE(IsUtcTime(Text(r, "end"))) << Text(r, "end");
        EXPECT_LE(Text(r, "start"), Text(r, "end"));
        EXPECT_EQ(Text(r, "serial"), "K4D00001");
        EXPECT_FALSE(Text(r, "port").empty());
        EXPECT_EQ(Text(r, "product"), "Velmar Kesto 4");
        EXPECT_EQ(Number(r, "hardware_version"), 3);
        EXPECT_EQ(Number(r, "version_before"), 143);
        EXPECT_EQ(Number(r, "build_before"), 12);
        EXPECT_EQ(Text(r, "images_before"),
                  "OS v1.43, build 12; Boot v1.05, build 1203; Update v1.20; TP v0.38");
        EXPECT_EQ(Number(r, "offered_version"), 144);
        EXPECT_EQ(Number(r, "offered_build"), 2808);
        EXPECT_EQ(Text(r, "sha256"), sha256);
        EXPECT_TRUE(IsNull(r, "signer"));
        EXPECT_EQ(Number(r, "attempts"), 1) << "each program's first attempt";
        EXPECT_EQ(Text(r, "tool_version"), VK_TOOL_VERSION);
        EXPECT_EQ(Number(r, "tool_build"), 245);
        EXPECT_NE(Text(r, "host"), "");
    }
    const FlatJson::Object& verified = records[0];
    EXPECT_EQ(Text(verified, "result"), "verified");
    EXPECT_EQ(Text(verified, "status"), "Update completed successfully.");
    EXPECT_EQ(Text(verified, "source"), "carried");
    EXPECT_TRUE(IsNull(verified, "file"));
    EXPECT_EQ(Number(verified, "version_after"), 144);
    EXPECT_EQ(Number(verified, "build_after"), 2808);
    EXPECT_EQ(Text(verified, "images_after"), "OS v1.44");
    EXPECT_TRUE(IsNull(verified, "error_code"));

    const FlatJson::Object& failed = records[1];
    EXPECT_EQ(Text(failed, "result"), "failed");
    EXPECT_EQ(Text(failed, "status"), "Erase sector 2 failed");
    EXPECT_EQ(Text(failed, "source"), "carried");
    EXPECT_TRUE(IsNull(failed, "file"));
    EXPECT_TRUE(IsNull(failed, "version_after")) << "it runs its update image, not an OS";

    const FlatJson::Object& stopped = records[2];
    EXPECT_EQ(Text(stopped, "result"), "stopped");
    EXPECT_EQ(Number(stopped, "version_after"), 143) << "it still runs its old OS";
    EXPECT_TRUE(IsNull(stopped, "error_code"));

    // The filters, and the text form for people.
    EXPECT_EQ(StoredRecords(Run({"history", "--json", "--serial", "K4D00002"}).out).size(), 0u);
    EXPECT_EQ(
        StoredRecords(Run({"history", "--json", "--serial", "K4D00001", "--since", "2000-01-01"}).out).size(),
        3u);
    EXPECT_EQ(StoredRecords(Run({"history", "--json", "--since", "2999-01-01"}).out).size(), 0u);
    const Outcome text = Run({"history"});
    EXPECT_NE(text.out.find("K4D00001  verified  1.43 b12 -> 1.44 b2808  from the carried image"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("K4D00001  failed  1.43 b12 -> unknown  from the carried image"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(Run({"history", "--json", "--csv"}).status, 2);
    EXPECT_EQ(Run({"history", "--since", "yesterday"}).status, 2);

    // The CSV form read back by a CSV reader holds the same records, cell for cell.
    const Outcome csv = Run({"history", "--csv"});
    ASSERT_EQ(csv.status, 0);
    const fs::path csvFile = root_ / "history.csv";
    const fs::path jsonFile = root_ / "history.json";
    std::ofstream(csvFile, std::ios::binary) << csv.out;
    std::ofstream(jsonFile, std::ios::binary) << shown.out;
    m_ended.reset();
    const Outcome checked = Finish(Start(kCsvCheck, {csvFile.string(), jsonFile.string()}));
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, "3 records, 25 columns, every cell as stored\n") << checked.err;
}

// A damaged line (a crash in the middle of a write) is skipped with a warning, never fatal.
TEST_F(CommandsTest, HistorySkipsADamagedLineWithAWarning) {
    ASSERT_EQ(Run({"update", "--instant", "--yes"}).status, 0);
    const fs::path history = root_ / "state" / "velmar-kesto4-update" / "demo-history.jsonl";
    const std::string stored = Read(history);
    std::ofstream(history, std::ios::binary | std::ios::app) << stored.substr(0, stored.size() / 2);
    const Outcome shown = Run({"history", "--json"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, stored);
    EXPECT_NE(shown.err.find("demo-history.jsonl:2: damaged record skipped"), std::string::npos) << shown.err;
}

// A whole update recorded with --record and read back by tshark with the project's dissector: every frame
// named, every CRC good, the messages in the order of the update; one frame changed in the file is flagged.
TEST_F(CommandsTest, ARecordedUpdateReadsBackInTsharkWithEveryMessageNamed) {
    const fs::path capture = root_ / "update.pcapng";
    ASSERT_EQ(Run({"update", "--instant", "--yes", "--record", capture.string()}).status, 0);
    const auto fields = [&](const fs::path& file) {
        m_ended.reset();
        const Outcome read =
            Finish(Start(kTshark, {"-X", "lua_script:" + kDissector, "-r", file.string(), "-Y", "kesto4",
                                   "-T", "fields", "-e", "kesto4.message", "-e", "kesto4.crc.status"}));
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.err.find("Lua"), std::string::npos) << read.err;
        std::vector<std::pair<std::string, std::string>> rows;
        std::istringstream lines(read.out);
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t tab = line.find('\t');
            rows.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
        }
        return rows;
    };
    const auto rows = fields(capture);
    ASSERT_GT(rows.size(), 100u);
    std::vector<std::string> order; // the messages with repeats folded
    for (const auto& row : rows) {
        EXPECT_EQ(row.second, "1") << row.first << ": CRC good";
        EXPECT_EQ(row.first.rfind("Unknown", 0), std::string::npos) << "every message named";
        if (order.empty() || order.back() != row.first) {
            order.push_back(row.first);
        }
    }
    // The update's road: versions, reboot into the update image, protocols, display and memory layout,
    // erase, transfer, end, display released, reboot into the new OS.
    const std::vector<std::string> road = {
        "CQryVersionSpec", "CRpyVersionSpec", "CQryVersion",  "CRpyVersion", "CReqReboot",  "CQryVersion",
        "CRpyVersion",     "CQryProtocol",    "CRpyProtocol", "CReqBegin",   "CAckBegin",   "CReqErase",
        "CAckErase",       "CReqXfrBegin",    "CAckXfrBegin", "CReqXfrData", "CAckXfrData", "CReqXfrEnd",
        "CAckXfrEnd",      "CReqEnd",         "CAckEnd",      "CReqReboot"};
    std::size_t at = 0;
    for (const std::string& name : order) {
        if (at < road.size() && name == road[at]) {
            ++at;
        }
    }
    EXPECT_EQ(at, road.size()) << "stopped at " << (at < road.size() ? road[at] : "") << " in the order seen";
    EXPECT_EQ(order.back(), "CReqReboot") << "the last frame asks for the new OS";

    // One byte of the first erase request changed in the file: that frame alone is flagged.
    std::string bytes = Read(capture);
    const std::string erase("\x00\x00\x00\x1a\x00\x00\x00\x02", 8);
    const std::size_t frame = bytes.find(erase);
    ASSERT_NE(frame, std::string::npos);
    bytes[frame + 23] = static_cast<char>(bytes[frame + 23] ^ 0x01);
    const fs::path corrupted = root_ / "corrupted.pcapng";
    std::ofstream(corrupted, std::ios::binary) << bytes;
    const auto flagged = fields(corrupted);
    ASSERT_EQ(flagged.size(), rows.size());
    std::size_t bad = 0;
    for (std::size_t i = 0; i < flagged.size(); ++i) {
        if (flagged[i].second == "0") {
            ++bad;
            EXPECT_EQ(flagged[i].first, "CReqErase");
        }
    }
    EXPECT_EQ(bad, 1u);
}

// Each option belongs to the commands that use it, and a number is a number whole: a script that passes
// --wait 2m must be told, not get a wait of 2 s. Refusals are usage errors that name the option.
TEST_F(CommandsTest, EachOptionGoesWithItsCommandsAndTakesWholeNumbersOnly) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string says; // in standard output or error
    } cases[] = {
        // --wait for list as for update; check looks for no instrument.
        {{"list", "--instant", "--instruments", "0", "--wait", "1"}, 3, "was connected within 1 s"},
        {{"update", "--instant", "--instruments", "0", "--wait", "0.5"}, 3, "was connected within 0.5 s"},
        {{"list", "--instant", "--instruments", "0", "--wait=1"}, 3, "was connected within 1 s"},
        {{"check", "--wait", "1"}, 2, "'--wait'"},
        {{"list", "--serial", "K4D00001"}, 2, "'--serial'"},
        {{"list", "--port", "virtual-usb/kesto4-1"}, 2, "'--port'"},
        {{"list", "--yes"}, 2, "'--yes'"},
        {{"list", "--repeat"}, 2, "'--repeat'"},
        {{"list", "--allow-older"}, 2, "'--allow-older'"},
        {{"list", "--container", "os.bin"}, 2, "'--container'"},
        {{"check", "--serial", "K4D00001"}, 2, "'--serial'"},
        {{"check", "--yes"}, 2, "'--yes'"},
        {{"check", "--repeat"}, 2, "'--repeat'"},
        // Numbers: the whole text, a finite number of seconds, at most a day.
        {{"update", "--instant", "--wait", "2m"}, 2, "'--wait'"},
        {{"update", "--instant", "--wait=2m"}, 2, "'--wait'"},
        {{"list", "--instant", "--wait", "2m"}, 2, "'--wait'"},
        {{"update", "--instant", "--wait", "1,5"}, 2, "'--wait'"},
        {{"update", "--instant", "--wait", "2 "}, 2, "'--wait'"},
        {{"update", "--instant", "--wait", ""}, 2, "'--wait'"},
        {{"update", "--instant", "--wait", "-1"}, 2, "'--wait'"},
        {{"update", "--instant", "--wait", "nan"}, 2, "'--wait'"},
        {{"update", "--instant", "--wait", "inf"}, 2, "'--wait'"},
        {{"update", "--instant", "--wait", "86401"}, 2, "'--wait'"},
        // Written as people write seconds: no other base, no exponent, no sign, no spaces before.
        {{"update", "--instant", "--wait", "0x10"}, 2, "'--wait'"},
        {{"update", "--instant", "--wait", "1e1"}, 2, "'--wait'"},
        {{"update", "--instant", "--wait", "+5"}, 2, "'--wait'"},
        {{"update", "--instant", "--wait", " 5"}, 2, "'--wait'"},
        {{"update", "--instant", "--wait", "1."}, 2, "'--wait'"},
        {{"update", "--instant", "--instruments", "0", "--wait", ".5"}, 3, "was connected within 0.5 s"},
        {{"list", "--instant", "--instruments", "3x"}, 2, "'--instruments'"},
        {{"list", "--instant", "--instruments", "-1"}, 2, "'--instruments'"},
        {{"list", "--yes", "--json"}, 2, "'--yes'"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments) {
            line += " " + argument;
        }
        SCOPED_TRACE(line);
        const Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
        EXPECT_NE((outcome.out + outcome.err).find(c.says), std::string::npos) << outcome.out << outcome.err;
    }
}

// A bench's status is a script's only word on it: one that updated nothing ends with the status of why,
// the wait for its first instrument bounded by --wait as without --repeat, and the JSON result says the
// same as the status.
TEST_F(CommandsTest, ABenchThatUpdatedNothingEndsWithTheStatusOfWhy) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* reason;
    } nothingDone[] = {
        {{"update", "--instant", "--repeat", "--instruments", "0", "--wait", "1"}, 3, "no-instrument"},
        {{"update", "--instant", "--repeat", "--instruments", "2"}, 4, "several-instruments"},
        {{"update", "--instant", "--repeat", "--fault", "busy"}, 5, "cannot-open"},
    };
    for (const auto& c : nothingDone) {
        SCOPED_TRACE(c.reason);
        Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
        std::vector<std::string> json = c.arguments;
        json.push_back("--json");
        outcome = Run(json);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_NE(outcome.out.find("{\"type\":\"result\",\"command\":\"update\",\"exit\":" +
                                   std::to_string(c.status) + ",\"reason\":\"" + c.reason + "\"}"),
                  std::string::npos)
            << outcome.out;
    }
}

// Machines read the JSON lines: English in every language. People read the plain lines: the update's
// steps in their language.
TEST_F(CommandsTest, JsonStaysEnglishAndPlainLinesSpeakTheUsersLanguage) {
    const std::string success = "{\"type\":\"status\",\"text\":\"Update completed successfully.\"}\n";
    for (const char* language : {"de", "ja"}) {
        SCOPED_TRACE(language);
        m_language = language;
        const Outcome json = Run({"update", "--instant", "--yes", "--json"});
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_NE(json.out.find(success), std::string::npos) << json.out;
        EXPECT_NE(json.out.find("{\"type\":\"status\",\"text\":\"Rebooting to update mode...\"}"),
                  std::string::npos)
            << json.out;
    }
    m_language = "de";
    const Outcome plain = Run({"update", "--instant", "--yes"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("Neustart in den Aktualisierungsmodus...\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("Die Aktualisierung wurde erfolgreich abgeschlossen.\n"), std::string::npos)
        << plain.out;
    EXPECT_EQ(plain.out.find("Update completed successfully."), std::string::npos) << plain.out;
}

// The lines of a text, each with its indentation.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// What a person reads of a command in another language holds no line of its English form, but the line
// of the images' versions, which holds only names and numbers.
TEST_F(CommandsTest, PlainLinesHoldNoEnglishLineInAnotherLanguage) {
    const std::vector<std::vector<std::string>> commands{
        {"list", "--instant"},
        {"check"},
        {"update", "--instant", "--yes"},
        {"update", "--instant", "--yes", "--fault", "refuse-erase"},
        {"update", "--instant"},
        {"update", "--instant", "--yes", "--instruments", "2"},
        {"update", "--instant", "--yes", "--instruments", "0"},
        {"list", "--wait", "x"},
        // The records of the updates above.
        {"history"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.front() + " " + command.back());
        m_language.clear();
        const Outcome english = Run(command);
        const std::vector<std::string> englishLines = Lines(english.out + english.err);
        ASSERT_FALSE(englishLines.empty());
        for (const char* language : {"de", "ja"}) {
            SCOPED_TRACE(language);
            m_language = language;
            const Outcome translated = Run(command);
            EXPECT_EQ(translated.status, english.status);
            for (const std::string& line : Lines(translated.out + translated.err)) {
                if (line.rfind("  OS v", 0) == 0) {
                    continue;
                }
                EXPECT_EQ(std::find(englishLines.begin(), englishLines.end(), line), englishLines.end())
                    << "in English: \"" << line << "\"";
            }
        }
    }
}

// Whether a line names only options and their values ("      --record FILE"), the same in every
// language.
bool NamesOnly(const std::string& line) {
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        const bool option = word.rfind('-', 0) == 0;
        const bool value = std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        if (!option && !value) {
            return false;
        }
    }
    return true;
}

// The help in another language: after the usage lines (the commands' syntax, the same in every
// language) and up to the demo's own options (the developers', in English), no line is English.
TEST_F(CommandsTest, HelpHoldsNoEnglishLineInAnotherLanguage) {
    m_language.clear();
    const Outcome english = Run({"--help"});
    ASSERT_EQ(english.status, 0);
    const std::vector<std::string> all = Lines(english.out);
    const auto first = std::find(all.begin(), all.end(), std::string());
    const auto demo = std::find_if(
        all.begin(), all.end(), [](const std::string& line) { return line.rfind("Demo options", 0) == 0; });
    ASSERT_NE(first, all.end());
    ASSERT_NE(demo, all.end());
    std::vector<std::string> englishLines(first, demo);
    englishLines.erase(std::remove_if(englishLines.begin(), englishLines.end(), NamesOnly),
                       englishLines.end());
    ASSERT_GT(englishLines.size(), 40u);
    for (const char* language : {"de", "ja"}) {
        SCOPED_TRACE(language);
        m_language = language;
        const Outcome translated = Run({"--help"});
        ASSERT_EQ(translated.status, 0);
        for (const std::string& line : Lines(translated.out)) {
            EXPECT_EQ(std::find(englishLines.begin(), englishLines.end(), line), englishLines.end())
                << "in English: \"" << line << "\"";
        }
    }
}

// A terminal window closed during an update, or a reader of its output that has gone: the update runs to
// its verified end with its own status, and the log says why nothing more was shown.
TEST_F(CommandsTest, AClosedTerminalOrPipeStopsTheOutputButNotTheUpdate) {
    // The instrument's realistic times: the update is still running when the terminal goes.
    const Outcome closed = RunOnTerminal({"update", "--yes", "--verbose"}, 80, "", true, "Sending update...");
    EXPECT_EQ(closed.status, 0) << closed.out << closed.err;
    EXPECT_NE(closed.err.find("output: the terminal hung up (SIGHUP); nothing more is shown"),
              std::string::npos)
        << closed.err;
    EXPECT_NE(closed.err.find("status: Update completed successfully."), std::string::npos) << closed.err;

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    m_ended.reset();
    const pid_t pid = Start(kDemo, {"update", "--instant", "--yes", "--verbose"}, ends[1], ends[0]);
    close(ends[1]);
    std::string seen;
    char buffer[4096];
    for (ssize_t got; seen.find("Sending update...") == std::string::npos &&
                      (got = read(ends[0], buffer, sizeof(buffer))) > 0;) {
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    const Outcome piped = Finish(pid);
    EXPECT_EQ(piped.status, 0) << seen << piped.err;
    EXPECT_NE(piped.err.find("output: standard output could not be written (Broken pipe)"), std::string::npos)
        << piped.err;
    EXPECT_NE(piped.err.find("status: Update completed successfully."), std::string::npos) << piped.err;
}

// A script reads what happened from a record's type, and every version as numbers and as text with its
// build: before (from), given (to) and, once verified, after.
TEST_F(CommandsTest, JsonRecordsSayWhatHappenedWithEveryVersionAsNumbersAndText) {
    const std::string before =
        R"("from":{"image":"OS","known":true,"version":143,"build":12,"text":"v1.43, build 12"})";
    const std::string given =
        R"("to":{"image":"OS","known":true,"version":144,"build":2808,"text":"v1.44, build 2808"})";
    struct JsonCase {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> has;
    };
    const std::vector<JsonCase> cases{
        {"verified",
         {"update", "--instant", "--yes", "--json"},
         0,
         {R"({"type":"verified","serial":"K4D00001","result":"verified",)" + before + "," + given +
          R"(,"after":{"image":"OS","known":true,"version":144,"build":2808,"text":"v1.44, build 2808"},"exit":0,)"}},
        {"failed",
         {"update", "--instant", "--yes", "--json", "--fault", "refuse-erase"},
         1,
         {R"({"type":"failed","serial":"K4D00001","result":"failed",)" + before + "," + given +
          R"(,"after":{"image":"OS","known":false},"exit":1,)"}},
        {"every image of a listed instrument",
         {"list", "--instant", "--json"},
         0,
         {R"({"image":"OS","known":true,"version":143,"build":12,"text":"v1.43, build 12"})",
          R"({"image":"Boot","known":true,"version":105,"build":1203,"text":"v1.05, build 1203"})",
          R"({"image":"Update","known":true,"version":120,"build":1650,"text":"v1.20, build 1650"})",
          R"({"image":"TP","known":true,"version":38,"build":88,"text":"v0.38, build 88"})"}},
    };
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << outcome.out;
        for (const std::string& text : c.has) {
            EXPECT_NE(outcome.out.find(text), std::string::npos) << text << "\n" << outcome.out;
        }
        EXPECT_EQ(outcome.out.find(R"("type":"updated")"), std::string::npos) << outcome.out;
    }
}

// list on a terminal 40 columns wide: each line within 39 columns, broken between words only.
TEST_F(CommandsTest, OnANarrowTerminalListBreaksItsLinesBetweenWords) {
    const Outcome outcome = RunOnTerminal({"list", "--instant"}, 40, "");
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    std::istringstream lines(outcome.out);
    std::string words;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        EXPECT_LE(line.size(), 39u) << line;
        std::istringstream split(line);
        for (std::string word; split >> word;) {
            words += word + " ";
        }
    }
    // The words as a wide terminal shows them, each whole.
    EXPECT_EQ(words,
              "virtual-usb/kesto4-1 serial K4D00001 Velmar Kesto 4 running OS OS v1.43 b12, Boot v1.05 "
              "b1203, Update v1.20 b1650, TP v0.38 b88 the carried OS differs from the installed one ");
}
