/*
 * Gives messages one way to frame themselves whatever the port: CProtocolBase passes header,
 * trailer and send calls on to m_port, and CMsgBase adds the size checks. Encoding runs
 * BeginFrame, the fields, then EndFrame; decoding runs BeginPayload, the fields, then EndPayload.
 * Streams count in bits, while these helpers take and return bytes.
 */
#include "tarn/Protocol.h"

#include <algorithm>

namespace Tarn {
namespace Protocol {

int CProtocolBase::Send(CBitStreamO& message) {
    return m_port->Send(this, message, this);
}

std::string CProtocolBase::GetErrorText(const Port::PortError& error) const {
    return m_port->GetErrorText(error);
}

void CProtocolBase::ReadHeader(CBitStreamI& in, uint32_t messageId, Port::MsgHeader* out) {
    m_port->GetHeader(this, in, messageId, out);
}

void CProtocolBase::ReadEnd(CBitStreamI& in) {
    m_port->EndRead(this, in);
}

void CProtocolBase::WriteHeader(CBitStreamO& out, uint32_t messageId, bool* packed) {
    m_port->BeginMessage(this, out, messageId, packed);
}

void CProtocolBase::WriteEnd(CBitStreamO& out) {
    m_port->EndWrite(this, out);
}

CProtocolDummy& CProtocolDummy::Instance() {
    // Built on first use, which is the first port's construction, so it is destroyed after every port.
    static CProtocolDummy instance;
    return instance;
}

// Frames for a slot with no registered protocol end here and are dropped.
void CProtocolDummy::OnReceive(CBitStreamI&, const Port::MsgHeader&) {}

// The port sets packed while writing the header, so the fit is tested twice: header and trailer
// first, then with the payload size that applies. With 40 bytes of room and 18 of overhead, 24
// plain bytes fail (42) but 20 packed bytes pass (38).
bool CMsgBase::BeginFrame(CBitStreamO& out, uint32_t messageId, bool& packed, uint64_t plainBytes,
                          uint64_t packedBytes) {
    const Port::CPortBase* port = m_protocol->GetPort();
    const uint64_t size = out.GetSize() / 8;
    const uint64_t start = out.GetPos() / 8;
    const uint64_t room = size > start ? size - start : 0;
    const uint64_t overhead = uint64_t{port->GetHeaderSize()} + port->GetTrailerSize();
    if (overhead > room) {
        return false;
    }
    const uint32_t startPos = out.GetPos();
    packed = false;
    WriteHeader(out, messageId, &packed);
    if (overhead + (packed ? packedBytes : plainBytes) > room) {
        // Takes the position back to where it was before the header.
        out.SetPos(startPos);
        return false;
    }
    return true;
}

uint32_t CMsgBase::EndFrame(CBitStreamO& out) {
    WriteEnd(out);
    return out.GetPos() / 8;
}

// Returns the payload bytes that may be read: the header's figure, capped by what lies before the
// trailer. With 30 bytes, position 16 and a 2-byte trailer, a header that says 20 yields 12.
uint64_t CMsgBase::BeginPayload(CBitStreamI& in, uint32_t messageId, Port::MsgHeader& header) {
    ReadHeader(in, messageId, &header);
    const uint64_t trailer = m_protocol->GetPort()->GetTrailerSize();
    const uint64_t size = in.GetSize() / 8;
    const uint64_t pos = in.GetPos() / 8;
    const uint64_t inStream = size >= pos + trailer ? size - pos - trailer : 0;
    return std::min<uint64_t>(header.payloadLength, inStream);
}

uint32_t CMsgBase::EndPayload(CBitStreamI& in) {
    ReadEnd(in);
    return in.GetPos() / 8;
}

uint32_t CMsgBase::EncodeEmpty(CBitStreamO& out, uint32_t messageId) {
    bool packed = false;
    if (!BeginFrame(out, messageId, packed, 0, 0)) {
        return 0;
    }
    return EndFrame(out);
}

uint32_t CMsgBase::DecodeEmpty(CBitStreamI& in, uint32_t messageId) {
    Port::MsgHeader header;
    BeginPayload(in, messageId, header);
    return EndPayload(in);
}

} // namespace Protocol
} // namespace Tarn
