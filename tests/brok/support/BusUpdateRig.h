// The tool as the main window makes it (factory, port, engine) on the virtual bus with one virtual
// instrument, and a loop that drives whole updates without waiting out the tool's timers: the rescan
// debounce fires as soon as it is started, and a reply timeout can be made to run out at once.
#pragma once

#include "TestLoop.h"

#include "brok/Port/PortUSB.h"
#include "brok/USB/Factory.h"
#include "engine/IProgress.h"
#include "engine/UpdateEngine.h"
#include "platform/virtual/KestoSimUsbDevice.h"
#include "platform/virtual/VirtualUsbPlatform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace BrokTest {

// The window's status sink, keeping no history beyond one update (a soak runs for thousands of updates):
// the last text, the texts shown since the last Forget, and whether Update is offered.
class CStatusSink : public IProgress {
public:
    void SetProgress(int) override { ++m_calls; }
    void SetStatus(const wxString& text) override { Note(text); }
    void SetMessage(const wxString& text) override { Note(text); }
    void SetOSVersion(const wxString&) override { ++m_calls; }
    void EnableUpdate(bool enable) override;
    void SetDetails(const wxString&) override { ++m_calls; }

    // Starts a new section: the texts shown are forgotten.
    void Forget();
    // Whether the text was shown (status or message line) since Forget.
    bool Showed(const std::string& text) const;
    const std::string& Last() const { return m_last; }
    bool UpdateOffered() const { return m_offered; }
    // Grows with every call: a marker of progress.
    std::uint64_t Calls() const { return m_calls; }

private:
    void Note(const wxString& text);

    std::string m_last;
    std::vector<std::string> m_shown;
    bool m_offered = false;
    std::uint64_t m_calls = 0;
};

// The engine's outcome is a verified update.
bool Verified(const CUpdateEngine& engine);
// The text of the failure the engine's outcome holds, when the sink showed it since its Forget; empty
// otherwise (no failure, or one the window never showed).
std::string FailureShown(const CUpdateEngine& engine, const CStatusSink& status);

class CBusUpdateRig {
public:
    // window: stands for the main window (target of the factory's and the port's events).
    CBusUpdateRig(Platform::Virtual::CVirtualUsbPlatform& platform, wxEvtHandler& window,
                  std::vector<std::uint8_t> container);
    ~CBusUpdateRig();
    CBusUpdateRig(const CBusUpdateRig&) = delete;
    CBusUpdateRig& operator=(const CBusUpdateRig&) = delete;

    // Makes factory, port and engine in the window's order (the engine validates the container) and
    // lets the factory's first scan run; DropTool deletes them in the reverse order.
    void MakeTool();
    void DropTool();

    // Plugs a new instrument (or the same one again) at the rig's path / pulls it out and runs the loop
    // until the transport has seen it go.
    void Plug(std::shared_ptr<Platform::Virtual::CKestoSimUsbDevice> instrument,
              Platform::Virtual::VirtualDriver driver);
    bool Unplug();
    // Pulls the cable and plugs the same instrument in again, as a user does; true once the port has
    // it open again.
    bool Replug();

    // Runs the loop until done() holds; the rescan debounce fires at once.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kEventually);
    // Runs until done() holds or nothing has happened for a while (no platform call, no status, no
    // change of the engine's state); then lets a running reply timeout run out, as if its 60 s had
    // passed, and goes on. True if done() held.
    bool SettleUntil(const std::function<bool()>& done);
    // Lets the reply timeout of the engine, the image-transfer client or its display client run out
    // now, whichever is running; false if none is.
    bool ExpireReplyTimeout();

    // Waits for the versions to be read, presses Update and runs until success or until the engine
    // stops (Failed, or waiting on an instrument that has gone). True for a verified success.
    bool UpdateOnce();
    // What the Update button does: it is no longer offered, and the engine starts with the container.
    bool StartUpdate();
    // Whether the instrument runs the container's OS.
    bool InstrumentHasNewOs();

    CUpdateEngine& Engine() { return *m_engine; }
    // Verified and FailureShown of the rig's engine and sink.
    bool Verified() const { return m_engine && BrokTest::Verified(*m_engine); }
    std::string FailureShown() const { return m_engine ? BrokTest::FailureShown(*m_engine, m_status) : ""; }
    Brok::Port::CPortUSB& Port() { return *m_port; }
    Brok::USB::CFactory& Factory() { return *m_factory; }
    CStatusSink& Status() { return m_status; }
    CTestLoop& Loop() { return m_loop; }
    Platform::Virtual::CKestoSimUsbDevice& Instrument() { return *m_instrument; }
    const std::vector<std::uint8_t>& Container() const { return m_container; }
    static const std::wstring& Path();

private:
    void FireRescan();
    // Grows with every platform call, status call and change of the engine's state.
    std::uint64_t Activity() const;

    Platform::Virtual::CVirtualUsbPlatform& m_platform;
    wxEvtHandler& m_window;
    std::vector<std::uint8_t> m_container;
    std::uint16_t m_version = 0;
    std::uint16_t m_build = 0;
    CTestLoop m_loop;
    CStatusSink m_status;
    std::unique_ptr<Brok::USB::CFactory> m_factory;
    std::unique_ptr<Brok::Port::CPortUSB> m_port;
    std::unique_ptr<CUpdateEngine> m_engine;
    std::shared_ptr<Platform::Virtual::CKestoSimUsbDevice> m_instrument;
    Platform::Virtual::VirtualDeviceConfig m_config;
};

} // namespace BrokTest
