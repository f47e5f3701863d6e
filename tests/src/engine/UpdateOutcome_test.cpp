// How an update ended, as the engine reports it beside its texts: the versions of a verified update, the
// reason, the port's code and the text shown of a failed one, a refused start, and a stop by the user.
#include "EngineTestSupport.h"
#include "engine/UpdateEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using State = CUpdateEngine::State;
using VkTest::CUpdateRig;

class UpdateOutcomeTest : public ::testing::Test {
protected:
    UpdateOutcomeTest() { VkTest::EnsureWx(); }
};

// The text the recorder saw last, without its channel ("status ", "message ").
std::string ShownText(const VkTest::CProgressRecorder& progress) {
    return progress.LastText();
}

TEST_F(UpdateOutcomeTest, AVerifiedUpdateCarriesTheVersionsTheInstrumentReportsNow) {
    CUpdateRig rig;
    rig.Connect();
    EXPECT_FALSE(rig.engine->Outcome().has_value());
    ASSERT_TRUE(rig.Update());
    ASSERT_TRUE(rig.engine->Outcome().has_value());
    const UpdateOutcome& outcome = *rig.engine->Outcome();
    EXPECT_EQ(outcome.end, UpdateEnd::Verified);
    EXPECT_EQ(outcome.version, VkTest::kImageVersion);
    EXPECT_EQ(outcome.build, VkTest::kImageBuild);
    EXPECT_EQ(outcome.failure.reason, FailureReason::None);
    EXPECT_EQ(outcome.text, "Update completed successfully.");
    // The next update starts without an outcome.
    rig.instrument->faults().xfrBeginResult = KestoSim::kInjectedResult;
    rig.engine->StartUpdate(rig.container.data(), static_cast<std::uint32_t>(rig.container.size()));
    EXPECT_FALSE(rig.engine->Outcome().has_value());
}

