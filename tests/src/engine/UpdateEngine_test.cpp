// The update engine driving whole updates of the virtual instrument: every status call and every frame,
// in order.
#include "EngineTestSupport.h"
#include "engine/UpdateEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using State = CUpdateEngine::State;
using VkTest::CUpdateRig;

const char* const kConnected =
    "details Velmar Kesto 4 OS (HW 3):  Boot v1.05 b1203,  Update v1.20 b1650,  OS v1.43 "
    "b2700,  TP v0.38 b88";

// What the window hears from the press of Update to the verified new OS, for the small container
// (4 sectors of 1024 bytes, 4 blocks of 1024 bytes at most) on an instrument that runs its OS.
const Lines kUpdateFromOS = {
    "details ",
    "status Rebooting to update mode...",
    "status Freeing space for update...",
    "progress 0",
    "progress 7",
    "progress 15",
    "progress 22",
    "progress 50",
    "status Sending update...",
    "progress 30",
    "progress 48",
    "progress 67",
    "progress 85",
    "progress 100",
    "status Restarting...",
    "details ",
    "status Waiting for reboot to complete...",
    "status Update completed successfully.",
};

std::string EndOf(const std::vector<std::uint8_t>& image) {
    char text[16];
    std::snprintf(text, sizeof text, "it end %04X", std::accumulate(image.begin(), image.end(), 0u) & 0xFFFF);
    return text;
}

Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class UpdateEngineTest : public ::testing::Test {
protected:
    UpdateEngineTest() { VkTest::EnsureWx(); }

    void ExpectInstalled(const CUpdateRig& rig) {
        EXPECT_EQ(rig.instrument->LastInstall().outcome, KestoSim::InstallOutcome::Installed);
        EXPECT_EQ(rig.instrument->RunningImage(), KestoSim::ImageType::OS);
        EXPECT_EQ(rig.instrument->Image(KestoSim::ImageType::OS).version, VkTest::kImageVersion);
        EXPECT_EQ(rig.instrument->Image(KestoSim::ImageType::OS).build, VkTest::kImageBuild);
        EXPECT_EQ(rig.engine->GetState(), State::Idle);
        EXPECT_FALSE(rig.engine->IsBusy());
    }
};

TEST(FormatVersionTest, ShowsTheBuildOnlyForOddVersions) {
    struct Case {
        int version;
        int build;
        const char* text;
    };
    const Case cases[] = {
        {144, 2808, "v1.44"},
        {143, 12, "v1.43, build 12"},
        {100, 7, "v1.00"},
        {101, 7, "v1.01, build 7"},
        {0, 0, "v0.00"},
        {38, 88, "v0.38"},
        {0xFFFF, 3, "v655.35, build 3"},
        {0x10090, 5, "v1.44"}, // taken as 16 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CUpdateEngine::FormatVersion(c.version, c.build).ToStdString(), c.text) << c.version;
    }
}

TEST(ImageTypeNameTest, NamesTheSixImageTypes) {
    const char* const names[] = {"OS", "TP", "Reserved1", "Reserved2", "Update", "Boot", "Unknown"};
    for (int type = 0; type <= 6; ++type) {
        EXPECT_EQ(CUpdateEngine::ImageTypeName(type).ToStdString(), names[type]);
    }
    EXPECT_EQ(CUpdateEngine::ImageTypeName(-1).ToStdString(), "Unknown");
    EXPECT_EQ(CUpdateEngine::ImageTypeName(0xFFFF).ToStdString(), "Unknown");
}

TEST_F(UpdateEngineTest, ValidatingTheImagePublishesItsVersion) {
    CUpdateRig rig;
    EXPECT_EQ(rig.progress.Take(), (Lines{"os v1.44"}));
    EXPECT_EQ(rig.engine->GetImageVersion(), 144);
    EXPECT_EQ(rig.engine->GetImageBuild(), 2808);
    EXPECT_EQ(rig.engine->GetState(), State::Idle);
    CUpdateRig odd(VkTest::SmallInstrument(), VkTest::MakeContainer(VkTest::kSmallContainerSize, 143, 12));
    EXPECT_EQ(odd.progress.Take(), (Lines{"os v1.43, build 12"}));
}

