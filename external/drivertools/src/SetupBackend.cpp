#include "drivertools/SetupBackend.h"

#ifdef _WIN32
#include "platform/windows/WindowsSetup.h"
#else
#include "platform/SetupLinux.h"
#endif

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
#ifdef _WIN32
    static Platform::Windows::CWindowsSetup systemSetup;
#else
    static Platform::CLinuxSetup systemSetup;
#endif
    return systemSetup;
}

CSetupScope::CSetupScope(Platform::ISetup& setup) : previous_(installedSetup.exchange(&setup)) {}

CSetupScope::~CSetupScope() {
    installedSetup.store(previous_);
}

} // namespace DriverTools
