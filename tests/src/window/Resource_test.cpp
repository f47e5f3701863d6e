// The window with a missing or broken OS resource, and with layouts that lack some of their controls.
#include "GuiTest.h"
#include "window/Contrast.h"

#include <tarn/BinFile.h>

#include <gtest/gtest.h>
#include <numeric>
#include <vector>

using namespace GuiTest;

namespace {

// The status text expected whether the container is absent, altered or cut short: the window tells
// the user the same thing in all three cases.
const std::string kNoResource = "ERROR: No OS resource! Please contact Velmar Keyboards.";

// Tests that alter a resource do so between ResetPlatform() and OpenWindow(): the container is
// checked while the window opens, and its result is already in the texts when OpenWindow()
// returns.
class ResourceTest : public CWindowTest {
protected:
    void SetUp() override { ResetPlatform(); }

    // Copies the container out of the virtual desktop, so that a test can damage the copy and put
    // it back with Set(). A failed lookup is an EXPECT because ASSERT macros only work in
    // functions returning void.
    std::vector<std::uint8_t> ProgramContainer() {
        Platform::ResourceData data;
        EXPECT_TRUE(Current().desktop.resources.Find("BIN", "#101", data));
        return std::vector<std::uint8_t>(data.data, data.data + data.size);
    }
};

TEST_F(ResourceTest, MissingOSResourceIsReportedAndTheVersionKeepsItsPlaceholder) {
    Current().desktop.resources.Remove("BIN", "#101");

    // The capture must begin before the window opens, as the diagnostics are written during the
    // opening.
    testing::internal::CaptureStderr();
    CImageTransferFrame& frame = OpenWindow();
    const std::string diagnostics = testing::internal::GetCapturedStderr();

    EXPECT_EQ(Label(StatusText(frame)), kNoResource);
    // The placeholder; with an intact container this text shows the version read from it.
    EXPECT_EQ(Label(OSVersionText(frame)), "v6.66");
    const std::size_t first = diagnostics.find("message: ERROR: Unable to find OS resource.");
    const std::size_t second = diagnostics.find("message: " + kNoResource);
    // Both finds are checked before they are compared: npos is the largest size_t, so a missing
    // second message would otherwise satisfy the "less than" below.
    ASSERT_NE(first, std::string::npos) << diagnostics;
    ASSERT_NE(second, std::string::npos) << diagnostics;
    EXPECT_LT(first, second);
}

TEST_F(ResourceTest, TheContainerIsGivenBackAfterTheCheckAndAnUpdateStillReadsIt) {
    // Not released yet, so the release seen below comes from opening the window.
    EXPECT_FALSE(Current().desktop.resources.WasReleased("BIN", "#101"));

    CImageTransferFrame& frame = OpenWindow();

    EXPECT_TRUE(Current().desktop.resources.WasReleased("BIN", "#101"));
    // The update needs the container's bytes after they were given back, so reaching "Done" shows
    // that a release does not make them unreadable.
    Current().PlugInstrument();
    ASSERT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }));
    Press(*UpdateButton(frame));
    ASSERT_TRUE(RunUntil([&] { return Label(UpdateButton(frame)) == "Done"; }));
    EXPECT_EQ(Label(StatusText(frame)), "Update completed successfully.");
}

// The check gives the container back as it reads it, so that the container is never resident whole.
TEST_F(ResourceTest, TheContainerIsGivenBackStretchByStretchAsTheCheckReadsIt) {
    OpenWindow();
    const std::vector<std::size_t> parts = Current().desktop.resources.ReleasedParts("BIN", "#101");
    // One release of the whole container at the end would give a single part and fail here.
    ASSERT_GT(parts.size(), 2u);
    for (std::size_t part : parts) {
        EXPECT_LE(part, Tarn::BinFile::kCheckStretchBytes);
    }
    // Small parts alone would not prove much if they covered little, so together they must exceed
    // half the container. The size_t start value keeps the sum from being computed in int.
    EXPECT_GT(std::accumulate(parts.begin(), parts.end(), std::size_t{0}), ProgramContainer().size() / 2);
}

TEST_F(ResourceTest, BrokenOSResourceIsReportedAndTheVersionKeepsItsPlaceholder) {
    std::vector<std::uint8_t> container = ProgramContainer();
    // Strictly greater, since index 0x1000 exists only from 0x1001 bytes on.
    ASSERT_GT(container.size(), 0x1000u);
    // A byte inside image 0: the container directory still parses, the image's checksum does not match.
    container[0x1000] ^= 0x5A;
    Current().desktop.resources.Set("BIN", "#101", container);

    CImageTransferFrame& frame = OpenWindow();

    EXPECT_EQ(Label(StatusText(frame)), kNoResource);
    EXPECT_EQ(Label(OSVersionText(frame)), "v6.66");
    EXPECT_FALSE(UpdateButton(frame)->IsEnabled());
}

TEST_F(ResourceTest, TruncatedOSResourceIsRejectedWithoutReadingPastIt) {
    std::vector<std::uint8_t> container = ProgramContainer();
    // Keeps just the first 24 bytes, so whatever lies beyond them is gone.
    container.resize(24);
    Current().desktop.resources.Set("BIN", "#101", container);

    CImageTransferFrame& frame = OpenWindow();

    EXPECT_EQ(Label(StatusText(frame)), kNoResource);
    EXPECT_EQ(Label(OSVersionText(frame)), "v6.66");
}

