#pragma once
// The demo's window on the virtual instruments its options chose (the same as its commands get). They
// are made when the window first asks for its services: by then the GUI library runs, which their timer
// needs.
#include "cli/Options.h"
#include "tool/AppPlatform.h"

#include <memory>

class CDemoInstruments;

class CDemoWindowPlatform : public IAppPlatform {
public:
    explicit CDemoWindowPlatform(const Cli::DemoOptions& options);
    ~CDemoWindowPlatform() override;

    Platform::IDesktop& Desktop() override;
    Platform::IUsbPlatform& Usb() override;

private:
    CDemoInstruments& Instruments();

    Cli::DemoOptions m_options;
    std::unique_ptr<CDemoInstruments> m_instruments;
};
