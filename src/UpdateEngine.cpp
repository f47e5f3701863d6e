#include "UpdateEngine.h"

#include "Application.h"
#include "UpdateDone.h"

#include <tarn/BinFile.h>

namespace Ctrl = Tarn::Protocol::Ctrl;

namespace {
// Port errors that stand for failed reads of the bulk and interrupt pipes; an instrument that is
// rebooting, or one the engine is not talking to, produces them harmlessly.
constexpr uint32_t kBulkReadFailed = 19;
constexpr uint32_t kEventReadFailed = 21;
// Protocol numbers the update image lists in CRpyProtocol.
constexpr int kImageTransferProtocol = 2;
constexpr int kDisplayProtocol = 6;
constexpr uint32_t kUsableDisplayVersion = 1;
// The order in which the summary line lists the image types.
constexpr int kSummaryOrder[] = {Ctrl::kImageBoot, Ctrl::kImageUpdate, Ctrl::kImageOS, Ctrl::kImageTP};
constexpr double kVersionScale = 100.0;
// Marks the last of the version queries.
constexpr int kNoNextQuery = -1;
} // namespace

wxString CUpdateEngine::ImageTypeName(int type) {
    return wxString::FromUTF8(Ctrl::ImageTypeName(static_cast<uint32_t>(type)));
}

wxString CUpdateEngine::FormatVersion(int version, int build) {
    // The narrowing wraps a negative argument: -1 becomes 65535, which is odd, so the build is
    // shown as well.
    const uint16_t v = static_cast<uint16_t>(version);
    const uint16_t b = static_cast<uint16_t>(build);
    const wxString suffix = (v % 2 != 0) ? wxString::Format(", build %d", static_cast<int>(b)) : wxString();
    return wxString::Format("v%.2f%s", v / kVersionScale, suffix);
}

CUpdateEngine::CUpdateEngine(IProgress* progress, std::unique_ptr<IEnginePort> port)
    : CCtrlBase(port->GetPort()), m_progress(progress), m_port(std::move(port)) {
    m_port->GetPort()->RegisterProtocol(this);
}

CUpdateEngine::~CUpdateEngine() {
    m_port->GetPort()->UnregisterProtocol(this);
    m_sendBuffer.reset();
    m_transfer.reset();
}

bool CUpdateEngine::IsBusy() const {
    switch (m_state) {
    case State::Idle:
    case State::Failed:
        return false;
    case State::AwaitBootSpec:
    case State::AwaitUpdateSpec:
    case State::AwaitOSSpec:
    case State::AwaitTPSpec:
    case State::AwaitVersion:
    case State::AwaitUpdateMode:
    case State::RebootingToUpdate:
    case State::AwaitProtocols:
    case State::StartingTransfer:
    case State::Transferring:
    case State::Restarting:
    case State::AwaitRestart:
        return true;
    }
    return true;
}

// Leaves name untouched on failure, so a caller can preset a fallback, as VerifyNewOS does with
// the product name.
bool CUpdateEngine::GetInstrumentName(wxString& name) const {
    InstrumentInfo info;
    if (!m_port->GetInstrumentInfo(info)) {
        return false;
    }
    name = info.product;
    return true;
}

void CUpdateEngine::Fail(const wxString& status) {
    m_progress->SetStatus(status);
    m_state = State::Failed;
}

void CUpdateEngine::Unexpected(const char* what) {
    Fail(wxString::Format("Unexpected %s. State seems broken (%d).", what, static_cast<int>(m_state)));
}

bool CUpdateEngine::ValidateImage(const uint8_t* data, uint32_t size) {
    const Tarn::BinFile::ContainerCheckResult check = Tarn::BinFile::CheckContainer(data, size);
    switch (check.reason) {
    case Tarn::BinFile::ContainerCheck::Ok:
        m_imageVersion = check.version;
        m_imageBuild = check.build;
        m_progress->SetOSVersion(FormatVersion(m_imageVersion, m_imageBuild));
        return true;
    case Tarn::BinFile::ContainerCheck::DirectoryInvalid:
        m_progress->SetMessage("ERROR: Resource CAB-file does not validate.");
        m_progress->SetStatus("ERROR: Resource CAB-file does note validate.");
        return false;
    case Tarn::BinFile::ContainerCheck::ImageMissing:
        m_progress->SetMessage("ERROR: Resource CAB-file parse error.");
        m_progress->SetStatus("ERROR: Resource CAB-file parse error.");
        return false;
    case Tarn::BinFile::ContainerCheck::ImageInvalid:
        m_progress->SetMessage("ERROR: OS BinFile seems broken. Checksum does not match.");
        m_progress->SetStatus("ERROR: OS BinFile seems broken. Checksum does not match.");
        return false;
    }
    return false;
}

