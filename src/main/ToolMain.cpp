// velmar-kesto4-update: the tool on this system's own services.
#include "ImageTransferApp.h"
#ifdef _WIN32
#include "WindowsAppPlatform.h"
using CSystemAppPlatform = CWindowsAppPlatform;
#else
#include "LinuxAppPlatform.h"
using CSystemAppPlatform = CLinuxAppPlatform;
#endif

#include <memory>
#include <wx/init.h>

int main(int argc, char** argv) {
    wxApp::SetInstance(new CImageTransferApp(std::make_unique<CSystemAppPlatform>()));
    return wxEntry(argc, argv);
}
