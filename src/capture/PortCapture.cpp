#include "capture/PortCapture.h"

#include "platform/SystemError.h"

#include <cerrno>

namespace Capture {

std::int32_t UrbStatus(const Brok::USB::USBResult& result) {
    using namespace Brok::USB;
    if (result.IsSuccess()) {
        return 0;
    }
    if (result.code == kUSBReadCancelled || result.code == kUSBWriteCancelled ||
        result.code == kUSBInterruptCancelled) {
        return -ENOENT;
    }
    if (result.detail == Platform::kErrorDeviceNotConnected) {
        return -ENODEV;
    }
    return -EIO;
}

CPortCapture::CPortCapture(Brok::Port::CPortUSB& port, CUsbCapture& capture)
    : m_port(port), m_capture(capture) {
    m_port.SetFrameTap(this);
}

CPortCapture::~CPortCapture() {
    m_port.SetFrameTap(nullptr);
}

void CPortCapture::TakeAddress() {
    const std::uint8_t slot = m_port.GetDeviceInfo().slot;
    UsbAddress address = m_capture.Address();
    address.device = slot == Brok::USB::kNoSlot ? 0 : static_cast<std::uint8_t>(slot + 1);
    m_capture.SetAddress(address);
}

void CPortCapture::OnFrameSent(int sequence, const std::uint8_t* data, std::size_t size) {
    TakeAddress();
    m_capture.FrameSent(sequence, data, size);
}

void CPortCapture::OnSendDone(int sequence, const Brok::USB::USBResult& result, std::uint64_t bytes) {
    TakeAddress();
    m_capture.SendDone(sequence, UrbStatus(result), static_cast<std::uint32_t>(bytes));
}

void CPortCapture::OnFrameReceived(const Brok::USB::USBResult& result, const std::uint8_t* data,
                                   std::size_t size) {
    TakeAddress();
    m_capture.FrameReceived(data, size, UrbStatus(result));
}

void CPortCapture::OnEventData(const Brok::USB::USBResult& result, const std::uint8_t* data,
                               std::size_t size) {
    TakeAddress();
    m_capture.InterruptReceived(data, size, UrbStatus(result));
}

} // namespace Capture
