/*
 * Runs a request-and-reply exchange over a port. Info, begin and end requests are accepted only in
 * Ready; each moves to its own waiting state and starts a timeout, and the awaited reply stops the
 * timer and calls the finish interface. Text and progress messages expect no reply, but need the
 * entries of an earlier info reply. A timeout, or a port error outside Ready, leads to Failed.
 */
#include "brok/Protocol/UI/UIProtocol.h"

#include <algorithm>
#include <wx/strconv.h>

namespace Brok {
namespace Protocol {
namespace UI {

namespace Msg = Tarn::Protocol::UI;

namespace {
// CReqProgress asks for the alternative progress form when the first entry's mode value exceeds this.
constexpr uint32_t kPlainProgressMode = 1;
} // namespace

CUIProtocol::CUIProtocol(Tarn::Port::CPortBase* port, IUIFinish* finish)
    : CUIBase(port), m_buffer(new uint8_t[kBufferSize]()), m_finish(finish), m_port(port) {
    m_port->RegisterProtocol(this);
}

CUIProtocol::~CUIProtocol() {
    m_port->UnregisterProtocol(this);
}

bool CUIProtocol::IsReady() const {
    return m_state == State::Ready;
}

bool CUIProtocol::AcceptReply(State awaited) {
    StopTimeout();
    return m_state == awaited;
}

void CUIProtocol::Transmit(Tarn::Protocol::CMsgBase& message) {
    // All messages are encoded into the same buffer, whose capacity is given to the bit stream in
    // bits.
    Tarn::CBitStreamO out(m_buffer.get(), static_cast<uint32_t>(m_bufferSize * 8));
    message.Encode(out);
    Send(out);
}

int CUIProtocol::Request(Tarn::Protocol::CMsgBase& message, State awaiting) {
    if (!IsReady()) {
        return kRequestNotReady;
    }
    // The state changes before the send so that an OnError raised during it finds a request
    // outstanding; in Ready it would be ignored.
    m_state = awaiting;
    Transmit(message);
    StartTimeout(Brok::Port::kReplyTimeoutMs);
    return kRequestSent;
}

int CUIProtocol::SendQryInfo() {
    Msg::CQryInfo message(this);
    return Request(message, State::AwaitInfo);
}

int CUIProtocol::SendReqBegin() {
    Msg::CReqBegin message(this);
    return Request(message, State::AwaitBegin);
}

int CUIProtocol::SendReqEnd() {
    Msg::CReqEnd message(this);
    return Request(message, State::AwaitEnd);
}

int CUIProtocol::SendReqText(const wxString& text) {
    if (!IsReady()) {
        return kRequestNotReady;
    }
    if (m_infoCount == 0) {
        return kRequestNoInfo;
    }
    Msg::CReqText message(this);
    const wxScopedCharBuffer narrow = text.mb_str(wxConvLibc);
    // Text longer than kMaxTextLength bytes is cut, and a conversion that yields no data is sent
    // as empty text.
    const size_t length =
        narrow.data() == nullptr ? 0 : std::min<size_t>(narrow.length(), Msg::kMaxTextLength);
    message.SetText(length == 0 ? "" : narrow.data(), length);
    Transmit(message);
    return kRequestSent;
}

int CUIProtocol::SendReqProgress(int value) {
    if (!IsReady()) {
        return kRequestNotReady;
    }
    if (m_infoCount == 0) {
        return kRequestNoInfo;
    }
    Msg::CReqProgress message(this);
    message.values[0] = 0;
    // The first info entry picks the form: a mode of 0 or 1 gives 0 here, and 2 gives 1.
    message.values[Msg::kProgressModeIndex] =
        m_infoEntries[0].values[Msg::kInfoModeIndex] > kPlainProgressMode ? 1 : 0;
    message.values[2] = 0;
    message.values[Msg::kProgressPercentIndex] = static_cast<uint32_t>(value);
    Transmit(message);
    return kRequestSent;
}

void CUIProtocol::OnAckBegin(const Msg::CAckBegin& msg) {
    if (!AcceptReply(State::AwaitBegin)) {
        return;
    }
    // Ready is set before the callback, so AfterUIBegin may issue the next request at once. A
    // refused begin also returns to Ready, unlike a refused end.
    m_state = State::Ready;
    m_finish->AfterUIBegin(msg.result != Msg::kResultOk);
}

void CUIProtocol::OnAckEnd(const Msg::CAckEnd& msg) {
    if (!AcceptReply(State::AwaitEnd)) {
        return;
    }
    const bool failed = msg.result != Msg::kResultOk;
    m_state = failed ? State::Failed : State::Ready;
    m_finish->AfterUIEnd(failed);
}

void CUIProtocol::OnRpyInfo(const Msg::CRpyInfo& msg) {
    if (!AcceptReply(State::AwaitInfo)) {
        return;
    }
    if (msg.result != Msg::kResultOk) {
        m_finish->OnInfoRecevied(true, 0, m_infoEntries);
        return;
    }
    // The count comes from the message, so it is limited before the copy to keep within
    // m_infoEntries.
    m_infoCount = std::min(msg.count, Msg::kMaxInfoEntries);
    std::copy(msg.entries, msg.entries + m_infoCount, m_infoEntries);
    m_state = State::Ready;
    m_finish->OnInfoRecevied(false, m_infoCount, m_infoEntries);
}

void CUIProtocol::OnError(const Tarn::Port::PortError&) {
    // With no request outstanding an error of the port costs this client nothing.
    if (!IsReady()) {
        m_state = State::Failed;
    }
}

void CUIProtocol::OnTimeout() {
    m_state = State::Failed;
}

} // namespace UI
} // namespace Protocol
} // namespace Brok
