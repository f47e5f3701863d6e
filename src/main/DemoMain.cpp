// velmar-kesto4-update-demo: the tool on the virtual backend, with a virtual Velmar Kesto 4 (OS v1.43,
// build 12) plugged in a second after the window is shown; its commands, and its window when they are
// given without one, run against virtual instruments chosen by the demo's own options.
#include "ProgramResources.h"
#include "main/ProgramEntry.h"
#include "window/ImageTransferApp.h"
#include "wiring/virtual/DemoInstruments.h"
#include "wiring/virtual/DemoWindowPlatform.h"
#include "wiring/virtual/VirtualAppPlatform.h"

#include "platform/virtual/VirtualDesktop.h"
#ifdef _WIN32
#include "platform/windows/DllSearch.h"
#endif

#include <memory>

int main(int argc, char** argv) {
#ifdef _WIN32
    Platform::Windows::LoadLibrariesFromSystemFolderOnly();
#endif
    const Platform::Virtual::CResources resources(ProgramResources());
    ProgramEntry::Program program;
    program.name = "velmar-kesto4-update-demo";
    program.resources = &resources;
    program.backend = "virtual (a virtual instrument)";
    program.demo = true;
    program.makeCommandPlatform = [](const Cli::DemoOptions& options) -> std::unique_ptr<IAppPlatform> {
        return std::make_unique<CDemoInstruments>(options);
    };
    return ProgramEntry::Run(
        argc, argv, program, [](const WindowSession& session, const Cli::DemoOptions& instruments) {
            if (instruments.chosen) {
                // The instruments the options ask for, connected from the start, so that every failure
                // can be looked at in the window too.
                return new CImageTransferApp(std::make_unique<CDemoWindowPlatform>(instruments), session);
            }
            return new CImageTransferApp(std::make_unique<CVirtualAppPlatform>(CVirtualAppPlatform::Demo()),
                                         session);
        });
}
