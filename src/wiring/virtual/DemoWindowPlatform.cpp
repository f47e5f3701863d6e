#include "wiring/virtual/DemoWindowPlatform.h"

#include "wiring/virtual/DemoInstruments.h"

CDemoWindowPlatform::CDemoWindowPlatform(const Cli::DemoOptions& options) : m_options(options) {}

CDemoWindowPlatform::~CDemoWindowPlatform() = default;

Platform::IDesktop& CDemoWindowPlatform::Desktop() {
    return Instruments().Desktop();
}

Platform::IUsbPlatform& CDemoWindowPlatform::Usb() {
    return Instruments().Usb();
}

CDemoInstruments& CDemoWindowPlatform::Instruments() {
    if (m_instruments == nullptr) {
        m_instruments = std::make_unique<CDemoInstruments>(m_options);
    }
    return *m_instruments;
}
