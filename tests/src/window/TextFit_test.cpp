// Every text the window can show is shown whole: the status line keeps its width and takes more lines,
// the window grows with it, and no control is cut off or reaches past the window. The program also runs
// under a larger desktop text size (GDK_DPI_SCALE, see CMakeLists.txt) with the same expectations.
#include "GuiTest.h"

#include "language/Language.h"

#include "brok/USB/USBResult.h"
#include "cli/Options.h"
#include "engine/UpdateEngine.h"
#include "platform/SystemError.h"
#include "window/FocusRing.h"
#include "wiring/virtual/DemoWindowPlatform.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>
#include <wx/tokenzr.h>

using namespace GuiTest;

namespace {

const std::string kConnectText = "Please connect your Velmar Kesto 4 to the USB port.";
// Width of the status line in the layout.
constexpr int kStatusWidth = 400;

// The desktop's text scale this program runs at.
double TextScale() {
    const char* scale = std::getenv("GDK_DPI_SCALE");
    return scale == nullptr ? 1.0 : std::atof(scale);
}

// True when the window speaks English (no language named for the test program).
bool InEnglish() {
    const char* language = std::getenv("KESTO_LANGUAGE");
    return language == nullptr || *language == '\0';
}

// Every one-paragraph text of the catalogs (those of more paragraphs are the message boxes', which the
// system lays out), formats filled with their longest parts: an instrument name, numbers of five digits.
std::vector<std::string> CatalogTexts() {
    std::vector<std::string> texts;
    for (const wxString& key : Language::CatalogKeys()) {
        if (key.Contains("\n")) {
            continue;
        }
        wxString text = key;
        text.Replace("%s", "Velmar Kesto 4");
        text.Replace("%d", "65535");
        texts.emplace_back(text.utf8_str());
    }
    return texts;
}

std::string WithoutSpaces(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// The longest text of every kind that reaches the status line.
std::vector<std::string> LongestTexts() {
    std::vector<std::string> texts = {
        kConnectText,
        "ERROR: Update seems to have failed. Velmar Kesto 4 has version 65535, build 65535",
        "ERROR: No OS resource! Please contact Velmar Keyboards.",
        "ERROR: Synth is still not in update mode after reboot.",
        "Unexpected CRpyVersionSpec message. State seems broken (12).",
        "ERROR: OS BinFile seems broken. Checksum does not match.",
    };
    // In another language any text may be the longest: all of them.
    if (!InEnglish()) {
        const std::vector<std::string> catalog = CatalogTexts();
        texts.insert(texts.end(), catalog.begin(), catalog.end());
    }
    // The USB layer's texts, each with the longest system message behind it.
    for (std::uint32_t code = Brok::USB::kUSBSuccess; code <= Brok::USB::kUSBCompletionPortFailed; ++code) {
        texts.push_back(
            Brok::USB::GetResultText(Brok::USB::USBResult{code, Platform::kErrorDevicePermission}));
    }
    return texts;
}

// The control's place inside the window's client area.
wxRect RectInWindow(const wxWindow& control, const wxWindow& frame) {
    wxPoint at = control.GetPosition();
    for (const wxWindow* parent = control.GetParent(); parent != nullptr && parent != &frame;
         parent = parent->GetParent()) {
        at += parent->GetPosition();
    }
    return wxRect(at, control.GetSize());
}

// Every control of the window is as large as its text needs and lies inside the client area.
void ExpectEverythingVisible(const CImageTransferFrame& frame) {
    const wxRect client(wxPoint(0, 0), frame.GetClientSize());
    std::vector<const wxWindow*> pending(frame.GetChildren().begin(), frame.GetChildren().end());
    while (!pending.empty()) {
        const wxWindow* control = pending.back();
        pending.pop_back();
        pending.insert(pending.end(), control->GetChildren().begin(), control->GetChildren().end());
        if (!control->IsShown()) {
            continue; // not drawn, so it cannot be cut; it is checked where it is shown
        }
        const std::string name(control->GetName().utf8_str());
        EXPECT_TRUE(client.Contains(RectInWindow(*control, frame)))
            << name << " \"" << Label(control) << "\" reaches past the client area";
        if (wxDynamicCast(control, wxStaticText) != nullptr || wxDynamicCast(control, wxButton) != nullptr) {
            const wxSize best = control->GetBestSize();
            EXPECT_GE(control->GetSize().GetWidth(), best.GetWidth())
                << name << " \"" << Label(control) << "\"";
            EXPECT_GE(control->GetSize().GetHeight(), best.GetHeight())
                << name << " \"" << Label(control) << "\"";
        }
    }
}

class TextFitTest : public CWindowTest {
protected:
    void SetUp() override { ResetPlatform(); }
};

TEST_F(TextFitTest, EveryTextIsShownWholeInTheStatusLine) {
    CImageTransferFrame& frame = OpenWindow();
    wxStaticText& status = *StatusText(frame);
    const wxSize opened = frame.GetClientSize();

    for (const std::string& text : LongestTexts()) {
        SCOPED_TRACE(text);
        frame.SetStatus(wxString::FromUTF8(text));

        const std::string shown = Language::Shown(wxString::FromUTF8(text)).utf8_string();
        if (InEnglish()) {
            EXPECT_EQ(Label(&status), shown);
        } else {
            // Where a line break stood for a space cannot be told in every language (Japanese breaks
            // between letters, and next to a space): the text is whole when its letters are.
            EXPECT_EQ(WithoutSpaces(Label(&status)), WithoutSpaces(shown));
        }
        EXPECT_EQ(status.GetSize().GetWidth(), kStatusWidth);
        // Each shown line fits in the line's width.
        wxStringTokenizer lines(status.GetLabel(), "\n");
        while (lines.HasMoreTokens()) {
            const wxString line = lines.GetNextToken();
            EXPECT_LE(status.GetTextExtent(line).GetWidth(), kStatusWidth) << line.utf8_str();
        }
        // The window fits its layout.
        EXPECT_TRUE(HasItsLayoutsSize(frame)) << frame.GetClientSize().GetHeight();
        ExpectEverythingVisible(frame);
    }

    // Back to the short text, the window is again as it opened.
    frame.SetMessage(wxString::FromUTF8(kConnectText));
    EXPECT_EQ(frame.GetClientSize(), opened);
}

TEST_F(TextFitTest, TheConnectTextTakesOneLineAtNormalSizeAndWrapsWhenLarger) {
    CImageTransferFrame& frame = OpenWindow();
    wxStaticText& status = *StatusText(frame);

    const wxString shown = Language::Shown(wxString::FromUTF8(kConnectText));
    EXPECT_EQ(Label(&status), shown.utf8_string());
    const bool oneLine = !status.GetLabel().Contains("\n");
    // In every language: one line exactly when the sentence fits in the line's width.
    EXPECT_EQ(oneLine, status.GetTextExtent(shown).GetWidth() <= kStatusWidth)
        << status.GetLabel().utf8_str();
    if (!InEnglish()) {
        ExpectEverythingVisible(frame);
        return;
    }
    if (TextScale() == 1.0) {
        // The layout as it is at normal text size: the text on one line in the line's own width.
        EXPECT_TRUE(oneLine) << status.GetLabel().utf8_str();
    } else if (TextScale() >= 1.25) {
        // From "Large Text" on, the sentence no longer fits in one line.
        EXPECT_FALSE(oneLine) << "the larger text size did not take effect";
    }
    ExpectEverythingVisible(frame);
}

// The Update button's label keeps clear of its edges and of the focus ring drawn inside them, whatever
// the button reads.
TEST_F(TextFitTest, TheButtonsLabelKeepsClearOfItsEdgesAndFocusRing) {
    CImageTransferFrame& frame = OpenWindow();
    wxButton& button = *UpdateButton(frame);
    for (const char* label : {"Update", "Done", "Send"}) {
        SCOPED_TRACE(label);
        const std::string shownLabel = Language::Shown(label).utf8_string();
        if (Label(&button) != shownLabel) {
            // As the window itself relabels it (after a success, and after unplugging then).
            if (std::string(label) == "Done") {
                frame.OnUpdateDone();
            } else {
                frame.EnableUpdate(false);
            }
        }
        RunPending();
        ASSERT_EQ(Label(&button), shownLabel);
        const wxSize text = button.GetTextExtent(button.GetLabel());
        const wxSize size = button.GetSize();
        const int line = button.GetCharHeight();
        // At least the ring's width and a quarter of a line at the sides, and the ring and a tenth of a
        // line above and below.
        EXPECT_GE((size.GetWidth() - text.GetWidth()) / 2, FocusRing::kWidth + line / 4)
            << size.GetWidth() << " for text " << text.GetWidth();
        EXPECT_GE((size.GetHeight() - text.GetHeight()) / 2, FocusRing::kWidth + line / 10)
            << size.GetHeight() << " for text " << text.GetHeight();
        ExpectEverythingVisible(frame);
    }
}

// The notice not to unplug the instrument, shown during the update beside the step's text, fits too.
TEST_F(TextFitTest, TheUnplugNoticeIsShownWholeDuringTheUpdate) {
    // The instrument stays on the bus after the reboot request: the update waits there, notice shown.
    Current().usb->Locked([] { Current().instrument->Instrument().faults().ignoreReboot = true; });
    CImageTransferFrame& frame = OpenWindow();
    Current().PlugInstrument();
    ASSERT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }));
    Press(*UpdateButton(frame));
    const wxSize before = frame.GetClientSize();
    ASSERT_TRUE(RunUntil([&] { return !Label(UnplugText(frame)).empty(); }));
    RunPending();
    // Its place was kept from the start: the window and its button stay where they were.
    EXPECT_EQ(frame.GetClientSize(), before);
    for (const std::string& text : LongestTexts()) {
        SCOPED_TRACE(text);
        frame.SetStatus(wxString::FromUTF8(text));
        RunPending();
        ASSERT_FALSE(Label(UnplugText(frame)).empty());
        // The steps of the update resized the window before: it is measured in the size it took last.
        EXPECT_TRUE(RunUntilSized(frame)) << frame.GetClientSize().GetHeight();
        ExpectEverythingVisible(frame);
    }
}

