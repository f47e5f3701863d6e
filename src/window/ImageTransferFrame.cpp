#include "window/ImageTransferFrame.h"

#include "ProgramResources.h"
#include "engine/UpdateEngine.h"
#include "language/Language.h"
#include "log/Diagnostics.h"
#include "tool/AppPlatform.h"
#include "tool/Application.h"
#include "window/Accessibility.h"
#include "window/Contrast.h"
#include "window/FocusRing.h"
#include "window/ImageTransferApp.h"
#include "window/QuitQuestion.h"
#include "window/TextWrap.h"
#include "window/myXRCPanel.h"

#include "brok/Port/PortUSB.h"
#include "brok/USB/Factory.h"
#include "brok/USB/SystemSleep.h"
#include "platform/Desktop.h"
#include "platform/MakerIds.h"
#include "platform/UsbPlatform.h"
#include "platform/VisibleText.h"

#include <algorithm>
#include <memory>
#include <wx/bmpbndl.h>
#include <wx/button.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/gauge.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/translation.h>
#include <wx/xrc/xmlres.h>

namespace {

// The session the program gave its application; none for an application of another kind (tests).
WindowSession SessionOfTheApp() {
    if (auto* app = wxDynamicCast(wxTheApp, CImageTransferApp)) {
        return app->GetSession();
    }
    return {};
}

constexpr const char* kProbeFile = "XRC_resource/dummy_file";
constexpr const char* kProbeText = "dummy one";
constexpr const char* kLogoFile = "XRC_resource/gui$logo.png";
constexpr const char* kLayoutFile = "XRC_resource/gui$._gui.xrc";
constexpr const char* kMemoryPrefix = "memory:";

// Shown for as long as pulling the cable would leave the instrument in its update image.
constexpr const char* kUnplugNotice =
    wxTRANSLATE("Do not unplug the Velmar Kesto 4 or switch it off until the update is completed.");

// Placeholder of the build label made when the layout lacks one; replaced at once.
constexpr const char* kBuildLabelPlaceholder = "b666";
constexpr int kBuildLabelX = 4;
constexpr int kBuildLabelY = 4;
// The fallback build label is drawn in a darker shade of the panel's background.
constexpr unsigned char kBuildShadeRed = 0x50;
constexpr unsigned char kBuildShadeGreenBlue = 0x10;

// Pixels kept free at the end of each line of the status text (ShowStatusText).
constexpr int kWrapSlack = 2;

// Room between the Update button's label and its edges, as fractions of a line's height (beyond the
// focus ring's width): half a line at the sides, a sixth above and below.
constexpr int kButtonPaddingAcrossPerLine = 2;
constexpr int kButtonPaddingDownPerLine = 6;

constexpr long kDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
constexpr const char* kDialogName = "dialog";

constexpr int kInstrumentKind = 0;

bool MemoryFileExists(const wxString& name) {
    wxFileSystem fileSystem;
    std::unique_ptr<wxFSFile> file(fileSystem.OpenFile(kMemoryPrefix + name));
    return file != nullptr;
}

// Adds a file to the in-memory file system, replacing one of the same name left by an earlier window.
void PutMemoryFile(const wxString& name, const void* data, std::size_t size) {
    if (MemoryFileExists(name)) {
        wxMemoryFSHandler::RemoveFile(name);
    }
    wxMemoryFSHandler::AddFile(name, data, size);
}

// Texts the window shows that are written elsewhere, listed for the catalog: the layout's own (the layout
// loader shows them through the catalog) and the title (the application's name, kApplicationNameFormat).
[[maybe_unused]] constexpr const char* kTextsFromElsewhere[] = {
    // TRANSLATORS: the button that starts the update.
    wxTRANSLATE("Update"),
    // TRANSLATORS: the window's title; %s is the instrument's name, Velmar Kesto 4.
    wxTRANSLATE("%s OS Update"),
};

// Errors and the update's end are read out whole; steps may be overtaken by the next one.
bool IsResult(const wxString& english) {
    return english.StartsWith("ERROR") || english.StartsWith("Error") || english.StartsWith("Unexpected") ||
           english == "Update completed successfully.";
}

template <typename T> T* FindControl(wxWindow& panel, const char* name) {
    return wxDynamicCast(panel.FindWindow(XRCID(name)), T);
}

} // namespace

