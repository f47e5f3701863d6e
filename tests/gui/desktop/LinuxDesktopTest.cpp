// The desktop services of this system: temporary folder, private files, elevated launch by argv.
#include "platform/linux/LinuxDesktop.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file, so the callers
// below compare with text that is not empty.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Gives each test its own new folder. m_folder ends with a slash, so the tests append file names
// to it directly. SetUp relies on the same CTempFolder that the tests examine: if it fails there,
// the test body does not run.
class LinuxDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::Linux::CTempFolder temp;
        std::string tmp;
        ASSERT_TRUE(temp.GetTempPath(4096, tmp));
        ASSERT_TRUE(temp.CreatePrivateFolder(tmp, m_folder));
    }
    // Called even when SetUp has failed; with m_folder still empty the command names nothing to
    // remove.
    void TearDown() override { std::system(("rm -rf '" + m_folder + "'").c_str()); }

    std::string m_folder;
};

TEST_F(LinuxDesktopTest, TempPathComesFromTMPDIROnlyWhenItIsAnAbsoluteFolder) {
    Platform::Linux::CTempFolder temp;
    const struct {
        const char* tmpdir;
        // "/" is expected back as "/": a slash is added only where the folder does not already end
        // with one.
        std::string expected;
    } cases[] = {{nullptr, "/tmp/"}, {"relative/dir", "/tmp/"}, {"/no/such/folder", "/tmp/"}, {"/", "/"}};
    const char* saved = std::getenv("TMPDIR");
    // The text is copied because setenv and unsetenv may invalidate the pointer from getenv. After
    // this, `saved` only tells whether the variable was set at all.
    const std::string savedValue = saved ? saved : "";
    for (const auto& c : cases) {
        if (c.tmpdir) {
            setenv("TMPDIR", c.tmpdir, 1);
        } else {
            unsetenv("TMPDIR");
        }
        std::string path;
        EXPECT_TRUE(temp.GetTempPath(260, path));
        EXPECT_EQ(path, c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
    }
    // Too long to be used: the system's temporary folder instead; nothing fits at all: no folder.
    std::string path = "unchanged";
    setenv("TMPDIR", m_folder.c_str(), 1);
    // One character less than the folder's own length rules it out, and the five characters of
    // "/tmp/" are returned instead. A limit of 4 cannot hold even those, so the next call fails
    // and must leave `path` untouched.
    EXPECT_TRUE(temp.GetTempPath(m_folder.size() - 1, path));
    EXPECT_EQ(path, "/tmp/");
    path = "unchanged";
    EXPECT_FALSE(temp.GetTempPath(4, path));
    EXPECT_EQ(path, "unchanged");
    // A folder where others may write without the sticky bit could have the private folder swapped by
    // another user; with the sticky bit it is safe.
    for (const mode_t mode : {mode_t{0777}, mode_t{0775}, mode_t{01777}, mode_t{0700}}) {
        // 0777 and 0775 must both be passed over: write permission for the group alone is enough.
        // TMPDIR still holds m_folder with its final slash, so the accepted modes also show that
        // the slash is not doubled. 0700 comes last and leaves the folder usable for its owner.
        ASSERT_EQ(chmod(m_folder.c_str(), mode), 0);
        const bool safe = mode == 01777 || mode == 0700;
        EXPECT_TRUE(temp.GetTempPath(260, path));
        EXPECT_EQ(path, safe ? m_folder : std::string("/tmp/")) << std::oct << mode;
    }
    // The environment belongs to the whole process, and the SetUp of later tests reads TMPDIR
    // through GetTempPath. A variable that was unset must be unset again, not left empty.
    if (saved) {
        setenv("TMPDIR", savedValue.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST_F(LinuxDesktopTest, PrivateFoldersAreNewAndOnlyForTheOwner) {
    Platform::Linux::CTempFolder temp;
    std::string first, second;
    ASSERT_TRUE(temp.CreatePrivateFolder(m_folder, first));
    ASSERT_TRUE(temp.CreatePrivateFolder(m_folder, second));
    // The same parent is given twice, so the name itself must differ from call to call.
    EXPECT_NE(first, second);
    // rfind with position 0 can match only at the start, which makes it a prefix test: the new
    // folder lies inside the given one.
    EXPECT_EQ(first.rfind(m_folder, 0), 0u);
    EXPECT_EQ(first.back(), '/');
    struct stat info {};
    ASSERT_EQ(stat(first.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits and leaves the permissions. They must be exactly 0700,
    // with nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::string none;
    // A missing parent is a failure; it is not created on the way.
    EXPECT_FALSE(temp.CreatePrivateFolder("/no/such/folder/", none));
}

TEST_F(LinuxDesktopTest, NewFileIsWrittenWholeForTheOwnerOnly) {
    Platform::Linux::CTempFolder temp;
    const std::string path = m_folder + "Orvane USB Driver v4.08 Setup.sh";
    const std::string content = "#!/bin/sh\nexit 0\n";
    ASSERT_TRUE(
        temp.WriteNewFile(path, reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    EXPECT_EQ(ReadFile(path), content);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The owner also gets the right to execute, not just to read and write.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(LinuxDesktopTest, NewFileRefusesAnythingAlreadyInItsPlace) {
    Platform::Linux::CTempFolder temp;
    const std::string existing = m_folder + "existing";
    const std::string target = m_folder + "target";
    const std::string link = m_folder + "link";
    std::ofstream(existing) << "keep";
    // `target` is never created, so the link dangles. Opening the link with plain creation would
    // follow it and make `target`, which the access check below would reveal.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::uint8_t byte = 'x';

    EXPECT_FALSE(temp.WriteNewFile(existing, &byte, 1));
    // The refusal must also leave the old content alone, neither truncated nor overwritten.
    EXPECT_EQ(ReadFile(existing), "keep");
    EXPECT_FALSE(temp.WriteNewFile(link, &byte, 1));
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link was followed";
    EXPECT_FALSE(temp.WriteNewFile(m_folder + "missing/file", &byte, 1));
}

TEST_F(LinuxDesktopTest, ElevatedLaunchPassesThePathAsOneArgumentAndWaits) {
    // A stand-in for the elevation program: records its arguments and folder, then takes a moment.
    const std::string elevator = m_folder + "elevator";
    const std::string record = m_folder + "record";
    // The script writes its argument count, its first argument and its working folder, separated
    // by bars. The sleep delays the record, so reading it straight after WaitForElevatedRun
    // succeeds only if that call really waited.
    std::ofstream(elevator) << "#!/bin/sh\nsleep 0.3\nprintf '%s|%s|%s' \"$#\" \"$1\" \"$(pwd)\" > '"
                            << record << "'\n";
    ASSERT_EQ(chmod(elevator.c_str(), 0700), 0);
    // If the path were pasted into a shell command line, the part after the semicolon would run as
    // a second command and create `injected`. Passed as one argument, it is merely an odd file
    // name.
    const std::string program = m_folder + "Orvane USB Driver v4.08 Setup.sh; touch " + m_folder + "injected";
    Platform::Linux::CLauncher launcher(elevator);

    const Platform::CProcessHandle process = launcher.LaunchElevated(program, m_folder);
    ASSERT_TRUE(process.valid());
    EXPECT_EQ(launcher.WaitForElevatedRun(process), "");

    // pwd prints the folder without a final slash. The expected record then starts with 2, for
    // /bin/sh and the program path, and ends with this folder.
    std::string folder = m_folder;
    folder.pop_back();
    // The shell runs the installer, so a folder where files may not be executed does not stop it.
    EXPECT_EQ(ReadFile(record), "2|/bin/sh|" + folder);
    EXPECT_NE(access((m_folder + "injected").c_str(), F_OK), 0);
}

// The installer runs through the shell: its file needs no right to be executed.
TEST_F(LinuxDesktopTest, ElevatedLaunchRunsTheInstallerThroughTheShell) {
    const std::string elevator = m_folder + "elevator";
    // exec "$@" replaces the script with the command it was given and keeps each argument whole,
    // so the spaces in the installer's name survive.
    std::ofstream(elevator) << "#!/bin/sh\nexec \"$@\"\n";
    ASSERT_EQ(chmod(elevator.c_str(), 0700), 0);
    const std::string program = m_folder + "Orvane USB Driver v4.08 Setup.sh";
    std::ofstream(program) << "touch '" << m_folder << "ran'\n";
    // Without the execute bit, starting the file directly would fail; the shell only needs to read
    // it. The file `ran` therefore proves that the shell ran it.
    ASSERT_EQ(chmod(program.c_str(), 0600), 0);
    Platform::Linux::CLauncher launcher(elevator);
    const Platform::CProcessHandle process = launcher.LaunchElevated(program, m_folder);
    ASSERT_TRUE(process.valid());
    EXPECT_EQ(launcher.WaitForElevatedRun(process), "");
    EXPECT_EQ(access((m_folder + "ran").c_str(), F_OK), 0);
}

// When the elevation program refuses (dismissed, no consent) the program never ran, and the user is told
// why; any other end of the installer is the installer's own.
TEST_F(LinuxDesktopTest, ARefusedElevationSaysWhy) {
    // 126 and 127 are the statuses pkexec itself uses for a dismissed request and a missing
    // authorization. Status 1 gives no text although it is a failure, because it counts as the
    // installer's own result.
    const struct {
        int status;
        const char* why;
    } cases[] = {
        {126, "the request for the administrator's consent was cancelled"},
        {127, "the administrator's consent could not be obtained (no authentication agent is running, or the "
              "request was refused)"},
        {0, ""},
        {1, ""},
    };
    for (const auto& c : cases) {
        const std::string elevator = m_folder + "elevator";
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete before it is launched. It ignores its arguments: /bin/true never runs, and only
        // the exit status matters.
        std::ofstream(elevator) << "#!/bin/sh\nexit " << c.status << "\n";
        ASSERT_EQ(chmod(elevator.c_str(), 0700), 0);
        Platform::Linux::CLauncher launcher(elevator);
        const Platform::CProcessHandle process = launcher.LaunchElevated("/bin/true", m_folder);
        ASSERT_TRUE(process.valid());
        EXPECT_EQ(launcher.WaitForElevatedRun(process), c.why) << c.status;
    }
}

TEST_F(LinuxDesktopTest, MissingElevationProgramStartsNothingAndSaysWhy) {
    Platform::Linux::CLauncher launcher(m_folder + "no-such-elevator");
    const Platform::CProcessHandle process = launcher.LaunchElevated("/bin/true", m_folder);
    EXPECT_FALSE(process.valid());
    EXPECT_EQ(launcher.LastLaunchFailure(),
              m_folder + "no-such-elevator, which asks for the administrator's consent, is not installed");
    // Waiting on the invalid handle gives no reason; the text for a launch that never started
    // comes from LastLaunchFailure.
    EXPECT_EQ(launcher.WaitForElevatedRun(process), "");
    // The path is put in single quotes for the shell. A quote inside it becomes '\'', which closes
    // the quoting, adds an escaped quote and opens it again: a b's turns into 'a b'\''s'.
    EXPECT_EQ(launcher.ManualLaunchHint("/tmp/a b's/Setup.sh"),
              "To install it by hand, run this command in a terminal:\n\nsudo sh '/tmp/a b'\\''s/Setup.sh'"
              "\n\nInstalling it from this program needs the package \"pkexec\" and a desktop authentication "
              "agent.");
}

TEST(LinkedResourcesTest, FindsByTypeAndName) {
    static const std::uint8_t bytes[] = {1, 2, 3};
    // The second entry has size 0: an empty resource must still be found, which is different from
    // a missing one.
    static const Platform::ResourceEntry entries[] = {{"BIN", "#101", bytes, 3}, {"BIN", "#105", bytes, 0}};
    Platform::Linux::CLinkedResources resources({entries, 2});
    Platform::ResourceData data;
    ASSERT_TRUE(resources.Find("BIN", Platform::ResourceId(101), data));
    // This compares addresses, not contents: the lookup hands out the linked bytes themselves,
    // without a copy.
    EXPECT_EQ(data.data, bytes);
    EXPECT_EQ(data.size, 3u);
    ASSERT_TRUE(resources.Find("BIN", "#105", data));
    EXPECT_EQ(data.size, 0u);
    // Type and name must both match: first the name is unknown, then a known name is asked for
    // under another type.
    EXPECT_FALSE(resources.Find("BIN", "#102", data));
    EXPECT_FALSE(resources.Find("ICON", "#101", data));
}

TEST(WindowActivationTest, UnknownWindowIsRefused) {
    Platform::Linux::CWindowActivation activation;
    EXPECT_FALSE(activation.BringToFront(nullptr));
}

} // namespace