// Every fault the demo's window can be started with (--fault NAME --instant) ends with its text in the
// status line, shown whole, and the window stays whole around it.
TEST_F(TextFitTest, EveryFaultOfTheDemoWindowShowsItsTextWhole) {
    struct Case {
        const char* fault;
        bool pressUpdate;   // the instrument can be opened: the failure comes during the update
        bool expireTimeout; // the failure is a reply that never comes: its timer is let run out
        std::string text;
    };
    const Case cases[] = {
        {"refuse-erase", true, false, "Erase sector 2 failed"},
        {"refuse-begin", true, false, "ERROR: Unable to initiate data transfer."},
        {"refuse-end", true, false, "ERROR: Unable to complete data transfer."},
        {"stay-in-os", true, false, "ERROR: Synth is still not in update mode after reboot."},
        {"no-reboot", true, true, "ERROR: Timeout: No reply from synth"},
        {"wrong-version", true, false,
         "ERROR: Update seems to have failed. Velmar Kesto 4 has version 1, build 2808"},
        // Held by another program: the window keeps asking for an instrument it can use.
        {"busy", false, false, kConnectText},
        {"no-rights", false, false,
         Brok::USB::GetResultText(
             Brok::USB::USBResult{Brok::USB::kUSBOpenFailed, Platform::kErrorDevicePermission})},
        {"huge-frame", false, false, "Device not supported"},
        // The serial number is not shown in the window: the instrument is updated as any other.
        {"escape-serial", true, false, "Update completed successfully."},
    };
    std::set<std::string> covered;
    for (const Case& c : cases) {
        covered.insert(c.fault);
    }
    const std::vector<std::string>& names = Cli::DemoFaultNames();
    EXPECT_EQ(covered, std::set<std::string>(names.begin(), names.end()));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Cli::DemoOptions options;
        options.fault = c.fault;
        options.instant = true;
        options.chosen = true;
        CDemoWindowPlatform platform(options);
        auto* window =
            new CImageTransferFrame(platform, "Velmar Kesto 4 OS Update", wxDefaultPosition, wxDefaultSize);
        window->Show();
        const auto showsTheFailure = [&c](CImageTransferFrame* frame) {
            if (c.pressUpdate) {
                ASSERT_TRUE(RunUntil([&] { return UpdateButton(*frame)->IsEnabled(); }))
                    << Label(StatusText(*frame));
                Press(*UpdateButton(*frame));
            }
            if (c.expireTimeout) {
                // The instrument was asked to reboot and stays: the bound on that wait runs out.
                ASSERT_TRUE(RunUntil([&] {
                    const CUpdateEngine& engine = *frame->Engine();
                    return engine.GetState() == CUpdateEngine::State::RebootingToUpdate &&
                           engine.IsTimeoutRunning();
                }));
                EXPECT_TRUE(frame->Engine()->ExpireTimeout());
            }
            const std::string shown = Language::Shown(wxString::FromUTF8(c.text)).utf8_string();
            EXPECT_TRUE(RunUntil([&] {
                return WithoutSpaces(Label(StatusText(*frame))) == WithoutSpaces(shown);
            })) << Label(StatusText(*frame));
            if (InEnglish()) {
                EXPECT_EQ(Label(StatusText(*frame)), shown);
            }
            EXPECT_TRUE(RunUntilSized(*frame)) << frame->GetClientSize().GetHeight();
            ExpectEverythingVisible(*frame);
        };
        showsTheFailure(window);
        window->Destroy();
        RunPending();
    }
}

} // namespace
