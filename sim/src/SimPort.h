// The instrument's end of the USB frame format: the project's frame checks on what arrives, the frame
// header and checksum on what leaves. Every frame sent is handed to a sink instead of a pipe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tarn/Port.h>

namespace KestoSim {

class CSimPort : public Tarn::Port::CPortUSBBase {
public:
    // Receives each frame sent with the firmware time that the request took.
    using Sink = std::function<void(std::vector<std::uint8_t> frame, std::chrono::milliseconds work)>;

    CSimPort(std::uint32_t maxMessageSize, Sink sink);

    int SendSync(Tarn::Protocol::CProtocolBase* protocol, const Tarn::CBitStreamO& message) override;
    int Send(Tarn::Protocol::CProtocolBase* protocol, const Tarn::CBitStreamO& message,
             void* cookie) override;
    std::uint32_t GetMaxMessageSize() const override { return m_maxMessageSize; }
    std::string GetPortErrorText(const Tarn::Port::PortError& error) const override;

    // The firmware time of the request being answered; goes with the next frame sent.
    void SetWork(std::chrono::milliseconds work) { m_work = work; }

private:
    std::uint32_t m_maxMessageSize;
    Sink m_sink;
    int m_sequence = 0;
    std::chrono::milliseconds m_work{0};
};

} // namespace KestoSim
