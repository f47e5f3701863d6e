/*
 * Connects the protocol clients of the update engine to a simulated instrument in place of a USB
 * device. A sent frame is copied and queued, then delivered to the instrument; its replies are
 * queued the same way and handed to the clients through Receive. Whether the port is open changes
 * at once when the device comes or goes, while the clients hear of it later from the event queue.
 * Nothing moves until a test calls one of the run methods, which drain queued events and scheduled
 * tasks; reply timeouts run out only when asked to.
 */
#include "InstrumentPort.h"

#include <brok/Port/PortUSB.h>
#include <brok/Port/TimeoutHandler.h>
#include <brok/USB/USBResult.h>
#include <kestosim/Usb.h>
#include <platform/SystemError.h>
#include <tarn/Protocol.h>

#include <limits>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

namespace VkTest {

namespace {

// Both fields are 32 bits wide and big-endian, and lie within the 16 bytes in front of the
// payload.
constexpr std::size_t kProtocolOffset = 4;
constexpr std::size_t kMessageIdOffset = 12;
// Identification's values for what a device did not report.
constexpr std::uint16_t kNotReported = 0xFFFF;
// The order in which outstanding reply timeouts would run out: the display client's request is made
// before the image-transfer client starts guarding it, and the engine waits on neither meanwhile.
constexpr int kTimeoutOrder[] = {6, 2, 7};
// How long the real clock's loop waits for a timer in one go.
constexpr unsigned long kRealDispatchMs = 5;
// RunToQuiet gives up after this many expiries (a timeout that restarts itself forever).
constexpr int kMaxExpiries = 1000;

std::uint32_t Big32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    if (bytes.size() < at + 4) {
        // A frame too short for the field gets a number that DescribeFrame has no words for, so it
        // is not mistaken for message 0.
        return 0xFFFFFFFF;
    }
    return (static_cast<std::uint32_t>(bytes[at]) << 24) | (static_cast<std::uint32_t>(bytes[at + 1]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 8) | static_cast<std::uint32_t>(bytes[at + 3]);
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// A vendor request's little-endian answer, or fallback when the device stalls it.
std::uint32_t VendorValue(KestoSim::CInstrument& instrument, KestoSim::VendorRequestId request,
                          std::uint16_t index, std::size_t size, std::uint32_t fallback) {
    std::uint8_t answer[4] = {};
    const int got = instrument.VendorRequest(static_cast<std::uint8_t>(request), 0, index, answer, size);
    // Covers a stalled request as well as an answer shorter than asked for. The size may be at
    // most 4, the length of the buffer.
    if (got < static_cast<int>(size)) {
        return fallback;
    }
    std::uint32_t value = 0;
    // Goes from the last byte to the first because the answer is little-endian: 90 00 gives
    // 0x0090, which is 144.
    for (std::size_t i = size; i > 0; --i) {
        value = (value << 8) | answer[i - 1];
    }
    return value;
}

} // namespace

std::uint32_t WireFrame::Protocol() const {
    return Big32(bytes, kProtocolOffset);
}
std::uint32_t WireFrame::MessageId() const {
    return Big32(bytes, kMessageIdOffset);
}

class CInstrumentPort::CTaskTimer : public wxTimer {
public:
    explicit CTaskTimer(std::function<void()> task) : m_task(std::move(task)) {}
    void Notify() override {
        m_task();
        // Set only after the task has returned. The task may call Schedule, which destroys
        // finished timers; marked earlier, this one would be deleted while its own Notify is still
        // running.
        m_done = true;
    }
    bool IsDone() const { return m_done; }

private:
    std::function<void()> m_task;
    bool m_done = false;
};

// The shared token lets a queued call find out through a weak pointer whether the port still
// exists.
CInstrumentPort::CInstrumentPort(Clock clock) : m_clock(clock), m_alive(std::make_shared<int>(0)) {}

CInstrumentPort::~CInstrumentPort() {
    NotifyClose();
    m_timers.clear();
}

void CInstrumentPort::Plug(KestoSim::CInstrument& instrument) {
    m_instrument = &instrument;
    m_pluggedIn = true;
    // An instrument that is off the bus, for example while it reboots, is identified later by
    // ReturnToBus, which relies on m_pluggedIn being set already.
    if (instrument.IsOnBus()) {
        Identify();
    }
}

void CInstrumentPort::Unplug() {
    // Cleared first, so that an instrument coming back from a reboot cannot reopen the port while
    // the cable is out.
    m_pluggedIn = false;
    if (m_instrument != nullptr) {
        m_instrument->Detach();
    }
    DeviceGone();
}

void CInstrumentPort::Replug() {
    m_pluggedIn = true;
    if (m_instrument == nullptr) {
        return;
    }
    m_instrument->Attach();
    // Attaching may already have opened the port through ReturnToBus; the check keeps the device
    // from being identified twice.
    if (m_instrument->IsOnBus() && !m_open) {
        Identify();
    }
}

// Reads the device's data by vendor requests, with a fallback for each value it does not answer,
// and opens the port. Sending works from here on, even before the clients have been notified.
void CInstrumentPort::Identify() {
    using KestoSim::VendorRequestId;
    KestoSim::CInstrument& device = *m_instrument;
    const KestoSim::DeviceDescriptor descriptor = device.GetDeviceDescriptor();
    Brok::USB::DeviceInfo info;
    info.kind = static_cast<int>(VendorValue(device, VendorRequestId::InterfaceKind,
                                             KestoSim::kInterfaceNumber, 2, Brok::USB::kKindMain));
    info.interfaceNumber = KestoSim::kInterfaceNumber;
    info.value0 =
        static_cast<std::uint16_t>(VendorValue(device, VendorRequestId::Value0, 0, 2, kNotReported));
    info.hardwareVersion =
        static_cast<std::uint16_t>(VendorValue(device, VendorRequestId::HardwareVersion, 0, 2, kNotReported));
    info.imageType =
        static_cast<std::uint16_t>(VendorValue(device, VendorRequestId::ImageType, 0, 2, kNotReported));
    info.buildKind =
        static_cast<std::uint16_t>(VendorValue(device, VendorRequestId::BuildKind, 0, 2, kNotReported));
    info.version =
        static_cast<std::uint16_t>(VendorValue(device, VendorRequestId::Version, 0, 2, kNotReported));
    info.build = static_cast<std::uint16_t>(VendorValue(device, VendorRequestId::Build, 0, 2, kNotReported));
    info.maxMessageSize = VendorValue(device, VendorRequestId::MaxMessageSize, 0, 4, 0);
    info.vendorId = descriptor.vendorId;
    info.productId = descriptor.productId;
    info.hasEventChannel = true;
    info.product = Wide(device.Product());
    info.kindText = info.product;
    info.manufacturer = Wide(device.Manufacturer());
    info.serial = Wide(device.Serial());
    info.slot = 0;
    m_info = info;
    m_maxMessageSize = info.maxMessageSize;
    m_open = true;
    std::weak_ptr<int> alive = m_alive;
    CallAfter([this, alive]() {
        // The device may have left again before this call runs; then no opening is announced or
        // counted.
        if (!alive.expired() && m_open) {
            ++m_openCount;
            NotifyOpen();
        }
    });
}

void CInstrumentPort::DeviceGone() {
    // Unplug and LeaveBus can both arrive here for the same departure; only the first finds the
    // port open, so the clients get one close notification.
    if (!m_open) {
        return;
    }
    m_open = false;
    m_info = Brok::USB::DeviceInfo();
    CallAfter([this]() {
        ++m_closeCount;
        NotifyClose();
    });
}

void CInstrumentPort::CloseDevice() {
    // Unlike DeviceGone this tells the clients directly, while the port still counts as open, and
    // does not raise m_closeCount.
    NotifyClose();
    m_open = false;
    m_info = Brok::USB::DeviceInfo();
}

int CInstrumentPort::RegisterProtocol(Tarn::Protocol::CProtocolBase* protocol) {
    const int slot = CPortUSBBase::RegisterProtocol(protocol);
    if (slot != Tarn::Port::kRegisterRejected && m_registrationListener) {
        m_registrationListener(protocol);
    }
    // A client that registers after the port was opened has missed the general notification, so it
    // is told on its own. A rejected one is not told.
    if (slot != Tarn::Port::kRegisterRejected && m_open) {
        protocol->OnOpen();
    }
    return slot;
}

void CInstrumentPort::ReportUSBError(std::uint32_t usbCode, std::uint32_t detail) {
    NotifyError(Brok::Port::ToPortError(Brok::USB::USBResult(usbCode, detail)));
}

int CInstrumentPort::SendSync(Tarn::Protocol::CProtocolBase* protocol, const Tarn::CBitStreamO& message) {
    // The frame is only queued here too, so 0 means accepted, not delivered. The protocol goes
    // along as the cookie so that Deliver can report OnSent to it.
    return Send(protocol, message, protocol) == Tarn::Port::kSendFailed ? 1 : 0;
}

int CInstrumentPort::Send(Tarn::Protocol::CProtocolBase*, const Tarn::CBitStreamO& message, void* cookie) {
    if (!m_open) {
        ReportUSBError(Brok::USB::kUSBWriteFailed, Platform::kErrorDeviceNotConnected);
        return Tarn::Port::kSendFailed;
    }
    const std::uint8_t* bytes = message.GetBuffer();
    // GetPos counts bits, hence the division. The bytes are copied because delivery happens after
    // the caller's message may be gone.
    std::vector<std::uint8_t> frame(bytes, bytes + message.GetPos() / 8);
    if (m_sendListener) {
        m_sendListener(WireFrame{true, frame});
    }
    const int sequence = m_sequence++;
    // Delivering from the queue lets the sender receive its sequence number before OnSent is
    // called with it.
    CallAfter([this, frame = std::move(frame), cookie, sequence]() mutable {
        Deliver(std::move(frame), cookie, sequence);
    });
    return sequence;
}

void CInstrumentPort::Deliver(std::vector<std::uint8_t> frame, void* cookie, int sequence) {
    // The device can disappear between Send and this point; such a frame is reported as a write
    // error and stays out of the recorded traffic.
    if (!m_open || m_instrument == nullptr) {
        ReportUSBError(Brok::USB::kUSBWriteFailed, Platform::kErrorDeviceNotConnected);
        return;
    }
    // Recorded before the instrument sees it, so a request stands ahead of whatever it sets off.
    m_traffic.push_back(WireFrame{true, frame});
    if (m_listener) {
        m_listener(m_traffic.back());
    }
    m_instrument->ReceiveFromHost(frame.data(), frame.size());
    auto* sender = static_cast<Tarn::Protocol::CProtocolBase*>(cookie);
    // The calls above may have led the sender to unregister, so its pointer is looked up before it
    // is used. The cast requires that the cookie was passed as a CProtocolBase pointer.
    if (IsRegistered(sender)) {
        sender->OnSent(sequence);
    }
}

std::string CInstrumentPort::GetPortErrorText(const Tarn::Port::PortError& error) const {
    return Brok::USB::GetResultText(Brok::Port::ToUSBResult(error));
}

// A transfer that completed while the device was there is delivered even if the device has gone
// meanwhile, as the USB port does with a data event that was already queued.
void CInstrumentPort::SendToHost(std::vector<std::uint8_t> frame) {
    if (!m_open) {
        return;
    }
    // Copied before the frame is moved into the queued call, as the listener below still needs it.
    WireFrame reply{false, frame};
    CallAfter([this, frame = std::move(frame)]() {
        m_traffic.push_back(WireFrame{false, frame});
        Tarn::CBitStreamI in(frame.data(), static_cast<std::uint32_t>(frame.size() * 8));
        const std::uint32_t code = Receive(in);
        if (code != Tarn::Port::kErrNone) {
            NotifyError(Tarn::Port::PortError{code, 0});
        }
    });
    // Called after the reply was queued, so if the listener pulls the cable, the close
    // notification lines up behind this reply.
    if (m_replyListener) {
        m_replyListener(reply);
    }
}

void CInstrumentPort::InterruptToHost(std::vector<std::uint8_t>) {}

void CInstrumentPort::LeaveBus() {
    DeviceGone();
}

void CInstrumentPort::ReturnToBus() {
    if (m_pluggedIn && m_instrument != nullptr && !m_open) {
        Identify();
    }
}

void CInstrumentPort::Schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    switch (m_clock) {
    case Clock::Virtual:
        // The key is the due time and then a running number, so tasks due at the same moment run
        // in the order they were scheduled.
        m_tasks.emplace(std::make_pair(m_now + delay, m_taskSequence++), std::move(task));
        return;
    case Clock::Real:
        m_timers.remove_if([](const std::unique_ptr<CTaskTimer>& timer) { return timer->IsDone(); });
        if (delay.count() == 0) {
            CallAfter(std::move(task));
            return;
        }
        m_timers.push_back(std::make_unique<CTaskTimer>(std::move(task)));
        m_timers.back()->Start(static_cast<int>(delay.count()), wxTIMER_ONE_SHOT);
        return;
    }
}

bool CInstrumentPort::RunDueTask(std::chrono::milliseconds horizon) {
    if (m_tasks.empty() || m_tasks.begin()->first.first > horizon) {
        return false;
    }
    auto next = m_tasks.begin();
    // Virtual time jumps straight to the task's due time and never goes back.
    m_now = std::max(m_now, next->first.first);
    // The task is taken out of the map before it runs, because it may schedule further tasks and
    // so change the map.
    std::function<void()> task = std::move(next->second);
    m_tasks.erase(next);
    task();
    return true;
}

std::size_t CInstrumentPort::Run(std::chrono::milliseconds horizon) {
    std::size_t steps = 0;
    std::unique_ptr<wxConsoleEventLoop> loop;
    std::unique_ptr<wxEventLoopActivator> activator;
    for (;;) {
        // Queued events go before scheduled tasks, so virtual time stands still until the messages
        // of the current moment are dealt with.
        if (wxAppConsole::GetInstance()->HasPendingEvents()) {
            wxAppConsole::GetInstance()->ProcessPendingEvents();
            ++steps;
            continue;
        }
        switch (m_clock) {
        case Clock::Virtual:
            if (RunDueTask(horizon)) {
                ++steps;
                continue;
            }
            return steps;
        case Clock::Real: {
            // With the real clock the horizon plays no part: the run goes on until no unfinished
            // timer is left.
            const bool waiting =
                std::any_of(m_timers.begin(), m_timers.end(),
                            [](const std::unique_ptr<CTaskTimer>& timer) { return !timer->IsDone(); });
            if (!waiting) {
                return steps;
            }
            if (!loop) {
                loop = std::make_unique<wxConsoleEventLoop>();
                activator = std::make_unique<wxEventLoopActivator>(loop.get());
            }
            // Returns after a few milliseconds even if no timer fired, so that the loop looks at
            // the pending events again.
            loop->DispatchTimeout(kRealDispatchMs);
            ++steps;
            continue;
        }
        }
    }
}

std::size_t CInstrumentPort::RunUntilIdle() {
    return Run(std::chrono::milliseconds::max());
}

std::size_t CInstrumentPort::Advance(std::chrono::milliseconds span) {
    // Fixed before running, since tasks move m_now. From 100 with a span of 50, a task due at 120
    // runs; if it schedules another 40 later, that one is due at 160 and waits. The clock then
    // ends at 150.
    const std::chrono::milliseconds horizon = m_now + span;
    const std::size_t steps = Run(horizon);
    m_now = std::max(m_now, horizon);
    return steps;
}

Tarn::Protocol::CProtocolBase* CInstrumentPort::GetProtocol(int number) const {
    if (number < 0 || number >= static_cast<int>(Tarn::Port::kProtocolSlots)) {
        return nullptr;
    }
    Tarn::Protocol::CProtocolBase* protocol = m_protocols[number];
    // An empty slot holds the shared dummy protocol, which callers get to see as null.
    return protocol == &Tarn::Protocol::CProtocolDummy::Instance() ? nullptr : protocol;
}

bool CInstrumentPort::ExpireNextTimeout() {
    for (const int number : kTimeoutOrder) {
        auto* timer = dynamic_cast<Brok::Port::CTimeoutHandler*>(GetProtocol(number));
        // A missing client or one without a timeout fails the cast and is skipped. At most one
        // timeout runs out per call, so its consequences can be played through before the next.
        if (timer != nullptr && timer->ExpireTimeout()) {
            return true;
        }
    }
    return false;
}

void CInstrumentPort::RunToQuiet() {
    for (int i = 0; i < kMaxExpiries; ++i) {
        RunUntilIdle();
        // Each expiry can queue new messages, so the queue is run again before looking for the
        // next timeout; the first round without one ends the loop.
        if (!ExpireNextTimeout()) {
            return;
        }
    }
}

std::vector<WireFrame> CInstrumentPort::FramesToInstrument() const {
    std::vector<WireFrame> frames;
    for (const WireFrame& frame : m_traffic) {
        if (frame.toInstrument) {
            frames.push_back(frame);
        }
    }
    return frames;
}

} // namespace VkTest
