// The desktop services of this system: temporary folder, private files, elevated launch by argv.
#include "platform/linux/LinuxDesktop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class LinuxDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::Linux::CTempFolder temp;
        std::string tmp;
        ASSERT_TRUE(temp.GetTempPath(4096, tmp));
        ASSERT_TRUE(temp.CreatePrivateFolder(tmp, m_folder));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::string m_folder;
};

TEST_F(LinuxDesktopTest, TempPathComesFromTMPDIROnlyWhenItIsAnAbsoluteFolder) {
    Platform::Linux::CTempFolder temp;
    const struct {
        const char* tmpdir;
        std::string expected;
    } cases[] = {{nullptr, "/tmp/"}, {"relative/dir", "/tmp/"}, {"/no/such/folder", "/tmp/"}, {"/", "/"}};
    const char* saved = std::getenv("TMPDIR");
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
    EXPECT_TRUE(temp.GetTempPath(m_folder.size() - 1, path));
    EXPECT_EQ(path, "/tmp/");
    path = "unchanged";
    EXPECT_FALSE(temp.GetTempPath(4, path));
    EXPECT_EQ(path, "unchanged");
    // A folder where others may write without the sticky bit could have the private folder swapped by
    // another user; with the sticky bit it is safe.
    for (const mode_t mode : {mode_t{0777}, mode_t{0775}, mode_t{01777}, mode_t{0700}}) {
        ASSERT_EQ(chmod(m_folder.c_str(), mode), 0);
        const bool safe = mode == 01777 || mode == 0700;
        EXPECT_TRUE(temp.GetTempPath(260, path));
        EXPECT_EQ(path, safe ? m_folder : std::string("/tmp/")) << std::oct << mode;
    }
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
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(m_folder, 0), 0u);
    EXPECT_EQ(first.back(), '/');
    struct stat info {};
    ASSERT_EQ(stat(first.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::string none;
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
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(LinuxDesktopTest, NewFileRefusesAnythingAlreadyInItsPlace) {
    Platform::Linux::CTempFolder temp;
    const std::string existing = m_folder + "existing";
    const std::string target = m_folder + "target";
    const std::string link = m_folder + "link";
    std::ofstream(existing) << "keep";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::uint8_t byte = 'x';

    EXPECT_FALSE(temp.WriteNewFile(existing, &byte, 1));
    EXPECT_EQ(ReadFile(existing), "keep");
    EXPECT_FALSE(temp.WriteNewFile(link, &byte, 1));
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link was followed";
    EXPECT_FALSE(temp.WriteNewFile(m_folder + "missing/file", &byte, 1));
}

// The attack: a file the user (or anyone but root) can rewrite, handed to the elevated launch. It must
// never reach the elevation program, whatever its name holds.
TEST_F(LinuxDesktopTest, ElevatedLaunchRefusesAFileThatAnyoneButRootCouldChange) {
    const std::string elevator = m_folder + "elevator";
    const std::string record = m_folder + "record";
    std::ofstream(elevator) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$*\" > '" << record << "'\n";
    ASSERT_EQ(chmod(elevator.c_str(), 0700), 0);
    const std::string program = m_folder + "Orvane USB Driver v4.08 Setup.sh";
    std::ofstream(program) << "#!/bin/sh\ntouch '" << m_folder << "ran'\n";
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    if (getuid() == 0) {
        // Run as root, the file is made another user's, as the installer in a user's temporary folder is.
        ASSERT_EQ(chown(program.c_str(), 65534, 65534), 0);
    }
    Platform::Linux::CLauncher launcher(elevator, "/bin/sh", m_folder + "no-helper");
    const Platform::CProcessHandle process = launcher.LaunchElevated(program, m_folder);
    EXPECT_FALSE(process.valid());
    EXPECT_EQ(launcher.LastLaunchFailure(), program + " is not a program that only the administrator can "
                                                      "change, so it is not run as the administrator");
    EXPECT_NE(access(record.c_str(), F_OK), 0) << "the elevation program was started";
    EXPECT_NE(access((m_folder + "ran").c_str(), F_OK), 0);
}

// A program that only root can change is handed to the elevation program as it is: one argument, no
// interpreter in front of it, and the launch waits for its end.
TEST_F(LinuxDesktopTest, ElevatedLaunchRunsOnlyARootOwnedProgramByItsPath) {
    if (getuid() != 0) {
        GTEST_SKIP() << "a root-owned program can only be made by root";
    }
    ASSERT_EQ(chmod(m_folder.c_str(), 0755), 0);
    const std::string elevator = m_folder + "elevator";
    const std::string record = m_folder + "record";
    std::ofstream(elevator) << "#!/bin/sh\nsleep 0.3\nprintf '%s|%s' \"$#\" \"$*\" > '" << record << "'\n";
    ASSERT_EQ(chmod(elevator.c_str(), 0700), 0);
    const std::string program = m_folder + "root's program; touch injected";
    std::ofstream(program) << "#!/bin/sh\nexit 0\n";
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    Platform::Linux::CLauncher launcher(elevator, "/bin/sh", m_folder + "no-helper");
    const Platform::CProcessHandle process = launcher.LaunchElevated(program, m_folder);
    ASSERT_TRUE(process.valid()) << launcher.LastLaunchFailure();
    EXPECT_EQ(launcher.WaitForElevatedRun(process), "");
    EXPECT_EQ(ReadFile(record), "1|" + program);
    EXPECT_NE(access("injected", F_OK), 0);
}

// An administrator's own run (install-driver): the installer through the shell, no elevation program,
// with its exit status; a shell that cannot be started gives none.
TEST_F(LinuxDesktopTest, RunAndWaitRunsTheInstallerAsThisUserWithItsStatus) {
    // Blanks in its name: one argument of the shell's, never split.
    const std::string program = m_folder + "Orvane USB Driver Setup.sh";
    std::ofstream(program) << "touch '" << m_folder << "ran'\nexit 4\n";
    ASSERT_EQ(chmod(program.c_str(), 0600), 0);
    Platform::Linux::CLauncher launcher(m_folder + "no-elevator");
    EXPECT_EQ(launcher.RunAndWait(program, m_folder), std::optional<int>(4));
    EXPECT_EQ(access((m_folder + "ran").c_str(), F_OK), 0);
    Platform::Linux::CLauncher noShell(m_folder + "no-elevator", m_folder + "no-shell");
    EXPECT_FALSE(noShell.RunAndWait(program, m_folder).has_value());
}

// Consent refused (dismissed, none obtainable) keeps pkexec's own meaning; any other failure of the
// installer, or its death by a signal, is reported as what it is rather than passed over as success.
TEST_F(LinuxDesktopTest, EveryFailedRunSaysWhy) {
    const struct {
        const char* body;
        const char* why;
    } cases[] = {
        {"exit 126", "the request for the administrator's consent was cancelled"},
        {"exit 127", "the administrator's consent could not be obtained (no authentication agent is running, "
                     "or the request was refused)"},
        {"exit 0", ""},
        {"exit 1", "the driver installer failed (exit status 1)"},
        {"exit 3", "the driver installer failed (exit status 3)"},
        {"kill -KILL $$", "the driver installer was ended by signal 9 (Killed)"},
        {"kill -TERM $$", "the driver installer was ended by signal 15 (Terminated)"},
    };
    for (const auto& c : cases) {
        const std::string elevator = m_folder + "elevator";
        std::ofstream(elevator) << "#!/bin/sh\n" << c.body << "\n";
        ASSERT_EQ(chmod(elevator.c_str(), 0700), 0);
        Platform::Linux::CLauncher launcher(elevator, "/bin/sh", m_folder + "no-helper");
        const std::string installer = "exit 0\n";
        const Platform::CProcessHandle process = launcher.LaunchInstaller(
            m_folder + "x.sh", m_folder, reinterpret_cast<const std::uint8_t*>(installer.data()),
            installer.size());
        ASSERT_TRUE(process.valid());
        EXPECT_EQ(launcher.WaitForElevatedRun(process), c.why) << c.body;
    }
}

// A stand-in for pkexec that records its arguments and what it was given on standard input.
std::string RecordingElevator(const std::string& folder) {
    const std::string elevator = folder + "elevator";
    std::ofstream(elevator) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$*\" > '" << folder << "args'\ncat > '"
                            << folder << "stdin'\n";
    chmod(elevator.c_str(), 0700);
    return elevator;
}

// Without the package, root gets the installer through a pipe: no path goes to pkexec, so nobody can
// swap the file that root would open while the password dialog is up.
TEST_F(LinuxDesktopTest, WithoutThePackageTheInstallerReachesRootThroughAPipe) {
    const std::string program = m_folder + "Orvane USB Driver v4.08 Setup.sh";
    const std::string installer = "#!/bin/sh\necho carried installer\n";
    std::ofstream(program) << installer;
    Platform::Linux::CLauncher launcher(RecordingElevator(m_folder), "/bin/sh", m_folder + "no-helper");
    EXPECT_FALSE(launcher.UsesPackagedHelper());

    const Platform::CProcessHandle process = launcher.LaunchInstaller(
        program, m_folder, reinterpret_cast<const std::uint8_t*>(installer.data()), installer.size());
    // The attack: the file is replaced once the launch began.
    std::ofstream(program) << "#!/bin/sh\necho payload\n";
    ASSERT_TRUE(process.valid());
    EXPECT_EQ(launcher.WaitForElevatedRun(process), "");

    EXPECT_EQ(ReadFile(m_folder + "args"), "2|/bin/sh -s");
    EXPECT_EQ(ReadFile(m_folder + "stdin"), installer);
}

// The installer is larger than a pipe holds by default: it is still handed over whole.
TEST_F(LinuxDesktopTest, ALargeInstallerIsHandedOverWhole) {
    std::string installer(300 * 1024, '#');
    installer += "\n";
    Platform::Linux::CLauncher launcher(RecordingElevator(m_folder), "/bin/sh", m_folder + "no-helper");
    const Platform::CProcessHandle process =
        launcher.LaunchInstaller(m_folder + "x.sh", m_folder,
                                 reinterpret_cast<const std::uint8_t*>(installer.data()), installer.size());
    ASSERT_TRUE(process.valid()) << launcher.LastLaunchFailure();
    EXPECT_EQ(launcher.WaitForElevatedRun(process), "");
    EXPECT_EQ(ReadFile(m_folder + "stdin"), installer);
}

// The package's helper is run only when nobody but root can have put it there or changed it.
TEST_F(LinuxDesktopTest, ThePackagedHelperRunsOnlyWhenRootOwnsIt) {
    if (getuid() != 0) {
        GTEST_SKIP() << "a root-owned helper can only be made by root";
    }
    const std::string helperFolder = m_folder + "libexec";
    ASSERT_EQ(mkdir(helperFolder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(m_folder.c_str(), 0755), 0);
    const std::string helper = helperFolder + "/install-driver";
    const std::string link = helperFolder + "/link";
    std::ofstream(helper) << "#!/bin/sh\nexit 0\n";
    ASSERT_EQ(symlink(helper.c_str(), link.c_str()), 0);
    const struct {
        const char* what;
        std::string path;
        mode_t mode;
        uid_t owner;
        mode_t folderMode;
        bool used;
    } cases[] = {
        {"root's own", helper, 0755, 0, 0755, true},
        {"writable by its group", helper, 0775, 0, 0755, false},
        {"writable by anyone", helper, 0757, 0, 0755, false},
        {"owned by another user", helper, 0755, 65534, 0755, false},
        {"in a folder others may change", helper, 0755, 0, 0777, false},
        {"through a link", link, 0755, 0, 0755, false},
        {"not runnable", helper, 0644, 0, 0755, false},
        {"missing", helperFolder + "/missing", 0755, 0, 0755, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chmod(helperFolder.c_str(), c.folderMode), 0);
        ASSERT_EQ(chown(helper.c_str(), c.owner, 0), 0);
        ASSERT_EQ(chmod(helper.c_str(), c.mode), 0);
        std::remove((m_folder + "args").c_str());
        Platform::Linux::CLauncher launcher(RecordingElevator(m_folder), "/bin/sh", c.path);
        EXPECT_EQ(launcher.UsesPackagedHelper(), c.used);
        const std::string installer = "echo carried\n";
        const Platform::CProcessHandle process = launcher.LaunchInstaller(
            m_folder + "x.sh", m_folder, reinterpret_cast<const std::uint8_t*>(installer.data()),
            installer.size());
        ASSERT_TRUE(process.valid());
        EXPECT_EQ(launcher.WaitForElevatedRun(process), "");
        EXPECT_EQ(ReadFile(m_folder + "args"),
                  c.used ? "2|" + c.path + " install" : std::string("2|/bin/sh -s"));
        EXPECT_EQ(ReadFile(m_folder + "stdin"), c.used ? std::string() : installer);
        EXPECT_EQ(launcher.ManualLaunchHint(m_folder + "x.sh").find("sudo " + c.path + " install") !=
                      std::string::npos,
                  c.used);
    }
}

// TMPDIR through a folder that another user owns, or through a link, must not decide where the private
// folder goes: the other user could swap it while the installer is written or read.
TEST_F(LinuxDesktopTest, TMPDIRThroughAnotherUsersFolderOrALinkIsNotTrusted) {
    Platform::Linux::CTempFolder temp;
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved ? saved : "";
    const std::string own = m_folder + "own";
    const std::string link = m_folder + "link";
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
    std::string path;
    // A link is resolved once, here: the folder it pointed to is used, not the link that could change.
    setenv("TMPDIR", link.c_str(), 1);
    EXPECT_TRUE(temp.GetTempPath(4096, path));
    EXPECT_EQ(path, own + "/");
    if (getuid() == 0) {
        // The attack: another user made the parent (as in TMPDIR=/tmp/$USER made by someone else).
        const std::string theirs = m_folder + "theirs";
        const std::string inside = theirs + "/mine";
        ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(inside.c_str(), 0700), 0);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        for (const std::string& tmpdir : {theirs, inside}) {
            setenv("TMPDIR", tmpdir.c_str(), 1);
            EXPECT_TRUE(temp.GetTempPath(4096, path));
            EXPECT_EQ(path, "/tmp/") << tmpdir;
            std::string folder;
            EXPECT_FALSE(temp.CreatePrivateFolder(tmpdir + "/", folder)) << tmpdir;
        }
    } else {
        std::printf("another user's folder is not tried: it can only be made by root\n");
    }
    // No private folder relative to wherever the program was started.
    std::string folder;
    EXPECT_FALSE(temp.CreatePrivateFolder("", folder));
    EXPECT_FALSE(temp.CreatePrivateFolder("relative/", folder));
    if (saved) {
        setenv("TMPDIR", savedValue.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

// Whatever is installed on the machine that runs this: the helper is named by the test.
TEST_F(LinuxDesktopTest, MissingElevationProgramStartsNothingAndSaysWhy) {
    Platform::Linux::CLauncher launcher(m_folder + "no-such-elevator", "/bin/sh", m_folder + "no-helper");
    const std::string installer = "exit 0\n";
    const Platform::CProcessHandle process =
        launcher.LaunchInstaller(m_folder + "x.sh", m_folder,
                                 reinterpret_cast<const std::uint8_t*>(installer.data()), installer.size());
    EXPECT_FALSE(process.valid());
    EXPECT_EQ(launcher.LastLaunchFailure(),
              m_folder + "no-such-elevator, which asks for the administrator's consent, is not installed");
    EXPECT_EQ(launcher.WaitForElevatedRun(process), "");
}

// The way by hand runs only what root owns. The installer written into the user's temporary folder is
// never named: the user, or any program of theirs, could rewrite it before the administrator runs it.
TEST_F(LinuxDesktopTest, TheWayByHandNamesNoFileTheUserCouldRewrite) {
    Platform::Linux::CLauncher launcher("/usr/bin/pkexec", "/bin/sh", m_folder + "no-helper");
    const std::string written = "/tmp/a b's/Setup.sh";
    const std::string hint = launcher.ManualLaunchHint(written);
    EXPECT_EQ(hint,
              "To install it by hand, install the package velmar-kesto4-update as the administrator, for "
              "example with this command in a terminal:\n\nsudo apt install velmar-kesto4-update\n\nIts "
              "access rule for the instrument is /usr/lib/udev/rules.d/70-velmar-kesto4.rules. Installing "
              "the driver from this program needs the package \"pkexec\" and a desktop authentication "
              "agent.");
    EXPECT_EQ(hint.find("Setup.sh"), std::string::npos);
    EXPECT_EQ(hint.find("sudo sh"), std::string::npos);
    EXPECT_EQ(
        launcher.ManualLaunchHint(""),
        "Make room in the temporary folder (TMPDIR, or /tmp) and start this program again; its installer "
        "puts the instrument's access rule into /etc/udev/rules.d/70-velmar-kesto4.rules.");
}

TEST(LinkedResourcesTest, FindsByTypeAndName) {
    static const std::uint8_t bytes[] = {1, 2, 3};
    static const Platform::ResourceEntry entries[] = {{"BIN", "#101", bytes, 3}, {"BIN", "#105", bytes, 0}};
    Platform::Linux::CLinkedResources resources({entries, 2});
    Platform::ResourceData data;
    ASSERT_TRUE(resources.Find("BIN", Platform::ResourceId(101), data));
    EXPECT_EQ(data.data, bytes);
    EXPECT_EQ(data.size, 3u);
    ASSERT_TRUE(resources.Find("BIN", "#105", data));
    EXPECT_EQ(data.size, 0u);
    EXPECT_FALSE(resources.Find("BIN", "#102", data));
    EXPECT_FALSE(resources.Find("ICON", "#101", data));
}

// Pages of the process that are resident now, as the kernel counts them.
long ResidentPages() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = -1;
    statm >> size >> resident;
    return resident;
}

std::uint64_t Sum(const std::uint8_t* data, std::size_t size) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        sum += data[i];
    }
    return sum;
}

TEST(LinkedResourcesTest, ReleaseGivesThePagesBackAndKeepsTheBytes) {
    // Read-only data of the test program itself, as the carried container is of the tool.
    constexpr std::size_t kSize = 4u << 20;
    static const std::uint8_t bytes[kSize] = {7, 1, 2, 3};
    static const Platform::ResourceEntry entries[] = {{"BIN", "#101", bytes, kSize}};
    Platform::Linux::CLinkedResources resources({entries, 1});
    Platform::ResourceData data;
    ASSERT_TRUE(resources.Find("BIN", "#101", data));
    ASSERT_EQ(Sum(data.data, data.size), 13u);
    const long before = ResidentPages();
    ASSERT_GT(before, 0);

    ASSERT_TRUE(resources.Release(data));

    const long pageSize = sysconf(_SC_PAGESIZE);
    const long givenBack = before - ResidentPages();
    // All but the two partial pages at the ends, less what the process itself took meanwhile.
    EXPECT_GE(givenBack, static_cast<long>(kSize) / pageSize - 2 - 16) << "resident pages before: " << before;
    // Read again from the program file, unchanged.
    EXPECT_EQ(Sum(data.data, data.size), 13u);
    EXPECT_GE(ResidentPages(), before - 16);
}

TEST(LinkedResourcesTest, ReleaseOfLessThanAPageTouchesNothing) {
    static const std::uint8_t bytes[] = {1, 2, 3};
    static const Platform::ResourceEntry entries[] = {{"BIN", "#101", bytes, 3}};
    Platform::Linux::CLinkedResources resources({entries, 1});
    Platform::ResourceData data;
    ASSERT_TRUE(resources.Find("BIN", "#101", data));
    EXPECT_TRUE(resources.Release(data));
    EXPECT_EQ(bytes[0] + bytes[1] + bytes[2], 6);
}

TEST(WindowActivationTest, UnknownWindowIsRefused) {
    Platform::Linux::CWindowActivation activation;
    EXPECT_FALSE(activation.BringToFront(nullptr));
}

} // namespace
