#pragma once
// The desktop services that the application and its main window use beside USB: program resources, the
// temporary folder, the elevated launcher, window activation and the administrator's policies. Each program
// creates one backend at start (the tool the linux one, the demo and the tests the virtual one) and hands it
// to its application.
#include "platform/Launcher.h"
#include "platform/Policies.h"
#include "platform/Resources.h"
#include "platform/TempFolder.h"
#include "platform/WindowActivation.h"

namespace Platform {

class IDesktop {
public:
    virtual ~IDesktop() = default;
    virtual IResources& Resources() = 0;
    virtual ITempFolder& TempFolder() = 0;
    virtual ILauncher& Launcher() = 0;
    virtual IWindowActivation& WindowActivation() = 0;
    virtual const IPolicies& Policies() const = 0;
};

} // namespace Platform
