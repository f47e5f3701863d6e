/*
 * Keeps the table from protocol number to protocol object and passes port events on to every slot.
 * Slots without a registered protocol hold the shared dummy instead of null, so the notify loops
 * call through the table without a test. Registration and removal both use the protocol's id as
 * the index. Error texts come from the message-layer codes first and from the concrete port
 * second.
 */
#include "tarn/Port.h"

#include "tarn/Protocol.h"

namespace Tarn {
namespace Port {

const char* MessageLayerErrorText(uint32_t code) {
    switch (code) {
    case kErrPortFailure:
        return "Port failure";
    case kErrMessageCrc:
        return "Message CRC error";
    case kErrBufferSize:
        return "Buffer size error";
    case kErrUnknownProtocol:
        return "Unknown protocol";
    case kErrUnregisteredProtocol:
        return "Unregistered protocol";
    case kErrSendFailed:
        return "Send failed";
    case kErrUnknownMessage:
        return "Unknown message";
    default:
        // Null means the code does not belong to the message layer; GetErrorText then asks the
        // port.
        return nullptr;
    }
}

CPortBase::CPortBase() {
    Protocol::CProtocolBase* placeholder = &Protocol::CProtocolDummy::Instance();
    for (auto& slot : m_protocols) {
        slot = placeholder;
    }
}

CPortBase::~CPortBase() = default;

int CPortBase::RegisterProtocol(Protocol::CProtocolBase* protocol) {
    if (protocol == nullptr) {
        return kRegisterRejected;
    }
    const int id = protocol->GetProtocolId();
    // The id is the array index, so valid ids run from 0 to kProtocolSlots - 1; others leave the
    // table as it was.
    if (id < 0 || static_cast<uint32_t>(id) >= kProtocolSlots) {
        return kRegisterRejected;
    }
    // A second protocol with the same id takes over the slot, and neither object is told.
    m_protocols[id] = protocol;
    return id;
}

void CPortBase::UnregisterProtocol(Protocol::CProtocolBase* protocol) {
    if (protocol == nullptr) {
        return;
    }
    const int id = protocol->GetProtocolId();
    if (id < 0 || static_cast<uint32_t>(id) >= kProtocolSlots) {
        return;
    }
    m_protocols[id] = &Protocol::CProtocolDummy::Instance();
}

std::string CPortBase::GetErrorText(const PortError& error) const {
    if (const char* text = MessageLayerErrorText(error.code)) {
        return text;
    }
    return GetPortErrorText(error);
}

bool CPortBase::IsRegistered(const Protocol::CProtocolBase* protocol) const {
    if (protocol == nullptr) {
        return false;
    }
    for (const auto* slot : m_protocols) {
        if (slot == protocol) {
            return true;
        }
    }
    return false;
}

// Each slot is read afresh: a handler may register or unregister protocols while the port notifies.
void CPortBase::NotifyOpen() {
    for (uint32_t i = 0; i < kProtocolSlots; ++i) {
        m_protocols[i]->OnOpen();
    }
}

void CPortBase::NotifyClose() {
    for (uint32_t i = 0; i < kProtocolSlots; ++i) {
        m_protocols[i]->OnClose();
    }
}

void CPortBase::NotifyError(const PortError& error) {
    for (uint32_t i = 0; i < kProtocolSlots; ++i) {
        m_protocols[i]->OnError(error);
    }
}

} // namespace Port
} // namespace Tarn
