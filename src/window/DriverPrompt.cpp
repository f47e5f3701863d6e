// The main window's driver prompt: half a second after start it asks whether the installed USB driver is
// older than the one the tool carries, offers to install it, and warns when another program holds the
// instrument.
#include "ProgramResources.h"
#include "engine/UpdateEngine.h"
#include "language/Language.h"
#include "log/Diagnostics.h"
#include "tool/Application.h"
#include "window/ImageTransferFrame.h"

#include "DriverTools.h"
#include "brok/Port/PortUSB.h"
#include "brok/USB/Factory.h"
#include "platform/Desktop.h"

#include <string>
#include <wx/msgdlg.h>
#include <wx/translation.h>

namespace {

// Date of the carried driver package, in the form of a driver's version date (month/day/year).
constexpr const wchar_t* kPackagedDriverDate = L"09/03/2024";
// Version of the carried driver installer, part of its file name.
constexpr const char* kDriverInstallerVersion = "4.08";
// The version check's answer "the installed driver is older, or there is none".
constexpr std::uint32_t kDriverOlderOrMissing = 1;
// Longest temporary folder path accepted, in characters.
constexpr std::size_t kMaxTempPathChars = 260;

// The box in the user's language; the log keeps the English texts. shown: the text as the user reads it,
// where the caller put it together from translated parts; otherwise the English text's translation.
int ShowBox(wxWindow* parent, const wxString& text, const wxString& caption, long style,
            const wxString& shown = wxString()) {
    Diagnostics::Line("message box", caption + ": " + text);
    wxMessageDialog box(parent, shown.empty() ? Language::Shown(text) : shown, Language::Shown(caption),
                        style);
    const int answer = box.ShowModal();
    Diagnostics::Line("message box answer", answer == wxID_YES  ? wxString("Yes")
                                            : answer == wxID_NO ? wxString("No")
                                            : answer == wxID_OK ? wxString("OK")
                                                                : wxString::Format("%d", answer));
    return answer;
}

// The system's advice, when there is one, as a paragraph of its own. It comes from the system layer in
// English and is shown as it is.
wxString WithHint(const wxString& text, const std::string& hint) {
    return hint.empty() ? text : text + "\n\n" + wxString::FromUTF8(hint);
}

// The system layer's hint as the user reads it: it is English, found in the catalog by its format.
std::string ShownHint(const std::string& hint) {
    return std::string(Language::Shown(wxString::FromUTF8(hint)).utf8_str());
}

} // namespace

void CImageTransferFrame::OnDriverCheckTimer(wxTimerEvent&) {
    // The administrator deploys the driver (the package's INSTALLDRIVER=1, or by other means): a user
    // is never asked for an administrator's consent.
    if (Platform::DriverOfferDisabled(m_desktop.Policies())) {
        Diagnostics::Line("driver check", "not offered: the policy NoDriverOffer is set");
        return;
    }
    const std::uint32_t result = OrvaneWinUSBVersionCheck(kPackagedDriverDate);
    Diagnostics::Line("driver check", wxString::Format("%u", result));
    if (result != kDriverOlderOrMissing) {
        return;
    }
    const int answer =
        ShowBox(this,
                wxTRANSLATE("It is recommended that you install the latest version of the "
                            "Orvane USB Driver.\n\nDo you want to start the installation now?"),
                m_title, wxYES_NO | wxICON_INFORMATION);
    if (answer != wxID_YES) {
        return;
    }
    if (m_port != nullptr && m_port->IsConnected()) {
        m_port->CloseDevice();
    }
    DeleteEngineAndUSB();
    const bool ran = RunDriverInstaller(kDriverInstallerVersion);
    CreateUSB();
    CreateEngine();
    // The installer ran and the driver is still missing (the system refused the package): the offer
    // would only come back at every start, so the user is told the way that is left.
    if (ran && OrvaneWinUSBVersionCheck(kPackagedDriverDate) == kDriverOlderOrMissing) {
        const wxString sentence = wxTRANSLATE("The Orvane USB Driver is still not installed.");
        ShowBox(
            this, WithHint(sentence, m_desktop.Launcher().ManualDriverInstallHint()), m_title,
            wxOK | wxICON_WARNING,
            WithHint(Language::Shown(sentence), ShownHint(m_desktop.Launcher().ManualDriverInstallHint())));
    }
}

