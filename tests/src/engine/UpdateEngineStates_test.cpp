// The update engine state by state: in each of its states, whether it is busy and how it takes a
// connection, a disconnection and port errors, each called on the engine directly. The instrument stays
// on the bus throughout, so that what the engine sends in reaction can go out.
#include "EngineTestSupport.h"
#include "engine/UpdateEngine.h"

#include <tarn/Protocol/IT/ITMessages.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using State = CUpdateEngine::State;
using VkTest::CUpdateRig;
namespace Ctrl = Tarn::Protocol::Ctrl;

constexpr int kReplyTimeoutMs = 60000;
constexpr const char* kLostContact = "status ERROR: Lost contact with Velmar Kesto 4.";

const char* StateName(State state) {
    switch (state) {
    case State::Idle:
        return "Idle";
    case State::Failed:
        return "Failed";
    case State::AwaitBootSpec:
        return "AwaitBootSpec";
    case State::AwaitUpdateSpec:
        return "AwaitUpdateSpec";
    case State::AwaitOSSpec:
        return "AwaitOSSpec";
    case State::AwaitTPSpec:
        return "AwaitTPSpec";
    case State::AwaitVersion:
        return "AwaitVersion";
    case State::AwaitUpdateMode:
        return "AwaitUpdateMode";
    case State::RebootingToUpdate:
        return "RebootingToUpdate";
    case State::AwaitProtocols:
        return "AwaitProtocols";
    case State::StartingTransfer:
        return "StartingTransfer";
    case State::Transferring:
        return "Transferring";
    case State::Restarting:
        return "Restarting";
    case State::AwaitRestart:
        return "AwaitRestart";
    }
    return "?";
}

// The instrument leaves the request described by `frame` (DescribeFrame's words) unanswered.
void NoReplyTo(CUpdateRig& rig, const std::string& frame) {
    rig.port->SetDeliveryListener([&rig, frame](const VkTest::WireFrame& delivered) {
        if (VkTest::DescribeFrame(delivered) == frame) {
            rig.instrument->faults().noReply =
                KestoSim::Trigger::OnMessage(delivered.Protocol(), delivered.MessageId());
        }
    });
}

void Update(CUpdateRig& rig) {
    ASSERT_TRUE(
        rig.engine->StartUpdate(rig.container.data(), static_cast<std::uint32_t>(rig.container.size())));
    rig.Run();
}

// The states where the engine waits for a reply the instrument does not send: the request, and whether
// the connection makes it (else the Update button).
struct Unanswered {
    State state;
    const char* request;
    bool atConnection;
};

const Unanswered kUnanswered[] = {
    {State::AwaitOSSpec, "ctrl versionspec 0", true},     {State::AwaitBootSpec, "ctrl versionspec 5", true},
    {State::AwaitUpdateSpec, "ctrl versionspec 4", true}, {State::AwaitTPSpec, "ctrl versionspec 1", true},
    {State::AwaitVersion, "ctrl version", false},         {State::AwaitProtocols, "ctrl protocols", false},
    {State::Transferring, "it erase 0", false},
};

