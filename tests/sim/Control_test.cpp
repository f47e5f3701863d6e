// What the instrument answers, byte for byte, and the frame checks it applies to what it receives.
#include <functional>

#include <gtest/gtest.h>

#include "CaseName.h"
#include "ToolSide.h"

namespace KestoSimTest {
namespace {

using KestoSim::CInstrument;
using KestoSim::CTestHost;
using KestoSim::ImageType;
namespace Ctrl = Tarn::Protocol::Ctrl;
namespace IT = Tarn::Protocol::IT;
namespace UI = Tarn::Protocol::UI;

// Drives a simulated instrument with a tool object and compares its replies with whole frames
// written as hex. The tests build a CTestHost, a CInstrument and a CTool in that order, send a
// request, run the exchange and then read the tool's received frames or the instrument's counters.
// A frame starts with four big-endian 32-bit numbers (length, protocol, version, message id) and
// ends with a 16-bit checksum. Tables feed the replies, the frame checks and the reboots; single
// tests cover the serial number, the size limit and the state that a reboot drops.
struct ReplyCase {
    // CaseName passes this to GoogleTest as the case's name, so it must be unique in its table and
    // use only ASCII letters, digits and underscores.
    const char* name;
    ImageType running;
    // Goes into the instrument's settings and to the tool alike, so both sides speak the same
    // image transfer version.
    std::uint32_t itVersion;
    bool display;
    // Takes the tool as an argument because a message is built on one of the tool's protocol
    // objects, and no tool exists yet when the table is filled.
    std::function<Bytes(CTool&)> request;
    const char* reply; // the one frame expected back
};

// Makes a table entry out of a message type and a CTool accessor. Nothing is encoded here: the
// returned lambda keeps the member pointer and builds message and frame once the test passes its
// own tool. TMsg has to be spelled out by the caller, while TProtocol is deduced from the
// accessor.
template <class TMsg, class TProtocol>
std::function<Bytes(CTool&)> Request(TProtocol& (CTool::*protocol)(),
                                     std::function<void(TMsg&)> fill = nullptr) {
    return [protocol, fill](CTool& tool) {
        TMsg message(&(tool.*protocol)());
        // The default nullptr gives an empty std::function, and calling an empty one throws
        // std::bad_function_call.
        if (fill) {
            fill(message);
        }
        return CTool::Frame(message);
    };
}

// Captures the type by value, since the lambda runs long after this call has returned.
std::function<void(Ctrl::CQryVersionSpec&)> ForImage(std::uint32_t type) {
    return [type](Ctrl::CQryVersionSpec& query) { query.imageType = type; };
}

class Replies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, AreByteExact) {
    const ReplyCase& param = GetParam();
    KestoSim::Settings settings = SmallInstrument();
    settings.runningImage = param.running;
    settings.itProtocolVersion = param.itVersion;
    settings.display.present = param.display;
    CTestHost host;
    CInstrument instrument(host, settings);
    CTool tool(host, instrument, param.itVersion);

    tool.Send(param.request(tool));
    tool.Run();

