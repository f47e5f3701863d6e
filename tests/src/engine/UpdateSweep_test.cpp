// The whole update again and again, with a failure injected at the n-th message the instrument
// receives, n = 0, 1, 2, ... until a run goes through untouched: no reply to it, the instrument refusing
// it, the cable pulled when it arrives. Every run must either install the image and say so, or end
// with the engine in Failed after an error text; none may report success for an instrument that did not
// install the image.
#include "EngineTestSupport.h"
#include "engine/UpdateEngine.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using State = CUpdateEngine::State;
using VkTest::CUpdateRig;
using VkTest::WireFrame;

enum class Injection { NoReply, Refused, Unplugged };

const char* Name(Injection injection) {
    switch (injection) {
    case Injection::NoReply:
        return "no reply";
    case Injection::Refused:
        return "refused";
    case Injection::Unplugged:
        return "unplugged";
    }
    return "";
}

bool Starts(const std::string& text, const char* start) {
    return text.rfind(start, 0) == 0;
}

// Arms the refusal of the message that frame n carried in the undisturbed run; false when that message
// has no refusal (queries without a result, requests without a reply).
bool ArmRefusal(const std::vector<WireFrame>& reference, std::size_t n, KestoSim::Faults& faults) {
    const std::string what = VkTest::DescribeFrame(reference[n]);
    std::uint32_t earlierOfKind = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string other = VkTest::DescribeFrame(reference[i]);
        earlierOfKind += other.substr(0, 7) == what.substr(0, 7) ? 1 : 0;
    }
    const std::string versionQuery = "ctrl versionspec ";
    if (Starts(what, versionQuery.c_str())) {
        faults.versionUnknown[std::stoul(what.substr(versionQuery.size()))] = true;
    } else if (what == "ctrl reboot 4") {
        faults.stayInOsAfterReboot = true;
    } else if (what == "ctrl reboot 0") {
        faults.versionAfterUpdate = VkTest::kImageVersion + 1;
    } else if (Starts(what, "it erase ")) {
        faults.refuseEraseOfSector = std::stoul(what.substr(9));
    } else if (Starts(what, "it begin ")) {
        faults.xfrBeginResult = KestoSim::kInjectedResult;
    } else if (Starts(what, "it data ")) {
        faults.refuseDataBlock = earlierOfKind;
    } else if (Starts(what, "it end ")) {
        faults.xfrEndResult = KestoSim::kInjectedResult;
    } else if (what == "ui info") {
        faults.displayInfoResult = KestoSim::kInjectedResult;
    } else if (what == "ui begin") {
        faults.displayBeginResult = KestoSim::kInjectedResult;
    } else if (what == "ui end") {
        faults.displayEndResult = KestoSim::kInjectedResult;
    } else {
        return false;
    }
    return true;
}

struct Outcome {
    bool succeeded = false;
    bool installed = false;
    bool silentStall = false; // the engine waited with nothing left to happen and no error shown
    std::string text;         // what the window showed last before the user stepped in
    // The engine's failure by then, and whether the window showed its text last.
    FailureReason failure = FailureReason::None;
    std::string failureText;
    bool failureShown = false;
    State state = State::Idle;
    int updateDone = 0;
    std::uint32_t framesReceived = 0;
};

// Connects, presses Update, lets every reply timeout run out; then does what a user would: plugs a
// pulled cable back in, and unplugs an instrument that the engine waits on with nothing left to happen.
Outcome RunOnce(CUpdateRig& rig) {
    Outcome outcome;
    const int doneBefore = VkTest::UpdateDoneCount();
    rig.port->Plug(*rig.instrument);
    rig.port->RunToQuiet();
    if (rig.engine->GetState() == State::Idle && rig.progress.UpdateEnabled()) {
        rig.engine->StartUpdate(rig.container.data(), static_cast<std::uint32_t>(rig.container.size()));
        rig.port->RunToQuiet();
    }
    if (!rig.instrument->IsOnBus() && !rig.instrument->IsRebooting()) {
        rig.port->Replug();
        rig.port->RunToQuiet();
    }
    outcome.text = rig.progress.LastText();
    const std::optional<UpdateOutcome>& ended = rig.engine->Outcome();
    if (ended && ended->end == UpdateEnd::Failed) {
        outcome.failure = ended->failure.reason;
        outcome.failureText = ended->text.ToStdString();
        outcome.failureShown = !ended->text.empty() && outcome.text == ended->text.ToStdString();
    }
    if (rig.engine->IsBusy()) {
        outcome.silentStall = !outcome.failureShown;
        rig.port->Unplug();
        rig.port->RunToQuiet();
    }
    outcome.succeeded = rig.engine->Outcome() && rig.engine->Outcome()->end == UpdateEnd::Verified;
    // The value and the window agree.
    EXPECT_EQ(outcome.succeeded, rig.progress.Saw("status Update completed successfully."));
    const KestoSim::CInstrument& instrument = *rig.instrument;
    outcome.installed = instrument.LastInstall().outcome == KestoSim::InstallOutcome::Installed &&
                        instrument.RunningImage() == KestoSim::ImageType::OS &&
                        instrument.Image(KestoSim::ImageType::OS).version == VkTest::kImageVersion &&
                        instrument.Image(KestoSim::ImageType::OS).build == VkTest::kImageBuild;
    outcome.state = rig.engine->GetState();
    outcome.updateDone = VkTest::UpdateDoneCount() - doneBefore;
    outcome.framesReceived = instrument.FramesReceived();
    return outcome;
}

