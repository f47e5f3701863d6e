/*
 * Runs the main window inside a test process: it pumps wxWidgets events by hand, swaps the virtual
 * platform beneath one long-lived application, and turns modal dialogs into answers or test
 * failures. PrepareApplication must come first, because the pump works on the event loop it
 * activates. A test then calls ResetPlatform, opens the window, presses controls and waits in
 * RunUntil. A window is destroyed before the platform it uses, at each reset, at the end of a test
 * and at shutdown.
 */
#include "GuiTest.h"

#include "ProgramResources.h"

#include <thread>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

namespace GuiTest {

namespace {

// Each pass of RunUntil sleeps at least this long, so the default 20000 ms timeout allows at most
// 10000 passes instead of a busy loop.
constexpr std::chrono::milliseconds kPumpPause{2};

// The application keeps this one object while `current` changes from test to test. Between tests
// `current` is null, so nothing may reach the platform before ResetPlatform has filled it.
class CTestPlatform : public IAppPlatform {
public:
    Platform::IDesktop& Desktop() override { return current->Desktop(); }
    Platform::IUsbPlatform& Usb() override { return current->Usb(); }
    void OnMainWindowShown() override { current->OnMainWindowShown(); }

    std::unique_ptr<CVirtualAppPlatform> current;
};

// Not an owner: the pointer from MakeTestPlatform owns the object, which has to outlive
// FinishApplication.
CTestPlatform* g_platform = nullptr;
std::unique_ptr<wxGUIEventLoop> g_loop;
std::unique_ptr<CUnexpectedDialogHook> g_unexpectedDialogs;

// Destroy only schedules a top-level window for deletion, which happens in idle time. The pump
// therefore runs until the application has no main window, and needs the active loop and the
// platform still in place.
void DestroyWindow() {
    CImageTransferFrame* frame = App().GetMainWindow();
    if (frame == nullptr) {
        return;
    }
    frame->Destroy();
    RunUntil([] { return App().GetMainWindow() == nullptr; });
}

} // namespace

std::unique_ptr<IAppPlatform> MakeTestPlatform() {
    auto platform = std::make_unique<CTestPlatform>();
    g_platform = platform.get();
    return platform;
}

void PrepareApplication() {
    // The qualified call runs the base class's OnInit itself, bypassing any override further down.
    App().Brok::CApplication::OnInit();
    g_unexpectedDialogs = std::make_unique<CUnexpectedDialogHook>();
    // Hooks registered later are asked first, so a test's own dialog expectations get each dialog
    // before this one.
    g_unexpectedDialogs->Register();
    g_loop = std::make_unique<wxGUIEventLoop>();
    wxEventLoopBase::SetActive(g_loop.get());
}

// Undoes PrepareApplication from the window outwards: destroying the window still pumps the loop
// and may use the platform. The loop is deactivated before it is deleted, and the hook
// unregistered before its object goes.
void FinishApplication() {
    DestroyWindow();
    g_platform->current.reset();
    wxEventLoopBase::SetActive(nullptr);
    g_loop.reset();
    g_unexpectedDialogs->Unregister();
    g_unexpectedDialogs.reset();
    App().Brok::CApplication::OnExit();
}

CImageTransferApp& App() {
    return wxGetApp();
}

int CModalHook::Enter(wxDialog* dialog) {
    const int answer = wxTestingModalHook::Enter(dialog);
    // wxID_NONE would pass the dialog on to the next hook, which would report it a second time.
    // Cancel ends the matter here, after the base class has reported its failure.
    return answer == wxID_NONE ? wxID_CANCEL : answer;
}

int CUnexpectedDialogHook::Enter(wxDialog* dialog) {
    std::string text;
    if (const wxMessageDialog* box = wxDynamicCast(dialog, wxMessageDialog)) {
        text = ": " + std::string(box->GetMessage().utf8_str());
    }
    ADD_FAILURE() << "unexpected dialog \"" << dialog->GetTitle().utf8_str() << "\"" << text;
    return wxID_CANCEL;
}

void CModalHook::ReportFailure(const wxString& message) {
    ADD_FAILURE() << message.utf8_str();
}

// The reference returned holds until the next reset or the end of the test.
CVirtualAppPlatform& ResetPlatform(CVirtualAppPlatform::Options options) {
    DestroyWindow();
    // Without this, the assignment below would construct the new platform while the old one was
    // still alive.
    g_platform->current.reset();
    g_platform->current = std::make_unique<CVirtualAppPlatform>(std::move(options));
    return *g_platform->current;
}

CVirtualAppPlatform& Current() {
    return *g_platform->current;
}

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Checked before the deadline, so a condition that already holds succeeds even with a zero
        // timeout.
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(kPumpPause);
    }
}

