// The tool's end of the wire for tests of the virtual instrument: a port with the project's frame
// format, the three protocol families recording every reply they decode, and a walk through one whole
// update in the order the tool makes its requests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kestosim/Instrument.h>
#include <tarn/Port.h>
#include <tarn/Protocol/Ctrl/CtrlMessages.h>
#include <tarn/Protocol/IT/ITMessages.h>
#include <tarn/Protocol/UI/UIMessages.h>

namespace KestoSimTest {

using Bytes = std::vector<std::uint8_t>;

std::string ToHex(const Bytes& bytes);
// "00 00 00 12 ..." (spaces optional) to bytes.
Bytes FromHex(const std::string& text);

class CToolPort : public Tarn::Port::CPortUSBBase {
public:
    int SendSync(Tarn::Protocol::CProtocolBase*, const Tarn::CBitStreamO&) override { return 1; }
    int Send(Tarn::Protocol::CProtocolBase*, const Tarn::CBitStreamO&, void*) override { return -1; }
    std::uint32_t GetMaxMessageSize() const override { return 0; }
    std::string GetPortErrorText(const Tarn::Port::PortError&) const override { return "tool port"; }
};

struct Ack {
    std::uint32_t messageId = 0;
    std::uint32_t result = 0;
};

class CCtrlTool : public Tarn::Protocol::Ctrl::CCtrlBase {
public:
    explicit CCtrlTool(Tarn::Port::CPortBase* port) : CCtrlBase(port) {}

    void OnReqSetSerial(const Tarn::Protocol::Ctrl::CReqSetSerial&) override {}
    void OnQryVersionSpec(const Tarn::Protocol::Ctrl::CQryVersionSpec&) override {}
    void OnReqBoot(const Tarn::Protocol::Ctrl::CReqBoot&) override {}
    void OnReqReboot(const Tarn::Protocol::Ctrl::CReqReboot&) override {}
    void OnQryProtocol(const Tarn::Protocol::Ctrl::CQryProtocol&) override {}
    void OnQryVersion(const Tarn::Protocol::Ctrl::CQryVersion&) override {}
    void OnAckSetSerial(const Tarn::Protocol::Ctrl::CAckSetSerial& msg) override {
        serialAcks.push_back(msg);
    }
    void OnRpyVersionSpec(const Tarn::Protocol::Ctrl::CRpyVersionSpec& msg) override {
        versionSpecs.push_back(msg);
    }
    void OnRpyProtocol(const Tarn::Protocol::Ctrl::CRpyProtocol& msg) override { protocols.push_back(msg); }
    void OnRpyVersion(const Tarn::Protocol::Ctrl::CRpyVersion& msg) override { versions.push_back(msg); }

    std::vector<Tarn::Protocol::Ctrl::CAckSetSerial> serialAcks;
    std::vector<Tarn::Protocol::Ctrl::CRpyVersionSpec> versionSpecs;
    std::vector<Tarn::Protocol::Ctrl::CRpyProtocol> protocols;
    std::vector<Tarn::Protocol::Ctrl::CRpyVersion> versions;
};

class CITTool : public Tarn::Protocol::IT::CITBase {
public:
    CITTool(Tarn::Port::CPortBase* port, std::uint32_t version) : CITBase(port, version) {}

