#include "window/Accessibility.h"

#include <gtk/gtk.h>
#include <wx/window.h>

namespace Accessibility {

namespace {

AtkObject* AccessibleOf(wxWindow& control) {
    GtkWidget* widget = control.GetHandle();
    return widget == nullptr ? nullptr : gtk_widget_get_accessible(widget);
}

} // namespace

void Announce(wxWindow& control, const wxString& text, Importance) {
    AtkObject* accessible = AccessibleOf(control);
    // ATK before 2.46 has no announcements; its users still read the label when they move to it.
    if (accessible == nullptr || g_signal_lookup("announcement", G_OBJECT_TYPE(accessible)) == 0) {
        return;
    }
    g_signal_emit_by_name(accessible, "announcement", static_cast<const char*>(text.utf8_str()));
}

void Name(wxWindow& control, const wxString& name) {
    if (AtkObject* accessible = AccessibleOf(control); accessible != nullptr) {
        atk_object_set_name(accessible, name.utf8_str());
    }
}

} // namespace Accessibility
