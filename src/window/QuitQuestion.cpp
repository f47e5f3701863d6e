#include "window/QuitQuestion.h"

#include "language/Language.h"
#include "window/ButtonWords.h"

#include <wx/button.h>
#include <wx/translation.h>

namespace {
constexpr const char* kText = wxTRANSLATE("Update is in progress. Are you sure you want to quit?");
// TRANSLATORS: the caption of the question asked when the window is closed during an update.
constexpr const char* kCaption = wxTRANSLATE("Velmar Update Tool");
constexpr const char* kConsequence = wxTRANSLATE(
    "The Velmar Kesto 4 then stays in its update mode and does not play until an update is completed.");
} // namespace

// The question in the user's language (its buttons are the GUI library's own, in its catalogs); the log
// names it in English (Text(), Caption()).
CQuitQuestion::CQuitQuestion(wxWindow* parent)
    : wxGenericMessageDialog(parent, Language::Shown(kText), Language::Shown(kCaption),
                             wxYES_NO | wxNO_DEFAULT | wxICON_WARNING) {
    SetExtendedMessage(Language::Shown(Consequence()));
    // The buttons' words from the catalogs (the GUI library's own, or the tool's where the library has
    // none, as for Korean), drawn as they stand once the buttons are made.
    SetYesNoLabels(wxGetTranslation("&Yes"), wxGetTranslation("&No"));
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& event) {
        for (const int id : {wxID_YES, wxID_NO}) {
            if (wxButton* button = wxDynamicCast(FindWindow(id), wxButton); button != nullptr) {
                ButtonWords::KeepLabel(*button);
            }
        }
        event.Skip();
    });
    SetEscapeId(wxID_NO);
}

void CQuitQuestion::WithdrawBecauseTheUpdateEnded() {
    m_withdrawn = true;
    if (IsModal()) {
        EndModal(kUpdateEnded);
    }
}

const char* CQuitQuestion::Text() {
    return kText;
}

const char* CQuitQuestion::Caption() {
    return kCaption;
}

const char* CQuitQuestion::Consequence() {
    return kConsequence;
}
