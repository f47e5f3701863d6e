#include "engine/UpdateEngine.h"

#include "engine/UpdateDone.h"
#include "tool/Application.h"

#include "brok/Port/PortUSB.h"
#include "brok/USB/DeviceInfo.h"

#include <tarn/BinFile.h>
#include <wx/translation.h>

namespace Ctrl = Tarn::Protocol::Ctrl;

namespace {
// Port errors that stand for failed reads of the bulk and interrupt pipes; an instrument that is
// rebooting, or one the engine is not talking to, produces them harmlessly.
constexpr uint32_t kBulkReadFailed = Brok::USB::kUSBReadFailed + Brok::Port::kUSBPortErrorOffset;
constexpr uint32_t kEventReadFailed = Brok::USB::kUSBInterruptReadFailed + Brok::Port::kUSBPortErrorOffset;
// Protocol numbers the update image lists in CRpyProtocol.
constexpr int kImageTransferProtocol = 2;
constexpr int kDisplayProtocol = 6;
constexpr uint32_t kUsableDisplayVersion = 1;
// The order in which the summary line lists the image types.
constexpr int kSummaryOrder[] = {Ctrl::kImageBoot, Ctrl::kImageUpdate, Ctrl::kImageOS, Ctrl::kImageTP};
constexpr double kVersionScale = 100.0;
// The version queries a connection starts, in the order they are made: the image type each asks for and
// the state that awaits its reply.
struct VersionQuery {
    int imageType;
    UpdateEngineState awaiting;
};
constexpr VersionQuery kVersionQueries[] = {
    {Ctrl::kImageOS, UpdateEngineState::AwaitOSSpec},
    {Ctrl::kImageBoot, UpdateEngineState::AwaitBootSpec},
    {Ctrl::kImageUpdate, UpdateEngineState::AwaitUpdateSpec},
    {Ctrl::kImageTP, UpdateEngineState::AwaitTPSpec},
};
constexpr size_t kVersionQueryCount = sizeof(kVersionQueries) / sizeof(kVersionQueries[0]);
} // namespace

wxString CUpdateEngine::ImageTypeName(int type) {
    return wxString::FromUTF8(Ctrl::ImageTypeName(static_cast<uint32_t>(type)));
}

wxString CUpdateEngine::FormatVersion(int version, int build) {
    const uint16_t v = static_cast<uint16_t>(version);
    const uint16_t b = static_cast<uint16_t>(build);
    const wxString suffix = (v % 2 != 0) ? wxString::Format(", build %d", static_cast<int>(b)) : wxString();
    return wxString::Format("v%.2f%s", v / kVersionScale, suffix);
}

CUpdateEngine::CUpdateEngine(IProgress* progress, std::unique_ptr<IEnginePort> port)
    : CProtocolClient(progress, State::Idle, port->GetPort()), m_port(std::move(port)) {
    m_port->GetPort()->RegisterProtocol(this);
}

CUpdateEngine::~CUpdateEngine() {
    m_port->GetPort()->UnregisterProtocol(this);
    m_sendBuffer.reset();
    m_transfer.reset();
}

bool CUpdateEngine::InstrumentAtRisk() const {
    if (m_state == State::AwaitVersion) {
        return m_rebootAttempts != 0;
    }
    return IsIn({State::RebootingToUpdate, State::AwaitUpdateMode, State::AwaitProtocols,
                 State::StartingTransfer, State::Transferring, State::Restarting, State::AwaitRestart});
}

bool CUpdateEngine::IsBusy() const {
    return !IsIn({State::Idle, State::Failed});
}

bool CUpdateEngine::GetInstrumentName(wxString& name) const {
    InstrumentInfo info;
    if (!m_port->GetInstrumentInfo(info)) {
        return false;
    }
    name = info.product;
    return true;
}