wxIMPLEMENT_CLASS(CImageTransferFrame, wxDialog);

wxBEGIN_EVENT_TABLE(CImageTransferFrame, wxDialog)
    EVT_BUTTON(XRCID("ID_UPDATE_BUTTON"), CImageTransferFrame::OnUpdateButton)
    EVT_CLOSE(CImageTransferFrame::OnCloseWindow)
    EVT_TIMER(CImageTransferFrame::kDriverCheckTimerId, CImageTransferFrame::OnDriverCheckTimer)
wxEND_EVENT_TABLE()

CImageTransferFrame::CImageTransferFrame(IAppPlatform& platform, const wxString& title, const wxPoint& pos,
                                         const wxSize& size)
    : wxDialog(nullptr, wxID_ANY, title, pos, size, kDialogStyle, kDialogName), m_desktop(platform.Desktop()),
      m_title(title), m_usb(platform.Usb()), m_driverCheckTimer(this, kDriverCheckTimerId),
      m_recorder(SessionOfTheApp()) {
    Bind(Brok::USB::EVT_DEVICE_ERROR, &CImageTransferFrame::OnFactoryMessage, this);
    Bind(Brok::Port::EVT_PORT_ACCESS_DENIED, &CImageTransferFrame::OnPortAccessDenied, this);
    Bind(wxEVT_CHAR_HOOK, &CImageTransferFrame::OnCharHook, this);
    // The focus given before the window was shown or while a message box held the keyboard is given
    // again once the window is on the screen and in front.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown()) {
            CallAfter([this] { KeepKeyboardFocus(); });
        }
        event.Skip();
    });
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
        if (event.GetActive()) {
            CallAfter([this] { KeepKeyboardFocus(); });
        }
        event.Skip();
    });
    BindDiagnostics();
    // The title is the application's name; the user reads it in the user's language.
    SetTitle(Language::Shown(title));

    CreateControls();
    CreateUSB();
    CreateEngine();
    m_driverCheckTimer.StartOnce(kDriverCheckDelayMs);
}

CImageTransferFrame::~CImageTransferFrame() {
    if (auto* app = wxDynamicCast(wxTheApp, CImageTransferApp)) {
        app->MainWindowDestroyed(this);
    }
    m_recorder.Closed();
    DeleteEngineAndUSB();
    delete m_progressBar;
    m_progressBar = nullptr;
    delete m_statusText;
    m_statusText = nullptr;
}