TEST_F(UpdateEngineTest, AConnectionReadsTheVersionsAndEnablesUpdate) {
    CUpdateRig rig;
    rig.progress.Take();
    rig.Connect();
    EXPECT_EQ(rig.progress.Take(),
              (Lines{kConnected, "enable 1", "message Your current OS is v1.43, build 2700."}));
    EXPECT_EQ(VkTest::DescribeSent(*rig.port), (Lines{"ctrl versionspec 0", "ctrl versionspec 5",
                                                      "ctrl versionspec 4", "ctrl versionspec 1"}));
    EXPECT_EQ(rig.engine->GetState(), State::Idle);
    EXPECT_EQ(rig.engine->GetInstrumentVersion(0), 143);
    EXPECT_EQ(rig.engine->GetInstrumentBuild(0), 2700);
    EXPECT_EQ(rig.engine->GetInstrumentVersion(5), 105);
    EXPECT_EQ(rig.engine->GetInstrumentVersion(4), 120);
    EXPECT_EQ(rig.engine->GetInstrumentVersion(1), 38);
    EXPECT_EQ(rig.engine->GetInstrumentVersion(2), 0xFFFF);
    EXPECT_EQ(rig.engine->GetInstrumentVersion(3), 0xFFFF);
    EXPECT_FALSE(rig.engine->IsTimeoutRunning());
}

TEST_F(UpdateEngineTest, AnEngineMadeWhileTheInstrumentIsConnectedStartsAtOnce) {
    VkTest::EnsureWx();
    VkTest::CProgressRecorder progress;
    VkTest::CInstrumentPort port;
    KestoSim::CInstrument instrument(port, VkTest::SmallInstrument());
    port.Plug(instrument);
    port.RunUntilIdle();
    CUpdateEngine engine(&progress, &port);
    EXPECT_EQ(engine.GetState(), State::AwaitOSSpec);
    port.RunUntilIdle();
    EXPECT_EQ(progress.Calls().back(), "message Your current OS is v1.43, build 2700.");
}

// Long by nature: one update followed message by message for each kind of display, in the order they come.
TEST_F(UpdateEngineTest, FullUpdateWithEveryKindOfDisplay) {
    struct Case {
        const char* what;
        bool present;
        bool text;
        Lines transfer; // the frames of the transfer itself, up to the end request
        Lines end;      // the frames after the end request
    };
    const Lines itOnly = {
        "it info",      "it erase 0",   "it erase 1",   "it erase 2", "it erase 3", "it begin 00400000 3856",
        "it data 1024", "it data 1024", "it data 1024", "it data 784"};
    const Case cases[] = {
        {"text display", true, true,
         Lines{"ui info",
               "ui begin",
               "it info",
               "ui text Erasing...",
               "ui progress 0 0",
               "it erase 0",
               "ui progress 0 7",
               "it erase 1",
               "ui progress 0 15",
               "it erase 2",
               "ui progress 0 22",
               "it erase 3",
               "ui text Receiving...",
               "it begin 00400000 3856",
               "ui progress 0 30",
               "it data 1024",
               "ui progress 0 48",
               "it data 1024",
               "ui progress 0 67",
               "it data 1024",
               "ui progress 0 85",
               "it data 784",
               "ui progress 0 100"},
         Lines{"ui end", "ctrl reboot 0"}},
        {"display without text", true, false,
         Lines{"ui info",          "ui begin",         "it info",          "ui progress 1 0",
               "it erase 0",       "ui progress 1 7",  "it erase 1",       "ui progress 1 15",
               "it erase 2",       "ui progress 1 22", "it erase 3",       "it begin 00400000 3856",
               "ui progress 1 30", "it data 1024",     "ui progress 1 48", "it data 1024",
               "ui progress 1 67", "it data 1024",     "ui progress 1 85", "it data 784",
               "ui progress 1 100"},
         Lines{"ui end", "ctrl reboot 0"}},
        {"no display", false, true, itOnly, Lines{"ctrl reboot 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KestoSim::Settings settings = VkTest::SmallInstrument();
        settings.display.present = c.present;
        if (!c.text) {
            settings.display.elements = {{1, 2, 100}};
        }
        CUpdateRig rig(settings);
        rig.Connect();
        rig.progress.Take();
        const int doneBefore = VkTest::UpdateDoneCount();
        EXPECT_TRUE(rig.Update());
        EXPECT_EQ(rig.progress.Take(), kUpdateFromOS);
        EXPECT_EQ(VkTest::UpdateDoneCount(), doneBefore + 1);
        EXPECT_EQ(
            VkTest::DescribeSent(*rig.port),
            Concat({{"ctrl versionspec 0", "ctrl versionspec 5", "ctrl versionspec 4", "ctrl versionspec 1"},
                    {"ctrl version", "ctrl reboot 4", "ctrl version", "ctrl protocols"},
                    c.transfer,
                    {EndOf(rig.container)},
                    c.end}));
        VkTest::FrameRules rules;
        rules.image = rig.container;
        rules.progressMode = c.text ? 0 : 1;
        EXPECT_EQ(VkTest::FrameFaults(rig.port->FramesToInstrument(), rules), Lines{});
        ExpectInstalled(rig);
        EXPECT_EQ(rig.port->OpenCount(), 3);
        EXPECT_EQ(rig.port->CloseCount(), 2);
        EXPECT_EQ(rig.instrument->display().IsClaimed(), false);
        if (c.present && c.text) {
            EXPECT_EQ(rig.instrument->display().Text(), "Receiving...");
        }
    }
}

TEST_F(UpdateEngineTest, AnInstrumentAlreadyInItsUpdateImageIsNotRebooted) {
    KestoSim::Settings settings = VkTest::SmallInstrument();
    settings.runningImage = KestoSim::ImageType::Update;
    CUpdateRig rig(settings);
    rig.Connect();
    rig.progress.Take();
    EXPECT_TRUE(rig.Update());
    Lines expected(kUpdateFromOS.begin() + 2, kUpdateFromOS.end());
    EXPECT_EQ(rig.progress.Take(), expected);
    const Lines sent = VkTest::DescribeSent(*rig.port);
    EXPECT_EQ(Lines(sent.begin() + 4, sent.begin() + 7),
              (Lines{"ctrl version", "ctrl protocols", "ui info"}));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "ctrl reboot 4"), 0);
    ExpectInstalled(rig);
}

