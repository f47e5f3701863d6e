#include "engine/ITProtocol.h"

#include <tarn/BinFile.h>

#include <algorithm>
#include <cmath>
#include <wx/translation.h>
#include <wx/utils.h>

namespace IT = Tarn::Protocol::IT;
namespace UI = Brok::Protocol::UI;

namespace {
// Share of the progress bar for erasing (0 ... 30) and for the data (30 ... 100).
constexpr double kErasePercentSpan = 30.0;
constexpr double kDataPercentStart = 30.0;
constexpr double kDataPercentSpan = 70.0;
// What the host shows once every sector is erased.
constexpr int kErasedPercent = 50;
// Bytes of the length field that precedes the data of CReqXfrData.
constexpr uint32_t kXfrDataLengthField = 4;
// A display info entry whose first value is this is a text element.
constexpr uint32_t kTextElement = 0;
constexpr unsigned kKilobyteShift = 10;
} // namespace

CITProtocol::CITProtocol(Tarn::Port::CPortBase* port, IITFinish* finish, IProgress* progress,
                         uint8_t* sendBuffer, uint32_t sendBufferSize, bool useDisplay, int itVersion)
    : CProtocolClient(progress, State::Created, port, static_cast<uint32_t>(itVersion)), m_finish(finish),
      m_port(port), m_useDisplay(useDisplay) {
    SetSendBuffer(sendBuffer, sendBufferSize);
    // A buffer too small for even the frame overhead carries no data at all (block size 0) rather
    // than a wrapped-around size.
    const uint32_t overhead = m_port->GetHeaderSize() + m_port->GetTrailerSize() + kXfrDataLengthField;
    const uint32_t room = sendBufferSize > overhead ? sendBufferSize - overhead : 0;
    m_blockSize = std::min(room, kMaxBlockSize);
    m_blockBuffer.reset(new uint8_t[std::max<uint32_t>(m_blockSize, 1)]);
}

CITProtocol::~CITProtocol() {
    m_port->UnregisterProtocol(this);
}

bool CITProtocol::TransferImage(const uint8_t* data, uint32_t size) {
    m_succeeded = false;
    m_imageData = data;
    m_imageSize = size;
    if (m_useDisplay) {
        m_state = State::DisplayBeforeInfo;
        StartDisplay();
    } else {
        SendQryInfo();
    }
    return true;
}

int CITProtocol::ErasePercent() const {
    return static_cast<int>(static_cast<double>(m_sectorIndex) / m_sectorsToErase * kErasePercentSpan);
}

int CITProtocol::DataPercent() const {
    if (m_imageSize == 0) {
        return static_cast<int>(kDataPercentStart + kDataPercentSpan);
    }
    return static_cast<int>(static_cast<double>(m_imageSize - m_imageRemaining) / m_imageSize *
                                kDataPercentSpan +
                            kDataPercentStart);
}

// The display client reports nothing when one of its requests goes unanswered, so every wait for one of
// its callbacks is guarded by this client's own reply timeout.
void CITProtocol::StartDisplay() {
    m_display.reset();
    m_display = std::make_unique<UI::CUIProtocol>(m_port, this);
    m_display->SendQryInfo();
    StartTimeout(Brok::Port::kReplyTimeoutMs);
}

void CITProtocol::SendQryInfo() {
    IT::CQryInfo message(this);
    Request(message, State::AwaitInfo);
}

void CITProtocol::SendFirstErase() {
    SendErase(true);
}

void CITProtocol::SendErase(bool first) {
    IT::CReqErase message(this);
    message.target = IT::kTargetUpdateArea;
    message.reserved = 0;
    message.sector = m_sectorIndex;
    Request(message, State::AwaitErase, [this, first] {
        if (first) {
            m_progress->SetStatus(wxTRANSLATE("Freeing space for update..."));
            m_progress->SetProgress(0);
        }
    });
}

void CITProtocol::SendNextErase() {
    SendErase(false);
}

void CITProtocol::SendUpdateBegin() {
    m_progress->SetStatus(wxTRANSLATE("Sending update..."));
    m_succeeded = false;
    m_imageChecksum = 0;
    m_imageRemaining = m_imageSize;
    m_imageOffset = 0;
    IT::CReqXfrBegin message(this);
    message.target = IT::kTargetUpdateArea;
    message.reserved = 0;
    message.address = m_flashBase;
    message.size = m_imageSize;
    Request(message, State::AwaitXfrBegin);
}

