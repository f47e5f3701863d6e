// A small device model for transport tests: answers the identification requests from a table, records
// every bulk-out transfer (or, for long runs, only their number and the size of the last), and answers
// each with a fixed reply (when one is set).
#pragma once

#include "platform/virtual/VirtualUsbDevice.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace BrokTest {

struct ScriptedIdentity {
    std::uint16_t vendorId = 0x2A4D;
    std::uint16_t productId = 46;
    std::string manufacturer = "Velmar Instruments";
    std::string product = "Velmar Kesto 4";
    std::string serial = "K4-0001";
    std::uint16_t value0 = 1;
    std::uint16_t hardwareVersion = 3;
    std::uint16_t imageType = 0;
    std::uint16_t buildKind = 0;
    std::uint16_t version = 143;
    std::uint16_t build = 201;
    std::uint32_t maxMessageSize = 49152;
    std::uint16_t interfaceKind = 0;
    std::string interfaceText = "Kesto 4 Control";
    bool interruptPipe = true;
    // Bytes more than it wrote that each control answer claims (as a faulty driver might pass on).
    std::uint32_t overstatedBy = 0;
};

class CScriptedDevice : public Platform::Virtual::IVirtualUsbDevice,
                        public std::enable_shared_from_this<CScriptedDevice> {
public:
    explicit CScriptedDevice(const ScriptedIdentity& identity = ScriptedIdentity());

    // Every bulk-out transfer is answered with reply (none while empty).
    void SetReply(std::vector<std::uint8_t> reply);
    // Whether each bulk-out transfer is kept for Received() (the default). Without, only their number and
    // the size of the last one are kept, so that the memory of a long run stays flat.
    void KeepTransfers(bool keep);
    // Whether the reply leaves within the delivery of the transfer it answers, as a device that answers at
    // once; by default it is a task of its own on the bus, after whatever else the bus has to do.
    void AnswerAtOnce(bool atOnce);
    // The bulk-out transfers kept so far.
    std::vector<std::vector<std::uint8_t>> Received() const;
    // The number of bulk-out transfers received so far, kept or not, and the size of the last one.
    std::size_t ReceivedCount() const;
    std::size_t LastReceivedSize() const;

    // Call inside CVirtualUsbPlatform::Locked: the device sends one bulk-in transfer or one interrupt packet.
    void SendNow(std::vector<std::uint8_t> transfer);
    void InterruptNow(std::vector<std::uint8_t> packet);

    void Connect(Platform::Virtual::IVirtualDeviceHost* host) override;
    int ControlIn(const Platform::UsbSetupPacket& setup, std::uint8_t* out, std::size_t capacity) override;
    void ReceiveFromHost(const std::uint8_t* data, std::size_t size) override;
    std::vector<Platform::Virtual::VirtualEndpoint> Endpoints() const override;
    std::uint8_t ManufacturerIndex() const override { return 1; }
    std::uint8_t ProductIndex() const override { return 2; }
    std::uint8_t SerialIndex() const override { return 3; }

private:
    std::vector<std::uint8_t> StringDescriptor(std::uint8_t index) const;

    ScriptedIdentity m_identity;
    Platform::Virtual::IVirtualDeviceHost* m_host = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_reply;
    bool m_keep = true;
    bool m_atOnce = false;
    std::vector<std::vector<std::uint8_t>> m_received;
    std::size_t m_receivedCount = 0;
    std::size_t m_lastReceivedSize = 0;
};

// A frame in the message layer's format: length, protocol, version, message id, payload, checksum.
std::vector<std::uint8_t> MakeFrame(std::uint32_t protocol, std::uint32_t version, std::uint32_t messageId,
                                    const std::vector<std::uint8_t>& payload = {});

} // namespace BrokTest