    // Stops the test unless exactly one frame came back; with none, index 0 below would be out of
    // range.
    ASSERT_EQ(tool.Received().size(), 1u);
    EXPECT_EQ(ToHex(tool.Received()[0]), param.reply);
    // Result 0 means the tool's own port accepted the frame, so the reply is checked by its bytes
    // and by a receiver.
    EXPECT_EQ(tool.ReceiveResults()[0], 0u);
}

// SpecOs read through: length 0x17 is 23 bytes, made of 16 header, 5 payload and 2 checksum bytes;
// the payload is status 00, version 00 8F (143) and build 0A 8C (2700). Image types 2 and 200 both
// give status 03 with FF in version and build. A protocol list is a count and then pairs, so 03 02
// 03 06 01 07 00 means protocol 2 version 3, protocol 6 version 1 and protocol 7 version 0. Flash
// info grows from 0x24 bytes in version 2 to 0x30 in version 3.
INSTANTIATE_TEST_SUITE_P(
    Frames, Replies,
    ::testing::Values(
        ReplyCase{"VersionInOs", ImageType::OS, 3, true, Request<Ctrl::CQryVersion>(&CTool::ctrl),
                  "00 00 00 20 00 00 00 07 00 00 00 00 00 00 00 01 2E 03 01 00 00 00 00 8F 0A 8C 00 00 00 00 "
                  "9C D1"},
        ReplyCase{"VersionInUpdate", ImageType::Update, 3, true, Request<Ctrl::CQryVersion>(&CTool::ctrl),
                  "00 00 00 20 00 00 00 07 00 00 00 00 00 00 00 01 2E 03 01 00 04 00 00 78 06 72 00 00 00 00 "
                  "FC 25"},
        ReplyCase{"SpecOs", ImageType::OS, 3, true, Request<Ctrl::CQryVersionSpec>(&CTool::ctrl, ForImage(0)),
                  "00 00 00 17 00 00 00 07 00 00 00 00 00 00 00 07 00 00 8F 0A 8C 25 10"},
        ReplyCase{"SpecBoot", ImageType::OS, 3, true,
                  Request<Ctrl::CQryVersionSpec>(&CTool::ctrl, ForImage(5)),
                  "00 00 00 17 00 00 00 07 00 00 00 00 00 00 00 07 00 00 69 04 B3 D3 32"},
        ReplyCase{"SpecReserved", ImageType::OS, 3, true,
                  Request<Ctrl::CQryVersionSpec>(&CTool::ctrl, ForImage(2)),
                  "00 00 00 17 00 00 00 07 00 00 00 00 00 00 00 07 03 FF FF FF FF FA A9"},
        ReplyCase{"SpecUnknownType", ImageType::OS, 3, true,
                  Request<Ctrl::CQryVersionSpec>(&CTool::ctrl, ForImage(200)),
                  "00 00 00 17 00 00 00 07 00 00 00 00 00 00 00 07 03 FF FF FF FF FA A9"},
        ReplyCase{"ProtocolsInOs", ImageType::OS, 3, true, Request<Ctrl::CQryProtocol>(&CTool::ctrl),
                  "00 00 00 15 00 00 00 07 00 00 00 00 00 00 00 03 01 07 00 85 AD"},
        ReplyCase{"ProtocolsInUpdate", ImageType::Update, 3, true, Request<Ctrl::CQryProtocol>(&CTool::ctrl),
                  "00 00 00 19 00 00 00 07 00 00 00 00 00 00 00 03 03 02 03 06 01 07 00 B1 CB"},
        ReplyCase{"ProtocolsWithoutDisplay", ImageType::Update, 0, false,
                  Request<Ctrl::CQryProtocol>(&CTool::ctrl),
                  "00 00 00 17 00 00 00 07 00 00 00 00 00 00 00 03 02 02 00 07 00 BB 69"},
        ReplyCase{"SetSerial", ImageType::OS, 3, true,
                  Request<Ctrl::CReqSetSerial>(&CTool::ctrl,
                                               std::function<void(Ctrl::CReqSetSerial&)>(
                                                   [](Ctrl::CReqSetSerial& m) { m.serialNumber = 42; })),
                  "00 00 00 13 00 00 00 07 00 00 00 00 00 00 00 09 00 2A DA"},
        ReplyCase{"FlashInfoNarrow", ImageType::Update, 2, true, Request<IT::CQryInfo>(&CTool::it),
                  "00 00 00 24 00 00 00 02 00 00 00 02 00 00 00 01 00 01 00 40 00 00 00 00 00 10 00 00 04 00 "
                  "00 00 00 00 27 1F"},
        ReplyCase{"FlashInfoWide", ImageType::Update, 3, true, Request<IT::CQryInfo>(&CTool::it),
                  "00 00 00 30 00 00 00 02 00 00 00 03 00 00 00 01 00 01 00 40 00 00 00 00 00 10 00 00 04 00 "
                  "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 AD BF"},
        ReplyCase{"EraseAck", ImageType::Update, 3, true, Request<IT::CReqErase>(&CTool::it),
                  "00 00 00 14 00 00 00 02 00 00 00 03 00 00 00 09 00 00 76 33"},
        ReplyCase{"DisplayInfo", ImageType::Update, 3, true, Request<UI::CQryInfo>(&CTool::ui),
                  "00 00 00 1D 00 00 00 06 00 00 00 01 00 00 00 05 00 00 00 00 02 00 01 20 01 02 64 E0 95"},
        ReplyCase{"DisplayBegin", ImageType::Update, 3, true, Request<UI::CReqBegin>(&CTool::ui),
                  "00 00 00 16 00 00 00 06 00 00 00 01 00 00 00 01 00 00 00 00 44 EC"}),
    CaseName());

// The first frame received is the acknowledgement, so the version reply is the second. The serial
// number is the four bytes before its checksum, most significant first: 12 34 56 78, where the
// VersionInOs case has zeros.
TEST(SetSerial, TheNewNumberIsReportedByCRpyVersion) {
    CTestHost host;
    CInstrument instrument(host, SmallInstrument());
    CTool tool(host, instrument);
    Ctrl::CReqSetSerial request(&tool.ctrl());
    request.serialNumber = 0x12345678;
    tool.SendAndRun(request);
    tool.QueryVersion();

    ASSERT_EQ(tool.Received().size(), 2u);
    EXPECT_EQ(
        ToHex(tool.Received()[1]),
        "00 00 00 20 00 00 00 07 00 00 00 00 00 00 00 01 2E 03 01 00 00 00 00 8F 0A 8C 12 34 56 78 28 FD");
}

// --- frame checks ----------------------------------------------------------------------------------

struct CheckCase {
    const char* name;
    // Sent exactly as written, checksum included, so a case meant to get past the checksum test
    // must carry a matching one.
    const char* frame;
    std::uint32_t portCode; // 0: passed the port's checks, then dropped by its protocol
};

class FrameChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FrameChecks, AFrameThatCannotBeTrustedIsAnsweredWithNothing) {
    CTestHost host;
    CInstrument instrument(host, SmallInstrument());
    CTool tool(host, instrument);

