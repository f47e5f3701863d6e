// Ports: the objects on which protocols register, through which they send and from which they receive.
//
// Namespaces of the message layer:
//   Tarn                       bit streams, packed fields, Crc16
//   Tarn::Port                 ports, the frame format, MsgHeader, PortError and the message layer's error
//   codes Tarn::Protocol             CMsgBase, CProtocolBase, CProtocolDummy Tarn::Protocol::Ctrl/IT/UI the
//   three message families
//
// Frame (all fields big-endian):
//   0  length (4)      total bytes including this field and the checksum (payload + 18)
//   4  protocol (4)    0 ... 15
//   8  version (4)     protocol version of the sender
//   12 message id (4)
//   16 payload (length - 18)
//   length - 2         Crc16 over bytes 0 ... length - 3
#pragma once

#include "tarn/BitStream.h"

#include <cstdint>
#include <string>

namespace Tarn {
namespace Protocol {
class CProtocolBase;
} // namespace Protocol

namespace Port {

constexpr uint32_t kProtocolSlots = 16;
constexpr uint32_t kFrameHeaderSize = 16;
constexpr uint32_t kFrameTrailerSize = 2;
constexpr uint32_t kMinFrameSize = kFrameHeaderSize + kFrameTrailerSize;

// Result of RegisterProtocol for a null protocol or one whose number is outside 0 ... 15.
constexpr int kRegisterRejected = -1;
// Result of Send when the write could not be started.
constexpr int kSendFailed = -1;

// Error codes of the message layer (PortError::code); 0 from Receive means the frame was delivered.
// Codes 8 and up belong to the concrete port and get their texts from GetPortErrorText.
constexpr uint32_t kErrNone = 0;
constexpr uint32_t kErrPortFailure = 1;
constexpr uint32_t kErrMessageCrc = 2;
constexpr uint32_t kErrBufferSize = 3;
constexpr uint32_t kErrUnknownProtocol = 4;
constexpr uint32_t kErrUnregisteredProtocol = 5;
constexpr uint32_t kErrSendFailed = 6;
constexpr uint32_t kErrUnknownMessage = 7;

// "Port failure" ... "Unknown message" for codes 1 ... 7, nullptr for any other code.
const char* MessageLayerErrorText(uint32_t code);

// Header of the frame being decoded, as the port stored it.
struct MsgHeader {
    uint32_t protocol = 0;
    uint32_t version = 0;
    uint32_t messageId = 0;
    bool packed = false; // 7-bit packed fields; never on the USB port
    uint32_t payloadLength = 0;
};

struct PortError {
    uint32_t code = 0;
    uint32_t detail = 0; // 0 for the message layer's codes; a transport sub-code for the port's own
};

// 16 protocol slots indexed by protocol number, all on the placeholder protocol when empty. The port never
// owns its protocols: they register after construction and unregister before destruction.
class CPortBase {
public:
    CPortBase();
    CPortBase(const CPortBase&) = delete;
    CPortBase& operator=(const CPortBase&) = delete;
    virtual ~CPortBase();

    // Puts the protocol into slot GetProtocolId (a previous occupant is dropped without notice) and returns
    // the slot; kRegisterRejected, with no slot changed, for null or a number outside 0 ... 15.
    virtual int RegisterProtocol(Protocol::CProtocolBase* protocol);
    // Puts the placeholder into slot GetProtocolId, whoever occupies it.
    virtual void UnregisterProtocol(Protocol::CProtocolBase* protocol);

    // Checks one received frame (the whole stream, from byte 0) and delivers it: kErrNone, kErrMessageCrc,
    // kErrBufferSize or kErrUnknownProtocol.
    virtual uint32_t Receive(CBitStreamI& frame) = 0;
    // Blocking write of GetPos()/8 bytes: 0 success, 1 failure.
    virtual int SendSync(Protocol::CProtocolBase* protocol, const CBitStreamO& message) = 0;
    // Asynchronous write of GetPos()/8 bytes: the write's sequence number, kSendFailed on failure. The cookie
    // comes back with the completion (protocols pass themselves).
    virtual int Send(Protocol::CProtocolBase* protocol, const CBitStreamO& message, void* cookie) = 0;
    virtual uint32_t GetHeaderSize() const = 0;
    virtual uint32_t GetTrailerSize() const = 0;
    // Largest frame the connected device accepts.
    virtual uint32_t GetMaxMessageSize() const = 0;
    // Text of a code that is not one of the message layer's.
    virtual std::string GetPortErrorText(const PortError& error) const = 0;
    // Copies the current header to out if out is not null.
    virtual void GetHeader(Protocol::CProtocolBase* protocol, CBitStreamI& in, uint32_t messageId,
                           MsgHeader* out) = 0;
    // Writes the frame header; reports the packed form through packed if not null.
    virtual void BeginMessage(Protocol::CProtocolBase* protocol, CBitStreamO& out, uint32_t messageId,
                              bool* packed) = 0;
    virtual void EndRead(Protocol::CProtocolBase* protocol, CBitStreamI& in) = 0;
    virtual void EndWrite(Protocol::CProtocolBase* protocol, CBitStreamO& out) = 0;

    std::string GetErrorText(const PortError& error) const;
    // True if the pointer is not null and stands in one of the slots.
    bool IsRegistered(const Protocol::CProtocolBase* protocol) const;
    // OnOpen, OnClose or OnError on all 16 slots in slot order (placeholders ignore the call).
    void NotifyOpen();
    void NotifyClose();
    void NotifyError(const PortError& error);

protected:
    Protocol::CProtocolBase* m_protocols[kProtocolSlots];
    MsgHeader m_header;
};

// The frame format over a transport that carries exactly one frame per transfer. Never packed.
class CPortUSBBase : public CPortBase {
public:
    uint32_t Receive(CBitStreamI& frame) override;
    uint32_t GetHeaderSize() const override { return kFrameHeaderSize; }
    uint32_t GetTrailerSize() const override { return kFrameTrailerSize; }
    void GetHeader(Protocol::CProtocolBase* protocol, CBitStreamI& in, uint32_t messageId,
                   MsgHeader* out) override;
    void BeginMessage(Protocol::CProtocolBase* protocol, CBitStreamO& out, uint32_t messageId,
                      bool* packed) override;
    void EndRead(Protocol::CProtocolBase* protocol, CBitStreamI& in) override;
    // Writes the final length at byte 0 and appends the checksum.
    void EndWrite(Protocol::CProtocolBase* protocol, CBitStreamO& out) override;
};

} // namespace Port
} // namespace Tarn
