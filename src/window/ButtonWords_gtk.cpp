#include "window/ButtonWords.h"

#include <gtk/gtk.h>
#include <string>
#include <wx/button.h>

namespace ButtonWords {

namespace {

// The library marks the mnemonic with "&" ("&&" is one "&"), GTK with "_" ("__" is one "_").
std::string GtkMnemonic(const std::string& label) {
    std::string text;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&' && i + 1 < label.size()) {
            ++i;
            text += label[i] == '&' ? "&" : "_" + std::string(1, label[i]);
        } else {
            text += label[i] == '_' ? "__" : std::string(1, label[i]);
        }
    }
    return text;
}

} // namespace

void KeepLabel(wxButton& button) {
    GtkWidget* widget = button.GetHandle();
    if (widget == nullptr || !GTK_IS_BUTTON(widget)) {
        return;
    }
    const std::string label = GtkMnemonic(std::string(button.GetLabel().utf8_str()));
    // The library made it a stock button because its label is the standard answer's; GTK would then draw
    // the stock item's words instead of the label.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_button_set_use_stock(GTK_BUTTON(widget), FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_button_set_use_underline(GTK_BUTTON(widget), TRUE);
    gtk_button_set_label(GTK_BUTTON(widget), label.c_str());
}

} // namespace ButtonWords
