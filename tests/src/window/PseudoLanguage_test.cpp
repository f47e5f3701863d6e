// The window in the pseudo-language, where every text of the catalogs reads as itself between "⟦" and
// "⟧": whatever the window shows at every step of an update, and the question asked when it is closed
// during one, comes from the catalogs, with nothing English outside the brackets. Runs under the
// pseudo-language only (KESTO_LANGUAGE, see CMakeLists.txt).
#include "GuiTest.h"

#include "language/Language.h"
#include "window/QuitQuestion.h"

#include <cstdlib>
#include <string>
#include <wx/button.h>
#include <wx/stattext.h>

using namespace GuiTest;

namespace {

constexpr const char* kOpen = "⟦";
constexpr const char* kClose = "⟧";

bool InPseudoLanguage() {
    const char* language = std::getenv("KESTO_LANGUAGE");
    return language != nullptr && std::string(language) == VK_PSEUDO_LANGUAGE;
}

// What the text shows outside the brackets, where that holds a letter; empty when all of it is translated.
std::string Untranslated(const std::string& text) {
    std::string outside;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find(kOpen, at);
        outside += text.substr(at, open == std::string::npos ? std::string::npos : open - at);
        if (open == std::string::npos) {
            break;
        }
        const std::size_t close = text.find(kClose, open);
        if (close == std::string::npos) {
            outside += text.substr(open);
            break;
        }
        at = close + std::string(kClose).size();
    }
    for (const char c : outside) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            return outside;
        }
    }
    return std::string();
}

// Every text the window shows now: its title, every label and the button. The OS version ("v1.44") and
// the build number ("b245") are numbers, not texts of the catalog.
void ExpectEverythingFromTheCatalogs(CImageTransferFrame& frame, const char* when) {
    SCOPED_TRACE(when);
    const std::string title(frame.GetTitle().utf8_str());
    EXPECT_EQ(Untranslated(title), "") << "title \"" << title << "\"";
    const wxWindow* version = OSVersionText(frame);
    const wxWindow* build = BuildText(frame);
    std::vector<const wxWindow*> pending(frame.GetChildren().begin(), frame.GetChildren().end());
    int texts = 0;
    while (!pending.empty()) {
        const wxWindow* control = pending.back();
        pending.pop_back();
        pending.insert(pending.end(), control->GetChildren().begin(), control->GetChildren().end());
        if (control == version || control == build || !control->IsShown()) {
            continue;
        }
        if (wxDynamicCast(control, wxStaticText) == nullptr && wxDynamicCast(control, wxButton) == nullptr) {
            continue;
        }
        ++texts;
        const std::string label = Label(control);
        EXPECT_EQ(Untranslated(label), "") << control->GetName().utf8_str() << " \"" << label << "\"";
    }
    // The status line and the button at least.
    EXPECT_GE(texts, 2);
}

// The quit question with every text of its own from the catalogs (its buttons are the GUI library's,
// from the library's catalogs, which the pseudo-language has none of), answered No.
class CExpectTranslatedQuitQuestion : public wxExpectModalBase<CQuitQuestion, CExpectTranslatedQuitQuestion> {
public:
    CExpectTranslatedQuitQuestion() { Describe("the quit question"); }

protected:
    int OnInvoked(CQuitQuestion* box) const override {
        for (const wxString& text : {box->GetMessage(), box->GetCaption(), box->GetExtendedMessage()}) {
            const std::string shown(text.utf8_str());
            EXPECT_NE(shown.find(kOpen), std::string::npos) << shown;
            EXPECT_EQ(Untranslated(shown), "") << shown;
        }
        EXPECT_EQ(box->GetMessage(), Language::Shown(CQuitQuestion::Text()));
        return wxID_NO;
    }
};

class PseudoLanguageTest : public CWindowTest {
protected:
    void SetUp() override {
        if (!InPseudoLanguage()) {
            GTEST_SKIP() << "runs in the pseudo-language (gui_window_test_pseudo_language)";
        }
        ResetPlatform();
    }
};

TEST_F(PseudoLanguageTest, EveryStepOfAnUpdateShowsOnlyTextsOfTheCatalogs) {
    CImageTransferFrame& frame = OpenWindow();
    ExpectEverythingFromTheCatalogs(frame, "waiting for the instrument");

    Current().PlugInstrument();
    ASSERT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }));
    ExpectEverythingFromTheCatalogs(frame, "the instrument's versions read");

    Press(*UpdateButton(frame));
    ASSERT_TRUE(RunUntil([&] { return ProgressBar(frame)->GetValue() > 0; }));
    ExpectEverythingFromTheCatalogs(frame, "during the transfer");

    const std::string success(Language::Shown("Update completed successfully.").utf8_str());
    ASSERT_NE(success, "Update completed successfully.") << "the pseudo-language's catalog was not loaded";
    ASSERT_TRUE(RunUntil([&] { return Label(StatusText(frame)) == success; })) << Label(StatusText(frame));
    ExpectEverythingFromTheCatalogs(frame, "after the update");

    Current().UnplugInstrument();
    ASSERT_TRUE(RunUntil([&] { return !UpdateButton(frame)->IsEnabled(); }));
    ExpectEverythingFromTheCatalogs(frame, "the instrument unplugged (Send)");
}

TEST_F(PseudoLanguageTest, TheQuestionWhenClosingDuringAnUpdateIsFromTheCatalogs) {
    // The instrument never leaves the bus after the reboot request: the update stays running.
    Current().usb->Locked([] { Current().instrument->Instrument().faults().ignoreReboot = true; });
    CImageTransferFrame& frame = OpenWindow();
    Current().PlugInstrument();
    ASSERT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }));
    Press(*UpdateButton(frame));
    ASSERT_TRUE(RunUntil([] {
        std::uint32_t received = 0;
        Current().usb->Locked([&] { received = Current().instrument->Instrument().FramesReceived(); });
        // Four version queries at the connection, then the version and the reboot request.
        return received >= 6;
    }));

    wxTEST_DIALOG(frame.Close(), CExpectTranslatedQuitQuestion());
    EXPECT_FALSE(WindowGone());
}

} // namespace
