// Every kind of platform call that the transport makes during a whole update fails once, at its n-th
// call for n = 0, 1, 2, ... until an update goes through without the failure firing, on both kinds of
// driver. Every run must end in a verified success or with an error shown (a status text, or an error
// event of the factory, which the window shows), never in success without the new OS, never in a hang;
// and once the failure is gone, the instrument plugged in again must take the next update.
//
// Calls made hundreds of times per update are tried at evenly spaced n in the normal run;
// VK_FULL_SWEEP=1 in the environment tries every n.
#include "support/BusUpdateRig.h"
#include "support/Recorders.h"

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <tuple>

namespace {

using namespace BrokTest;
using Platform::Virtual::VirtualCall;
using Platform::Virtual::VirtualDriver;
using State = CUpdateEngine::State;

// The normal run tries at most this many n per call kind.
constexpr unsigned kSampledRuns = 4;

struct CallKind {
    VirtualCall call;
    const char* name;
};

// The calls the transport makes while it finds, opens, reads, writes and closes the instrument; the
// ones a driver kind does not make are skipped for it.
const CallKind kCallKinds[] = {
    {VirtualCall::GetPresentInterfaces, "GetPresentInterfaces"},
    {VirtualCall::EnumInterface, "EnumInterface"},
    {VirtualCall::GetInterfacePath, "GetInterfacePath"},
    {VirtualCall::OpenDeviceFile, "OpenDeviceFile"},
    {VirtualCall::CloseDeviceFile, "CloseDeviceFile"},
    {VirtualCall::ReadFile, "ReadFile"},
    {VirtualCall::WriteFile, "WriteFile"},
    {VirtualCall::GetOverlappedResult, "GetOverlappedResult"},
    {VirtualCall::CancelIo, "CancelIo"},
    {VirtualCall::DeviceIoControl, "DeviceIoControl"},
    {VirtualCall::WinUsbInitialize, "WinUsbInitialize"},
    {VirtualCall::WinUsbFree, "WinUsbFree"},
    {VirtualCall::WinUsbGetDescriptor, "WinUsbGetDescriptor"},
    {VirtualCall::WinUsbControlTransfer, "WinUsbControlTransfer"},
    {VirtualCall::WinUsbQueryInterfaceSettings, "WinUsbQueryInterfaceSettings"},
    {VirtualCall::WinUsbQueryPipe, "WinUsbQueryPipe"},
    {VirtualCall::WinUsbSetPipePolicy, "WinUsbSetPipePolicy"},
    {VirtualCall::WinUsbReadPipe, "WinUsbReadPipe"},
    {VirtualCall::WinUsbWritePipe, "WinUsbWritePipe"},
    {VirtualCall::WinUsbGetOverlappedResult, "WinUsbGetOverlappedResult"},
    {VirtualCall::WinUsbAbortPipe, "WinUsbAbortPipe"},
    {VirtualCall::CreateEventObject, "CreateEventObject"},
    {VirtualCall::SetEvent, "SetEvent"},
    {VirtualCall::ResetEvent, "ResetEvent"},
    {VirtualCall::WaitForAny, "WaitForAny"},
    {VirtualCall::StartThread, "StartThread"},
    {VirtualCall::AttachFile, "AttachFile"},
    {VirtualCall::PostCompletion, "PostCompletion"},
    {VirtualCall::GetQueuedCompletion, "GetQueuedCompletion"},
    {VirtualCall::PostWindowMessage, "PostWindowMessage"},
    {VirtualCall::RegisterFileNotification, "RegisterFileNotification"},
    {VirtualCall::CompleteRead, "CompleteRead"},
    {VirtualCall::CompleteWrite, "CompleteWrite"},
};

// NotAnnounced: a request failed while the instrument was identified; such a device is not announced
// and nothing is said (it is identified again when it is plugged in again), so the tool shows no
// error and waits for the instrument, as it does while none is plugged in.
enum class Outcome { Verified, ErrorShown, NotAnnounced, Silent, FalseSuccess };

struct RunResult {
    Outcome outcome = Outcome::Silent;
    bool fired = false;
    bool recovered = false;
    unsigned calls = 0; // of the kind, during the disturbed update
    std::string text;
};

bool FullSweep() {
    const char* full = std::getenv("VK_FULL_SWEEP");
    return full != nullptr && std::string(full) == "1";
}

class PlatformFaultSweep : public ::testing::TestWithParam<std::tuple<CallKind, VirtualDriver>> {
protected:
    PlatformFaultSweep() { VkTest::EnsureWx(); }

