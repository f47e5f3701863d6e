// Leaving an update because the instrument is gone: every wait that belonged to it ends, and whoever
// already knows how the update ended is not told again by something that comes later.
#include "EngineTestSupport.h"
#include "TransferRig.h"
#include "engine/UpdateEngine.h"

#include <brok/USB/USBResult.h>
#include <tarn/Protocol/Ctrl/CtrlMessages.h>
#include <tarn/Protocol/IT/ITMessages.h>
#include <tarn/Protocol/UI/UIMessages.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ClientState = CITProtocol::State;
using EngineState = CUpdateEngine::State;
namespace Ctrl = Tarn::Protocol::Ctrl;
namespace IT = Tarn::Protocol::IT;
namespace UI = Tarn::Protocol::UI;

struct Stuck {
    const char* what;
    bool display;
    std::uint32_t protocol; // the request the instrument leaves unanswered
    std::uint32_t messageId;
    ClientState waiting;
};

const Stuck kStuck[] = {
    {"display info", true, UI::kProtocolId, UI::MsgId::kQryInfo, ClientState::DisplayBeforeInfo},
    {"erase", false, IT::kProtocolId, IT::MsgId::kReqErase, ClientState::AwaitErase},
    {"erase with a display", true, IT::kProtocolId, IT::MsgId::kReqErase, ClientState::AwaitErase},
    {"display end", true, UI::kProtocolId, UI::MsgId::kReqEnd, ClientState::Done},
};

class LeavingAnUpdateTest : public ::testing::Test, public VkTest::CTransferRig {};

// The owner that abandons a transfer knows why: neither a timer of the client nor a later port error
// may report to it a second time.
TEST_F(LeavingAnUpdateTest, AnAbandonedTransferWaitsForNothingAndTellsNobody) {
    for (const Stuck& s : kStuck) {
        SCOPED_TRACE(s.what);
        Start(VkTest::Geometry(), VkTest::DisplayKind{s.display, true});
        instrument->faults().noReply = KestoSim::Trigger::OnMessage(s.protocol, s.messageId);
        Transfer(VkTest::Pattern(5000));
        ASSERT_EQ(client->GetState(), s.waiting);
        ASSERT_TRUE(client->IsTimeoutRunning() ||
                    (client->GetDisplay() != nullptr && client->GetDisplay()->IsTimeoutRunning()));
        progress.Take();

        client->Abandon();
        EXPECT_EQ(client->GetState(), ClientState::Failed);
        EXPECT_FALSE(client->Succeeded());
        EXPECT_FALSE(client->IsTimeoutRunning());
        EXPECT_EQ(client->GetDisplay(), nullptr) << "the display client goes with its timer";
        EXPECT_FALSE(port->ExpireNextTimeout());

        port->ReportUSBError(Brok::USB::kUSBWriteFailed);
        port->RunToQuiet();
        EXPECT_TRUE(finish.results.empty()) << "the owner was told after it abandoned the transfer";
    }
}

// An instrument that turns up while the engine is busy with another ends the update, and with it the
// engine's own reply timeout and the transfer client's: no timeout text follows the failure.
TEST_F(LeavingAnUpdateTest, AnUnexpectedArrivalEndsEveryWaitOfTheUpdate) {
    struct Case {
        const char* what;
        std::uint32_t protocol;
        std::uint32_t messageId;
        EngineState waiting;
    };
    const Case cases[] = {
        {"protocol query", Ctrl::kProtocolId, Ctrl::MsgId::kQryProtocol, EngineState::AwaitProtocols},
        {"erase", IT::kProtocolId, IT::MsgId::kReqErase, EngineState::Transferring},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VkTest::CUpdateRig rig;
        rig.Connect();
        rig.instrument->faults().noReply = KestoSim::Trigger::OnMessage(c.protocol, c.messageId);
        rig.Update();
        ASSERT_EQ(rig.engine->GetState(), c.waiting);
        rig.progress.Take();

        rig.engine->OnInstrumentConnected(VkTest::kImageVersion, VkTest::kImageBuild);
        EXPECT_EQ(rig.engine->GetState(), EngineState::Failed);
        EXPECT_FALSE(rig.engine->IsTimeoutRunning());
        EXPECT_FALSE(rig.port->ExpireNextTimeout()) << "a wait of the ended update is still running";
        rig.port->RunToQuiet();
        EXPECT_FALSE(rig.progress.Saw("status ERROR: Timeout: No reply from synth"));
    }
}

} // namespace
