#include "MsgTestSupport.h"

#include <gtest/gtest.h>

using namespace Tarn;
using namespace TarnTest;
namespace Ctrl = Tarn::Protocol::Ctrl;

namespace {

const Bytes kQryVersionFrame = FromHex("00 00 00 12 00 00 00 07 00 00 00 00 00 00 00 00 47 D3");

// A protocol with a chosen number that counts what the port tells it.
class CCountingProtocol : public Protocol::CProtocolBase {
public:
    CCountingProtocol(Port::CPortBase* port, int id, std::vector<std::string>* log = nullptr)
        : CProtocolBase(port, 0), m_id(id), m_log(log) {}

    void OnReceive(CBitStreamI& frame, const Port::MsgHeader& header) override {
        ++received;
        lastHeader = header;
        positionAtReceive = frame.GetPos();
    }
    void OnOpen() override { Log("open"); }
    void OnClose() override { Log("close"); }
    void OnError(const Port::PortError& error) override { Log("error " + std::to_string(error.code)); }
    int GetProtocolId() const override { return m_id; }

    int received = 0;
    Port::MsgHeader lastHeader;
    uint32_t positionAtReceive = 0;

private:
    void Log(const std::string& what) {
        if (m_log != nullptr) {
            m_log->push_back(std::to_string(m_id) + " " + what);
        }
    }

    int m_id;
    std::vector<std::string>* m_log;
};

} // namespace

struct ReceiveCase {
    const char* name;
    Bytes frame;
    uint32_t result;
};

TEST(PortReceive, ResultsOfTheChecks) {
    Bytes lengthTooLarge = kQryVersionFrame;
    lengthTooLarge[3] = 0x13;
    Bytes lengthTooSmall = kQryVersionFrame;
    lengthTooSmall[3] = 0x11;
    Bytes badChecksum = kQryVersionFrame;
    badChecksum[17] ^= 0x01;
    Bytes joined = kQryVersionFrame;
    joined.insert(joined.end(), kQryVersionFrame.begin(), kQryVersionFrame.end());

    const ReceiveCase cases[] = {
        {"valid control frame", kQryVersionFrame, Port::kErrNone},
        {"empty transfer", {}, Port::kErrBufferSize},
        {"17 bytes", Bytes(kQryVersionFrame.begin(), kQryVersionFrame.end() - 1), Port::kErrBufferSize},
        {"length 19 in 18 bytes", lengthTooLarge, Port::kErrBufferSize},
        {"length 17 in 18 bytes", lengthTooSmall, Port::kErrBufferSize},
        {"two frames in one transfer", joined, Port::kErrBufferSize},
        {"checksum differs", badChecksum, Port::kErrMessageCrc},
        {"protocol 16", MakeFrame(16, 0, 0, {}), Port::kErrUnknownProtocol},
        {"protocol 0xFFFFFFFF", MakeFrame(0xFFFFFFFF, 0, 0, {}), Port::kErrUnknownProtocol},
        {"protocol 5 unregistered", MakeFrame(5, 0, 0, {}), Port::kErrNone},
    };
    for (const auto& c : cases) {
        CFamilies families;
        EXPECT_EQ(families.port.ReceiveBytes(c.frame), c.result) << c.name;
        const size_t expectedDeliveries = c.result == Port::kErrNone && c.frame == kQryVersionFrame ? 1 : 0;
        EXPECT_EQ(families.Deliveries(), expectedDeliveries) << c.name;
    }
}

TEST(PortReceive, DeliversToTheSlotAtThePayloadAndStoresTheHeader) {
    CTestPort port;
    CCountingProtocol five(&port, 5);
    ASSERT_EQ(port.RegisterProtocol(&five), 5);
    const Bytes frame = MakeFrame(5, 9, 0x01020304, FromHex("AA BB CC"));
    EXPECT_EQ(port.ReceiveBytes(frame), Port::kErrNone);
    EXPECT_EQ(five.received, 1);
    EXPECT_EQ(five.positionAtReceive, 16u * 8);
    EXPECT_EQ(five.lastHeader.protocol, 5u);
    EXPECT_EQ(five.lastHeader.version, 9u);
    EXPECT_EQ(five.lastHeader.messageId, 0x01020304u);
    EXPECT_FALSE(five.lastHeader.packed);
    EXPECT_EQ(five.lastHeader.payloadLength, 3u);

    // A rejected frame leaves the stored header alone.
    Bytes broken = MakeFrame(5, 1, 2, {});
    broken[16] ^= 0xFF;
    EXPECT_EQ(port.ReceiveBytes(broken), Port::kErrMessageCrc);
    EXPECT_EQ(port.CurrentHeader().messageId, 0x01020304u);
    EXPECT_EQ(five.received, 1);
    port.UnregisterProtocol(&five);
}

