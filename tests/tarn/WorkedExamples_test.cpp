// The documented frames, byte for byte, in both directions.
#include "MsgTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace Tarn;
using namespace TarnTest;
namespace Ctrl = Tarn::Protocol::Ctrl;
namespace IT = Tarn::Protocol::IT;
namespace UI = Tarn::Protocol::UI;

namespace {

struct Example {
    const char* name;
    const char* hex;
    std::function<Bytes(CFamilies&)> encode;
    // Checks the decoded message; the recorder is the one that must have received it.
    std::function<void(CFamilies&)> check;
    std::function<CRecorder&(CFamilies&)> recorder;
    uint32_t messageId;
};

CRecorder& CtrlOf(CFamilies& f) {
    return f.ctrl;
}
CRecorder& ITOf(CFamilies& f) {
    return f.it;
}
CRecorder& UIOf(CFamilies& f) {
    return f.ui;
}

const Example kExamples[] = {
    {"CQryVersion", "00 00 00 12 00 00 00 07 00 00 00 00 00 00 00 00 47 D3",
     [](CFamilies& f) {
         Ctrl::CQryVersion m(&f.ctrl);
         return Encode(m);
     },
     [](CFamilies&) {}, CtrlOf, Ctrl::MsgId::kQryVersion},
    {"CQryProtocol", "00 00 00 12 00 00 00 07 00 00 00 00 00 00 00 02 67 91",
     [](CFamilies& f) {
         Ctrl::CQryProtocol m(&f.ctrl);
         return Encode(m);
     },
     [](CFamilies&) {}, CtrlOf, Ctrl::MsgId::kQryProtocol},
    {"CReqReboot into the update image", "00 00 00 13 00 00 00 07 00 00 00 00 00 00 00 04 04 1C 02",
     [](CFamilies& f) {
         Ctrl::CReqReboot m(&f.ctrl);
         m.imageType = Ctrl::kImageUpdate;
         return Encode(m);
     },
     [](CFamilies& f) {
         EXPECT_EQ(f.ctrl.Last<Ctrl::CReqReboot>(Ctrl::MsgId::kReqReboot).imageType, Ctrl::kImageUpdate);
     },
     CtrlOf, Ctrl::MsgId::kReqReboot},
    {"CQryVersionSpec for the OS", "00 00 00 13 00 00 00 07 00 00 00 00 00 00 00 06 00 3A E4",
     [](CFamilies& f) {
         Ctrl::CQryVersionSpec m(&f.ctrl);
         m.imageType = Ctrl::kImageOS;
         return Encode(m);
     },
     [](CFamilies& f) {
         EXPECT_EQ(f.ctrl.Last<Ctrl::CQryVersionSpec>(Ctrl::MsgId::kQryVersionSpec).imageType,
                   Ctrl::kImageOS);
     },
     CtrlOf, Ctrl::MsgId::kQryVersionSpec},
    {"IT CQryInfo, version 3", "00 00 00 12 00 00 00 02 00 00 00 03 00 00 00 00 DE CD",
     [](CFamilies& f) {
         IT::CQryInfo m(&f.it);
         return Encode(m);
     },
     [](CFamilies&) {}, ITOf, IT::MsgId::kQryInfo},
    {"CReqErase sector 5", "00 00 00 1A 00 00 00 02 00 00 00 03 00 00 00 08 00 00 00 00 00 00 00 05 82 C7",
     [](CFamilies& f) {
         IT::CReqErase m(&f.it);
         m.sector = 5;
         return Encode(m);
     },
     [](CFamilies& f) {
         const auto& m = f.it.Last<IT::CReqErase>(IT::MsgId::kReqErase);
         EXPECT_EQ(m.target, IT::kTargetUpdateArea);
         EXPECT_EQ(m.reserved, 0);
         EXPECT_EQ(m.sector, 5u);
     },
     ITOf, IT::MsgId::kReqErase},
    {"CReqXfrEnd checksum 0x1234", "00 00 00 14 00 00 00 02 00 00 00 03 00 00 00 06 12 34 49 C4",
     [](CFamilies& f) {
         IT::CReqXfrEnd m(&f.it);
         m.checksum = 0x1234;
         return Encode(m);
     },
     [](CFamilies& f) { EXPECT_EQ(f.it.Last<IT::CReqXfrEnd>(IT::MsgId::kReqXfrEnd).checksum, 0x1234); }, ITOf,
     IT::MsgId::kReqXfrEnd},
    {"UI CReqBegin", "00 00 00 12 00 00 00 06 00 00 00 01 00 00 00 00 06 A1",
     [](CFamilies& f) {
         UI::CReqBegin m(&f.ui);
         return Encode(m);
     },
     [](CFamilies&) {}, UIOf, UI::MsgId::kReqBegin},
    {"UI CReqEnd", "00 00 00 12 00 00 00 06 00 00 00 01 00 00 00 02 26 E3",
     [](CFamilies& f) {
         UI::CReqEnd m(&f.ui);
         return Encode(m);
     },
     [](CFamilies&) {}, UIOf, UI::MsgId::kReqEnd},
    {"UI CReqProgress 50", "00 00 00 16 00 00 00 06 00 00 00 01 00 00 00 07 00 00 00 32 9F 78",
     [](CFamilies& f) {
         UI::CReqProgress m(&f.ui);
         m.values[UI::kProgressPercentIndex] = 50;
         return Encode(m);
     },
     [](CFamilies& f) {
         const auto& m = f.ui.Last<UI::CReqProgress>(UI::MsgId::kReqProgress);
         EXPECT_EQ(m.values[0], 0u);
         EXPECT_EQ(m.values[1], 0u);
         EXPECT_EQ(m.values[2], 0u);
         EXPECT_EQ(m.values[3], 50u);
     },
     UIOf, UI::MsgId::kReqProgress},
    {"UI CReqText Erasing...",
     "00 00 00 23 00 00 00 06 00 00 00 01 00 00 00 06 00 00 00 00 00 00 0A 45 72 61 73 69 6E 67 2E 2E 2E D2 "
     "57",
     [](CFamilies& f) {
         UI::CReqText m(&f.ui);
         m.SetText("Erasing...", 10);
         return Encode(m);
     },
     [](CFamilies& f) {
         const auto& m = f.ui.Last<UI::CReqText>(UI::MsgId::kReqText);
         EXPECT_STREQ(m.text, "Erasing...");
         EXPECT_EQ(m.GetTextLength(), 10u);
     },
     UIOf, UI::MsgId::kReqText},
};

} // namespace

TEST(WorkedExamples, EncodeByteExact) {
    for (const Example& example : kExamples) {
        CFamilies families;
        EXPECT_EQ(ToHex(example.encode(families)), ToHex(FromHex(example.hex))) << example.name;
    }
}

TEST(WorkedExamples, DecodeToTheOneHandler) {
    for (const Example& example : kExamples) {
        CFamilies families;
        ASSERT_EQ(families.port.ReceiveBytes(FromHex(example.hex)), Port::kErrNone) << example.name;
        CRecorder& recorder = example.recorder(families);
        ASSERT_EQ(families.Deliveries(), 1u) << example.name;
        ASSERT_EQ(recorder.deliveries.size(), 1u) << example.name;
        EXPECT_EQ(recorder.deliveries[0].messageId, example.messageId) << example.name;
        EXPECT_EQ(ToHex(recorder.deliveries[0].reencoded), ToHex(FromHex(example.hex))) << example.name;
        example.check(families);
    }
}

TEST(WorkedExamples, PackedSixteenBitField) {
    uint8_t buffer[3] = {};
    CBitStreamO out(buffer, 24);
    WriteField16(true, out, 0xABCD);
    EXPECT_EQ(ToHex(Bytes(buffer, buffer + 3)), "55 73 20");
}
