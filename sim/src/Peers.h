// The instrument's side of the three protocols. Each handler does what the firmware does with the
// request and answers through its own protocol object, so replies carry that protocol's number and
// version. Messages that only the instrument sends are ignored when they arrive.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include <tarn/Protocol/Ctrl/CtrlMessages.h>
#include <tarn/Protocol/IT/ITMessages.h>
#include <tarn/Protocol/UI/UIMessages.h>

namespace KestoSim {

// Gives the simulated instrument one object for each protocol, all three working on the same
// CInstrument, which holds the state they read and change. A handler that answers builds the reply
// on its own protocol object and passes it to SendReply, which encodes it, leaves the work time
// with the port and sends at once, so that time and frame travel together. Handlers for messages
// that only travel the other way are overridden with empty bodies.
class CInstrument;

// Encodes one reply and sends it through its protocol's port; `work` is the firmware's time for the
// request, added before the reply leaves.
void SendReply(Tarn::Protocol::CProtocolBase& protocol, Tarn::Protocol::CMsgBase& reply,
               std::chrono::milliseconds work = std::chrono::milliseconds(0));

class CCtrlPeer : public Tarn::Protocol::Ctrl::CCtrlBase {
public:
    // The port must really be a CSimPort, although the parameter type is wider: SendReply casts
    // the protocol's port to that class without a check in order to set the work time.
    CCtrlPeer(Tarn::Port::CPortBase* port, CInstrument& instrument, bool updateImage);

    void OnReqSetSerial(const Tarn::Protocol::Ctrl::CReqSetSerial& msg) override;
    void OnQryVersionSpec(const Tarn::Protocol::Ctrl::CQryVersionSpec& msg) override;
    void OnReqBoot(const Tarn::Protocol::Ctrl::CReqBoot& msg) override;
    void OnReqReboot(const Tarn::Protocol::Ctrl::CReqReboot& msg) override;
    void OnQryProtocol(const Tarn::Protocol::Ctrl::CQryProtocol& msg) override;
    void OnQryVersion(const Tarn::Protocol::Ctrl::CQryVersion& msg) override;
    // An empty body means that a stray reply changes nothing and is not answered.
    void OnAckSetSerial(const Tarn::Protocol::Ctrl::CAckSetSerial&) override {}
    void OnRpyVersionSpec(const Tarn::Protocol::Ctrl::CRpyVersionSpec&) override {}
    void OnRpyProtocol(const Tarn::Protocol::Ctrl::CRpyProtocol&) override {}
    void OnRpyVersion(const Tarn::Protocol::Ctrl::CRpyVersion&) override {}

private:
    // Held by reference, so the instrument has to outlive the peer, and a peer cannot be assigned
    // to another one.
    CInstrument& m_instrument;
    bool m_updateImage;
};

class CITPeer : public Tarn::Protocol::IT::CITBase {
public:
    // The same rule for the port holds here as for CCtrlPeer: replies that go through SendReply
    // need a CSimPort.
    CITPeer(Tarn::Port::CPortBase* port, CInstrument& instrument);

    void OnReqIdentify(const Tarn::Protocol::IT::CReqIdentify& msg) override;
    void OnReqUpdRefChecksum(const Tarn::Protocol::IT::CReqUpdRefChecksum& msg) override;
    void OnReqChecksum(const Tarn::Protocol::IT::CReqChecksum& msg) override;
    void OnReqMemWrite(const Tarn::Protocol::IT::CReqMemWrite& msg) override;
    void OnReqMemDump(const Tarn::Protocol::IT::CReqMemDump& msg) override;
    void OnReqReset(const Tarn::Protocol::IT::CReqReset& msg) override;
    void OnReqErase(const Tarn::Protocol::IT::CReqErase& msg) override;
    void OnReqXfrEnd(const Tarn::Protocol::IT::CReqXfrEnd& msg) override;
    void OnReqXfrData(const Tarn::Protocol::IT::CReqXfrData& msg) override;
    void OnReqXfrBegin(const Tarn::Protocol::IT::CReqXfrBegin& msg) override;
    void OnQryInfo(const Tarn::Protocol::IT::CQryInfo& msg) override;
    void OnAckIdentify(const Tarn::Protocol::IT::CAckIdentify&) override {}
    void OnAckUpdRefChecksum(const Tarn::Protocol::IT::CAckUpdRefChecksum&) override {}
    void OnRpyChecksum(const Tarn::Protocol::IT::CRpyChecksum&) override {}
    void OnAckMemWrite(const Tarn::Protocol::IT::CAckMemWrite&) override {}
    void OnAckMemDump(const Tarn::Protocol::IT::CAckMemDump&) override {}
    void OnAckReset(const Tarn::Protocol::IT::CAckReset&) override {}
    void OnAckErase(const Tarn::Protocol::IT::CAckErase&) override {}
    void OnAckXfrEnd(const Tarn::Protocol::IT::CAckXfrEnd&) override {}
    void OnAckXfrData(const Tarn::Protocol::IT::CAckXfrData&) override {}
    void OnAckXfrBegin(const Tarn::Protocol::IT::CAckXfrBegin&) override {}
    void OnRpyInfo(const Tarn::Protocol::IT::CRpyInfo&) override {}

private:
    // Takes the common base of the acknowledgements, so that one routine can serve each request
    // whose answer is just a result code; the caller creates the concrete type, which decides what
    // message goes out. The work time defaults to zero, as in SendReply.
    void Acknowledge(Tarn::Protocol::IT::CAckBase& ack, std::uint16_t result,
                     std::chrono::milliseconds work = std::chrono::milliseconds(0));

    CInstrument& m_instrument;
    // Data blocks of the current transfer, counted from 0 (for the data-block fault).
    std::uint32_t m_blockIndex = 0;
};

class CUIPeer : public Tarn::Protocol::UI::CUIBase {
public:
    // Every reply of this class goes through SendReply, so this port must be a CSimPort too.
    CUIPeer(Tarn::Port::CPortBase* port, CInstrument& instrument);

    // Neither this handler nor OnReqText sends a reply, so a sender must not wait for one.
    void OnReqProgress(const Tarn::Protocol::UI::CReqProgress& msg) override;
    void OnReqText(const Tarn::Protocol::UI::CReqText& msg) override;
    void OnQryInfo(const Tarn::Protocol::UI::CQryInfo& msg) override;
    void OnReqEnd(const Tarn::Protocol::UI::CReqEnd& msg) override;
    // The display begins only if the configured result is ok; a configured failure is reported and
    // leaves the display as it was. OnReqEnd follows the same pattern.
    void OnReqBegin(const Tarn::Protocol::UI::CReqBegin& msg) override;
    void OnRpyInfo(const Tarn::Protocol::UI::CRpyInfo&) override {}
    void OnAckEnd(const Tarn::Protocol::UI::CAckEnd&) override {}
    void OnAckBegin(const Tarn::Protocol::UI::CAckBegin&) override {}

private:
    CInstrument& m_instrument;
};

} // namespace KestoSim
