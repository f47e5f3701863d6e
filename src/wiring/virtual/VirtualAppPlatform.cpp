#include "wiring/virtual/VirtualAppPlatform.h"

#include "DriverPackage.h"
#include "ProgramResources.h"

#include "DriverTools.h"

namespace {

// The name the driver store gives the first installed copy.
constexpr const wchar_t* kInstalledCopyName = L"oem3.inf";
// The virtual instrument runs OS v1.43, build 12.
constexpr std::uint16_t kDemoOSVersion = 143;
constexpr std::uint16_t kDemoOSBuild = 12;

} // namespace

KestoSim::Settings CVirtualAppPlatform::DefaultInstrument() {
    KestoSim::Settings settings;
    settings.images[KestoSim::ToNumber(KestoSim::ImageType::OS)].version = kDemoOSVersion;
    settings.images[KestoSim::ToNumber(KestoSim::ImageType::OS)].build = kDemoOSBuild;
    return settings;
}

CVirtualAppPlatform::Options CVirtualAppPlatform::Demo() {
    Options options;
    options.plugDelay = kDemoPlugDelay;
    options.instrument.timings = KestoSim::Timings::Demo();

    options.driverInstalled = true;
    return options;
}

CVirtualAppPlatform::CVirtualAppPlatform(Options options)
    : desktop(ProgramResources()), usb(std::make_unique<Platform::Virtual::CVirtualUsbPlatform>()),
      instrument(std::make_shared<Platform::Virtual::CKestoSimUsbDevice>(options.instrument)),
      m_options(std::move(options)) {
    if (m_options.driverInstalled) {
        InstallDriverPackage();
    }
    DriverToolsUseSetup(&setup);
}

CVirtualAppPlatform::~CVirtualAppPlatform() {
    m_plugTimer.reset();
    DriverToolsUseSetup(nullptr);
    // The bus goes first: its device thread may still run the instrument's work.
    usb.reset();
}

void CVirtualAppPlatform::OnMainWindowShown() {
    if (m_options.plugDelay) {
        m_plugTimer = std::make_unique<wxTimer>();
        m_plugTimer->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { PlugInstrument(); });
        m_plugTimer->StartOnce(static_cast<int>(m_options.plugDelay->count()));
    }
}

void CVirtualAppPlatform::PlugInstrument() {
    usb->Plug(kInstrumentPath, instrument);
}

void CVirtualAppPlatform::UnplugInstrument() {
    usb->Unplug(kInstrumentPath);
}

void CVirtualAppPlatform::InstallDriverPackage() {
    const std::string name = kDriverPackageInfName;
    setup.AddInf(kInstalledCopyName, kDriverPackageInf, std::wstring(name.begin(), name.end()));
}