    tool.Send(FromHex(GetParam().frame));
    tool.Run();

    EXPECT_TRUE(tool.Received().empty());
    // Only refusals by the port count here. A frame that its protocol drops later leaves both the
    // counter and the last error at 0.
    EXPECT_EQ(instrument.stats().framesRejected, GetParam().portCode != 0 ? 1u : 0u);
    EXPECT_EQ(instrument.stats().lastFrameError, GetParam().portCode);
    // The instrument goes on answering good frames.
    EXPECT_TRUE(tool.QueryVersion());
}

// Code 3 is a length problem: fewer than 18 bytes, or 18 bytes with a length field of 19. Code 2
// is a checksum mismatch: PayloadBitFlipped keeps checksum 47 D3 while its message id changes from
// 0 to 1. Code 4 is a protocol number the port refuses, such as 16, whereas the unused number 5
// passes the port and is dropped afterwards. The last two cases get no answer because the running
// OS offers neither image transfer nor display.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameChecks,
    ::testing::Values(
        CheckCase{"Empty", "", 3},
        CheckCase{"SeventeenBytes", "00 00 00 11 00 00 00 07 00 00 00 00 00 00 00 00 47", 3},
        CheckCase{"LengthFieldSays19", "00 00 00 13 00 00 00 07 00 00 00 00 00 00 00 00 02 B0", 3},
        CheckCase{"ChecksumFlipped", "00 00 00 12 00 00 00 07 00 00 00 00 00 00 00 00 47 D2", 2},
        CheckCase{"PayloadBitFlipped", "00 00 00 12 00 00 00 07 00 00 00 00 00 00 00 01 47 D3", 2},
        CheckCase{"Protocol16", "00 00 00 12 00 00 00 10 00 00 00 00 00 00 00 00 A5 86", 4},
        CheckCase{"ProtocolAllOnes", "00 00 00 12 FF FF FF FF 00 00 00 00 00 00 00 00 93 B8", 4},
        CheckCase{"EmptySlot", "00 00 00 12 00 00 00 05 00 00 00 00 00 00 00 00 81 B4", 0},
        CheckCase{"ControlVersion1", "00 00 00 12 00 00 00 07 00 00 00 01 00 00 00 00 ED 82", 0},
        CheckCase{"UnknownControlMessage", "00 00 00 12 00 00 00 07 00 00 00 00 00 00 00 0A E6 99", 0},
        CheckCase{"VersionSpecWithoutItsByte", "00 00 00 12 00 00 00 07 00 00 00 00 00 00 00 06 27 15", 0},
        CheckCase{"ImageTransferInTheOs", "00 00 00 12 00 00 00 02 00 00 00 03 00 00 00 00 DE CD", 0},
        CheckCase{"DisplayInTheOs", "00 00 00 12 00 00 00 06 00 00 00 01 00 00 00 04 46 25", 0}),
    CaseName());

TEST(FrameChecksSize, AFrameLargerThanTheLargestAcceptedIsDroppedUnread) {
    CTestHost host;
    CInstrument instrument(host, SmallInstrument()); // accepts 512 bytes
    CTool tool(host, instrument);
    Ctrl::CQryVersion query(&tool.ctrl());
    Bytes frame = CTool::Frame(query);
    // One byte over the limit of 512. The length field copied into it does not say 513, which the
    // port would refuse with code 3, so framesRejected staying 0 shows that the size limit is
    // applied before the port looks at the frame.
    Bytes padded(513, 0);
    std::copy(frame.begin(), frame.end(), padded.begin());

    tool.Send(padded);
    tool.Run();

    EXPECT_TRUE(tool.Received().empty());
    EXPECT_EQ(instrument.stats().framesOversized, 1u);
    EXPECT_EQ(instrument.stats().framesRejected, 0u);
}

