#pragma once
// The tool's only window: logo, OS version on offer, progress bar, status line, Update button and build
// number. It owns the USB factory, the port and the update engine, and is the status sink of the whole
// update (IProgress).
#include "engine/IProgress.h"
#include "window/UpdateRecorder.h"

#include <cstdint>
#include <string>
#include <wx/dialog.h>
#include <wx/timer.h>

class wxButton;
class wxGauge;
class wxStaticText;
class wxImage;
class wxPanel;
class CUpdateEngine;
class CQuitQuestion;
class wxCloseEvent;
class wxCommandEvent;
class wxKeyEvent;
class wxTimerEvent;

namespace Brok::USB {
class CFactory;
class CEvent;
} // namespace Brok::USB
namespace Brok::Port {
class CPortUSB;
class CPortUSBEvent;
} // namespace Brok::Port
namespace Platform {
class IDesktop;
class IUsbPlatform;
} // namespace Platform
class IAppPlatform;

class CImageTransferFrame : public wxDialog, public IProgress {
public:
    // platform: the program's USB and desktop services; they must outlive the window.
    CImageTransferFrame(IAppPlatform& platform, const wxString& title, const wxPoint& pos,
                        const wxSize& size);
    ~CImageTransferFrame() override;

    // The engine verified a successful update (through the application's UpdateDone).
    void OnUpdateDone();

    // Writes the carried driver installer into a private temporary folder, runs it with elevation and
    // waits for it to end.
    // True when the installer ran to its end.
    bool RunDriverInstaller(const wxString& version);
    // Tells the user that the carried driver was not installed, why, and how to install it by hand.
    void ReportDriverNotInstalled(const std::string& why, const std::string& hint);

    // IProgress
    void SetProgress(int percent) override;
    void SetStatus(const wxString& text) override;
    void SetMessage(const wxString& text) override;
    void SetOSVersion(const wxString& text) override;
    void EnableUpdate(bool enable) override;
    void SetDetails(const wxString& text) override;

    // The update engine (tests let its reply timer run out instead of waiting for it); null while the
    // driver installer runs.
    CUpdateEngine* Engine() const { return m_engine; }

    // Timer id of the driver check, and its delay after construction.
    static constexpr int kDriverCheckTimerId = 0;
    static constexpr int kDriverCheckDelayMs = 500;

private:
    void CreateControls();
    void InitLayoutResource();
    void SetLogoBundle(wxPanel& panel);
    bool LoadResourceImage(const char* type, const char* name, const char* topic, wxImage& image);
    void CreateBuildLabelFallback(wxPanel& panel);
    void LogGeometry(wxPanel& panel);
    void SetAppIcon();
    void CreateUSB();
    void CreateEngine();
    void DeleteEngineAndUSB();

    void ShowStatusText(const wxString& english);
    void NoteStatusForHistory(const wxString& text);
    void SetButtonLabel(const wxString& label);
    void SetButtonEnabled(bool enable);
    // Keeps the keyboard focus on a control of the window, so that its keys (Escape) reach it.
    void KeepKeyboardFocus();
    // Gives the Update button room around its label and its focus ring.
    void PadButton();
    // The window takes the size its controls need.
    void FitToTexts();

    void OnUpdateButton(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    // Withdraws the quit question when the update it asks about has ended.
    void CheckQuitQuestion();
    // Shows the notice not to unplug the instrument exactly while pulling it out would leave it in its
    // update image.
    void UpdateUnplugNotice();
    // Gives the notice its place and size in the layout, empty until it applies.
    void ReserveUnplugNotice();
    // Withdraws the quit question, if need be, once the engine has finished reacting to the report at
    // hand.
    void AfterEngineReport();
    void OnCharHook(wxKeyEvent& event);
    void OnDriverCheckTimer(wxTimerEvent& event);
    void OnFactoryMessage(Brok::USB::CEvent& event);
    void OnPortAccessDenied(Brok::Port::CPortUSBEvent& event);
    void BindDiagnostics();

    Platform::IDesktop& m_desktop;
    // The title in English (the application's name): the message boxes' caption as the log names it.
    wxString m_title;
    Platform::IUsbPlatform& m_usb;

    Brok::USB::CFactory* m_factory = nullptr;
    Brok::Port::CPortUSB* m_port = nullptr;
    wxPanel* m_panel = nullptr;
    wxStaticText* m_statusText = nullptr;
    wxStaticText* m_unplugText = nullptr;
    int m_unplugWidth = 0;
    // The notice wrapped to the label's width.
    wxString m_unplugNotice;
    bool m_afterEngineReportPending = false;
    int m_statusWidth = 0;
    wxStaticText* m_osVersionText = nullptr;
    wxStaticText* m_buildText = nullptr;
    wxGauge* m_progressBar = nullptr;
    wxButton* m_updateButton = nullptr;
    bool m_done = false;
    CUpdateEngine* m_engine = nullptr;
    // The quit question while it is open.
    CQuitQuestion* m_quitQuestion = nullptr;
    std::uint32_t m_osImageSize = 0;
    const std::uint8_t* m_osImage = nullptr;
    wxTimer m_driverCheckTimer;
    CUpdateRecorder m_recorder;

    wxDECLARE_CLASS(CImageTransferFrame);
    wxDECLARE_EVENT_TABLE();
};
