/*
 * Plays a USB device on the virtual bus from a table of identity values. ControlIn answers
 * descriptor and vendor requests; ReceiveFromHost records a bulk transfer and sends the set reply
 * through SendNow, either at once or as a task scheduled on the bus. The reply, the switches and
 * the records are shared with the test and guarded by m_mutex, while m_host comes from Connect and
 * is null before it, which makes the senders do nothing. A deferred reply needs the device to be
 * owned by a shared_ptr.
 */
#include "ScriptedDevice.h"

#include "tarn/Crc16.h"

#include <algorithm>
#include <chrono>

namespace BrokTest {

namespace {

// Lowest byte first: 0x0100 in two bytes becomes 00 01. At most four bytes may be asked for, as a
// longer shift is undefined for a 32 bit value.
void PutLittle(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Highest byte first and four bytes wide: 18 becomes 00 00 00 12 in hex.
void PutBig(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Cuts the answer to the room the host gave: an 18 byte descriptor with a capacity of 8 writes 8
// bytes and returns 8.
int CopyOut(const std::vector<std::uint8_t>& answer, std::uint8_t* out, std::size_t capacity) {
    const std::size_t count = std::min(answer.size(), capacity);
    std::copy(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(count), out);
    return static_cast<int>(count);
}

// Negative, so it cannot be taken for a byte count, not even for an empty answer.
constexpr int kStall = -1;

} // namespace

CScriptedDevice::CScriptedDevice(const ScriptedIdentity& identity) : m_identity(identity) {}

void CScriptedDevice::SetReply(std::vector<std::uint8_t> reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reply = std::move(reply);
}

void CScriptedDevice::KeepTransfers(bool keep) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keep = keep;
}

void CScriptedDevice::AnswerAtOnce(bool atOnce) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_atOnce = atOnce;
}

std::vector<std::vector<std::uint8_t>> CScriptedDevice::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::size_t CScriptedDevice::ReceivedCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_receivedCount;
}

std::size_t CScriptedDevice::LastReceivedSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastReceivedSize;
}

void CScriptedDevice::SendNow(std::vector<std::uint8_t> transfer) {
    if (m_host != nullptr) {
        m_host->SendToHost(std::move(transfer));
    }
}

void CScriptedDevice::InterruptNow(std::vector<std::uint8_t> packet) {
    if (m_host != nullptr) {
        m_host->InterruptToHost(std::move(packet));
    }
}

void CScriptedDevice::Connect(Platform::Virtual::IVirtualDeviceHost* host) {
    m_host = host;
}

// The indices match those the device descriptor carries and the index getters return. An empty
// result tells ControlIn to stall.
std::vector<std::uint8_t> CScriptedDevice::StringDescriptor(std::uint8_t index) const {
    const std::string* text = nullptr;
    switch (index) {
    case 1:
        text = &m_identity.manufacturer;
        break;
    case 2:
        text = &m_identity.product;
        break;
    case 3:
        text = &m_identity.serial;
        break;
    default:
        return {};
    }
    std::vector<std::uint8_t> descriptor;
    // The length covers the two header bytes and two bytes per character: "K4-0001" has seven
    // characters, which gives 16.
    descriptor.push_back(static_cast<std::uint8_t>(2 + 2 * text->size()));
    descriptor.push_back(3);
    for (char c : *text) {
        // The cast to an unsigned byte comes first, so that a character above 0x7F is not
        // sign-extended into the high byte.
        PutLittle(descriptor, static_cast<std::uint8_t>(c), 2);
    }
    return descriptor;
}

