#pragma once
// The tool on the virtual backend: resources and desktop services in memory, a virtual USB bus, a
// virtual driver store, and a virtual Velmar Kesto 4 that is plugged in after a delay once the window is
// up. The demo program and the window tests run on it.
#include "platform/SetupVirtual.h"
#include "platform/virtual/KestoSimUsbDevice.h"
#include "platform/virtual/VirtualDesktop.h"
#include "platform/virtual/VirtualUsbPlatform.h"
#include "tool/AppPlatform.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <wx/timer.h>

class CVirtualAppPlatform : public IAppPlatform {
public:
    // Where the virtual instrument sits on the virtual bus.
    static constexpr const wchar_t* kInstrumentPath = L"virtual-usb/kesto4-1";
    // Delay of the demo's instrument after the window is shown.
    static constexpr std::chrono::milliseconds kDemoPlugDelay{1000};

    // A Velmar Kesto 4 with OS v1.43 build 12, answering at once.
    static KestoSim::Settings DefaultInstrument();

    struct Options {
        // Plug the instrument in this long after the window is shown; no value: tests plug it themselves.
        std::optional<std::chrono::milliseconds> plugDelay;
        // The instrument as it is switched on.
        KestoSim::Settings instrument = DefaultInstrument();
        // The driver package dated 09/03/2024 is in the virtual driver store, so the driver check is
        // satisfied; without it the tool offers to install the driver.
        bool driverInstalled = true;
    };

    // The demo: a Velmar Kesto 4 with OS v1.43 build 12 and realistic timings, plugged a second after
    // the window is shown, and the driver already installed.
    static Options Demo();

    explicit CVirtualAppPlatform(Options options);
    ~CVirtualAppPlatform() override;

    Platform::IDesktop& Desktop() override { return desktop; }
    Platform::IUsbPlatform& Usb() override { return *usb; }
    void OnMainWindowShown() override;

    // Plugs the instrument in, or pulls it out.
    void PlugInstrument();
    void UnplugInstrument();
    // Makes the virtual driver store hold the carried driver package (what the installer does).
    void InstallDriverPackage();

    Platform::Virtual::CDesktop desktop;
    std::unique_ptr<Platform::Virtual::CVirtualUsbPlatform> usb;
    Platform::CVirtualSetup setup;
    std::shared_ptr<Platform::Virtual::CKestoSimUsbDevice> instrument;

private:
    Options m_options;
    // Made when the window is shown: a timer needs the running GUI library.
    std::unique_ptr<wxTimer> m_plugTimer;
};
