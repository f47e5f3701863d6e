// A whole update driven through the window on the virtual instrument.
#include "GuiTest.h"

#include "platform/ExecutionState.h"

#include <algorithm>

using namespace GuiTest;

namespace {

const std::string kInstrumentOS = "Your current OS is v1.43, build 12.";
const std::string kUpdatedOS = "Your current OS is v1.44.";
const std::string kSuccess = "Update completed successfully.";

constexpr std::uint32_t kKeepAwake = Platform::kExecutionContinuous | Platform::kExecutionSystemRequired;
constexpr std::uint32_t kMaySleep = Platform::kExecutionContinuous;

class UpdateTest : public CWindowTest {
protected:
    void SetUp() override { ResetPlatform(); }

    // Plugs the instrument in and waits until its versions are read and Update is offered.
    void ConnectAndWait(CImageTransferFrame& frame, const std::string& expected) {
        Current().PlugInstrument();
        ASSERT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }))
            << "status: " << Label(StatusText(frame));
        EXPECT_EQ(Label(StatusText(frame)), expected);
    }

    // Presses the button and waits for the verified success; the button must stay disabled until then.
    void UpdateAndWait(CImageTransferFrame& frame) {
        wxButton& button = *UpdateButton(frame);
        Press(button);
        EXPECT_FALSE(button.IsEnabled()) << "the button must be disabled at once";
        bool enabledEarly = false;
        ASSERT_TRUE(RunUntil([&] {
            const bool done = Label(StatusText(frame)) == kSuccess;
            enabledEarly = enabledEarly || (!done && button.IsEnabled());
            return done;
        })) << "status: "
            << Label(StatusText(frame));
        EXPECT_FALSE(enabledEarly) << "the button was enabled during the update";
    }
};

TEST_F(UpdateTest, UpdateEndsWithDoneAndDoneClosesTheWindow) {
    CImageTransferFrame& frame = OpenWindow();
    ConnectAndWait(frame, kInstrumentOS);
    EXPECT_EQ(Label(UpdateButton(frame)), "Update");

    UpdateAndWait(frame);

    wxButton& button = *UpdateButton(frame);
    EXPECT_EQ(Label(&button), "Done");
    EXPECT_TRUE(button.IsEnabled());
    EXPECT_EQ(ProgressBar(frame)->GetValue(), 100);
    Current().usb->Locked([] {
        EXPECT_EQ(Current().instrument->Instrument().Image(KestoSim::ImageType::OS).version, 144);
        EXPECT_EQ(Current().instrument->Instrument().Image(KestoSim::ImageType::OS).build, 2808);
    });
    // Sleep was prevented from the press until the verified success.
    const std::vector<std::uint32_t> requests = Current().usb->ExecutionStateRequests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2], kKeepAwake);
    EXPECT_EQ(requests.back(), kMaySleep);

    Press(button);
    EXPECT_TRUE(RunUntil([this] { return WindowGone(); }));
}

