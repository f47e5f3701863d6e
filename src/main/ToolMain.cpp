// velmar-kesto4-update: the tool on this system's own services.
#include "ImageTransferApp.h"
#include "LinuxAppPlatform.h"
#include "ProgramEntry.h"
#include "ProgramResources.h"

#include "platform/linux/LinuxDesktop.h"

#include <memory>

int main(int argc, char** argv) {
    const Platform::Linux::CLinkedResources resources(ProgramResources());
    ProgramEntry::Program program;
    program.name = "velmar-kesto4-update";
    program.resources = &resources;
    program.logFile = true;
    return ProgramEntry::Run(argc, argv, program,
                             [] { return new CImageTransferApp(std::make_unique<CLinuxAppPlatform>()); });
}
