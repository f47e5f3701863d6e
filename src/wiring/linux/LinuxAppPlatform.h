#pragma once
// The tool on this system's own services: program resources linked in, the user's temporary folder,
// pkexec, the USB backend of this system and the system's driver store.
#include "log/LoggedSetup.h"
#include "tool/AppPlatform.h"

#include "platform/SetupLinux.h"
#include "platform/linux/LinuxDesktop.h"
#include "platform/linux/LogindSleepInhibitor.h"

#include <memory>

class CLinuxAppPlatform : public IAppPlatform {
public:
    CLinuxAppPlatform();
    ~CLinuxAppPlatform() override;

    Platform::IDesktop& Desktop() override { return m_desktop; }
    Platform::IUsbPlatform& Usb() override { return *m_usb; }

private:
    Platform::Linux::CDesktop m_desktop;
    // Declared before the USB platform, which keeps a reference to it.
    Platform::Linux::CLogindSleepInhibitor m_sleepInhibitor;
    std::unique_ptr<Platform::IUsbPlatform> m_usb;
    CLoggedSetup<Platform::CLinuxSetup> m_setup;
};
