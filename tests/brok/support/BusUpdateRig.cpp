/*
 * Drives whole updates on the virtual bus from the test's own thread. MakeTool builds factory,
 * port and engine on one another, Plug puts an instrument on the bus, and UpdateOnce or
 * StartUpdate starts the engine, whose progress arrives in the status sink. Waiting goes through
 * RunUntil, which pumps the event loop and fires a pending rescan before it looks at the
 * condition. SettleUntil adds a measure of activity, so that a silent run is ended by expiring
 * reply timeouts and not by waiting them out. MakeTool must come before the calls that use the
 * engine or the port.
 */
#include "BusUpdateRig.h"

#include "platform/MakerIds.h"

#include <algorithm>

namespace BrokTest {

namespace {

constexpr int kFactoryId = 7;
// How long a run must show no activity before it counts as waiting: far longer than the gaps of a
// zero-delay instrument's update, so that a busy machine does not cut a run short.
constexpr std::chrono::milliseconds kQuiet{200};
// A run that keeps changing for this long has gone wrong.
constexpr std::chrono::seconds kSettleLimit{60};

} // namespace

bool Verified(const CUpdateEngine& engine) {
    return engine.Outcome() && engine.Outcome()->end == UpdateEnd::Verified;
}

std::string FailureShown(const CUpdateEngine& engine, const CStatusSink& status) {
    if (!engine.Outcome() || engine.Outcome()->end != UpdateEnd::Failed) {
        return std::string();
    }
    const std::string text = engine.Outcome()->text.ToStdString();
    return !text.empty() && status.Showed(text) ? text : std::string();
}

void CStatusSink::EnableUpdate(bool enable) {
    ++m_calls;
    m_offered = enable;
}

void CStatusSink::Forget() {
    m_shown.clear();
}

bool CStatusSink::Showed(const std::string& text) const {
    return std::find(m_shown.begin(), m_shown.end(), text) != m_shown.end();
}

// The last text is kept apart from the list, so Last still answers after Forget has emptied the
// list.
void CStatusSink::Note(const wxString& text) {
    ++m_calls;
    m_last = text.ToStdString();
    m_shown.push_back(m_last);
}

CBusUpdateRig::CBusUpdateRig(Platform::Virtual::CVirtualUsbPlatform& platform, wxEvtHandler& window,
                             std::vector<std::uint8_t> container)
    : m_platform(platform), m_window(window), m_container(std::move(container)) {}

// The tool goes first, while the instrument is still plugged in, so the unplugging has no engine
// or port left to react to it.
CBusUpdateRig::~CBusUpdateRig() {
    DropTool();
    if (m_instrument) {
        m_platform.Unplug(Path());
    }
    m_loop.Drain();
}

const std::wstring& CBusUpdateRig::Path() {
    static const std::wstring path =
        L"\\\\?\\usb#vid_2a4d&pid_002e#K4#{a46829e2-dfe4-4520-bf60-9a995dd7719c}";
    return path;
}

void CBusUpdateRig::MakeTool() {
    m_factory = std::make_unique<Brok::USB::CFactory>(m_platform, &m_window, kFactoryId);
    m_port = std::make_unique<Brok::Port::CPortUSB>(
        m_factory.get(), Brok::USB::StreamFilter({Platform::kKesto4ProductId}, Brok::USB::kKindMain),
        &m_window, false);
    m_engine = std::make_unique<CUpdateEngine>(&m_status, m_port.get());
    m_engine->ValidateImage(m_container.data(), static_cast<std::uint32_t>(m_container.size()));
    m_version = static_cast<std::uint16_t>(m_engine->GetImageVersion());
    m_build = static_cast<std::uint16_t>(m_engine->GetImageBuild());
    FireRescan();
    m_loop.Drain();
}

// The engine holds a plain pointer to the port and the port one to the factory, so each user is
// deleted before what it uses. The final drain lets events already queued run out.
void CBusUpdateRig::DropTool() {
    m_engine.reset();
    m_port.reset();
    m_factory.reset();
    m_loop.Drain();
}

// Only a running one-shot timer counts as a pending rescan; a repeating one is left alone.
// Stopping it before Notify keeps the same rescan from firing a second time later.
void CBusUpdateRig::FireRescan() {
    if (!m_factory) {
        return;
    }
    wxTimer& rescan = m_factory->GetManager()->GetRescanTimer();
    if (rescan.IsRunning() && rescan.IsOneShot()) {
        rescan.Stop();
        rescan.Notify();
    }
}

bool CBusUpdateRig::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return m_loop.RunUntil(
        [&] {
            FireRescan();
            return done();
        },
        limit);
}