TEST_F(UpdateOutcomeTest, EveryFailureNamesItsReasonAndTheTextItShowed) {
    struct Case {
        const char* what;
        std::function<void(CUpdateRig&)> arm;
        FailureReason reason;
        bool timeout = false; // the failure comes when a reply timeout runs out
    };
    const Case cases[] = {
        {"erase refused", [](CUpdateRig& r) { r.instrument->faults().refuseEraseOfSector = 1; },
         FailureReason::EraseRefused},
        {"begin refused", [](CUpdateRig& r) { r.instrument->faults().xfrBeginResult = 3; },
         FailureReason::TransferBeginRefused},
        {"data refused", [](CUpdateRig& r) { r.instrument->faults().refuseDataBlock = 2; },
         FailureReason::DataRefused},
        {"end refused", [](CUpdateRig& r) { r.instrument->faults().xfrEndResult = 9; },
         FailureReason::TransferEndRefused},
        {"stays in its OS", [](CUpdateRig& r) { r.instrument->faults().stayInOsAfterReboot = true; },
         FailureReason::NotInUpdateMode},
        {"another version after the update",
         [](CUpdateRig& r) { r.instrument->faults().versionAfterUpdate = VkTest::kImageVersion + 2; },
         FailureReason::WrongVersion},
        {"erase unanswered",
         [](CUpdateRig& r) { r.instrument->faults().noReply = KestoSim::Trigger::OnMessage(2, 8); },
         FailureReason::NoReply, true},
        {"unplugged during the transfer", [](CUpdateRig& r) { r.instrument->faults().unplugAtFrame = 14; },
         FailureReason::InstrumentLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUpdateRig rig;
        rig.Connect();
        c.arm(rig);
        rig.Update();
        if (c.timeout) {
            EXPECT_FALSE(rig.engine->Outcome().has_value());
            rig.port->RunToQuiet();
        }
        ASSERT_TRUE(rig.engine->Outcome().has_value());
        const UpdateOutcome& outcome = *rig.engine->Outcome();
        EXPECT_EQ(outcome.end, UpdateEnd::Failed);
        EXPECT_EQ(outcome.failure.reason, c.reason) << FailureReasonName(outcome.failure.reason);
        EXPECT_EQ(outcome.failure.portError, 0u);
        // The text is the one the window shows last, on whichever line it went to.
        EXPECT_FALSE(outcome.text.empty());
        EXPECT_EQ(outcome.text, ShownText(rig.progress));
        EXPECT_EQ(outcome.failure.text, outcome.text);
        EXPECT_EQ(rig.engine->GetState(), State::Failed);
    }
}

TEST_F(UpdateOutcomeTest, APortErrorCarriesTheMessageLayersCode) {
    CUpdateRig rig;
    rig.Connect();
    rig.instrument->faults().refuseDataBlock = 100; // keeps the transfer going until the error
    rig.engine->StartUpdate(rig.container.data(), static_cast<std::uint32_t>(rig.container.size()));
    const Tarn::Port::PortError error{Tarn::Port::kErrSendFailed, 0};
    rig.engine->OnError(error);
    ASSERT_TRUE(rig.engine->Outcome().has_value());
    const UpdateOutcome& outcome = *rig.engine->Outcome();
    EXPECT_EQ(outcome.end, UpdateEnd::Failed);
    EXPECT_EQ(outcome.failure.reason, FailureReason::PortError);
    EXPECT_EQ(outcome.failure.portError, static_cast<std::uint32_t>(Tarn::Port::kErrSendFailed));
    EXPECT_EQ(outcome.text, ShownText(rig.progress));
    EXPECT_EQ(outcome.text.rfind("CtrlProtocol::OnError", 0), 0u) << outcome.text;
}

TEST_F(UpdateOutcomeTest, ARefusedStartEndsAtOnceWithItsReason) {
    {
        SCOPED_TRACE("no instrument");
        CUpdateRig rig;
        EXPECT_FALSE(
            rig.engine->StartUpdate(rig.container.data(), static_cast<std::uint32_t>(rig.container.size())));
        ASSERT_TRUE(rig.engine->Outcome().has_value());
        EXPECT_EQ(rig.engine->Outcome()->end, UpdateEnd::Failed);
        EXPECT_EQ(rig.engine->Outcome()->failure.reason, FailureReason::NotConnected);
        EXPECT_EQ(rig.engine->Outcome()->text, ShownText(rig.progress));
    }
    {
        SCOPED_TRACE("after a failure, before the instrument was unplugged");
        CUpdateRig rig;
        rig.Connect();
        rig.instrument->faults().xfrBeginResult = 3;
        rig.Update();
        ASSERT_EQ(rig.engine->GetState(), State::Failed);
        EXPECT_FALSE(
            rig.engine->StartUpdate(rig.container.data(), static_cast<std::uint32_t>(rig.container.size())));
        ASSERT_TRUE(rig.engine->Outcome().has_value());
        EXPECT_EQ(rig.engine->Outcome()->failure.reason, FailureReason::NotIdle);
        EXPECT_EQ(rig.engine->Outcome()->text, "Cannot process files if not idle.");
    }
}

TEST_F(UpdateOutcomeTest, AStopEndsTheWaitsAndStaysAStop) {
    CUpdateRig rig;
    rig.Connect();
    // Nothing runs: nothing to stop.
    rig.engine->StopUpdate();
    EXPECT_FALSE(rig.engine->Outcome().has_value());
    rig.instrument->faults().noReply = KestoSim::Trigger::OnMessage(2, 8);
    rig.Update();
    ASSERT_EQ(rig.engine->GetState(), State::Transferring);
    rig.engine->StopUpdate();
    ASSERT_TRUE(rig.engine->Outcome().has_value());
    EXPECT_EQ(rig.engine->Outcome()->end, UpdateEnd::Stopped);
    // The reply timeout ended with the stop; the loss of the instrument that follows is its consequence.
    EXPECT_FALSE(rig.port->ExpireNextTimeout());
    rig.port->Unplug();
    rig.Run();
    EXPECT_EQ(rig.engine->Outcome()->end, UpdateEnd::Stopped);
}

} // namespace
