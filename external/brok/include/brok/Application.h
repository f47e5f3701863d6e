#pragma once
// Base of the maker's desktop applications: names the application for the configuration store and
// registers the image formats and layout handlers that layout-driven windows need.
#include <wx/app.h>
#include <wx/string.h>

class wxConfigBase;

namespace Brok {

class CApplication : public wxApp {
public:
    CApplication(const wxString& applicationName, int buildNumber);

    bool OnInit() override;
    int OnExit() override;

    const wxString& GetApplicationName() const { return m_applicationName; }
    int GetBuildNumber() const { return m_buildNumber; }

protected:
    static constexpr const char* kVendorName = "Orvane";

private:
    wxString m_applicationName;
    int m_buildNumber;
    wxConfigBase* m_config = nullptr;

    wxDECLARE_CLASS(CApplication);
    wxDECLARE_EVENT_TABLE();
};

} // namespace Brok
