// The window as the tool starts: title, texts, button, and the application's start-up.
#include "GuiTest.h"

#include "platform/virtual/VirtualDesktop.h"

using namespace GuiTest;

namespace {

// Checks the window as it stands before any instrument is connected, by two routes. OpenWindow
// builds it directly for the tests of its texts and style, while App().OnInit() goes through the
// application's own start, which also shows the window and brings it to the front. The fixture
// resets the platform first, so a test can still remove a resource before either route reads it.
const std::string kConnectText = "Please connect your Velmar Kesto 4 to the USB port.";

class StartUpTest : public CWindowTest {
protected:
    void SetUp() override { ResetPlatform(); }
};

TEST_F(StartUpTest, WithoutInstrumentAsksForItWithTheButtonDisabled) {
    CImageTransferFrame& frame = OpenWindow();
    // Watching begins before RunUntil pumps events, so that the timer's firing is not missed.
    const std::shared_ptr<const DriverCheckSeen> check = WatchDriverCheck(frame);

    EXPECT_EQ(Label(&frame), "Velmar Kesto 4 OS Update");
    EXPECT_EQ(Label(StatusText(frame)), kConnectText);
    ASSERT_NE(UpdateButton(frame), nullptr);
    EXPECT_FALSE(UpdateButton(frame)->IsEnabled());
    EXPECT_EQ(Label(UpdateButton(frame)), "Update");
    EXPECT_EQ(Label(OSVersionText(frame)), "v1.44");
    EXPECT_EQ(Label(BuildText(frame)), "b245");
    // The null check has to stop the test, because the next line dereferences the bar.
    ASSERT_NE(ProgressBar(frame), nullptr);
    EXPECT_EQ(ProgressBar(frame)->GetValue(), 0);

    // Nothing changes while no instrument comes, the driver check included.
    ASSERT_TRUE(RunUntil([&] { return check->fired; }));
    EXPECT_EQ(Label(StatusText(frame)), kConnectText);
    EXPECT_FALSE(UpdateButton(frame)->IsEnabled());
}

TEST_F(StartUpTest, WindowIsAFixedDialogSizedByItsLayout) {
    CImageTransferFrame& frame = OpenWindow();

    EXPECT_EQ(frame.GetName(), "dialog");
    EXPECT_FALSE(frame.HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(frame.HasFlag(wxMINIMIZE_BOX));
    EXPECT_FALSE(frame.HasFlag(wxMAXIMIZE_BOX));
    EXPECT_TRUE(frame.HasFlag(wxCLOSE_BOX));
    // The logo alone is 499 pixels wide.
    EXPECT_GE(frame.GetClientSize().GetWidth(), 499);
#ifdef __WXMSW__
    // A Windows top level's best size includes its frame and caption.
    EXPECT_EQ(frame.GetSize(), frame.GetBestSize());
#else
    // Elsewhere the best size covers the client area only, so it is compared without frame and
    // caption.
    EXPECT_EQ(frame.GetClientSize(), frame.GetBestSize());
#endif
    EXPECT_FALSE(frame.GetIcons().IsEmpty());
}

TEST_F(StartUpTest, ApplicationStartShowsTheWindowInFront) {
    CVirtualAppPlatform& platform = Current();

    // wxWidgets ends a program whose OnInit returns false, so true means that the tool would go on
    // to its event loop.
    EXPECT_TRUE(App().OnInit());

    CImageTransferFrame* frame = App().GetMainWindow();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(App().GetTopWindow(), frame);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(wxTheApp->GetAppName(), "Velmar Kesto 4 OS Update");
    EXPECT_EQ(wxTheApp->GetVendorName(), "Orvane");
    // Exactly one request to raise a window, and below it must be for the main window's native
    // handle.
    ASSERT_EQ(platform.desktop.windowActivation.raised.size(), 1u);
    EXPECT_EQ(platform.desktop.windowActivation.raised[0], frame->GetHandle());
}

TEST_F(StartUpTest, ApplicationStartsEvenWithoutOSResource) {
    Current().desktop.resources.Remove("BIN", "#101");

    // A missing OS resource must not stop the start: the window is the place where the user reads
    // the error.
    EXPECT_TRUE(App().OnInit());

    ASSERT_NE(App().GetMainWindow(), nullptr);
    EXPECT_EQ(Label(StatusText(*App().GetMainWindow())),
              "ERROR: No OS resource! Please contact Velmar Keyboards.");
}

} // namespace
