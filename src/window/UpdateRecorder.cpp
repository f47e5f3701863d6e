#include "window/UpdateRecorder.h"

#include "engine/UpdateEngine.h"
#include "engine/UpdateFacts.h"
#include "log/Diagnostics.h"
#include "log/UpdateHistory.h"
#include "trust/Sha256.h"

#include "brok/Port/PortUSB.h"

#include <cstdio>

namespace {

constexpr const char* kClosedText = "the window was closed during the update";

} // namespace

CUpdateRecorder::CUpdateRecorder(WindowSession session) : m_session(std::move(session)) {
    if (m_session.recordPath.empty()) {
        return;
    }
    m_capture.SetFailureReport(
        [](const std::string& text) { Diagnostics::Line("capture", wxString::FromUTF8(text)); });
    std::string error;
    m_capturing = m_capture.Create(m_session.recordPath, error);
    if (!m_capturing) {
        // Started from a terminal to record: the terminal hears of it as well as the log.
        const wxString text = wxString::FromUTF8("cannot create the capture " + m_session.recordPath + ": " +
                                                 error + "; going on without it");
        Diagnostics::Line("capture", text);
        std::fprintf(stderr, "%s\n", static_cast<const char*>(text.utf8_str()));
    }
}

CUpdateRecorder::~CUpdateRecorder() {
    Detach();
}

void CUpdateRecorder::Attach(Brok::Port::CPortUSB& port) {
    if (m_capturing) {
        m_tap = std::make_unique<Capture::CPortCapture>(port, m_capture);
    }
}

void CUpdateRecorder::Detach() {
    m_tap.reset();
}

void CUpdateRecorder::Begin(const CUpdateEngine& engine, const Brok::Port::CPortUSB& port,
                            const std::string& portName, const std::uint8_t* image, std::uint32_t size) {
    if (m_session.history == nullptr) {
        return;
    }
    const InstrumentSnapshot snapshot = TakeSnapshot(engine, port.GetDeviceInfo());
    History::InstrumentFacts instrument{snapshot.serial,          portName,         snapshot.product,
                                        snapshot.hardwareVersion, snapshot.version, snapshot.build,
                                        snapshot.images};
    History::ContainerFacts container;
    container.sha256 = Trust::Sha256Hex(image, image == nullptr ? 0 : size);
    if (engine.GetImageVersion() != CUpdateEngine::kUnknownVersion) {
        container.version = engine.GetImageVersion();
        container.build = engine.GetImageBuild();
    }
    m_lastStatus.clear();
    m_session.history->Begin(instrument, container);
}

void CUpdateRecorder::End(History::Result result, const Brok::Port::CPortUSB* port) {
    if (m_session.history == nullptr || !m_session.history->Begun()) {
        return;
    }
    History::Outcome outcome;
    outcome.result = result;
    outcome.status = result == History::Result::Stopped ? kClosedText : m_lastStatus;
    if (port != nullptr && port->IsConnected()) {
        const InstrumentSnapshot after = ReportedOS(port->GetDeviceInfo());
        outcome.version = after.version;
        outcome.build = after.build;
        outcome.images = after.images;
    }
    m_session.history->End(outcome);
}

void CUpdateRecorder::Verified(const Brok::Port::CPortUSB* port) {
    End(History::Result::Verified, port);
}

void CUpdateRecorder::CheckFailed(const CUpdateEngine* engine, const Brok::Port::CPortUSB* port) {
    if (engine != nullptr && engine->GetState() == UpdateEngineState::Failed) {
        End(History::Result::Failed, port);
    }
}

void CUpdateRecorder::Closed() {
    End(History::Result::Stopped, nullptr);
}