// The one table of the image-transfer protocol versions: the engine hands the version the update image
// announces to its client, which speaks it in every frame, and the instrument understands each.
class ImageTransferVersionTest : public UpdateEngineTest,
                                 public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(ImageTransferVersionTest, IsSpokenInEveryFrameOfAWholeUpdate) {
    const std::uint32_t version = GetParam();
    KestoSim::Settings settings = VkTest::SmallInstrument();
    settings.itProtocolVersion = version;
    CUpdateRig rig(settings);
    rig.Connect();
    rig.progress.Take();
    EXPECT_TRUE(rig.Update());
    EXPECT_EQ(rig.progress.Take(), kUpdateFromOS);
    ExpectInstalled(rig);
    std::size_t itFrames = 0;
    for (const VkTest::WireFrame& frame : rig.port->FramesToInstrument()) {
        if (frame.Protocol() == 2) {
            ++itFrames;
            EXPECT_EQ(static_cast<std::uint32_t>(frame.bytes[11]), version);
        }
    }
    EXPECT_EQ(itFrames, 11u);
    VkTest::FrameRules rules;
    rules.itVersion = version;
    rules.image = rig.container;
    EXPECT_EQ(VkTest::FrameFaults(rig.port->FramesToInstrument(), rules), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Versions, ImageTransferVersionTest, ::testing::Values(0u, 1u, 2u, 3u, 4u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& test) {
                             return "Version" + std::to_string(test.param);
                         });

TEST_F(UpdateEngineTest, TheShippedSizeOfContainerGoesInFullFrames) {
    // A larger container on the instrument's real geometry: 64 KiB sectors, 49152-byte frames.
    const std::vector<std::uint8_t> image =
        VkTest::MakeContainer(300000, VkTest::kImageVersion, VkTest::kImageBuild);
    CUpdateRig rig(KestoSim::Settings(), image);
    rig.Connect();
    rig.progress.Take();
    EXPECT_TRUE(rig.Update());
    ExpectInstalled(rig);
    const std::vector<int> percentages = rig.progress.Percentages();
    // 5 sectors: 0, 6, 12, 18, 24, then 50; 7 blocks of at most 49130 bytes: 30 ... 100.
    EXPECT_EQ(percentages, (std::vector<int>{0, 6, 12, 18, 24, 50, 30, 41, 52, 64, 75, 87, 98, 100}));
    EXPECT_EQ(rig.instrument->flash().BlocksReceived(), 7u);
    VkTest::FrameRules rules;
    rules.image = image;
    EXPECT_EQ(VkTest::FrameFaults(rig.port->FramesToInstrument(), rules), Lines{});
}

TEST_F(UpdateEngineTest, AnInstrumentThatTakesRealTimeIsUpdatedAllTheSame) {
    KestoSim::Settings settings = VkTest::SmallInstrument();
    settings.timings.reply = std::chrono::milliseconds(1);
    settings.timings.erasePerSector = std::chrono::milliseconds(2);
    settings.timings.writePerBlock = std::chrono::milliseconds(1);
    settings.timings.rebootLeave = std::chrono::milliseconds(5);
    settings.timings.rebootReturn = std::chrono::milliseconds(20);
    settings.timings.install = std::chrono::milliseconds(10);
    CUpdateRig rig(
        settings,
        VkTest::MakeContainer(VkTest::kSmallContainerSize, VkTest::kImageVersion, VkTest::kImageBuild),
        VkTest::CInstrumentPort::Clock::Real);
    const auto start = std::chrono::steady_clock::now();
    rig.Connect();
    rig.progress.Take();
    EXPECT_TRUE(rig.Update());
    EXPECT_EQ(rig.progress.Take(), kUpdateFromOS);
    ExpectInstalled(rig);
    // Two reboots and four erases at least.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * 25 + 4 * 2));
    EXPECT_EQ(rig.port->Now(), std::chrono::milliseconds(0));
}

TEST_F(UpdateEngineTest, AfterASuccessUnpluggingAndPluggingInAllowsAnotherUpdate) {
    CUpdateRig rig;
    rig.Connect();
    ASSERT_TRUE(rig.Update());
    rig.progress.Take();
    rig.port->Unplug();
    rig.Run();
    // The port has forgotten the device by the time it reports the loss; the instrument is named anyway.
    EXPECT_EQ(rig.progress.Take(), (Lines{"details ", "status Velmar Kesto 4 disconnected.", "enable 0"}));
    rig.port->Replug();
    rig.Run();
    EXPECT_EQ(
        rig.progress.Take(),
        (Lines{"details Velmar Kesto 4 OS (HW 3):  Boot v1.05 b1203,  Update v1.20 b1650,  OS v1.44 b2808,  "
               "TP v0.38 b88",
               "enable 1", "message Your current OS is v1.44."}));
    EXPECT_EQ(rig.engine->GetTransferClient(), nullptr);
    const int doneBefore = VkTest::UpdateDoneCount();
    EXPECT_TRUE(rig.Update());
    EXPECT_EQ(rig.progress.Take(), kUpdateFromOS);
    EXPECT_EQ(VkTest::UpdateDoneCount(), doneBefore + 1);
}

TEST_F(UpdateEngineTest, ClosingTheDeviceInIdleNamesTheInstrument) {
    CUpdateRig rig;
    rig.Connect();
    rig.progress.Take();
    rig.port->CloseDevice();
    EXPECT_EQ(rig.progress.Take(), (Lines{"details ", "status Velmar Kesto 4 disconnected.", "enable 0"}));
    EXPECT_EQ(rig.engine->GetState(), State::Idle);
}

TEST_F(UpdateEngineTest, DestroyingTheEngineMidTransferLeavesThePortEmpty) {
    CUpdateRig rig;
    rig.Connect();
    rig.instrument->faults().noReply = KestoSim::Trigger::OnMessage(2, 8);
    rig.Update();
    ASSERT_EQ(rig.engine->GetState(), State::Transferring);
    ASSERT_NE(rig.port->GetProtocol(2), nullptr);
    ASSERT_NE(rig.port->GetProtocol(6), nullptr);
    rig.engine.reset();
    EXPECT_EQ(rig.port->GetProtocol(7), nullptr);
    EXPECT_EQ(rig.port->GetProtocol(2), nullptr);
    EXPECT_EQ(rig.port->GetProtocol(6), nullptr);
    rig.Run();
}

} // namespace
