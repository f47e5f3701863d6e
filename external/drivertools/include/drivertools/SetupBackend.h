#pragma once
// Which setup backend the driver tools use. A program installs its backend once at start, before
// any driver tool runs, and keeps it alive while they may run; without one the driver tools use the
// backend of this system (linux with its default folders, or windows), created at first use.
#include "platform/Setup.h"

namespace DriverTools {

// Installs `setup` (not owned); nullptr goes back to the built-in backend of this system.
void UseSetup(Platform::ISetup* setup);

// The backend in use.
Platform::ISetup& Setup();

// Installs a backend for the life of the scope and puts the previous one back afterwards (tests).
class CSetupScope {
public:
    explicit CSetupScope(Platform::ISetup& setup);
    ~CSetupScope();
    CSetupScope(const CSetupScope&) = delete;
    CSetupScope& operator=(const CSetupScope&) = delete;

private:
    Platform::ISetup* previous_;
};

} // namespace DriverTools