    void OnReqIdentify(const Tarn::Protocol::IT::CReqIdentify&) override {}
    void OnReqUpdRefChecksum(const Tarn::Protocol::IT::CReqUpdRefChecksum&) override {}
    void OnReqChecksum(const Tarn::Protocol::IT::CReqChecksum&) override {}
    void OnReqMemWrite(const Tarn::Protocol::IT::CReqMemWrite&) override {}
    void OnReqMemDump(const Tarn::Protocol::IT::CReqMemDump&) override {}
    void OnReqReset(const Tarn::Protocol::IT::CReqReset&) override {}
    void OnReqErase(const Tarn::Protocol::IT::CReqErase&) override {}
    void OnReqXfrEnd(const Tarn::Protocol::IT::CReqXfrEnd&) override {}
    void OnReqXfrData(const Tarn::Protocol::IT::CReqXfrData&) override {}
    void OnReqXfrBegin(const Tarn::Protocol::IT::CReqXfrBegin&) override {}
    void OnQryInfo(const Tarn::Protocol::IT::CQryInfo&) override {}
    void OnAckIdentify(const Tarn::Protocol::IT::CAckIdentify& msg) override { Record(msg); }
    void OnAckUpdRefChecksum(const Tarn::Protocol::IT::CAckUpdRefChecksum& msg) override { Record(msg); }
    void OnRpyChecksum(const Tarn::Protocol::IT::CRpyChecksum& msg) override {
        acks.push_back({Tarn::Protocol::IT::MsgId::kRpyChecksum, msg.result});
    }
    void OnAckMemWrite(const Tarn::Protocol::IT::CAckMemWrite& msg) override {
        acks.push_back({Tarn::Protocol::IT::MsgId::kAckMemWrite, msg.result});
    }
    void OnAckMemDump(const Tarn::Protocol::IT::CAckMemDump& msg) override {
        acks.push_back({Tarn::Protocol::IT::MsgId::kAckMemDump, msg.result});
    }
    void OnAckReset(const Tarn::Protocol::IT::CAckReset& msg) override { Record(msg); }
    void OnAckErase(const Tarn::Protocol::IT::CAckErase& msg) override { Record(msg); }
    void OnAckXfrEnd(const Tarn::Protocol::IT::CAckXfrEnd& msg) override { Record(msg); }
    void OnAckXfrData(const Tarn::Protocol::IT::CAckXfrData& msg) override { Record(msg); }
    void OnAckXfrBegin(const Tarn::Protocol::IT::CAckXfrBegin& msg) override { Record(msg); }
    void OnRpyInfo(const Tarn::Protocol::IT::CRpyInfo& msg) override { infos.push_back(msg); }

    std::vector<Ack> acks;
    std::vector<Tarn::Protocol::IT::CRpyInfo> infos;

private:
    void Record(const Tarn::Protocol::IT::CAckBase& msg) { acks.push_back({msg.messageId, msg.result}); }
};

class CUITool : public Tarn::Protocol::UI::CUIBase {
public:
    explicit CUITool(Tarn::Port::CPortBase* port) : CUIBase(port) {}

    void OnReqProgress(const Tarn::Protocol::UI::CReqProgress&) override {}
    void OnReqText(const Tarn::Protocol::UI::CReqText&) override {}
    void OnQryInfo(const Tarn::Protocol::UI::CQryInfo&) override {}
    void OnReqEnd(const Tarn::Protocol::UI::CReqEnd&) override {}
    void OnReqBegin(const Tarn::Protocol::UI::CReqBegin&) override {}
    void OnRpyInfo(const Tarn::Protocol::UI::CRpyInfo& msg) override { infos.push_back(msg); }
    void OnAckEnd(const Tarn::Protocol::UI::CAckEnd& msg) override {
        acks.push_back({Tarn::Protocol::UI::MsgId::kAckEnd, msg.result});
    }
    void OnAckBegin(const Tarn::Protocol::UI::CAckBegin& msg) override {
        acks.push_back({Tarn::Protocol::UI::MsgId::kAckBegin, msg.result});
    }

    std::vector<Ack> acks;
    std::vector<Tarn::Protocol::UI::CRpyInfo> infos;
};

// Connects the tool's protocols to an instrument through a test host: frames from the instrument are
// checked and decoded by the tool's port as they arrive.
class CTool {
public:
    CTool(KestoSim::CTestHost& host, KestoSim::CInstrument& instrument, std::uint32_t itVersion = 3);
    ~CTool();

