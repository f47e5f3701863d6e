// What the update engine and the image-transfer client share as clients of a message family: the numeric
// state and its guard, the status sink, the send buffer every request is encoded into, and the failure
// reports.
#pragma once

#include "engine/IProgress.h"
#include "engine/UpdateOutcome.h"

#include "brok/Port/TimeoutHandler.h"

#include <tarn/BitStream.h>
#include <tarn/Port.h>
#include <tarn/Protocol.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <wx/translation.h>

// The texts that go to the window's message line and then to its status line.
inline void SetMessageAndStatus(IProgress& progress, const wxString& message, const wxString& status) {
    progress.SetMessage(message);
    progress.SetStatus(status);
}
inline void SetMessageAndStatus(IProgress& progress, const wxString& text) {
    SetMessageAndStatus(progress, text, text);
}

// TProtocol: the message family's base (a Tarn::Protocol::CProtocolBase); TState: the client's state enum
// with a Failed value; TClient: the client itself, a Brok::Port::CTimeoutHandler, whose reply timer the
// requests start and the replies stop. Taking the client as a parameter keeps the order of its bases as
// its design gives it (the family's base first, the timer last). GUI thread only, like the clients.
template <class TProtocol, class TState, class TClient> class CProtocolClient : public TProtocol {
public:
    // Why the client last entered Failed (reason None before it ever did).
    const UpdateFailure& LastFailure() const { return m_failure; }

protected:
    template <class... TProtocolArgs>
    CProtocolClient(IProgress* progress, TState initial, TProtocolArgs&&... protocolArgs)
        : TProtocol(std::forward<TProtocolArgs>(protocolArgs)...), m_state(initial), m_progress(progress) {}

    // The buffer (not owned) every message is encoded into, of size bytes.
    void SetSendBuffer(uint8_t* buffer, uint32_t size) {
        m_sendBuffer = buffer;
        m_sendBufferSize = size;
    }
    uint32_t GetSendBufferSize() const { return m_sendBufferSize; }

    bool IsIn(std::initializer_list<TState> states) const {
        return std::find(states.begin(), states.end(), m_state) != states.end();
    }
    // The first line of a handler: true in one of the accepted states; otherwise "Unexpected <what>.
    // State seems broken (<state>)." and Failed.
    bool Accept(std::initializer_list<TState> accepted, const char* what) {
        if (IsIn(accepted)) {
            return true;
        }
        Unexpected(what);
        return false;
    }
    // The same for a reply, which stops the reply timeout first, whatever the state.
    bool AcceptReply(std::initializer_list<TState> accepted, const char* what) {
        Client().StopTimeout();
        return Accept(accepted, what);
    }

    // The failure's text on the status line, then Failed.
    void Fail(FailureReason reason, const wxString& status) {
        m_progress->SetStatus(status);
        EnterFailed(UpdateFailure{reason, 0, status});
    }
    // The failure's text on the message line, then Failed.
    void FailWithMessage(FailureReason reason, const wxString& message) {
        m_progress->SetMessage(message);
        EnterFailed(UpdateFailure{reason, 0, message});
    }
    // The one way into Failed: the state, the failure kept for whoever reads it, then whatever the client
    // owes others when it gives up (TClient::AfterFailure).
    void EnterFailed(UpdateFailure failure) {
        m_state = TState::Failed;
        m_failure = std::move(failure);
        Client().AfterFailure();
    }
    // The default: nobody waits on the client.
    void AfterFailure() {}
    void Unexpected(const char* what) {
        Fail(FailureReason::Unexpected,
             // TRANSLATORS: %1$s names a message or a callback (kept in English), %2$d is a state number.
             wxString::Format(wxTRANSLATE("Unexpected %s. State seems broken (%d)."), what,
                              static_cast<int>(m_state)));
    }
    // "<client>::OnError <code> (<text>)" and Failed.
    void FailOnPortError(const char* client, const Tarn::Port::PortError& error) {
        const wxString format =
            // TRANSLATORS: a report for support, kept as it is: the client's name, an error number and its
            // text.
            wxTRANSLATE("%s::OnError %d (%s)");
        const wxString text = wxString::Format(format, client, static_cast<int>(error.code),
                                               wxString::FromUTF8(this->GetErrorText(error)));
        m_progress->SetStatus(text);
        EnterFailed(UpdateFailure{FailureReason::PortError, error.code, text});
    }

    // Encodes the message into the send buffer, then runs whenEncoded (the steps that belong to a frame
    // that will leave), sets the new state and hands the frame to the port. A message that does not fit
    // the send buffer is reported to OnError as a failed send, and nothing else happens; false then.
    template <class TWhenEncoded>
    bool Transmit(Tarn::Protocol::CMsgBase& message, TState next, TWhenEncoded&& whenEncoded) {
        Tarn::CBitStreamO out(m_sendBuffer, m_sendBufferSize * 8);
        if (m_sendBuffer == nullptr || message.Encode(out) == 0) {
            this->OnError(Tarn::Port::PortError{Tarn::Port::kErrSendFailed, 0});
            return false;
        }
        whenEncoded();
        m_state = next;
        this->Send(out);
        return true;
    }
    bool Transmit(Tarn::Protocol::CMsgBase& message, TState next) {
        return Transmit(message, next, [] {});
    }
    // Transmit, then the reply timeout.
    template <class TWhenEncoded>
    void Request(Tarn::Protocol::CMsgBase& message, TState next, TWhenEncoded&& whenEncoded) {
        if (Transmit(message, next, std::forward<TWhenEncoded>(whenEncoded))) {
            Client().StartTimeout(Brok::Port::kReplyTimeoutMs);
        }
    }
    void Request(Tarn::Protocol::CMsgBase& message, TState next) {
        Request(message, next, [] {});
    }

    TState m_state;
    IProgress* m_progress;
    // The last failure, kept from EnterFailed on.
    UpdateFailure m_failure;

private:
    TClient& Client() { return static_cast<TClient&>(*this); }

    uint8_t* m_sendBuffer = nullptr;
    uint32_t m_sendBufferSize = 0;
};
