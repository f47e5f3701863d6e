#pragma once
// Every instrument on the bus, each with its own port and update engine, as the window has one: the
// engines read each instrument's versions as it is connected, and one of them performs the update. One
// port more than there are instruments waits for the next one to be plugged in, unless the pool has
// been told to stop waiting (during an update, so that the instrument returning from its reboot goes
// back to its own port).
#include "engine/IProgress.h"
#include "engine/UpdateEngine.h"

#include "capture/PortCapture.h"

#include "brok/Port/PortUSB.h"
#include "brok/USB/Factory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <wx/event.h>

namespace Platform {
class IUsbPlatform;
}

namespace Cli {

// What the command says of an instrument that could not be opened: decided by the transport's result,
// worded with its text.
std::string OpenFailureAdvice(const wxString& failure, const Brok::USB::USBResult& result);

// One instrument's engine reports here: the engine's texts also become diagnostics lines, as the
// window's do, and go on to the command's reporter once the instrument is the one being updated.
class CInstrumentProgress : public IProgress {
public:
    void SetProgress(int percent) override;
    void SetStatus(const wxString& text) override;
    void SetMessage(const wxString& text) override;
    void SetOSVersion(const wxString& text) override;
    void EnableUpdate(bool enable) override;
    void SetDetails(const wxString& text) override;

    void SetTarget(IProgress* target) { m_target = target; }
    // The engine has read the connected instrument's versions.
    bool VersionsRead() const { return m_versionsRead; }
    // The last status or message, for a record whose end showed no text of its own; how an update
    // ended is read from the engine (CUpdateEngine::Outcome), never from its texts.
    void ForgetLastText();
    const std::string& LastText() const { return m_lastText; }

private:
    IProgress* m_target = nullptr;
    bool m_versionsRead = false;
    std::string m_lastText;
};

struct CPoolInstrument {
    std::unique_ptr<Brok::Port::CPortUSB> port;
    CInstrumentProgress progress;
    // Made when the port first reports its instrument.
    std::unique_ptr<CUpdateEngine> engine;
    // Of the device the port has, or had last.
    std::string serial;
    std::string path;
    // With --record: what the port carries goes into the capture (gone before the port).
    std::unique_ptr<Capture::CPortCapture> tap;

    bool IsConnected() const { return port->IsConnected(); }
    // Connected, and the engine has read its versions (or failed trying).
    bool IsReady() const;
};

class CInstrumentPool : public wxEvtHandler {
public:
    // image: the container the engines validate (and later update from); it must outlive the pool.
    CInstrumentPool(Platform::IUsbPlatform& usb, const std::uint8_t* image, std::uint32_t size);
    ~CInstrumentPool() override;

    // Whether one port waits for an instrument to be plugged in.
    void KeepWaiting(bool wait);
    // Every port, now and to come, records its frames into the capture (which must outlive the pool).
    void Record(Capture::CUsbCapture& capture);

    // The bus has been scanned and every instrument on it is open and ready, or refused (an instrument
    // another program held, once its port has tried it once more).
    bool Settled() const;
    std::vector<CPoolInstrument*> Ready() const;

    // Why an instrument could not be opened, with the fix; empty when none failed.
    std::string OpenFailure() const;
    // When more devices are connected than the transport has slots for, what that means for the user
    // (those beyond are neither listed nor updated); empty otherwise.
    std::string SlotShortage() const;
    // Serial numbers of instruments that have left the bus since the last call.
    std::vector<std::string> TakeDepartures();

private:
    void AddWaitingPort();
    CPoolInstrument* Find(const wxEvent& event) const;
    bool Holds(const CPoolInstrument* instrument) const;
    void OnConnected(Brok::Port::CPortUSBEvent& event);
    void OnDisconnected(Brok::Port::CPortUSBEvent& event);
    void OnPortError(Brok::Port::CPortUSBEvent& event);
    void OnAccessDenied(Brok::Port::CPortUSBEventEx& event);
    void OnDeviceError(Brok::USB::CResultEvent& event);

    const std::uint8_t* m_image;
    std::uint32_t m_imageSize;
    Capture::CUsbCapture* m_capture = nullptr;
    bool m_waiting = true;
    std::string m_openFailure;
    std::vector<std::string> m_departures;
    std::unique_ptr<Brok::USB::CFactory> m_factory;
    std::vector<std::unique_ptr<CPoolInstrument>> m_instruments;
};

} // namespace Cli