int CScriptedDevice::ControlIn(const Platform::UsbSetupPacket& setup, std::uint8_t* out,
                               std::size_t capacity) {
    std::vector<std::uint8_t> answer;
    // The standard request for a descriptor; value holds the type in its high byte and the index
    // in its low one, so 0x0302 asks for string 2.
    if (setup.requestType == 0x80 && setup.request == 6) {
        const auto type = static_cast<std::uint8_t>(setup.value >> 8);
        const auto index = static_cast<std::uint8_t>(setup.value & 0xFF);
        if (type == 1) {
            // These 8 bytes, the three 2 byte fields and the last four bytes make up the 18 that
            // the first byte announces.
            answer = {18, 1, 0x00, 0x02, 0xFF, 0, 0, 64};
            PutLittle(answer, m_identity.vendorId, 2);
            PutLittle(answer, m_identity.productId, 2);
            PutLittle(answer, 0x0100, 2);
            answer.insert(answer.end(), {1, 2, 3, 1});
        } else if (type == 3) {
            answer = StringDescriptor(index);
            if (answer.empty()) {
                return kStall;
            }
        } else {
            return kStall;
        }
        // The surplus is added to the count alone: 18 bytes written with overstatedBy at 4 are
        // reported as 22.
        return CopyOut(answer, out, capacity) + static_cast<int>(m_identity.overstatedBy);
    }
    // Vendor requests that read from the device or from an interface; both are answered from the
    // same table.
    if (setup.requestType != 0xC0 && setup.requestType != 0xC1) {
        return kStall;
    }
    switch (setup.request) {
    case 0:
        PutLittle(answer, m_identity.value0, 2);
        break;
    case 1:
        PutLittle(answer, m_identity.hardwareVersion, 2);
        break;
    case 2:
        PutLittle(answer, m_identity.imageType, 2);
        break;
    case 3:
        PutLittle(answer, m_identity.buildKind, 2);
        break;
    case 4:
        PutLittle(answer, m_identity.version, 2);
        break;
    case 5:
        PutLittle(answer, m_identity.build, 2);
        break;
    case 6:
        answer.assign(m_identity.interfaceText.begin(), m_identity.interfaceText.end());
        break;
    case 8:
        PutLittle(answer, m_identity.maxMessageSize, 4);
        break;
    case 9:
        PutLittle(answer, m_identity.interfaceKind, 2);
        break;
    default:
        return kStall;
    }
    return CopyOut(answer, out, capacity) + static_cast<int>(m_identity.overstatedBy);
}

void CScriptedDevice::ReceiveFromHost(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> reply;
    bool atOnce = false;
    {
        // Recording and copying the settings happen under one lock, which ends before anything is
        // sent, so the host is not called with m_mutex held.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_keep) {
            m_received.emplace_back(data, data + size);
        }
        ++m_receivedCount;
        m_lastReceivedSize = size;
        reply = m_reply;
        atOnce = m_atOnce;
    }
    if (!reply.empty() && m_host != nullptr && atOnce) {
        SendNow(std::move(reply));
    } else if (!reply.empty() && m_host != nullptr) {
        // The task holds a weak pointer, so a device destroyed before it runs is not touched and
        // its reply is dropped. The reply is copied, so a later SetReply does not change it.
        std::weak_ptr<CScriptedDevice> self = weak_from_this();
        m_host->Schedule(std::chrono::milliseconds(0), [self, reply] {
            if (auto device = self.lock()) {
                device->SendNow(reply);
            }
        });
    }
}

std::vector<Platform::Virtual::VirtualEndpoint> CScriptedDevice::Endpoints() const {
    // The top bit of the address marks the direction towards the host: 0x01 receives, 0x81 sends.
    std::vector<Platform::Virtual::VirtualEndpoint> endpoints = {{0x01, Platform::UsbPipeType::Bulk, 512},
                                                                 {0x81, Platform::UsbPipeType::Bulk, 512}};
    if (m_identity.interruptPipe) {
        endpoints.push_back({0x82, Platform::UsbPipeType::Interrupt, 16});
    }
    return endpoints;
}

std::vector<std::uint8_t> MakeFrame(std::uint32_t protocol, std::uint32_t version, std::uint32_t messageId,
                                    const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame;
    // The length counts the whole frame: four fields of 4 bytes, the payload and 2 bytes of
    // checksum. A payload of 4 bytes gives 22.
    PutBig(frame, static_cast<std::uint32_t>(payload.size() + 18));
    PutBig(frame, protocol);
    PutBig(frame, version);
    PutBig(frame, messageId);
    frame.insert(frame.end(), payload.begin(), payload.end());
    // The checksum covers all that is in the frame so far, the length included, so it has to be
    // computed after the payload is added. It is stored high byte first.
    const std::uint16_t crc = Tarn::Crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return frame;
}

} // namespace BrokTest
