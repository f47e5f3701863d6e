#include "cli/InstrumentPool.h"

#include "log/Diagnostics.h"

#include "brok/USB/USBMan.h"
#include "platform/MakerIds.h"
#include "platform/SystemError.h"
#include "platform/CatalogMark.h"

#include <algorithm>

namespace Cli {

namespace {

constexpr int kFactoryId = 1;
// Ports made before the first scan, each taking the next instrument that arrives; the instruments beyond
// them are taken one by one, by the port made when the one before connects.
constexpr int kWaitingPorts = 4;
constexpr const char* kBusyFix =
    VK_CATALOG_TEXT("the instrument is in use by another program; close other Velmar applications, then "
                    "plug the instrument in again");

std::string Utf8(const std::wstring& text) {
    return std::string(wxString(text).utf8_str());
}

Brok::USB::StreamFilter InstrumentFilter() {
    return Brok::USB::StreamFilter({Platform::kKesto4ProductId}, Brok::USB::kKindMain);
}

} // namespace

// Chosen by the transport's result and worded with its text. The system's texts of the permission errors
// name their own fix, right for this session: a second, general one after them would only contradict it.
std::string OpenFailureAdvice(const wxString& failure, const Brok::USB::USBResult& result) {
    const std::string text(failure.utf8_str());
    if (Platform::IsDevicePermissionError(result.detail)) {
        return Catalog::Filled(VK_CATALOG_TEXT("the instrument could not be opened: %s"), {text});
    }
    return Catalog::Filled(
        // TRANSLATORS: %s is the system's reason.
        VK_CATALOG_TEXT("the instrument could not be opened (%s); check that you may use it "
                        "(on Linux the package's udev rule, on Windows the Orvane USB "
                        "Driver: run the tool's driver installer from the window) and plug "
                        "it in again"),
        {text});
}

void CInstrumentProgress::SetProgress(int percent) {
    Diagnostics::Line("progress", wxString::Format("%d", percent));
    if (m_target != nullptr) {
        m_target->SetProgress(percent);
    }
}

void CInstrumentProgress::SetStatus(const wxString& text) {
    Diagnostics::Line("status", text);
    m_lastText = std::string(text.utf8_str());
    if (m_target != nullptr) {
        m_target->SetStatus(text);
    }
}

void CInstrumentProgress::SetMessage(const wxString& text) {
    Diagnostics::Line("message", text);
    m_lastText = std::string(text.utf8_str());
    if (m_target != nullptr) {
        m_target->SetMessage(text);
    }
}

void CInstrumentProgress::SetOSVersion(const wxString& text) {
    Diagnostics::Line("os version", text);
    if (m_target != nullptr) {
        m_target->SetOSVersion(text);
    }
}

void CInstrumentProgress::EnableUpdate(bool enable) {
    m_versionsRead = enable;
    if (m_target != nullptr) {
        m_target->EnableUpdate(enable);
    }
}

void CInstrumentProgress::SetDetails(const wxString& text) {
    Diagnostics::Line("details", text);
    // The engine clears the details when its instrument goes: what it read no longer holds.
    if (text.empty()) {
        m_versionsRead = false;
    }
    if (m_target != nullptr) {
        m_target->SetDetails(text);
    }
}

void CInstrumentProgress::ForgetLastText() {
    m_lastText.clear();
}

bool CPoolInstrument::IsReady() const {
    return engine != nullptr && IsConnected() &&
           (progress.VersionsRead() || engine->GetState() == UpdateEngineState::Failed);
}

CInstrumentPool::CInstrumentPool(Platform::IUsbPlatform& usb, const std::uint8_t* image, std::uint32_t size)
    : m_image(image), m_imageSize(size) {
    Bind(Brok::Port::EVT_PORT_CONNECTED, &CInstrumentPool::OnConnected, this);
    Bind(Brok::Port::EVT_PORT_DISCONNECTED, &CInstrumentPool::OnDisconnected, this);
    Bind(Brok::Port::EVT_PORT_ERROR, &CInstrumentPool::OnPortError, this);
    Bind(Brok::Port::EVT_PORT_ACCESS_DENIED, &CInstrumentPool::OnAccessDenied, this);
    Bind(Brok::USB::EVT_DEVICE_ERROR, &CInstrumentPool::OnDeviceError, this);
    m_factory = std::make_unique<Brok::USB::CFactory>(usb, this, kFactoryId);
    for (int port = 0; port < kWaitingPorts; ++port) {
        AddWaitingPort();
    }
}

CInstrumentPool::~CInstrumentPool() {
    // Each engine unregisters from its port, and the ports leave the factory's chain before it goes.
    for (auto& instrument : m_instruments) {
        instrument->tap.reset();
        instrument->engine.reset();
        instrument->port.reset();
    }
    m_instruments.clear();
    m_factory.reset();
}

void CInstrumentPool::AddWaitingPort() {
    auto instrument = std::make_unique<CPoolInstrument>();
    instrument->port =
        std::make_unique<Brok::Port::CPortUSB>(m_factory.get(), InstrumentFilter(), this, false);
    if (m_capture != nullptr) {
        instrument->tap = std::make_unique<Capture::CPortCapture>(*instrument->port, *m_capture);
    }
    // A port that found a free instrument at once has its opening still queued, and reports the
    // instrument open both to an engine registering now and again when the opening arrives: the engine
    // would take the second in the middle of its version queries as a failure. Its engine is made when
    // the port reports the instrument (OnConnected).
    if (!instrument->port->IsConnected()) {
        instrument->engine = std::make_unique<CUpdateEngine>(&instrument->progress, instrument->port.get());
        instrument->engine->ValidateImage(m_image, m_imageSize);
    }
    m_instruments.push_back(std::move(instrument));
}

void CInstrumentPool::Record(Capture::CUsbCapture& capture) {
    m_capture = &capture;
    for (auto& instrument : m_instruments) {
        if (!instrument->tap) {
            instrument->tap = std::make_unique<Capture::CPortCapture>(*instrument->port, capture);
        }
    }
}

void CInstrumentPool::KeepWaiting(bool wait) {
    m_waiting = wait;
    if (!wait) {
        // The waiting ports go; a port keeps the slot of its instrument while it reboots.
        m_instruments.erase(std::remove_if(m_instruments.begin(), m_instruments.end(),
                                           [](const std::unique_ptr<CPoolInstrument>& instrument) {
                                               if (instrument->IsConnected()) {
                                                   return false;
                                               }
                                               instrument->engine.reset();
                                               return true;
                                           }),
                            m_instruments.end());
        return;
    }
    const bool onePortWaits = std::any_of(m_instruments.begin(), m_instruments.end(),
                                          [](const auto& instrument) { return !instrument->IsConnected(); });
    if (!onePortWaits) {
        AddWaitingPort();
    }
}

bool CInstrumentPool::Settled() const {
    Brok::USB::CUSBMan& manager = *m_factory->GetManager();
    // The first scan, and a port's one more try of an instrument another program held, each end on a
    // one-shot timer: the wait for them is bounded by the timers themselves.
    if (manager.GetRescanTimer().IsRunning() ||
        std::any_of(m_instruments.begin(), m_instruments.end(),
                    [](const auto& instrument) { return instrument->port->IsRetryPending(); })) {
        return false;
    }
    const Brok::USB::StreamFilter filter = InstrumentFilter();
    for (int slot = 0; slot < manager.GetSlotCount(); ++slot) {
        const Brok::USB::DeviceInfo* info = manager.GetDeviceInfo(slot);
        if (info != nullptr && filter.Matches(*info) && !info->busy && !manager.IsOpen(slot) &&
            m_openFailure.empty()) {
            return false;
        }
    }
    return std::all_of(m_instruments.begin(), m_instruments.end(), [](const auto& instrument) {
        return !instrument->IsConnected() || instrument->IsReady();
    });
}

std::string CInstrumentPool::OpenFailure() const {
    if (!m_openFailure.empty()) {
        return m_openFailure;
    }
    // A device that another program holds is known as busy before any port has been refused it.
    Brok::USB::CUSBMan& manager = *m_factory->GetManager();
    const Brok::USB::StreamFilter filter = InstrumentFilter();
    for (int slot = 0; slot < manager.GetSlotCount(); ++slot) {
        const Brok::USB::DeviceInfo* info = manager.GetDeviceInfo(slot);
        if (info != nullptr && filter.Matches(*info) && info->busy) {
            return kBusyFix;
        }
    }
    return std::string();
}

std::string CInstrumentPool::SlotShortage() const {
    const Brok::USB::CUSBMan& manager = *m_factory->GetManager();
    int held = 0;
    for (int slot = 0; slot < manager.GetSlotCount(); ++slot) {
        held += manager.HasDevice(slot) ? 1 : 0;
    }
    const int beyond = manager.GetDeviceCount() - held;
    if (beyond <= 0) {
        return std::string();
    }
    const std::vector<std::string> parts{std::to_string(manager.GetDeviceCount()),
                                         std::to_string(manager.GetSlotCount()), std::to_string(beyond)};
    return beyond == 1
               // TRANSLATORS: %1$s devices are connected, %2$s the most this program serves, %3$s those left
               // unused.
               ? Catalog::Filled(VK_CATALOG_TEXT("%1$s devices are connected; this program serves at most "
                                                 "%2$s at once, so %3$s of them is not used"),
                                 parts)
               : Catalog::Filled(VK_CATALOG_TEXT("%1$s devices are connected; this program serves at most "
                                                 "%2$s at once, so %3$s of them are not used"),
                                 parts);
}

std::vector<CPoolInstrument*> CInstrumentPool::Ready() const {
    std::vector<CPoolInstrument*> ready;
    for (const auto& instrument : m_instruments) {
        if (instrument->IsReady()) {
            ready.push_back(instrument.get());
        }
    }
    std::sort(ready.begin(), ready.end(),
              [](const CPoolInstrument* a, const CPoolInstrument* b) { return a->path < b->path; });
    return ready;
}

std::vector<std::string> CInstrumentPool::TakeDepartures() {
    std::vector<std::string> departures;
    departures.swap(m_departures);
    return departures;
}

bool CInstrumentPool::Holds(const CPoolInstrument* instrument) const {
    return std::any_of(m_instruments.begin(), m_instruments.end(),
                       [instrument](const auto& held) { return held.get() == instrument; });
}

CPoolInstrument* CInstrumentPool::Find(const wxEvent& event) const {
    for (const auto& instrument : m_instruments) {
        if (event.GetEventObject() == instrument->port.get()) {
            return instrument.get();
        }
    }
    return nullptr;
}

void CInstrumentPool::OnConnected(Brok::Port::CPortUSBEvent& event) {
    Diagnostics::Line("port connected", event.GetText());
    CPoolInstrument* instrument = Find(event);
    if (instrument == nullptr) {
        return;
    }
    const Brok::USB::DeviceInfo& info = instrument->port->GetDeviceInfo();
    instrument->serial = Utf8(info.serial);
    instrument->path = Utf8(m_factory->GetManager()->GetDevicePath(info.slot));
    m_openFailure.clear();
    if (instrument->engine == nullptr) {
        // Made only once what the port's opening queued has been handled: a port that found its device
        // at once reports it open both when the engine registers and when its stream's opening arrives,
        // and the engine takes a second opening in the middle of its version queries as a failure.
        CallAfter([this, instrument] {
            if (instrument->engine == nullptr && Holds(instrument)) {
                instrument->engine =
                    std::make_unique<CUpdateEngine>(&instrument->progress, instrument->port.get());
                instrument->engine->ValidateImage(m_image, m_imageSize);
            }
        });
    }
    if (m_waiting) {
        KeepWaiting(true);
    }
}

void CInstrumentPool::OnDisconnected(Brok::Port::CPortUSBEvent& event) {
    Diagnostics::Line("port disconnected", event.GetText());
    if (CPoolInstrument* instrument = Find(event)) {
        m_departures.push_back(instrument->serial);
    }
}

void CInstrumentPool::OnPortError(Brok::Port::CPortUSBEvent& event) {
    Diagnostics::Line("port error", event.GetText());
    CPoolInstrument* instrument = Find(event);
    if (instrument != nullptr && !instrument->IsConnected()) {
        m_openFailure = OpenFailureAdvice(event.GetText(), event.GetResult());
    }
}

void CInstrumentPool::OnAccessDenied(Brok::Port::CPortUSBEventEx& event) {
    Diagnostics::Line("port access denied", event.GetText());
    m_openFailure = kBusyFix;
}

void CInstrumentPool::OnDeviceError(Brok::USB::CResultEvent& event) {
    Diagnostics::Line("factory error", event.GetText());
    // A device refused for what it reported about itself needs no rights or driver: no advice on them.
    m_openFailure =
        event.GetResult().code == Brok::USB::kUSBDeviceNotSupported
            ? Catalog::Filled(VK_CATALOG_TEXT("the instrument cannot be used: it reports values outside what "
                                              "this program accepts (%s)"),
                              {std::string(event.GetText().utf8_str())})
            : OpenFailureAdvice(event.GetText(), event.GetResult());
}

} // namespace Cli
