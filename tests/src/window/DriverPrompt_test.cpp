// The driver prompt half a second after start, the installer it runs, and the warning for an instrument
// held by another program.
#include "GuiTest.h"

#include "DriverTools.h"

#include <chrono>

using namespace GuiTest;
using Clock = std::chrono::steady_clock;

namespace {

// The Yes, No and missing-driver tests all expect this exact text, the blank line between its two
// sentences included.
const wxString kPromptText =
    "It is recommended that you install the latest version of the Orvane USB Driver.\n\n"
    "Do you want to start the installation now?";
const wxString kTitle = "Velmar Kesto 4 OS Update";
// The carried installer is a program on Windows and a shell script elsewhere.
#ifdef _WIN32
#define VK_INSTALLER_EXTENSION ".exe"
#else
// A macro rather than a constant, because the compiler joins it to the neighbouring literals, here
// in kInstallerPath and again in the test without a temporary folder.
#define VK_INSTALLER_EXTENSION ".sh"
#endif
// The v4.08 in the name is the version the tests pass to RunDriverInstaller. The looped tests
// expect private-1 in every turn, as each turn starts with ResetPlatform.
const std::string kInstallerPath =
    "/virtual/tmp/private-1/Orvane USB Driver v4.08 Setup" VK_INSTALLER_EXTENSION;
const std::string kConnectText = "Please connect your Velmar Kesto 4 to the USB port.";
// Serves twice: as the status label to compare with, and as the text to look for after "message: "
// in the captured diagnostics.
const std::string kInstrumentOS = "Your current OS is v1.43, build 12.";

// The driver check runs once, this long after the window was built.
constexpr int kPromptDelayMs = 500;

// Only driverInstalled differs from the defaults; the tests that call ResetPlatform() without
// options rely on the driver being present.
CVirtualAppPlatform::Options WithoutDriver() {
    CVirtualAppPlatform::Options options;
    options.driverInstalled = false;
    return options;
}

// A message box that also notes when it came up.
class CExpectTimedBox : public CExpectMessageBox {
public:
    // The box keeps a reference to the caller's variable, so that variable must outlive the dialog
    // block.
    CExpectTimedBox(const wxString& message, const wxString& caption, int answer, Clock::time_point& shown)
        : CExpectMessageBox(message, caption, answer, wxICON_INFORMATION), m_shown(shown) {}

protected:
    // The time is taken before the base class deals with the box, so its work does not count into
    // the measured delay.
    int OnInvoked(wxMessageDialog* dialog) const override {
        m_shown = Clock::now();
        return CExpectMessageBox::OnInvoked(dialog);
    }

private:
    // A reference member may be written through in the const OnInvoked, which a plain time_point
    // member would not allow.
    Clock::time_point& m_shown;
};

// There is no SetUp here: each test calls ResetPlatform itself, with or without a driver, before
// it opens the window.
class DriverPromptTest : public CWindowTest {};

TEST_F(DriverPromptTest, PromptComesHalfASecondAfterStartWhenNoDriverIsInstalled) {
    ResetPlatform(WithoutDriver());
    // The zero time point means "not shown yet"; the waiting loop ends as soon as OnInvoked has
    // replaced it.
    Clock::time_point shown{};
    std::shared_ptr<const DriverCheckSeen> check;
    // Taken before the window is built, so the measured span also holds the building time: with 80
    // ms of building, a 500 ms timer gives about 580 ms. That is why only a lower bound is checked
    // on the clock, and the exact delay on the recorded interval.
    const Clock::time_point start = Clock::now();

    // The wait has to stay inside the block, because the expected box is answered only while the
    // block runs.
    wxTEST_DIALOG(
        {
            CImageTransferFrame& frame = OpenWindow();
            check = WatchDriverCheck(frame);
            ASSERT_TRUE(RunUntil([&] { return shown != Clock::time_point{}; }));
            EXPECT_EQ(Label(StatusText(frame)), kConnectText);
        },
        CExpectTimedBox(kPromptText, kTitle, wxID_NO, shown));

    // The prompt came from the driver check's one-shot timer of half a second, and not before it.
    ASSERT_TRUE(check->fired);
    EXPECT_EQ(check->interval, kPromptDelayMs);
    EXPECT_TRUE(check->oneShot);
    EXPECT_GE(shown - start, std::chrono::milliseconds(kPromptDelayMs));
    // No: nothing is written or started.
    EXPECT_TRUE(Current().desktop.launcher.launches.empty());
    EXPECT_TRUE(Current().desktop.tempFolder.files.empty());
}

TEST_F(DriverPromptTest, NoPromptWhenTheCarriedDriverIsInstalled) {
    ResetPlatform();

    CImageTransferFrame& frame = OpenWindow();
    // Waiting for the check to fire gives the test its meaning: without it the test could end
    // within the half second and pass although no check had run.
    const std::shared_ptr<const DriverCheckSeen> check = WatchDriverCheck(frame);
    // A prompt would come from the check itself and fail the test as an unexpected dialog.
    ASSERT_TRUE(RunUntil([&] { return check->fired; }));
    EXPECT_EQ(check->interval, kPromptDelayMs);

    EXPECT_TRUE(Current().desktop.launcher.launches.empty());
    EXPECT_TRUE(Current().desktop.tempFolder.files.empty());
}

// The administrator's policy NoDriverOffer=1 (IT deploys the driver): no user is asked, though the
// driver is missing.
TEST_F(DriverPromptTest, NoPromptWhenThePolicyStopsTheDriverOffer) {
    CVirtualAppPlatform& platform = ResetPlatform(WithoutDriver());
    // Set before the window opens, so that the policy is in force when the check fires.
    platform.desktop.policies.values[Platform::kPolicyNoDriverOffer] = 1;

    CImageTransferFrame& frame = OpenWindow();
    const std::shared_ptr<const DriverCheckSeen> check = WatchDriverCheck(frame);
    // A prompt would fail the test as an unexpected dialog.
    ASSERT_TRUE(RunUntil([&] { return check->fired; }));
    EXPECT_TRUE(Current().desktop.launcher.launches.empty());
    EXPECT_TRUE(Current().desktop.tempFolder.files.empty());
}

TEST_F(DriverPromptTest, NoLeavesTheInstrumentConnectionUntouched) {
    CVirtualAppPlatform& platform = ResetPlatform(WithoutDriver());
    platform.PlugInstrument();
    Clock::time_point shown{};

    // Once set, shown stays set, so waiting for the prompt first works whether the connection is
    // made before or after it.
    wxTEST_DIALOG(
        {
            CImageTransferFrame& frame = OpenWindow();
            ASSERT_TRUE(RunUntil([&] { return shown != Clock::time_point{}; }));
            ASSERT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }));
            EXPECT_EQ(Label(StatusText(frame)), kInstrumentOS);
        },
        CExpectTimedBox(kPromptText, kTitle, wxID_NO, shown));

    // The button alone would not tell a kept connection from a closed one, so the virtual USB is
    // asked whether the instrument's path is still open.
    EXPECT_TRUE(platform.usb->IsOpen(CVirtualAppPlatform::kInstrumentPath));
}

