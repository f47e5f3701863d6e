// velmar-kesto4-update: the tool on this system's own services.
#include "ImageTransferApp.h"
#include "LinuxAppPlatform.h"

#include <memory>
#include <wx/init.h>

int main(int argc, char** argv) {
    wxApp::SetInstance(new CImageTransferApp(std::make_unique<CLinuxAppPlatform>()));
    return wxEntry(argc, argv);
}
