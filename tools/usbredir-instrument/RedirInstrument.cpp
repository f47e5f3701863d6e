/*
 * Presents the simulated instrument to a virtual machine as a USB device, speaking usbredir over a
 * unix socket. Run is a loop on one thread that waits for signals, socket data and the next
 * scheduled task, then runs what is due and sends what the parser has queued. Parser callbacks
 * forward to the On... methods, which answer directly or hand the data to the model; the model's
 * frames and interrupt packets come back through queues that wait until the host takes them.
 * m_cable tells whether the link is plugged in, and m_presence whether the host has been told of
 * the device, so most actions test one of them first.
 */
#include "RedirInstrument.h"

#include <kestosim/NamedFaults.h>
#include <kestosim/Usb.h>
#include <tarn/Port.h>
#include <usbredirparser.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace UsbRedirInstrument {
namespace {

constexpr const char* kVersionText = "velmar-kesto4 usbredir-instrument";
constexpr std::uint8_t kInterfaceClassVendor = 0xFF;
constexpr std::uint8_t kStandardGetStatus = 0;
// Bit 7 marks the direction to the host both in an endpoint address and in the type byte of a
// control request, so OnBulk and OnControl share this constant.
constexpr std::uint8_t kDirectionIn = 0x80;
constexpr std::uint8_t kRequestTypeMask = 0x60;
constexpr std::uint8_t kRequestTypeStandard = 0x00;
// A device's FIFO holds a few interrupt packets while the host does not poll; older ones are lost.
constexpr std::size_t kInterruptBacklog = 64;
constexpr std::chrono::milliseconds kConnectRetry{100};
// A transfer is held until its short packet ends it, but never beyond what no frame can be: the model
// drops an oversized frame unread.
constexpr std::size_t kLargestHeldTransfer = 1u << 20;
// Frame header offsets of the protocol number and message id (big-endian 32-bit).
constexpr std::size_t kProtocolOffset = 4;
constexpr std::size_t kMessageIdOffset = 12;

// The priv pointer is the one PlugIn stores in the parser, so it must point to a CRedirInstrument.
CRedirInstrument& Self(void* priv) {
    return *static_cast<CRedirInstrument*>(priv);
}

// Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. The bytes 00 00 01 02 give 258.
std::uint32_t Big32(const std::uint8_t* bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

// Endpoint address to the index of the usbredir endpoint tables: OUT 0 ... 15, IN 16 ... 31.
int EndpointIndex(std::uint8_t address) {
    // The direction bit 0x80 shifted right by 3 becomes 16: address 0x81 gives 17, and address
    // 0x02 gives 2.
    return ((address & 0x80) >> 3) | (address & 0x0F);
}

// The length travels as two 16-bit halves: 70000 is 4464 in length and 1 in length_high, because
// 65536 + 4464 = 70000.
std::uint32_t BulkLength(const usb_redir_bulk_packet_header& header) {
    return static_cast<std::uint32_t>(header.length) | (static_cast<std::uint32_t>(header.length_high) << 16);
}

void SetBulkLength(usb_redir_bulk_packet_header& header, std::uint32_t length) {
    header.length = static_cast<std::uint16_t>(length & 0xFFFF);
    header.length_high = static_cast<std::uint16_t>(length >> 16);
}

// --- parser callbacks: C signatures, forwarded to the instrument ------------------------------------

void LogCallback(void* priv, int level, const char* message) {
    // Lower levels are more serious, so errors and warnings pass and the parser's informational
    // and debug output is dropped.
    if (level <= usbredirparser_warning) {
        Self(priv).Log(std::string("usbredir: ") + message);
    }
}
int ReadCallback(void* priv, std::uint8_t* data, int count) {
    return Self(priv).ReadSocket(data, count);
}
int WriteCallback(void* priv, std::uint8_t* data, int count) {
    return Self(priv).WriteSocket(data, count);
}
void HelloCallback(void* priv, usb_redir_hello_header*) {
    Self(priv).OnHello();
}
void ResetCallback(void* priv) {
    Self(priv).OnReset();
}
void SetConfigurationCallback(void* priv, std::uint64_t id, usb_redir_set_configuration_header* header) {
    Self(priv).OnSetConfiguration(id, header->configuration);
}
void GetConfigurationCallback(void* priv, std::uint64_t id) {
    Self(priv).OnGetConfiguration(id);
}
void SetAltSettingCallback(void* priv, std::uint64_t id, usb_redir_set_alt_setting_header* header) {
    Self(priv).OnSetAltSetting(id, header->interface, header->alt);
}
void GetAltSettingCallback(void* priv, std::uint64_t id, usb_redir_get_alt_setting_header* header) {
    Self(priv).OnGetAltSetting(id, header->interface);
}
void StartInterruptCallback(void* priv, std::uint64_t id,
                            usb_redir_start_interrupt_receiving_header* header) {
    Self(priv).OnStartInterruptReceiving(id, header->endpoint);
}
void StopInterruptCallback(void* priv, std::uint64_t id, usb_redir_stop_interrupt_receiving_header* header) {
    Self(priv).OnStopInterruptReceiving(id, header->endpoint);
}
void CancelCallback(void* priv, std::uint64_t id) {
    Self(priv).OnCancel(id);
}
void DisconnectAckCallback(void* priv) {
    Self(priv).OnDisconnectAck();
}

// Data packets own their data; it goes back to the parser once handled.
void ControlCallback(void* priv, std::uint64_t id, usb_redir_control_packet_header* header,
                     std::uint8_t* data, int length) {
    Self(priv).OnControl(id, *header, data, length);
    Self(priv).FreePacketData(data);
}
void BulkCallback(void* priv, std::uint64_t id, usb_redir_bulk_packet_header* header, std::uint8_t* data,
                  int length) {
    Self(priv).OnBulk(id, *header, data, length);
    Self(priv).FreePacketData(data);
}

std::string Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The time since the epoch modulo 1000 gives the part below a second, which strftime cannot
    // print; it is appended behind the seconds, as in 14:03:07.042.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis));
    return text;
}

} // namespace

