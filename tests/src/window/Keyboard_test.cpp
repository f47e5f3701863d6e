// The window from the keyboard and on the desktop: the enabled Update button has the focus and is the
// default, so Return presses it; the window carries the name of the tool's desktop entry.
#include "GuiTest.h"

#include "tool/Application.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <wx/uiaction.h>
#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

using namespace GuiTest;

namespace {

class KeyboardTest : public CWindowTest {
protected:
    void SetUp() override { ResetPlatform(); }

    // Returns only after the wait for the enabled button, the state the focus and key tests start
    // from. A timeout is noted as a failure without ending the test.
    CImageTransferFrame& ConnectedWindow() {
        CImageTransferFrame& frame = OpenWindow();
        Current().PlugInstrument();
        EXPECT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }));
        return frame;
    }
};

TEST_F(KeyboardTest, EnabledUpdateButtonHasTheFocusAndIsTheDefault) {
    CImageTransferFrame& frame = ConnectedWindow();
    wxButton* button = UpdateButton(frame);

    // FindFocus asks for the focused window of the whole application, so focus on any other
    // control fails here.
    EXPECT_EQ(wxWindow::FindFocus(), button);
    EXPECT_EQ(frame.GetDefaultItem(), button);
}

#ifdef __WXGTK__
// The defaults stand for "no outline", and they stay in place for a colour that the style does not
// deliver.
struct Outline {
    int width = 0;
    GtkBorderStyle style = GTK_BORDER_STYLE_NONE;
    GdkRGBA colour = {};
};

// Reads the values for the state the context has at the moment, so the caller sets the state
// first. The argument list is pairs of property name and target, ended by nullptr. GTK allocates
// the colour, which is copied and then freed here.
Outline OutlineOf(GtkStyleContext* context) {
    Outline outline;
    GdkRGBA* colour = nullptr;
    gtk_style_context_get(context, gtk_style_context_get_state(context), "outline-width", &outline.width,
                          "outline-style", &outline.style, "outline-color", &colour, nullptr);
    if (colour != nullptr) {
        outline.colour = *colour;
        gdk_rgba_free(colour);
    }
    return outline;
}

TEST_F(KeyboardTest, FocusedUpdateButtonHasASolidRingInTheSelectionColour) {
    CImageTransferFrame& frame = ConnectedWindow();
    GtkStyleContext* context = gtk_widget_get_style_context(UpdateButton(frame)->GetHandle());
    ASSERT_NE(context, nullptr);
    GdkRGBA selection = {};
    // The colour is looked up by name in the running theme, so the test holds for different
    // themes; one that does not define the name stops the test.
    ASSERT_TRUE(gtk_style_context_lookup_color(context, "theme_selected_bg_color", &selection));

    // The button as it is drawn with the focus, and as it is drawn without.
    gtk_style_context_save(context);
    // Only the focus bit is added and all others are kept, so the two outlines differ by the focus
    // alone.
    gtk_style_context_set_state(
        context, static_cast<GtkStateFlags>(gtk_style_context_get_state(context) | GTK_STATE_FLAG_FOCUSED));
    const Outline focused = OutlineOf(context);
    gtk_style_context_set_state(
        context, static_cast<GtkStateFlags>(gtk_style_context_get_state(context) & ~GTK_STATE_FLAG_FOCUSED));
    const Outline unfocused = OutlineOf(context);
    // Undoes the state changes made since the save. Both outlines are copies and stay valid.
    gtk_style_context_restore(context);

    EXPECT_GE(focused.width, 2);
    EXPECT_EQ(focused.style, GTK_BORDER_STYLE_SOLID);
    EXPECT_TRUE(gdk_rgba_equal(&focused.colour, &selection))
        << gdk_rgba_to_string(&focused.colour) << " vs " << gdk_rgba_to_string(&selection);
    EXPECT_NE(unfocused.style, GTK_BORDER_STYLE_SOLID);
}
#endif

TEST_F(KeyboardTest, DoneButtonHasTheFocusAfterTheUpdate) {
    CImageTransferFrame& frame = ConnectedWindow();
    Press(*UpdateButton(frame));
    // The label and the enabled state are awaited separately, as the button can read "Done" before
    // it can be pressed.
    ASSERT_TRUE(RunUntil([&] { return Label(UpdateButton(frame)) == "Done"; }));
    ASSERT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }));

    EXPECT_EQ(wxWindow::FindFocus(), UpdateButton(frame));
    EXPECT_EQ(frame.GetDefaultItem(), UpdateButton(frame));
}

#if wxUSE_UIACTIONSIMULATOR
TEST_F(KeyboardTest, ReturnPressesTheEnabledUpdateButton) {
    CImageTransferFrame& frame = ConnectedWindow();
    bool pressed = false;
    // The extra handler only notes the press. Skip() passes the event on, so the window's own
    // handler still gets it.
    frame.Bind(
        wxEVT_BUTTON,
        [&](wxCommandEvent& event) {
            pressed = true;
            event.Skip();
        },
        UpdateButton(frame)->GetId());
    // Handles pending events first, so that the focus is settled before the key goes to whatever
    // holds it.
    RunPending();

    wxUIActionSimulator keyboard;
    ASSERT_TRUE(keyboard.Char(WXK_RETURN));

    // The simulated key comes back through the event loop, so the press is awaited rather than
    // expected at once.
    EXPECT_TRUE(RunUntil([&] { return pressed; }));
}
#endif

#ifdef __WXGTK__
// What the X server holds as the window's class hint: WM_CLASS(STRING) = "instance", "class".
std::string WindowInstanceName(const wxString& title) {
    // The error output is merged in, so that a failure of xprop shows up in the returned text.
    const std::string command = "xprop -name '" + std::string(title.utf8_str()) + "' WM_CLASS 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        pclose(pipe);
    }
    // For WM_CLASS(STRING) = "abc", "Abc" the pattern is found at 16, the name starts four
    // characters on at 20, the closing quote is at 23, and the length is 23 - 16 - 4 = 3. If
    // either quote is missing, the whole output is returned in a marked text that matches no name.
    const std::size_t open = output.find(" = \"");
    const std::size_t close = open == std::string::npos ? open : output.find('"', open + 4);
    return close == std::string::npos ? "<no class hint: " + output + ">"
                                      : output.substr(open + 4, close - open - 4);
}

std::string DesktopEntryKey(const std::string& key) {
    std::ifstream entry(VK_DESKTOP_ENTRY);
    for (std::string line; std::getline(entry, line);) {
        // rfind with position 0 tests only the start of the line. For "StartupWMClass=abc" the key
        // has 14 characters, so the value starts at 15; the first matching line wins.
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    // Also reached when the file cannot be opened; the comparison then fails with the key's name
    // in the message.
    return "<no " + key + ">";
}

TEST_F(KeyboardTest, WindowIsPairedWithTheDesktopEntry) {
    CImageTransferFrame& frame = OpenWindow();
    // xprop is a separate program that looks the window up by its title, so the pending events are
    // handled before it is asked.
    RunPending();

    // Docks match the instance name against the desktop entry's file name and its StartupWMClass.
    EXPECT_EQ(WindowInstanceName(frame.GetTitle()), kDesktopId);
    EXPECT_EQ(DesktopEntryKey("StartupWMClass"), kDesktopId);
}
#endif

} // namespace