TEST(FrameChecksSize, ADataFrameOfExactlyTheLargestSizeIsAccepted) {
    KestoSim::Settings settings = SmallInstrument();
    settings.runningImage = ImageType::Update;
    CTestHost host;
    CInstrument instrument(host, settings);
    CTool tool(host, instrument);
    // Takes off what a data frame carries besides its block, so that the whole frame comes to
    // exactly 512 bytes.
    const Bytes block(512 - IT::kXfrDataOverhead, 0x11);
    ASSERT_EQ(tool.Erase(0), 0u);
    // Data is accepted only inside an open transfer, so this has to succeed before the block is
    // sent.
    ASSERT_EQ(tool.XfrBegin(settings.flash.address, static_cast<std::uint32_t>(block.size())), 0u);

    EXPECT_EQ(tool.XfrData(block.data(), static_cast<std::uint32_t>(block.size())), 0u);
}

// --- reboots ---------------------------------------------------------------------------------------

struct RebootCase {
    const char* name;
    ImageType running;
    std::uint32_t requested; // as the tool writes it (masked with 0x7F on the wire)
    bool reboots;
    // Equals the running image where the request is ignored.
    ImageType after;
};

class Reboots : public ::testing::TestWithParam<RebootCase> {};

TEST_P(Reboots, LeaveTheBusAndReturnRunningTheRequestedImage) {
    const RebootCase& param = GetParam();
    KestoSim::Settings settings = SmallInstrument();
    settings.runningImage = param.running;
    CTestHost host;
    CInstrument instrument(host, settings);
    CTool tool(host, instrument);

    tool.Reboot(param.requested);

    EXPECT_TRUE(tool.Received().empty()); // a reboot request gets no reply
    EXPECT_EQ(instrument.stats().reboots, param.reboots ? 1u : 0u);
    // The events are gathered before QueryVersion below, because its reply would add a Frame event
    // and break the comparison.
    std::vector<CTestHost::EventKind> kinds;
    for (const auto& event : host.Events()) {
        kinds.push_back(event.kind);
    }
    const std::vector<CTestHost::EventKind> expected =
        param.reboots ? std::vector<CTestHost::EventKind>{CTestHost::EventKind::LeaveBus,
                                                          CTestHost::EventKind::ReturnToBus}
                      : std::vector<CTestHost::EventKind>{};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(instrument.RunningImage(), param.after);
    // Asks over the wire as well, so the image number in the version reply must agree with the
    // instrument's own state.
    const auto version = tool.QueryVersion();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->imageType, KestoSim::ToNumber(param.after));
}

// 0x84 masked with 0x7F is 4, so MaskedToUpdate behaves like OsToUpdate. Types 0 and 4 can be
// started even when they already run: OsToOs and UpdateToUpdate still leave the bus and count as a
// reboot. Types 5 and 1 are ignored, with no event and no count.
INSTANTIATE_TEST_SUITE_P(
    Targets, Reboots,
    ::testing::Values(RebootCase{"OsToUpdate", ImageType::OS, 4, true, ImageType::Update},
                      RebootCase{"MaskedToUpdate", ImageType::OS, 0x84, true, ImageType::Update},
                      RebootCase{"UpdateToOs", ImageType::Update, 0, true, ImageType::OS},
                      RebootCase{"OsToOs", ImageType::OS, 0, true, ImageType::OS},
                      RebootCase{"UpdateToUpdate", ImageType::Update, 4, true, ImageType::Update},
                      RebootCase{"BootIsNotStarted", ImageType::OS, 5, false, ImageType::OS},
                      RebootCase{"TpIsNotStarted", ImageType::Update, 1, false, ImageType::Update}),
    CaseName());

TEST(RebootState, ARebootAbandonsAnOpenTransferAndTheDisplayClaim) {
    KestoSim::Settings settings = SmallInstrument();
    settings.runningImage = ImageType::Update;
    CTestHost host;
    CInstrument instrument(host, settings);
    CTool tool(host, instrument);
    const Bytes data = {1, 2, 3};
    ASSERT_EQ(tool.DisplayBegin(), 0u);
    ASSERT_EQ(tool.Erase(0), 0u);
    // Announces 6 bytes, of which only 3 are sent, so the transfer is still open when the reboot
    // comes.
    ASSERT_EQ(tool.XfrBegin(settings.flash.address, 6), 0u);
    ASSERT_EQ(tool.XfrData(data.data(), 3), 0u);

    // The target is the update image again, because the OS drops image transfer frames unanswered
    // and the last check needs an answer.
    tool.Reboot(Ctrl::kImageUpdate);

    EXPECT_FALSE(instrument.flash().IsTransferOpen());
    EXPECT_FALSE(instrument.display().IsClaimed());
    EXPECT_EQ(tool.XfrData(data.data(), 3), static_cast<std::uint32_t>(KestoSim::FlashResult::NoTransfer));
}

} // namespace
} // namespace KestoSimTest
