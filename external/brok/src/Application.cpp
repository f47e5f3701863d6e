#include "brok/Application.h"

#include <wx/config.h>
#include <wx/gifdecod.h>
#include <wx/image.h>
#include <wx/imaggif.h>
#include <wx/imagjpeg.h>
#include <wx/imagpng.h>
#include <wx/imagxpm.h>
#include <wx/xrc/xmlres.h>

namespace Brok {

wxIMPLEMENT_CLASS(CApplication, wxApp);

wxBEGIN_EVENT_TABLE(CApplication, wxApp)
wxEND_EVENT_TABLE()

CApplication::CApplication(const wxString& applicationName, int buildNumber)
    : m_applicationName(applicationName), m_buildNumber(buildNumber) {}

namespace {

// Registers a handler unless one for its format is already there, so that a second application object in
// the same process (tests) does not stack duplicates.
void AddImageHandler(wxImageHandler* handler) {
    if (wxImage::FindHandler(handler->GetType()) != nullptr) {
        delete handler;
        return;
    }
    wxImage::AddHandler(handler);
}

} // namespace

bool CApplication::OnInit() {
    SetVendorName(kVendorName);
    SetAppName(m_applicationName);

    // The store is created so that the library has its default object; the tool writes no value into it.
    m_config = wxConfigBase::Create();

    AddImageHandler(new wxXPMHandler);
    AddImageHandler(new wxPNGHandler);
#if wxUSE_LIBJPEG
    // The Windows build's static library is made without JPEG support; nothing the tool shows is JPEG.
    AddImageHandler(new wxJPEGHandler);
#endif
    AddImageHandler(new wxGIFHandler);

    wxXmlResource::Get()->InitAllHandlers();
    return true;
}

int CApplication::OnExit() {
    if (wxConfigBase::Get(false) == m_config) {
        wxConfigBase::Set(nullptr);
    }
    delete m_config;
    m_config = nullptr;
    return wxApp::OnExit();
}

} // namespace Brok