class UpdateSweepTest : public ::testing::TestWithParam<Injection> {
protected:
    UpdateSweepTest() { VkTest::EnsureWx(); }
};

TEST_P(UpdateSweepTest, EveryMessageFailsInTurn) {
    const Injection injection = GetParam();
    std::vector<WireFrame> reference;
    {
        CUpdateRig rig;
        const Outcome clean = RunOnce(rig);
        ASSERT_TRUE(clean.succeeded);
        ASSERT_TRUE(clean.installed);
        reference = rig.port->FramesToInstrument();
    }
    ASSERT_EQ(reference.size(), 34u);

    int runs = 0;
    int succeeded = 0;
    int failed = 0;
    int notApplicable = 0;
    std::vector<std::string> silentStalls;
    for (std::size_t n = 0;; ++n) {
        SCOPED_TRACE(std::string(Name(injection)) + " at message " + std::to_string(n));
        CUpdateRig rig;
        KestoSim::Faults& faults = rig.instrument->faults();
        const bool beyond = n >= reference.size();
        switch (injection) {
        case Injection::NoReply:
            faults.noReply = KestoSim::Trigger::AtFrame(static_cast<std::uint32_t>(n));
            break;
        case Injection::Unplugged:
            faults.unplugAtFrame = static_cast<std::uint32_t>(n);
            break;
        case Injection::Refused:
            if (!beyond && !ArmRefusal(reference, n, faults)) {
                ++notApplicable;
                continue;
            }
            break;
        }
        const Outcome outcome = RunOnce(rig);
        ++runs;
        // Never success for an instrument that did not install the image, and success reported once.
        if (outcome.succeeded) {
            ++succeeded;
            EXPECT_TRUE(outcome.installed);
            EXPECT_EQ(outcome.updateDone, 1);
            EXPECT_EQ(outcome.state, State::Idle);
        } else {
            ++failed;
            EXPECT_EQ(outcome.updateDone, 0);
            EXPECT_EQ(outcome.state, State::Failed) << outcome.text;
            if (outcome.silentStall) {
                silentStalls.push_back(VkTest::DescribeFrame(reference[n]));
            } else {
                // The engine says why, and the window shows the failure's own text.
                EXPECT_NE(outcome.failure, FailureReason::None) << outcome.text;
                EXPECT_TRUE(outcome.failureShown) << outcome.text << " / " << outcome.failureText;
            }
        }
        if (beyond) {
            // The fault never fired: the run went through untouched.
            EXPECT_TRUE(outcome.succeeded);
            EXPECT_LE(outcome.framesReceived, n);
            break;
        }
    }
    // Every failed run must leave an error text on screen; a silent stall is a failure the user never sees.
    for (const std::string& what : silentStalls) {
        ADD_FAILURE() << "no error text after injecting at " << what;
    }
    std::cout << "[ sweep    ] " << Name(injection) << ": " << runs << " runs (" << succeeded
              << " succeeded, " << failed << " failed, " << silentStalls.size()
              << " of them without an error text; " << notApplicable << " messages without a refusal)"
              << std::endl;
    RecordProperty("runs", runs);
}

INSTANTIATE_TEST_SUITE_P(Injections, UpdateSweepTest,
                         ::testing::Values(Injection::NoReply, Injection::Refused, Injection::Unplugged),
                         [](const ::testing::TestParamInfo<Injection>& param) {
                             switch (param.param) {
                             case Injection::NoReply:
                                 return std::string("NoReply");
                             case Injection::Refused:
                                 return std::string("Refused");
                             case Injection::Unplugged:
                                 return std::string("Unplugged");
                             }
                             return std::string("Unknown");
                         });

} // namespace
