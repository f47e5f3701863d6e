#pragma once
// A capture of the instrument's transfers as Linux's usbmon would show them, written to a pcapng file:
// every frame sent on the bulk-out pipe, every frame received on the bulk-in pipe, every interrupt packet
// and control transfer, each as a submission and a completion with its time and status. The same tools
// then read a capture made here and one made by the system.
//
// A capture that cannot be written stops recording and keeps the first reason; the transfers themselves
// are never affected.
#include "capture/Pcapng.h"
#include "capture/Usbmon.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace Capture {

// Where the instrument's transfers go. The bus and device numbers stand in for the system's, which the
// tool does not learn on every system.
struct UsbAddress {
    std::uint16_t bus = 1;
    std::uint8_t device = 1;
    std::uint8_t bulkOut = 0x01;
    std::uint8_t bulkIn = 0x81;
    std::uint8_t interruptIn = 0x82;
};

// Microseconds since the epoch.
using MicrosecondClock = std::function<std::int64_t()>;
std::int64_t SystemMicroseconds();

class CUsbCapture {
public:
    explicit CUsbCapture(MicrosecondClock clock = SystemMicroseconds);

    // Creates the file with its section and interface; false with the reason when it cannot.
    bool Create(const std::string& path, std::string& error);
    void SetAddress(const UsbAddress& address) { m_address = address; }
    const UsbAddress& Address() const { return m_address; }

    // A frame handed to the bulk-out pipe; sequence names it until SendDone.
    void FrameSent(int sequence, const std::uint8_t* data, std::size_t size);
    // The end of that send: status 0 or a negative errno value, bytes the pipe took.
    void SendDone(int sequence, std::int32_t status, std::uint32_t bytes);
    // A frame from the bulk-in pipe, or a failed read (status below 0, no data).
    void FrameReceived(const std::uint8_t* data, std::size_t size, std::int32_t status);
    // A packet from the interrupt pipe.
    void InterruptReceived(const std::uint8_t* data, std::size_t size, std::int32_t status);
    // A device-to-host control transfer on endpoint 0 and its answer.
    void ControlIn(const std::uint8_t (&setup)[8], const std::uint8_t* data, std::size_t size,
                   std::int32_t status);

    // Where the one report of a write failure goes (the program's log).
    void SetFailureReport(std::function<void(const std::string& text)> report) {
        m_report = std::move(report);
    }
    // Whether the capture stopped on a write failure, and why (the first reason).
    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }
    // Packets written so far.
    std::uint64_t Packets() const { return m_packets; }

private:
    UrbRecord Begin(UrbEvent event, UrbTransfer transfer, std::uint8_t endpoint, std::uint64_t id) const;
    void Put(UrbRecord& record);
    void Received(UrbTransfer transfer, std::uint8_t endpoint, const std::uint8_t* data, std::size_t size,
                  std::int32_t status);

    struct PendingSend {
        std::uint64_t id;
        std::uint32_t length;
    };

    MicrosecondClock m_clock;
    CPcapngFile m_file;
    UsbAddress m_address;
    std::map<int, PendingSend> m_pending;
    std::uint64_t m_nextId = 1;
    std::uint64_t m_packets = 0;
    std::string m_error;
    std::string m_path;
    std::function<void(const std::string& text)> m_report;
};

} // namespace Capture