void CITProtocol::SendNextBlock() {
    if (m_imageRemaining == 0) {
        IT::CReqXfrEnd message(this);
        message.checksum = static_cast<uint16_t>(m_imageChecksum & 0xFFFF);
        Request(message, State::AwaitXfrEnd);
        return;
    }
    if (m_blockSize == 0) {
        // The instrument's largest frame leaves no room for data: the image can never be sent.
        OnError(Tarn::Port::PortError{Tarn::Port::kErrSendFailed, 0});
        return;
    }
    const uint32_t n = std::min(m_blockSize, m_imageRemaining);
    std::copy(m_imageData + m_imageOffset, m_imageData + m_imageOffset + n, m_blockBuffer.get());
    IT::CReqXfrData message(this);
    message.length = n;
    message.data = m_blockBuffer.get();
    Request(message, State::AwaitXfrData, [this, n] {
        m_imageChecksum += Tarn::BinFile::ByteSum16(m_blockBuffer.get(), n, 0);
        m_imageOffset += n;
        m_imageRemaining -= n;
    });
}

void CITProtocol::OnInfoRecevied(bool, unsigned count, const Tarn::Protocol::UI::InfoEntry* entries) {
    if (!Accept({State::DisplayBeforeInfo}, "OnInfoRecevied")) {
        return;
    }
    m_displayHasText = false;
    for (unsigned i = 0; i < count; ++i) {
        if (entries[i].values[0] == kTextElement) {
            m_displayHasText = true;
            break;
        }
    }
    StopTimeout();
    if (m_display->SendReqBegin() != UI::kRequestSent) {
        AfterUIBegin(true);
        return;
    }
    StartTimeout(Brok::Port::kReplyTimeoutMs);
}

void CITProtocol::AfterUIBegin(bool) {
    if (!Accept({State::DisplayBeforeInfo}, "AfterUIBegin")) {
        return;
    }
    StopTimeout();
    SendQryInfo();
}

void CITProtocol::AfterUIEnd(bool) {
    StopTimeout();
    Finish();
}

void CITProtocol::OnRpyInfo(const IT::CRpyInfo& reply) {
    if (!AcceptReply({State::AwaitInfo}, "CRpyInfo message")) {
        return;
    }
    // A count above the table's size was stored without its entries being read: nothing to trust.
    const IT::MemoryBlock& area = reply.blocks[0];
    if (area.count < 1 || area.count > IT::kMaxInfoEntries) {
        EnterFailed(UpdateFailure{FailureReason::BadAreaInfo, 0, wxString()});
        return;
    }
    const IT::MemoryRegion& region = area.entries[0];
    m_flashBase = region.address;
    m_sectorIndex = 0;
    // An area of sector size 0 holds nothing; the division would have no meaningful result.
    const double sectors =
        region.sectorSize == 0 ? HUGE_VAL : std::ceil(static_cast<double>(m_imageSize) / region.sectorSize);
    if (sectors > region.sectorCount) {
        const uint32_t areaBytes = region.sectorCount * region.sectorSize;
        FailWithMessage(FailureReason::ImageTooBig,
                        wxString::Format(wxTRANSLATE("Error: File is too big! Memory is only %d KB."),
                                         static_cast<int>(areaBytes >> kKilobyteShift)));
        return;
    }
    m_sectorsToErase = static_cast<uint32_t>(sectors);
    if (!m_useDisplay) {
        SendFirstErase();
    } else if (m_displayHasText) {
        m_state = State::DisplayTextErasing;
        m_display->SendReqText("Erasing...");
        AfterUIText();
    } else {
        m_state = State::DisplayProgressFirstErase;
        m_display->SendReqProgress(0);
        AfterUIProgress();
    }
}

void CITProtocol::AfterUIText() {
    if (!Accept({State::DisplayTextErasing, State::DisplayTextReceiving}, "AfterUIText")) {
        return;
    }
    if (m_state == State::DisplayTextReceiving) {
        SendUpdateBegin();
        return;
    }
    m_state = State::DisplayProgressFirstErase;
    m_display->SendReqProgress(0);
    AfterUIProgress();
}

void CITProtocol::AfterUIProgress() {
    if (!IsIn({State::DisplayProgressBlock, State::DisplayProgressFirstErase, State::DisplayProgressErase})) {
        Fail(FailureReason::DisplayFailed, wxTRANSLATE("ERROR: Progress sending failed"));
        return;
    }
    if (m_state == State::DisplayProgressBlock) {
        SendNextBlock();
    } else if (m_state == State::DisplayProgressFirstErase) {
        SendFirstErase();
    } else {
        SendNextErase();
    }
}

