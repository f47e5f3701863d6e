/*
 * Frames messages as 32-bit length, protocol number, version and message id, then the payload and
 * a 16-bit CRC. Receive checks length and CRC, keeps the header in m_header and hands the frame to
 * the protocol in the matching slot; decoding gets that header back through GetHeader. When
 * sending, BeginMessage comes first and EndWrite last, after the payload.
 */
#include "tarn/Crc16.h"
#include "tarn/Port.h"
#include "tarn/Protocol.h"

namespace Tarn {
namespace Port {

namespace {
constexpr uint32_t kLengthFieldBits = 32;
constexpr uint32_t kChecksumBits = 16;
} // namespace

uint32_t CPortUSBBase::Receive(CBitStreamI& frame) {
    const uint32_t n = frame.GetSize() / 8;
    if (n < kMinFrameSize) {
        return kErrBufferSize;
    }
    frame.SetPos(0);
    const uint32_t length = frame.Read32();
    if (length != n) {
        return kErrBufferSize;
    }
    const uint32_t stored = frame.Peek(8 * (n - kFrameTrailerSize), kChecksumBits);
    if (Crc16(frame.GetBuffer(), n - kFrameTrailerSize) != stored) {
        return kErrMessageCrc;
    }
    const uint32_t protocol = frame.Read32();
    if (protocol >= kProtocolSlots) {
        return kErrUnknownProtocol;
    }
    MsgHeader header;
    header.protocol = protocol;
    header.version = frame.Read32();
    header.messageId = frame.Read32();
    header.packed = false;
    header.payloadLength = n - kMinFrameSize;
    // Stored before OnReceive, because decoding inside that call reads it through GetHeader.
    m_header = header;
    m_protocols[protocol]->OnReceive(frame, header);
    return kErrNone;
}

void CPortUSBBase::GetHeader(Protocol::CProtocolBase*, CBitStreamI&, uint32_t, MsgHeader* out) {
    if (out != nullptr) {
        *out = m_header;
    }
}

void CPortUSBBase::BeginMessage(Protocol::CProtocolBase* protocol, CBitStreamO& out, uint32_t messageId,
                                bool* packed) {
    // Skips the length field, which EndWrite fills in once the size is known.
    out.SetPos(kLengthFieldBits);
    out.Write32(static_cast<uint32_t>(protocol->GetProtocolId()));
    out.Write32(protocol->GetVersion());
    out.Write32(messageId);
    if (packed != nullptr) {
        *packed = false;
    }
}

void CPortUSBBase::EndRead(Protocol::CProtocolBase*, CBitStreamI& in) {
    in.Read16();
}

void CPortUSBBase::EndWrite(Protocol::CProtocolBase*, CBitStreamO& out) {
    const uint32_t n = out.GetPos() / 8;
    // The length goes in before the CRC is taken, since the CRC covers it. With a 4-byte payload n
    // is 16 + 4 = 20, and the stored length adds the trailer.
    out.WriteAt(0, n + kFrameTrailerSize, kLengthFieldBits);
    out.Write16(Crc16(out.GetBuffer(), n));
}

} // namespace Port
} // namespace Tarn
