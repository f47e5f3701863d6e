#include "wiring/virtual/DemoInstruments.h"

#include "ProgramResources.h"

#include "platform/Resources.h"
#include "platform/SystemError.h"

#include <cstdio>
#include <kestosim/NamedFaults.h>
#include <tarn/BinFile.h>

namespace {

// How often the bench looks at its instrument.
constexpr int kBenchLookMs = 50;
// How long an updated instrument stays on the bench before it is taken away: the tool verifies it
// within this time.
constexpr std::chrono::milliseconds kTakeAwayDelay{1000};
// How long an instrument taken away stays away before it is plugged in again: longer than the host
// waits after a device change before it looks at the bus.
constexpr std::chrono::milliseconds kReplugDelay{1000};
// A fault of the bus rather than of the instrument.
constexpr const char* kNoRightsFault = "no-rights";
// Hostile instruments: one that claims frames of 4 GiB, one whose serial number holds escape sequences
// that would retitle and clear a terminal and print a fake result line.
constexpr const char* kHugeFrameFault = "huge-frame";
constexpr const char* kEscapeSerialFault = "escape-serial";
constexpr const char* kEscapeSerial = "K4D\x1b]0;owned\x07\x1b[2J\x1b[Hverified: K4D00001";

CVirtualAppPlatform::Options VirtualOptions() {
    CVirtualAppPlatform::Options options;
    options.driverInstalled = true;
    return options;
}

} // namespace

CDemoInstruments::CDemoInstruments(const Cli::DemoOptions& options) : m_virtual(VirtualOptions()) {
    Platform::ResourceData image;
    if (m_virtual.Desktop().Resources().Find(ProgramResource::kBinaryType,
                                             Platform::ResourceId(ProgramResource::kOSContainerId), image)) {
        const Tarn::BinFile::ContainerCheckResult check =
            Tarn::BinFile::CheckContainer(image.data, image.size);
        m_carriedVersion = check.version;
        m_carriedBuild = check.build;
    }
    if (options.bench > 0) {
        for (int number = 1; number <= options.bench; ++number) {
            m_bench.push_back(Make(number, options));
        }
        if (options.replug) {
            m_bench.push_back(m_bench.front());
        }
        Plug(m_bench.front());
        m_benchTimer.Bind(wxEVT_TIMER, &CDemoInstruments::OnBenchTimer, this);
        m_benchTimer.Start(kBenchLookMs);
        return;
    }
    for (int number = 1; number <= options.instruments; ++number) {
        Plug(Make(number, options));
    }
}

CDemoInstruments::~CDemoInstruments() {
    m_benchTimer.Stop();
}

std::string CDemoInstruments::Serial(int number) {
    char serial[16];
    std::snprintf(serial, sizeof(serial), "K4D%05d", number);
    return serial;
}

CDemoInstruments::Instrument CDemoInstruments::Make(int number, const Cli::DemoOptions& options) const {
    KestoSim::Settings settings = CVirtualAppPlatform::DefaultInstrument();
    settings.identity.serial = Serial(number);
    if (options.fault == kHugeFrameFault) {
        settings.identity.maxMessageSize = 0xFFFFFFFFu;
    } else if (options.fault == kEscapeSerialFault) {
        settings.identity.serial = kEscapeSerial;
    }
    if (!options.instant) {
        settings.timings = KestoSim::Timings::Demo();
    }
    Instrument instrument;
    instrument.path = L"virtual-usb/kesto4-" + std::to_wstring(number);
    instrument.device = std::make_shared<Platform::Virtual::CKestoSimUsbDevice>(settings);
    instrument.fault = options.fault;
    return instrument;
}

void CDemoInstruments::Plug(const Instrument& instrument) {
    if (instrument.fault == kNoRightsFault) {
        // This user may not open the device at all, as without the package's udev rule.
        Platform::Virtual::FaultRule refused;
        refused.call = Platform::Virtual::VirtualCall::OpenDeviceFile;
        refused.error = Platform::kErrorDevicePermission;
        refused.times = Platform::Virtual::FaultRule::kEvery;
        m_virtual.usb->Faults().Add(refused);
    }
    m_virtual.usb->Plug(instrument.path, instrument.device);
    // Armed once the instrument is on the bus: switching it on starts it with no faults.
    // A name that is no fault of the instrument (none, or the bus's) arms nothing.
    m_virtual.usb->Locked(
        [&] { KestoSim::ArmNamedFault(instrument.fault, instrument.device->Instrument().faults()); });
}

bool CDemoInstruments::RunsCarriedOS(const Instrument& instrument) {
    bool updated = false;
    m_virtual.usb->Locked([&] {
        const KestoSim::CInstrument& model = instrument.device->Instrument();
        const KestoSim::StoredImage os = model.Image(KestoSim::ImageType::OS);
        updated = model.IsOnBus() && model.RunningImage() == KestoSim::ImageType::OS &&
                  os.version == m_carriedVersion && os.build == m_carriedBuild;
    });
    return updated;
}

void CDemoInstruments::OnBenchTimer(wxTimerEvent&) {
    if (m_benchIndex >= m_bench.size()) {
        return;
    }
    if (m_replugAt) {
        if (std::chrono::steady_clock::now() >= *m_replugAt) {
            m_replugAt.reset();
            Plug(m_bench[m_benchIndex]);
        }
        return;
    }
    const Instrument& current = m_bench[m_benchIndex];
    // The replugged instrument already runs the carried OS: it is updated again, not taken away at once.
    const bool again = m_benchIndex > 0 && current.device == m_bench.front().device;
    if (again || !RunsCarriedOS(current)) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!m_updated) {
        m_updated = true;
        m_updatedSince = now;
        return;
    }
    if (now - m_updatedSince < kTakeAwayDelay) {
        return;
    }
    const auto device = current.device;
    m_virtual.usb->Unplug(current.path);
    m_updated = false;
    if (++m_benchIndex >= m_bench.size()) {
        return;
    }
    if (m_bench[m_benchIndex].device != device) {
        Plug(m_bench[m_benchIndex]);
        return;
    }
    // The same instrument on the same path: put back at once, the host's scan would never see it gone.
    m_replugAt = now + kReplugDelay;
}
