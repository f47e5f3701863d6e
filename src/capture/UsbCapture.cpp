#include "capture/UsbCapture.h"

#include <chrono>

namespace Capture {

namespace {

constexpr const char* kApplication = "velmar-kesto4-update";
constexpr const char* kInterfaceName = "usbmon1";
// The instrument's interrupt pipe is polled every millisecond at full speed.
constexpr std::int32_t kInterruptInterval = 1;
// The bulk-in reads ask for the largest transfer the manager reads at once.
constexpr std::uint32_t kBulkReadLength = 49152;
constexpr std::uint32_t kInterruptReadLength = 16;
constexpr std::int64_t kMicrosecondsPerSecond = 1000000;

} // namespace

std::int64_t SystemMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

CUsbCapture::CUsbCapture(MicrosecondClock clock) : m_clock(std::move(clock)) {}

bool CUsbCapture::Create(const std::string& path, std::string& error) {
    m_error.clear();
    m_pending.clear();
    m_packets = 0;
    m_path = path;
    if (!m_file.Create(path, error) || !m_file.Write(SectionHeader(kApplication), error) ||
        !m_file.Write(InterfaceDescription(kLinkTypeUsbLinuxMmapped, kInterfaceName), error)) {
        m_file.Close();
        return false;
    }
    return true;
}

UrbRecord CUsbCapture::Begin(UrbEvent event, UrbTransfer transfer, std::uint8_t endpoint,
                             std::uint64_t id) const {
    UrbRecord record;
    record.id = id;
    record.event = event;
    record.transfer = transfer;
    record.endpoint = endpoint;
    record.device = m_address.device;
    record.bus = m_address.bus;
    if (event == UrbEvent::Submit) {
        record.status = kStatusInProgress;
    }
    if (transfer == UrbTransfer::Interrupt) {
        record.interval = kInterruptInterval;
    }
    return record;
}

void CUsbCapture::Put(UrbRecord& record) {
    if (!m_file.IsOpen() || Failed()) {
        return;
    }
    const std::int64_t now = m_clock();
    record.seconds = now / kMicrosecondsPerSecond;
    record.microseconds = static_cast<std::int32_t>(now % kMicrosecondsPerSecond);
    std::string error;
    if (!m_file.Write(EnhancedPacket(0, static_cast<std::uint64_t>(now), EncodeUrb(record)), error)) {
        m_error = error;
        m_file.Close();
        if (m_report) {
            m_report("cannot write the capture " + m_path + ": " + error +
                     "; it ends here, the update goes on");
        }
        return;
    }
    ++m_packets;
}

void CUsbCapture::FrameSent(int sequence, const std::uint8_t* data, std::size_t size) {
    const std::uint64_t id = m_nextId++;
    UrbRecord record = Begin(UrbEvent::Submit, UrbTransfer::Bulk, m_address.bulkOut, id);
    record.length = static_cast<std::uint32_t>(size);
    record.data.assign(data, data + size);
    m_pending[sequence] = PendingSend{id, record.length};
    Put(record);
}

void CUsbCapture::SendDone(int sequence, std::int32_t status, std::uint32_t bytes) {
    const auto pending = m_pending.find(sequence);
    // A completion of a send the capture never saw (it began before the capture) still shows.
    const std::uint64_t id = pending != m_pending.end() ? pending->second.id : m_nextId++;
    if (pending != m_pending.end()) {
        m_pending.erase(pending);
    }
    UrbRecord record = Begin(UrbEvent::Complete, UrbTransfer::Bulk, m_address.bulkOut, id);
    record.status = status;
    record.length = bytes;
    Put(record);
}

void CUsbCapture::Received(UrbTransfer transfer, std::uint8_t endpoint, const std::uint8_t* data,
                           std::size_t size, std::int32_t status) {
    // The read was submitted before; its submission is written with the completion, as one pair.
    const std::uint64_t id = m_nextId++;
    UrbRecord submit = Begin(UrbEvent::Submit, transfer, endpoint, id);
    submit.length = transfer == UrbTransfer::Interrupt ? kInterruptReadLength : kBulkReadLength;
    Put(submit);
    UrbRecord complete = Begin(UrbEvent::Complete, transfer, endpoint, id);
    complete.status = status;
    if (data != nullptr && status == 0) {
        complete.length = static_cast<std::uint32_t>(size);
        complete.data.assign(data, data + size);
    }
    Put(complete);
}

void CUsbCapture::FrameReceived(const std::uint8_t* data, std::size_t size, std::int32_t status) {
    Received(UrbTransfer::Bulk, m_address.bulkIn, data, size, status);
}

void CUsbCapture::InterruptReceived(const std::uint8_t* data, std::size_t size, std::int32_t status) {
    Received(UrbTransfer::Interrupt, m_address.interruptIn, data, size, status);
}

void CUsbCapture::ControlIn(const std::uint8_t (&setup)[8], const std::uint8_t* data, std::size_t size,
                            std::int32_t status) {
    const std::uint64_t id = m_nextId++;
    UrbRecord submit = Begin(UrbEvent::Submit, UrbTransfer::Control, kEndpointIn, id);
    submit.hasSetup = true;
    std::copy(setup, setup + 8, submit.setup);
    submit.length = static_cast<std::uint32_t>(setup[6] | (setup[7] << 8)); // wLength
    Put(submit);
    UrbRecord complete = Begin(UrbEvent::Complete, UrbTransfer::Control, kEndpointIn, id);
    complete.status = status;
    if (data != nullptr && status == 0) {
        complete.length = static_cast<std::uint32_t>(size);
        complete.data.assign(data, data + size);
    }
    Put(complete);
}

} // namespace Capture