bool CUpdateEngine::ValidateImage(const uint8_t* data, uint32_t size,
                                  const Tarn::BinFile::CheckedBytes& checked) {
    const Tarn::BinFile::ContainerCheckResult check = Tarn::BinFile::CheckContainer(data, size, checked);
    switch (check.reason) {
    case Tarn::BinFile::ContainerCheck::Ok:
        m_imageVersion = check.version;
        m_imageBuild = check.build;
        m_progress->SetOSVersion(FormatVersion(m_imageVersion, m_imageBuild));
        return true;
    case Tarn::BinFile::ContainerCheck::DirectoryInvalid:
        // TRANSLATORS: the second text means the same as the first; its English keeps its typo.
        SetMessageAndStatus(*m_progress, wxTRANSLATE("ERROR: Resource CAB-file does not validate."),
                            wxTRANSLATE("ERROR: Resource CAB-file does note validate."));
        return false;
    case Tarn::BinFile::ContainerCheck::ImageMissing:
        SetMessageAndStatus(*m_progress, wxTRANSLATE("ERROR: Resource CAB-file parse error."));
        return false;
    case Tarn::BinFile::ContainerCheck::ImageInvalid:
        SetMessageAndStatus(*m_progress,
                            wxTRANSLATE("ERROR: OS BinFile seems broken. Checksum does not match."));
        return false;
    }
    return false;
}

bool CUpdateEngine::StartUpdate(const uint8_t* data, uint32_t size) {
    m_outcome.reset();
    m_image = data;
    m_imageSize = size;
    UpdateFailure refusal;
    if (!PrepareSend(&refusal)) {
        Refuse(refusal);
        return false;
    }
    Tarn::BinFile::CabDirectory directory;
    directory.Parse(m_image, m_imageSize);
    if (!directory.IsValid()) {
        SetMessageAndStatus(*m_progress, wxTRANSLATE("ERROR: CAB-file header is invalid."));
        Refuse(UpdateFailure{FailureReason::BadContainer, 0, "ERROR: CAB-file header is invalid."});
        return false;
    }
    m_rebootAttempts = 0;
    RequestVersion();
    return true;
}

void CUpdateEngine::Refuse(const UpdateFailure& refusal) {
    UpdateOutcome outcome;
    outcome.end = UpdateEnd::Failed;
    outcome.failure = refusal;
    outcome.text = refusal.text;
    m_outcome = outcome;
}

bool CUpdateEngine::PrepareSend(UpdateFailure* refusal) {
    const auto refuse = [&](FailureReason reason, const wxString& text) {
        m_progress->SetStatus(text);
        if (refusal != nullptr) {
            *refusal = UpdateFailure{reason, 0, text};
        }
        return false;
    };
    if (m_state != State::Idle) {
        return refuse(FailureReason::NotIdle, wxTRANSLATE("Cannot process files if not idle."));
    }
    if (!m_port->IsConnected()) {
        return refuse(FailureReason::NotConnected,
                      wxString::Format(wxTRANSLATE("ERROR: No %s connected."), kProductName));
    }
    // A client of an earlier update still points into the send buffer that is about to be replaced.
    m_transfer.reset();
    const uint32_t reported = m_port->GetPort()->GetMaxMessageSize();
    if (!Brok::USB::IsUsableFrameSize(reported)) {
        // The size comes from the instrument: outside the transport's bounds it sizes nothing, and
        // every send then fails for want of a buffer. No size at all (0) is already that failure.
        m_sendBuffer.reset();
        m_sendBufferSize = 0;
        SetSendBuffer(nullptr, 0);
        if (reported == 0) {
            return true;
        }
        const wxString text = wxString::Format("ERROR: The instrument reports a largest frame of %u bytes; "
                                               "it must be between %u and %u.",
                                               reported, Brok::USB::kSmallestFrame, Brok::USB::kLargestFrame);
        SetMessageAndStatus(*m_progress, text);
        if (refusal != nullptr) {
            *refusal = UpdateFailure{FailureReason::UnusableFrameSize, 0, text};
        }
        return false;
    }
    m_sendBufferSize = reported;
    m_sendBuffer.reset(new uint8_t[m_sendBufferSize]());
    SetSendBuffer(m_sendBuffer.get(), m_sendBufferSize);
    return true;
}

void CUpdateEngine::RequestVersion() {
    Ctrl::CQryVersion message(this);
    Request(message, State::AwaitVersion);
}

void CUpdateEngine::SendReboot(uint32_t imageType, State next) {
    // The instrument answers a reboot request by leaving the bus. One that stays, and so never answers,
    // is given as long as any reply: waiting for it without a bound would leave the user with nothing
    // but a status that never changes.
    Ctrl::CReqReboot message(this);
    message.imageType = imageType;
    Request(message, next);
}

