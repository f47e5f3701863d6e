/*
 * Builds the protocol peers one image speaks and feeds received frames to them through a port.
 * Replies travel from a peer through m_port and its callback to CInstrument::QueueReply. The
 * constructor reads the instrument's settings and display, so both must be ready before it runs.
 */
#include "Firmware.h"

#include "kestosim/Instrument.h"

namespace KestoSim {

CFirmware::CFirmware(CInstrument& instrument, bool updateImage)
    : m_port(instrument.settings().identity.maxMessageSize,
             [&instrument](std::vector<std::uint8_t> frame, std::chrono::milliseconds work) {
                 instrument.QueueReply(std::move(frame), work);
             }),
      m_ctrl(&m_port, instrument, updateImage) {
    m_port.RegisterProtocol(&m_ctrl);
    if (updateImage) {
        m_it = std::make_unique<CITPeer>(&m_port, instrument);
        m_port.RegisterProtocol(m_it.get());
        // A display of another protocol version does not understand the project's display messages.
        if (instrument.display().IsPresent() &&
            instrument.display().ProtocolVersion() == Tarn::Protocol::UI::kProtocolVersion) {
            m_ui = std::make_unique<CUIPeer>(&m_port, instrument);
            m_port.RegisterProtocol(m_ui.get());
        }
    }
}

// Peers leave the port before they are destroyed, so m_port is not left with pointers to dead
// peers.
CFirmware::~CFirmware() {
    if (m_ui) {
        m_port.UnregisterProtocol(m_ui.get());
    }
    if (m_it) {
        m_port.UnregisterProtocol(m_it.get());
    }
    m_port.UnregisterProtocol(&m_ctrl);
}

std::uint32_t CFirmware::Receive(const std::uint8_t* data, std::size_t size) {
    // The stream counts bits in 32 bits, so size must not exceed 0x1FFFFFFF: 0x20000000 × 8 would
    // wrap to 0. CInstrument drops larger frames beforehand.
    Tarn::CBitStreamI frame(data, static_cast<std::uint32_t>(size * 8));
    return m_port.Receive(frame);
}

} // namespace KestoSim