bool CUpdateEngine::StartUpdate(const uint8_t* data, uint32_t size) {
    m_image = data;
    m_imageSize = size;
    if (!PrepareSend()) {
        return false;
    }
    Tarn::BinFile::CabDirectory directory;
    directory.Parse(m_image, m_imageSize);
    if (!directory.IsValid()) {
        m_progress->SetMessage("ERROR: CAB-file header is invalid.");
        m_progress->SetStatus("ERROR: CAB-file header is invalid.");
        return false;
    }
    m_rebootAttempts = 0;
    RequestVersion();
    return true;
}

bool CUpdateEngine::PrepareSend() {
    if (m_state != State::Idle) {
        m_progress->SetStatus("Cannot process files if not idle.");
        return false;
    }
    if (!m_port->IsConnected()) {
        m_progress->SetStatus(wxString::Format("ERROR: No %s connected.", kProductName));
        return false;
    }
    // A client of an earlier update still points into the send buffer that is about to be replaced.
    m_transfer.reset();
    m_sendBufferSize = m_port->GetPort()->GetMaxMessageSize();
    m_sendBuffer.reset(new uint8_t[m_sendBufferSize]());
    return true;
}

bool CUpdateEngine::Transmit(Tarn::Protocol::CMsgBase& message, State next) {
    Tarn::CBitStreamO out(m_sendBuffer.get(), m_sendBufferSize * 8);
    if (m_sendBuffer == nullptr || message.Encode(out) == 0) {
        OnError(Tarn::Port::PortError{Tarn::Port::kErrSendFailed, 0});
        return false;
    }
    m_state = next;
    Send(out);
    return true;
}

void CUpdateEngine::Request(Tarn::Protocol::CMsgBase& message, State next) {
    if (Transmit(message, next)) {
        StartTimeout(Brok::Port::kReplyTimeoutMs);
    }
}

// Serves both rounds of an update: at its start, and again when the instrument returns from the
// reboot to update mode. OnRpyVersion tells them apart by the image type and m_rebootAttempts.
void CUpdateEngine::RequestVersion() {
    Ctrl::CQryVersion message(this);
    Request(message, State::AwaitVersion);
}

// Uses Transmit rather than Request, so no reply timeout starts: what follows a reboot request is
// a disconnect, which OnInstrumentDisconnected turns into AwaitUpdateMode or AwaitRestart.
void CUpdateEngine::SendReboot(uint32_t imageType, State next) {
    Ctrl::CReqReboot message(this);
    message.imageType = imageType;
    Transmit(message, next);
}

void CUpdateEngine::OnOpen() {
    InstrumentInfo info;
    // Cleared before the lookup, so that the name of an earlier instrument cannot survive when
    // this one has no description.
    m_connectedName.clear();
    if (m_port->GetInstrumentInfo(info)) {
        m_connectedName = info.product;
    }
    OnInstrumentConnected(info.version, info.build);
}

void CUpdateEngine::OnInstrumentConnected(uint16_t version, uint16_t build) {
    switch (m_state) {
    case State::Idle:
        PrepareSend();
        QueryVersionSpec(Ctrl::kImageOS, State::AwaitOSSpec);
        return;
    case State::AwaitUpdateMode:
        RequestVersion();
        return;
    case State::AwaitRestart:
        if (version == m_imageVersion && build == m_imageBuild) {
            m_progress->SetStatus("Update completed successfully.");
            m_state = State::Idle;
            UpdateDone();
            return;
        }
        {
            wxString name = kProductName;
            GetInstrumentName(name);
            Fail(wxString::Format("ERROR: Update seems to have failed. %s has version %d, build %d", name,
                                  static_cast<int>(version), static_cast<int>(build)));
        }
        return;
    case State::Failed:
    case State::AwaitBootSpec:
    case State::AwaitUpdateSpec:
    case State::AwaitOSSpec:
    case State::AwaitTPSpec:
    case State::AwaitVersion:
    case State::RebootingToUpdate:
    case State::AwaitProtocols:
    case State::StartingTransfer:
    case State::Transferring:
    case State::Restarting:
        m_state = State::Failed;
        return;
    }
}

