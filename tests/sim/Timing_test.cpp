// When the instrument answers: never inside the call that brought the request, after the firmware's
// time for the request, in the order of the requests.
#include <memory>

#include <gtest/gtest.h>

#include <tarn/BinFile.h>

#include "CaseName.h"
#include "ToolSide.h"

namespace KestoSimTest {
namespace {

using KestoSim::CInstrument;
using KestoSim::CTestHost;
using KestoSim::ImageType;
using std::chrono::milliseconds;
namespace Ctrl = Tarn::Protocol::Ctrl;
namespace IT = Tarn::Protocol::IT;

// The small update area keeps transfers short, while the demo timings give the requests durations
// the tests can measure.
KestoSim::Settings DemoInstrument(ImageType running) {
    KestoSim::Settings settings = SmallInstrument();
    settings.runningImage = running;
    settings.timings = KestoSim::Timings::Demo();
    return settings;
}

// Even with no delay the reply goes through the host's schedule, so a caller of Send is not
// re-entered by its own answer.
TEST(Timing, NoReplyArrivesInsideTheSendEvenWithZeroDelays) {
    CTestHost host;
    CInstrument instrument(host, SmallInstrument());
    CTool tool(host, instrument);
    Ctrl::CQryVersion query(&tool.ctrl());

    tool.Send(query);

    EXPECT_TRUE(host.Events().empty());
    EXPECT_GT(host.PendingTasks(), 0u);
    tool.Run();
    EXPECT_EQ(tool.Received().size(), 1u);
    // The reply was due at time 0, so running it did not move the clock.
    EXPECT_EQ(host.Now(), milliseconds(0));
}

// arrival counts from the moment of sending and includes extraDelay.
struct ArrivalCase {
    const char* name;
    milliseconds extraDelay; // the reply-delay fault
    std::function<void(CTool&)> send;
    milliseconds arrival;
};

class Arrivals : public ::testing::TestWithParam<ArrivalCase> {};

// Pins the arrival to the millisecond: nothing new one millisecond before it, exactly one more
// frame when it is reached.
TEST_P(Arrivals, ComeAfterTheFirmwareTime) {
    KestoSim::Settings settings = DemoInstrument(ImageType::Update);
    CTestHost host;
    CInstrument instrument(host, settings);
    CTool tool(host, instrument);
    // A transfer is open so that data blocks are accepted.
    const Bytes block(100, 0x5A);
    ASSERT_EQ(tool.Erase(0), 0u);
    ASSERT_EQ(tool.XfrBegin(settings.flash.address, 1000), 0u);
    // Set after the erase and the begin, so that the fault delays the reply under test and not
    // those of the preparation.
    instrument.faults().replyDelay = GetParam().extraDelay;
    // The preparation may have moved the clock and has brought replies of its own, so time and
    // frame count are taken relative to this point.
    const milliseconds start = host.Now();
    const std::size_t before = tool.Received().size();

    GetParam().send(tool);

    host.Advance(GetParam().arrival - milliseconds(1));
    EXPECT_EQ(tool.Received().size(), before);
    host.Advance(milliseconds(1));
    EXPECT_EQ(tool.Received().size(), before + 1);
    EXPECT_EQ(host.Events().back().at - start, GetParam().arrival);
}

// The accepted erase takes 22 ms, but the refused one 2 ms like a version query: the time for
// erasing is spent only when a sector is erased. A delay fault adds to the normal time, 61000 + 2
// = 61002.
INSTANTIATE_TEST_SUITE_P(Demo, Arrivals,
                         ::testing::Values(ArrivalCase{"Version", milliseconds(0),
                                                       [](CTool& tool) {
                                                           Ctrl::CQryVersion m(&tool.ctrl());
                                                           tool.Send(m);
                                                       },
                                                       milliseconds(2)},
                                           ArrivalCase{"Erase", milliseconds(0),
                                                       [](CTool& tool) {
                                                           IT::CReqErase m(&tool.it());
                                                           m.sector = 5;
                                                           tool.Send(m);
                                                       },
                                                       milliseconds(22)},
                                           ArrivalCase{"RefusedEraseIsQuick", milliseconds(0),
                                                       [](CTool& tool) {
                                                           IT::CReqErase m(&tool.it());
                                                           // SmallInstrument has 16 sectors, 0 to 15, so this
                                                           // one is refused.
                                                           m.sector = 99;
                                                           tool.Send(m);
                                                       },
                                                       milliseconds(2)},
                                           ArrivalCase{"DataBlock", milliseconds(0),
                                                       [](CTool& tool) {
                                                           // The message holds just a pointer to these bytes,
                                                           // so they must live until Send has returned.
                                                           const Bytes block(100, 0x5A);
                                                           IT::CReqXfrData m(&tool.it());
                                                           m.data = block.data();
                                                           m.length = 100;
                                                           tool.Send(m);
                                                       },
                                                       milliseconds(10)},
                                           ArrivalCase{"DelayedReply", milliseconds(61000),
                                                       [](CTool& tool) {
                                                           Ctrl::CQryVersion m(&tool.ctrl());
                                                           tool.Send(m);
                                                       },
                                                       milliseconds(61002)}),
                         CaseName());

// Both requests go out at time 0. The query would take 2 ms alone, but it waits for the erase: 22
// + 2 = 24.
TEST(Timing, RepliesKeepTheOrderOfTheRequests) {
    CTestHost host;
    CInstrument instrument(host, DemoInstrument(ImageType::Update));
    CTool tool(host, instrument);
    IT::CReqErase erase(&tool.it());
    Ctrl::CQryVersion query(&tool.ctrl());

    tool.Send(erase);
    tool.Send(query);
    tool.Run();

    ASSERT_EQ(host.Events().size(), 2u);
    EXPECT_EQ(tool.it().acks.size(), 1u);
    EXPECT_EQ(host.Events()[0].at, milliseconds(22));
    EXPECT_EQ(host.Events()[1].at, milliseconds(24));
    EXPECT_EQ(FromHex("00 00 00 14")[3], host.Events()[0].bytes[3]); // the acknowledgement first
}

// target is the image type number as it is sent, 0 for the OS and 4 for the update image. back is
// the time from the reboot request to the return to the bus.
struct RebootTimingCase {
    const char* name;
    ImageType running;
    std::uint32_t target;
    bool completeContainer;
    milliseconds back;
};

class RebootTimings : public ::testing::TestWithParam<RebootTimingCase> {};

// Follows one reboot along the virtual clock, checking the state a millisecond before each change
// and again at the change.
TEST_P(RebootTimings, LeaveAndReturnOnTime) {
    const RebootTimingCase& param = GetParam();
    CTestHost host;
    CInstrument instrument(host, DemoInstrument(param.running));
    CTool tool(host, instrument);
    if (param.completeContainer) {
        const Bytes container = MakeContainer(150, 1);
        const auto size = static_cast<std::uint32_t>(container.size());
        // Erases every sector the container touches, including one it fills only in part: 1025
        // bytes would need sectors 0 and 1.
        for (std::uint32_t sector = 0; sector * 1024 < size; ++sector) {
            ASSERT_EQ(tool.Erase(sector), 0u);
        }
        ASSERT_EQ(tool.XfrBegin(0x00400000, size), 0u);
        std::uint32_t sum = 0;
        // Blocks of 490 bytes with a shorter last one; 1000 bytes would go as 490, 490 and 20.
        for (std::uint32_t offset = 0; offset < size; offset += 490) {
            const std::uint32_t length = std::min(490u, size - offset);
            ASSERT_EQ(tool.XfrData(container.data() + offset, length), 0u);
            sum += Tarn::BinFile::ByteSum16(container.data() + offset, length, 0);
        }
        // The block sums are added up in 32 bits and cut to 16 here, which gives the same value as
        // one sum modulo 65536 over the whole container.
        ASSERT_EQ(tool.XfrEnd(static_cast<std::uint16_t>(sum)), 0u);
    }
    // Discards the acknowledgements of the transfer, so that the events taken at the end belong to
    // the reboot alone.
    host.TakeEvents();
    const milliseconds start = host.Now();
    Ctrl::CReqReboot reboot(&tool.ctrl());
    reboot.imageType = param.target;
    tool.Send(reboot);

    // The instrument already counts as rebooting but stays on the bus for the first 50 ms.
    host.Advance(milliseconds(49));
    EXPECT_TRUE(instrument.IsOnBus());
    EXPECT_TRUE(instrument.IsRebooting());
    host.Advance(milliseconds(1));
    EXPECT_FALSE(instrument.IsOnBus());
    // Frames sent to an instrument off the bus are lost.
    const std::uint32_t counted = instrument.FramesReceived();
    Ctrl::CQryVersion query(&tool.ctrl());
    tool.Send(query);
    EXPECT_EQ(instrument.FramesReceived(), counted);
    // Advances to one millisecond before the return, whatever time has passed since start. With
    // back at 2050 and 50 ms gone, that is 2050 - 50 - 1 = 1999.
    host.Advance(param.back - host.Now() + start - milliseconds(1));
    EXPECT_FALSE(instrument.IsOnBus());
    host.Advance(milliseconds(1));
    EXPECT_TRUE(instrument.IsOnBus());
    EXPECT_FALSE(instrument.IsRebooting());

    const auto events = host.TakeEvents();
    // Just the leave and the return: neither the reboot request nor the query sent while off the
    // bus brings a frame.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, CTestHost::EventKind::LeaveBus);
    EXPECT_EQ(events[0].at - start, milliseconds(50));
    EXPECT_EQ(events[1].kind, CTestHost::EventKind::ReturnToBus);
    EXPECT_EQ(events[1].at - start, param.back);
    // The return alone doesn't show that the install happened, so its outcome and the version
    // given to MakeContainer are checked too.
    if (param.completeContainer) {
        EXPECT_EQ(instrument.LastInstall().outcome, KestoSim::InstallOutcome::Installed);
        EXPECT_EQ(instrument.Image(ImageType::OS).version, 150);
    }
}

// 50 ms until the leave and 2000 ms away make 2050. Installing a complete container adds 1500,
// hence 3550; without one, going back to the OS takes no longer than entering the update image.
INSTANTIATE_TEST_SUITE_P(
    Demo, RebootTimings,
    ::testing::Values(RebootTimingCase{"IntoUpdate", ImageType::OS, 4, false, milliseconds(2050)},
                      RebootTimingCase{"IntoOsWithNothingToInstall", ImageType::Update, 0, false,
                                       milliseconds(2050)},
                      RebootTimingCase{"IntoOsWithInstall", ImageType::Update, 0, true, milliseconds(3550)}),
    CaseName());

// The reply would be due after 100 ms, and the instrument is unplugged at 50. Plugging it back
// before that time must not bring the reply back.
TEST(Timing, LeavingTheBusDropsRepliesInFlight) {
    CTestHost host;
    CInstrument instrument(host, SmallInstrument());
    CTool tool(host, instrument);
    instrument.faults().replyDelay = milliseconds(100);
    Ctrl::CQryVersion query(&tool.ctrl());
    tool.Send(query);
    host.Advance(milliseconds(50));

    instrument.Detach();
    instrument.Attach();
    // Runs on past the time the reply was due; checking without this would prove nothing.
    tool.Run();

    EXPECT_TRUE(tool.Received().empty());
}

TEST(Timing, AttachEndsARebootAtOnce) {
    CTestHost host;
    CInstrument instrument(host, DemoInstrument(ImageType::OS));
    CTool tool(host, instrument);
    Ctrl::CReqReboot reboot(&tool.ctrl());
    reboot.imageType = Ctrl::kImageUpdate;
    tool.Send(reboot);
    // 100 ms lies between the leave at 50 and the return at 2050, so the reboot is caught halfway.
    host.Advance(milliseconds(100));
    ASSERT_FALSE(instrument.IsOnBus());

    instrument.Detach();
    instrument.Attach();
    // Lets work left over from the interrupted reboot run, which must not announce a second
    // return.
    tool.Run();

    EXPECT_TRUE(instrument.IsOnBus());
    // The requested image runs although the rest of the reboot time was cut off.
    EXPECT_EQ(instrument.RunningImage(), ImageType::Update);
    // The carrier plugged it back itself, so only the leave was announced.
    ASSERT_EQ(host.Events().size(), 1u);
    EXPECT_EQ(host.Events()[0].kind, CTestHost::EventKind::LeaveBus);
}

// Tasks stay in the host's schedule after the instrument that caused them is destroyed. They must
// notice this and neither touch it nor send anything.
TEST(Timing, WorkLeftWhenTheInstrumentIsGoneDoesNothing) {
    CTestHost host;
    // Held by pointer so that it can be destroyed while the host lives on.
    auto instrument = std::make_unique<CInstrument>(host, DemoInstrument(ImageType::OS));
    {
        // The inner scope ends the tool first, since it was built on the instrument destroyed
        // below.
        CTool tool(host, *instrument);
        Ctrl::CQryVersion query(&tool.ctrl());
        tool.Send(query);
        Ctrl::CReqReboot reboot(&tool.ctrl());
        tool.Send(reboot);
    }
    instrument.reset();

    // Both the version reply and the reboot were still pending and come due here.
    host.RunUntilIdle();

    EXPECT_TRUE(host.Events().empty());
}

} // namespace
} // namespace KestoSimTest