void CImageTransferFrame::CreateControls() {
    InitLayoutResource();

    wxPanel* panel = wxXmlResource::Get()->LoadPanel(this, "ID_PANEL");
    if (panel == nullptr) {
        // Without a usable layout the window still comes up, so that the status of the USB side and the
        // driver prompt keep working; every control lookup below then finds nothing.
        Diagnostics::Line("layout", "ID_PANEL could not be loaded");
        panel = new myXRCPanel();
        panel->Create(this, wxID_ANY);
    }
    m_panel = panel;

    SetLogoBundle(*panel);
    m_osVersionText = FindControl<wxStaticText>(*panel, "ID_OS_STATIC_TEXT");
    m_statusText = FindControl<wxStaticText>(*panel, "ID_STATIC_TEXT");
    if (m_statusText != nullptr) {
        // The layout gives the width; its height follows the text.
        m_statusWidth = m_statusText->GetMinSize().GetWidth();
        if (m_statusWidth <= 0) {
            m_statusWidth = m_statusText->GetSize().GetWidth();
        }
        m_statusText->SetMinSize(wxSize(m_statusWidth, wxDefaultCoord));
    }
    m_unplugText = FindControl<wxStaticText>(*panel, "ID_UNPLUG_TEXT");
    if (m_unplugText != nullptr) {
        m_unplugWidth = m_unplugText->GetMinSize().GetWidth();
        if (m_unplugWidth <= 0) {
            m_unplugWidth = m_statusWidth;
        }
        ReserveUnplugNotice();
    }
    m_updateButton = FindControl<wxButton>(*panel, "ID_UPDATE_BUTTON");
    if (m_updateButton != nullptr) {
        FocusRing::Emphasise(*m_updateButton);
        PadButton();
    }
    SetButtonEnabled(false);
    m_progressBar = FindControl<wxGauge>(*panel, "ID_PROGRESS_BAR");
    if (m_progressBar != nullptr) {
        // TRANSLATORS: the name screen readers give the progress bar.
        Accessibility::Name(*m_progressBar, Language::Shown(wxTRANSLATE("Update progress")));
    }
    m_buildText = FindControl<wxStaticText>(*panel, "ID_APP_BUILD_STATIC_TEXT");
    if (m_buildText == nullptr) {
        CreateBuildLabelFallback(*panel);
    }
    m_buildText->SetLabel(wxString::Format("b%d", kToolBuildNumber));
    Diagnostics::Line("build", m_buildText->GetLabel());

    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(panel, 1, wxEXPAND | wxALL, 0);
    SetSizer(sizer);
    sizer->Fit(this);
    LogGeometry(*panel);

    SetAppIcon();
    // Some steps change the engine's state without a report (the reboot request is answered by the
    // instrument leaving the bus): the notice follows the state whenever the events at hand are done.
    Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
        UpdateUnplugNotice();
        event.Skip();
    });
}

void CImageTransferFrame::LogGeometry(wxPanel& panel) {
    // Black-box tests press the button where it is drawn: its place inside the window's client area.
    const wxSize client = GetClientSize();
    wxString text = wxString::Format("client area %dx%d", client.GetWidth(), client.GetHeight());
    if (m_updateButton != nullptr) {
        const wxRect button(m_updateButton->GetPosition() + panel.GetPosition(), m_updateButton->GetSize());
        text += wxString::Format("; Update button at %d,%d size %dx%d", button.GetX(), button.GetY(),
                                 button.GetWidth(), button.GetHeight());
    }
    Diagnostics::Line("layout", text);
}

void CImageTransferFrame::InitLayoutResource() {
    // The in-memory file handler may already be installed by the library or by an earlier window.
    wxMemoryFSHandler::AddFile(kProbeFile, wxString(kProbeText));
    const bool memoryHandlerPresent = MemoryFileExists(kProbeFile);
    wxMemoryFSHandler::RemoveFile(kProbeFile);
    if (!memoryHandlerPresent) {
        wxFileSystem::AddHandler(new wxMemoryFSHandler);
    }

    Platform::IResources& resources = m_desktop.Resources();
    Platform::ResourceData logo;
    if (resources.Find(ProgramResource::kLayoutType, ProgramResource::kLogoName, logo)) {
        PutMemoryFile(kLogoFile, logo.data, logo.size);
    }
    Platform::ResourceData layout;
    if (resources.Find(ProgramResource::kLayoutType, ProgramResource::kLayoutName, layout)) {
        PutMemoryFile(kLayoutFile, layout.data, layout.size);
    }

    const wxString layoutUrl = wxString(kMemoryPrefix) + kLayoutFile;
    wxXmlResource::Get()->Unload(layoutUrl);
    if (!wxXmlResource::Get()->Load(layoutUrl)) {
        Diagnostics::Line("layout", "the layout resource could not be loaded");
    }
}

bool CImageTransferFrame::LoadResourceImage(const char* type, const char* name, const char* topic,
                                            wxImage& image) {
    Platform::ResourceData data;
    if (!m_desktop.Resources().Find(type, name, data)) {
        Diagnostics::Line(topic, wxString::Format("%s resource not found", name));
        return false;
    }
    wxMemoryInputStream stream(data.data, data.size);
    if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG)) {
        Diagnostics::Line(topic, wxString::Format("%s resource is not a readable image", name));
        return false;
    }
    return true;
}

