// Messages and protocols: the common bases of the three message families.
#pragma once

#include "tarn/BitStream.h"
#include "tarn/Port.h"

#include <cstdint>
#include <string>

namespace Tarn {
namespace Protocol {

// A family of messages with its own number, registered with a port.
class CProtocolBase {
public:
    CProtocolBase(Port::CPortBase* port, uint32_t version) : m_version(version), m_port(port) {}
    CProtocolBase(const CProtocolBase&) = delete;
    CProtocolBase& operator=(const CProtocolBase&) = delete;
    virtual ~CProtocolBase() = default;

    // An asynchronous send of this protocol completed; sequenceNumber is the value Send returned for it.
    virtual void OnSent(int sequenceNumber) { (void)sequenceNumber; }
    // A frame with this protocol's number passed the port's checks; the stream stands at the payload.
    virtual void OnReceive(CBitStreamI& frame, const Port::MsgHeader& header) = 0;
    virtual void OnOpen() {}
    virtual void OnClose() {}
    virtual void OnError(const Port::PortError& error) { (void)error; }
    virtual int GetProtocolId() const = 0;

    uint32_t GetVersion() const { return m_version; }
    Port::CPortBase* GetPort() const { return m_port; }

    // The port's Send with this protocol as sender and completion cookie.
    int Send(CBitStreamO& message);
    std::string GetErrorText(const Port::PortError& error) const;

    // Forwarders to the port, passing this protocol.
    void ReadHeader(CBitStreamI& in, uint32_t messageId, Port::MsgHeader* out);
    void ReadEnd(CBitStreamI& in);
    void WriteHeader(CBitStreamO& out, uint32_t messageId, bool* packed);
    void WriteEnd(CBitStreamO& out);

private:
    uint32_t m_version;
    Port::CPortBase* m_port;
};

// The placeholder in every empty slot of every port: ignores everything, number 0, no port, version 0.
class CProtocolDummy final : public CProtocolBase {
public:
    // The one program-wide instance; it outlives every port.
    static CProtocolDummy& Instance();

    void OnReceive(CBitStreamI& frame, const Port::MsgHeader& header) override;
    int GetProtocolId() const override { return 0; }

private:
    CProtocolDummy() : CProtocolBase(nullptr, 0) {}
};

// A message writes itself into an output stream and reads itself from an input stream that a port's
// Receive has positioned at the payload. The owning protocol must have a port.
class CMsgBase {
public:
    explicit CMsgBase(CProtocolBase* protocol) : m_protocol(protocol) {}
    virtual ~CMsgBase() = default;

    // Writes the whole frame and returns its length in bytes (GetPos()/8). Returns 0, with the stream's
    // position unchanged, when the frame would not fit in the rest of the stream's buffer.
    virtual uint32_t Encode(CBitStreamO& out) = 0;
    // Reads the payload and returns GetPos()/8. Returns 0, with nothing to be used, when the payload is
    // shorter than the fields it announces (fixed fields, counts or lengths): such a message is dropped.
    virtual uint32_t Decode(CBitStreamI& in) = 0;

    CProtocolBase* GetProtocol() const { return m_protocol; }

protected:
    void ReadHeader(CBitStreamI& in, uint32_t messageId, Port::MsgHeader* out) {
        m_protocol->ReadHeader(in, messageId, out);
    }
    void ReadEnd(CBitStreamI& in) { m_protocol->ReadEnd(in); }
    void WriteHeader(CBitStreamO& out, uint32_t messageId, bool* packed) {
        m_protocol->WriteHeader(out, messageId, packed);
    }
    void WriteEnd(CBitStreamO& out) { m_protocol->WriteEnd(out); }

    // Writes the frame header if the frame with a payload of plainBytes (plain form) or packedBytes (packed
    // form) fits in the stream; otherwise leaves the position where it was and returns false.
    bool BeginFrame(CBitStreamO& out, uint32_t messageId, bool& packed, uint64_t plainBytes,
                    uint64_t packedBytes);
    // WriteEnd, then the frame length in bytes.
    uint32_t EndFrame(CBitStreamO& out);
    // ReadHeader into header; returns the payload bytes that may be read: the header's payload length,
    // never more than the stream holds before the trailer.
    uint64_t BeginPayload(CBitStreamI& in, uint32_t messageId, Port::MsgHeader& header);
    // ReadEnd, then GetPos()/8.
    uint32_t EndPayload(CBitStreamI& in);
    // Encode and Decode of a message without fields.
    uint32_t EncodeEmpty(CBitStreamO& out, uint32_t messageId);
    uint32_t DecodeEmpty(CBitStreamI& in, uint32_t messageId);

private:
    CProtocolBase* m_protocol;
};

} // namespace Protocol
} // namespace Tarn
