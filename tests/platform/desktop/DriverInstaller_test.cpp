// The carried driver installer, run in a sandbox: it installs the access rule and records the driver
// package so that the next version check is satisfied.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

class DriverInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vk-installer-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        for (const char* dir : {"/bin", "/rules", "/store"}) {
            ASSERT_EQ(mkdir((m_root + dir).c_str(), 0700), 0);
        }
        // The script as carried, with its system folders moved into the sandbox and stand-ins for the
        // programs that need the administrator.
        std::string script = ReadFile(VK_DRIVER_INSTALLER_SCRIPT);
        Replace(script, "rules_dir=/etc/udev/rules.d", "rules_dir=" + m_root + "/rules");
        Replace(script, "store_dir='/var/lib/velmar-drivers/inf'", "store_dir='" + m_root + "/store'");
        Replace(script, "PATH=/usr/sbin", "PATH=" + m_root + "/bin:/usr/sbin");
        WriteFile(m_root + "/installer.sh", script, 0700);
        WriteFile(m_root + "/bin/udevadm", "#!/bin/sh\necho \"$*\" >> '" + m_root + "/udevadm.log'\n", 0700);
        SetUser(0);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    void SetUser(int id) {
        WriteFile(m_root + "/bin/id", "#!/bin/sh\necho " + std::to_string(id) + "\n", 0700);
    }
    int Run() { return std::system(("'" + m_root + "/installer.sh' >/dev/null 2>&1").c_str()); }
    // As the elevated shell gets it without the package: the script on standard input of "sh -s".
    int RunFromPipe() {
        return std::system(("cat '" + m_root + "/installer.sh' | /bin/sh -s >/dev/null 2>&1").c_str());
    }

    std::string m_root;
};

TEST_F(DriverInstallerTest, InstallsTheRuleAndRecordsThePackage) {
    ASSERT_EQ(Run(), 0);

    // Byte for byte, carriage returns included: the package's maintainer scripts recognise the installer's
    // copy in the store only by its content.
    EXPECT_EQ(ReadFile(m_root + "/rules/70-velmar-kesto4.rules"),
              ReadFile(VK_SOURCE_DIR "/resources/driver/70-velmar-kesto4.rules"));
    const std::string inf = ReadFile(VK_SOURCE_DIR "/resources/driver/orvanewinusb.inf");
    ASSERT_NE(inf.find("\r\n"), std::string::npos) << "the carried INF has Windows line ends";
    EXPECT_EQ(ReadFile(m_root + "/store/oem0.inf"), inf);
    EXPECT_EQ(ReadFile(m_root + "/store/oem0.origin"), "orvanewinusb.inf\n");
    // The rules are applied before the installer ends: the tool opens the instrument right after it.
    EXPECT_EQ(ReadFile(m_root + "/udevadm.log"),
              "control --reload-rules\ntrigger --settle --action=change --subsystem-match=usb "
              "--attr-match=idVendor=2a4d\n");
}

TEST_F(DriverInstallerTest, RunningAgainReplacesTheEarlierCopy) {
    WriteFile(m_root + "/store/oem0.inf", "other package");
    WriteFile(m_root + "/store/oem0.origin", "orvane.inf\n");

    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(Run(), 0);

    EXPECT_EQ(ReadFile(m_root + "/store/oem0.inf"), "other package");
    EXPECT_EQ(ReadFile(m_root + "/store/oem1.origin"), "orvanewinusb.inf\n");
    EXPECT_NE(access((m_root + "/store/oem2.inf").c_str(), F_OK), 0);
}

// Read from a pipe, the shell must get the whole script although commands inside read their own input.
TEST_F(DriverInstallerTest, RunsWholeFromStandardInput) {
    ASSERT_EQ(RunFromPipe(), 0);
    EXPECT_EQ(ReadFile(m_root + "/store/oem0.inf"),
              ReadFile(VK_SOURCE_DIR "/resources/driver/orvanewinusb.inf"));
    EXPECT_EQ(ReadFile(m_root + "/store/oem0.origin"), "orvanewinusb.inf\n");
}

// The attack: root's shell reads the installer from a pipe that holds more after it. The shell ends with
// the installer and runs nothing of what follows.
TEST_F(DriverInstallerTest, RootsShellEndsWithTheInstallerWhateverFollowsOnItsInput) {
    const std::string after = m_root + "/read-after-the-installer";
    const int status = std::system(("{ cat '" + m_root + "/installer.sh'; echo \"touch '" + after +
                                    "'\"; } | /bin/sh -s >/dev/null 2>&1")
                                       .c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(m_root + "/store/oem0.origin"), "orvanewinusb.inf\n");
    EXPECT_NE(access(after.c_str(), F_OK), 0) << "the shell ran a command after the installer";
}

// A failing step ends the installer with a status that cannot be mistaken for pkexec's refusals (126,
// 127), also when the step itself ended so.
TEST_F(DriverInstallerTest, AFailureIsNeverReadAsARefusedConsent) {
    struct Case {
        const char* what;
        std::string udevadm;
    };
    const Case cases[] = {
        {"the store cannot be made", ""},
        {"a step ends with 127", "#!/bin/sh\nexit 127\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_root + "/store");
        if (c.udevadm.empty()) {
            std::ofstream(m_root + "/store").close();
        } else {
            // Without "|| true" the shell's errexit would take the step's own status.
            std::string script = ReadFile(m_root + "/installer.sh");
            Replace(script, "udevadm control --reload-rules || true", "udevadm control --reload-rules");
            WriteFile(m_root + "/installer.sh", script, 0700);
            WriteFile(m_root + "/bin/udevadm", c.udevadm, 0700);
        }
        for (const int status : {Run(), RunFromPipe()}) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_NE(WEXITSTATUS(status), 0);
            EXPECT_NE(WEXITSTATUS(status), 126);
            EXPECT_NE(WEXITSTATUS(status), 127);
        }
    }
}

TEST_F(DriverInstallerTest, RefusesToRunWithoutTheAdministrator) {
    SetUser(1000);

    EXPECT_NE(Run(), 0);

    EXPECT_NE(access((m_root + "/store/oem0.inf").c_str(), F_OK), 0);
}

} // namespace