TEST_F(ResourceTest, LayoutWithoutBuildLabelGetsTheFallbackLabel) {
    const std::string layout = LayoutWithout(ProgramLayout(), "ID_APP_BUILD_STATIC_TEXT");
    // Guards the test's premise: with the label still in the layout, no fallback would be needed.
    ASSERT_EQ(layout.find("ID_APP_BUILD_STATIC_TEXT"), std::string::npos);
    Current().desktop.resources.Set("XRC", "gui$._gui.xrc", layout);

    CImageTransferFrame& frame = OpenWindow();

    EXPECT_EQ(BuildText(frame), nullptr);
    // Found by wxStaticText's default window name, as the fallback has no layout ID. The cast
    // yields null for a control of another class.
    wxStaticText* fallback = wxDynamicCast(frame.FindWindow("staticText"), wxStaticText);
    ASSERT_NE(fallback, nullptr);
    // A direct child of the frame, so the position below is relative to the window itself.
    EXPECT_EQ(fallback->GetParent(), &frame);
    EXPECT_EQ(Label(fallback), "b245");
    EXPECT_EQ(fallback->GetPosition(), wxPoint(4, 4));
    // The darker shade of the panel (#630505) reads at about 2:1 on it; no layout colour binds this label,
    // so it is drawn in the colour that reads best there.
    EXPECT_EQ(fallback->GetForegroundColour(), wxColour(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(fallback->GetBackgroundColour(), wxColour(0xb3, 0x15, 0x15));
    EXPECT_GE(Contrast::Ratio(fallback->GetForegroundColour(), fallback->GetBackgroundColour()),
              Contrast::kReadable);
}

TEST(ContrastTest, RatiosAndTheReadableChoice) {
    EXPECT_NEAR(Contrast::Ratio(wxColour(0, 0, 0), wxColour(0xFF, 0xFF, 0xFF)), 21.0, 1e-9);
    EXPECT_NEAR(Contrast::Ratio(wxColour(0x63, 0x05, 0x05), wxColour(0xb3, 0x15, 0x15)), 1.96, 0.01);
    // The palest grey that still reads on white, and the next paler one.
    EXPECT_EQ(Contrast::Readable(wxColour(0x76, 0x76, 0x76), *wxWHITE), wxColour(0x76, 0x76, 0x76));
    // On white, #767676 has about 4.54:1 and is kept, while #777777 has about 4.48:1 and is
    // replaced by black.
    EXPECT_EQ(Contrast::Readable(wxColour(0x77, 0x77, 0x77), *wxWHITE), wxColour(0, 0, 0));
    // Here the replacement is white: on this red it reaches about 6.9:1, black only about 3.0:1.
    EXPECT_EQ(Contrast::Readable(wxColour(0x63, 0x05, 0x05), wxColour(0xb3, 0x15, 0x15)),
              wxColour(0xFF, 0xFF, 0xFF));
}

TEST_F(ResourceTest, LayoutWithoutStatusAndVersionTextsStillWorks) {
    std::string layout = LayoutWithout(ProgramLayout(), "ID_STATIC_TEXT");
    // Works on the result of the first removal, so that the one layout set below lacks both texts.
    layout = LayoutWithout(layout, "ID_OS_STATIC_TEXT");
    ASSERT_EQ(layout.find("ID_OS_STATIC_TEXT"), std::string::npos);
    Current().desktop.resources.Set("XRC", "gui$._gui.xrc", layout);

    CImageTransferFrame& frame = OpenWindow();
    EXPECT_EQ(StatusText(frame), nullptr);
    EXPECT_EQ(OSVersionText(frame), nullptr);
    EXPECT_EQ(Label(BuildText(frame)), "b245");

    // The status sink keeps working without its texts: a whole update still goes through.
    Current().PlugInstrument();
    ASSERT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }));
    Press(*UpdateButton(frame));
    // With no status text to read, the button's label is what tells that the update ended.
    ASSERT_TRUE(RunUntil([&] { return Label(UpdateButton(frame)) == "Done"; }));
}

TEST_F(ResourceTest, DetailsNeverChangeTheWindow) {
    CImageTransferFrame& frame = OpenWindow();
    const std::string status = Label(StatusText(frame));
    const std::string version = Label(OSVersionText(frame));

    // Names another version than the window shows, so details leaking into either text would
    // change it.
    frame.SetDetails("Velmar Kesto 4 OS (HW 3):  Boot v1.00 b1");

    EXPECT_EQ(Label(StatusText(frame)), status);
    EXPECT_EQ(Label(OSVersionText(frame)), version);
}

TEST_F(ResourceTest, MissingIconLeavesTheWindowWithoutIcon) {
    Current().desktop.resources.Remove("ICON", "APPICON");

    CImageTransferFrame& frame = OpenWindow();

    EXPECT_TRUE(frame.GetIcons().IsEmpty());
    // The layout was still loaded: only the icon is lost.
    EXPECT_EQ(Label(BuildText(frame)), "b245");
}

} // namespace
