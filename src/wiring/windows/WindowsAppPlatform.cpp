#include "wiring/windows/WindowsAppPlatform.h"

#include "DriverTools.h"

CWindowsAppPlatform::CWindowsAppPlatform() {
    DriverToolsUseSetup(&m_setup);
}

CWindowsAppPlatform::~CWindowsAppPlatform() {
    DriverToolsUseSetup(nullptr);
}
