#pragma once
// The USB port's frames recorded as a usbmon capture: the tap that a program with --record FILE sets on
// each of its ports, all of them writing into one capture. The instrument's slot stands for its device
// address (slot + 1, as addresses start at 1).
#include "brok/Port/PortUSB.h"
#include "capture/UsbCapture.h"

#include <string>

namespace Capture {

// The status usbmon would show for a transfer that ended with this result: 0, or a negative errno value
// (-ENOENT for a cancelled transfer, -ENODEV for a device that is gone, -EIO for any other failure).
std::int32_t UrbStatus(const Brok::USB::USBResult& result);

class CPortCapture : public Brok::Port::IFrameTap {
public:
    // Taps the port at once; both must outlive the tap.
    CPortCapture(Brok::Port::CPortUSB& port, CUsbCapture& capture);
    ~CPortCapture() override;
    CPortCapture(const CPortCapture&) = delete;
    CPortCapture& operator=(const CPortCapture&) = delete;

    void OnFrameSent(int sequence, const std::uint8_t* data, std::size_t size) override;
    void OnSendDone(int sequence, const Brok::USB::USBResult& result, std::uint64_t bytes) override;
    void OnFrameReceived(const Brok::USB::USBResult& result, const std::uint8_t* data,
                         std::size_t size) override;
    void OnEventData(const Brok::USB::USBResult& result, const std::uint8_t* data, std::size_t size) override;

private:
    void TakeAddress();

    Brok::Port::CPortUSB& m_port;
    CUsbCapture& m_capture;
};

} // namespace Capture