void RunFor(std::chrono::milliseconds span) {
    RunUntil([] { return false; }, span);
}

void RunPending() {
    wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

bool HasItsLayoutsSize(const wxWindow& window) {
#ifdef __WXMSW__
    return window.GetSize() == window.GetBestSize();
#else
    return window.GetClientSize() == window.GetBestSize();
#endif
}

bool RunUntilSized(const wxWindow& window, std::chrono::milliseconds timeout) {
    return RunUntil([&window] { return HasItsLayoutsSize(window); }, timeout);
}

// The handler shares ownership of the record, so it can be read after the frame is gone and
// written after the caller has dropped it.
std::shared_ptr<const DriverCheckSeen> WatchDriverCheck(wxWindow& frame) {
    auto seen = std::make_shared<DriverCheckSeen>();
    frame.Bind(
        wxEVT_TIMER,
        [seen](wxTimerEvent& event) {
            seen->fired = true;
            seen->interval = event.GetInterval();
            seen->oneShot = event.GetTimer().IsOneShot();
            // Handlers bound later run first; without Skip the window's own handler would never
            // see the timer.
            event.Skip();
        },
        CImageTransferFrame::kDriverCheckTimerId);
    return seen;
}

namespace {
// Null when the frame has no such control or it is of another class; Label accepts that null.
template <typename T> T* Find(wxWindow& frame, const char* name) {
    return wxDynamicCast(frame.FindWindow(XRCID(name)), T);
}
} // namespace

wxButton* UpdateButton(wxWindow& frame) {
    return Find<wxButton>(frame, "ID_UPDATE_BUTTON");
}
wxStaticText* StatusText(wxWindow& frame) {
    return Find<wxStaticText>(frame, "ID_STATIC_TEXT");
}
wxStaticText* UnplugText(wxWindow& frame) {
    return Find<wxStaticText>(frame, "ID_UNPLUG_TEXT");
}
wxStaticText* OSVersionText(wxWindow& frame) {
    return Find<wxStaticText>(frame, "ID_OS_STATIC_TEXT");
}
wxStaticText* BuildText(wxWindow& frame) {
    return Find<wxStaticText>(frame, "ID_APP_BUILD_STATIC_TEXT");
}
wxGauge* ProgressBar(wxWindow& frame) {
    return Find<wxGauge>(frame, "ID_PROGRESS_BAR");
}

std::string Label(const wxWindow* window) {
    if (window == nullptr) {
        return "<no control>";
    }
    wxString label = window->GetLabel();
    if (wxDynamicCast(window, wxStaticText) != nullptr) {
        // A text that does not fit its line is shown on more lines: each break stands for a space, but
        // between two Chinese or Japanese characters, which are written without spaces.
        const auto unspaced = [](wxUniChar c) {
            const auto code = c.GetValue();
            return (code >= 0x3000 && code <= 0x9FFF) || (code >= 0xFF00 && code <= 0xFFEF);
        };
        wxString joined;
        for (std::size_t i = 0; i < label.length(); ++i) {
            if (label[i] != '\n') {
                // The position tests come first, so that neither neighbour is read outside the
                // text. "a\nb" becomes "a b", while U+4E2D, a break and U+6587 become two adjacent
                // characters.
                joined += label[i];
            } else if (i == 0 || i + 1 >= label.length() || !unspaced(label[i - 1]) ||
                       !unspaced(label[i + 1])) {
                joined += ' ';
            }
        }
        label = joined;
    }
    return std::string(label.utf8_str());
}

// A failed assertion returns from here only; the calling test goes on. The click is handled
// synchronously, so its handler has finished on return.
void Press(wxButton& button) {
    ASSERT_TRUE(button.IsEnabled()) << "pressing a disabled button";
    ASSERT_TRUE(button.IsShownOnScreen());
    wxCommandEvent click(wxEVT_BUTTON, button.GetId());
    click.SetEventObject(&button);
    button.ProcessWindowEvent(click);
}

std::string ProgramResourceBytes(const char* type, const char* name) {
    const Platform::ResourceList& list = ProgramResources();
    for (std::size_t i = 0; i < list.count; ++i) {
        const Platform::ResourceEntry& entry = list.entries[i];
        if (std::string(entry.type) == type && std::string(entry.name) == name) {
            // Built with the explicit size, so zero bytes in the data are kept.
            return std::string(reinterpret_cast<const char*>(entry.data), entry.size);
        }
    }
    return {};
}

std::string ProgramLayout() {
    return ProgramResourceBytes(ProgramResource::kLayoutType, ProgramResource::kLayoutName);
}

// Repeats until the name no longer occurs, so several controls of one name all go; an unknown name
// returns the layout unchanged.
std::string LayoutWithout(const std::string& layout, const std::string& name) {
    std::string result = layout;
    const std::string item = "<object class=\"sizeritem\"";
    for (;;) {
        const std::size_t control = result.find("name=\"" + name + "\"");
        if (control == std::string::npos) {
            return result;
        }
        // The nearest sizer item opening before the name is taken as the control's own.
        const std::size_t start = result.rfind(item, control);
        // Walk forward from the sizer item to the end tag that closes it.
        int depth = 0;
        std::size_t at = start;
        // For an item holding one plain control the depth goes 1, 2, 1, 0, so the control's end
        // tag does not stop the walk. When no opening tag is left, `open` is npos, larger than any
        // position, and the end tag is taken.
        do {
            const std::size_t open = result.find("<object", at);
            const std::size_t close = result.find("</object>", at);
            if (open < close) {
                ++depth;
                at = open + 1;
            } else {
                --depth;
                at = close + std::string("</object>").size();
            }
        } while (depth > 0);
        result.erase(start, at - start);
    }
}

void CWindowTest::TearDown() {
    DestroyWindow();
    g_platform->current.reset();
}

// Needs a platform from ResetPlatform, since Current dereferences it.
CImageTransferFrame& CWindowTest::OpenWindow() {
    CImageTransferFrame* frame = App().CreateMainWindow();
    frame->Show();
    Current().OnMainWindowShown();
    return *frame;
}

CExpectMessageBox::CExpectMessageBox(const wxString& message, const wxString& caption, int answer,
                                     long iconStyle)
    : wxExpectModal<wxMessageDialog>(answer), m_message(message), m_caption(caption), m_answer(answer),
      m_iconStyle(iconStyle) {
    Describe("message box \"" + caption + "\"");
}

// The checks are non-fatal, so the dialog is answered even when its text differs. An icon style of
// 0 leaves the icon unchecked.
int CExpectMessageBox::OnInvoked(wxMessageDialog* dialog) const {
    EXPECT_EQ(std::string(dialog->GetMessage().utf8_str()), std::string(m_message.utf8_str()));
    EXPECT_EQ(std::string(dialog->GetCaption().utf8_str()), std::string(m_caption.utf8_str()));
    if (m_iconStyle != 0) {
        EXPECT_EQ(dialog->GetMessageDialogStyle() & wxICON_MASK, m_iconStyle);
    }
    return m_answer;
}

} // namespace GuiTest
