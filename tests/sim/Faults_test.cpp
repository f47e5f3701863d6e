// Every fault switch doing what it says.
#include <functional>

#include <gtest/gtest.h>

#include "CaseName.h"
#include "ToolSide.h"

namespace KestoSimTest {
namespace {

using KestoSim::CInstrument;
using KestoSim::CTestHost;
using KestoSim::Faults;
using KestoSim::ImageType;
using KestoSim::Trigger;

// Arms one fault switch at a time on a simulated instrument and checks what the tool and the
// instrument see of it. Reply faults are judged by the results of the tool's port for three fixed
// queries. Update faults run a whole update through WalkUpdate and compare the step where it
// stopped, and then a check in the table looks at flash, display, bus events or versions. Faults
// are set through instrument.faults() before the frames they are meant for. The remaining tests
// cover unplugging, unknown versions, stalled vendor requests and a power cut.
constexpr std::uint16_t kNewVersion = 144;
// Version 144 and build 2808 differ from the 143 and 2700 that SmallInstrument's OS image starts
// with, so reading them back shows that the new image was installed.
constexpr std::uint16_t kNewBuild = 2808;

// --- faults on replies --------------------------------------------------------------------------

struct ReplyFaultCase {
    const char* name;
    std::function<void(Faults&)> arm;
    // The length matters as much as the values: a suppressed reply leaves no entry, and a split
    // one leaves two.
    std::vector<std::uint32_t> results; // the tool port's result for each frame received
};

class ReplyFaults : public ::testing::TestWithParam<ReplyFaultCase> {};

// Frames are numbered from 0 as the instrument receives them, so the order of the three queries
// decides which one an AtFrame trigger hits.
TEST_P(ReplyFaults, SpoilTheRepliesTheyAreAimedAt) {
    CTestHost host;
    CInstrument instrument(host, SmallInstrument());
    CTool tool(host, instrument);
    GetParam().arm(instrument.faults());

    // Frames 0, 1 and 2: CQryVersion, CQryProtocol, CQryVersion.
    tool.QueryVersion();
    tool.QueryProtocols();
    tool.QueryVersion();

    EXPECT_EQ(tool.ReceiveResults(), GetParam().results);
}

// OnMessage names the request and not the reply: protocol 7 message 0 is CQryVersion, sent as
// frames 0 and 2, which gives 2, 0, 2 for a corrupt checksum. AtFrame strikes a single frame.
// Result 2 is a checksum error and 3 a length error; a split reply gives 3 twice because neither
// half matches its length.
INSTANTIATE_TEST_SUITE_P(
    Switches, ReplyFaults,
    ::testing::Values(
        ReplyFaultCase{"None", [](Faults&) {}, {0, 0, 0}},
        ReplyFaultCase{"NoReplyAtFrame1", [](Faults& f) { f.noReply = Trigger::AtFrame(1); }, {0, 0}},
        ReplyFaultCase{"NoReplyToVersion", [](Faults& f) { f.noReply = Trigger::OnMessage(7, 0); }, {0}},
        ReplyFaultCase{
            "CorruptChecksumAtFrame1", [](Faults& f) { f.corruptChecksum = Trigger::AtFrame(1); }, {0, 2, 0}},
        ReplyFaultCase{"CorruptChecksumOfVersions",
                       [](Faults& f) { f.corruptChecksum = Trigger::OnMessage(7, 0); },
                       {2, 0, 2}},
        ReplyFaultCase{
            "WrongLengthAtFrame0", [](Faults& f) { f.wrongLength = Trigger::AtFrame(0); }, {3, 0, 0}},
        ReplyFaultCase{
            "SplitReplyAtFrame2", [](Faults& f) { f.splitReply = Trigger::AtFrame(2); }, {0, 0, 3, 3}},
        ReplyFaultCase{"BothTriggerKinds",
                       [](Faults& f) {
                           // Both parts of one trigger are set and either is enough: frame 0 is
                           // silenced by its number and frame 1 by its message, which leaves only
                           // the reply to frame 2.
                           f.noReply.atFrame = 0;
                           f.noReply.message = KestoSim::MessageKey{7, 2};
                       },
                       {0}}),
    CaseName());

TEST(ReplyFaultsDetail, ASplitReplyArrivesAsTheTwoHalvesOfTheFrame) {
    CTestHost host;
    CInstrument instrument(host, SmallInstrument());
    CTool tool(host, instrument);
    tool.QueryVersion();
    // A copy of the undisturbed reply, taken before the fault is armed, to compare the joined
    // halves with.
    const Bytes whole = tool.Received()[0];
    instrument.faults().splitReply = Trigger::OnMessage(7, 0);

    tool.QueryVersion();

    ASSERT_EQ(tool.Received().size(), 3u);
    Bytes joined = tool.Received()[1];
    joined.insert(joined.end(), tool.Received()[2].begin(), tool.Received()[2].end());
    EXPECT_EQ(joined, whole);
    // The version reply has 32 bytes, so the first part has 16.
    EXPECT_EQ(tool.Received()[1].size(), whole.size() / 2);
}

TEST(ReplyFaultsDetail, AnUnansweredRequestStillTakesEffect) {
    KestoSim::Settings settings = SmallInstrument();
    settings.runningImage = ImageType::Update;
    CTestHost host;
    CInstrument instrument(host, settings);
    CTool tool(host, instrument);
    instrument.faults().noReply = Trigger::OnMessage(2, Tarn::Protocol::IT::MsgId::kReqErase);

    // No answer reaches the tool, yet the sector is erased: noReply drops the reply and not the
    // request.
    EXPECT_FALSE(tool.Erase(4));
    EXPECT_TRUE(instrument.flash().IsErased(4));
}

// --- faults along an update ----------------------------------------------------------------------

struct WalkFaultCase {
    const char* name;
    std::function<void(Faults&)> arm;
    // Names the step as WalkUpdate reports it; the sector and block numbers in it count from 0.
    const char* stoppedAt; // "" when the update goes through
    // Runs after the walk has ended, on the same instrument, and may send further requests itself.
    std::function<void(CInstrument&, CTool&, CTestHost&)> check;
};

class UpdateFaults : public ::testing::TestWithParam<WalkFaultCase> {};

TEST_P(UpdateFaults, StopTheUpdateWhereTheyStrike) {
    CTestHost host;
    CInstrument instrument(host, SmallInstrument());
    CTool tool(host, instrument);
    GetParam().arm(instrument.faults());

    const UpdateWalk walk = WalkUpdate(tool, instrument, MakeContainer(kNewVersion, kNewBuild));

    EXPECT_EQ(walk.stoppedAt, GetParam().stoppedAt);
    GetParam().check(instrument, tool, host);
}

// Gives 0 when no acknowledgement arrived, which looks the same as success, so it only tells
// something where a nonzero result is expected.
std::uint32_t LastITResult(CTool& tool) {
    return tool.it().acks.empty() ? 0 : tool.it().acks.back().result;
}

// Reads a 16-bit value sent low byte first, unlike the numbers in frames: build 2808 is 0x0AF8 and
// arrives as F8 0A. Requests 4 and 5 give the version and the build. The check is an EXPECT
// because GoogleTest's ASSERT macros return without a value and so do not compile in a function
// that returns one.
std::uint16_t Vendor(CInstrument& instrument, std::uint8_t request) {
    std::uint8_t bytes[2] = {};
    EXPECT_EQ(instrument.VendorRequest(request, 0, 0, bytes, 2), 2);
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Counts departures of every cause, a reboot as well as a pulled cable.
std::size_t LeaveCount(const CTestHost& host) {
    std::size_t count = 0;
    for (const auto& event : host.Events()) {
        count += event.kind == CTestHost::EventKind::LeaveBus ? 1 : 0;
    }
    return count;
}

INSTANTIATE_TEST_SUITE_P(
    Switches, UpdateFaults,
    ::testing::Values(
        WalkFaultCase{"RefuseEraseOfSector3", [](Faults& f) { f.refuseEraseOfSector = 3; }, "erase 3",
                      [](CInstrument& inst, CTool& tool, CTestHost&) {
                          EXPECT_EQ(LastITResult(tool), KestoSim::kInjectedResult);
                          // Sectors are erased in rising order, so sector 2 was done before the
                          // refusal and sector 3 is left untouched.
                          EXPECT_TRUE(inst.flash().IsErased(2));
                          EXPECT_FALSE(inst.flash().IsErased(3));
                      }},
        WalkFaultCase{"RefuseEraseWithChosenResult",
                      [](Faults& f) {
                          f.refuseEraseOfSector = 0;
                          // Replaces kInjectedResult, which is the answer when no result is
                          // chosen.
                          f.eraseResult = 7;
                      },
                      "erase 0",
                      [](CInstrument&, CTool& tool, CTestHost&) { EXPECT_EQ(LastITResult(tool), 7u); }},
        WalkFaultCase{"RefuseBegin", [](Faults& f) { f.xfrBeginResult = 0x33; }, "begin",
                      [](CInstrument& inst, CTool& tool, CTestHost&) {
                          EXPECT_EQ(LastITResult(tool), 0x33u);
                          EXPECT_FALSE(inst.flash().IsTransferOpen());
                      }},
        WalkFaultCase{"RefuseDataBlock2", [](Faults& f) { f.refuseDataBlock = 2; }, "data 2",
                      [](CInstrument& inst, CTool& tool, CTestHost&) {
                          EXPECT_EQ(LastITResult(tool), KestoSim::kInjectedResult);
                          // Blocks 0 and 1 were taken at 490 bytes each, 980 in all; the refused
                          // block 2 does not count.
                          EXPECT_EQ(inst.flash().BytesReceived(), 2u * 490u);
                      }},
        WalkFaultCase{"RefuseEnd", [](Faults& f) { f.xfrEndResult = 5; }, "end",
                      [](CInstrument& inst, CTool& tool, CTestHost&) {
                          EXPECT_EQ(LastITResult(tool), 5u);
                          // The walk stopped before this reboot, so the check sends it. A refused
                          // end leaves nothing valid to install, and the instrument therefore
                          // stays in the update image although the OS was requested.
                          tool.Reboot(Tarn::Protocol::Ctrl::kImageOS);
                          EXPECT_EQ(inst.LastInstall().outcome, KestoSim::InstallOutcome::Refused);
                          EXPECT_EQ(inst.RunningImage(), ImageType::Update);
                      }},
        WalkFaultCase{"StayInOs", [](Faults& f) { f.stayInOsAfterReboot = true; }, "still not in update mode",
                      [](CInstrument& inst, CTool&, CTestHost& bus) {
                          // The reboot does happen and the instrument leaves the bus once, but it
                          // comes back in the OS; with ignoreReboot below, neither takes place.
                          EXPECT_EQ(inst.stats().reboots, 1u);
                          EXPECT_EQ(LeaveCount(bus), 1u);
                          EXPECT_EQ(inst.RunningImage(), ImageType::OS);
                      }},
        WalkFaultCase{"IgnoreReboot", [](Faults& f) { f.ignoreReboot = true; }, "still not in update mode",
                      [](CInstrument& inst, CTool&, CTestHost& bus) {
                          EXPECT_EQ(inst.stats().reboots, 0u);
                          EXPECT_EQ(LeaveCount(bus), 0u);
                          EXPECT_TRUE(inst.IsOnBus());
                      }},
        WalkFaultCase{"UnplugAtFrame4", [](Faults& f) { f.unplugAtFrame = 4; }, "CQryVersion",
                      [](CInstrument& inst, CTool&, CTestHost& bus) {
                          EXPECT_FALSE(inst.IsOnBus());
                          EXPECT_EQ(LeaveCount(bus), 1u);
                          // The cable is out: unlike after a reboot, the instrument does not come
                          // back by itself.
                          EXPECT_FALSE(bus.InstrumentPresent());
                      }},
        WalkFaultCase{
            "NoEraseAcks",
            [](Faults& f) { f.noReply = Trigger::OnMessage(2, Tarn::Protocol::IT::MsgId::kReqErase); },
            "erase 0", [](CInstrument& inst, CTool&, CTestHost&) { EXPECT_TRUE(inst.flash().IsErased(0)); }},
        WalkFaultCase{"VersionAfterUpdate", [](Faults& f) { f.versionAfterUpdate = 150; }, "",
                      [](CInstrument& inst, CTool&, CTestHost&) {
                          // Each override changes its own number only: the version reads 150 while
                          // the build is still the one from the container.
                          EXPECT_EQ(Vendor(inst, 4), 150);
                          EXPECT_EQ(Vendor(inst, 5), kNewBuild);
                      }},
        WalkFaultCase{"BuildAfterUpdate", [](Faults& f) { f.buildAfterUpdate = 1; }, "",
                      [](CInstrument& inst, CTool&, CTestHost&) {
                          EXPECT_EQ(Vendor(inst, 4), kNewVersion);
                          EXPECT_EQ(Vendor(inst, 5), 1);
                      }},
        WalkFaultCase{"DisplayInfoRefused", [](Faults& f) { f.displayInfoResult = 1; }, "",
                      [](CInstrument& inst, CTool& tool, CTestHost&) {
                          ASSERT_EQ(tool.ui().infos.size(), 1u);
                          EXPECT_EQ(tool.ui().infos[0].result, 1u);
                          // After a refused info query the tool does not try to claim the display,
                          // and the update goes through without it.
                          EXPECT_TRUE(inst.display().History().empty());
                          EXPECT_EQ(inst.Image(ImageType::OS).version, kNewVersion);
                      }},
        WalkFaultCase{"DisplayBeginRefused", [](Faults& f) { f.displayBeginResult = 4; }, "",
                      [](CInstrument& inst, CTool& tool, CTestHost&) {
                          EXPECT_EQ(tool.ui().acks.front().result, 4u);
                          // The history may hold text that was sent without a claim, but none of
                          // it may be marked as shown.
                          for (const auto& event : inst.display().History()) {
                              EXPECT_FALSE(event.shown && event.kind == KestoSim::DisplayEvent::Kind::Text);
                          }
                          EXPECT_EQ(inst.display().Text(), "");
                      }},
        WalkFaultCase{"DisplayEndRefused", [](Faults& f) { f.displayEndResult = 2; }, "",
                      [](CInstrument& inst, CTool& tool, CTestHost&) {
                          EXPECT_EQ(tool.ui().acks.back().messageId, Tarn::Protocol::UI::MsgId::kAckEnd);
                          EXPECT_EQ(tool.ui().acks.back().result, 2u);
                          // A refused End is acknowledged with its result but not entered in the
                          // history.
                          EXPECT_NE(inst.display().History().back().kind, KestoSim::DisplayEvent::Kind::End);
                      }},
        WalkFaultCase{
            "HeldByOtherProgram", [](Faults& f) { f.heldByOtherProgram = true; }, "",
            [](CInstrument& inst, CTool&, CTestHost&) { EXPECT_TRUE(inst.IsHeldByOtherProgram()); }}),
    CaseName());

TEST(Unplug, TheCableStaysOutUntilAttach) {
    CTestHost host;
    CInstrument instrument(host, SmallInstrument());
    CTool tool(host, instrument);
    // The first query is frame 0 and is answered; the second is frame 1 and pulls the cable.
    instrument.faults().unplugAtFrame = 1;
    ASSERT_TRUE(tool.QueryVersion());

    EXPECT_FALSE(tool.QueryVersion());
    EXPECT_FALSE(tool.QueryVersion());
    // The frame that triggers the unplugging still counts, the third query does not.
    EXPECT_EQ(instrument.FramesReceived(), 2u); // frames off the bus are not counted
    instrument.Attach();

    EXPECT_TRUE(instrument.IsOnBus());
    EXPECT_TRUE(tool.QueryVersion());
    EXPECT_EQ(host.Events().back().kind, CTestHost::EventKind::Frame); // no ReturnToBus for a plugged cable
}

class UnknownVersion : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(UnknownVersion, AnswersStatus3ForThatImageOnly) {
    CTestHost host;
    CInstrument instrument(host, SmallInstrument());
    CTool tool(host, instrument);
    // The switches are indexed by image type number, one for each type.
    instrument.faults().versionUnknown[GetParam()] = true;

    for (const std::uint32_t type : {0u, 1u, 4u, 5u}) {
        const auto versionSpec = tool.QueryVersionSpec(type);
        ASSERT_TRUE(versionSpec);
        if (type == GetParam()) {
            EXPECT_EQ(versionSpec->status, 3u);
            EXPECT_EQ(versionSpec->version, 0xFFFF);
            EXPECT_EQ(versionSpec->build, 0xFFFF);
        } else {
            EXPECT_EQ(versionSpec->status, 0u) << type;
            // The other types must still report their stored versions, so a switch that affected
            // all images would fail here.
            EXPECT_EQ(versionSpec->version, SmallInstrument().images[type].version);
        }
    }
}

// Boot and TP, numbers 5 and 1, cannot be started by a reboot request but do have versions to ask
// for.
INSTANTIATE_TEST_SUITE_P(ImageTypes, UnknownVersion, ::testing::Values(0u, 1u, 4u, 5u));

TEST(UnknownVersionSetting, AnImageStoredAsUnknownIsReportedWithStatus3) {
    KestoSim::Settings settings = SmallInstrument();
    // Marks the stored image itself and arms no fault. Only the status is changed, yet the reply
    // must hide the stored version behind 0xFFFF.
    settings.images[KestoSim::ToNumber(ImageType::TP)].status = KestoSim::kVersionUnknown;
    CTestHost host;
    CInstrument instrument(host, settings);
    CTool tool(host, instrument);

    const auto versionSpec = tool.QueryVersionSpec(1);

    ASSERT_TRUE(versionSpec);
    EXPECT_EQ(versionSpec->status, 3u);
    EXPECT_EQ(versionSpec->version, 0xFFFF);
}

struct VendorFaultCase {
    const char* name;
    int times;
    // -1 stands for a stalled request; 4 is the number of bytes returned.
    std::vector<int> results; // of four calls of request 8
};

class VendorFaults : public ::testing::TestWithParam<VendorFaultCase> {};

TEST_P(VendorFaults, StallTheChosenRequestAsOftenAsArmed) {
    CTestHost host;
    CInstrument instrument(host);
    // The count goes down with each matching request, so in the Twice case calls 1 and 2 stall and
    // calls 3 and 4 return 4 bytes.
    instrument.faults().failVendorRequest = KestoSim::VendorFault{8, GetParam().times};
    std::uint8_t bytes[4] = {};
    std::vector<int> results;

    for (int inst = 0; inst < 4; ++inst) {
        results.push_back(instrument.VendorRequest(8, 0, 0, bytes, 4));
    }

    EXPECT_EQ(results, GetParam().results);
    EXPECT_EQ(instrument.VendorRequest(4, 0, 0, bytes, 2), 2); // other requests are unaffected
}

INSTANTIATE_TEST_SUITE_P(Counts, VendorFaults,
                         ::testing::Values(VendorFaultCase{"Twice", 2, {-1, -1, 4, 4}},
                                           VendorFaultCase{"Always", KestoSim::kAlways, {-1, -1, -1, -1}},
                                           VendorFaultCase{"Never", 0, {4, 4, 4, 4}}),
                         CaseName());

// The fault belongs to the request number, so it also strikes when the request arrives through
// ControlIn and not through VendorRequest.
TEST(VendorFaultsControl, AlsoStallThroughControlIn) {
    CTestHost host;
    CInstrument instrument(host);
    instrument.faults().failVendorRequest = KestoSim::VendorFault{9, KestoSim::kAlways};
    std::uint8_t bytes[2] = {};

    EXPECT_EQ(instrument.ControlIn(0xC1, 9, 0, 0, bytes, 2), -1);
}

TEST(PowerCut, TheInstrumentComesBackRunningItsStoredOsWithTheAreaAsTheCutLeftIt) {
    CTestHost host;
    CInstrument instrument(host, SmallInstrument());
    CTool tool(host, instrument);
    // A copy made before anything happens, to show afterwards that the stored OS was not changed.
    const KestoSim::StoredImage os = instrument.Image(ImageType::OS);
    tool.Reboot(4);
    ASSERT_EQ(instrument.RunningImage(), ImageType::Update);
    ASSERT_EQ(tool.Erase(0), 0u);
    // Frames count from 0, so the number received so far is the index of the next one, the
    // Erase(1) below.
    instrument.faults().powerCutAtFrame = instrument.FramesReceived();
    // Empties the list of the events from the reboot and the first erase, so that only those of
    // the power cut are counted.
    host.TakeEvents();

    // The request is lost together with its reply: sector 1 stays as it was, whereas noReply would
    // still have erased it.
    EXPECT_FALSE(tool.Erase(1)); // lost with the power
    const std::vector<CTestHost::Event> events = host.TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, CTestHost::EventKind::LeaveBus);
    EXPECT_EQ(events[1].kind, CTestHost::EventKind::ReturnToBus);
    EXPECT_TRUE(instrument.IsOnBus());
    // Nobody asked for the OS here; power coming back starts it, even though the update image was
    // running.
    EXPECT_EQ(instrument.RunningImage(), ImageType::OS);
    EXPECT_EQ(instrument.Image(ImageType::OS).version, os.version);
    EXPECT_EQ(instrument.Image(ImageType::OS).build, os.build);
    // One sector is erased and no transfer was completed, so the area holds no whole image.
    EXPECT_EQ(instrument.flash().State(), KestoSim::AreaState::Incomplete);
    EXPECT_TRUE(instrument.flash().IsErased(0));
    EXPECT_FALSE(instrument.flash().IsErased(1));
    EXPECT_EQ(instrument.stats().powerCuts, 1u);
    EXPECT_EQ(instrument.stats().reboots, 1u) << "a power cut is not a reboot the firmware asked for";
    EXPECT_TRUE(tool.QueryVersion());
}

} // namespace
} // namespace KestoSimTest