void CImageTransferFrame::SetLogoBundle(wxPanel& panel) {
    // The layout names the logo at its own size; a display at twice the scale gets the drawing made
    // for it instead of the small one pixel-doubled.
    auto* logo = FindControl<wxStaticBitmap>(panel, "ID_LOGO");
    wxImage normal;
    wxImage doubled;
    if (logo == nullptr ||
        !LoadResourceImage(ProgramResource::kLayoutType, ProgramResource::kLogoName, "logo", normal) ||
        !LoadResourceImage(ProgramResource::kLayoutType, ProgramResource::kLogo2xName, "logo", doubled)) {
        return;
    }
    logo->SetBitmap(wxBitmapBundle::FromBitmaps(wxBitmap(normal), wxBitmap(doubled)));
    // TRANSLATORS: the name screen readers give the maker's logo.
    Accessibility::Name(*logo, Language::Shown(wxTRANSLATE("Orvane logo")));
}

void CImageTransferFrame::CreateBuildLabelFallback(wxPanel& panel) {
    m_buildText = new wxStaticText(this, wxID_ANY, kBuildLabelPlaceholder,
                                   wxPoint(kBuildLabelX, kBuildLabelY), wxDefaultSize, 0, "staticText");
    const wxColour background = panel.GetBackgroundColour();
    m_buildText->SetBackgroundColour(background);
    // Each channel is reduced modulo 256, as 8-bit arithmetic does.
    const auto shade = [](unsigned char channel, unsigned char by) {
        return static_cast<unsigned char>(channel - by);
    };
    const wxColour darker(shade(background.Red(), kBuildShadeRed),
                          shade(background.Green(), kBuildShadeGreenBlue),
                          shade(background.Blue(), kBuildShadeGreenBlue), wxALPHA_OPAQUE);
    // The layout names no colour for this label: the shade is kept only where it can be read.
    m_buildText->SetForegroundColour(Contrast::Readable(darker, background));
}

void CImageTransferFrame::SetAppIcon() {
    wxImage image;
    if (!LoadResourceImage(ProgramResource::kIconType, ProgramResource::kAppIconName, "icon", image)) {
        return;
    }
    wxIcon appIcon;
    appIcon.CopyFromBitmap(wxBitmap(image));
    SetIcon(appIcon);
}

void CImageTransferFrame::CreateUSB() {
    m_factory = new Brok::USB::CFactory(m_usb, this, wxID_ANY);
    m_port = new Brok::Port::CPortUSB(
        m_factory, Brok::USB::StreamFilter({Platform::kKesto4ProductId}, kInstrumentKind), this, false);
    m_recorder.Attach(*m_port);
}

void CImageTransferFrame::CreateEngine() {
    m_engine = new CUpdateEngine(this, m_port);

    Platform::ResourceData image;
    if (!m_desktop.Resources().Find(ProgramResource::kBinaryType,
                                    Platform::ResourceId(ProgramResource::kOSContainerId), image)) {
        SetMessage(wxTRANSLATE("ERROR: Unable to find OS resource."));
        SetMessage(wxTRANSLATE("ERROR: No OS resource! Please contact Velmar Keyboards."));
        return;
    }
    m_osImage = image.data;
    m_osImageSize = image.size;
    // The container is read whole by the check and then only by an update: its memory goes back to the
    // system until then, stretch by stretch as the check reads it, so that it is never resident whole
    // (the bytes stay valid and are read again from the program file).
    const Platform::IResources& resources = m_desktop.Resources();
    const bool valid =
        m_engine->ValidateImage(m_osImage, m_osImageSize, [&resources](const uint8_t* data, uint32_t size) {
            resources.Release(Platform::ResourceData{data, size});
        });
    resources.Release(image);
    if (valid) {
        SetMessage(wxString::Format(wxTRANSLATE("Please connect your %s to the USB port."), kProductName));
    } else {
        SetMessage(wxTRANSLATE("ERROR: No OS resource! Please contact Velmar Keyboards."));
    }
}