void CUpdateEngine::OnOpen() {
    InstrumentInfo info;
    m_connectedName.clear();
    if (m_port->GetInstrumentInfo(info)) {
        m_connectedName = info.product;
    }
    OnInstrumentConnected(info.version, info.build);
}

void CUpdateEngine::OnInstrumentConnected(uint16_t version, uint16_t build) {
    // Only these three states expect the instrument to arrive; in any other its arrival ends the update.
    if (m_state == State::Idle) {
        PrepareSend();
        QueryVersionSpec(kVersionQueries[0].imageType, kVersionQueries[0].awaiting);
    } else if (m_state == State::AwaitUpdateMode) {
        RequestVersion();
    } else if (m_state == State::AwaitRestart) {
        VerifyNewOS(version, build);
    } else {
        EndInstrumentWaits();
        EnterFailed(UpdateFailure{FailureReason::InstrumentArrived, 0, wxString()});
    }
}

void CUpdateEngine::EndInstrumentWaits() {
    StopTimeout();
    // Abandoned rather than deleted: the port may be telling the protocols of the loss one by one.
    if (m_transfer) {
        m_transfer->Abandon();
    }
}

void CUpdateEngine::VerifyNewOS(uint16_t version, uint16_t build) {
    if (version == m_imageVersion && build == m_imageBuild) {
        const wxString text = wxTRANSLATE("Update completed successfully.");
        m_progress->SetStatus(text);
        m_state = State::Idle;
        UpdateOutcome outcome;
        outcome.end = UpdateEnd::Verified;
        outcome.version = version;
        outcome.build = build;
        outcome.text = text;
        m_outcome = outcome;
        UpdateDone();
        return;
    }
    wxString name = kProductName;
    GetInstrumentName(name);
    Fail(
        FailureReason::WrongVersion,
        // TRANSLATORS: %1$s is the instrument's name, %2$d its OS version (144 for v1.44), %3$d the OS build.
        wxString::Format(wxTRANSLATE("ERROR: Update seems to have failed. %s has version %d, build %d"), name,
                         static_cast<int>(version), static_cast<int>(build)));
}

void CUpdateEngine::OnClose() {
    m_progress->SetDetails(wxString());
    OnInstrumentDisconnected();
    m_connectedName.clear();
}

void CUpdateEngine::OnInstrumentDisconnected() {
    // The reboots the engine requested and a failed update expect the instrument to leave; in Idle it
    // is only reported; in any other state its loss ends the update. A port may forget the device
    // before it reports the loss: the instrument that left is still named.
    wxString name;
    bool described = GetInstrumentName(name);
    if (!described && !m_connectedName.empty()) {
        name = m_connectedName;
        described = true;
    }
    if (m_state == State::Idle) {
        m_progress->SetStatus(
            described
                ? wxString::Format(wxTRANSLATE("%s disconnected."), name)
                : wxString::Format(wxTRANSLATE("Please connect your %s to the USB port."), kProductName));
        m_progress->EnableUpdate(false);
    } else if (m_state == State::Failed) {
        // A timeout still running from the failure would strike the next connection.
        EndInstrumentWaits();
        m_state = State::Idle;
    } else if (m_state == State::RebootingToUpdate) {
        StopTimeout();
        m_progress->SetStatus(wxTRANSLATE("Rebooting to update mode..."));
        m_state = State::AwaitUpdateMode;
    } else if (m_state == State::Restarting) {
        StopTimeout();
        m_progress->SetStatus(wxTRANSLATE("Waiting for reboot to complete..."));
        m_state = State::AwaitRestart;
    } else {
        EndInstrumentWaits();
        Fail(FailureReason::InstrumentLost,
             described ? wxString::Format(wxTRANSLATE("ERROR: Lost contact with %s."), name)
                       : wxString(wxTRANSLATE("ERROR: Lost contact with instrument")));
    }
}

void CUpdateEngine::QueryVersionSpec(int imageType, State next) {
    Ctrl::CQryVersionSpec message(this);
    message.imageType = static_cast<uint32_t>(imageType);
    Request(message, next);
}

