// velmar-kesto4-update: the tool on this system's own services.
#include "main/ProgramEntry.h"
#include "window/ImageTransferApp.h"
#ifdef _WIN32
#include "wiring/windows/WindowsAppPlatform.h"

#include "platform/windows/DllSearch.h"
#include "platform/windows/WindowsDesktop.h"
#else
#include "ProgramResources.h"
#include "wiring/linux/LinuxAppPlatform.h"

#include "platform/linux/LinuxDesktop.h"
#endif

#include <memory>

// Fills in a ProgramEntry::Program and hands it to Run together with a function that makes the
// window. The platform branches differ in the resources, the platform type and the backend text,
// so the rest is written once against CSystemAppPlatform.
int main(int argc, char** argv) {
#ifdef _WIN32
    Platform::Windows::LoadLibrariesFromSystemFolderOnly();
    // The resources compiled into the program from its .rc file.
    const Platform::Windows::CModuleResources resources;
    using CSystemAppPlatform = CWindowsAppPlatform;
#else
    const Platform::Linux::CLinkedResources resources(ProgramResources());
    using CSystemAppPlatform = CLinuxAppPlatform;
#endif
    ProgramEntry::Program program;
    program.name = "velmar-kesto4-update";
    // Program holds just a pointer here, so resources is a local of main and stays alive until Run
    // has returned.
    program.resources = &resources;
    program.logFile = true;
#ifdef _WIN32
    program.backend = "windows (WinUSB, the maker's driver, SetupAPI)";
#elif defined(VK_HAVE_LIBUSB)
    program.backend = "linux (libusb)";
#else
    program.backend = "linux without libusb (no USB devices)";
#endif
    program.makeCommandPlatform = [](const Cli::DemoOptions&) -> std::unique_ptr<IAppPlatform> {
        return std::make_unique<CSystemAppPlatform>();
    };
    // The window gets a platform of its own, apart from those makeCommandPlatform makes; both
    // lambdas ignore the demo options.
    return ProgramEntry::Run(argc, argv, program, [](const WindowSession& session, const Cli::DemoOptions&) {
        return new CImageTransferApp(std::make_unique<CSystemAppPlatform>(), session);
    });
}
