#pragma once
// Running the tool's window inside a test: one application object for the whole test program, a fresh
// virtual platform for each test, an event pump with a deadline, and expectations for message boxes.
#include "window/ImageTransferApp.h"
#include "window/ImageTransferFrame.h"
#include "wiring/virtual/VirtualAppPlatform.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

// Dialog expectations report through the test framework, and a dialog nobody expected is dismissed
// instead of waiting for a user who is not there.
#define wxTEST_DIALOG_HOOK_CLASS GuiTest::CModalHook
#include <wx/testing.h>

namespace GuiTest {

class CModalHook : public wxTestingModalHook {
public:
    using wxTestingModalHook::wxTestingModalHook;

protected:
    int Enter(wxDialog* dialog) override;
    void ReportFailure(const wxString& message) override;
};

// Installed for the whole test program, behind every wxTEST_DIALOG: any modal dialog that no test
// expects fails the current test and is answered with Cancel at once, so that a test never waits for a
// user who is not there.
class CUnexpectedDialogHook : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}
};

// Long enough for a whole update on the virtual instrument with zero timings, even under sanitizers.
constexpr std::chrono::milliseconds kEventTimeout{20000};

// The platform given to the test program's application: it forwards to the current test's
// CVirtualAppPlatform.
std::unique_ptr<IAppPlatform> MakeTestPlatform();
// Registers the image and layout handlers and activates an event loop; undone by FinishApplication.
void PrepareApplication();
void FinishApplication();

// The application of the test program.
CImageTransferApp& App();

// Installs a new virtual platform (destroying the previous one, after any window).
CVirtualAppPlatform& ResetPlatform(CVirtualAppPlatform::Options options = {});
CVirtualAppPlatform& Current();

// Processes events (timers, posted USB events, idle time) until done() holds or timeout has passed.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kEventTimeout);
// Processes events for the given time.
void RunFor(std::chrono::milliseconds span);
// One pass of the event pump: what is pending now, then idle time (where closed windows are deleted).
void RunPending();

// Whether the window has the size its layout asks for (a Windows top level's best size includes its
// frame and caption).
bool HasItsLayoutsSize(const wxWindow& window);
// Processes events until the window has the size its layout asks for. A top-level window of X11 takes a
// new size only once the display server has answered the request, and a late answer to an earlier
// request can hold it in a size it asked for before: until then its controls are laid out in that
// size. False when the window has not taken its size within the time given.
bool RunUntilSized(const wxWindow& window, std::chrono::milliseconds timeout = kEventTimeout);

// The expiry of the window's driver-check timer, seen just before the window handles it. Watch it from
// the window's construction on: the timer is started by the constructor.
struct DriverCheckSeen {
    bool fired = false;
    int interval = 0;
    bool oneShot = false;
};
std::shared_ptr<const DriverCheckSeen> WatchDriverCheck(wxWindow& frame);

// The window's controls, looked up by their layout ids.
wxButton* UpdateButton(wxWindow& frame);
wxStaticText* StatusText(wxWindow& frame);
wxStaticText* OSVersionText(wxWindow& frame);
// The notice not to unplug the instrument (shown only while that would leave it in its update image).
wxStaticText* UnplugText(wxWindow& frame);
wxStaticText* BuildText(wxWindow& frame);
wxGauge* ProgressBar(wxWindow& frame);
// The control's label; for a static text, the text as the user reads it, whatever its line breaks.
std::string Label(const wxWindow* window);

// Clicks the button as the user would (it must be enabled and shown).
void Press(wxButton& button);

// The layout text carried by the program, and the same with the sizer item holding the control `name`
// removed.
// A resource the program carries, as its bytes (empty when there is none).
std::string ProgramResourceBytes(const char* type, const char* name);
std::string ProgramLayout();
std::string LayoutWithout(const std::string& layout, const std::string& name);

// Base of the window tests: a fresh platform per test and no window left behind.
class CWindowTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Creates and shows the main window as the application does.
    CImageTransferFrame& OpenWindow();
    // True once the window has been destroyed (by the user's action or by itself).
    bool WindowGone() const { return App().GetMainWindow() == nullptr; }
};

// A message box expected to come up with this text and caption, answered with `answer`.
class CExpectMessageBox : public wxExpectModal<wxMessageDialog> {
public:
    CExpectMessageBox(const wxString& message, const wxString& caption, int answer, long iconStyle = 0);

protected:
    int OnInvoked(wxMessageDialog* dialog) const override;

private:
    wxString m_message;
    wxString m_caption;
    int m_answer;
    long m_iconStyle;
};

} // namespace GuiTest