void CUpdateEngine::OnRpyVersionSpec(const Ctrl::CRpyVersionSpec& reply) {
    // Accepted while a version query is awaited; in any other state dropped without a text.
    StopTimeout();
    for (size_t i = 0; i < kVersionQueryCount; ++i) {
        if (m_state == kVersionQueries[i].awaiting) {
            StoreVersionSpec(reply, kVersionQueries[i].imageType, i + 1);
            return;
        }
    }
}

void CUpdateEngine::StoreVersionSpec(const Ctrl::CRpyVersionSpec& reply, int index, size_t nextQuery) {
    VersionPair& pair = m_instrumentVersions[static_cast<size_t>(index)];
    if (reply.status == Ctrl::kVersionSpecUnavailable) {
        // TRANSLATORS: %s is the name of one of the instrument's images: OS, Boot, Update or TP (kept as
        // they are).
        m_progress->SetMessage(wxString::Format(
            wxTRANSLATE("Connected, but unable to get %s version and build."), ImageTypeName(index)));
        pair = VersionPair{};
    } else {
        pair.version = reply.version;
        pair.build = reply.build;
    }
    if (nextQuery < kVersionQueryCount) {
        QueryVersionSpec(kVersionQueries[nextQuery].imageType, kVersionQueries[nextQuery].awaiting);
        return;
    }
    m_state = State::Idle;
    ReportInstrumentVersions();
    m_progress->EnableUpdate(true);
    const VersionPair& os = m_instrumentVersions[Ctrl::kImageOS];
    if (os.version != kUnknownVersion && os.build != kUnknownVersion) {
        m_progress->SetMessage(
            // TRANSLATORS: %s is the instrument's OS version, such as v1.44 or v1.43, build 12.
            wxString::Format(wxTRANSLATE("Your current OS is %s."), FormatVersion(os.version, os.build)));
    }
}

void CUpdateEngine::ReportInstrumentVersions() {
    InstrumentInfo info;
    m_port->GetInstrumentInfo(info);
    wxString line = wxString::Format("%s %s (HW %d): ", info.product, ImageTypeName(info.imageType),
                                     static_cast<int>(info.hardwareVersion));
    const size_t count = sizeof(kSummaryOrder) / sizeof(kSummaryOrder[0]);
    for (size_t i = 0; i < count; ++i) {
        const int type = kSummaryOrder[i];
        const VersionPair& pair = m_instrumentVersions[static_cast<size_t>(type)];
        line += wxString::Format(" %s ", ImageTypeName(type));
        if (pair.version == kUnknownVersion && pair.build == kUnknownVersion) {
            line += "n/a";
        } else {
            line += wxString::Format("v%.02f b%d", pair.version / kVersionScale, pair.build);
        }
        if (i + 1 < count) {
            line += ", ";
        }
    }
    m_progress->SetDetails(line);
}

void CUpdateEngine::OnRpyVersion(const Ctrl::CRpyVersion& reply) {
    if (!AcceptReply({State::AwaitVersion}, "CRpyVersion message")) {
        return;
    }
    if (reply.imageType == Ctrl::kImageUpdate) {
        Ctrl::CQryProtocol message(this);
        Request(message, State::AwaitProtocols);
        return;
    }
    if (m_rebootAttempts != 0) {
        Fail(FailureReason::NotInUpdateMode,
             wxTRANSLATE("ERROR: Synth is still not in update mode after reboot."));
        return;
    }
    SendReboot(Ctrl::kImageUpdate, State::RebootingToUpdate);
    ++m_rebootAttempts;
}

void CUpdateEngine::OnRpyProtocol(const Ctrl::CRpyProtocol& reply) {
    if (!AcceptReply({State::AwaitProtocols}, "CRpyProtocol message")) {
        return;
    }
    if (!reply.supported[kImageTransferProtocol]) {
        Fail(FailureReason::NoTransferProtocol,
             wxTRANSLATE("ERROR: Instrument does not support IT-protocol."));
        return;
    }
    m_itVersion = static_cast<int>(reply.versions[kImageTransferProtocol]);
    m_useDisplay =
        reply.supported[kDisplayProtocol] && reply.versions[kDisplayProtocol] == kUsableDisplayVersion;
    m_state = State::StartingTransfer;
    m_rebootAttempts = 0;
    m_transfer.reset();
    Tarn::Port::CPortBase* port = m_port->GetPort();
    m_transfer = std::make_unique<CITProtocol>(port, this, m_progress, m_sendBuffer.get(), m_sendBufferSize,
                                               m_useDisplay, m_itVersion);
    port->RegisterProtocol(m_transfer.get());
    if (m_state != State::StartingTransfer) {
        // The registration told of the instrument's loss or arrival, which ended the update.
        return;
    }
    m_state = State::Transferring;
    m_transfer->TransferImage(m_image, m_imageSize);
}