// Only differences between two results matter. The state's number is added so that a change of
// state shows even without a platform or status call.
std::uint64_t CBusUpdateRig::Activity() const {
    using Platform::Virtual::VirtualCall;
    std::uint64_t calls = 0;
    for (int call = static_cast<int>(VirtualCall::CreateEventObject);
         call <= static_cast<int>(VirtualCall::CompleteWrite); ++call) {
        calls += m_platform.Faults().Count(static_cast<VirtualCall>(call));
    }
    return calls + m_status.Calls() + static_cast<std::uint64_t>(m_engine->GetState());
}

// Silence of 200 ms expires one reply timeout and starts a new quiet period; if after another 200
// ms no timeout is running, the loop ends.
bool CBusUpdateRig::SettleUntil(const std::function<bool()>& done) {
    std::uint64_t mark = Activity();
    auto since = std::chrono::steady_clock::now();
    RunUntil(
        [&] {
            if (done()) {
                return true;
            }
            const auto now = std::chrono::steady_clock::now();
            const std::uint64_t activity = Activity();
            if (activity != mark) {
                mark = activity;
                since = now;
                return false;
            }
            if (now - since < kQuiet) {
                return false;
            }
            if (ExpireReplyTimeout()) {
                since = now;
                return false;
            }
            return true;
        },
        kSettleLimit);
    // The loop also ends on silence or at the limit, so the condition itself is asked again.
    return done();
}

// At most one timeout expires per call, the engine's own before those of its clients.
bool CBusUpdateRig::ExpireReplyTimeout() {
    if (m_engine->ExpireTimeout()) {
        return true;
    }
    // The engine hands its clients out read-only; their timers are the test's to expire all the same.
    auto* transfer = const_cast<CITProtocol*>(m_engine->GetTransferClient());
    if (transfer == nullptr) {
        return false;
    }
    if (transfer->ExpireTimeout()) {
        return true;
    }
    return transfer->GetDisplay() != nullptr && transfer->GetDisplay()->ExpireTimeout();
}

void CBusUpdateRig::Plug(std::shared_ptr<Platform::Virtual::CKestoSimUsbDevice> instrument,
                         Platform::Virtual::VirtualDriver driver) {
    m_instrument = std::move(instrument);
    m_config.driver = driver;
    m_platform.Plug(Path(), m_instrument, m_config);
}

bool CBusUpdateRig::Unplug() {
    m_platform.Unplug(Path());
    return RunUntil([&] { return !m_factory->GetManager()->GetDriverList().Contains(Path()); });
}

bool CBusUpdateRig::Replug() {
    if (!Unplug()) {
        return false;
    }
    m_platform.Plug(Path(), m_instrument, m_config);
    return RunUntil([&] { return m_port->IsConnected(); });
}

bool CBusUpdateRig::UpdateOnce() {
    using State = CUpdateEngine::State;
    if (!RunUntil([&] { return m_status.UpdateOffered() && m_engine->GetState() == State::Idle; })) {
        return false;
    }
    m_status.Forget();
    if (!StartUpdate()) {
        return false;
    }
    RunUntil([&] { return Verified() || m_engine->GetState() == State::Failed; });
    return Verified() && m_engine->GetState() == State::Idle;
}

// Withdrawing the offer here makes the next UpdateOnce wait for a fresh one from the engine.
bool CBusUpdateRig::StartUpdate() {
    m_status.EnableUpdate(false);
    return m_engine->StartUpdate(m_container.data(), static_cast<std::uint32_t>(m_container.size()));
}

// A matching stored OS is not enough: while the instrument runs another image, the answer is
// false.
bool CBusUpdateRig::InstrumentHasNewOs() {
    bool updated = false;
    m_platform.Locked([&] {
        const KestoSim::CInstrument& instrument = m_instrument->Instrument();
        const KestoSim::StoredImage os = instrument.Image(KestoSim::ImageType::OS);
        updated = instrument.RunningImage() == KestoSim::ImageType::OS && os.version == m_version &&
                  os.build == m_build;
    });
    return updated;
}

} // namespace BrokTest
