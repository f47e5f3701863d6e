// Runs the mkcontainer program itself: its exit status and what --describe prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// A status of -1 means that the program could not be started or, outside Windows, that it did not
// exit normally. The tests expect 0, 1 or 2, so it cannot pass for a real result.
struct RunResult {
    int status = -1;
    std::string output;
};

#ifdef _WIN32
// Quotes one argument for the command line a Windows program parses (backslashes before a quote are
// doubled, the quote escaped).
std::string Quote(const std::string& text) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    // Backslashes are counted and held back until the next character shows what they mean. Before
    // a quote they are doubled and one more escapes it, so a\"b becomes a\\\"b; before anything
    // else they stay as they are.
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // Trailing backslashes come before the closing quote and must be doubled, or the last one
    // would escape it.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

std::wstring Wide(const std::string& text) {
    // The first call only measures and the second converts. With an explicit length the count
    // includes no terminator.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// Runs the program with its standard output and error on one pipe; text-mode line ends become "\n".
RunResult Mkcontainer(const std::string& arguments) {
    RunResult run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return run;
    }
    // The child needs the write end only, so the read end is kept from being inherited.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    // CreateProcessW may write to its command line, so it gets a buffer of its own. It finds the
    // program in the first word, which is why the path is quoted.
    std::wstring command = Wide(Quote(VK_MKCONTAINER) + " " + arguments);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
    // The parent's copy of the write end must be closed before reading; while it stays open,
    // ReadFile would never see the end of the pipe.
    CloseHandle(writeEnd);
    if (started) {
        char buffer[4096];
        DWORD n = 0;
        // The pipe is drained before the wait. A child blocked on a full pipe would never exit.
        while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            run.output.append(buffer, n);
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        run.status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    std::string text;
    for (std::size_t i = 0; i < run.output.size(); ++i) {
        // Only a '\r' directly before '\n' is dropped; a lone one, even as the last character, is
        // kept.
        if (!(run.output[i] == '\r' && i + 1 < run.output.size() && run.output[i + 1] == '\n')) {
            text += run.output[i];
        }
    }
    run.output = text;
    return run;
}

int ProcessId() { return _getpid(); }
#else
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The arguments go to the shell as they are, so callers must pass paths through Quote first.
// Standard error is merged into the output because the tests look for error messages there.
RunResult Mkcontainer(const std::string& arguments) {
    RunResult run;
    const std::string command = Quote(VK_MKCONTAINER) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code, which has to be extracted. An end by signal
    // becomes -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

int ProcessId() { return static_cast<int>(getpid()); }
#endif

std::string Fixtures() {
    const char* root = std::getenv("KESTO_FIXTURES");
    return root != nullptr ? root : VK_FIXTURES_DIR;
}

class MkcontainerTest : public ::testing::Test {
protected:
    // Only forms the path and creates nothing. The process id keeps test programs running at the
    // same time off each other's files.
    std::string Output(const std::string& name) const {
        return ::testing::TempDir() + "mkcontainer_" + std::to_string(ProcessId()) + "_" + name;
    }
    void TearDown() override {
        for (const std::string& file : m_files) {
            std::remove(file.c_str());
        }
    }
    // Builds the small fixture with the given extra options and returns the output path.
    std::string BuildSmall(const std::string& name, const std::string& options) {
        const std::string out = Output(name);
        // Noted before the program runs, so TearDown also removes what a failed run may have left.
        m_files.push_back(out);
        const RunResult run =
            Mkcontainer(options + " -o " + Quote(out) + " " + Quote(Fixtures() + "/container/small.desc"));
        EXPECT_EQ(run.status, 0) << run.output;
        return out;
    }

private:
    std::vector<std::string> m_files;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(MkcontainerTest, DescribesTheDefaultContainer) {
    const RunResult run = Mkcontainer("--describe " + Quote(VK_OS_CONTAINER));
    EXPECT_EQ(run.status, 0) << run.output;
    // Each line is looked for on its own, in no particular order. Versions print with the last two
    // digits after the dot: 144 as v1.44 and 38 as v0.38.
    for (const char* line : {
             "container: 3973478 bytes\n",
             "entry 0: offset 0x00000020, size 3522658\n",
             "entry 1: offset 0x0035C082, size 450788\n",
             "entry 2: offset 0x00000000, size 0 (absent)\n",
             "directory check: directory valid\n",
             "image 0: v1.44 (version 144, build 2808)\n",
             "  section 1 \"CODE\": data offset 0x0000FF54, size 5355456, address 0xC0000000, compressed "
             "3456546",
             "image 1: v0.38 (version 38, build 88)\n",
             "check: passed (container valid)\n",
         }) {
        EXPECT_TRUE(Contains(run.output, line)) << "missing: " << line << "\nin:\n" << run.output;
    }
}

struct BrokenCase {
    const char* options;
    int status;
    const char* says;
};

// Building a broken container succeeds with status 0; it is --describe that exits with 1 when the
// check fails. A bad header checksum in image 1 is reported but leaves the status at 0, since only
// image 0 decides. Truncating to 31 bytes cuts one byte off the directory.
TEST_F(MkcontainerTest, BrokenContainersFailTheCheckWithTheirReason) {
    const BrokenCase cases[] = {
        {"", 0, "check: passed (container valid)"},
        {"--break section-checksum-high", 0, "check: passed"},
        {"--break header-checksum", 1, "check: FAILED (image 0 invalid: header checksum does not match)"},
        {"--break two-code", 1, "check: FAILED (image 0 invalid: more than one CODE section)"},
        {"--break section-checksum-low@0.1", 1,
         "check: FAILED (image 0 invalid: section 1 checksum does not match)"},
        {"--break overlapping-entries", 1,
         "check: FAILED (directory invalid: directory entries 0 and 1 overlap)"},
        {"--break entry-beyond-end@1", 1, "directory entry 1 reaches beyond the end of the container"},
        {"--break header-checksum@1", 0, "  image check: header checksum does not match"},
        {"--truncate 31", 1,
         "check: FAILED (directory invalid: container smaller than its 32-byte directory)"},
        {"--break image-offset-zero", 1, "check: FAILED (image 0 missing"},
    };
    int n = 0;
    for (const BrokenCase& c : cases) {
        // The counter gives each case its own file, so no case can read the output of an earlier
        // one.
        const std::string file = BuildSmall("broken" + std::to_string(n++), c.options);
        const RunResult run = Mkcontainer("--describe " + Quote(file));
        EXPECT_EQ(run.status, c.status) << c.options << "\n" << run.output;
        EXPECT_TRUE(Contains(run.output, c.says)) << c.options << "\n" << run.output;
    }
}

// Status 2 marks a run that could not do its work, apart from 1 for a container that fails its
// check. The fault format@3 is well formed and fails only because the description has no such
// image.
TEST_F(MkcontainerTest, UsageAndFileErrorsExitWith2) {
    const std::string desc = Quote(Fixtures() + "/container/small.desc");
    const std::string out = Quote(Output("unused"));
    struct Case {
        std::string arguments;
        const char* says;
    };
    const Case cases[] = {
        {"", "a description and -o OUTPUT are needed"},
        {desc, "a description and -o OUTPUT are needed"},
        {"--break no-such-fault -o " + out + " " + desc, "unknown fault \"no-such-fault\""},
        {"--frobnicate", "unknown option --frobnicate"},
        {"--describe", "--describe needs a value"},
        {"--describe " + Quote(Output("does-not-exist")), "cannot open"},
        {"--describe " + desc + " -o " + out, "--describe takes no other arguments"},
        {"-o " + out + " " + Quote(Fixtures() + "/container/does-not-exist.desc"), "cannot open"},
        {"--break format@3 -o " + out + " " + desc, "format: there is no image 3"},
        {"-o " + Quote(Output("no-such-dir") + "/x.bin") + " " + desc, "cannot write"},
    };
    for (const Case& c : cases) {
        const RunResult run = Mkcontainer(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments << "\n" << run.output;
        EXPECT_TRUE(Contains(run.output, c.says)) << c.arguments << "\n" << run.output;
    }
    // None of the failing runs may leave an output file behind.
    std::ifstream unused(Output("unused"));
    EXPECT_FALSE(unused.good());
}

TEST_F(MkcontainerTest, DescriptionErrorsNameFileAndLine) {
    const std::string desc = Output("bad.desc");
    {
        // The inner block closes the stream, so the text is on disk before the program reads it.
        std::ofstream file(desc);
        file << "image version 1 build 2\nsection tag CODE address 0 size 10 random -3\n";
    }
    const RunResult run = Mkcontainer("-o " + Quote(Output("bad.bin")) + " " + Quote(desc));
    // This file was not made by BuildSmall, so TearDown does not know of it.
    std::remove(desc.c_str());
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.output, desc + ":line 2: \"random\" needs a number")) << run.output;
}

TEST_F(MkcontainerTest, HelpDocumentsFaultsAndFormat) {
    const RunResult run = Mkcontainer("--help");
    EXPECT_EQ(run.status, 0);
    for (const char* part :
         {"--describe CONTAINER", "--break FAULT", "--truncate BYTES", "section-checksum-high",
          "image-too-small", "section tag TTTT", "random SEED", "SplitMix64"}) {
        EXPECT_TRUE(Contains(run.output, part)) << part;
    }
}

} // namespace
