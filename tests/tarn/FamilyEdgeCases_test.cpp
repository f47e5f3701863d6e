// Version and id filters of the three families and the shapes that depend on values or versions.
#include "MsgTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Tarn;
using namespace TarnTest;
namespace Ctrl = Tarn::Protocol::Ctrl;
namespace IT = Tarn::Protocol::IT;
namespace UI = Tarn::Protocol::UI;

struct FilterCase {
    const char* name;
    uint32_t protocol;
    uint32_t version;
    uint32_t messageId;
    bool delivered;
};

TEST(Families, AcceptOnlyTheirVersionsAndIds) {
    const FilterCase cases[] = {
        {"control version 0", 7, 0, Ctrl::MsgId::kQryVersion, true},
        {"control version 1", 7, 1, Ctrl::MsgId::kQryVersion, false},
        {"control id 10", 7, 0, 10, false},
        {"control id 0xFFFFFFFF", 7, 0, 0xFFFFFFFF, false},
        {"image transfer version 0", 2, 0, IT::MsgId::kQryInfo, true},
        {"image transfer version 4", 2, 4, IT::MsgId::kQryInfo, true},
        {"image transfer version 5", 2, 5, IT::MsgId::kQryInfo, false},
        {"image transfer id 21", 2, 3, IT::MsgId::kReqIdentify, true},
        {"image transfer id 22", 2, 3, 22, false},
        {"display version 1", 6, 1, UI::MsgId::kReqBegin, true},
        {"display version 0", 6, 0, UI::MsgId::kReqBegin, false},
        {"display version 2", 6, 2, UI::MsgId::kReqBegin, false},
        {"display id 8", 6, 1, 8, false},
    };
    for (const FilterCase& c : cases) {
        CFamilies families;
        EXPECT_EQ(families.port.ReceiveBytes(MakeFrame(c.protocol, c.version, c.messageId, {})),
                  Port::kErrNone)
            << c.name;
        EXPECT_EQ(families.Deliveries(), c.delivered ? 1u : 0u) << c.name;
    }
}

TEST(CtrlMessages, ProtocolListDecoding) {
    struct Case {
        const char* payload;
        std::vector<std::pair<int, uint32_t>> supported;
    };
    const Case cases[] = {
        {"00", {}},
        {"02 02 03 06 01", {{2, 3}, {6, 1}}},
        {"01 14 07", {}},
        {"03 02 01 02 04 0F FF", {{2, 4}, {15, 0xFF}}},
    };
    for (const Case& c : cases) {
        CFamilies families;
        families.port.ReceiveBytes(MakeFrame(7, 0, Ctrl::MsgId::kRpyProtocol, FromHex(c.payload)));
        ASSERT_TRUE(families.ctrl.Has(Ctrl::MsgId::kRpyProtocol)) << c.payload;
        const auto& reply = families.ctrl.Last<Ctrl::CRpyProtocol>(Ctrl::MsgId::kRpyProtocol);
        for (int number = 0; number < 16; ++number) {
            bool expected = false;
            uint32_t version = 0;
            for (const auto& [n, v] : c.supported) {
                if (n == number) {
                    expected = true;
                    version = v;
                }
            }
            EXPECT_EQ(reply.supported[number], expected) << c.payload << " number " << number;
            EXPECT_EQ(reply.versions[number], version) << c.payload << " number " << number;
        }
    }
}

TEST(CtrlMessages, ProtocolListEncoding) {
    CFamilies families;
    Ctrl::CRpyProtocol reply(&families.ctrl);
    reply.supported[6] = true;
    reply.versions[6] = 1;
    reply.supported[2] = true;
    reply.versions[2] = 3;
    const Bytes frame = Encode(reply);
    EXPECT_EQ(ToHex(Bytes(frame.begin() + 16, frame.end() - 2)), "02 02 03 06 01");
}