void CImageTransferFrame::DeleteEngineAndUSB() {
    // The engine unregisters from the port and the port leaves the factory's chain: this order only; the
    // capture lets go of the port first.
    m_recorder.Detach();
    delete m_engine;
    m_engine = nullptr;
    delete m_port;
    m_port = nullptr;
    delete m_factory;
    m_factory = nullptr;
}

void CImageTransferFrame::SetButtonLabel(const wxString& label) {
    if (m_updateButton == nullptr) {
        return;
    }
    m_updateButton->SetLabel(Language::Shown(label));
    PadButton();
    FitToTexts();
    // The window keeps its size (its width is the logo's): the button is placed anew all the same.
    Layout();
    Diagnostics::Line("button label", label);
}

void CImageTransferFrame::PadButton() {
    // The layout fits the button exactly to its label; the label then touches the button's edges and
    // the focus ring runs into it. Room around the label grows with the size the desktop draws text at.
    const int line = m_updateButton->GetCharHeight();
    const wxSize text = m_updateButton->GetTextExtent(m_updateButton->GetLabel());
    m_updateButton->SetMinSize(wxDefaultSize);
    m_updateButton->InvalidateBestSize();
    const wxSize exact = m_updateButton->GetBestSize();
    const int across = FocusRing::kWidth + line / kButtonPaddingAcrossPerLine;
    const int down = FocusRing::kWidth + line / kButtonPaddingDownPerLine;
    m_updateButton->SetMinSize(wxSize(std::max(exact.GetWidth(), text.GetWidth() + 2 * across),
                                      std::max(exact.GetHeight(), text.GetHeight() + 2 * down)));
}

void CImageTransferFrame::SetButtonEnabled(bool enable) {
    if (m_updateButton != nullptr) {
        m_updateButton->Enable(enable);
        Diagnostics::Line("button", enable ? "enabled" : "disabled");
        if (enable) {
            // The next step is always this button: Return presses it, wherever the focus was.
            m_updateButton->SetDefault();
        }
    }
    KeepKeyboardFocus();
}

void CImageTransferFrame::KeepKeyboardFocus() {
    // The Update button is the window's only control that takes the focus. Disabled, it loses it, and
    // with no control focused the toolkit hands the window no key at all: Escape did nothing while the
    // window waited for an instrument or after a failure. The panel then holds the focus itself; it
    // gives it up to the button again, so that Tab never stops on the panel beside an enabled button.
    const bool buttonTakesFocus = m_updateButton != nullptr && m_updateButton->IsEnabled();
    m_panel->SetCanFocus(!buttonTakesFocus);
    if (buttonTakesFocus) {
        m_updateButton->SetFocus();
    } else {
        m_panel->SetFocusIgnoringChildren();
    }
}

void CImageTransferFrame::OnUpdateButton(wxCommandEvent&) {
    Diagnostics::Line("button", "pressed");
    if (m_done) {
        Destroy();
        return;
    }
    SetButtonEnabled(false);
    Brok::USB::AllowSystemSleep(m_usb.ExecutionState(), false);
    if (m_engine != nullptr) {
        std::string portName;
        if (m_factory != nullptr && m_port != nullptr) {
            portName = std::string(
                wxString(m_factory->GetManager()->GetDevicePath(m_port->GetDeviceInfo().slot)).utf8_str());
        }
        m_recorder.Begin(*m_engine, *m_port, portName, m_osImage, m_osImageSize);
        m_engine->StartUpdate(m_osImage, m_osImageSize);
    }
}