bool CImageTransferFrame::RunDriverInstaller(const wxString& version) {
    Platform::ResourceData installer;
    if (!m_desktop.Resources().Find(ProgramResource::kBinaryType,
                                    Platform::ResourceId(ProgramResource::kDriverInstallerId), installer)) {
        Diagnostics::Line("driver installer", "resource not found");
        return false;
    }

    Platform::ITempFolder& temp = m_desktop.TempFolder();
    std::string tempPath;
    if (!temp.GetTempPath(kMaxTempPathChars, tempPath)) {
        tempPath.clear();
    }
    // The installer runs as the administrator, so it is written into a folder of its own that no other
    // user can enter, as a file that did not exist before: nobody can swap it between writing and running.
    Platform::ILauncher& launcher = m_desktop.Launcher();
    std::string folder;
    if (!temp.CreatePrivateFolder(tempPath, folder)) {
        Diagnostics::Line("driver installer", "no private temporary folder could be made");
        ReportDriverNotInstalled(wxTRANSLATE("no private temporary folder could be made for the installer"),
                                 launcher.ManualLaunchHint(std::string()));
        return false;
    }
    const std::string path = folder + "Orvane USB Driver v" + std::string(version.utf8_str()) + " Setup" +
                             Platform::kInstallerFileSuffix;
    if (!temp.WriteNewFile(path, installer.data, installer.size)) {
        // An elevated launch of a path we did not write is never made.
        Diagnostics::Line("driver installer", wxString::FromUTF8("could not be written to " + path));
        ReportDriverNotInstalled(
            std::string(wxString::Format(wxTRANSLATE("the installer could not be written to %s"),
                                         wxString::FromUTF8(path))
                            .utf8_str()),
            launcher.ManualLaunchHint(std::string()));
        return false;
    }

    const Platform::CProcessHandle process =
        launcher.LaunchInstaller(path, folder, installer.data, installer.size);
    if (!process.valid()) {
        Diagnostics::Line("driver installer", "not started");
        // A launch refused for no known reason (the user declined elevation) needs no further word.
        const std::string why = launcher.LastLaunchFailure();
        if (!why.empty()) {
            ReportDriverNotInstalled(why, launcher.ManualLaunchHint(path));
        }
        return false;
    }
    Diagnostics::Line("driver installer", wxString::FromUTF8("running " + path));
    const std::string failed = launcher.WaitForElevatedRun(process);
    Diagnostics::Line("driver installer",
                      wxString::FromUTF8(failed.empty() ? std::string("ended") : "ended: " + failed));
    if (!failed.empty()) {
        ReportDriverNotInstalled(failed, launcher.ManualLaunchHint(path));
        return false;
    }
    return true;
}

void CImageTransferFrame::ReportDriverNotInstalled(const std::string& why, const std::string& hint) {
    // Without this the user would see nothing, and the same offer again at the next start.
    // TRANSLATORS: %s says why, such as "the installer could not be written to <file>".
    const char* const format = wxTRANSLATE("The Orvane USB Driver was not installed: %s.");
    const wxString reason = wxString::FromUTF8(why);
    ShowBox(this, WithHint(wxString::Format(format, reason), hint), m_title, wxOK | wxICON_WARNING,
            WithHint(Language::ShownFormat(format, {Language::Shown(reason)}), ShownHint(hint)));
}

void CImageTransferFrame::OnPortAccessDenied(Brok::Port::CPortUSBEvent& event) {
    Diagnostics::Line("port access denied", event.GetText());
    ShowBox(
        this,
        wxString::Format(
            wxTRANSLATE("Unable to contact the %s connected to the USB-port. The instrument appears to be in "
                        "use by another application.\n\nPlease make sure that you have no other Velmar "
                        "applications running, then re-connect instrument or restart this application."),
            kProductName),
        wxString::Format(wxTRANSLATE("Unable To Contact %s"), kProductName), wxOK | wxICON_WARNING);
}
