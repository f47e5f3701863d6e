#include "drivertools/SetupBackend.h"

#include "platform/SetupLinux.h"

#include <atomic>

namespace DriverTools {

namespace {

// The program's backend; the only state of the driver tools that outlives a call.
std::atomic<Platform::ISetup*> installedSetup{nullptr};

} // namespace

void UseSetup(Platform::ISetup* setup) {
    installedSetup.store(setup);
}

Platform::ISetup& Setup() {
    if (Platform::ISetup* setup = installedSetup.load()) {
        return *setup;
    }
    static Platform::CLinuxSetup systemSetup;
    return systemSetup;
}

CSetupScope::CSetupScope(Platform::ISetup& setup) : previous_(installedSetup.exchange(&setup)) {}

CSetupScope::~CSetupScope() {
    installedSetup.store(previous_);
}

} // namespace DriverTools