void CUpdateEngine::OnClose() {
    m_progress->SetDetails(wxString());
    OnInstrumentDisconnected();
    // Cleared only after the handler, which falls back on this name.
    m_connectedName.clear();
}

void CUpdateEngine::OnInstrumentDisconnected() {
    // A port may forget the device before it reports the loss: the instrument that left is still named.
    wxString name;
    bool described = GetInstrumentName(name);
    if (!described && !m_connectedName.empty()) {
        name = m_connectedName;
        described = true;
    }
    switch (m_state) {
    case State::Idle:
        if (described) {
            m_progress->SetStatus(wxString::Format("%s disconnected.", name));
        } else {
            m_progress->SetStatus(wxString::Format("Please connect your %s to the USB port.", kProductName));
        }
        m_progress->EnableUpdate(false);
        return;
    case State::Failed:
        m_state = State::Idle;
        return;
    case State::RebootingToUpdate:
        m_progress->SetStatus("Rebooting to update mode...");
        m_state = State::AwaitUpdateMode;
        return;
    case State::Restarting:
        m_progress->SetStatus("Waiting for reboot to complete...");
        m_state = State::AwaitRestart;
        return;
    case State::AwaitBootSpec:
    case State::AwaitUpdateSpec:
    case State::AwaitOSSpec:
    case State::AwaitTPSpec:
    case State::AwaitVersion:
    case State::AwaitUpdateMode:
    case State::AwaitProtocols:
    case State::StartingTransfer:
    case State::Transferring:
    case State::AwaitRestart:
        Fail(described ? wxString::Format("ERROR: Lost contact with %s.", name)
                       : wxString("ERROR: Lost contact with instrument"));
        return;
    }
}

void CUpdateEngine::QueryVersionSpec(int imageType, State next) {
    Ctrl::CQryVersionSpec message(this);
    message.imageType = static_cast<uint32_t>(imageType);
    Request(message, next);
}

void CUpdateEngine::OnRpyVersionSpec(const Ctrl::CRpyVersionSpec& reply) {
    StopTimeout();
    switch (m_state) {
    case State::AwaitOSSpec:
        StoreVersionSpec(reply, Ctrl::kImageOS, Ctrl::kImageBoot);
        return;
    case State::AwaitBootSpec:
        StoreVersionSpec(reply, Ctrl::kImageBoot, Ctrl::kImageUpdate);
        return;
    case State::AwaitUpdateSpec:
        StoreVersionSpec(reply, Ctrl::kImageUpdate, Ctrl::kImageTP);
        return;
    case State::AwaitTPSpec:
        StoreVersionSpec(reply, Ctrl::kImageTP, kNoNextQuery);
        return;
    case State::Idle:
    case State::Failed:
    case State::AwaitVersion:
    case State::AwaitUpdateMode:
    case State::RebootingToUpdate:
    case State::AwaitProtocols:
    case State::StartingTransfer:
    case State::Transferring:
    case State::Restarting:
    case State::AwaitRestart:
        return;
    }
}

void CUpdateEngine::StoreVersionSpec(const Ctrl::CRpyVersionSpec& reply, int index, int next) {
    VersionPair& pair = m_instrumentVersions[static_cast<size_t>(index)];
    if (reply.status == Ctrl::kVersionSpecUnavailable) {
        m_progress->SetMessage("Connected, but unable to get " + ImageTypeName(index) +
                               " version and build.");
        pair = VersionPair{};
    } else {
        pair.version = reply.version;
        pair.build = reply.build;
    }
    switch (next) {
    case kNoNextQuery: {
        m_state = State::Idle;
        ReportInstrumentVersions();
        m_progress->EnableUpdate(true);
        const VersionPair& os = m_instrumentVersions[Ctrl::kImageOS];
        if (os.version != kUnknownVersion && os.build != kUnknownVersion) {
            m_progress->SetMessage(
                wxString::Format("Your current OS is %s.", FormatVersion(os.version, os.build)));
        }
        return;
    }
    case Ctrl::kImageOS:
        QueryVersionSpec(next, State::AwaitOSSpec);
        return;
    case Ctrl::kImageTP:
        QueryVersionSpec(next, State::AwaitTPSpec);
        return;
    case Ctrl::kImageUpdate:
        QueryVersionSpec(next, State::AwaitUpdateSpec);
        return;
    case Ctrl::kImageBoot:
        QueryVersionSpec(next, State::AwaitBootSpec);
        return;
    default:
        return;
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
            // The build is shown here for even versions too, unlike in FormatVersion: 144 and 2808
            // give v1.44 b2808.
            line += wxString::Format("v%.02f b%d", pair.version / kVersionScale, pair.build);
        }
        if (i + 1 < count) {
            line += ", ";
        }
    }
    m_progress->SetDetails(line);
}

