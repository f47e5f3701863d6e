#include "brok/Port/PortUSB.h"

namespace Brok {
namespace Port {

wxDEFINE_EVENT(EVT_PORT_CONNECTED, CPortUSBEvent);
wxDEFINE_EVENT(EVT_PORT_DISCONNECTED, CPortUSBEvent);
wxDEFINE_EVENT(EVT_PORT_ERROR, CPortUSBEvent);
wxDEFINE_EVENT(EVT_PORT_ACCESS_DENIED, CPortUSBEventEx);

CPortUSBEvent::CPortUSBEvent(wxEventType type, const wxString& text, const USB::USBResult& result)
    : wxEvent(-1, type), m_text(text.Clone()), m_result(result) {}

CPortUSBEvent::CPortUSBEvent(const CPortUSBEvent& other)
    : wxEvent(other), m_text(other.m_text.Clone()), m_result(other.m_result) {}

CPortUSBEventEx::CPortUSBEventEx(wxEventType type, const wxString& text, int slot)
    : CPortUSBEvent(type, text), m_slot(slot) {}

Tarn::Port::PortError ToPortError(const USB::USBResult& result) {
    Tarn::Port::PortError error;
    error.detail = result.detail;
    if (result.code == USB::kUSBSuccess) {
        error.code = 0;
    } else if (result.code <= kLastMappedUSBCode) {
        error.code = result.code + kUSBPortErrorOffset;
    } else {
        error.code = kUnknownPortError;
    }
    return error;
}

USB::USBResult ToUSBResult(const Tarn::Port::PortError& error) {
    if (error.code == 0) {
        return USB::USBResult(USB::kUSBSuccess, error.detail);
    }
    // The lower bound is strict because a code equal to the offset would shift back to 0 and read
    // as success.
    if (error.code > kUSBPortErrorOffset && error.code <= kLastMappedUSBCode + kUSBPortErrorOffset) {
        return USB::USBResult(error.code - kUSBPortErrorOffset, error.detail);
    }
    return USB::USBResult(USB::kUSBUnknownResult, 0);
}

} // namespace Port
} // namespace Brok
