#include "window/Accessibility.h"

#include "platform/windows/WindowsAccessibility.h"

#include <wx/window.h>

namespace Accessibility {

void Announce(wxWindow& control, const wxString& text, Importance importance) {
    Platform::Windows::Announce(static_cast<HWND>(control.GetHandle()), text.ToStdWstring(),
                                importance == Importance::Result);
}

void Name(wxWindow& control, const wxString& name) {
    Platform::Windows::NameControl(static_cast<HWND>(control.GetHandle()), name.ToStdWstring());
}

} // namespace Accessibility