// Brings the engine into `state` with the instrument on the bus and calls act there. StartingTransfer
// lasts only while the engine makes the image-transfer client: act runs when the client registers.
void InState(CUpdateRig& rig, State state, const std::function<void()>& act) {
    const Unanswered* unanswered = nullptr;
    for (const Unanswered& u : kUnanswered) {
        unanswered = u.state == state ? &u : unanswered;
    }
    if (unanswered != nullptr && unanswered->atConnection) {
        NoReplyTo(rig, unanswered->request);
        rig.Connect();
    } else if (unanswered != nullptr) {
        rig.Connect();
        NoReplyTo(rig, unanswered->request);
        Update(rig);
    }
    switch (state) {
    case State::AwaitOSSpec:
    case State::AwaitBootSpec:
    case State::AwaitUpdateSpec:
    case State::AwaitTPSpec:
    case State::AwaitVersion:
    case State::AwaitProtocols:
    case State::Transferring:
        break;
    case State::Idle:
        rig.Connect();
        break;
    case State::Failed:
        rig.Connect();
        rig.engine->ITProtocolFinished(true);
        break;
    case State::RebootingToUpdate:
    case State::AwaitUpdateMode:
        rig.instrument->faults().ignoreReboot = true;
        rig.Connect();
        Update(rig);
        if (state == State::AwaitUpdateMode) {
            rig.engine->OnInstrumentDisconnected();
        }
        break;
    case State::StartingTransfer:
        rig.port->SetRegistrationListener([&rig, &act](Tarn::Protocol::CProtocolBase* protocol) {
            if (protocol->GetProtocolId() == Tarn::Protocol::IT::kProtocolId) {
                ASSERT_EQ(rig.engine->GetState(), State::StartingTransfer);
                rig.progress.Take();
                act();
            }
        });
        rig.Connect();
        Update(rig);
        return;
    case State::Restarting:
    case State::AwaitRestart:
        rig.Connect();
        rig.port->SetDeliveryListener([&rig](const VkTest::WireFrame& frame) {
            if (VkTest::DescribeFrame(frame) == "ctrl reboot 0") {
                rig.instrument->faults().ignoreReboot = true;
            }
        });
        Update(rig);
        if (state == State::AwaitRestart) {
            rig.engine->OnInstrumentDisconnected();
        }
        break;
    }
    ASSERT_EQ(rig.engine->GetState(), state);
    rig.progress.Take();
    act();
}

// ---------------------------------------------------------------------------------------------------
// What the engine does with each event, state by state.

struct Reaction {
    State next;
    Lines calls;       // IProgress calls
    Lines sent;        // frames handed to the port
    bool replyTimeout; // a reply timeout starts
};

struct StateCase {
    State state;
    bool busy;
    bool awaitsReply; // the request that led here is guarded by the reply timeout
    Reaction connected;
    Reaction disconnected;
    bool readErrorsIgnored; // port errors 19 and 21
};

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << StateName(c.state);
}

Reaction Fails(Lines calls = {}) {
    return Reaction{State::Failed, std::move(calls), {}, false};
}

const StateCase kStates[] = {
    {State::Idle, false, false, Reaction{State::AwaitOSSpec, {}, {"ctrl versionspec 0"}, true},
     Reaction{State::Idle, {"status Velmar Kesto 4 disconnected.", "enable 0"}, {}, false}, true},
    {State::Failed, false, false, Fails(), Reaction{State::Idle, {}, {}, false}, true},
    {State::AwaitBootSpec, true, true, Fails(), Fails({kLostContact}), false},
    {State::AwaitUpdateSpec, true, true, Fails(), Fails({kLostContact}), false},
    {State::AwaitOSSpec, true, true, Fails(), Fails({kLostContact}), false},
    {State::AwaitTPSpec, true, true, Fails(), Fails({kLostContact}), false},
    {State::AwaitVersion, true, true, Fails(), Fails({kLostContact}), false},
    {State::AwaitUpdateMode, true, false, Reaction{State::AwaitVersion, {}, {"ctrl version"}, true},
     Fails({kLostContact}), false},
    {State::RebootingToUpdate, true, true, Fails(),
     Reaction{State::AwaitUpdateMode, {"status Rebooting to update mode..."}, {}, false}, true},
    {State::AwaitProtocols, true, true, Fails(), Fails({kLostContact}), false},
    {State::StartingTransfer, true, false, Fails(), Fails({kLostContact}), false},
    {State::Transferring, true, false, Fails(), Fails({kLostContact}), false},
    {State::Restarting, true, true, Fails(),
     Reaction{State::AwaitRestart, {"status Waiting for reboot to complete..."}, {}, false}, true},
    {State::AwaitRestart, true, false,
     Reaction{State::Idle, {"status Update completed successfully."}, {}, false}, Fails({kLostContact}),
     false},
};

class EngineStateTest : public ::testing::TestWithParam<StateCase> {
protected:
    EngineStateTest() { VkTest::EnsureWx(); }

