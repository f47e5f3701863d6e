#include "window/QuitQuestion.h"

namespace {
constexpr const char* kText = "Update is in progress. Are you sure you want to quit?";
constexpr const char* kCaption = "Velmar Update Tool";
constexpr const char* kConsequence =
    "The Velmar Kesto 4 then stays in its update mode and does not play until an update is completed.";
} // namespace

CQuitQuestion::CQuitQuestion(wxWindow* parent)
    : wxGenericMessageDialog(parent, kText, kCaption, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING) {
    SetExtendedMessage(Consequence());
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
