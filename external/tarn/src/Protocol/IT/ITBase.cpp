/*
 * Routes a received IT frame to its handler: the message id picks the case, and Deliver gets the
 * frame together with the handler to call. Requests and their answers share this one switch, so
 * the same class can serve either end of the link, depending on which handlers a subclass acts on.
 * The switch does not look at the payload; that is left to the decoding of each message.
 */
#include "tarn/Protocol/IT/ITMessages.h"

#include "../PayloadBudget.h"

namespace Tarn {
namespace Protocol {
namespace IT {

void CITBase::OnReceive(CBitStreamI& frame, const Port::MsgHeader& header) {
    using Detail::Deliver;
    // The version is an upper bound here, not an exact match, so frames from older versions still
    // get through. Message layouts that vary by version are not chosen from this header field but
    // from the GetVersion() of the protocol object that the message belongs to.
    if (header.version > kMaxAcceptedVersion) {
        return;
    }
    switch (header.messageId) {
    case MsgId::kQryInfo:
        Deliver(this, frame, &CITBase::OnQryInfo);
        break;
    case MsgId::kRpyInfo:
        Deliver(this, frame, &CITBase::OnRpyInfo);
        break;
    case MsgId::kReqXfrBegin:
        Deliver(this, frame, &CITBase::OnReqXfrBegin);
        break;
    case MsgId::kAckXfrBegin:
        Deliver(this, frame, &CITBase::OnAckXfrBegin);
        break;
    case MsgId::kReqXfrData:
        Deliver(this, frame, &CITBase::OnReqXfrData);
        break;
    case MsgId::kAckXfrData:
        Deliver(this, frame, &CITBase::OnAckXfrData);
        break;
    case MsgId::kReqXfrEnd:
        Deliver(this, frame, &CITBase::OnReqXfrEnd);
        break;
    case MsgId::kAckXfrEnd:
        Deliver(this, frame, &CITBase::OnAckXfrEnd);
        break;
    case MsgId::kReqErase:
        Deliver(this, frame, &CITBase::OnReqErase);
        break;
    case MsgId::kAckErase:
        Deliver(this, frame, &CITBase::OnAckErase);
        break;
    case MsgId::kReqReset:
        Deliver(this, frame, &CITBase::OnReqReset);
        break;
    case MsgId::kAckReset:
        Deliver(this, frame, &CITBase::OnAckReset);
        break;
    case MsgId::kReqChecksum:
        Deliver(this, frame, &CITBase::OnReqChecksum);
        break;
    case MsgId::kRpyChecksum:
        Deliver(this, frame, &CITBase::OnRpyChecksum);
        break;
    case MsgId::kReqMemDump:
        Deliver(this, frame, &CITBase::OnReqMemDump);
        break;
    case MsgId::kAckMemDump:
        Deliver(this, frame, &CITBase::OnAckMemDump);
        break;
    case MsgId::kReqMemWrite:
        Deliver(this, frame, &CITBase::OnReqMemWrite);
        break;
    case MsgId::kAckMemWrite:
        Deliver(this, frame, &CITBase::OnAckMemWrite);
        break;
    case MsgId::kReqUpdRefChecksum:
        Deliver(this, frame, &CITBase::OnReqUpdRefChecksum);
        break;
    case MsgId::kAckUpdRefChecksum:
        Deliver(this, frame, &CITBase::OnAckUpdRefChecksum);
        break;
    case MsgId::kReqIdentify:
        Deliver(this, frame, &CITBase::OnReqIdentify);
        break;
    case MsgId::kAckIdentify:
        Deliver(this, frame, &CITBase::OnAckIdentify);
        break;
    // An id without a case is dropped silently: no handler runs and the port gets no error.
    default:
        break;
    }
}

} // namespace IT
} // namespace Protocol
} // namespace Tarn
