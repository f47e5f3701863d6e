#include <array>

#include "Peers.h"
#include "SimPort.h"

namespace KestoSim {
namespace {

// Every reply of the three protocols fits: the largest, an image-transfer CRpyInfo with 16 wide
// entries in each of its three blocks, is 1176 bytes.
constexpr std::size_t kReplyBufferBytes = 4096;

} // namespace

void SendReply(Tarn::Protocol::CProtocolBase& protocol, Tarn::Protocol::CMsgBase& reply,
               std::chrono::milliseconds work) {
    std::array<std::uint8_t, kReplyBufferBytes> buffer{};
    Tarn::CBitStreamO out(buffer.data(), static_cast<std::uint32_t>(buffer.size() * 8));
    if (reply.Encode(out) == 0) {
        return;
    }
    // Only the instrument's own port carries these protocols.
    static_cast<CSimPort*>(protocol.GetPort())->SetWork(work);
    protocol.Send(out);
}

} // namespace KestoSim
