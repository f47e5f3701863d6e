// Closing the window: a question only while an update runs.
#include "GuiTest.h"

using namespace GuiTest;

namespace {

// Checks when closing the window asks for confirmation and what the answer does. The tests set a
// fault on the instrument where they need one, start an update with the button, close the frame
// and then run the event loop, since the window goes away some time after Close() returns. Idle
// and failed updates must close without a dialog; a busy one must ask.
const wxString kQuitText = "Update is in progress. Are you sure you want to quit?";
const wxString kQuitCaption = "Velmar Update Tool";

class CloseTest : public CWindowTest {
protected:
    void SetUp() override { ResetPlatform(); }

    // A window in the middle of an update: the instrument never returns from its reboot into the update
    // image, so the engine stays busy.
    CImageTransferFrame& BusyWindow() {
        // The fault has to be in place before the press below, because the update then asks for
        // the reboot.
        Current().usb->Locked([] { Current().instrument->Instrument().faults().ignoreReboot = true; });
        CImageTransferFrame& frame = OpenWindow();
        Current().PlugInstrument();
        EXPECT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }));
        Press(*UpdateButton(frame));
        // The engine is busy from the press on; let it reach the reboot request that never ends.
        RunFor(std::chrono::milliseconds(200));
        return frame;
    }
};

TEST_F(CloseTest, CloseWhileIdleAsksNothing) {
    CImageTransferFrame& frame = OpenWindow();
    {
        CModalHook noDialog;
        EXPECT_TRUE(frame.Close());
        noDialog.CheckUnmetExpectations();
    }
    EXPECT_TRUE(RunUntil([this] { return WindowGone(); }));
}

TEST_F(CloseTest, CloseWhileBusyAndNoKeepsTheWindow) {
    CImageTransferFrame& frame = BusyWindow();

    // Starts as true, so the check below passes only if Close() itself returned false.
    bool closed = true;
    wxTEST_DIALOG(closed = frame.Close(), CExpectMessageBox(kQuitText, kQuitCaption, wxID_NO));

    EXPECT_FALSE(closed) << "the close request must be vetoed";
    // Close() destroys a window later, from the event loop, so a check without this pause could
    // miss a window that is on its way out.
    RunFor(std::chrono::milliseconds(100));
    ASSERT_FALSE(WindowGone());
    EXPECT_TRUE(frame.IsShown());
}

TEST_F(CloseTest, CloseWhileBusyAndYesCloses) {
    CImageTransferFrame& frame = BusyWindow();

    wxTEST_DIALOG(frame.Close(), CExpectMessageBox(kQuitText, kQuitCaption, wxID_YES));

    EXPECT_TRUE(RunUntil([this] { return WindowGone(); }));
}

TEST_F(CloseTest, ForcedCloseWhileBusyAndNoStillCloses) {
    CImageTransferFrame& frame = BusyWindow();

    // Close(true) sends a close event that cannot be vetoed: the question still comes up, but No
    // cannot keep the window.
    wxTEST_DIALOG(frame.Close(true), CExpectMessageBox(kQuitText, kQuitCaption, wxID_NO));

    EXPECT_TRUE(RunUntil([this] { return WindowGone(); }));
}

TEST_F(CloseTest, CloseAfterAFailedUpdateAsksNothing) {
    // This update ends by itself with an error, unlike the one in BusyWindow().
    Current().usb->Locked([] { Current().instrument->Instrument().faults().stayInOsAfterReboot = true; });
    CImageTransferFrame& frame = OpenWindow();
    Current().PlugInstrument();
    ASSERT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }));
    Press(*UpdateButton(frame));
    ASSERT_TRUE(RunUntil([&] {
        return Label(StatusText(frame)) == "ERROR: Synth is still not in update mode after reboot.";
    })) << Label(StatusText(frame));
    RunFor(std::chrono::milliseconds(100));

    {
        CModalHook noDialog;
        frame.Close();
        noDialog.CheckUnmetExpectations();
    }
    EXPECT_TRUE(RunUntil([this] { return WindowGone(); }));
}

} // namespace