TEST_F(DriverPromptTest, YesReleasesUSBRunsTheInstallerAndConnectsAgain) {
    CVirtualAppPlatform& platform = ResetPlatform(WithoutDriver());
    platform.PlugInstrument();
    // Starts as true so that a launcher that never calls onRun fails the check below instead of
    // passing it.
    bool openWhileInstalling = true;
    // Called while the installer "runs": it first samples whether the instrument is still open,
    // then installs the package, so that the version check afterwards finds a driver. It captures
    // locals by reference and must not be called after the test has ended.
    platform.desktop.launcher.onRun = [&](const Platform::Virtual::LaunchRecord&) {
        openWhileInstalling = platform.usb->IsOpen(CVirtualAppPlatform::kInstrumentPath);
        platform.InstallDriverPackage();
    };
    Clock::time_point shown{};

    // The capture spans the first connection, the installer and the second connection, and is read
    // only after the last wait, so that the messages of the reconnection are in it.
    testing::internal::CaptureStderr();
    // A pointer, because the window is opened inside the dialog block but still needed after it.
    CImageTransferFrame* frame = nullptr;
    wxTEST_DIALOG(
        {
            frame = &OpenWindow();
            // Connected before the prompt comes, so that the prompt has a connection to release.
            ASSERT_TRUE(RunUntil([&] { return UpdateButton(*frame)->IsEnabled(); }));
            ASSERT_TRUE(RunUntil([&] { return shown != Clock::time_point{}; }));
        },
        CExpectTimedBox(kPromptText, kTitle, wxID_YES, shown));
    ASSERT_TRUE(RunUntil([&] { return UpdateButton(*frame)->IsEnabled(); }));
    const std::string diagnostics = testing::internal::GetCapturedStderr();

    // The installer ran elevated, from its own private folder, and was waited for.
    Platform::Virtual::CDesktop& desktop = platform.desktop;
    // An assertion that stops the test, since the next lines index the first launch.
    ASSERT_EQ(desktop.launcher.launches.size(), 1u);
    EXPECT_EQ(desktop.launcher.launches[0].program, kInstallerPath);
    EXPECT_EQ(desktop.launcher.launches[0].workingFolder, "/virtual/tmp/private-1/");
    EXPECT_TRUE(desktop.launcher.launches[0].waited);
    EXPECT_FALSE(openWhileInstalling) << "the instrument must be released while the installer runs";

    // New USB objects and a new engine read the versions again.
    EXPECT_EQ(Label(StatusText(*frame)), kInstrumentOS);
    // Each search starts where the previous one hit, which proves the order as well as the
    // presence. The connection texts can also stand before "ended", from the first connection, and
    // a search from the beginning would accept those. If one text is missing, the later searches
    // start at npos and fail too.
    const std::size_t ended = diagnostics.find("driver installer: ended");
    const std::size_t connectAgain = diagnostics.find("message: " + kConnectText, ended);
    const std::size_t versionsAgain = diagnostics.find("message: " + kInstrumentOS, connectAgain);
    EXPECT_NE(ended, std::string::npos) << diagnostics;
    EXPECT_NE(connectAgain, std::string::npos) << diagnostics;
    EXPECT_NE(versionsAgain, std::string::npos) << diagnostics;

    // The installed package satisfies the next check.
    EXPECT_EQ(OrvaneWinUSBVersionCheck(L"09/03/2024"), 2u);
}