void CImageTransferFrame::OnCloseWindow(wxCloseEvent& event) {
    if (m_engine == nullptr || !m_engine->IsBusy()) {
        Destroy();
        return;
    }
    Diagnostics::Line("message box", wxString(CQuitQuestion::Caption()) + ": " + CQuitQuestion::Text());
    int answer = wxID_NONE;
    {
        CQuitQuestion box(this);
        m_quitQuestion = &box;
        answer = box.ShowModal();
        m_quitQuestion = nullptr;
        if (box.Withdrawn()) {
            answer = CQuitQuestion::kUpdateEnded;
        }
    }
    switch (answer) {
    case wxID_YES:
        Diagnostics::Line("message box answer", "Yes");
        Destroy();
        break;
    case wxID_NO:
    case CQuitQuestion::kUpdateEnded:
        // The update that ended while the question was open leaves its result in the window to be read.
        Diagnostics::Line("message box answer", answer == wxID_NO ? "No" : "withdrawn: the update ended");
        if (event.CanVeto()) {
            event.Veto();
        } else {
            Destroy();
        }
        break;
    default:
        Diagnostics::Line("message box answer", wxString::Format("%d", answer));
        break;
    }
}

void CImageTransferFrame::AfterEngineReport() {
    // The engine reports a step or its end first and changes its state afterwards: what the state
    // means for the window is asked once the report's event has been handled.
    if (m_afterEngineReportPending) {
        return;
    }
    m_afterEngineReportPending = true;
    CallAfter([this] {
        m_afterEngineReportPending = false;
        CheckQuitQuestion();
    });
}

void CImageTransferFrame::ReserveUnplugNotice() {
    // The notice keeps its place in the layout from the start, at the size its wrapped text takes: the
    // window does not change its size when the notice comes or goes (the Update button stays where the
    // user's pointer left it), and the label is never measured as a control that has not been drawn yet.
    m_unplugNotice =
        TextWrap::Wrap(Language::Shown(kUnplugNotice), m_unplugWidth - kWrapSlack,
                       [this](const wxString& line) { return m_unplugText->GetTextExtent(line).GetWidth(); });
    m_unplugText->SetLabel(m_unplugNotice);
    m_unplugText->InvalidateBestSize();
    m_unplugText->SetMinSize(wxSize(m_unplugWidth, m_unplugText->GetBestSize().GetHeight()));
    m_unplugText->SetLabel(wxEmptyString);
}

void CImageTransferFrame::UpdateUnplugNotice() {
    if (m_unplugText == nullptr) {
        return;
    }
    const bool atRisk = m_engine != nullptr && m_engine->InstrumentAtRisk();
    if (atRisk == !m_unplugText->GetLabel().empty()) {
        return;
    }
    Diagnostics::Line("notice", atRisk ? wxString(kUnplugNotice) : wxString("(none)"));
    m_unplugText->SetLabel(atRisk ? m_unplugNotice : wxString());
}

void CImageTransferFrame::CheckQuitQuestion() {
    if (m_quitQuestion != nullptr && (m_engine == nullptr || !m_engine->IsBusy())) {
        m_quitQuestion->WithdrawBecauseTheUpdateEnded();
    }
}

void CImageTransferFrame::OnCharHook(wxKeyEvent& event) {
    // The window has no Cancel button, so the dialog's own handling ignores Escape; here it asks to
    // close like the close box, with the same question while an update runs.
    if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
        Diagnostics::Line("key", "Escape");
        Close();
        return;
    }
    event.Skip();
}

void CImageTransferFrame::OnUpdateDone() {
    m_recorder.Verified(m_port);
    Brok::USB::AllowSystemSleep(m_usb.ExecutionState(), true);
    // TRANSLATORS: the button after a verified update; pressing it closes the tool.
    SetButtonLabel(wxTRANSLATE("Done"));
    m_done = true;
    SetButtonEnabled(true);
}

void CImageTransferFrame::OnFactoryMessage(Brok::USB::CEvent& event) {
    // The status line is for the user; the diagnostics line also says which device it is about.
    wxString details = event.GetText();
    if (m_factory != nullptr) {
        const std::wstring path = m_factory->GetManager()->GetDevicePath(event.GetSlot());
        if (!path.empty()) {
            details += wxString::Format(" (device %s)", wxString(path));
        }
    }
    Diagnostics::Line("factory error", details);
    SetStatus(event.GetText());
}

