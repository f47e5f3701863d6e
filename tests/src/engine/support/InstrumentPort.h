// A port that carries frames to and from a virtual Velmar Kesto 4 through the wx event queue, as the USB
// port does over a cable: what the tool sends reaches the instrument later, what the instrument answers
// is received later, both on the thread that runs the queue, and the protocols hear OnOpen and OnClose
// when the instrument comes and goes (its reboots included).
//
// It offers what the update engine needs of the USB port (IsConnected, GetDeviceInfo, CloseDevice and
// the message layer's CPortBase) with the same behaviour: Send on a port without a device fails with
// the USB port's write error, a rejected frame becomes a port error, the device description holds what
// the instrument's vendor requests and descriptors reported, and is empty once the device is gone.
//
// Time: with the virtual clock the instrument's scheduled work runs in due order from RunUntilIdle and
// Advance, no real time passes; with the real clock it runs from wx timers in the event loop.
#pragma once

#include <brok/USB/DeviceInfo.h>
#include <kestosim/Host.h>
#include <kestosim/Instrument.h>
#include <tarn/Port.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <wx/event.h>

namespace VkTest {

// One frame on the wire, as the port saw it.
struct WireFrame {
    bool toInstrument = true;
    std::vector<std::uint8_t> bytes;

    std::uint32_t Protocol() const;
    std::uint32_t MessageId() const;
};

class CInstrumentPort : public wxEvtHandler, public Tarn::Port::CPortUSBBase, public KestoSim::IHost {
public:
    enum class Clock { Virtual, Real };

    explicit CInstrumentPort(Clock clock = Clock::Virtual);
    ~CInstrumentPort() override;
    CInstrumentPort(const CInstrumentPort&) = delete;
    CInstrumentPort& operator=(const CInstrumentPort&) = delete;

    // The instrument this port serves; it must have been made with this port as its host. Plugs it in
    // if it is on the bus: identification now, OnOpen from the event queue.
    void Plug(KestoSim::CInstrument& instrument);
    // Pulls the cable: the instrument detaches, OnClose follows from the event queue.
    void Unplug();
    // Plugs the cable back in after Unplug (or after the instrument pulled it itself).
    void Replug();
    KestoSim::CInstrument* GetInstrument() const { return m_instrument; }

    // What the engine uses of the USB port.
    int RegisterProtocol(Tarn::Protocol::CProtocolBase* protocol) override;
    int SendSync(Tarn::Protocol::CProtocolBase* protocol, const Tarn::CBitStreamO& message) override;
    int Send(Tarn::Protocol::CProtocolBase* protocol, const Tarn::CBitStreamO& message,
             void* cookie) override;
    std::uint32_t GetMaxMessageSize() const override { return m_maxMessageSize; }
    std::string GetPortErrorText(const Tarn::Port::PortError& error) const override;
    bool IsConnected() const { return m_open; }
    const Brok::USB::DeviceInfo& GetDeviceInfo() const { return m_info; }
    // Tells the protocols the device is closed while its description is still held, then closes it.
    void CloseDevice();

    // A transport failure as the USB port reports it: OnError to every protocol.
    void ReportUSBError(std::uint32_t usbCode, std::uint32_t detail = 0);

    // KestoSim::IHost
    void SendToHost(std::vector<std::uint8_t> frame) override;
    void InterruptToHost(std::vector<std::uint8_t> packet) override;
    void LeaveBus() override;
    void ReturnToBus() override;
    void Schedule(std::chrono::milliseconds delay, std::function<void()> task) override;

    // Processes queued events and, with the virtual clock, the instrument's scheduled work in due order,
    // until nothing is left that does not wait for a reply timeout. Returns the number of steps taken.
    std::size_t RunUntilIdle();
    // As RunUntilIdle, but runs only the instrument's work due within span; virtual time then stands at
    // now + span.
    std::size_t Advance(std::chrono::milliseconds span);
    std::chrono::milliseconds Now() const { return m_now; }

    // Lets the running reply timeout of the registered protocols expire that would expire first: the
    // display client's, then the image-transfer client's, then the control protocol's. false if none runs.
    bool ExpireNextTimeout();
    // RunUntilIdle and ExpireNextTimeout in turn until no timeout is left running.
    void RunToQuiet();
    // The protocol in slot number, or null for the placeholder.
    Tarn::Protocol::CProtocolBase* GetProtocol(int number) const;

    // Every frame that went over the wire, oldest first; frames sent while the instrument was off the bus
    // are not included.
    const std::vector<WireFrame>& Traffic() const { return m_traffic; }
    std::vector<WireFrame> FramesToInstrument() const;
    int OpenCount() const { return m_openCount; }
    // Called with each frame just before the instrument receives it (a test may arm a fault then).
    void SetDeliveryListener(std::function<void(const WireFrame&)> listener) {
        m_listener = std::move(listener);
    }
    // Called with each frame the instrument sends, once it is on its way to the tool (queued, not yet
    // received): a test may pull the cable while the frame is in flight.
    void SetReplyListener(std::function<void(const WireFrame&)> listener) {
        m_replyListener = std::move(listener);
    }
    int CloseCount() const { return m_closeCount; }
    // Called with each frame a protocol hands to Send on the open port, before it is on its way.
    void SetSendListener(std::function<void(const WireFrame&)> listener) {
        m_sendListener = std::move(listener);
    }
    // Called with each protocol registered on the port, once it is in its slot (before OnOpen).
    void SetRegistrationListener(std::function<void(Tarn::Protocol::CProtocolBase*)> listener) {
        m_registrationListener = std::move(listener);
    }

private:
    void Identify();
    void DeviceGone();
    void Deliver(std::vector<std::uint8_t> frame, void* cookie, int sequence);
    bool RunDueTask(std::chrono::milliseconds horizon);
    std::size_t Run(std::chrono::milliseconds horizon);

    class CTaskTimer;

    Clock m_clock;
    KestoSim::CInstrument* m_instrument = nullptr;
    bool m_open = false;
    bool m_pluggedIn = false;
    Brok::USB::DeviceInfo m_info;
    std::uint32_t m_maxMessageSize = 0;
    int m_sequence = 0;
    std::chrono::milliseconds m_now{0};
    std::uint64_t m_taskSequence = 0;
    std::multimap<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> m_tasks;
    std::list<std::unique_ptr<CTaskTimer>> m_timers;
    std::vector<WireFrame> m_traffic;
    int m_openCount = 0;
    int m_closeCount = 0;
    std::function<void(const WireFrame&)> m_listener;
    std::function<void(const WireFrame&)> m_replyListener;
    std::function<void(const WireFrame&)> m_sendListener;
    std::function<void(Tarn::Protocol::CProtocolBase*)> m_registrationListener;
    // Queued work checks it, so that nothing runs after the port is gone.
    std::shared_ptr<int> m_alive;
};

} // namespace VkTest
