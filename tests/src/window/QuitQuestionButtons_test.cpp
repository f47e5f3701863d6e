// The quit question's buttons in Korean: the GUI library has no Korean catalog of its own, so its "Yes"
// and "No" come from the tool's Korean catalog (po/wx-ko.po); without them the question would read in
// Korean with English buttons. Runs in Korean only (KESTO_LANGUAGE, see CMakeLists.txt).
#include "GuiTest.h"

#include "window/QuitQuestion.h"

#include <cstdlib>
#include <string>
#include <wx/button.h>
#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

using namespace GuiTest;

namespace {

bool InKorean() {
    const char* language = std::getenv("KESTO_LANGUAGE");
    return language != nullptr && std::string(language) == "ko";
}

// The words the toolkit draws on a button: on GTK the text of the first label inside it (a stock button
// draws the stock item's words, whatever its label), elsewhere its label.
#ifdef __WXGTK__
std::string DrawnText(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget)) {
        return gtk_label_get_text(GTK_LABEL(widget));
    }
    std::string text;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr && text.empty(); child = child->next) {
            text = DrawnText(GTK_WIDGET(child->data));
        }
        g_list_free(children);
    }
    return text;
}

std::string DrawnText(const wxWindow& button) {
    return DrawnText(button.GetHandle());
}
#else
std::string DrawnText(const wxWindow& button) {
    return std::string(wxStripMenuCodes(button.GetLabel(), wxStrip_Mnemonics).utf8_str());
}
#endif

// The words drawn on the question's button with this answer (the mnemonic's underline is no letter);
// empty when the question has no such button.
std::string ButtonText(const wxWindow& box, int id) {
    std::vector<const wxWindow*> pending(box.GetChildren().begin(), box.GetChildren().end());
    while (!pending.empty()) {
        const wxWindow* control = pending.back();
        pending.pop_back();
        pending.insert(pending.end(), control->GetChildren().begin(), control->GetChildren().end());
        if (wxDynamicCast(control, wxButton) != nullptr && control->GetId() == id) {
            return DrawnText(*control);
        }
    }
    return std::string();
}

// The question with its controls made and set up, as showing it makes and sets them up.
class CMadeQuitQuestion : public CQuitQuestion {
public:
    using CQuitQuestion::CQuitQuestion;
    void Make() {
        DoCreateMsgdialog();
        InitDialog();
    }
};

class QuitQuestionButtonsTest : public CWindowTest {
protected:
    void SetUp() override {
        if (!InKorean()) {
            GTEST_SKIP() << "runs in Korean (gui_window_test_quit_question_ko)";
        }
        ResetPlatform();
    }
};

TEST_F(QuitQuestionButtonsTest, ItsButtonsAreDrawnWithTheKoreanWordsOfTheCatalog) {
    CImageTransferFrame& frame = OpenWindow();
    CMadeQuitQuestion question(&frame);
    question.Make();
    // wx-ko.po: "&Yes" is "예(&Y)", "&No" is "아니요(&N)".
    EXPECT_EQ(ButtonText(question, wxID_YES), "예(Y)");
    EXPECT_EQ(ButtonText(question, wxID_NO), "아니요(N)");
}

} // namespace
