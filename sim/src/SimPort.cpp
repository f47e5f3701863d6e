/*
 * Turns each outgoing protocol message into a byte vector and calls the sink with it directly, so
 * sending is finished when Send returns.
 */
#include "SimPort.h"

#include <utility>

namespace KestoSim {
namespace {

constexpr int kSendSyncOk = 0;

} // namespace

CSimPort::CSimPort(std::uint32_t maxMessageSize, Sink sink)
    : m_maxMessageSize(maxMessageSize), m_sink(std::move(sink)) {}

int CSimPort::SendSync(Tarn::Protocol::CProtocolBase* protocol, const Tarn::CBitStreamO& message) {
    Send(protocol, message, protocol);
    return kSendSyncOk;
}

int CSimPort::Send(Tarn::Protocol::CProtocolBase* /*protocol*/, const Tarn::CBitStreamO& message,
                   void* /*cookie*/) {
    const std::uint8_t* bytes = message.GetBuffer();
    // GetPos counts bits, hence the division by 8. The exchange resets the work time, so it is
    // charged to one frame only.
    m_sink(std::vector<std::uint8_t>(bytes, bytes + message.GetPos() / 8), std::exchange(m_work, {}));
    return m_sequence++;
}

std::string CSimPort::GetPortErrorText(const Tarn::Port::PortError& error) const {
    return "Instrument port error " + std::to_string(error.code);
}

} // namespace KestoSim
