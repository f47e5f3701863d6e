// The window from the keyboard and on the desktop: the enabled Update button has the focus and is the
// default, so Return presses it; the window carries the name of the tool's desktop entry.
#include "GuiTest.h"

#include "Application.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <wx/uiaction.h>

using namespace GuiTest;

namespace {

class KeyboardTest : public CWindowTest {
protected:
    void SetUp() override { ResetPlatform(); }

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

    EXPECT_EQ(wxWindow::FindFocus(), button);
    EXPECT_EQ(frame.GetDefaultItem(), button);
}

TEST_F(KeyboardTest, DoneButtonHasTheFocusAfterTheUpdate) {
    CImageTransferFrame& frame = ConnectedWindow();
    Press(*UpdateButton(frame));
    ASSERT_TRUE(RunUntil([&] { return Label(UpdateButton(frame)) == "Done"; }));
    ASSERT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }));

    EXPECT_EQ(wxWindow::FindFocus(), UpdateButton(frame));
    EXPECT_EQ(frame.GetDefaultItem(), UpdateButton(frame));
}

#if wxUSE_UIACTIONSIMULATOR
TEST_F(KeyboardTest, ReturnPressesTheEnabledUpdateButton) {
    CImageTransferFrame& frame = ConnectedWindow();
    bool pressed = false;
    frame.Bind(
        wxEVT_BUTTON,
        [&](wxCommandEvent& event) {
            pressed = true;
            event.Skip();
        },
        UpdateButton(frame)->GetId());
    RunPending();

    wxUIActionSimulator keyboard;
    ASSERT_TRUE(keyboard.Char(WXK_RETURN));

    EXPECT_TRUE(RunUntil([&] { return pressed; }));
}
#endif

#ifdef __WXGTK__
// What the X server holds as the window's class hint: WM_CLASS(STRING) = "instance", "class".
std::string WindowInstanceName(const wxString& title) {
    const std::string command = "xprop -name '" + std::string(title.utf8_str()) + "' WM_CLASS 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        pclose(pipe);
    }
    const std::size_t open = output.find(" = \"");
    const std::size_t close = open == std::string::npos ? open : output.find('"', open + 4);
    return close == std::string::npos ? "<no class hint: " + output + ">"
                                      : output.substr(open + 4, close - open - 4);
}

std::string DesktopEntryKey(const std::string& key) {
    std::ifstream entry(VK_DESKTOP_ENTRY);
    for (std::string line; std::getline(entry, line);) {
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "<no " + key + ">";
}

TEST_F(KeyboardTest, WindowIsPairedWithTheDesktopEntry) {
    CImageTransferFrame& frame = OpenWindow();
    RunPending();

    // Docks match the instance name against the desktop entry's file name and its StartupWMClass.
    EXPECT_EQ(WindowInstanceName(frame.GetTitle()), kDesktopId);
    EXPECT_EQ(DesktopEntryKey("StartupWMClass"), kDesktopId);
}
#endif

} // namespace