    // Encodes a message of one of the tool's protocols into a frame.
    static Bytes Frame(Tarn::Protocol::CMsgBase& message);
    void Send(const Bytes& frame);
    void Send(Tarn::Protocol::CMsgBase& message) { Send(Frame(message)); }
    // Lets the instrument's scheduled work run to its end.
    void Run() { m_host.RunUntilIdle(); }
    void SendAndRun(Tarn::Protocol::CMsgBase& message) {
        Send(message);
        Run();
    }

    // Requests: send, run, return the reply if exactly one new one came.
    std::optional<Tarn::Protocol::Ctrl::CRpyVersion> QueryVersion();
    std::optional<Tarn::Protocol::Ctrl::CRpyVersionSpec> QueryVersionSpec(std::uint32_t imageType);
    std::optional<Tarn::Protocol::Ctrl::CRpyProtocol> QueryProtocols();
    void Reboot(std::uint32_t imageType);
    std::optional<Tarn::Protocol::IT::CRpyInfo> QueryFlashInfo();
    std::optional<std::uint32_t> Erase(std::uint32_t sector, std::uint16_t target = 0);
    std::optional<std::uint32_t> XfrBegin(std::uint32_t address, std::uint32_t size,
                                          std::uint16_t target = 0);
    std::optional<std::uint32_t> XfrData(const std::uint8_t* data, std::uint32_t length);
    std::optional<std::uint32_t> XfrEnd(std::uint16_t checksum);
    std::optional<Tarn::Protocol::UI::CRpyInfo> QueryDisplayInfo();
    std::optional<std::uint32_t> DisplayBegin();
    std::optional<std::uint32_t> DisplayEnd();
    void DisplayText(const std::string& text);
    void DisplayProgress(std::uint32_t mode, std::uint32_t percent);

    // Makes the image-transfer protocol speak another version (as the tool does after CRpyProtocol).
    void UseITVersion(std::uint32_t version);

    CCtrlTool& ctrl() { return *m_ctrl; }
    CITTool& it() { return *m_it; }
    CUITool& ui() { return *m_ui; }
    // The port's result for every frame the tool received (0 delivered, 2 CRC, 3 size, 4 protocol).
    const std::vector<std::uint32_t>& ReceiveResults() const { return m_results; }
    // Frames received from the instrument, in order.
    const std::vector<Bytes>& Received() const { return m_received; }

private:
    std::optional<std::uint32_t> AwaitITAck(std::uint32_t messageId);
    std::optional<std::uint32_t> AwaitUIAck(std::uint32_t messageId);

    KestoSim::CTestHost& m_host;
    KestoSim::CInstrument& m_instrument;
    CToolPort m_port;
    std::unique_ptr<CCtrlTool> m_ctrl;
    std::unique_ptr<CITTool> m_it;
    std::unique_ptr<CUITool> m_ui;
    std::vector<std::uint32_t> m_results;
    std::vector<Bytes> m_received;
};

// One update as the tool performs it. The walk stops at the first answer that is missing or refused,
// and tells where.
struct UpdateWalk {
    bool transferred = false; // the end of the transfer was acknowledged
    std::string stoppedAt;    // empty when the walk went through
    std::uint32_t sectorsErased = 0;
    std::uint32_t blocksSent = 0;
    bool usedDisplay = false;
    bool displayHadText = false;
};

// From the version queries through the reboot into the OS; afterwards the instrument runs whatever
// its install decided.
UpdateWalk WalkUpdate(CTool& tool, KestoSim::CInstrument& instrument, const Bytes& container);

// A small valid container: image 0 of the given version and build with "SRAM", a compressed "CODE" and
// "ARM0" sections, and an image 1.
Bytes MakeContainer(std::uint16_t version, std::uint16_t build, std::uint32_t codeBytes = 3000);

// Settings for a quick instrument: a small update area of 16 sectors of 1 KiB and frames of 512 bytes.
KestoSim::Settings SmallInstrument();

} // namespace KestoSimTest