void CUpdateEngine::ITProtocolFinished(bool succeeded) {
    if (!Accept({State::Transferring}, "ITProtocolFinished")) {
        return;
    }
    if (!succeeded) {
        // The client has shown why; its failure is the update's.
        EnterFailed(m_transfer ? m_transfer->LastFailure() : UpdateFailure{});
        return;
    }
    m_progress->SetStatus(wxTRANSLATE("Restarting..."));
    SendReboot(Ctrl::kImageOS, State::Restarting);
}

void CUpdateEngine::OnTimeout() {
    Fail(FailureReason::NoReply, wxTRANSLATE("ERROR: Timeout: No reply from synth"));
}

void CUpdateEngine::OnError(const Tarn::Port::PortError& error) {
    // While nothing is asked of the instrument, or while it reboots, its pipes' reads fail harmlessly.
    // A transfer that a port error has just ended was talking to the instrument: the engine reports
    // that error as it does in Transferring, although the client's report has made it Failed already.
    const bool readFailure = error.code == kBulkReadFailed || error.code == kEventReadFailed;
    const bool endedTransfer = m_transfer && m_transfer->FailedOnPortError();
    const bool quiet = IsIn({State::Idle, State::RebootingToUpdate, State::Restarting}) ||
                       (m_state == State::Failed && !endedTransfer);
    if (readFailure && quiet) {
        return;
    }
    FailOnPortError("CtrlProtocol", error);
}

void CUpdateEngine::AfterFailure() {
    // A failure after the first (a port's error, heard by both clients) is what was shown last, unless it
    // showed nothing (an instrument arriving at an engine that failed already). A verified update or a
    // stop by the user stays what it was until the next start.
    if (m_outcome && (m_outcome->end != UpdateEnd::Failed || m_failure.text.empty())) {
        return;
    }
    UpdateOutcome outcome;
    outcome.end = UpdateEnd::Failed;
    outcome.failure = m_failure;
    outcome.text = m_failure.text;
    m_outcome = outcome;
}

void CUpdateEngine::StopUpdate() {
    if (!IsBusy() || m_outcome) {
        return;
    }
    EndInstrumentWaits();
    UpdateOutcome outcome;
    outcome.end = UpdateEnd::Stopped;
    m_outcome = outcome;
}

const char* FailureReasonName(FailureReason reason) {
    switch (reason) {
    case FailureReason::None:
        return "none";
    case FailureReason::PortError:
        return "port-error";
    case FailureReason::NoReply:
        return "no-reply";
    case FailureReason::Unexpected:
        return "unexpected";
    case FailureReason::InstrumentLost:
        return "instrument-lost";
    case FailureReason::InstrumentArrived:
        return "instrument-arrived";
    case FailureReason::NotInUpdateMode:
        return "not-in-update-mode";
    case FailureReason::NoTransferProtocol:
        return "no-transfer-protocol";
    case FailureReason::BadAreaInfo:
        return "bad-area-info";
    case FailureReason::ImageTooBig:
        return "image-too-big";
    case FailureReason::EraseRefused:
        return "erase-refused";
    case FailureReason::TransferBeginRefused:
        return "transfer-begin-refused";
    case FailureReason::DataRefused:
        return "data-refused";
    case FailureReason::TransferEndRefused:
        return "transfer-end-refused";
    case FailureReason::DisplayFailed:
        return "display-failed";
    case FailureReason::WrongVersion:
        return "wrong-version";
    case FailureReason::NotIdle:
        return "not-idle";
    case FailureReason::NotConnected:
        return "not-connected";
    case FailureReason::BadContainer:
        return "bad-container";
    case FailureReason::UnusableFrameSize:
        return "unusable-frame-size";
    }
    return "unknown";
}