// --- construction, the loop, plugging ------------------------------------------------------------

CRedirInstrument::CRedirInstrument(const Options& options) : m_options(options) {
    KestoSim::Settings settings;
    if (!options.serial.empty()) {
        settings.identity.serial = options.serial;
    }
    if (options.startInUpdateImage) {
        settings.runningImage = KestoSim::ImageType::Update;
    }
    if (!options.instant) {
        settings.timings = KestoSim::Timings::Demo();
    }
    KestoSim::IHost& host = *this;
    m_instrument = std::make_unique<KestoSim::CInstrument>(host, settings);
    // The result is not looked at, because ParseOptions has already refused unknown names.
    for (const std::string& fault : options.faults) {
        KestoSim::ArmNamedFault(fault, m_instrument->faults());
    }
    // The pull-out at a frame is left to the model, which reports it through LeaveBus. Those at a
    // byte or at a request are decided by this class in PullOutBefore.
    m_instrument->faults().unplugAtFrame = options.pullOutAtFrame;

    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) {
        sigaddset(&signals, signal);
    }
    // The signals must be blocked, or their default action would end the process before the
    // descriptor could report them. The descriptor is non-blocking so that Run can read until no
    // signal is left.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    m_signals = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    // A write to a link the other side has closed should come back as an error, not end the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

CRedirInstrument::~CRedirInstrument() {
    if (m_parser != nullptr) {
        usbredirparser_destroy(m_parser);
    }
    if (m_socket >= 0) {
        ::close(m_socket);
    }
    if (m_signals >= 0) {
        ::close(m_signals);
    }
}

