// Internal helpers of the message families: the payload bytes a decoder may still read, and delivery of a
// decoded message to its handler.
#pragma once

#include "tarn/BitStream.h"

#include <cstdint>

namespace Tarn {
namespace Protocol {
namespace Detail {

// A decoder takes the bytes of each field, count or array before it reads them; a failed take means the
// message announces more than its frame holds, and the whole message is dropped.
class CPayloadBudget {
public:
    explicit CPayloadBudget(uint64_t bytes) : m_left(bytes) {}

    bool Take(uint64_t bytes) {
        if (bytes > m_left) {
            return false;
        }
        m_left -= bytes;
        return true;
    }
    // A byte array of length bytes; packed arrays are also bounded by the scratch buffer.
    bool TakeBytes(bool packed, uint32_t length) {
        if (packed && length > kPackedScratchSize) {
            return false;
        }
        return Take(FieldBytesSize(packed, length));
    }

private:
    uint64_t m_left;
};

// Decodes a message of type TMsg owned by protocol and hands it to the handler if it fit its frame.
template <class TMsg, class TProtocol>
void Deliver(TProtocol* protocol, CBitStreamI& frame, void (TProtocol::*handler)(const TMsg&)) {
    TMsg msg(protocol);
    if (msg.Decode(frame) != 0) {
        (protocol->*handler)(msg);
    }
}

} // namespace Detail
} // namespace Protocol
} // namespace Tarn