// A message box that notes that it came up.
class CExpectNotedBox : public CExpectMessageBox {
public:
    // Unlike CExpectTimedBox this takes the icon from the caller, since the test expects an
    // information box and then a warning.
    CExpectNotedBox(const wxString& message, const wxString& caption, int answer, long icon, bool& shown)
        : CExpectMessageBox(message, caption, answer, icon), m_shown(shown) {}

protected:
    // The flag is what the test's waiting loop looks at; it is set through the reference, as the
    // method is const.
    int OnInvoked(wxMessageDialog* dialog) const override {
        m_shown = true;
        return CExpectMessageBox::OnInvoked(dialog);
    }

private:
    bool& m_shown;
};

// The installer ran, yet the version check still finds no driver (the system refused the package): the
// prompt's second showing tells the way by hand instead of asking the same question again; when the
// installer did install the driver, nothing more is shown.
TEST_F(DriverPromptTest, AnInstallerThatLeftTheDriverMissingIsFollowedByTheWayByHand) {
    CVirtualAppPlatform& platform = ResetPlatform(WithoutDriver());
    // The launch succeeds but InstallDriverPackage is not called, so the driver is still missing
    // when the installer has ended.
    platform.desktop.launcher.onRun = [](const Platform::Virtual::LaunchRecord&) {};
    bool asked = false;
    bool told = false;
    // The boxes are expected in the order given: the question, answered Yes, then the warning.
    // Waiting for the second is enough, and asked is checked afterwards.
    wxTEST_DIALOG(
        {
            OpenWindow();
            ASSERT_TRUE(RunUntil([&] { return told; }));
        },
        CExpectNotedBox(kPromptText, kTitle, wxID_YES, wxICON_INFORMATION, asked),
        CExpectNotedBox("The Orvane USB Driver is still not installed.\n\nInstall the driver by hand.",
                        kTitle, wxID_OK, wxICON_WARNING, told));
    EXPECT_TRUE(asked);
    ASSERT_EQ(platform.desktop.launcher.launches.size(), 1u);
    EXPECT_TRUE(platform.desktop.launcher.launches[0].waited);
}

