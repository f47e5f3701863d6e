#include "window/ImageTransferApp.h"

#include "engine/UpdateDone.h"
#include "log/Diagnostics.h"
#include "tool/Application.h"
#include "window/ImageTransferFrame.h"

#include "platform/Desktop.h"
#include "platform/SessionInstance.h"

#if defined(__WXGTK__) && defined(VK_HAVE_GIO)
#include <glib.h>
#endif

wxIMPLEMENT_CLASS(CImageTransferApp, Brok::CApplication);

wxBEGIN_EVENT_TABLE(CImageTransferApp, Brok::CApplication)
wxEND_EVENT_TABLE()

CImageTransferApp::CImageTransferApp(std::unique_ptr<IAppPlatform> platform, WindowSession session)
    : Brok::CApplication(wxString::Format(kApplicationNameFormat, kProductName), kToolBuildNumber),
      m_platform(std::move(platform)), m_session(std::move(session)) {
    // Before the toolkit starts, which takes it over: the program name is the window's instance name
    // (X11, the first half of its class hint) and its application id (Wayland). Docks find the desktop
    // entry of that id; without it the name would follow the program's file name.
#if defined(__WXGTK__) && defined(VK_HAVE_GIO)
    g_set_prgname(kDesktopId);
#endif
}

CImageTransferApp::~CImageTransferApp() = default;

CImageTransferFrame* CImageTransferApp::CreateMainWindow() {
    m_frame = new CImageTransferFrame(*m_platform, GetApplicationName(), wxDefaultPosition, wxDefaultSize);
    return m_frame;
}

void CImageTransferApp::MainWindowDestroyed(CImageTransferFrame* frame) {
    if (m_frame == frame) {
        m_frame = nullptr;
    }
}

bool CImageTransferApp::OnInit() {
    Diagnostics::Line("start", GetApplicationName());
    Brok::CApplication::OnInit();

    CreateMainWindow();
    SetTopWindow(m_frame);
    m_frame->Show();
    m_platform->Desktop().WindowActivation().BringToFront(m_frame->GetHandle());
    Diagnostics::Line("window shown", GetApplicationName());
    m_platform->OnMainWindowShown();
    HearLaterStarts();
    return true;
}

void CImageTransferApp::HearLaterStarts() {
    if (m_session.instance == nullptr) {
        return;
    }
    // The claim hears later starts on a thread of its own: what they ask reaches the window through
    // the GUI thread's event queue.
    m_session.instance->OnRaise(
        [this] { CallAfter(&CImageTransferApp::RaiseMainWindow); },
        [this](const std::string& reason) {
            CallAfter([reason] { Diagnostics::Line("later start", wxString::FromUTF8(reason)); });
        });
}

void CImageTransferApp::RaiseMainWindow() {
    if (m_frame == nullptr) {
        return;
    }
    if (m_frame->IsIconized()) {
        m_frame->Iconize(false);
    }
    m_frame->Show();
    m_frame->Raise();
    const bool inFront = m_platform->Desktop().WindowActivation().BringToFront(m_frame->GetHandle());
    Diagnostics::Line("window", inFront ? wxString("raised by a second start")
                                        : wxString("raised by a second start; the window system kept "
                                                   "another window in front"));
}

int CImageTransferApp::OnExit() {
    Diagnostics::Line("exit", GetApplicationName());
    // Before the application goes: no later start may reach it from now on.
    if (m_session.instance != nullptr) {
        m_session.instance->StopHearing();
    }
    return Brok::CApplication::OnExit();
}

void CImageTransferApp::UpdateDone() {
    if (m_frame != nullptr) {
        m_frame->OnUpdateDone();
    }
}

// Each program creates its application object itself, with its own platform, so the library's creation
// macro is not used; this is the accessor that it would have defined.
CImageTransferApp& wxGetApp() {
    return *static_cast<CImageTransferApp*>(wxApp::GetInstance());
}

void UpdateDone() {
    // The commands run the engine without this application object; they watch the engine themselves.
    if (auto* app = wxDynamicCast(wxApp::GetInstance(), CImageTransferApp)) {
        app->UpdateDone();
    }
}
