// Every failure of the update engine that an instrument, a cable or a port can cause, with its exact
// text, channel and resulting state; the few that none can cause by calling the handler directly.
#include "EngineTestSupport.h"
#include "engine/UpdateEngine.h"

#include <brok/USB/USBResult.h>
#include <tarn/BinFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using State = CUpdateEngine::State;
using VkTest::CUpdateRig;
namespace Ctrl = Tarn::Protocol::Ctrl;
using std::chrono::milliseconds;

// The first word of each recorded line names the channel the text came in on (here status,
// elsewhere message, details or enable), so comparing whole lines checks the channel as well as
// the wording.
constexpr const char* kTimeoutText = "status ERROR: Timeout: No reply from synth";

class UpdateEngineFailureTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so this has run before a test body creates
    // its first rig.
    UpdateEngineFailureTest() { VkTest::EnsureWx(); }
};

// --- The OS image ------------------------------------------------------------------------------

std::vector<std::uint8_t> WithEntry0(std::vector<std::uint8_t> container, std::uint32_t offset) {
    // Writes the offset big-endian over the first four bytes: 0x00000120 would become 00 00 01 20.
    // The container comes in by value, so the caller's copy stays as it was. It must hold at least
    // four bytes, as nothing here checks the length.
    container[0] = static_cast<std::uint8_t>(offset >> 24);
    container[1] = static_cast<std::uint8_t>(offset >> 16);
    container[2] = static_cast<std::uint8_t>(offset >> 8);
    container[3] = static_cast<std::uint8_t>(offset);
    return container;
}