TEST_F(DriverPromptTest, WrittenInstallerIsTheResourceByteForByte) {
    CVirtualAppPlatform& platform = ResetPlatform();
    CImageTransferFrame& frame = OpenWindow();

    // Called directly, without the prompt, so the test can run with the driver already installed.
    frame.RunDriverInstaller("4.08");

    Platform::ResourceData installer;
    ASSERT_TRUE(platform.desktop.resources.Find("BIN", "#105", installer));
    // An empty resource would equal an empty file, and the comparison below would then prove
    // nothing.
    ASSERT_GT(installer.size, 0u);
    const auto& files = platform.desktop.tempFolder.files;
    // Checked first because at() throws when the path is not among the files.
    ASSERT_EQ(files.count(kInstallerPath), 1u);
    EXPECT_EQ(files.at(kInstallerPath),
              std::vector<std::uint8_t>(installer.data, installer.data + installer.size));
    ASSERT_EQ(platform.desktop.tempFolder.folders.size(), 1u);
}

TEST_F(DriverPromptTest, InstallerFailuresStartNothingOrWaitForNothing) {
    // The waited field is read only when a launch is expected; for a case with no launches its
    // value has no effect.
    struct Case {
        const char* name;
        std::function<void(CVirtualAppPlatform&)> arrange;
        std::size_t launches;
        bool waited;
    };
    // A refused elevation still leaves one launch record, though not a waited one, while a missing
    // resource stops before the launcher. Neither case expects a box: refuseElevation stands here
    // without a launchFailure text, whereas the table in the next test sets both and expects the
    // warning.
    const std::vector<Case> cases = {
        {"resource missing", [](CVirtualAppPlatform& p) { p.desktop.resources.Remove("BIN", "#105"); }, 0,
         false},
        {"elevation refused", [](CVirtualAppPlatform& p) { p.desktop.launcher.refuseElevation = true; }, 1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new platform for each case, so that the faults and launch records of the previous one
        // do not carry over; arrange must follow it and come before the window opens.
        CVirtualAppPlatform& platform = ResetPlatform();
        c.arrange(platform);
        CImageTransferFrame& frame = OpenWindow();

        frame.RunDriverInstaller("4.08");

        ASSERT_EQ(platform.desktop.launcher.launches.size(), c.launches);
        if (c.launches > 0) {
            EXPECT_EQ(platform.desktop.launcher.launches[0].waited, c.waited);
        }
    }
}

// An installer that never ran is not passed over in silence: the user learns why, and how to install
// the driver by hand.
TEST_F(DriverPromptTest, AnInstallerThatDidNotRunIsReportedWithTheWayToInstallItByHand) {
    // The last two fields have defaults, so a row may leave them out: "consent cancelled" gets one
    // launch and the full installer path as its hint.
    struct Case {
        const char* name;
        std::function<void(CVirtualAppPlatform&)> arrange;
        bool waited;
        std::string why;
        std::size_t launches = 1;
        std::string hintFor = kInstallerPath;
    };
    // The first two cases end before there is a file to point to, hence no launch and an empty
    // hint. With "consent cancelled" the launch was made and waited for, yet the installer did not
    // run, so waited is true and the reason comes from notRunReason.
    const std::vector<Case> cases = {
        {"no private folder", [](CVirtualAppPlatform& p) { p.desktop.tempFolder.failCreateFolder = true; },
         false, "no private temporary folder could be made for the installer", 0, ""},
        {"file not written", [](CVirtualAppPlatform& p) { p.desktop.tempFolder.failWrite = true; }, false,
         "the installer could not be written to " + kInstallerPath, 0, ""},
        {"elevation program missing",
         [](CVirtualAppPlatform& p) {
             p.desktop.launcher.refuseElevation = true;
             p.desktop.launcher.launchFailure = "pkexec is not installed";
         },
         false, "pkexec is not installed"},
        {"consent cancelled",
         [](CVirtualAppPlatform& p) { p.desktop.launcher.notRunReason = "the request was cancelled"; }, true,
         "the request was cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVirtualAppPlatform& platform = ResetPlatform();
        c.arrange(platform);
        CImageTransferFrame& frame = OpenWindow();

        // For the cancelled request the text reads "... was not installed: the request was
        // cancelled.", a blank line, then "By hand: " and the value of kInstallerPath.
        wxTEST_DIALOG({ frame.RunDriverInstaller("4.08"); },
                      CExpectMessageBox("The Orvane USB Driver was not installed: " + c.why +
                                            ".\n\nBy hand: " + c.hintFor,
                                        kTitle, wxID_OK, wxICON_WARNING));

        ASSERT_EQ(platform.desktop.launcher.launches.size(), c.launches);
        if (c.launches > 0) {
            EXPECT_EQ(platform.desktop.launcher.launches[0].waited, c.waited);
        }
    }
}

TEST_F(DriverPromptTest, WithoutTemporaryFolderTheInstallerGoesIntoAPrivateFolderHere) {
    CVirtualAppPlatform& platform = ResetPlatform();
    platform.desktop.tempFolder.failTempPath = true;
    CImageTransferFrame& frame = OpenWindow();

    frame.RunDriverInstaller("4.08");

    ASSERT_EQ(platform.desktop.launcher.launches.size(), 1u);
    // The path is relative: without the /virtual/tmp/ in front, the private folder lies in the
    // current folder.
    EXPECT_EQ(platform.desktop.launcher.launches[0].program,
              "private-1/Orvane USB Driver v4.08 Setup" VK_INSTALLER_EXTENSION);
}

TEST_F(DriverPromptTest, InstrumentHeldByAnotherProgramRaisesTheWarning) {
    CVirtualAppPlatform& platform = ResetPlatform();
    // The fault is set before the instrument is plugged in, so the first attempt to reach it
    // already meets it.
    platform.usb->Locked([&] { platform.instrument->Instrument().faults().heldByOtherProgram = true; });
    platform.PlugInstrument();
    bool warned = false;

    struct CExpectWarning : CExpectMessageBox {
        // The adjacent literals join without a separator, so each piece has to bring its own space
        // at the seam.
        CExpectWarning(bool& flag)
            : CExpectMessageBox(
                  "Unable to contact the Velmar Kesto 4 connected to the USB-port. The instrument appears to "
                  "be "
                  "in use by another application.\n\nPlease make sure that you have no other Velmar "
                  "applications running, then re-connect instrument or restart this application.",
                  "Unable To Contact Velmar Kesto 4", wxID_OK, wxICON_WARNING),
              m_flag(flag) {}
        // Sets the flag that ends the wait in the test; without it the loop could not tell that
        // the warning came up.
        int OnInvoked(wxMessageDialog* dialog) const override {
            m_flag = true;
            return CExpectMessageBox::OnInvoked(dialog);
        }
        bool& m_flag;
    };

    // The button must stay disabled after the warning, as no connection was made that an update
    // could use.
    wxTEST_DIALOG(
        {
            CImageTransferFrame& frame = OpenWindow();
            EXPECT_TRUE(RunUntil([&] { return warned; }));
            EXPECT_FALSE(UpdateButton(frame)->IsEnabled());
        },
        CExpectWarning(warned));
}

} // namespace
