#include "ITProtocol.h"

#include <tarn/BinFile.h>

#include <algorithm>
#include <cmath>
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
    : CITBase(port, static_cast<uint32_t>(itVersion)), m_progress(progress), m_finish(finish), m_port(port),
      m_sendBuffer(sendBuffer), m_sendBufferSize(sendBufferSize), m_useDisplay(useDisplay) {
    // A buffer too small for even the frame overhead carries no data at all (block size 0) rather
    // than a wrapped-around size.
    const uint32_t overhead = m_port->GetHeaderSize() + m_port->GetTrailerSize() + kXfrDataLengthField;
    const uint32_t room = m_sendBufferSize > overhead ? m_sendBufferSize - overhead : 0;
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

bool CITProtocol::Transmit(Tarn::Protocol::CMsgBase& message, State next) {
    Tarn::CBitStreamO out(m_sendBuffer, m_sendBufferSize * 8);
    if (message.Encode(out) == 0) {
        OnError(Tarn::Port::PortError{Tarn::Port::kErrSendFailed, 0});
        return false;
    }
    m_state = next;
    Send(out);
    return true;
}

void CITProtocol::Request(Tarn::Protocol::CMsgBase& message, State next) {
    if (Transmit(message, next)) {
        StartTimeout(Brok::Port::kReplyTimeoutMs);
    }
}

void CITProtocol::Fail(const wxString& status) {
    m_progress->SetStatus(status);
    m_state = State::Failed;
}

void CITProtocol::Unexpected(const char* what) {
    Fail(wxString::Format("Unexpected %s. State seems broken (%d).", what, static_cast<int>(m_state)));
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
    IT::CReqErase message(this);
    message.target = IT::kTargetUpdateArea;
    message.reserved = 0;
    message.sector = m_sectorIndex;
    Tarn::CBitStreamO out(m_sendBuffer, m_sendBufferSize * 8);
    if (message.Encode(out) == 0) {
        OnError(Tarn::Port::PortError{Tarn::Port::kErrSendFailed, 0});
        return;
    }
    m_progress->SetStatus("Freeing space for update...");
    m_progress->SetProgress(0);
    m_state = State::AwaitErase;
    Send(out);
    StartTimeout(Brok::Port::kReplyTimeoutMs);
}

void CITProtocol::SendNextErase() {
    IT::CReqErase message(this);
    message.target = IT::kTargetUpdateArea;
    message.reserved = 0;
    message.sector = m_sectorIndex;
    Request(message, State::AwaitErase);
}

void CITProtocol::SendUpdateBegin() {
    m_progress->SetStatus("Sending update...");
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
    Tarn::CBitStreamO out(m_sendBuffer, m_sendBufferSize * 8);
    if (message.Encode(out) == 0) {
        OnError(Tarn::Port::PortError{Tarn::Port::kErrSendFailed, 0});
        return;
    }
    m_imageChecksum += Tarn::BinFile::ByteSum16(m_blockBuffer.get(), n, 0);
    m_imageOffset += n;
    m_imageRemaining -= n;
    m_state = State::AwaitXfrData;
    Send(out);
    StartTimeout(Brok::Port::kReplyTimeoutMs);
}

void CITProtocol::OnInfoRecevied(bool, unsigned count, const Tarn::Protocol::UI::InfoEntry* entries) {
    m_displayHasText = false;
    for (unsigned i = 0; i < count; ++i) {
        if (entries[i].values[0] == kTextElement) {
            m_displayHasText = true;
            break;
        }
    }
    switch (m_state) {
    case State::DisplayBeforeInfo:
        StopTimeout();
        if (m_display->SendReqBegin() != UI::kRequestSent) {
            AfterUIBegin(true);
            return;
        }
        StartTimeout(Brok::Port::kReplyTimeoutMs);
        return;
    case State::Created:
    case State::Done:
    case State::Failed:
    case State::DisplayProgressBlock:
    case State::DisplayTextErasing:
    case State::DisplayProgressFirstErase:
    case State::DisplayProgressErase:
    case State::DisplayTextReceiving:
    case State::AwaitInfo:
    case State::AwaitErase:
    case State::AwaitXfrBegin:
    case State::AwaitXfrData:
    case State::AwaitXfrEnd:
        Unexpected("OnInfoRecevied");
        return;
    }
}

void CITProtocol::AfterUIBegin(bool) {
    switch (m_state) {
    case State::DisplayBeforeInfo:
        StopTimeout();
        SendQryInfo();
        return;
    case State::Created:
    case State::Done:
    case State::Failed:
    case State::DisplayProgressBlock:
    case State::DisplayTextErasing:
    case State::DisplayProgressFirstErase:
    case State::DisplayProgressErase:
    case State::DisplayTextReceiving:
    case State::AwaitInfo:
    case State::AwaitErase:
    case State::AwaitXfrBegin:
    case State::AwaitXfrData:
    case State::AwaitXfrEnd:
        Unexpected("AfterUIBegin");
        return;
    }
}

void CITProtocol::AfterUIEnd(bool) {
    StopTimeout();
    Finish();
}

void CITProtocol::OnRpyInfo(const IT::CRpyInfo& reply) {
    StopTimeout();
    switch (m_state) {
    case State::AwaitInfo:
        break;
    case State::Created:
    case State::Done:
    case State::Failed:
    case State::DisplayBeforeInfo:
    case State::DisplayProgressBlock:
    case State::DisplayTextErasing:
    case State::DisplayProgressFirstErase:
    case State::DisplayProgressErase:
    case State::DisplayTextReceiving:
    case State::AwaitErase:
    case State::AwaitXfrBegin:
    case State::AwaitXfrData:
    case State::AwaitXfrEnd:
        Unexpected("CRpyInfo message");
        return;
    }
    // A count above the table's size was stored without its entries being read: nothing to trust.
    const IT::MemoryBlock& area = reply.blocks[0];
    if (area.count < 1 || area.count > IT::kMaxInfoEntries) {
        m_state = State::Failed;
        return;
    }
    const IT::MemoryRegion& region = area.entries[0];
    m_flashBase = region.address;
    m_sectorIndex = 0;
    // An area of sector size 0 holds nothing; the division would have no meaningful result.
    const double sectors =
        region.sectorSize == 0 ? HUGE_VAL : std::ceil(static_cast<double>(m_imageSize) / region.sectorSize);
    if (sectors > region.sectorCount) {
        m_state = State::Failed;
        const uint32_t areaBytes = region.sectorCount * region.sectorSize;
        m_progress->SetMessage(wxString::Format("Error: File is too big! Memory is only %d KB.",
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
    switch (m_state) {
    case State::DisplayTextErasing:
        m_state = State::DisplayProgressFirstErase;
        m_display->SendReqProgress(0);
        AfterUIProgress();
        return;
    case State::DisplayTextReceiving:
        SendUpdateBegin();
        return;
    case State::Created:
    case State::Done:
    case State::Failed:
    case State::DisplayBeforeInfo:
    case State::DisplayProgressBlock:
    case State::DisplayProgressFirstErase:
    case State::DisplayProgressErase:
    case State::AwaitInfo:
    case State::AwaitErase:
    case State::AwaitXfrBegin:
    case State::AwaitXfrData:
    case State::AwaitXfrEnd:
        Unexpected("AfterUIText");
        return;
    }
}

void CITProtocol::AfterUIProgress() {
    switch (m_state) {
    case State::DisplayProgressBlock:
        SendNextBlock();
        return;
    case State::DisplayProgressFirstErase:
        SendFirstErase();
        return;
    case State::DisplayProgressErase:
        SendNextErase();
        return;
    case State::Created:
    case State::Done:
    case State::Failed:
    case State::DisplayBeforeInfo:
    case State::DisplayTextErasing:
    case State::DisplayTextReceiving:
    case State::AwaitInfo:
    case State::AwaitErase:
    case State::AwaitXfrBegin:
    case State::AwaitXfrData:
    case State::AwaitXfrEnd:
        Fail("ERROR: Progress sending failed");
        return;
    }
}

void CITProtocol::OnAckErase(const IT::CAckErase& ack) {
    StopTimeout();
    switch (m_state) {
    case State::AwaitErase:
        break;
    case State::Created:
    case State::Done:
    case State::Failed:
    case State::DisplayBeforeInfo:
    case State::DisplayProgressBlock:
    case State::DisplayTextErasing:
    case State::DisplayProgressFirstErase:
    case State::DisplayProgressErase:
    case State::DisplayTextReceiving:
    case State::AwaitInfo:
    case State::AwaitXfrBegin:
    case State::AwaitXfrData:
    case State::AwaitXfrEnd:
        Unexpected("CAckErase message");
        return;
    }
    if (ack.result != IT::kResultOk) {
        m_progress->SetMessage(wxString::Format("Erase sector %d failed", static_cast<int>(m_sectorIndex)));
        m_state = State::Failed;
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
    StopTimeout();
    switch (m_state) {
    case State::AwaitXfrBegin:
        break;
    case State::Created:
    case State::Done:
    case State::Failed:
    case State::DisplayBeforeInfo:
    case State::DisplayProgressBlock:
    case State::DisplayTextErasing:
    case State::DisplayProgressFirstErase:
    case State::DisplayProgressErase:
    case State::DisplayTextReceiving:
    case State::AwaitInfo:
    case State::AwaitErase:
    case State::AwaitXfrData:
    case State::AwaitXfrEnd:
        Unexpected("CAckXfrBegin message");
        return;
    }
    if (ack.result != IT::kResultOk) {
        Fail("ERROR: Unable to initiate data transfer.");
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
    StopTimeout();
    switch (m_state) {
    case State::AwaitXfrData:
        break;
    case State::Created:
    case State::Done:
    case State::Failed:
    case State::DisplayBeforeInfo:
    case State::DisplayProgressBlock:
    case State::DisplayTextErasing:
    case State::DisplayProgressFirstErase:
    case State::DisplayProgressErase:
    case State::DisplayTextReceiving:
    case State::AwaitInfo:
    case State::AwaitErase:
    case State::AwaitXfrBegin:
    case State::AwaitXfrEnd:
        Unexpected("CAckXfrData message");
        return;
    }
    if (ack.result != IT::kResultOk) {
        // The instrument kept the data out of its update area: the update cannot complete, so say so
        // instead of leaving "Sending update..." on screen.
        Fail("ERROR: Data transfer failed.");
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
    StopTimeout();
    switch (m_state) {
    case State::AwaitXfrEnd:
        break;
    case State::Created:
    case State::Done:
    case State::Failed:
    case State::DisplayBeforeInfo:
    case State::DisplayProgressBlock:
    case State::DisplayTextErasing:
    case State::DisplayProgressFirstErase:
    case State::DisplayProgressErase:
    case State::DisplayTextReceiving:
    case State::AwaitInfo:
    case State::AwaitErase:
    case State::AwaitXfrBegin:
    case State::AwaitXfrData:
        Unexpected("CAckXfrEnd message");
        return;
    }
    if (ack.result != IT::kResultOk) {
        // The instrument did not accept the transferred image (checksum or length): report it rather
        // than stall silently.
        Fail("ERROR: Unable to complete data transfer.");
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
        StartTimeout(Brok::Port::kReplyTimeoutMs);
        return;
    }
    Finish();
}

void CITProtocol::Finish() {
    m_finish->ITProtocolFinished(m_succeeded);
}

void CITProtocol::OnTimeout() {
    m_state = State::Failed;
    m_succeeded = false;
    m_progress->SetStatus("ERROR: Timeout: No reply from synth");
}

void CITProtocol::OnError(const Tarn::Port::PortError& error) {
    switch (m_state) {
    case State::Done:
        return;
    case State::Created:
    case State::Failed:
    case State::DisplayBeforeInfo:
    case State::DisplayProgressBlock:
    case State::DisplayTextErasing:
    case State::DisplayProgressFirstErase:
    case State::DisplayProgressErase:
    case State::DisplayTextReceiving:
    case State::AwaitInfo:
    case State::AwaitErase:
    case State::AwaitXfrBegin:
    case State::AwaitXfrData:
    case State::AwaitXfrEnd:
        Fail(wxString::Format("CITProtocol::OnError %d (%s)", static_cast<int>(error.code),
                              wxString::FromUTF8(GetErrorText(error))));
        return;
    }
}
