// velmar-kesto4-update-demo: the tool on the virtual backend, with a virtual Velmar Kesto 4 (OS v1.43,
// build 12) plugged in a second after the window is shown.
#include "ImageTransferApp.h"
#include "VirtualAppPlatform.h"

#include <memory>
#include <wx/init.h>

int main(int argc, char** argv) {
    wxApp::SetInstance(
        new CImageTransferApp(std::make_unique<CVirtualAppPlatform>(CVirtualAppPlatform::Demo())));
    return wxEntry(argc, argv);
}