void CImageTransferFrame::SetProgress(int percent) {
    AfterEngineReport();
    Diagnostics::Line("progress", wxString::Format("%d", percent));
    if (m_progressBar != nullptr) {
        m_progressBar->SetValue(percent);
    }
}

void CImageTransferFrame::SetStatus(const wxString& text) {
    Diagnostics::Line("status", text);
    ShowStatusText(text);
    NoteStatusForHistory(text);
}

void CImageTransferFrame::SetMessage(const wxString& text) {
    Diagnostics::Line("message", text);
    ShowStatusText(text);
    NoteStatusForHistory(text);
}

void CImageTransferFrame::NoteStatusForHistory(const wxString& text) {
    m_recorder.StatusShown(text);
    // The engine shows its failure text before it enters its failed state: the record is ended once the
    // engine has moved on.
    CallAfter([this] { m_recorder.CheckFailed(m_engine, m_port); });
}

void CImageTransferFrame::ShowStatusText(const wxString& english) {
    AfterEngineReport();
    if (m_statusText == nullptr) {
        return;
    }
    const wxString text = Language::Shown(english);
    // The line keeps the width of the layout; a text that does not fit in it, at whatever size the
    // desktop draws text, takes more lines and the window grows to show them all.
    // The texts name what the instrument says it is: a control character in them is shown, not drawn.
    const wxString safe = wxString::FromUTF8(Platform::VisibleText(std::string(text.utf8_str())));
    // The label lays its text out with the toolkit's own measure, which can come out a pixel wider than
    // the width measured here (rounding of glyph widths, seen with Japanese and Polish lines that measured
    // exactly the line's width): the lines are made to fit with that pixel to spare.
    const wxString shown = TextWrap::Wrap(safe, m_statusWidth - kWrapSlack, [this](const wxString& line) {
        return m_statusText->GetTextExtent(line).GetWidth();
    });
    m_statusText->SetLabel(shown);
    // The label does not resize itself (its layout style): its size is worked out here.
    m_statusText->InvalidateBestSize();
    FitToTexts();
    // Heard once, whole: the line breaks are only the label's.
    Accessibility::Announce(*m_statusText, text,
                            IsResult(english) ? Accessibility::Importance::Result
                                              : Accessibility::Importance::Step);
}

void CImageTransferFrame::FitToTexts() {
    if (GetSizer() != nullptr) {
        GetSizer()->Fit(this);
    }
}

void CImageTransferFrame::SetOSVersion(const wxString& text) {
    Diagnostics::Line("os version", text);
    if (m_osVersionText != nullptr) {
        m_osVersionText->SetLabel(wxString::FromUTF8(Platform::VisibleText(std::string(text.utf8_str()))));
    }
}

void CImageTransferFrame::EnableUpdate(bool enable) {
    if (m_done && !enable) {
        m_done = false;
        // TRANSLATORS: the button after the updated instrument was plugged in again; it starts another
        // update.
        SetButtonLabel(wxTRANSLATE("Send"));
    }
    SetButtonEnabled(enable);
}

void CImageTransferFrame::SetDetails(const wxString& text) {
    Diagnostics::Line("details", text);
}

void CImageTransferFrame::BindDiagnostics() {
    const auto portEvent = [](const char* topic) {
        return [topic](Brok::Port::CPortUSBEvent& event) {
            Diagnostics::Line(topic, event.GetText());
            event.Skip();
        };
    };
    Bind(Brok::Port::EVT_PORT_CONNECTED, portEvent("port connected"));
    Bind(Brok::Port::EVT_PORT_DISCONNECTED, portEvent("port disconnected"));
    Bind(Brok::Port::EVT_PORT_ERROR, portEvent("port error"));
    const auto deviceEvent = [](const char* topic) {
        return [topic](Brok::USB::CEvent& event) {
            Diagnostics::Line(topic, wxString::Format("slot %d", event.GetSlot()));
            event.Skip();
        };
    };
    Bind(Brok::USB::EVT_DEVICE_ADDED, deviceEvent("device added"));
    Bind(Brok::USB::EVT_DEVICE_REMOVED, deviceEvent("device removed"));
}
