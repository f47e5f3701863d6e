// The window as the tool starts: title, texts, button, and the application's start-up.
#include "GuiTest.h"

#include "ProgramResources.h"

#include "platform/virtual/VirtualDesktop.h"
#include "platform/virtual/VirtualSessionInstance.h"

#include <cstdlib>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/statbmp.h>

using namespace GuiTest;

namespace {

const std::string kConnectText = "Please connect your Velmar Kesto 4 to the USB port.";

// The scale the desktop draws at: GTK takes it from GDK_SCALE; elsewhere the tests run at 1.
int ExpectedScale() {
#ifdef __WXGTK__
    const char* scale = std::getenv("GDK_SCALE");
    if (scale != nullptr && *scale != '\0') {
        return std::atoi(scale);
    }
#endif
    return 1;
}

wxImage CarriedLogo() {
    const std::string bytes = ProgramResourceBytes(ProgramResource::kLayoutType, ProgramResource::kLogoName);
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    EXPECT_TRUE(image.LoadFile(stream, wxBITMAP_TYPE_PNG));
    return image;
}

// A channel of a pixel, colours weighted by the pixel's opacity: the colour of a clear pixel is no part
// of the picture.
int Channel(const wxImage& image, int x, int y, int channel) {
    const int alpha = image.HasAlpha() ? image.GetAlpha(x, y) : 255;
    switch (channel) {
    case 0:
        return image.GetRed(x, y) * alpha / 255;
    case 1:
        return image.GetGreen(x, y) * alpha / 255;
    case 2:
        return image.GetBlue(x, y) * alpha / 255;
    default:
        return alpha;
    }
}

class StartUpTest : public CWindowTest {
protected:
    void SetUp() override { ResetPlatform(); }
};

TEST_F(StartUpTest, WithoutInstrumentAsksForItWithTheButtonDisabled) {
    CImageTransferFrame& frame = OpenWindow();
    const std::shared_ptr<const DriverCheckSeen> check = WatchDriverCheck(frame);

    EXPECT_EQ(Label(&frame), "Velmar Kesto 4 OS Update");
    EXPECT_EQ(Label(StatusText(frame)), kConnectText);
    ASSERT_NE(UpdateButton(frame), nullptr);
    EXPECT_FALSE(UpdateButton(frame)->IsEnabled());
    EXPECT_EQ(Label(UpdateButton(frame)), "Update");
    EXPECT_EQ(Label(OSVersionText(frame)), "v1.44");
    EXPECT_EQ(Label(BuildText(frame)), "b245");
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
    EXPECT_EQ(frame.GetClientSize(), frame.GetBestSize());
#endif
    EXPECT_FALSE(frame.GetIcons().IsEmpty());
}

TEST_F(StartUpTest, LogoIsTheDrawingMadeForTheDisplaysScale) {
    CImageTransferFrame& frame = OpenWindow();
    auto* logo = wxDynamicCast(frame.FindWindow("ID_LOGO"), wxStaticBitmap);
    ASSERT_NE(logo, nullptr);
    const int scale = ExpectedScale();
    ASSERT_EQ(logo->GetDPIScaleFactor(), scale);

    const wxImage small = CarriedLogo();
    ASSERT_EQ(small.GetSize(), wxSize(499, 111));
    const wxImage shown = logo->GetBitmap().ConvertToImage();
    ASSERT_EQ(shown.GetSize(), small.GetSize() * scale);
    if (scale == 1) {
        return;
    }
    // The same picture: each block of scale x scale pixels averages to the small logo's pixel...
    long difference = 0;
    // ...but drawn at this size: a pixel-multiplied small logo has no block with unlike pixels.
    int blocksWithEdges = 0;
    for (int y = 0; y < small.GetHeight(); ++y) {
        for (int x = 0; x < small.GetWidth(); ++x) {
            bool uniform = true;
            for (int channel = 0; channel < 4; ++channel) {
                int sum = 0;
                const int first = Channel(shown, x * scale, y * scale, channel);
                for (int dy = 0; dy < scale; ++dy) {
                    for (int dx = 0; dx < scale; ++dx) {
                        const int value = Channel(shown, x * scale + dx, y * scale + dy, channel);
                        sum += value;
                        uniform = uniform && std::abs(value - first) <= 8;
                    }
                }
                difference += std::abs(sum / (scale * scale) - Channel(small, x, y, channel));
            }
            blocksWithEdges += uniform ? 0 : 1;
        }
    }
    const long values = 4L * small.GetWidth() * small.GetHeight();
    EXPECT_LT(difference, values * 2) << "mean difference per channel, in 1/255: " << difference / values;
    // The frame's corners, the keys' rounded ends and the letters' slanted and curved edges fall inside
    // the small logo's pixels: well over a thousand of them.
    EXPECT_GT(blocksWithEdges, 800);
}

TEST_F(StartUpTest, ApplicationStartShowsTheWindowInFront) {
    CVirtualAppPlatform& platform = Current();

    EXPECT_TRUE(App().OnInit());

    CImageTransferFrame* frame = App().GetMainWindow();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(App().GetTopWindow(), frame);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(wxTheApp->GetAppName(), "Velmar Kesto 4 OS Update");
    EXPECT_EQ(wxTheApp->GetVendorName(), "Orvane");
    ASSERT_EQ(platform.desktop.windowActivation.raised.size(), 1u);
    EXPECT_EQ(platform.desktop.windowActivation.raised[0], frame->GetHandle());
}

TEST_F(StartUpTest, ALaterStartsRequestBringsTheWindowBackToTheFront) {
    Platform::Virtual::CSessionInstance claim;
    const WindowSession saved = App().GetSession();
    WindowSession session = saved;
    session.instance = &claim;
    App().SetSession(session);
    EXPECT_TRUE(App().OnInit());
    App().SetSession(saved);
    EXPECT_TRUE(claim.hearing) << "the window is shown but no later start is heard";

    CImageTransferFrame* frame = App().GetMainWindow();
    ASSERT_NE(frame, nullptr);
    // Out of sight, as behind other windows or minimised where a window manager keeps it.
    frame->Hide();
    std::vector<void*>& raised = Current().desktop.windowActivation.raised;
    raised.clear();
    claim.Refuse("a malformed request was refused");
    claim.Request();
    EXPECT_TRUE(RunUntil([&] { return !raised.empty(); }));
    EXPECT_TRUE(frame->IsShown());
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], frame->GetHandle());
    // The request reaches the window through the event queue, never in the middle of other work.
    claim.Request();
    EXPECT_EQ(raised.size(), 1u);
    RunPending();
    EXPECT_EQ(raised.size(), 2u);
}

TEST_F(StartUpTest, ApplicationStartsEvenWithoutOSResource) {
    Current().desktop.resources.Remove("BIN", "#101");

    EXPECT_TRUE(App().OnInit());

    ASSERT_NE(App().GetMainWindow(), nullptr);
    EXPECT_EQ(Label(StatusText(*App().GetMainWindow())),
              "ERROR: No OS resource! Please contact Velmar Keyboards.");
}

} // namespace
