#include "window/FocusRing.h"

#include <gtk/gtk.h>
#include <string>
#include <wx/window.h>

namespace FocusRing {

namespace {

// The theme's own ring is one dotted pixel in a pale shade of the text; this one is solid, in the
// colour the theme marks selections with, and stays inside the button so that the layout is unchanged.
std::string Style() {
    const std::string width = std::to_string(kWidth) + "px";
    return "button:focus { outline-style: solid; outline-width: " + width +
           "; outline-color: @theme_selected_bg_color; outline-offset: -" + width + "; }";
}

} // namespace

void Emphasise(wxWindow& button) {
    GtkWidget* widget = button.GetHandle();
    if (widget == nullptr) {
        return;
    }
    GtkCssProvider* provider = gtk_css_provider_new();
    const std::string style = Style();
    gtk_css_provider_load_from_data(provider, style.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference.
    g_object_unref(provider);
}

} // namespace FocusRing