// The window tells the user not to unplug or switch off the instrument for exactly the time that doing so
// would leave it in its update image: from the reboot into that image until the new OS is verified, or
// until the update has failed. The status line keeps its own texts meanwhile.
TEST_F(UpdateTest, TheUnplugNoticeIsShownFromTheRebootUntilTheUpdateHasEnded) {
    const std::string notice =
        "Do not unplug the Velmar Kesto 4 or switch it off until the update is completed.";
    struct Case {
        const char* name;
        bool stayInOs; // the instrument comes back from the reboot still in its OS: the update fails
        std::string end;
    };
    const Case cases[] = {
        {"verified", false, kSuccess},
        {"failed", true, "ERROR: Synth is still not in update mode after reboot."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetPlatform();
        Current().usb->Locked(
            [&c] { Current().instrument->Instrument().faults().stayInOsAfterReboot = c.stayInOs; });
        CImageTransferFrame& frame = OpenWindow();
        ConnectAndWait(frame, kInstrumentOS);
        wxStaticText* text = UnplugText(frame);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(Label(text), "") << "nothing is at risk before the update";
        std::vector<std::string> statusesWithNotice;
        std::string seenNotice;
        Press(*UpdateButton(frame));
        ASSERT_TRUE(RunUntil([&] {
            const std::string status = Label(StatusText(frame));
            if (!Label(text).empty()) {
                seenNotice = Label(text);
            }
            if (!Label(text).empty() && (statusesWithNotice.empty() || statusesWithNotice.back() != status)) {
                statusesWithNotice.push_back(status);
            }
            return status == c.end;
        })) << Label(StatusText(frame));
        RunPending();
        EXPECT_EQ(Label(text), "") << "the notice outlived the update";
        ASSERT_FALSE(statusesWithNotice.empty());
        // From the reboot request on: the instrument's leaving is already under the notice.
        EXPECT_EQ(
            std::count(statusesWithNotice.begin(), statusesWithNotice.end(), "Rebooting to update mode..."),
            1);
        EXPECT_EQ(seenNotice, notice);
        EXPECT_EQ(std::count(statusesWithNotice.begin(), statusesWithNotice.end(), "Sending update..."),
                  c.stayInOs ? 0 : 1);
        frame.Destroy();
        RunUntil([this] { return WindowGone(); });
    }
}

TEST_F(UpdateTest, UnplugAfterSuccessTurnsDoneIntoSendWhichStartsAnotherUpdate) {
    CImageTransferFrame& frame = OpenWindow();
    ConnectAndWait(frame, kInstrumentOS);
    UpdateAndWait(frame);
    wxButton& button = *UpdateButton(frame);
    ASSERT_EQ(Label(&button), "Done");

    Current().UnplugInstrument();
    ASSERT_TRUE(RunUntil([&] { return !button.IsEnabled(); }));
    EXPECT_EQ(Label(&button), "Send");

    ConnectAndWait(frame, kUpdatedOS);
    EXPECT_EQ(Label(&button), "Send");

    UpdateAndWait(frame);
    EXPECT_EQ(Label(&button), "Done");
    EXPECT_TRUE(button.IsEnabled());
}

TEST_F(UpdateTest, ProgressAndStepsAreShownWhileTheUpdateRuns) {
    CImageTransferFrame& frame = OpenWindow();
    ConnectAndWait(frame, kInstrumentOS);

    Press(*UpdateButton(frame));
    std::vector<std::string> statuses;
    int highestProgress = 0;
    bool progressBetween = false;
    ASSERT_TRUE(RunUntil([&] {
        const std::string status = Label(StatusText(frame));
        if (statuses.empty() || statuses.back() != status) {
            statuses.push_back(status);
        }
        const int progress = ProgressBar(frame)->GetValue();
        progressBetween = progressBetween || (progress > 0 && progress < 100);
        highestProgress = std::max(highestProgress, progress);
        return status == kSuccess;
    }));
    EXPECT_TRUE(progressBetween) << "the progress bar never showed a step between 0 and 100";
    EXPECT_EQ(highestProgress, 100);
    const auto seen = [&](const std::string& text) {
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    };
    EXPECT_TRUE(seen("Rebooting to update mode..."));
    EXPECT_TRUE(seen("Waiting for reboot to complete..."));
}

TEST_F(UpdateTest, UpdateWithoutOSResourceFailsItsContainerCheck) {
    Current().desktop.resources.Remove("BIN", "#101");
    CImageTransferFrame& frame = OpenWindow();
    ConnectAndWait(frame, kInstrumentOS);
    EXPECT_EQ(Label(OSVersionText(frame)), "v6.66");

    Press(*UpdateButton(frame));

    EXPECT_EQ(Label(StatusText(frame)), "ERROR: CAB-file header is invalid.");
    // Nothing that is still pending enables it again.
    RunPending();
    EXPECT_FALSE(UpdateButton(frame)->IsEnabled());
}

} // namespace