    // Runs event in the case's state and checks the reaction: state, texts, frames and reply timeout.
    // timerUntouched: a running reply timeout must still run, a stopped one must not start.
    // waitsEnd: afterwards no reply timeout runs, neither the engine's nor a client's.
    void Expect(const std::function<void(CUpdateEngine&)>& event, const Reaction& reaction,
                bool timerUntouched = false, bool waitsEnd = false) {
        CUpdateRig rig;
        bool reached = false;
        InState(rig, GetParam().state, [&] {
            reached = true;
            Lines sent;
            rig.port->SetSendListener(
                [&sent](const VkTest::WireFrame& frame) { sent.push_back(VkTest::DescribeFrame(frame)); });
            const bool timerBefore = rig.engine->IsTimeoutRunning();
            event(*rig.engine);
            rig.port->SetSendListener(nullptr);
            EXPECT_EQ(rig.engine->GetState(), reaction.next);
            EXPECT_EQ(rig.progress.Take(), reaction.calls);
            EXPECT_EQ(sent, reaction.sent);
            if (reaction.replyTimeout) {
                ASSERT_TRUE(rig.engine->IsTimeoutRunning());
                EXPECT_EQ(rig.engine->GetInterval(), kReplyTimeoutMs);
                EXPECT_TRUE(rig.engine->IsOneShot());
            } else if (timerUntouched) {
                EXPECT_EQ(rig.engine->IsTimeoutRunning(), timerBefore);
            }
            if (waitsEnd) {
                EXPECT_FALSE(rig.engine->IsTimeoutRunning());
                EXPECT_FALSE(rig.port->ExpireNextTimeout());
                EXPECT_EQ(rig.progress.Take(), Lines{});
            }
        });
        EXPECT_TRUE(reached);
    }
};

TEST_P(EngineStateTest, IsBusyInEveryStateButIdleAndFailed) {
    CUpdateRig rig;
    InState(rig, GetParam().state, [&] { EXPECT_EQ(rig.engine->IsBusy(), GetParam().busy); });
}

// Every request that expects a reply is guarded by a one-shot timeout of a minute; so is a reboot request,
// which the instrument answers by leaving the bus: one that stays is not waited for without end.
TEST_P(EngineStateTest, WaitsForRepliesWithAOneMinuteTimeoutOnly) {
    CUpdateRig rig;
    InState(rig, GetParam().state, [&] {
        ASSERT_EQ(rig.engine->IsTimeoutRunning(), GetParam().awaitsReply);
        if (GetParam().awaitsReply) {
            EXPECT_EQ(rig.engine->GetInterval(), kReplyTimeoutMs);
            EXPECT_TRUE(rig.engine->IsOneShot());
        }
    });
}

// A connection where none is expected ends the update and every wait of the instrument that was there.
TEST_P(EngineStateTest, AConnection) {
    int done = 0;
    Expect(
        [&done](CUpdateEngine& e) {
            const int before = VkTest::UpdateDoneCount();
            e.OnInstrumentConnected(VkTest::kImageVersion, VkTest::kImageBuild);
            done = VkTest::UpdateDoneCount() - before;
        },
        GetParam().connected, false, GetParam().connected.next == State::Failed);
    // Only the verified new OS counts as a finished update.
    EXPECT_EQ(done, GetParam().state == State::AwaitRestart ? 1 : 0);
}

// Whatever the state, nothing the instrument was asked is waited for once it has gone: no reply timeout,
// the engine's or a client's, is left to replace the state's text later.
TEST_P(EngineStateTest, ADisconnection) {
    Expect([](CUpdateEngine& e) { e.OnInstrumentDisconnected(); }, GetParam().disconnected, false, true);
}

// Read failures on the bulk pipe (19) and on the interrupt pipe (21) are ignored where the instrument
// may be rebooting or is not being talked to; any other port error, and these anywhere else, fail the
// engine. The reply timeout keeps running either way.
TEST_P(EngineStateTest, PortErrors) {
    struct Error {
        std::uint32_t code;
        const char* port; // the start of the port's text for it
        bool readFailure;
    };
    const Error errors[] = {
        {19, "Bulk pipe read failed: ", true},
        {20, "Bulk pipe write failed: ", false},
        {21, "Interrupt pipe read failed: ", true},
    };
    // The port's text ends with the system's text for the detail, which is the platform's business.
    VkTest::EnsureWx();
    const VkTest::CInstrumentPort port;
    for (const Error& error : errors) {
        SCOPED_TRACE(error.code);
        const Tarn::Port::PortError portError{error.code, 0};
        const std::string portText = port.GetPortErrorText(portError);
        EXPECT_EQ(portText.rfind(error.port, 0), 0u) << portText;
        const bool ignored = error.readFailure && GetParam().readErrorsIgnored;
        const Reaction reaction = ignored ? Reaction{GetParam().state, {}, {}, false}
                                          : Fails({"status CtrlProtocol::OnError " +
                                                   std::to_string(error.code) + " (" + portText + ")"});
        Expect([&portError](CUpdateEngine& e) { e.OnError(portError); }, reaction, true);
    }
}

