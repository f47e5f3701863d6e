#pragma once
// What a screen reader hears of the window. A label that changes while the focus is elsewhere is not
// read out by screen readers, so every new status text is also announced; controls without a text of
// their own (the progress bar, the logo) get a name.
#include <wx/string.h>

class wxWindow;

namespace Accessibility {

// How much the announcement matters: a step may be overtaken by the next one; a result or an error
// is read whole.
enum class Importance { Step = 0, Result = 1 };

// Announces the text on behalf of the control that shows it.
void Announce(wxWindow& control, const wxString& text, Importance importance);

// The name assistive technology gives the control.
void Name(wxWindow& control, const wxString& name);

} // namespace Accessibility