// The image is checked while the rig is being built, so the lines are already there before an
// instrument is connected. Each defect is reported on the message channel first and then on the
// status channel.
TEST_F(UpdateEngineFailureTest, ABrokenResourceIsReportedTwiceAndShowsNoVersion) {
    const std::vector<std::uint8_t> good = VkTest::MakeContainer(VkTest::kSmallContainerSize, 144, 2808);
    std::vector<std::uint8_t> corrupted = good;
    // An XOR with a non-zero value is certain to change the byte. This one lies 100 bytes behind
    // the header, so directory and header stay intact and only the checksum over the section can
    // notice it.
    corrupted[Tarn::BinFile::kDirectoryBytes + Tarn::BinFile::kHeaderBytes + 100] ^= 0x5A;
    std::vector<std::uint8_t> badHeader = good;
    // Here the changed byte is inside the header, right behind the directory, so that the header's
    // own checksum has to catch it. The text is the same as for a damaged section.
    badHeader[Tarn::BinFile::kDirectoryBytes + 10] ^= 0x01;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> image;
        Lines calls;
    };
    // The cases go from the outside in: a directory that cannot be used, an entry that leads
    // nowhere, then an image that is found but does not check. Each stage has its own text, and a
    // failure at one stage must not add the texts of a later one.
    const Case cases[] = {
        {"no directory entry", std::vector<std::uint8_t>(64, 0),
         Lines{"message ERROR: Resource CAB-file does not validate.",
               "status ERROR: Resource CAB-file does note validate."}},
        {"too short for a directory", std::vector<std::uint8_t>(good.begin(), good.begin() + 20),
         Lines{"message ERROR: Resource CAB-file does not validate.",
               "status ERROR: Resource CAB-file does note validate."}},
        {"entry 0 at offset 0", WithEntry0(good, 0),
         Lines{"message ERROR: Resource CAB-file parse error.",
               "status ERROR: Resource CAB-file parse error."}},
        {"section checksum", corrupted,
         Lines{"message ERROR: OS BinFile seems broken. Checksum does not match.",
               "status ERROR: OS BinFile seems broken. Checksum does not match."}},
        {"header checksum", badHeader,
         Lines{"message ERROR: OS BinFile seems broken. Checksum does not match.",
               "status ERROR: OS BinFile seems broken. Checksum does not match."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUpdateRig rig(VkTest::SmallInstrument(), c.image);
        EXPECT_EQ(rig.progress.Take(), c.calls);
        // 0xFFFF is the value for "unknown". The damaged section still has a readable version in
        // its header, but an image that fails any check must not offer one.
        EXPECT_EQ(rig.engine->GetImageVersion(), 0xFFFF);
        EXPECT_EQ(rig.engine->GetImageBuild(), 0xFFFF);
        // A bad resource does not put the engine into Failed, from which only unplugging leads
        // out. It stays Idle, so an instrument can still be connected.
        EXPECT_EQ(rig.engine->GetState(), State::Idle);
        // A null pointer with size 0 must be turned down as an ordinary invalid image.
        EXPECT_FALSE(rig.engine->ValidateImage(nullptr, 0));
    }
}

TEST_F(UpdateEngineFailureTest, UpdateRefusesAnInvalidDirectoryWithoutReadingBeyondIt) {
    CUpdateRig rig;
    rig.Connect();
    rig.progress.Take();
    // The bytes are the start of a valid container, so the length alone is what makes them
    // unusable. They are copied into a vector of their own, so that a read behind byte 31 leaves
    // the buffer instead of finding the rest of the good container.
    const std::vector<std::uint8_t> shortImage(rig.container.begin(), rig.container.begin() + 31);
    const std::vector<std::uint8_t> noEntries(40, 0);
    struct Case {
        const char* what;
        const std::uint8_t* data;
        std::uint32_t size;
    };
    const Case cases[] = {
        {"no image", nullptr, 0},
        {"shorter than the directory", shortImage.data(), static_cast<std::uint32_t>(shortImage.size())},
        {"no entries", noEntries.data(), static_cast<std::uint32_t>(noEntries.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The refusal has to come before any state change: the engine stays Idle, and so the valid
        // update at the end of the test can start on the same connection.
        EXPECT_FALSE(rig.engine->StartUpdate(c.data, c.size));
        EXPECT_EQ(rig.progress.Take(), (Lines{"message ERROR: CAB-file header is invalid.",
                                              "status ERROR: CAB-file header is invalid."}));
        EXPECT_EQ(rig.engine->GetState(), State::Idle);
        // The port is run before the frames are counted, so that a request queued in spite of the
        // refusal would show up in the count.
        rig.Run();
        // These four are the version queries of the connection, one each for OS, Boot, Update and
        // TP. A refused start adds none.
        EXPECT_EQ(rig.port->FramesToInstrument().size(), 4u);
    }
    // A checked resource whose image is broken can still be sent; only the directory is checked again.
    EXPECT_TRUE(rig.Update());
    EXPECT_EQ(rig.progress.Calls().back(), "status Update completed successfully.");
}

TEST_F(UpdateEngineFailureTest, UpdateNeedsAConnectedInstrumentAndAnIdleEngine) {
    CUpdateRig rig;
    rig.progress.Take();
    // With nothing connected the refusal leaves the engine Idle, so that plugging in an instrument
    // afterwards is enough to go on.
    EXPECT_FALSE(rig.Update());
    EXPECT_EQ(rig.progress.Take(), (Lines{"status ERROR: No Velmar Kesto 4 connected."}));
    EXPECT_EQ(rig.engine->GetState(), State::Idle);

    rig.Connect();
    // The withheld answer holds the engine in AwaitVersion, the first wait of an update, so that
    // the second start below meets an engine that is busy.
    rig.instrument->faults().noReply =
        KestoSim::Trigger::OnMessage(Ctrl::kProtocolId, Ctrl::MsgId::kQryVersion);
    EXPECT_TRUE(rig.Update());
    rig.progress.Take();
    EXPECT_EQ(rig.engine->GetState(), State::AwaitVersion);
    // The second start must be turned away without touching the first one: the state and the busy
    // flag are the same afterwards, and the running update still waits for its version reply.
    EXPECT_FALSE(rig.Update());
    EXPECT_EQ(rig.progress.Take(), (Lines{"status Cannot process files if not idle."}));
    EXPECT_EQ(rig.engine->GetState(), State::AwaitVersion);
    EXPECT_TRUE(rig.engine->IsBusy());
}

// --- Version queries after a connection ---------------------------------------------------------

TEST_F(UpdateEngineFailureTest, AnImageWhoseVersionIsUnknownIsShownAsNotAvailable) {
    struct Case {
        KestoSim::ImageType type;
        Lines calls;
    };
    // One missing version costs its own message and an "n/a" in the summary, but the engine goes
    // on to the remaining queries and still enables the update. Only a missing OS version also
    // drops the closing "Your current OS" line, as there is nothing to put in it.
    const Case cases[] = {
        {KestoSim::ImageType::OS, Lines{"message Connected, but unable to get OS version and build.",
                                        "details Velmar Kesto 4 OS (HW 3):  Boot v1.05 b1203,  Update v1.20 "
                                        "b1650,  OS n/a,  TP v0.38 b88",
                                        "enable 1"}},
        {KestoSim::ImageType::Boot, Lines{"message Connected, but unable to get Boot version and build.",
                                          "details Velmar Kesto 4 OS (HW 3):  Boot n/a,  Update v1.20 b1650, "
                                          " OS v1.43 b2700,  TP v0.38 b88",
                                          "enable 1", "message Your current OS is v1.43, build 2700."}},
        {KestoSim::ImageType::TP, Lines{"message Connected, but unable to get TP version and build.",
                                        "details Velmar Kesto 4 OS (HW 3):  Boot v1.05 b1203,  Update v1.20 "
                                        "b1650,  OS v1.43 b2700,  TP n/a",
                                        "enable 1", "message Your current OS is v1.43, build 2700."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(KestoSim::ToNumber(c.type));
        CUpdateRig rig;
        rig.progress.Take();
        // This must be set before Connect, because the versions are read as part of connecting.
        rig.instrument->faults().versionUnknown[KestoSim::ToNumber(c.type)] = true;
        rig.Connect();
        EXPECT_EQ(rig.progress.Take(), c.calls);
        EXPECT_EQ(rig.engine->GetState(), State::Idle);
        // The getter gives 0xFFFF for the same image that the summary shows as "n/a".
        EXPECT_EQ(rig.engine->GetInstrumentVersion(static_cast<int>(KestoSim::ToNumber(c.type))), 0xFFFF);
        // The update goes ahead all the same.
        EXPECT_TRUE(rig.Update());
        EXPECT_EQ(rig.progress.Calls().back(), "status Update completed successfully.");
    }
}

// "n/a" needs both values of a pair unknown, the current-OS line both values of the OS pair known:
// each value alone decides neither. The replies are handed to the engine directly.
TEST_F(UpdateEngineFailureTest, EachValueOfAVersionPairAloneDecidesNothing) {
    struct Case {
        std::uint32_t version;
        std::uint32_t build;
        const char* summary; // the OS part of the summary line
        bool currentOS;
    };
    // A version is shown as hundredths: 143 becomes v1.43 and 38 becomes v0.38. So 0xFFFF, which
    // is 65535, appears as v655.35 when the build beside it is known, and a build of 0xFFFF
    // appears as b65535 beside a known version.
    const Case cases[] = {
        {143, 2700, "OS v1.43 b2700", true},
        {0xFFFF, 2700, "OS v655.35 b2700", false},
        {143, 0xFFFF, "OS v1.43 b65535", false},
        {0xFFFF, 0xFFFF, "OS n/a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        CUpdateRig rig;
        // With no answer to the version queries the engine stops at the first of them,
        // AwaitOSSpec, and the test can supply the replies itself.
        rig.instrument->faults().noReply =
            KestoSim::Trigger::OnMessage(Ctrl::kProtocolId, Ctrl::MsgId::kQryVersionSpec);
        rig.Connect();
        ASSERT_EQ(rig.engine->GetState(), State::AwaitOSSpec);
        rig.progress.Take();
        // The order matters: OS, Boot, Update, TP. The replies filled in below name no image, so
        // the engine has to assign each pair by the query it is waiting for, and swapped pairs
        // would land under the wrong names.
        const std::uint32_t pairs[][2] = {{c.version, c.build}, {105, 1203}, {120, 1650}, {38, 88}};
        for (const auto& pair : pairs) {
            Ctrl::CRpyVersionSpec reply(rig.engine.get());
            // Status 0 makes each reply a successful one, even when it carries 0xFFFF. That is why
            // no "unable to get" message is expected here, unlike in the test before.
            reply.status = 0;
            reply.version = static_cast<std::uint16_t>(pair[0]);
            reply.build = static_cast<std::uint16_t>(pair[1]);
            rig.engine->OnRpyVersionSpec(reply);
        }
        Lines expected = {"details Velmar Kesto 4 OS (HW 3):  Boot v1.05 b1203,  Update v1.20 b1650,  " +
                              std::string(c.summary) + ",  TP v0.38 b88",
                          "enable 1"};
        if (c.currentOS) {
            expected.push_back("message Your current OS is v1.43, build 2700.");
        }
        EXPECT_EQ(rig.progress.Take(), expected);
        EXPECT_EQ(rig.engine->GetState(), State::Idle);
    }
}

// Nothing read from one instrument survives its leaving: a second instrument on the same port that
// answers differently (another name, the OS version unknown, no display) is described and updated by
// what it answers itself.
TEST_F(UpdateEngineFailureTest, ASecondInstrumentIsReadAfresh) {
    CUpdateRig rig;
    rig.Connect();
    ASSERT_TRUE(rig.Update());
    ASSERT_EQ(rig.progress.Calls().back(), "status Update completed successfully.");
    // The unplugging happens in Idle, after a finished update, so it is a normal disconnection and
    // not a loss in the middle of work.
    rig.port->Unplug();
    rig.Run();
    KestoSim::Settings other = VkTest::SmallInstrument();
    other.identity.product = "Velmar Kesto 4 SE";
    other.display.present = false;
    // It is built on the port of the first instrument, which belongs to the rig. Being declared
    // after the rig, it is destroyed before that port is.
    KestoSim::CInstrument second(*rig.port, other);
    second.faults().versionUnknown[KestoSim::ToNumber(KestoSim::ImageType::OS)] = true;
    rig.progress.Take();
    // The port's list of frames still holds those sent to the first instrument, so the count so
    // far marks where the second one's begin.
    const std::size_t framesBefore = rig.port->FramesToInstrument().size();
    rig.port->Plug(second);
    rig.Run();
    EXPECT_EQ(
        rig.progress.Take(),
        (Lines{"message Connected, but unable to get OS version and build.",
               "details Velmar Kesto 4 SE OS (HW 3):  Boot v1.05 b1203,  Update v1.20 b1650,  OS n/a,  TP "
               "v0.38 b88",
               "enable 1"}));
    // Index 0 is the OS. The first instrument gave a real version and build here, so anything but
    // 0xFFFF would be a value left over from it.
    EXPECT_EQ(rig.engine->GetInstrumentVersion(0), 0xFFFF);
    EXPECT_EQ(rig.engine->GetInstrumentBuild(0), 0xFFFF);
    EXPECT_TRUE(rig.Update());
    EXPECT_EQ(rig.progress.Calls().back(), "status Update completed successfully.");
    const std::vector<VkTest::WireFrame> all = rig.port->FramesToInstrument();
    const std::vector<VkTest::WireFrame> frames(all.begin() + static_cast<std::ptrdiff_t>(framesBefore),
                                                all.end());
    for (const VkTest::WireFrame& frame : frames) {
        // Protocol 6 is the one spoken to the display. This instrument has none, so a single such
        // frame would mean that the engine still went by what the first instrument had said it
        // supports.
        EXPECT_NE(frame.Protocol(), 6u) << VkTest::DescribeFrame(frame);
    }
    rig.progress.Take();
    rig.port->Unplug();
    rig.Run();
    // The name in the text is the one this instrument reported, not a fixed product name. Leaving
    // while Idle gives "disconnected", not the "Lost contact" error of an interrupted update.
    EXPECT_EQ(rig.progress.Take(), (Lines{"details ", "status Velmar Kesto 4 SE disconnected.", "enable 0"}));
}

// --- No reply ----------------------------------------------------------------------------------

TEST_F(UpdateEngineFailureTest, EveryUnansweredControlRequestTimesOut) {
    struct Case {
        const char* what;
        std::uint32_t messageId;
        bool duringConnect;
        State waiting;
    };
    // The first request belongs to connecting and the other two to an update. The protocols are
    // asked for only after the reboot into the update image, so that case also covers a timeout on
    // the far side of a reboot.
    const Case cases[] = {
        {"version query", Ctrl::MsgId::kQryVersionSpec, true, State::AwaitOSSpec},
        {"version", Ctrl::MsgId::kQryVersion, false, State::AwaitVersion},
        {"protocols", Ctrl::MsgId::kQryProtocol, false, State::AwaitProtocols},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUpdateRig rig;
        rig.progress.Take();
        const KestoSim::Trigger trigger = KestoSim::Trigger::OnMessage(Ctrl::kProtocolId, c.messageId);
        // The fault has to be in place before the request goes out. For the version queries that
        // means before Connect. The other two are armed after it, so that the connection itself
        // completes normally and its lines can be dropped.
        if (c.duringConnect) {
            rig.instrument->faults().noReply = trigger;
            rig.Connect();
        } else {
            rig.Connect();
            rig.instrument->faults().noReply = trigger;
            rig.progress.Take();
            rig.Update();
        }
        EXPECT_EQ(rig.engine->GetState(), c.waiting);
        EXPECT_TRUE(rig.engine->IsTimeoutRunning());
        // True means that a timer was in fact running on the port and has been made to expire, so
        // the test does not have to wait for the full time.
        EXPECT_TRUE(rig.port->ExpireNextTimeout());
        const Lines calls = rig.progress.Take();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), kTimeoutText);
        EXPECT_EQ(rig.engine->GetState(), State::Failed);
        EXPECT_FALSE(rig.engine->IsBusy());
        EXPECT_FALSE(rig.progress.Saw("enable 1") && c.duringConnect);
        // Only unplugging leads out of Failed, silently; a new connection reads the versions again.
        EXPECT_FALSE(rig.Update());
        // A failed engine turns down an update with the same text as a busy one, although IsBusy
        // is false. Only Idle lets an update start.
        EXPECT_EQ(rig.progress.Take(), (Lines{"status Cannot process files if not idle."}));
        // A default trigger matches nothing, so the instrument answers again once it is plugged
        // back in.
        rig.instrument->faults().noReply = KestoSim::Trigger();
        rig.port->Unplug();
        rig.Run();
        // Leaving from Failed only clears the details line. There is no "disconnected" and no
        // "Lost contact", since the user already has an error to read.
        EXPECT_EQ(rig.progress.Take(), (Lines{"details "}));
        EXPECT_EQ(rig.engine->GetState(), State::Idle);
        rig.port->Replug();
        rig.Run();
        EXPECT_EQ(rig.progress.Take().back(), "message Your current OS is v1.43, build 2700.");
    }
}

TEST_F(UpdateEngineFailureTest, ALateReplyAfterTheTimeoutIsUnexpected) {
    struct Case {
        const char* what;
        std::uint32_t messageId;
        bool duringConnect;
        const char* late; // "" when the late reply is dropped without a text
    };
    // The number in brackets is the engine's state when the reply came in: 1 for Failed, where a
    // reply in Idle gives 0. A late version or protocol reply is named this way, while a late
    // answer to a version query is dropped without a word.
    const Case cases[] = {
        {"version", Ctrl::MsgId::kQryVersion, false,
         "status Unexpected CRpyVersion message. State seems broken (1)."},
        {"protocols", Ctrl::MsgId::kQryProtocol, false,
         "status Unexpected CRpyProtocol message. State seems broken (1)."},
        {"version query", Ctrl::MsgId::kQryVersionSpec, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUpdateRig rig;
        rig.progress.Take();
        if (!c.duringConnect) {
            rig.Connect();
            rig.progress.Take();
        }
        // The instrument is slow to answer the request under test: 70 s.
        rig.port->SetDeliveryListener([&rig, &c](const VkTest::WireFrame& frame) {
            if (frame.Protocol() == Ctrl::kProtocolId && frame.MessageId() == c.messageId) {
                // The delay starts only when the request under test is delivered, so the replies
                // before it arrive promptly and the engine gets as far as this wait.
                rig.instrument->faults().replyDelay = milliseconds(70000);
            }
        });
        // Plug and StartUpdate are used in place of the rig's Connect and Update, because those
        // also run the port, and here time may only move by the Advance below.
        if (c.duringConnect) {
            rig.port->Plug(*rig.instrument);
        } else {
            rig.engine->StartUpdate(rig.container.data(), static_cast<std::uint32_t>(rig.container.size()));
        }
        // After 59.999 s the reply, due 70 s after its request, is still on its way and the
        // timeout is still running. That leaves the order to the test: first the timeout, then the
        // reply.
        rig.port->Advance(milliseconds(59999));
        EXPECT_TRUE(rig.engine->IsTimeoutRunning());
        EXPECT_TRUE(rig.port->ExpireNextTimeout());
        EXPECT_EQ(rig.progress.Calls().back(), kTimeoutText);
        rig.progress.Take();
        // Runs the port on until the delayed reply has arrived at an engine that has already
        // failed.
        rig.Run();
        const Lines after = rig.progress.Take();
        if (std::string(c.late).empty()) {
            EXPECT_TRUE(after.empty());
        } else {
            EXPECT_EQ(after, Lines{c.late});
        }
        EXPECT_EQ(rig.engine->GetState(), State::Failed);
        // Shows that the clock got as far as the reply. Without this the case that expects no text
        // would also pass if the reply had never come.
        EXPECT_GE(rig.port->Now(), milliseconds(70000));
    }
}

// --- Reboots --------------------------------------------------------------------------------------

TEST_F(UpdateEngineFailureTest, AnInstrumentThatComesBackInItsOSIsNotRebootedTwice) {
    CUpdateRig rig;
    rig.Connect();
    rig.progress.Take();
    // The instrument does restart when asked, but it comes back running its OS and not its update
    // image.
    rig.instrument->faults().stayInOsAfterReboot = true;
    rig.Update();
    EXPECT_EQ(rig.progress.Take(), (Lines{"details ", "status Rebooting to update mode...",
                                          "status ERROR: Synth is still not in update mode after reboot."}));
    EXPECT_EQ(rig.engine->GetState(), State::Failed);
    const Lines sent = VkTest::DescribeSent(*rig.port);
    // Exactly one request: a second attempt could go round for ever with an instrument that cannot
    // reach its update image.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "ctrl reboot 4"), 1);
    // The last frame is the version query sent after the reboot. Its answer shows that the OS is
    // still running, and the engine then stops without sending anything more.
    EXPECT_EQ(sent.back(), "ctrl version");
}

// An instrument that ignores a reboot request, into its update image or back into its OS, never leaves
// the bus and so never answers: the engine gives it the reply timeout and then fails with its text,
// instead of waiting in silence until the user unplugs it.
TEST_F(UpdateEngineFailureTest, AnInstrumentThatNeverLeavesAfterARebootRequestTimesOut) {
    struct Case {
        const char* reboot;
        State waiting;
    };
    const Case cases[] = {
        {"ctrl reboot 4", State::RebootingToUpdate},
        {"ctrl reboot 0", State::Restarting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reboot);
        CUpdateRig rig;
        rig.Connect();
        rig.progress.Take();
        // The fault is set only when the reboot request under test is delivered. In the second
        // case the earlier "ctrl reboot 4" must still work, or the update would never reach its
        // final restart with "ctrl reboot 0".
        rig.port->SetDeliveryListener([&rig, &c](const VkTest::WireFrame& frame) {
            if (VkTest::DescribeFrame(frame) == c.reboot) {
                rig.instrument->faults().ignoreReboot = true;
            }
        });
        rig.Update();
        ASSERT_EQ(rig.engine->GetState(), c.waiting);
        EXPECT_TRUE(rig.engine->IsBusy());
        ASSERT_TRUE(rig.engine->IsTimeoutRunning());
        // The wait for the instrument to leave is as long as the wait for any reply, and is kept
        // by the engine's own timer.
        EXPECT_EQ(rig.engine->GetInterval(), Brok::Port::kReplyTimeoutMs);
        rig.progress.Take();
        EXPECT_TRUE(rig.port->ExpireNextTimeout());
        EXPECT_EQ(rig.progress.Take(), (Lines{kTimeoutText}));
        EXPECT_EQ(rig.engine->GetState(), State::Failed);
        EXPECT_FALSE(rig.engine->IsBusy());
    }
}

// An instrument that does leave stops the bound: the wait for its return is the reboot's own.
TEST_F(UpdateEngineFailureTest, AnInstrumentThatLeavesAfterTheRebootRequestEndsItsBound) {
    CUpdateRig rig;
    rig.Connect();
    rig.progress.Take();
    // The instrument does nothing on its own here, so the Unplug below decides exactly when it
    // leaves the bus.
    rig.instrument->faults().ignoreReboot = true;
    rig.Update();
    ASSERT_EQ(rig.engine->GetState(), State::RebootingToUpdate);
    rig.port->Unplug();
    rig.Run();
    EXPECT_EQ(rig.progress.Take(), (Lines{"details ", "status Rebooting to update mode..."}));
    // Leaving is what moves the engine from RebootingToUpdate, where the timer runs, to
    // AwaitUpdateMode, where it does not. A timer that went on running would fail an instrument
    // that is merely slow to start.
    EXPECT_EQ(rig.engine->GetState(), State::AwaitUpdateMode);
    EXPECT_FALSE(rig.engine->IsTimeoutRunning());
    EXPECT_FALSE(rig.port->ExpireNextTimeout());
}

TEST_F(UpdateEngineFailureTest, ReadErrorsDuringARebootAreIgnored) {
    struct Case {
        std::uint32_t usbCode;
        int portCode;
    };
    // The two codes are for the same kind of event, a read cut off because the device is going
    // away. The port code only labels the case in the test output.
    const Case cases[] = {{Brok::USB::kUSBReadFailed, 19}, {Brok::USB::kUSBInterruptReadFailed, 21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.portCode);
        KestoSim::Settings settings = VkTest::SmallInstrument();
        // The instrument stays on the bus for 100 ms after the reboot request. At 50 ms the
        // request has been made but the instrument has not left, and this is the gap in which a
        // read error is to be expected.
        settings.timings.rebootLeave = milliseconds(100);
        CUpdateRig rig(settings);
        rig.Connect();
        // StartUpdate is called directly because the rig's Update would run the port past the gap
        // that this test needs.
        rig.engine->StartUpdate(rig.container.data(), static_cast<std::uint32_t>(rig.container.size()));
        rig.port->Advance(milliseconds(50));
        ASSERT_EQ(rig.engine->GetState(), State::RebootingToUpdate);
        rig.port->ReportUSBError(c.usbCode);
        EXPECT_EQ(rig.engine->GetState(), State::RebootingToUpdate);
        // Running on to the end shows that the error was really ignored: the reboot, the transfer
        // and the restart all still follow.
        rig.Run();
        EXPECT_EQ(rig.progress.Calls().back(), "status Update completed successfully.");
    }
}

TEST_F(UpdateEngineFailureTest, TheSameReadErrorsStopATransfer) {
    CUpdateRig rig;
    rig.Connect();
    // Message 8 of protocol 2 is the erase request. Leaving it unanswered keeps the engine in
    // Transferring while the error is reported.
    rig.instrument->faults().noReply = KestoSim::Trigger::OnMessage(2, 8);
    rig.Update();
    ASSERT_EQ(rig.engine->GetState(), State::Transferring);
    rig.progress.Take();
    rig.port->ReportUSBError(Brok::USB::kUSBInterruptReadFailed);
    const Lines calls = rig.progress.Take();
    // A port error goes to each protocol on the port. The transfer client reports it first and the
    // engine second, so one error gives two lines.
    ASSERT_EQ(calls.size(), 2u);
    // rfind with position 0 only tests whether the line begins with this text. What follows the
    // colon is not compared.
    EXPECT_EQ(calls[0].rfind("status CITProtocol::OnError 21 (Interrupt pipe read failed: ", 0), 0u)
        << calls[0];
    EXPECT_EQ(calls[1].rfind("status CtrlProtocol::OnError 21 (Interrupt pipe read failed: ", 0), 0u)
        << calls[1];
    EXPECT_EQ(rig.engine->GetState(), State::Failed);
}

TEST_F(UpdateEngineFailureTest, RejectedRepliesArePortErrorsAndTheTimeoutFollows) {
    struct Case {
        const char* what;
        // Sets one of the faults to the given trigger, so that all the cases can spoil the same
        // reply, the answer to the version query, each in its own way.
        std::function<void(KestoSim::Faults&, KestoSim::Trigger)> arm;
        Lines calls;
    };
    const std::string crc = "status CtrlProtocol::OnError 2 (Message CRC error)";
    const std::string size = "status CtrlProtocol::OnError 3 (Buffer size error)";
    const Case cases[] = {
        {"corrupted", [](KestoSim::Faults& f, KestoSim::Trigger t) { f.corruptChecksum = t; }, Lines{crc}},
        {"wrong length", [](KestoSim::Faults& f, KestoSim::Trigger t) { f.wrongLength = t; }, Lines{size}},
        // Each half of a frame split over two transfers fails the length check.
        {"split in two", [](KestoSim::Faults& f, KestoSim::Trigger t) { f.splitReply = t; },
         Lines{size, size}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUpdateRig rig;
        rig.Connect();
        rig.progress.Take();
        c.arm(rig.instrument->faults(),
              KestoSim::Trigger::OnMessage(Ctrl::kProtocolId, Ctrl::MsgId::kQryVersion));
        rig.Update();
        // A spoiled frame is not passed on as a reply. It comes in as a port error, and that alone
        // puts the engine into Failed.
        EXPECT_EQ(rig.progress.Take(), c.calls);
        EXPECT_EQ(rig.engine->GetState(), State::Failed);
        // As no valid reply has arrived, the timer started with the request is still running. When
        // it runs out it adds its own text, and the engine stays in Failed.
        EXPECT_TRUE(rig.port->ExpireNextTimeout());
        EXPECT_EQ(rig.progress.Take(), Lines{kTimeoutText});
        EXPECT_EQ(rig.engine->GetState(), State::Failed);
    }
}

TEST_F(UpdateEngineFailureTest, APortErrorInIdleFailsTheEngineUntilTheNextConnection) {
    CUpdateRig rig;
    rig.Connect();
    ASSERT_TRUE(rig.progress.UpdateEnabled());
    rig.progress.Take();
    rig.port->ReportUSBError(Brok::USB::kUSBReadFailed);
    // In Idle nothing is waiting for a reply, so a failed read is passed over in silence and the
    // engine stays ready.
    EXPECT_TRUE(rig.progress.Take().empty());
    rig.port->ReportUSBError(Brok::USB::kUSBNoMatchingOverlapped);
    // Any error that is not one of the tolerated read failures is shown and fails the engine even
    // when it has nothing to do.
    EXPECT_EQ(rig.progress.Take(),
              (Lines{"status CtrlProtocol::OnError 23 (No matching overlapped structure)"}));
    EXPECT_EQ(rig.engine->GetState(), State::Failed);
    EXPECT_FALSE(rig.Update());
    EXPECT_EQ(rig.progress.Take(), (Lines{"status Cannot process files if not idle."}));
    // No request was open, so there must be no timer left that could add a timeout text later.
    EXPECT_FALSE(rig.port->ExpireNextTimeout());
}

TEST_F(UpdateEngineFailureTest, WithoutAFrameSizeNothingCanBeSent) {
    KestoSim::Settings settings = VkTest::SmallInstrument();
    CUpdateRig rig(settings);
    rig.progress.Take();
    rig.instrument->faults().failVendorRequest.request = 8;
    rig.Connect();
    // The very first version query cannot be sent, so connecting ends in Failed at once. No
    // timeout follows and no summary is shown.
    EXPECT_EQ(rig.progress.Take(), (Lines{"status CtrlProtocol::OnError 6 (Send failed)"}));
    EXPECT_EQ(rig.engine->GetState(), State::Failed);
    EXPECT_TRUE(rig.port->FramesToInstrument().empty());
}

// An instrument that claims to take 4 GiB frames must not make the engine allocate them: the size is
// refused, nothing is sent, and the engine says why before the send fails.
TEST_F(UpdateEngineFailureTest, ALargestFrameOutsideTheTransportsBoundsSizesNoBuffer) {
    struct Case {
        std::uint32_t reported;
        const char* refusal;
    };
    // 49153 and 17 each lie one step outside the permitted range of 18 to 49152, which fixes both
    // ends of it. 0xFFFFFFFF must be printed as 4294967295, so the text also shows that the size
    // is treated as unsigned.
    const Case cases[] = {
        {0xFFFFFFFFu,
         "ERROR: The instrument reports a largest frame of 4294967295 bytes; it must be between 18 "
         "and 49152."},
        {49153,
         "ERROR: The instrument reports a largest frame of 49153 bytes; it must be between 18 and 49152."},
        {17, "ERROR: The instrument reports a largest frame of 17 bytes; it must be between 18 and 49152."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        KestoSim::Settings settings = VkTest::SmallInstrument();
        settings.identity.maxMessageSize = c.reported;
        CUpdateRig rig(settings);
        rig.progress.Take();
        rig.Connect();
        // The order is part of the check: the reason comes first, on both channels, and only then
        // the general "Send failed" that results from it.
        EXPECT_EQ(rig.progress.Take(),
                  (Lines{std::string("message ") + c.refusal, std::string("status ") + c.refusal,
                         "status CtrlProtocol::OnError 6 (Send failed)"}));
        EXPECT_EQ(rig.engine->GetState(), State::Failed);
        EXPECT_TRUE(rig.port->FramesToInstrument().empty());
    }
}

// --- Losing the instrument ------------------------------------------------------------------------

TEST_F(UpdateEngineFailureTest, LosingTheInstrumentWhereItIsNotExpected) {
    struct Case {
        const char* what;
        std::uint32_t frame; // the cable is pulled when this frame arrives
        State before;
    };
    // Frames are counted from 0. Frames 0 to 3 are the version queries for OS, Boot, Update and
    // TP, 4 is the version query of the update, 5 the reboot request, 6 the version query after
    // the reboot and 7 the protocol query. Frame 1 is thus the Boot query, which is why the engine
    // is then in AwaitBootSpec.
    const Case cases[] = {
        {"version queries", 1, State::AwaitBootSpec},
        {"version query", 4, State::AwaitVersion},
        {"protocol query", 7, State::AwaitProtocols},
        {"transfer", 14, State::Transferring},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUpdateRig rig;
        rig.instrument->faults().unplugAtFrame = c.frame;
        rig.port->SetDeliveryListener([&rig, &c](const VkTest::WireFrame&) {
            // The count is still that of the frames before this one, so it equals the case's
            // number just as the fatal frame is being delivered. The state is checked at that
            // moment because it is Failed once the cable is out.
            if (rig.instrument->FramesReceived() == c.frame) {
                EXPECT_EQ(rig.engine->GetState(), c.before);
            }
        });
        rig.Connect();
        // Frames up to 3 are sent by Connect alone. With a higher number the connection succeeds,
        // and an update is needed to get that far.
        if (c.frame > 3) {
            rig.Update();
        }
        EXPECT_EQ(rig.progress.Calls().back(), "status ERROR: Lost contact with Velmar Kesto 4.");
        EXPECT_EQ(rig.engine->GetState(), State::Failed);
        // The waits for the lost instrument's replies ended with it: no timeout text replaces the loss.
        EXPECT_FALSE(rig.engine->IsTimeoutRunning());
        EXPECT_FALSE(rig.port->ExpireNextTimeout());
        rig.port->RunToQuiet();
        EXPECT_EQ(rig.progress.Calls().back(), "status ERROR: Lost contact with Velmar Kesto 4.");
    }
}

TEST_F(UpdateEngineFailureTest, ClosingTheDeviceMidUpdateNamesTheInstrument) {
    CUpdateRig rig;
    rig.Connect();
    rig.instrument->faults().noReply =
        KestoSim::Trigger::OnMessage(Ctrl::kProtocolId, Ctrl::MsgId::kQryProtocol);
    rig.Update();
    ASSERT_EQ(rig.engine->GetState(), State::AwaitProtocols);
    rig.progress.Take();
    // Closing the device counts as losing the instrument. The details line is cleared first, yet
    // the name is still there for the error text, so it must not be thrown away before that text
    // is made.
    rig.port->CloseDevice();
    EXPECT_EQ(rig.progress.Take(), (Lines{"details ", "status ERROR: Lost contact with Velmar Kesto 4."}));
    EXPECT_EQ(rig.engine->GetState(), State::Failed);
}

// However the image-transfer client gives up, it tells the engine: the engine fails at once without
// a text of its own, sends no restart request, and the user's unplugging and plugging in leads to a
// working update.
TEST_F(UpdateEngineFailureTest, AFailedTransferFailsTheEngineAndRestartsNothing) {
    struct Case {
        const char* what;
        std::function<void(CUpdateRig&)> arm;
        bool timeout; // the client gives up when its reply timeout runs out
        const char* text;
        // Cases that leave this out get 16 sectors, enough for the small test image. The case with
        // 3 sectors has too little room, which the client reports as 3 KB.
        std::uint32_t sectors = 16; // of the instrument's update area
    };
    // In the first four cases the client gives up as soon as it has an answer or has compared the
    // sizes. In the last two nothing arrives, so it gives up only when its timer runs out.
    const Case cases[] = {
        {"erase refused", [](CUpdateRig& r) { r.instrument->faults().refuseEraseOfSector = 0; }, false,
         "message Erase sector 0 failed"},
        {"begin refused", [](CUpdateRig& r) { r.instrument->faults().xfrBeginResult = 3; }, false,
         "status ERROR: Unable to initiate data transfer."},
        {"end refused", [](CUpdateRig& r) { r.instrument->faults().xfrEndResult = 9; }, false,
         "status ERROR: Unable to complete data transfer."},
        {"image too big", [](CUpdateRig&) {}, false, "message Error: File is too big! Memory is only 3 KB.",
         3},
        {"erase unanswered",
         [](CUpdateRig& r) { r.instrument->faults().noReply = KestoSim::Trigger::OnMessage(2, 8); }, true,
         kTimeoutText},
        {"display info unanswered",
         [](CUpdateRig& r) { r.instrument->faults().noReply = KestoSim::Trigger::OnMessage(6, 4); }, true,
         kTimeoutText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KestoSim::Settings settings = VkTest::SmallInstrument();
        settings.flash.sectorCount = c.sectors;
        CUpdateRig rig(settings);
        rig.Connect();
        c.arm(rig);
        rig.progress.Take();
        rig.Update();
        // Update returns with the client still waiting. RunToQuiet then moves the time on until
        // the reply timeout has run out, and the client passes its failure to the engine.
        if (c.timeout) {
            ASSERT_EQ(rig.engine->GetState(), State::Transferring);
            rig.port->RunToQuiet();
        }
        EXPECT_EQ(rig.progress.Calls().back(), c.text);
        EXPECT_EQ(rig.engine->GetState(), State::Failed);
        EXPECT_FALSE(rig.engine->IsBusy());
        const Lines sent = VkTest::DescribeSent(*rig.port);
        // "ctrl reboot 0" would send the instrument back to its OS after an incomplete transfer.
        // It belongs only after a transfer that succeeded.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "ctrl reboot 0"), 0);
        EXPECT_FALSE(rig.progress.Saw("status Restarting..."));
        EXPECT_FALSE(rig.port->ExpireNextTimeout());
        rig.progress.Take();
        rig.port->Unplug();
        rig.Run();
        EXPECT_EQ(rig.progress.Take(), (Lines{"details "}));
        EXPECT_EQ(rig.engine->GetState(), State::Idle);
        // Clears all faults at once, as otherwise the instrument would refuse the next update in
        // the same way.
        rig.instrument->faults() = KestoSim::Faults();
        rig.port->Replug();
        rig.Run();
        EXPECT_EQ(rig.progress.Calls().back(), "message Your current OS is v1.43, build 2700.");
        // The client of the failed transfer must be gone both from the engine and from the port.
        // If it were still registered as protocol 2, it would go on receiving frames and errors
        // meant for the next transfer.
        EXPECT_EQ(rig.engine->GetTransferClient(), nullptr);
        EXPECT_EQ(rig.port->GetProtocol(2), nullptr);
        // The instrument with 3 sectors still has no room for the image, so a second update could
        // not succeed there.
        if (c.sectors == 16) {
            EXPECT_TRUE(rig.Update());
            EXPECT_EQ(rig.progress.Calls().back(), "status Update completed successfully.");
        }
    }
}

// A reply timeout that was running when a port error failed the engine (its own, or the transfer
// client's and its display client's) ends when the user unplugs the instrument: the instrument plugged
// in again is read as usual, and no timeout text of the earlier connection follows.
TEST_F(UpdateEngineFailureTest, NoReplyTimeoutOutlivesTheFailureItFollowed) {
    struct Case {
        const char* what;
        const char* unanswered; // DescribeFrame's words
        bool duringConnect;
        Lines errors;
        const char* running; // the image the instrument runs when it fails
    };
    // Only the beginning up to the bracket is compared, because the description of the error that
    // follows is not fixed by this test.
    const std::string ctrl = "status CtrlProtocol::OnError 20 (";
    const std::string it = "status CITProtocol::OnError 20 (";
    // Once a transfer has begun, its client reports the error before the engine does, which gives
    // two lines instead of one. The last column follows from the reboot: from the protocol query
    // on, the instrument runs its update image, and still does so when it is plugged in again.
    const Case cases[] = {
        {"version queries", "ctrl versionspec 5", true, {ctrl}, "OS"},
        {"version", "ctrl version", false, {ctrl}, "OS"},
        {"protocols", "ctrl protocols", false, {ctrl}, "Update"},
        {"erase", "it erase 1", false, {it, ctrl}, "Update"},
        {"display info", "ui info", false, {it, ctrl}, "Update"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUpdateRig rig;
        const std::string unanswered = c.unanswered;
        rig.port->SetDeliveryListener([&rig, unanswered](const VkTest::WireFrame& frame) {
            // The whole description is compared, not just the message number. The same message is
            // also sent for other images and other sectors, and those earlier requests have to be
            // answered for the engine to reach this one.
            if (VkTest::DescribeFrame(frame) == unanswered) {
                rig.instrument->faults().noReply =
                    KestoSim::Trigger::OnMessage(frame.Protocol(), frame.MessageId());
            }
        });
        rig.Connect();
        if (!c.duringConnect) {
            rig.Update();
        }
        rig.progress.Take();
        // The request is unanswered and its timer is running, so this puts the engine into Failed
        // with a timeout still pending. That is the situation the rest of the test is about.
        rig.port->ReportUSBError(Brok::USB::kUSBWriteFailed);
        const Lines errors = rig.progress.Take();
        ASSERT_EQ(errors.size(), c.errors.size());
        for (std::size_t i = 0; i < errors.size(); ++i) {
            EXPECT_EQ(errors[i].rfind(c.errors[i], 0), 0u) << errors[i];
        }
        EXPECT_EQ(rig.engine->GetState(), State::Failed);
        // The listener has to go before the instrument comes back. The new connection sends the
        // same version queries, and the listener would silence the instrument again.
        rig.port->SetDeliveryListener(nullptr);
        rig.instrument->faults().noReply = KestoSim::Trigger();
        rig.port->Unplug();
        rig.Run();
        EXPECT_EQ(rig.engine->GetState(), State::Idle);
        // Checks the engine's own timer. The next line asks the port, which also covers the timers
        // of the transfer client and its display client.
        EXPECT_FALSE(rig.engine->IsTimeoutRunning());
        EXPECT_FALSE(rig.port->ExpireNextTimeout());
        rig.port->Replug();
        // RunToQuiet lets time pass until nothing is pending, so a timer left from the earlier
        // connection would run out here and its text would spoil the exact list below.
        rig.port->RunToQuiet();
        // The empty details line comes from the unplugging, the rest from the new connection.
        // Nothing was taken in between, so any extra text from either would be seen.
        EXPECT_EQ(
            rig.progress.Take(),
            (Lines{"details ",
                   "details Velmar Kesto 4 " + std::string(c.running) +
                       " (HW 3):  Boot v1.05 b1203,  Update v1.20 b1650,  OS v1.43 b2700,  TP v0.38 b88",
                   "enable 1", "message Your current OS is v1.43, build 2700."}));
        EXPECT_EQ(rig.engine->GetState(), State::Idle);
    }
}

// A display that accepts the end of its session and never answers it does not hold up the update once
// the image is accepted: after a few seconds the instrument is restarted into its new OS.
TEST_F(UpdateEngineFailureTest, ADisplayThatNeverAnswersItsEndDoesNotHoldUpTheRestart) {
    CUpdateRig rig;
    rig.Connect();
    // Message 2 of protocol 6 is the request that ends the display session, as the last frame sent
    // shows below.
    rig.instrument->faults().noReply = KestoSim::Trigger::OnMessage(6, 2);
    rig.progress.Take();
    rig.Update();
    ASSERT_EQ(rig.engine->GetState(), State::Transferring);
    EXPECT_EQ(VkTest::DescribeSent(*rig.port).back(), "ui end");
    // The transfer client is fetched through the port as a plain timeout handler, because the
    // timer that matters here is its own and not that of the display client.
    auto* client = dynamic_cast<Brok::Port::CTimeoutHandler*>(rig.port->GetProtocol(2));
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->IsTimeoutRunning());
    // This wait has its own interval. The image has already been accepted, so there is no reason
    // to give the display as long as a normal reply.
    EXPECT_EQ(client->GetInterval(), static_cast<int>(CITProtocol::kDisplayEndTimeoutMs));
    // Here a timeout counts as the end of a successful transfer, not as a failure, so the engine
    // goes on to the restart.
    EXPECT_TRUE(client->ExpireTimeout());
    rig.Run();
    const Lines sent = VkTest::DescribeSent(*rig.port);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "ctrl reboot 0"), 1);
    const Lines calls = rig.progress.Take();
    // Only the last four lines are compared, as those before them belong to the transfer. They
    // show the whole way from the restart request through the instrument's leaving to the verified
    // new OS.
    EXPECT_EQ(Lines(calls.end() - 4, calls.end()),
              (Lines{"status Restarting...", "details ", "status Waiting for reboot to complete...",
                     "status Update completed successfully."}));
    EXPECT_FALSE(rig.progress.Saw(kTimeoutText));
    EXPECT_EQ(rig.engine->GetState(), State::Idle);
    EXPECT_FALSE(rig.port->ExpireNextTimeout());
}

// --- The new OS ------------------------------------------------------------------------------------

TEST_F(UpdateEngineFailureTest, ANewOSWithAnotherVersionOrBuildIsAFailure) {
    struct Case {
        const char* what;
        std::function<void(CUpdateRig&)> arm;
        std::vector<std::uint8_t> image;
        const char* text;
    };
    std::vector<std::uint8_t> broken = VkTest::MakeContainer(VkTest::kSmallContainerSize, 144, 2808);
    // Changes a byte of the section and leaves the directory as it is. Starting an update checks
    // only the directory again, so this image is sent in full and it is left to the instrument to
    // refuse it.
    broken[Tarn::BinFile::kDirectoryBytes + Tarn::BinFile::kHeaderBytes + 5] ^= 0xFF;
    const std::vector<std::uint8_t> good = VkTest::MakeContainer(VkTest::kSmallContainerSize, 144, 2808);
    // The engine compares what the instrument reports after the restart with the image's 144 and
    // 2808, and one differing value is enough to fail. In the last case the instrument still runs
    // its update image, so it reports that image's own 120 and 1650.
    const Case cases[] = {
        {"version", [](CUpdateRig& r) { r.instrument->faults().versionAfterUpdate = 145; }, good,
         "status ERROR: Update seems to have failed. Velmar Kesto 4 has version 145, build 2808"},
        {"build", [](CUpdateRig& r) { r.instrument->faults().buildAfterUpdate = 2809; }, good,
         "status ERROR: Update seems to have failed. Velmar Kesto 4 has version 144, build 2809"},
        // The instrument refuses a container that does not check and stays in its update image.
        {"refused container", [](CUpdateRig&) {}, broken,
         "status ERROR: Update seems to have failed. Velmar Kesto 4 has version 120, build 1650"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUpdateRig rig(VkTest::SmallInstrument(), c.image);
        rig.Connect();
        c.arm(rig);
        // The count also includes updates completed by other tests in the same run, so only the
        // difference means anything.
        const int doneBefore = VkTest::UpdateDoneCount();
        // True only says that the update was started. Whether it worked is known after the
        // restart, when the version is read again.
        EXPECT_TRUE(rig.Update());
        EXPECT_EQ(rig.progress.Calls().back(), c.text);
        EXPECT_EQ(rig.engine->GetState(), State::Failed);
        EXPECT_EQ(VkTest::UpdateDoneCount(), doneBefore);
        EXPECT_FALSE(rig.progress.Saw("status Update completed successfully."));
    }
}

// --- States no instrument can bring about: the handlers are called directly ------------------------

TEST_F(UpdateEngineFailureTest, AnUpdateImageWithoutImageTransferIsRefused) {
    CUpdateRig rig;
    rig.Connect();
    rig.instrument->faults().noReply =
        KestoSim::Trigger::OnMessage(Ctrl::kProtocolId, Ctrl::MsgId::kQryProtocol);
    rig.Update();
    ASSERT_EQ(rig.engine->GetState(), State::AwaitProtocols);
    rig.progress.Take();
    // The reply lists the control protocol and the display protocol but not protocol 2, the image
    // transfer. A display alone must not be enough for the engine to go on.
    Ctrl::CRpyProtocol reply(rig.engine.get());
    reply.supported[Ctrl::kProtocolId] = true;
    reply.supported[6] = true;
    reply.versions[6] = 1;
    rig.engine->OnRpyProtocol(reply);
    EXPECT_EQ(rig.progress.Take(), (Lines{"status ERROR: Instrument does not support IT-protocol."}));
    EXPECT_EQ(rig.engine->GetState(), State::Failed);
    // The handler was called while the timer for this very reply was running. It has to be
    // stopped, or a timeout text would follow the refusal.
    EXPECT_FALSE(rig.engine->IsTimeoutRunning());
    EXPECT_EQ(rig.engine->GetTransferClient(), nullptr);
}

TEST_F(UpdateEngineFailureTest, ACompletionOutsideATransferIsUnexpected) {
    CUpdateRig rig;
    rig.Connect();
    rig.progress.Take();
    // Even a report of success is an error when no transfer is running. The 0 in the text is the
    // state Idle.
    rig.engine->ITProtocolFinished(true);
    EXPECT_EQ(rig.progress.Take(), (Lines{"status Unexpected ITProtocolFinished. State seems broken (0)."}));
    EXPECT_EQ(rig.engine->GetState(), State::Failed);
    // The engine is in Failed by now, so the same call gives 1. Success or failure makes no
    // difference to the text.
    rig.engine->ITProtocolFinished(false);
    EXPECT_EQ(rig.progress.Take(), (Lines{"status Unexpected ITProtocolFinished. State seems broken (1)."}));
}

TEST_F(UpdateEngineFailureTest, AVersionReplyInIdleIsUnexpectedAndASpecReplyIsDropped) {
    CUpdateRig rig;
    rig.Connect();
    rig.progress.Take();
    // A reply that belongs to no open version query is ignored whatever it holds, so its fields
    // can stay at their defaults.
    Ctrl::CRpyVersionSpec reply(rig.engine.get());
    rig.engine->OnRpyVersionSpec(reply);
    EXPECT_TRUE(rig.progress.Take().empty());
    EXPECT_EQ(rig.engine->GetState(), State::Idle);
    Ctrl::CRpyVersion version(rig.engine.get());
    // The plain version reply is treated more strictly than the one before: in Idle it is reported
    // and fails the engine, so the order of the two calls matters in this test.
    rig.engine->OnRpyVersion(version);
    EXPECT_EQ(rig.progress.Take(), (Lines{"status Unexpected CRpyVersion message. State seems broken (0)."}));
    EXPECT_EQ(rig.engine->GetState(), State::Failed);
}

} // namespace
