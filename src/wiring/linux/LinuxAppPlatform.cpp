#include "wiring/linux/LinuxAppPlatform.h"

#include "DriverTools.h"
#include "ProgramResources.h"
#include "log/Diagnostics.h"

#ifdef VK_HAVE_LIBUSB
#include "platform/linux/LibusbUsbPlatform.h"
#if VK_HAVE_GIO
#include "platform/linux/SessionAccess.h"
#endif
#else
#include "platform/virtual/VirtualUsbPlatform.h"
#endif

namespace {

std::unique_ptr<Platform::IUsbPlatform> MakeUsbPlatform(Platform::IExecutionState& sleepState) {
#ifdef VK_HAVE_LIBUSB
    Platform::Linux::LibusbOptions options;
    options.executionState = &sleepState;
    options.diagnostics = [](const std::string& line) {
        Diagnostics::Line("libusb", wxString::FromUTF8(line));
    };
    options.watchSleep = true;
#if VK_HAVE_GIO
    options.accessSituation = [] { return Platform::Linux::ProbeAccessSituation(); };
#endif
    return std::make_unique<Platform::Linux::CLibusbUsbPlatform>(options);
#else
    // A build without libusb-1.0 cannot reach USB devices: an empty bus, on which the tool starts, asks
    // for the instrument and waits.
    (void)sleepState;
    return std::make_unique<Platform::Virtual::CVirtualUsbPlatform>();
#endif
}

} // namespace

CLinuxAppPlatform::CLinuxAppPlatform()
    : m_desktop(ProgramResources()), m_usb(MakeUsbPlatform(m_sleepInhibitor)) {
    DriverToolsUseSetup(&m_setup);
}

CLinuxAppPlatform::~CLinuxAppPlatform() {
    DriverToolsUseSetup(nullptr);
}