void CUpdateEngine::OnRpyVersion(const Ctrl::CRpyVersion& reply) {
    StopTimeout();
    switch (m_state) {
    case State::AwaitVersion:
        break;
    case State::Idle:
    case State::Failed:
    case State::AwaitBootSpec:
    case State::AwaitUpdateSpec:
    case State::AwaitOSSpec:
    case State::AwaitTPSpec:
    case State::AwaitUpdateMode:
    case State::RebootingToUpdate:
    case State::AwaitProtocols:
    case State::StartingTransfer:
    case State::Transferring:
    case State::Restarting:
    case State::AwaitRestart:
        Unexpected("CRpyVersion message");
        return;
    }
    if (reply.imageType == Ctrl::kImageUpdate) {
        Ctrl::CQryProtocol message(this);
        Request(message, State::AwaitProtocols);
        return;
    }
    if (m_rebootAttempts != 0) {
        Fail("ERROR: Synth is still not in update mode after reboot.");
        return;
    }
    SendReboot(Ctrl::kImageUpdate, State::RebootingToUpdate);
    ++m_rebootAttempts;
}

void CUpdateEngine::OnRpyProtocol(const Ctrl::CRpyProtocol& reply) {
    StopTimeout();
    switch (m_state) {
    case State::AwaitProtocols:
        break;
    case State::Idle:
    case State::Failed:
    case State::AwaitBootSpec:
    case State::AwaitUpdateSpec:
    case State::AwaitOSSpec:
    case State::AwaitTPSpec:
    case State::AwaitVersion:
    case State::AwaitUpdateMode:
    case State::RebootingToUpdate:
    case State::StartingTransfer:
    case State::Transferring:
    case State::Restarting:
    case State::AwaitRestart:
        Unexpected("CRpyProtocol message");
        return;
    }
    if (!reply.supported[kImageTransferProtocol]) {
        Fail("ERROR: Instrument does not support IT-protocol.");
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
    m_state = State::Transferring;
    m_transfer->TransferImage(m_image, m_imageSize);
}

void CUpdateEngine::ITProtocolFinished(bool succeeded) {
    switch (m_state) {
    case State::Transferring:
        break;
    case State::Idle:
    case State::Failed:
    case State::AwaitBootSpec:
    case State::AwaitUpdateSpec:
    case State::AwaitOSSpec:
    case State::AwaitTPSpec:
    case State::AwaitVersion:
    case State::AwaitUpdateMode:
    case State::RebootingToUpdate:
    case State::AwaitProtocols:
    case State::StartingTransfer:
    case State::Restarting:
    case State::AwaitRestart:
        Unexpected("ITProtocolFinished");
        return;
    }
    if (!succeeded) {
        m_state = State::Failed;
        return;
    }
    m_progress->SetStatus("Restarting...");
    SendReboot(Ctrl::kImageOS, State::Restarting);
}

// Concerns the version, version spec and protocol queries, which go out through Request; reboot
// requests do not start this timer.
void CUpdateEngine::OnTimeout() {
    Fail("ERROR: Timeout: No reply from synth");
}

void CUpdateEngine::OnError(const Tarn::Port::PortError& error) {
    const bool readFailure = error.code == kBulkReadFailed || error.code == kEventReadFailed;
    switch (m_state) {
    case State::Idle:
    case State::Failed:
    case State::RebootingToUpdate:
    case State::Restarting:
        if (readFailure) {
            return;
        }
        break;
    case State::AwaitBootSpec:
    case State::AwaitUpdateSpec:
    case State::AwaitOSSpec:
    case State::AwaitTPSpec:
    case State::AwaitVersion:
    case State::AwaitUpdateMode:
    case State::AwaitProtocols:
    case State::StartingTransfer:
    case State::Transferring:
    case State::AwaitRestart:
        break;
    }
    Fail(wxString::Format("CtrlProtocol::OnError %d (%s)", static_cast<int>(error.code),
                          wxString::FromUTF8(GetErrorText(error))));
}