TEST(CtrlMessages, RebootImageTypeIsMaskedToSevenBits) {
    CFamilies families;
    Ctrl::CReqReboot reboot(&families.ctrl);
    reboot.imageType = 0x84;
    EXPECT_EQ(Encode(reboot)[16], 0x04);
}

TEST(CtrlMessages, VersionReplyBytesAreMaskedOnlyWhenPacked) {
    for (bool packed : {false, true}) {
        CFamilies families(3, packed);
        Ctrl::CRpyVersion reply(&families.ctrl);
        reply.productId = 0xAE;
        reply.hardwareVersion = 0x83;
        reply.imageType = 0x84;
        reply.buildKind = 0xFF;
        const Bytes frame = Encode(reply);
        families.port.ReceiveBytes(frame);
        const auto& decoded = families.ctrl.Last<Ctrl::CRpyVersion>(Ctrl::MsgId::kRpyVersion);
        EXPECT_EQ(decoded.productId, packed ? 0x2E : 0xAE);
        EXPECT_EQ(decoded.hardwareVersion, packed ? 0x03 : 0x83);
        EXPECT_EQ(decoded.imageType, packed ? 0x04u : 0x84u);
        EXPECT_EQ(decoded.buildKind, packed ? 0x7Fu : 0xFFu);
    }
}

TEST(CtrlMessages, VersionSpecStartsUnavailableAndDeliversStatusThree) {
    CFamilies families;
    const Ctrl::CRpyVersionSpec fresh(&families.ctrl);
    EXPECT_EQ(fresh.status, Ctrl::kVersionSpecUnavailable);
    EXPECT_EQ(fresh.version, 0xFFFF);
    EXPECT_EQ(fresh.build, 0xFFFF);
    families.port.ReceiveBytes(MakeFrame(7, 0, Ctrl::MsgId::kRpyVersionSpec, FromHex("03 01 F4 00 2A")));
    const auto& reply = families.ctrl.Last<Ctrl::CRpyVersionSpec>(Ctrl::MsgId::kRpyVersionSpec);
    EXPECT_EQ(reply.status, 3u);
    EXPECT_EQ(reply.version, 500);
    EXPECT_EQ(reply.build, 42);
}

TEST(CtrlMessages, ImageTypeNames) {
    const char* names[] = {"OS", "TP", "Reserved1", "Reserved2", "Update", "Boot", "Unknown", "Unknown"};
    const uint32_t types[] = {0, 1, 2, 3, 4, 5, 6, 0xFFFFFFFF};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_STREQ(Ctrl::ImageTypeName(types[i]), names[i]);
    }
}

TEST(ITMessages, InfoEntryWidthFollowsTheLocalVersion) {
    for (uint32_t version = 0; version <= 4; ++version) {
        CFamilies families(version);
        IT::CRpyInfo info(&families.it);
        info.blocks[0].count = 1;
        info.blocks[0].entries[0] = {0x00100000, 64, 4096, {1, 2, 3, 4, 5, 6, 7, 8}, 9};
        const size_t entry = version <= 2 ? 12 : 24;
        EXPECT_EQ(Encode(info).size(), 18 + 6 + entry) << version;
    }
    // The received header's version does not change the shape: a narrow frame to a wide protocol is dropped.
    CFamilies wide(3);
    wide.port.ReceiveBytes(MakeFrame(2, 2, IT::MsgId::kRpyInfo,
                                     FromHex("00 01 00 10 00 00 00 00 00 40 00 00 10 00 00 00 00 00")));
    EXPECT_EQ(wide.Deliveries(), 0u);
    CFamilies narrow(2);
    narrow.port.ReceiveBytes(MakeFrame(2, 4, IT::MsgId::kRpyInfo,
                                       FromHex("00 01 00 10 00 00 00 00 00 40 00 00 10 00 00 00 00 00")));
    ASSERT_EQ(narrow.Deliveries(), 1u);
    const auto& region = narrow.it.Last<IT::CRpyInfo>(IT::MsgId::kRpyInfo).blocks[0].entries[0];
    EXPECT_EQ(region.address, 0x00100000u);
    EXPECT_EQ(region.sectorCount, 64u);
    EXPECT_EQ(region.sectorSize, 4096u);
}

