/*
 * Routes a received control frame to its handler: the message id picks the case, and Deliver gets
 * the frame together with the handler to call. Supporting a further message takes a case here that
 * pairs its id with its handler.
 */
#include "tarn/Protocol/Ctrl/CtrlMessages.h"

#include "../PayloadBudget.h"

namespace Tarn {
namespace Protocol {
namespace Ctrl {

void CCtrlBase::OnReceive(CBitStreamI& frame, const Port::MsgHeader& header) {
    using Detail::Deliver;
    // The version must match exactly; a frame of any other version is dropped before its message
    // id is looked at, and the port is not told.
    if (header.version != kProtocolVersion) {
        return;
    }
    switch (header.messageId) {
    case MsgId::kQryVersion:
        Deliver(this, frame, &CCtrlBase::OnQryVersion);
        break;
    case MsgId::kRpyVersion:
        Deliver(this, frame, &CCtrlBase::OnRpyVersion);
        break;
    case MsgId::kQryProtocol:
        Deliver(this, frame, &CCtrlBase::OnQryProtocol);
        break;
    case MsgId::kRpyProtocol:
        Deliver(this, frame, &CCtrlBase::OnRpyProtocol);
        break;
    case MsgId::kReqReboot:
        Deliver(this, frame, &CCtrlBase::OnReqReboot);
        break;
    case MsgId::kReqBoot:
        Deliver(this, frame, &CCtrlBase::OnReqBoot);
        break;
    case MsgId::kQryVersionSpec:
        Deliver(this, frame, &CCtrlBase::OnQryVersionSpec);
        break;
    case MsgId::kRpyVersionSpec:
        Deliver(this, frame, &CCtrlBase::OnRpyVersionSpec);
        break;
    case MsgId::kReqSetSerial:
        Deliver(this, frame, &CCtrlBase::OnReqSetSerial);
        break;
    case MsgId::kAckSetSerial:
        Deliver(this, frame, &CCtrlBase::OnAckSetSerial);
        break;
    // Unknown ids are ignored, with no handler call and no error.
    default:
        break;
    }
}

} // namespace Ctrl
} // namespace Protocol
} // namespace Tarn