void CITProtocol::OnAckErase(const IT::CAckErase& ack) {
    if (!AcceptReply({State::AwaitErase}, "CAckErase message")) {
        return;
    }
    if (ack.result != IT::kResultOk) {
        FailWithMessage(FailureReason::EraseRefused, wxString::Format(wxTRANSLATE("Erase sector %d failed"),
                                                                      static_cast<int>(m_sectorIndex)));
        return;
    }
    ++m_sectorIndex;
    if (m_sectorIndex < m_sectorsToErase) {
        const int percent = ErasePercent();
        m_progress->SetProgress(percent);
        if (m_useDisplay) {
            m_state = State::DisplayProgressErase;
            m_display->SendReqProgress(percent);
            AfterUIProgress();
        } else {
            SendNextErase();
        }
        return;
    }
    m_progress->SetProgress(kErasedPercent);
    wxMilliSleep(kAfterEraseMs);
    if (m_useDisplay && m_displayHasText) {
        m_state = State::DisplayTextReceiving;
        m_display->SendReqText("Receiving...");
        AfterUIText();
    } else {
        SendUpdateBegin();
    }
}

void CITProtocol::OnAckXfrBegin(const IT::CAckXfrBegin& ack) {
    if (!AcceptReply({State::AwaitXfrBegin}, "CAckXfrBegin message")) {
        return;
    }
    if (ack.result != IT::kResultOk) {
        Fail(FailureReason::TransferBeginRefused, wxTRANSLATE("ERROR: Unable to initiate data transfer."));
        return;
    }
    // The first block leaves through the same path as every later one.
    m_state = State::AwaitXfrData;
    IT::CAckXfrData first(this);
    first.result = IT::kResultOk;
    StartTimeout(Brok::Port::kReplyTimeoutMs);
    OnAckXfrData(first);
}

void CITProtocol::OnAckXfrData(const IT::CAckXfrData& ack) {
    if (!AcceptReply({State::AwaitXfrData}, "CAckXfrData message")) {
        return;
    }
    if (ack.result != IT::kResultOk) {
        // The instrument kept the data out of its update area: the update cannot complete, so say so
        // instead of leaving "Sending update..." on screen.
        Fail(FailureReason::DataRefused, wxTRANSLATE("ERROR: Data transfer failed."));
        return;
    }
    const int percent = DataPercent();
    m_progress->SetProgress(percent);
    if (m_useDisplay) {
        m_state = State::DisplayProgressBlock;
        m_display->SendReqProgress(percent);
        AfterUIProgress();
    } else {
        SendNextBlock();
    }
}

void CITProtocol::OnAckXfrEnd(const IT::CAckXfrEnd& ack) {
    if (!AcceptReply({State::AwaitXfrEnd}, "CAckXfrEnd message")) {
        return;
    }
    if (ack.result != IT::kResultOk) {
        // The instrument did not accept the transferred image (checksum or length): report it rather
        // than stall silently.
        Fail(FailureReason::TransferEndRefused, wxTRANSLATE("ERROR: Unable to complete data transfer."));
        return;
    }
    m_state = State::Done;
    m_succeeded = true;
    if (m_useDisplay) {
        FinishWithDisplay();
    } else {
        Finish();
    }
}

void CITProtocol::OnAckReset(const IT::CAckReset&) {
    StopTimeout();
}

void CITProtocol::FinishWithDisplay() {
    if (m_display->SendReqEnd() == UI::kRequestSent) {
        StartTimeout(kDisplayEndTimeoutMs);
        return;
    }
    Finish();
}

void CITProtocol::Finish() {
    if (m_ownerTold) {
        return;
    }
    m_ownerTold = true;
    m_finish->ITProtocolFinished(m_succeeded);
}

void CITProtocol::AfterFailure() {
    m_succeeded = false;
    Finish();
}

void CITProtocol::Abandon() {
    StopTimeout();
    m_display.reset();
    // The owner knows why: it is not told again.
    m_ownerTold = true;
    EnterFailed(UpdateFailure{FailureReason::InstrumentLost, 0, wxString()});
}

void CITProtocol::OnTimeout() {
    if (m_state == State::Done) {
        // The image is in; only the display did not answer the end of its session. It is let go (its
        // own timer with it) and the update goes on.
        m_display.reset();
        Finish();
        return;
    }
    Fail(FailureReason::NoReply, wxTRANSLATE("ERROR: Timeout: No reply from synth"));
}

void CITProtocol::OnError(const Tarn::Port::PortError& error) {
    // Once the transfer is complete the instrument may leave the bus: its errors no longer matter.
    if (m_state == State::Done) {
        return;
    }
    if (m_state != State::Failed) {
        m_failedOnPortError = true;
    }
    FailOnPortError("CITProtocol", error);
}