TEST(PortReceive, EmptySlotIgnoresTheFrame) {
    CTestPort port;
    CCountingProtocol seven(&port, 7);
    port.RegisterProtocol(&seven);
    port.UnregisterProtocol(&seven);
    EXPECT_EQ(port.ReceiveBytes(kQryVersionFrame), Port::kErrNone);
    EXPECT_EQ(seven.received, 0);
}

// Any single flipped bit outside the length field is caught by the checksum; inside it by the length check.
TEST(PortReceive, EverySingleBitFlipIsRejected) {
    const Bytes frames[] = {
        kQryVersionFrame,
        MakeFrame(7, 0, Ctrl::MsgId::kRpyVersion, FromHex("01 02 00 03 04 05 01 F4 00 F5 12 34 56 78")),
        FromHex("00 00 00 1A 00 00 00 02 00 00 00 03 00 00 00 08 00 00 00 00 00 00 00 05 82 C7"),
        FromHex("00 00 00 23 00 00 00 06 00 00 00 01 00 00 00 06 00 00 00 00 00 00 0A 45 72 61 73 69 6E 67 "
                "2E 2E 2E D2 57"),
    };
    for (const Bytes& frame : frames) {
        for (uint32_t bit = 0; bit < frame.size() * 8; ++bit) {
            CFamilies families;
            Bytes flipped = frame;
            flipped[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
            const uint32_t expected = bit < 32 ? Port::kErrBufferSize : Port::kErrMessageCrc;
            ASSERT_EQ(families.port.ReceiveBytes(flipped), expected) << ToHex(frame) << " bit " << bit;
            ASSERT_EQ(families.Deliveries(), 0u);
        }
        CFamilies families;
        EXPECT_EQ(families.port.ReceiveBytes(frame), Port::kErrNone);
        EXPECT_EQ(families.Deliveries(), 1u) << ToHex(frame);
    }
}

TEST(PortRegistration, SlotsStartOnTheOnePlaceholder) {
    CTestPort first;
    CTestPort second;
    EXPECT_TRUE(first.IsRegistered(&Protocol::CProtocolDummy::Instance()));
    EXPECT_TRUE(second.IsRegistered(&Protocol::CProtocolDummy::Instance()));
    EXPECT_EQ(Protocol::CProtocolDummy::Instance().GetProtocolId(), 0);
    EXPECT_EQ(Protocol::CProtocolDummy::Instance().GetPort(), nullptr);
    EXPECT_FALSE(first.IsRegistered(nullptr));
}

TEST(PortRegistration, RejectsNumbersOutsideTheSlots) {
    CTestPort port;
    CCountingProtocol sixteen(&port, 16);
    CCountingProtocol negative(&port, -1);
    CCountingProtocol fifteen(&port, 15);
    CCountingProtocol zero(&port, 0);
    EXPECT_EQ(port.RegisterProtocol(&sixteen), Port::kRegisterRejected);
    EXPECT_EQ(port.RegisterProtocol(&negative), Port::kRegisterRejected);
    EXPECT_EQ(port.RegisterProtocol(nullptr), Port::kRegisterRejected);
    EXPECT_FALSE(port.IsRegistered(&sixteen));
    EXPECT_FALSE(port.IsRegistered(&negative));
    port.UnregisterProtocol(&sixteen);
    port.UnregisterProtocol(nullptr);
    EXPECT_EQ(port.RegisterProtocol(&fifteen), 15);
    EXPECT_EQ(port.RegisterProtocol(&zero), 0);
    EXPECT_TRUE(port.IsRegistered(&fifteen));
    EXPECT_TRUE(port.IsRegistered(&zero));
    port.UnregisterProtocol(&fifteen);
    port.UnregisterProtocol(&zero);
}

TEST(PortRegistration, ReplacesAndUnregistersBySlot) {
    CTestPort port;
    CCountingProtocol first(&port, 7);
    CCountingProtocol second(&port, 7);
    port.RegisterProtocol(&first);
    EXPECT_EQ(port.RegisterProtocol(&second), 7);
    EXPECT_FALSE(port.IsRegistered(&first));
    EXPECT_TRUE(port.IsRegistered(&second));
    port.ReceiveBytes(kQryVersionFrame);
    EXPECT_EQ(first.received, 0);
    EXPECT_EQ(second.received, 1);

    // Unregistering the displaced protocol empties the slot its number names.
    port.UnregisterProtocol(&first);
    EXPECT_FALSE(port.IsRegistered(&second));
    port.ReceiveBytes(kQryVersionFrame);
    EXPECT_EQ(second.received, 1);
}

TEST(PortNotify, ReachesEveryRegisteredProtocolInSlotOrder) {
    CTestPort port;
    std::vector<std::string> log;
    CCountingProtocol seven(&port, 7, &log);
    CCountingProtocol two(&port, 2, &log);
    CCountingProtocol six(&port, 6, &log);
    port.RegisterProtocol(&seven);
    port.RegisterProtocol(&two);
    port.RegisterProtocol(&six);
    port.NotifyOpen();
    port.NotifyError({19, 4});
    port.NotifyClose();
    const std::vector<std::string> expected = {"2 open",     "6 open",  "7 open",  "2 error 19", "6 error 19",
                                               "7 error 19", "2 close", "6 close", "7 close"};
    EXPECT_EQ(log, expected);
    port.UnregisterProtocol(&six);
    log.clear();
    port.NotifyOpen();
    EXPECT_EQ(log, (std::vector<std::string>{"2 open", "7 open"}));
    port.UnregisterProtocol(&seven);
    port.UnregisterProtocol(&two);
}

TEST(PortErrors, TextsOfTheMessageLayerAndOfThePort) {
    CTestPort port;
    const std::pair<uint32_t, const char*> texts[] = {
        {1, "Port failure"},     {2, "Message CRC error"},     {3, "Buffer size error"},
        {4, "Unknown protocol"}, {5, "Unregistered protocol"}, {6, "Send failed"},
        {7, "Unknown message"},  {0, "port error 0"},          {8, "port error 8"},
        {12, "port error 12"},   {20, "port error 20"},
    };
    for (const auto& [code, text] : texts) {
        EXPECT_EQ(port.GetErrorText({code, 0}), text) << code;
    }
    CCountingProtocol seven(&port, 7);
    EXPECT_EQ(seven.GetErrorText({2, 0}), "Message CRC error");
}

TEST(PortSend, FramesAndSendsWithTheProtocolAsCookie) {
    CTestPort port;
    CCtrlRecorder ctrl(&port);
    port.RegisterProtocol(&ctrl);
    Ctrl::CQryVersion query(&ctrl);
    Bytes buffer(64);
    CBitStreamO out(buffer.data(), static_cast<uint32_t>(buffer.size() * 8));
    EXPECT_EQ(query.Encode(out), 18u);
    EXPECT_EQ(out.GetPos(), 144u);
    EXPECT_EQ(ctrl.Send(out), 1);
    EXPECT_EQ(ctrl.Send(out), 2);
    ASSERT_EQ(port.sent.size(), 2u);
    EXPECT_EQ(ToHex(port.sent[0]), ToHex(kQryVersionFrame));
    EXPECT_EQ(port.cookies[0], static_cast<void*>(&ctrl));
    port.UnregisterProtocol(&ctrl);
}

// An encoder never writes past the end of its buffer: a frame that does not fit is refused whole.
TEST(PortSend, EncodersRefuseFramesThatDoNotFit) {
    CTestPort port;
    CCtrlRecorder ctrl(&port);
    CITRecorder it(&port, 3);

    Ctrl::CQryVersion query(&ctrl);
    Bytes small(17, 0xEE);
    CBitStreamO out(small.data(), 17 * 8);
    EXPECT_EQ(query.Encode(out), 0u);
    EXPECT_EQ(out.GetPos(), 0u);
    EXPECT_EQ(small, Bytes(17, 0xEE));

    Ctrl::CReqReboot reboot(&ctrl);
    Bytes exact(19);
    CBitStreamO fits(exact.data(), 19 * 8);
    EXPECT_EQ(reboot.Encode(fits), 19u);

    Bytes chunk(100, 0x42);
    Protocol::IT::CReqXfrData data(&it);
    data.data = chunk.data();
    data.length = 100;
    EXPECT_TRUE(Encode(data, 121).empty());
    EXPECT_EQ(Encode(data, 122).size(), 122u);
    data.data = nullptr;
    EXPECT_TRUE(Encode(data, 200).empty());
}