TEST(ITMessages, InfoCountAboveSixteenReadsNoEntries) {
    CFamilies families(3);
    // Block 0: count 17 and no entries; block 1 follows at once with one wide entry; block 2: count 0.
    const std::string entry = "00 00 00 01 00 00 00 02 00 00 00 03 01 02 03 04 05 06 07 08 00 00 00 04";
    families.port.ReceiveBytes(
        MakeFrame(2, 3, IT::MsgId::kRpyInfo, FromHex("00 11 00 01 " + entry + " 00 00")));
    ASSERT_EQ(families.Deliveries(), 1u);
    const auto& info = families.it.Last<IT::CRpyInfo>(IT::MsgId::kRpyInfo);
    EXPECT_EQ(info.blocks[0].count, 17u);
    for (const IT::MemoryRegion& region : info.blocks[0].entries) {
        EXPECT_EQ(region.address | region.sectorCount | region.sectorSize | region.lastValue, 0u);
    }
    EXPECT_EQ(info.blocks[1].count, 1u);
    EXPECT_EQ(info.blocks[1].entries[0].sectorSize, 3u);
    EXPECT_EQ(info.blocks[1].entries[0].attributes[7], 8);
    EXPECT_EQ(info.blocks[1].entries[0].lastValue, 4u);
    EXPECT_EQ(info.blocks[2].count, 0u);
}

TEST(ITMessages, MemWriteOptionFieldOnlyAfterVersionZero) {
    const uint8_t data[3] = {7, 8, 9};
    for (uint32_t version : {0u, 1u}) {
        CFamilies families(version);
        IT::CReqMemWrite write(&families.it);
        write.address = 0x1000;
        write.option = 0xAABBCCDD;
        write.data = data;
        write.length = 3;
        const Bytes frame = Encode(write);
        EXPECT_EQ(frame.size(), 18u + (version == 0 ? 12 : 16) + 3) << version;
        families.port.ReceiveBytes(frame);
        const auto& decoded = families.it.Last<IT::CReqMemWrite>(IT::MsgId::kReqMemWrite);
        EXPECT_EQ(decoded.option, version == 0 ? 0u : 0xAABBCCDDu);
        EXPECT_EQ(families.it.deliveries[0].data, Bytes(data, data + 3));
    }
}

TEST(ITMessages, EmptyChunkIsATwentyTwoByteFrame) {
    CFamilies families;
    IT::CReqXfrData chunk(&families.it);
    const Bytes frame = Encode(chunk);
    EXPECT_EQ(frame.size(), size_t{IT::kXfrDataOverhead});
    families.port.ReceiveBytes(frame);
    ASSERT_EQ(families.Deliveries(), 1u);
    EXPECT_EQ(families.it.Last<IT::CReqXfrData>(IT::MsgId::kReqXfrData).length, 0u);
}

// A plain chunk is read in place: the handler's pointer lies inside the received frame.
TEST(ITMessages, PlainChunkDataPointsIntoTheFrame) {
    class CChunkProbe : public CITRecorder {
    public:
        using CITRecorder::CITRecorder;
        void OnReqXfrData(const IT::CReqXfrData& msg) override { seen = msg.data; }
        const uint8_t* seen = nullptr;
    };
    CTestPort port;
    CChunkProbe probe(&port, 3);
    port.RegisterProtocol(&probe);
    const Bytes frame = MakeFrame(2, 3, IT::MsgId::kReqXfrData, FromHex("00 00 00 02 AA BB"));
    port.ReceiveBytes(frame);
    EXPECT_EQ(probe.seen, frame.data() + 20);
    port.UnregisterProtocol(&probe);
}

