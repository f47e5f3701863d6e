#pragma once
// The tool on Windows' own services: the program's resources (from its .rc), the user's temporary
// folder, the shell's elevated launch, WinUSB or the maker's driver through the Windows backend, and the
// system's driver store through SetupAPI.
#include "log/LoggedSetup.h"
#include "tool/AppPlatform.h"

#include "platform/windows/WindowsDesktop.h"
#include "platform/windows/WindowsSetup.h"
#include "platform/windows/WindowsUsbPlatform.h"

class CWindowsAppPlatform : public IAppPlatform {
public:
    CWindowsAppPlatform();
    ~CWindowsAppPlatform() override;

    Platform::IDesktop& Desktop() override { return m_desktop; }
    Platform::IUsbPlatform& Usb() override { return m_usb; }

private:
    Platform::Windows::CDesktop m_desktop;
    Platform::Windows::CWindowsUsbPlatform m_usb;
    CLoggedSetup<Platform::Windows::CWindowsSetup> m_setup;
};
