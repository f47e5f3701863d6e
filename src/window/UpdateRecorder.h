#pragma once
// The window's part in the history and the capture: each press of Update begins a record that the
// verification, a failure or the window's closing ends; with a capture, the port's frames are tapped for
// as long as the port exists (the driver prompt makes a new port, which is tapped again).
#include "window/WindowSession.h"

#include "capture/PortCapture.h"
#include "capture/UsbCapture.h"
#include "log/HistoryRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <wx/string.h>

class CUpdateEngine;
namespace Brok::Port {
class CPortUSB;
}

class CUpdateRecorder {
public:
    explicit CUpdateRecorder(WindowSession session);
    ~CUpdateRecorder();

    // Taps the port when there is a capture; Detach before the port goes.
    void Attach(Brok::Port::CPortUSB& port);
    void Detach();

    void Begin(const CUpdateEngine& engine, const Brok::Port::CPortUSB& port, const std::string& portName,
               const std::uint8_t* image, std::uint32_t size);
    // The text the status line showed last: the record's status when the attempt ends.
    void StatusShown(const wxString& text) { m_lastStatus = std::string(text.utf8_str()); }
    void Verified(const Brok::Port::CPortUSB* port);
    // Ends the attempt as failed when the engine has failed.
    void CheckFailed(const CUpdateEngine* engine, const Brok::Port::CPortUSB* port);
    // The window goes while an attempt runs.
    void Closed();

private:
    void End(History::Result result, const Brok::Port::CPortUSB* port);

    WindowSession m_session;
    Capture::CUsbCapture m_capture;
    std::unique_ptr<Capture::CPortCapture> m_tap;
    bool m_capturing = false;
    std::string m_lastStatus;
};
