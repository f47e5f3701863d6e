#pragma once
// The demo's commands on the virtual bus: N virtual instruments with distinct serial numbers connected
// from the start, or a service bench on which one instrument after another is connected (each once the
// one before it runs its new OS and has been taken away), optionally with a fault of the instrument.
#include "cli/Options.h"
#include "tool/AppPlatform.h"
#include "wiring/virtual/VirtualAppPlatform.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <wx/timer.h>

class CDemoInstruments : public IAppPlatform {
public:
    // Makes and connects the instruments; the GUI library must be running (the bench has a timer).
    explicit CDemoInstruments(const Cli::DemoOptions& options);
    ~CDemoInstruments() override;

    Platform::IDesktop& Desktop() override { return m_virtual.Desktop(); }
    Platform::IUsbPlatform& Usb() override { return m_virtual.Usb(); }

    // The serial number of the n-th demo instrument, from 1.
    static std::string Serial(int number);

private:
    struct Instrument {
        std::wstring path;
        std::shared_ptr<Platform::Virtual::CKestoSimUsbDevice> device;
        std::string fault;
    };

    Instrument Make(int number, const Cli::DemoOptions& options) const;
    void Plug(const Instrument& instrument);
    bool RunsCarriedOS(const Instrument& instrument);
    void OnBenchTimer(wxTimerEvent& event);

    CVirtualAppPlatform m_virtual;
    std::uint16_t m_carriedVersion = 0;
    std::uint16_t m_carriedBuild = 0;
    std::vector<Instrument> m_bench;
    std::size_t m_benchIndex = 0;
    // When the bench's current instrument was first seen running the carried OS.
    std::chrono::steady_clock::time_point m_updatedSince{};
    bool m_updated = false;
    // When the instrument taken away comes back, while it is away.
    std::optional<std::chrono::steady_clock::time_point> m_replugAt;
    wxTimer m_benchTimer;
};
