// What the running image holds in RAM: its port and the protocols it speaks. The OS speaks the control
// protocol; the update image also the image-transfer protocol and, with a display, the display
// protocol. A reboot throws it away and starts a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Peers.h"
#include "SimPort.h"

namespace KestoSim {

class CFirmware {
public:
    CFirmware(CInstrument& instrument, bool updateImage);
    ~CFirmware();
    CFirmware(const CFirmware&) = delete;
    CFirmware& operator=(const CFirmware&) = delete;

    // Checks one frame and hands it to its protocol: 0, or the port's code for a rejected frame.
    std::uint32_t Receive(const std::uint8_t* data, std::size_t size);

private:
    CSimPort m_port;
    CCtrlPeer m_ctrl;
    std::unique_ptr<CITPeer> m_it;
    std::unique_ptr<CUIPeer> m_ui;
};

} // namespace KestoSim