    // A whole update with the kind's n-th call failing (none: undisturbed), then the user's recovery
    // with the failure gone.
    static RunResult RunOnce(std::optional<unsigned> n) {
        const auto [kind, driver] = GetParam();
        Platform::Virtual::CVirtualUsbPlatform platform;
        CRecordingWindow window;
        CBusUpdateRig rig(
            platform, window,
            VkTest::MakeContainer(VkTest::kSmallContainerSize, VkTest::kImageVersion, VkTest::kImageBuild));
        rig.MakeTool();
        const unsigned before = platform.Faults().Count(kind.call);
        if (n) {
            Platform::Virtual::FaultRule rule;
            rule.call = kind.call;
            rule.error = Platform::kErrorGenFailure;
            rule.skip = *n;
            rule.times = 1;
            platform.Faults().Add(rule);
        }
        rig.Plug(std::make_shared<Platform::Virtual::CKestoSimUsbDevice>(VkTest::SmallInstrument()), driver);
        CUpdateEngine& engine = rig.Engine();
        CStatusSink& status = rig.Status();
        auto offered = [&] { return status.UpdateOffered() && engine.GetState() == State::Idle; };
        rig.SettleUntil([&] { return offered() || engine.GetState() == State::Failed; });
        if (offered()) {
            rig.StartUpdate();
            rig.SettleUntil([&] { return rig.Verified() || engine.GetState() == State::Failed; });
        }
        RunResult run;
        run.calls = platform.Faults().Count(kind.call) - before;
        run.fired = n && run.calls > *n;
        const bool newOs = rig.InstrumentHasNewOs();
        const std::size_t errorEvents =
            window.Count(Brok::USB::EVT_DEVICE_ERROR) + window.Count(Brok::Port::EVT_PORT_ERROR);
        const std::string failure = rig.FailureShown();
        run.text = failure.empty() ? status.Last() : failure;
        if (rig.Verified()) {
            run.outcome = newOs ? Outcome::Verified : Outcome::FalseSuccess;
        } else if (!failure.empty() || errorEvents > 0) {
            run.outcome = Outcome::ErrorShown;
            if (failure.empty()) {
                run.text = window.Count(Brok::USB::EVT_DEVICE_ERROR) > 0
                               ? window.Last(Brok::USB::EVT_DEVICE_ERROR).text
                               : window.Last(Brok::Port::EVT_PORT_ERROR).text;
            }
        } else if (!rig.Port().IsConnected()) {
            run.outcome = Outcome::NotAnnounced;
        }

        // The failure is gone; the user plugs the instrument in again until Update is offered (a late
        // return may still complete the disturbed update), and updates once more.
        platform.Faults().Clear();
        for (int replugs = 0; replugs < 3 && !offered() && !rig.Verified(); ++replugs) {
            rig.Replug();
            rig.SettleUntil(
                [&] { return offered() || rig.Verified() || engine.GetState() == State::Failed; });
        }
        run.recovered =
            rig.Verified() ? rig.InstrumentHasNewOs() : rig.UpdateOnce() && rig.InstrumentHasNewOs();
        return run;
    }
};

TEST_P(PlatformFaultSweep, EveryCallFailsOnceInTurn) {
    const auto [kind, driver] = GetParam();
    const RunResult clean = RunOnce(std::nullopt);
    ASSERT_EQ(clean.outcome, Outcome::Verified) << clean.text;
    if (clean.calls == 0) {
        std::cout << "[ sweep    ] " << kind.name << ": not called on this driver" << std::endl;
        return;
    }
    // Spaced so that the last try lies beyond the calls of an undisturbed update.
    const unsigned step = FullSweep() ? 1 : std::max(1u, (clean.calls + kSampledRuns - 1) / kSampledRuns);
    unsigned runs = 0;
    unsigned verified = 0;
    unsigned errors = 0;
    unsigned notAnnounced = 0;
    std::vector<std::string> silent;
    for (unsigned n = 0;; n += step) {
        SCOPED_TRACE(std::string(kind.name) + " fails at call " + std::to_string(n));
        const RunResult run = RunOnce(n);
        ++runs;
        EXPECT_NE(run.outcome, Outcome::FalseSuccess);
        EXPECT_TRUE(run.recovered) << run.text;
        switch (run.outcome) {
        case Outcome::Verified:
            ++verified;
            break;
        case Outcome::ErrorShown:
            ++errors;
            break;
        case Outcome::NotAnnounced:
            ++notAnnounced;
            break;
        case Outcome::Silent:
            silent.push_back("call " + std::to_string(n) + " (shown: '" + run.text + "')");
            break;
        case Outcome::FalseSuccess:
            break;
        }
        if (!run.fired) {
            EXPECT_EQ(run.outcome, Outcome::Verified);
            break;
        }
        ASSERT_LT(runs, 2000u) << "the failure keeps firing";
    }
    for (const std::string& where : silent) {
        ADD_FAILURE() << kind.name << " failing at " << where
                      << ": the update stopped without an error shown";
    }
    std::cout << "[ sweep    ] " << kind.name << ": " << clean.calls << " calls per update, " << runs
              << " runs (every " << step << "): " << verified << " verified, " << errors << " with an error, "
              << notAnnounced << " not announced, " << silent.size() << " silent" << std::endl;
}

std::string Name(const ::testing::TestParamInfo<std::tuple<CallKind, VirtualDriver>>& param) {
    return std::string(std::get<0>(param.param).name) +
           (std::get<1>(param.param) == VirtualDriver::WinUsb ? "OnWinUsb" : "OnMakersDriver");
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, PlatformFaultSweep,
                         ::testing::Combine(::testing::ValuesIn(kCallKinds),
                                            ::testing::Values(VirtualDriver::WinUsb, VirtualDriver::Maker)),
                         Name);

} // namespace
