// The client side of the display protocol: asks what display the instrument has, claims and releases
// it, and shows text and progress on it.
#pragma once

#include "brok/Port/TimeoutHandler.h"
#include "brok/Protocol/UI/UIFinish.h"

#include <tarn/Port.h>
#include <tarn/Protocol/UI/UIMessages.h>

#include <cstdint>
#include <memory>
#include <wx/string.h>

namespace Brok {
namespace Protocol {
namespace UI {

// Results of the request operations.
constexpr int kRequestSent = 0;     // handed to the port
constexpr int kRequestNotReady = 2; // the client is not Ready
constexpr int kRequestNoInfo = 3;   // no display information known yet

// Registers itself on the port at construction and unregisters at destruction. GUI thread only.
class CUIProtocol : public Tarn::Protocol::UI::CUIBase, public Brok::Port::CTimeoutHandler {
public:
    // The numbers are fixed.
    enum class State : int32_t {
        Ready = 1,      // no request outstanding; new requests accepted
        AwaitInfo = 2,  // CQryInfo sent
        AwaitBegin = 3, // CReqBegin sent
        AwaitEnd = 4,   // CReqEnd sent
        Failed = 5,     // timed out, port error or refused end: every request is refused from now on
    };

    static constexpr uint64_t kBufferSize = 4096;

    CUIProtocol(Tarn::Port::CPortBase* port, IUIFinish* finish);
    ~CUIProtocol() override;

    // Each returns kRequestSent, kRequestNotReady or kRequestNoInfo (text and progress only).
    int SendQryInfo();
    int SendReqBegin();
    int SendReqEnd();
    // The text in the system's narrow encoding, cut to 32 bytes; no reply is awaited.
    int SendReqText(const wxString& text);
    // value: the percentage to show; no reply is awaited.
    int SendReqProgress(int value);

    State GetState() const { return m_state; }
    uint32_t GetInfoCount() const { return m_infoCount; }
    const Tarn::Protocol::UI::InfoEntry* GetInfoEntries() const { return m_infoEntries; }

    // CProtocolBase
    void OnError(const Tarn::Port::PortError& error) override;

    // CUIBase: the instrument's side of the protocol is never received by the tool.
    void OnReqProgress(const Tarn::Protocol::UI::CReqProgress&) override {}
    void OnReqText(const Tarn::Protocol::UI::CReqText&) override {}
    void OnQryInfo(const Tarn::Protocol::UI::CQryInfo&) override {}
    void OnReqEnd(const Tarn::Protocol::UI::CReqEnd&) override {}
    void OnReqBegin(const Tarn::Protocol::UI::CReqBegin&) override {}
    void OnRpyInfo(const Tarn::Protocol::UI::CRpyInfo& msg) override;
    void OnAckEnd(const Tarn::Protocol::UI::CAckEnd& msg) override;
    void OnAckBegin(const Tarn::Protocol::UI::CAckBegin& msg) override;

    // CTimeoutHandler
    void OnTimeout() override;

private:
    // Encodes the message into the output buffer and hands it to the port.
    void Transmit(Tarn::Protocol::CMsgBase& message);
    // A request with a reply: new state, send, start the reply timeout.
    int Request(Tarn::Protocol::CMsgBase& message, State awaiting);
    bool IsReady() const;
    // The first line of a reply's handler: stops the reply timeout, whatever the state, and tells
    // whether the reply is the one awaited; any other is dropped without a callback.
    bool AcceptReply(State awaited);

    std::unique_ptr<uint8_t[]> m_buffer;
    uint64_t m_bufferSize = kBufferSize;
    IUIFinish* m_finish;
    Tarn::Port::CPortBase* m_port;
    State m_state = State::Ready;
    uint32_t m_infoCount = 0;
    Tarn::Protocol::UI::InfoEntry m_infoEntries[Tarn::Protocol::UI::kMaxInfoEntries];
};

} // namespace UI
} // namespace Protocol
} // namespace Brok