TEST(ITMessages, AcknowledgementsStartUnsetWithTheirIds) {
    CFamilies families;
    EXPECT_EQ(IT::CAckXfrBegin(&families.it).messageId, IT::MsgId::kAckXfrBegin);
    EXPECT_EQ(IT::CAckXfrData(&families.it).messageId, IT::MsgId::kAckXfrData);
    EXPECT_EQ(IT::CAckXfrEnd(&families.it).messageId, IT::MsgId::kAckXfrEnd);
    EXPECT_EQ(IT::CAckErase(&families.it).messageId, IT::MsgId::kAckErase);
    EXPECT_EQ(IT::CAckReset(&families.it).messageId, IT::MsgId::kAckReset);
    EXPECT_EQ(IT::CAckUpdRefChecksum(&families.it).messageId, IT::MsgId::kAckUpdRefChecksum);
    EXPECT_EQ(IT::CAckIdentify(&families.it).messageId, IT::MsgId::kAckIdentify);
    EXPECT_EQ(IT::CAckErase(&families.it).result, IT::kResultUnset);
}

TEST(UIMessages, InfoDeliversAtMostEightEntries) {
    for (uint32_t count : {0u, 1u, 8u, 12u}) {
        CFamilies families;
        UI::CRpyInfo info(&families.ui);
        info.result = 0;
        info.count = count;
        for (uint32_t i = 0; i < UI::kMaxInfoEntries; ++i) {
            info.entries[i].values[UI::kInfoModeIndex] = i + 1;
        }
        const Bytes frame = Encode(info);
        const uint32_t entries = std::min(count, UI::kMaxInfoEntries);
        EXPECT_EQ(frame.size(), 18u + 5 + 3 * entries) << count;
        EXPECT_EQ(frame[20], count) << count;
        families.port.ReceiveBytes(frame);
        const auto& decoded = families.ui.Last<UI::CRpyInfo>(UI::MsgId::kRpyInfo);
        EXPECT_EQ(decoded.result, 0u);
        EXPECT_EQ(decoded.count, entries);
        for (uint32_t i = 0; i < UI::kMaxInfoEntries; ++i) {
            EXPECT_EQ(decoded.entries[i].values[UI::kInfoModeIndex], i < entries ? i + 1 : 0u) << count;
        }
    }
}

TEST(UIMessages, TextIsCutToThirtyTwoCharacters) {
    CFamilies families;
    UI::CReqText empty(&families.ui);
    const Bytes emptyFrame = Encode(empty);
    EXPECT_EQ(emptyFrame.size(), 25u);
    EXPECT_EQ(ToHex(Bytes(emptyFrame.begin() + 19, emptyFrame.end() - 2)), "00 00 00 00");

    UI::CReqText longText(&families.ui);
    const std::string forty(40, 'x');
    longText.SetText(forty.c_str(), forty.size());
    EXPECT_EQ(longText.GetTextLength(), 32u);
    EXPECT_EQ(Encode(longText).size(), 25u + 32);

    std::string payload = "00 00 00 00 00 00 28";
    for (int i = 0; i < 40; ++i) {
        payload += " " + ToHex({static_cast<uint8_t>('A' + i % 26)});
    }
    families.port.ReceiveBytes(MakeFrame(6, 1, UI::MsgId::kReqText, FromHex(payload)));
    const auto& text = families.ui.Last<UI::CReqText>(UI::MsgId::kReqText);
    EXPECT_EQ(std::string(text.text), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF");
}

TEST(UIMessages, RepliesStartWithResultOne) {
    CFamilies families;
    EXPECT_EQ(UI::CAckBegin(&families.ui).result, 1u);
    EXPECT_EQ(UI::CAckEnd(&families.ui).result, 1u);
    EXPECT_EQ(UI::CRpyInfo(&families.ui).result, 1u);
}
