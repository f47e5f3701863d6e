/*
 * Routes an incoming UI frame to its handler by message id. Detail::Deliver takes the message type
 * from the handler's signature, so each case names only the handler, which runs only if decoding
 * succeeds.
 */
#include "tarn/Protocol/UI/UIMessages.h"

#include "../PayloadBudget.h"

namespace Tarn {
namespace Protocol {
namespace UI {

void CUIBase::OnReceive(CBitStreamI& frame, const Port::MsgHeader& header) {
    using Detail::Deliver;
    if (header.version != kProtocolVersion) {
        return;
    }
    // Nothing has been read from frame here, so Decode finds it as the caller left it.
    switch (header.messageId) {
    case MsgId::kReqBegin:
        Deliver(this, frame, &CUIBase::OnReqBegin);
        break;
    case MsgId::kAckBegin:
        Deliver(this, frame, &CUIBase::OnAckBegin);
        break;
    case MsgId::kReqEnd:
        Deliver(this, frame, &CUIBase::OnReqEnd);
        break;
    case MsgId::kAckEnd:
        Deliver(this, frame, &CUIBase::OnAckEnd);
        break;
    case MsgId::kQryInfo:
        Deliver(this, frame, &CUIBase::OnQryInfo);
        break;
    case MsgId::kRpyInfo:
        Deliver(this, frame, &CUIBase::OnRpyInfo);
        break;
    case MsgId::kReqText:
        Deliver(this, frame, &CUIBase::OnReqText);
        break;
    case MsgId::kReqProgress:
        Deliver(this, frame, &CUIBase::OnReqProgress);
        break;
    // An unknown id is dropped silently, like a foreign version.
    default:
        break;
    }
}

} // namespace UI
} // namespace Protocol
} // namespace Tarn
