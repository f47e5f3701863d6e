#include "window/QuitQuestion.h"

#include "language/Language.h"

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
