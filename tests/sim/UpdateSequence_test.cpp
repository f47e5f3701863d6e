// One whole update against the virtual instrument, message by message as the tool sends them, and the
// install that the reboot into the OS performs.
#include <gtest/gtest.h>

#include <containerbuilder/ContainerPlan.h>
#include <containerbuilder/Faults.h>

#include "CaseName.h"
#include "ToolSide.h"

namespace KestoSimTest {
namespace {

using KestoSim::CInstrument;
using KestoSim::CTestHost;
using KestoSim::DisplayElement;
using KestoSim::DisplayEvent;
using KestoSim::ImageType;
using KestoSim::InstallOutcome;

// Image 0 of the test containers carries these values, while image 1 has 38 and 88, so installing
// the wrong image would show up in the version checks.
constexpr std::uint16_t kNewVersion = 144;
constexpr std::uint16_t kNewBuild = 2808;

// Reads a two-byte answer, low byte first: 2808 arrives as F8 0A. The size check is an EXPECT
// because googletest's ASSERT macros need a function returning void; after a short answer the
// missing bytes count as 0.
std::uint16_t VendorValue(CInstrument& instrument, KestoSim::VendorRequestId request) {
    std::uint8_t bytes[2] = {};
    EXPECT_EQ(instrument.VendorRequest(static_cast<std::uint8_t>(request), 0, 0, bytes, sizeof bytes), 2);
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::size_t Count(const CTestHost& host, CTestHost::EventKind kind) {
    std::size_t count = 0;
    for (const auto& event : host.Events()) {
        count += event.kind == kind ? 1 : 0;
    }
    return count;
}

// One display configuration and what the tool should make of it. WalkUpdate works out text support
// and progress mode from the elements the instrument reports, so expectText and expectMode must
// follow from the elements listed.
struct DisplayCase {
    const char* name;
    // When false, the elements are still put into the settings but must have no effect.
    bool present;
    std::vector<DisplayElement> elements;
    bool expectText;
    std::uint8_t expectMode; // second value of every CReqProgress the tool sent
};

class UpdateSequence : public ::testing::TestWithParam<DisplayCase> {};

// Runs the walk against one display configuration, then looks at the result from several sides:
// the walk's own counters, the instrument's state, vendor requests, a protocol query, the bus
// events, the flash contents and the display history.
TEST_P(UpdateSequence, EndsWithTheNewOsInstalled) {
    const DisplayCase& param = GetParam();
    KestoSim::Settings settings = SmallInstrument();
    settings.display.present = param.present;
    settings.display.elements = param.elements;
    CTestHost host;
    CInstrument instrument(host, settings);
    CTool tool(host, instrument);
    const Bytes container = MakeContainer(kNewVersion, kNewBuild);

    const UpdateWalk walk = WalkUpdate(tool, instrument, container);

    // Comparing with the empty string instead of testing for it makes a failure print the step
    // that stopped the walk. The later checks make no sense without a full walk, hence ASSERT.
    ASSERT_EQ(walk.stoppedAt, "");
    EXPECT_TRUE(walk.transferred);
    EXPECT_EQ(walk.usedDisplay, param.present);
    // Rounds up in integers, independently of the floating-point ceil in WalkUpdate: 4096 bytes
    // need 4 sectors, 4097 need 5.
    EXPECT_EQ(walk.sectorsErased, (container.size() + 1023) / 1024);
    // 490 is the data that fits a 512-byte frame, and a shorter last block counts as one.
    EXPECT_EQ(walk.blocksSent, (container.size() + 489) / 490);

    EXPECT_EQ(instrument.RunningImage(), ImageType::OS);
    EXPECT_EQ(instrument.LastInstall().outcome, InstallOutcome::Installed);
    EXPECT_EQ(VendorValue(instrument, KestoSim::VendorRequestId::ImageType), 0);
    EXPECT_EQ(VendorValue(instrument, KestoSim::VendorRequestId::Version), kNewVersion);
    EXPECT_EQ(VendorValue(instrument, KestoSim::VendorRequestId::Build), kNewBuild);
    // Asks for the same version over the control protocol, which also shows that the tool can
    // still talk to the instrument after its return to the bus.
    const auto versionSpec = tool.QueryVersionSpec(Tarn::Protocol::Ctrl::kImageOS);
    ASSERT_TRUE(versionSpec);
    EXPECT_EQ(versionSpec->status, 0u);
    EXPECT_EQ(versionSpec->version, kNewVersion);
    EXPECT_EQ(versionSpec->build, kNewBuild);
    // Two reboots: into the update image and back into the OS.
    EXPECT_EQ(Count(host, CTestHost::EventKind::LeaveBus), 2u);
    EXPECT_EQ(Count(host, CTestHost::EventKind::ReturnToBus), 2u);
    // The container is in the update area as sent.
    const auto& contents = instrument.flash().Contents();
    // Compares only the container's length; the update area may go on behind it.
    EXPECT_TRUE(std::equal(container.begin(), container.end(), contents.begin()));
    // A result other than 0 would mean that the port turned down a frame from the instrument, even
    // if the walk itself got through.
    for (const std::uint32_t result : tool.ReceiveResults()) {
        EXPECT_EQ(result, 0u);
    }

    std::vector<std::string> texts;
    std::vector<int> percents;
    for (const DisplayEvent& event : instrument.display().History()) {
        if (event.kind == DisplayEvent::Kind::Text) {
            EXPECT_TRUE(event.shown) << event.text;
            texts.push_back(event.text);
        }
        if (event.kind == DisplayEvent::Kind::Progress) {
            EXPECT_TRUE(event.shown);
            // In a progress event, value 1 is the mode and value 3 the percentage, matching what
            // DisplayProgress fills in.
            EXPECT_EQ(event.values[1], param.expectMode);
            percents.push_back(event.values[3]);
        }
    }
    // Without a display, not even a begin may have been recorded; the checks below need a history
    // that is not empty.
    if (!param.present) {
        EXPECT_TRUE(instrument.display().History().empty());
        return;
    }
    const std::vector<std::string> expectedTexts =
        param.expectText ? std::vector<std::string>{"Erasing...", "Receiving..."}
                         : std::vector<std::string>{};
    EXPECT_EQ(texts, expectedTexts);
    // Guards the front and back calls that follow, which are undefined on an empty vector.
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0);
    // The last data block reports 100, since by then the offset equals the container size.
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(instrument.display().Progress(), 100);
    // Ending the display session leaves the last text and the full bar readable, so they can be
    // checked after the reboot.
    EXPECT_EQ(instrument.display().Text(), param.expectText ? "Receiving..." : "");
    EXPECT_EQ(instrument.display().History().front().kind, DisplayEvent::Kind::Begin);
    EXPECT_EQ(instrument.display().History().back().kind, DisplayEvent::Kind::End);
}

// The first element picks the progress mode. With text first, its second value is 1 and the mode
// is 0; with {1, 2, 100} first, the 2 gives mode 1. An element starting with 0 is what makes the
// tool send text.
INSTANTIATE_TEST_SUITE_P(
    Displays, UpdateSequence,
    ::testing::Values(DisplayCase{"TextDisplay", true, {{0, 1, 32}, {1, 2, 100}}, true, 0},
                      DisplayCase{"DisplayWithoutText", true, {{1, 2, 100}}, false, 1},
                      DisplayCase{"NoDisplay", false, {{0, 1, 32}}, false, 0}),
    CaseName());

// Starting in the update image leaves only the final reboot into the OS, so the count is 1 where
// the full sequence has 2.
TEST(UpdateSequenceStart, AnInstrumentAlreadyInItsUpdateImageIsNotRebootedFirst) {
    KestoSim::Settings settings = SmallInstrument();
    settings.runningImage = ImageType::Update;
    CTestHost host;
    CInstrument instrument(host, settings);
    CTool tool(host, instrument);

    const UpdateWalk walk = WalkUpdate(tool, instrument, MakeContainer(kNewVersion, kNewBuild));

    ASSERT_EQ(walk.stoppedAt, "");
    EXPECT_EQ(instrument.stats().reboots, 1u);
    EXPECT_EQ(instrument.Image(ImageType::OS).version, kNewVersion);
}

// Shows why WalkUpdate has to reboot first: the OS reports neither image transfer nor display as
// supported, and queries sent to them regardless bring no usable reply.
TEST(UpdateSequenceStart, TheOsCannotTransfer) {
    CTestHost host;
    CInstrument instrument(host, SmallInstrument());
    CTool tool(host, instrument);

    const auto protocols = tool.QueryProtocols();
    ASSERT_TRUE(protocols);
    EXPECT_FALSE(protocols->supported[Tarn::Protocol::IT::kProtocolId]);
    EXPECT_FALSE(protocols->supported[Tarn::Protocol::UI::kProtocolId]);
    EXPECT_FALSE(tool.QueryFlashInfo());
    EXPECT_FALSE(tool.QueryDisplayInfo());
}

// --- install on the reboot into the OS -----------------------------------------------------------

struct InstallCase {
    const char* name;
    std::vector<ContainerBuilder::Fault> faults;
    InstallOutcome expected;
};

class InstallCheck : public ::testing::TestWithParam<InstallCase> {};

// Sends the container through a full walk and checks that the OS is replaced on success and left
// as it was on refusal.
TEST_P(InstallCheck, OnlyAValidContainerBecomesTheOs) {
    using namespace ContainerBuilder;
    CTestHost host;
    CInstrument instrument(host, SmallInstrument());
    CTool tool(host, instrument);
    // A copy taken before the walk, as the stored image may be replaced by the install.
    const KestoSim::StoredImage oldOs = instrument.Image(ImageType::OS);
    const Bytes good = MakeContainer(kNewVersion, kNewBuild);
    // Reads the good container back into a plan and builds it again with the faults, so the
    // "Valid" case also covers this round trip without any.
    const Bytes container =
        BuildContainer(ReadPlan(good.data(), static_cast<std::uint32_t>(good.size())), GetParam().faults);

    const UpdateWalk walk = WalkUpdate(tool, instrument, container);

    // Faulty containers must transfer without complaint too: the transfer checksum is formed over
    // the bytes as sent, so a broken container is noticed only at the install.
    ASSERT_EQ(walk.stoppedAt, "");
    EXPECT_EQ(instrument.LastInstall().outcome, GetParam().expected);
    if (GetParam().expected == InstallOutcome::Installed) {
        EXPECT_EQ(instrument.RunningImage(), ImageType::OS);
        EXPECT_EQ(instrument.Image(ImageType::OS).version, kNewVersion);
        return;
    }
    EXPECT_FALSE(instrument.LastInstall().reason.empty());
    // A refused install keeps the instrument in its update image, where another transfer is
    // possible.
    EXPECT_EQ(instrument.RunningImage(), ImageType::Update);
    EXPECT_EQ(instrument.Image(ImageType::OS).version, oldOs.version);
    EXPECT_EQ(instrument.Image(ImageType::OS).build, oldOs.build);
    const auto version = tool.QueryVersion();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->imageType, Tarn::Protocol::Ctrl::kImageUpdate);
    // It came back on the bus, ready for another attempt.
    EXPECT_TRUE(instrument.IsOnBus());
    EXPECT_TRUE(tool.QueryFlashInfo());
}

using ContainerBuilder::Fault;
using ContainerBuilder::FaultKind;
INSTANTIATE_TEST_SUITE_P(
    Containers, InstallCheck,
    ::testing::Values(
        InstallCase{"Valid", {}, InstallOutcome::Installed},
        // One container of each verdict of the check, whose own tables lie with the container code.
        InstallCase{"HeaderChecksum", {Fault{FaultKind::HeaderChecksum, 0, {}}}, InstallOutcome::Refused},
        InstallCase{"NoEntries", {Fault{FaultKind::NoEntries, 0, {}}}, InstallOutcome::Refused},
        InstallCase{"ImageOffsetZero", {Fault{FaultKind::ImageOffsetZero, 0, {}}}, InstallOutcome::Refused},
        // Only image 0 is installed; the others take part in the directory check alone.
        InstallCase{"BrokenImage1", {Fault{FaultKind::HeaderChecksum, 1, {}}}, InstallOutcome::Installed}),
    CaseName());

struct InterruptionCase {
    const char* name;
    std::uint32_t erase;  // sectors erased before the reboot
    std::uint32_t blocks; // data blocks sent before the reboot, at most the whole container
    bool end;             // the end was sent (with a wrong checksum)
    InstallOutcome expected;
};

class InterruptedUpdate : public ::testing::TestWithParam<InterruptionCase> {};

// Performs only part of an update by hand, then reboots into the OS. Whatever state the update
// area is in, the old OS must survive, and after a refusal a complete update must still work.
TEST_P(InterruptedUpdate, NeverBricksTheInstrument) {
    const InterruptionCase& param = GetParam();
    KestoSim::Settings settings = SmallInstrument();
    // Starts in the update image because the steps below send transfer requests directly, without
    // the reboot that WalkUpdate would do.
    settings.runningImage = ImageType::Update;
    CTestHost host;
    CInstrument instrument(host, settings);
    CTool tool(host, instrument);
    const Bytes container = MakeContainer(kNewVersion, kNewBuild);
    const auto size = static_cast<std::uint32_t>(container.size());

    for (std::uint32_t sector = 0; sector < param.erase; ++sector) {
        ASSERT_EQ(tool.Erase(sector), 0u);
    }
    // A begin is also needed when only the end is sent, and is left out when the case stops after
    // erasing.
    if (param.blocks > 0 || param.end) {
        ASSERT_EQ(tool.XfrBegin(settings.flash.address, size), 0u);
    }
    // The second condition stops at the end of the container, so a case can ask for more blocks
    // than there are. The last block is cut to what remains.
    for (std::uint32_t block = 0; block < param.blocks && block * 490 < size; ++block) {
        ASSERT_EQ(tool.XfrData(container.data() + block * 490, std::min(490u, size - block * 490)), 0u);
    }
    if (param.end) {
        ASSERT_NE(tool.XfrEnd(0x1234), 0u);
    }
    tool.Reboot(Tarn::Protocol::Ctrl::kImageOS);

    EXPECT_EQ(instrument.LastInstall().outcome, param.expected);
    const bool refused = param.expected == InstallOutcome::Refused;
    EXPECT_EQ(instrument.RunningImage(), refused ? ImageType::Update : ImageType::OS);
    // images[0] of the settings is the OS the instrument started with; no interrupted update may
    // change its version.
    EXPECT_EQ(instrument.Image(ImageType::OS).version, settings.images[0].version);

    // With nothing to install the instrument is back in the OS, and the retry below is meant for
    // one left in its update image.
    if (!refused) {
        return;
    }
    // A later complete update still succeeds.
    const UpdateWalk walk = WalkUpdate(tool, instrument, container);
    ASSERT_EQ(walk.stoppedAt, "");
    EXPECT_EQ(instrument.LastInstall().outcome, InstallOutcome::Installed);
    EXPECT_EQ(instrument.Image(ImageType::OS).version, kNewVersion);
}

// "HalfSent" stops after 5 * 490 = 2450 bytes, while the sections alone take 4088. "BadChecksum"
// asks for 100 blocks, 49000 bytes, more than the 16 KiB area holds, so the whole container is
// sent. Erasing 16 sectors clears the entire area, and "Untouched" shows that a reboot alone is no
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Interruptions, InterruptedUpdate,
    ::testing::Values(InterruptionCase{"Untouched", 0, 0, false, InstallOutcome::NothingToDo},
                      InterruptionCase{"ErasedOnly", 2, 0, false, InstallOutcome::Refused},
                      InterruptionCase{"HalfSent", 16, 5, false, InstallOutcome::Refused},
                      InterruptionCase{"BadChecksum", 16, 100, true, InstallOutcome::Refused}),
    CaseName());

// Goes through a second pair of reboots with no transfer in between. The install must happen once
// per transferred container, not on every return to the OS.
TEST(InstallCheckRepeat, AnInstalledContainerIsNotInstalledAgainOnTheNextReboot) {
    CTestHost host;
    CInstrument instrument(host, SmallInstrument());
    CTool tool(host, instrument);
    ASSERT_EQ(WalkUpdate(tool, instrument, MakeContainer(kNewVersion, kNewBuild)).stoppedAt, "");
    // The install is tied to the reboot into the OS, so the instrument has to go to the update
    // image first for that step to come round again.
    tool.Reboot(Tarn::Protocol::Ctrl::kImageUpdate);
    ASSERT_EQ(instrument.RunningImage(), ImageType::Update);

    tool.Reboot(Tarn::Protocol::Ctrl::kImageOS);

    EXPECT_EQ(instrument.LastInstall().outcome, InstallOutcome::NothingToDo);
    EXPECT_EQ(instrument.RunningImage(), ImageType::OS);
    EXPECT_EQ(instrument.Image(ImageType::OS).version, kNewVersion);
}

} // namespace
} // namespace KestoSimTest
