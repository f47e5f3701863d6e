#pragma once
// One virtual Velmar Kesto 4 served as a USB device over the usbredir protocol, as the "usb-host" side
// of the link: the virtual machine's usb-redir device listens on a unix socket, and connecting to it
// is plugging the instrument in. The instrument's reboots are real re-enumerations (the device is
// disconnected and connected again on the link, answering as the image it now runs); a pull-out
// closes the socket.
//
// Threading: one thread. The socket, the signals and the instrument's scheduled work are served by
// one poll loop, so the model (which is single-threaded) is only ever called from it.
#include "Options.h"
#include "RealTimeHost.h"

#include <kestosim/Instrument.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct usbredirparser;
struct usb_redir_control_packet_header;
struct usb_redir_bulk_packet_header;

namespace UsbRedirInstrument {

class CRedirInstrument final : private KestoSim::IHost {
public:
    explicit CRedirInstrument(const Options& options);
    ~CRedirInstrument() override;
    CRedirInstrument(const CRedirInstrument&) = delete;
    CRedirInstrument& operator=(const CRedirInstrument&) = delete;

    // Plugs the instrument in and serves it until SIGTERM or SIGINT, or until the virtual machine
    // goes away. Returns the process's exit status.
    int Run();

    // The parser's callbacks (C functions in the implementation) land here.
    void OnHello();
    void OnReset();
    void OnSetConfiguration(std::uint64_t id, std::uint8_t configuration);
    void OnGetConfiguration(std::uint64_t id);
    void OnSetAltSetting(std::uint64_t id, std::uint8_t interfaceNumber, std::uint8_t alt);
    void OnGetAltSetting(std::uint64_t id, std::uint8_t interfaceNumber);
    void OnStartInterruptReceiving(std::uint64_t id, std::uint8_t endpoint);
    void OnStopInterruptReceiving(std::uint64_t id, std::uint8_t endpoint);
    void OnCancel(std::uint64_t id);
    void OnControl(std::uint64_t id, const usb_redir_control_packet_header& header, const std::uint8_t* data,
                   int length);
    void OnBulk(std::uint64_t id, const usb_redir_bulk_packet_header& header, const std::uint8_t* data,
                int length);
    void OnDisconnectAck();
    void FreePacketData(std::uint8_t* data);
    int ReadSocket(std::uint8_t* data, int count);
    int WriteSocket(const std::uint8_t* data, int count);
    void Log(const std::string& line) const;

private:
    // The cable: whether the socket to the virtual machine is connected (Leaving: pulled, the socket
    // closes once the parser's read has returned).
    enum class Cable { Out, In, Leaving };
    // The device on the link, while the cable is in.
    enum class Presence {
        Absent,      // not announced (before the peer's hello, during a reboot)
        Connected,   // announced with device_connect; the guest enumerates it
        AwaitingAck, // disconnected; the peer's acknowledgement is awaited before a new connect
    };
    struct InRequest {
        std::uint64_t id = 0;
        std::uint8_t endpoint = 0;
        std::uint32_t length = 0;
    };

    // IHost
    void SendToHost(std::vector<std::uint8_t> frame) override;
    void InterruptToHost(std::vector<std::uint8_t> packet) override;
    void LeaveBus() override;
    void ReturnToBus() override;
    void Schedule(std::chrono::milliseconds delay, std::function<void()> task) override;

    bool PlugIn();
    void PullOut(const std::string& why);
    void Announce();
    void ForgetLinkState();
    void DeliverBulkIn();
    void DeliverInterrupts();
    // startsTransfer: the packet is the first of a transfer (where a frame's header is).
    bool PullOutBefore(const std::uint8_t* data, std::size_t size, bool startsTransfer);
    void Flush();
    void HandleSignal(int signal);

    Options m_options;
    CTaskQueue m_tasks;
    std::unique_ptr<KestoSim::CInstrument> m_instrument;
    usbredirparser* m_parser = nullptr;
    int m_socket = -1;
    int m_signals = -1;
    Cable m_cable = Cable::Out;
    Presence m_presence = Presence::Absent;
    bool m_announceOnAck = false;
    bool m_peerGone = false;
    bool m_stop = false;
    std::uint8_t m_configuration = 0;
    bool m_interruptReceiving = false;
    std::deque<InRequest> m_inRequests;
    std::deque<std::vector<std::uint8_t>> m_frames;
    // The bulk-out transfer received so far, until a short packet ends it.
    std::vector<std::uint8_t> m_outTransfer;
    std::deque<std::vector<std::uint8_t>> m_interrupts;
    std::uint64_t m_bytesReceived = 0;
    std::uint32_t m_pullOutMessagesSeen = 0;
    bool m_pulledOutOnce = false;
};

} // namespace UsbRedirInstrument
