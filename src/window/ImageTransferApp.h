#pragma once
// The application object: starts the tool with its one window and routes the engine's news of a
// verified update to that window.
#include "brok/Application.h"
#include "tool/AppPlatform.h"
#include "window/WindowSession.h"

#include <memory>

class CImageTransferFrame;

class CImageTransferApp : public Brok::CApplication {
public:
    // platform: the services of this program; kept until the application object is destroyed, after
    // the window and everything it owns.
    explicit CImageTransferApp(std::unique_ptr<IAppPlatform> platform, WindowSession session = {});
    ~CImageTransferApp() override;

    bool OnInit() override;
    int OnExit() override;

    // The engine verified a successful update.
    void UpdateDone();

    // Creates the main window as OnInit does, without showing it (tests).
    CImageTransferFrame* CreateMainWindow();
    // The window is going away; UpdateDone must no longer reach it.
    void MainWindowDestroyed(CImageTransferFrame* frame);
    // A later start in this session asked for the window: restored if minimised, shown and in front.
    void RaiseMainWindow();

    CImageTransferFrame* GetMainWindow() const { return m_frame; }
    IAppPlatform& GetPlatform() { return *m_platform; }
    const WindowSession& GetSession() const { return m_session; }
    // What windows created from now on record (tests).
    void SetSession(const WindowSession& session) { m_session = session; }

private:
    // From now on, a later start's request raises the window.
    void HearLaterStarts();

    std::unique_ptr<IAppPlatform> m_platform;
    WindowSession m_session;
    CImageTransferFrame* m_frame = nullptr;

    wxDECLARE_CLASS(CImageTransferApp);
    wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(CImageTransferApp);
