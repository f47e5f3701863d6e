#pragma once
// The question asked when the window is closed while an update runs. No is its default and its Escape
// answer, so that a stray Return or Escape never stops an update half-way; it says what quitting leaves
// behind; and it goes away by itself when the update ends while it is open, so it never asks about an
// update that is no longer running.
#include <wx/msgdlg.h>
// After the base class it names.
#include <wx/generic/msgdlgg.h>

class CQuitQuestion : public wxGenericMessageDialog {
public:
    // The answer ShowModal gives when the update ended while the question was open.
    static constexpr int kUpdateEnded = wxID_CANCEL;

    explicit CQuitQuestion(wxWindow* parent);

    // The update has ended: the question is withdrawn (its answer is kUpdateEnded).
    void WithdrawBecauseTheUpdateEnded();
    bool Withdrawn() const { return m_withdrawn; }

    static const char* Text();
    static const char* Caption();
    static const char* Consequence();

private:
    bool m_withdrawn = false;
};