// Needs the model for its serial number, so it must not be called before the constructor has made
// m_instrument. The line goes out in a single write.
void CRedirInstrument::Log(const std::string& line) const {
    const std::string text = Now() + " usbredir-instrument " + m_instrument->Serial() + ": " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Returns 1 when signals cannot be watched, the first connection fails or poll fails, and 0 after
// a stop signal or when the other side closes the link. A later failed replug does not end the
// loop: the cable just stays out.
int CRedirInstrument::Run() {
    if (m_signals < 0) {
        Log(std::string("cannot watch signals: ") + std::strerror(errno));
        return 1;
    }
    if (!PlugIn()) {
        return 1;
    }
    while (!m_stop && !m_peerGone) {
        pollfd fds[2] = {{m_signals, POLLIN, 0}, {m_socket, POLLIN, 0}};
        // With the cable out there is no socket, and only the signals are watched, so SIGUSR2 can
        // still plug in again.
        const nfds_t count = m_socket >= 0 ? 2 : 1;
        // The timeout is the time until the next task, or unlimited when none is pending. An
        // interrupted poll is no error: the pass goes on with the due tasks.
        const int ready = ::poll(fds, count, m_tasks.NextTimeoutMs());
        if (ready < 0 && errno != EINTR) {
            Log(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            while (::read(m_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                HandleSignal(static_cast<int>(info.ssi_signo));
            }
        }
        // The signals handled just above may have pulled the cable, so the parser is tested again.
        // If they also plugged it in again, the readiness belongs to the old socket; the read then
        // finds nothing and returns at once, as ReadSocket does not wait.
        if (ready > 0 && count == 2 && m_parser != nullptr &&
            (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // A hang-up or socket error is read as well, so that recv reports the end. The second
            // test catches a link found dead while the parser's callbacks ran.
            if (usbredirparser_do_read(m_parser) == usbredirparser_read_io_error || m_peerGone) {
                m_peerGone = true;
                break;
            }
        }
        // After the read, so that a pull-out scheduled with no delay from inside a callback
        // happens in this same pass, once the parser has returned. Flush comes last and sends what
        // both the callbacks and the tasks have queued.
        m_tasks.RunDue();
        Flush();
    }
    const KestoSim::Statistics& stats = m_instrument->stats();
    Log(std::string(m_peerGone ? "the virtual machine closed the link; ending" : "stopped; unplugged") +
        "; frames received " + std::to_string(stats.framesReceived) + ", rejected " +
        std::to_string(stats.framesRejected) + ", oversized " + std::to_string(stats.framesOversized) +
        ", replies " + std::to_string(stats.repliesSent));
    return 0;
}

void CRedirInstrument::HandleSignal(int signal) {
    switch (signal) {
    case SIGUSR1:
        // Ignored when the cable is already out, and also in the Leaving state, where a pull-out
        // is scheduled already.
        if (m_cable == Cable::In) {
            m_instrument->Detach();
            PullOut("pulled out on request");
        }
        break;
    case SIGUSR2:
        if (m_cable == Cable::Out) {
            m_instrument->Attach();
            PlugIn();
        }
        break;
    default:
        m_stop = true;
        break;
    }
}

// Connects and sets up a new parser, but does not show the device yet: that waits for the other
// side's hello. It holds the only thread while it retries, so signals and tasks wait until it
// returns.
bool CRedirInstrument::PlugIn() {
    const auto deadline = std::chrono::steady_clock::now() + m_options.connectTimeout;
    for (;;) {
        // A new socket for each attempt, because after a failed connect the state of the old one
        // is unspecified.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // A path as long as the field is refused too, since the copy below needs room for the
        // terminating zero.
        if (fd < 0 || m_options.socketPath.size() >= sizeof address.sun_path) {
            Log("cannot make a socket for " + m_options.socketPath);
            if (fd >= 0) {
                ::close(fd);
            }
            return false;
        }
        std::memcpy(address.sun_path, m_options.socketPath.c_str(), m_options.socketPath.size() + 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            m_socket = fd;
            break;
        }
        // Saved at once, because close may overwrite errno before it is logged.
        const int error = errno;
        ::close(fd);
        // Tested after the attempt, so a timeout of 0 still tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            Log("nothing accepts on " + m_options.socketPath + ": " + std::strerror(error));
            return false;
        }
        std::this_thread::sleep_for(kConnectRetry);
    }

    m_parser = usbredirparser_create();
    m_parser->priv = this;
    m_parser->log_func = LogCallback;
    m_parser->read_func = ReadCallback;
    m_parser->write_func = WriteCallback;
    m_parser->hello_func = HelloCallback;
    m_parser->reset_func = ResetCallback;
    m_parser->set_configuration_func = SetConfigurationCallback;
    m_parser->get_configuration_func = GetConfigurationCallback;
    m_parser->set_alt_setting_func = SetAltSettingCallback;
    m_parser->get_alt_setting_func = GetAltSettingCallback;
    m_parser->start_interrupt_receiving_func = StartInterruptCallback;
    m_parser->stop_interrupt_receiving_func = StopInterruptCallback;
    m_parser->cancel_data_packet_func = CancelCallback;
    m_parser->control_packet_func = ControlCallback;
    m_parser->bulk_packet_func = BulkCallback;
    m_parser->device_disconnect_ack_func = DisconnectAckCallback;
    std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    // A capability takes effect only if the other side announces it too. That is why LeaveBus asks
    // for the peer's acknowledgement capability before it waits for one.
    for (const int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_device_disconnect_ack,
                          usb_redir_cap_ep_info_max_packet_size, usb_redir_cap_64bits_ids,
                          usb_redir_cap_32bits_bulk_length}) {
        usbredirparser_caps_set_cap(caps, cap);
    }
    // Init also queues this side's hello, which the Flush below sends. The flag gives this side
    // the role of the machine that holds the real device.
    usbredirparser_init(m_parser, kVersionText, caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
    m_cable = Cable::In;
    m_presence = Presence::Absent;
    Log("plugged in on " + m_options.socketPath);
    Flush();
    return true;
}

// Drops what belongs to one connection of the device: waiting requests, a half-received transfer,
// undelivered data and the enumeration state. Without this, a request id from before a reboot
// could be answered afterwards. The count of received bytes stays, since the pull-out byte is
// counted over the whole run.
void CRedirInstrument::ForgetLinkState() {
    m_inRequests.clear();
    m_outTransfer.clear();
    m_frames.clear();
    m_interrupts.clear();
    m_interruptReceiving = false;
    m_configuration = 0;
}

// Closes the link without a disconnect message, and output still queued in the parser is lost with
// it. It does not detach the model: the signal handler and PullOutBefore do so themselves, and in
// LeaveBus the model is the one that reports the fault.
void CRedirInstrument::PullOut(const std::string& why) {
    if (m_parser != nullptr) {
        usbredirparser_destroy(m_parser);
        m_parser = nullptr;
    }
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    m_cable = Cable::Out;
    m_presence = Presence::Absent;
    // The acknowledgement can no longer arrive on a closed link, so an announcement waiting for it
    // is dropped; the next hello brings a new one.
    m_announceOnAck = false;
    ForgetLinkState();
    Log("pulled out (" + why + "); bulk-out bytes so far " + std::to_string(m_bytesReceived));
    if (m_options.replugAfter) {
        m_tasks.Schedule(*m_options.replugAfter, [this]() {
            // Tested again when the time is up, because SIGUSR2 may have plugged the cable in
            // meanwhile.
            if (m_cable == Cable::Out) {
                m_instrument->Attach();
                PlugIn();
            }
        });
    }
}

// Tells the host about the device. The endpoint and interface tables go first and the connect
// message last, because the host sets the device up from those tables as soon as it connects.
// Needs a parser whose peer has said hello.
void CRedirInstrument::Announce() {
    const KestoSim::DeviceDescriptor descriptor = m_instrument->GetDeviceDescriptor();
    usb_redir_ep_info_header endpoints{};
    // Unused entries must be marked, since a type of 0 would mean a control endpoint.
    std::memset(endpoints.type, usb_redir_type_invalid, sizeof endpoints.type);
    // Endpoint 0 works in both directions and so fills two entries, at index 0 and at index 16.
    endpoints.type[EndpointIndex(0x00)] = usb_redir_type_control;
    endpoints.type[EndpointIndex(0x80)] = usb_redir_type_control;
    endpoints.max_packet_size[EndpointIndex(0x00)] = descriptor.maxPacketSize0;
    endpoints.max_packet_size[EndpointIndex(0x80)] = descriptor.maxPacketSize0;
    for (const KestoSim::Endpoint& endpoint : m_instrument->Endpoints()) {
        const int index = EndpointIndex(endpoint.address);
        endpoints.type[index] = endpoint.type == KestoSim::EndpointType::Interrupt ? usb_redir_type_interrupt
                                                                                   : usb_redir_type_bulk;
        endpoints.interval[index] = endpoint.type == KestoSim::EndpointType::Interrupt ? 1 : 0;
        endpoints.interface[index] = KestoSim::kInterfaceNumber;
        endpoints.max_packet_size[index] = endpoint.maxPacketSize;
    }
    usbredirparser_send_ep_info(m_parser, &endpoints);

    usb_redir_interface_info_header interfaces{};
    interfaces.interface_count = 1;
    interfaces.interface[0] = KestoSim::kInterfaceNumber;
    interfaces.interface_class[0] = kInterfaceClassVendor;
    usbredirparser_send_interface_info(m_parser, &interfaces);

    usb_redir_device_connect_header connect{};
    connect.speed = usb_redir_speed_high;
    connect.device_class = descriptor.deviceClass;
    connect.device_subclass = descriptor.deviceSubClass;
    connect.device_protocol = descriptor.deviceProtocol;
    connect.vendor_id = descriptor.vendorId;
    connect.product_id = descriptor.productId;
    connect.device_version_bcd = descriptor.deviceRelease;
    usbredirparser_send_device_connect(m_parser, &connect);
    // From here on frames and interrupt packets from the model are accepted; before this they are
    // dropped.
    m_presence = Presence::Connected;
    const bool update = m_instrument->RunningImage() == KestoSim::ImageType::Update;
    Log(std::string("connected, running its ") + (update ? "update image" : "OS"));
}

// --- the instrument's side --------------------------------------------------------------------------

void CRedirInstrument::Schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    m_tasks.Schedule(delay, std::move(task));
}

// Called by the model with a finished frame. The frame goes out at once if the host already has a
// bulk-in request waiting, and otherwise stays queued until OnBulk receives one.
void CRedirInstrument::SendToHost(std::vector<std::uint8_t> frame) {
    if (m_presence != Presence::Connected) {
        return;
    }
    m_frames.push_back(std::move(frame));
    DeliverBulkIn();
}

void CRedirInstrument::InterruptToHost(std::vector<std::uint8_t> packet) {
    if (m_presence != Presence::Connected) {
        return;
    }
    // The oldest packet makes room: when 64 are waiting, the 65th pushes out the first, so the
    // host later finds the most recent ones.
    if (m_interrupts.size() == kInterruptBacklog) {
        m_interrupts.pop_front();
    }
    m_interrupts.push_back(std::move(packet));
    DeliverInterrupts();
}

void CRedirInstrument::LeaveBus() {
    // The model leaves the bus for a reboot or for its cable fault. A reboot keeps the socket and
    // only disconnects the device, while the fault takes the whole link down. Frames are numbered
    // from 0, so after five received frames the log names frame 4.
    if (!m_instrument->IsRebooting()) {
        // The model's own pulled-cable fault.
        PullOut("cable fault at frame " + std::to_string(m_instrument->FramesReceived() - 1));
        return;
    }
    if (m_presence == Presence::Connected) {
        usbredirparser_send_device_disconnect(m_parser);
        // A peer that acknowledges disconnects must do so before the device may be announced
        // again. With any other peer the device counts as gone at once.
        m_presence = usbredirparser_peer_has_cap(m_parser, usb_redir_cap_device_disconnect_ack)
                         ? Presence::AwaitingAck
                         : Presence::Absent;
    }
    ForgetLinkState();
    Log("rebooting: disconnected");
}

void CRedirInstrument::ReturnToBus() {
    // The model may finish its reboot while the cable is out or leaving. Nothing is announced
    // then; the hello after the next plug-in does it.
    if (m_cable != Cable::In) {
        return;
    }
    if (m_presence == Presence::AwaitingAck) {
        // The host has not yet let go of the old device, so OnDisconnectAck makes the
        // announcement.
        m_announceOnAck = true;
        return;
    }
    // Without the peer's capabilities its hello has not arrived yet, and OnHello will announce the
    // device instead.
    if (m_presence == Presence::Absent && usbredirparser_have_peer_caps(m_parser)) {
        Announce();
    }
}

// --- the link's side --------------------------------------------------------------------------------

void CRedirInstrument::OnHello() {
    Log("the virtual machine's usb-redir answered");
    if (m_instrument->IsOnBus() && m_presence == Presence::Absent) {
        Announce();
    }
}

void CRedirInstrument::OnReset() {
    // A bus reset restarts neither image; only the link state of the enumeration goes.
    m_configuration = 0;
}

void CRedirInstrument::OnDisconnectAck() {
    // An acknowledgement nobody waits for must not change the presence, or a connected device
    // would be taken for absent.
    if (m_presence != Presence::AwaitingAck) {
        return;
    }
    m_presence = Presence::Absent;
    if (m_announceOnAck) {
        m_announceOnAck = false;
        Announce();
    }
}

void CRedirInstrument::OnSetConfiguration(std::uint64_t id, std::uint8_t configuration) {
    usb_redir_configuration_status_header status{};
    // Configuration 1 is the only one and 0 means unconfigured. Any other is refused, and the
    // status then reports the configuration that is still in force.
    status.status = configuration <= 1 ? usb_redir_success : usb_redir_stall;
    if (status.status == usb_redir_success) {
        m_configuration = configuration;
    }
    status.configuration = m_configuration;
    usbredirparser_send_configuration_status(m_parser, id, &status);
}

void CRedirInstrument::OnGetConfiguration(std::uint64_t id) {
    usb_redir_configuration_status_header status{};
    status.status = usb_redir_success;
    status.configuration = m_configuration;
    usbredirparser_send_configuration_status(m_parser, id, &status);
}

void CRedirInstrument::OnSetAltSetting(std::uint64_t id, std::uint8_t interfaceNumber, std::uint8_t alt) {
    usb_redir_alt_setting_status_header status{};
    status.status =
        interfaceNumber == KestoSim::kInterfaceNumber && alt == 0 ? usb_redir_success : usb_redir_stall;
    status.interface = interfaceNumber;
    status.alt = 0;
    usbredirparser_send_alt_setting_status(m_parser, id, &status);
}

void CRedirInstrument::OnGetAltSetting(std::uint64_t id, std::uint8_t interfaceNumber) {
    usb_redir_alt_setting_status_header status{};
    status.status = interfaceNumber == KestoSim::kInterfaceNumber ? usb_redir_success : usb_redir_inval;
    status.interface = interfaceNumber;
    status.alt = 0;
    usbredirparser_send_alt_setting_status(m_parser, id, &status);
}

void CRedirInstrument::OnStartInterruptReceiving(std::uint64_t id, std::uint8_t endpoint) {
    usb_redir_interrupt_receiving_status_header status{};
    status.endpoint = endpoint;
    status.status = endpoint == KestoSim::kInterruptInEndpoint ? usb_redir_success : usb_redir_inval;
    usbredirparser_send_interrupt_receiving_status(m_parser, id, &status);
    if (status.status == usb_redir_success) {
        m_interruptReceiving = true;
        // Runs after the status has been queued, so the host learns that receiving has started
        // before the first packet of the backlog arrives.
        DeliverInterrupts();
    }
}

void CRedirInstrument::OnStopInterruptReceiving(std::uint64_t id, std::uint8_t endpoint) {
    usb_redir_interrupt_receiving_status_header status{};
    status.endpoint = endpoint;
    status.status = usb_redir_success;
    usbredirparser_send_interrupt_receiving_status(m_parser, id, &status);
    m_interruptReceiving = false;
}

// Only bulk-in requests are ever left waiting, so only they can be cancelled. An id that has been
// answered already is not found, and no second answer is sent.
void CRedirInstrument::OnCancel(std::uint64_t id) {
    for (auto request = m_inRequests.begin(); request != m_inRequests.end(); ++request) {
        if (request->id != id) {
            continue;
        }
        usb_redir_bulk_packet_header header{};
        // Copied before the erase, which invalidates the iterator.
        header.endpoint = request->endpoint;
        header.status = usb_redir_cancelled;
        m_inRequests.erase(request);
        usbredirparser_send_bulk_packet(m_parser, id, &header, nullptr, 0);
        return;
    }
}

void CRedirInstrument::FreePacketData(std::uint8_t* data) {
    if (data != nullptr && m_parser != nullptr) {
        usbredirparser_free_packet_data(m_parser, data);
    }
}

void CRedirInstrument::OnControl(std::uint64_t id, const usb_redir_control_packet_header& request,
                                 const std::uint8_t* /*data*/, int /*length*/) {
    // Once a pull-out is on its way, requests the parser still hands over in the same read stay
    // unanswered, as with a pulled cable.
    if (m_cable != Cable::In) {
        return;
    }
    // Starts as a copy, so the reply repeats the fields of the request; only the status and length
    // are changed.
    usb_redir_control_packet_header reply = request;
    reply.status = usb_redir_success;
    std::vector<std::uint8_t> answer;
    if ((request.requesttype & kDirectionIn) == 0) {
        // Standard requests that change nothing here (clear or set a feature) succeed; the instrument
        // has no vendor requests that carry data to it.
        reply.status = (request.requesttype & kRequestTypeMask) == kRequestTypeStandard ? usb_redir_success
                                                                                        : usb_redir_stall;
        reply.length = 0;
    } else if ((request.requesttype & kRequestTypeMask) == kRequestTypeStandard &&
               request.request == KestoSim::kGetDescriptor &&
               (request.value >> 8) == KestoSim::kDescriptorConfiguration) {
        answer = KestoSim::ConfigurationDescriptor(m_instrument->Endpoints());
        // Cut to what the host asked for: hosts commonly request the first 9 bytes, learn the
        // total length from them and then ask again for the whole.
        answer.resize(std::min<std::size_t>(answer.size(), request.length));
    } else if ((request.requesttype & kRequestTypeMask) == kRequestTypeStandard &&
               request.request == kStandardGetStatus) {
        // The two status bytes are zero, which means bus-powered, no remote wake-up and no halted
        // endpoint.
        answer.assign(std::min<std::size_t>(2, request.length), 0);
    } else {
        // Everything else that reads is put to the model, with a buffer as large as the host's
        // request. A negative count refuses the request; otherwise the answer shrinks to the bytes
        // really filled in.
        answer.resize(request.length);
        const int count = m_instrument->ControlIn(request.requesttype, request.request, request.value,
                                                  request.index, answer.data(), answer.size());
        if (count < 0) {
            reply.status = usb_redir_stall;
            answer.clear();
        } else {
            answer.resize(static_cast<std::size_t>(count));
        }
    }
    if ((request.requesttype & kDirectionIn) != 0) {
        reply.length = static_cast<std::uint16_t>(answer.size());
    }
    if (m_options.verbose) {
        char text[96];
        std::snprintf(text, sizeof text, "control %02x %02x %04x %04x %u -> %s %zu", request.requesttype,
                      request.request, request.value, request.index, request.length,
                      reply.status == usb_redir_success ? "ok" : "stall", answer.size());
        Log(text);
    }
    usbredirparser_send_control_packet(m_parser, id, &reply, answer.empty() ? nullptr : answer.data(),
                                       static_cast<int>(answer.size()));
}

// Asked before a transfer is counted or acknowledged, so the host never sees the fatal one
// complete. It fires at most once in a run, or an instrument plugged in again would be cut off at
// its next transfer.
bool CRedirInstrument::PullOutBefore(const std::uint8_t* data, std::size_t size, bool startsTransfer) {
    if (m_pulledOutOnce) {
        return false;
    }
    std::string why;
    // Bytes count from 0. With N = 100 and 64 bytes received, a transfer of 36 carries bytes 64 to
    // 99 and passes, while one of 37 carries byte 100 and takes the cable out.
    if (m_options.pullOutAtByte && m_bytesReceived + size > *m_options.pullOutAtByte) {
        why = "at byte " + std::to_string(*m_options.pullOutAtByte);
    } else if (m_options.pullOutOn && startsTransfer && size >= Tarn::Port::kFrameHeaderSize &&
               Big32(data + kProtocolOffset) == m_options.pullOutOn->protocol &&
               Big32(data + kMessageIdOffset) == m_options.pullOutOn->messageId &&
               ++m_pullOutMessagesSeen == m_options.pullOutOn->nth) {
        // The counter stands last in the condition, so it advances only for a matching header at
        // the start of a frame. With a count of 3, two such requests pass and the third arrives
        // here. Later pieces of a frame are not examined, because their bytes are no header.
        why = "at request " + std::to_string(m_options.pullOutOn->messageId) + " number " +
              std::to_string(m_options.pullOutOn->nth) + " of protocol " +
              std::to_string(m_options.pullOutOn->protocol);
    } else {
        return false;
    }
    m_pulledOutOnce = true;
    // The transfer dies with the cable. The parser is inside its read here: the socket closes once
    // the read has returned, and nothing more is answered meanwhile.
    m_instrument->Detach();
    // This state makes OnControl and OnBulk ignore whatever else the parser delivers before the
    // scheduled task runs.
    m_cable = Cable::Leaving;
    m_tasks.Schedule(std::chrono::milliseconds(0), [this, why]() { PullOut(why); });
    return true;
}

void CRedirInstrument::OnBulk(std::uint64_t id, const usb_redir_bulk_packet_header& header,
                              const std::uint8_t* data, int length) {
    if (m_cable != Cable::In) {
        return;
    }
    if ((header.endpoint & kDirectionIn) != 0) {
        // Not answered yet: the request waits in line until the model has a frame for it, and
        // waiting requests are served in the order they came.
        m_inRequests.push_back({id, header.endpoint, BulkLength(header)});
        DeliverBulkIn();
        return;
    }
    const auto size = static_cast<std::size_t>(length > 0 ? length : 0);
    if (header.endpoint != KestoSim::kBulkOutEndpoint) {
        usb_redir_bulk_packet_header reply = header;
        reply.status = usb_redir_stall;
        SetBulkLength(reply, 0);
        usbredirparser_send_bulk_packet(m_parser, id, &reply, nullptr, 0);
        return;
    }
    // With nothing held, this transfer begins a new frame, and only then can its first bytes be a
    // frame header.
    if (PullOutBefore(data, size, m_outTransfer.empty())) {
        return;
    }
    m_bytesReceived += size;
    usb_redir_bulk_packet_header reply = header;
    reply.status = usb_redir_success;
    SetBulkLength(reply, static_cast<std::uint32_t>(size));
    // Queued before the model sees the data, so the host gets this completion ahead of any reply
    // frame the model produces.
    usbredirparser_send_bulk_packet(m_parser, id, &reply, nullptr, 0);

    // As on the wire, a transfer ends with a short packet: one that fills its last packet is followed
    // by a zero-length packet, and the firmware sees the whole as one frame. A host that leaves the
    // zero-length packet out joins the frame to the next; one that sends it on its own (as the virtual
    // machine hands it over) ends the frame before it.
    m_outTransfer.insert(m_outTransfer.end(), data, data + size);
    // If a packet holds 512 bytes, a transfer of 1024 is held, and a following one of 100
    // completes a frame of 1124. Above the limit the data is passed on regardless, so the buffer
    // cannot grow without end.
    if (size > 0 && size % KestoSim::kBulkPacketSize == 0 && m_outTransfer.size() <= kLargestHeldTransfer) {
        return;
    }
    std::vector<std::uint8_t> frame;
    // Takes the bytes out of the member first: the model may leave the bus while it handles the
    // frame, and ForgetLinkState then clears m_outTransfer.
    frame.swap(m_outTransfer);
    if (m_options.verbose) {
        Log("bulk out frame " + std::to_string(m_instrument->FramesReceived()) + ", " +
            std::to_string(frame.size()) + " bytes" + (size == 0 ? ", ended by a zero-length packet" : ""));
    }
    // A zero-length packet with nothing held before it ends no frame, so the model is not called.
    if (!frame.empty()) {
        m_instrument->ReceiveFromHost(frame.data(), frame.size());
    }
}

// Pairs the oldest waiting frame with the oldest waiting request until one of the queues is empty.
// It is called whenever either queue grows, so the two can arrive in any order.
void CRedirInstrument::DeliverBulkIn() {
    while (m_parser != nullptr && !m_frames.empty() && !m_inRequests.empty()) {
        const InRequest request = m_inRequests.front();
        m_inRequests.pop_front();
        std::vector<std::uint8_t>& frame = m_frames.front();
        // A frame longer than the host's transfer fills it; the rest ends the next one, as on a wire.
        const std::size_t count = std::min<std::size_t>(frame.size(), request.length);
        usb_redir_bulk_packet_header header{};
        header.endpoint = request.endpoint;
        header.status = usb_redir_success;
        SetBulkLength(header, static_cast<std::uint32_t>(count));
        usbredirparser_send_bulk_packet(m_parser, request.id, &header, frame.data(), static_cast<int>(count));
        if (m_options.verbose) {
            Log("bulk in " + std::to_string(count) + " bytes");
        }
        // A frame of 700 bytes against a request of 512 sends 512 and keeps 188 at the head of the
        // queue for the next request.
        if (count == frame.size()) {
            m_frames.pop_front();
        } else {
            frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(count));
        }
    }
}

void CRedirInstrument::DeliverInterrupts() {
    // Unlike bulk data, these packets need no request each: once the host has turned receiving on,
    // everything queued goes out.
    while (m_parser != nullptr && m_interruptReceiving && !m_interrupts.empty()) {
        std::vector<std::uint8_t>& packet = m_interrupts.front();
        usb_redir_interrupt_packet_header header{};
        header.endpoint = KestoSim::kInterruptInEndpoint;
        header.status = usb_redir_success;
        header.length = static_cast<std::uint16_t>(packet.size());
        usbredirparser_send_interrupt_packet(m_parser, 0, &header, packet.data(),
                                             static_cast<int>(packet.size()));
        m_interrupts.pop_front();
    }
}

// --- the socket ------------------------------------------------------------------------------------

int CRedirInstrument::ReadSocket(std::uint8_t* data, int count) {
    // Must not wait: the parser may ask for more than has arrived, and a blocking read would hold
    // up signals and scheduled tasks. Returning 0 tells the parser that there is nothing for now.
    const ssize_t got = ::recv(m_socket, data, static_cast<std::size_t>(count), MSG_DONTWAIT);
    if (got > 0) {
        return static_cast<int>(got);
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return 0;
    }
    // Also reached when recv returns 0, which means that the other side has closed the connection.
    m_peerGone = true;
    return -1;
}

int CRedirInstrument::WriteSocket(const std::uint8_t* data, int count) {
    // Left to block, unlike the read: when the socket's buffer is full, send waits, and Flush does
    // not spin over output that cannot leave.
    const ssize_t sent = ::send(m_socket, data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (sent >= 0) {
        return static_cast<int>(sent);
    }
    if (errno == EAGAIN || errno == EINTR) {
        return 0;
    }
    m_peerGone = true;
    return -1;
}

// The parser's send functions only queue their messages; they reach the socket here, at the end of
// each pass of Run and once in PlugIn. A failed write sets m_peerGone, which ends this loop and
// then Run's.
void CRedirInstrument::Flush() {
    while (m_parser != nullptr && !m_peerGone && usbredirparser_has_data_to_write(m_parser) > 0) {
        if (usbredirparser_do_write(m_parser) == usbredirparser_write_io_error) {
            m_peerGone = true;
        }
    }
}

} // namespace UsbRedirInstrument