INSTANTIATE_TEST_SUITE_P(States, EngineStateTest, ::testing::ValuesIn(kStates),
                         [](const ::testing::TestParamInfo<StateCase>& test) {
                             return std::string(StateName(test.param.state));
                         });

// ---------------------------------------------------------------------------------------------------
// Scenarios across updates.

class EngineScenarioTest : public ::testing::Test {
protected:
    EngineScenarioTest() { VkTest::EnsureWx(); }
};

long Count(const Lines& lines, const std::string& line) {
    return static_cast<long>(std::count(lines.begin(), lines.end(), line));
}

// Unplugs and plugs in again, as the user does to leave Failed; the versions are read again.
void Reconnect(CUpdateRig& rig) {
    rig.port->Unplug();
    rig.Run();
    rig.port->Replug();
    rig.Run();
    rig.progress.Take();
}

// Each update may reboot the instrument into its update image once: a new update after unplugging
// starts counting again.
TEST_F(EngineScenarioTest, EveryUpdateGetsItsOwnRebootIntoTheUpdateImage) {
    const Lines stayedInOS = {"details ", "status Rebooting to update mode...",
                              "status ERROR: Synth is still not in update mode after reboot."};
    CUpdateRig rig;
    rig.Connect();
    rig.progress.Take();
    rig.instrument->faults().stayInOsAfterReboot = true;
    Update(rig);
    EXPECT_EQ(rig.progress.Take(), Lines(stayedInOS));
    EXPECT_EQ(Count(VkTest::DescribeSent(*rig.port), "ctrl reboot 4"), 1);

    // At once: refused, the engine has failed.
    EXPECT_FALSE(
        rig.engine->StartUpdate(rig.container.data(), static_cast<std::uint32_t>(rig.container.size())));
    EXPECT_EQ(rig.progress.Take(), (Lines{"status Cannot process files if not idle."}));

    // After unplugging: one reboot again, and the same verdict when it is not enough.
    Reconnect(rig);
    Update(rig);
    EXPECT_EQ(rig.progress.Take(), Lines(stayedInOS));
    EXPECT_EQ(Count(VkTest::DescribeSent(*rig.port), "ctrl reboot 4"), 2);

    // And once the instrument reboots as asked, the update goes through.
    rig.instrument->faults().stayInOsAfterReboot = false;
    Reconnect(rig);
    Update(rig);
    EXPECT_EQ(rig.progress.Calls().back(), "status Update completed successfully.");
    EXPECT_EQ(Count(VkTest::DescribeSent(*rig.port), "ctrl reboot 4"), 3);
}

// The display protocol is used only in version 1; a display that offers another version is left alone
// (the virtual instrument's does not understand version 1 then: using it would stall the transfer).
TEST_F(EngineScenarioTest, TheDisplayIsUsedOnlyInProtocolVersionOne) {
    struct Case {
        std::uint32_t version;
        bool used;
    };
    const Case cases[] = {{0, false}, {1, true}, {2, false}, {255, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        KestoSim::Settings settings = VkTest::SmallInstrument();
        settings.display.protocolVersion = c.version;
        CUpdateRig rig(settings);
        rig.Connect();
        Update(rig);
        EXPECT_EQ(rig.progress.Calls().back(), "status Update completed successfully.");
        const Lines display = VkTest::DescribeSent(*rig.port, 6);
        EXPECT_EQ(!display.empty(), c.used);
        EXPECT_EQ(rig.instrument->display().History().empty(), !c.used);
    }
}

} // namespace
