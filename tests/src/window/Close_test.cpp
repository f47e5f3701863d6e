// Closing the window, by the close box or by Escape: a question only while an update runs, and only a
// plain close can be refused.
#include "GuiTest.h"

#include <optional>
#include <ostream>

using namespace GuiTest;

namespace {

const wxString kQuitText = "Update is in progress. Are you sure you want to quit?";
const wxString kQuitCaption = "Velmar Update Tool";

enum class Engine { Idle, Busy, Failed };
// The close box (or the system menu, Alt+F4) asks the window to close; Escape is the same request.
enum class Request { CloseBox, Escape };

struct CloseCase {
    const char* name;
    Engine engine;
    Request request;
    bool forced;               // Close(true): the window may not refuse
    std::optional<int> answer; // the answer to the question; none: no question may come
    bool closed;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseTest : public CWindowTest, public ::testing::WithParamInterface<CloseCase> {
protected:
    void SetUp() override { ResetPlatform(); }

    CImageTransferFrame& WindowWith(Engine engine) {
        if (engine == Engine::Idle) {
            return OpenWindow();
        }
        // Busy: the instrument never leaves the bus after the reboot request, so the engine waits for
        // it without a time limit. Failed: it comes back from the reboot still running its OS.
        Current().usb->Locked([engine] {
            KestoSim::Faults& faults = Current().instrument->Instrument().faults();
            faults.ignoreReboot = engine == Engine::Busy;
            faults.stayInOsAfterReboot = engine == Engine::Failed;
        });
        CImageTransferFrame& frame = OpenWindow();
        Current().PlugInstrument();
        EXPECT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }));
        Press(*UpdateButton(frame));
        if (engine == Engine::Busy) {
            // Four version queries at the connection, then the version and the reboot request.
            constexpr std::uint32_t kRebootRequestFrame = 6;
            EXPECT_TRUE(RunUntil([] {
                std::uint32_t received = 0;
                Current().usb->Locked(
                    [&] { received = Current().instrument->Instrument().FramesReceived(); });
                return received >= kRebootRequestFrame;
            }));
        } else {
            EXPECT_TRUE(RunUntil([&] {
                return Label(StatusText(frame)) == "ERROR: Synth is still not in update mode after reboot.";
            })) << Label(StatusText(frame));
        }
        return frame;
    }
};

TEST_P(CloseTest, AsksOnlyWhileAnUpdateRuns) {
    const CloseCase& c = GetParam();
    CImageTransferFrame& frame = WindowWith(c.engine);

    bool accepted = false;
    const auto request = [&] {
        if (c.request == Request::CloseBox) {
            accepted = frame.Close(c.forced);
            return;
        }
        // The key as the library delivers it, before any control sees it.
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(&frame);
        frame.ProcessWindowEvent(key);
    };
    if (c.answer) {
        wxTEST_DIALOG(request(), CExpectMessageBox(kQuitText, kQuitCaption, *c.answer));
    } else {
        // Any question here fails the test through the program's hook for unexpected dialogs.
        request();
    }

    if (c.closed) {
        EXPECT_TRUE(RunUntil([this] { return WindowGone(); }));
        return;
    }
    if (c.request == Request::CloseBox) {
        EXPECT_FALSE(accepted) << "the close request must be vetoed";
    }
    // A closing window goes at idle time: one pass of the event pump would have taken it.
    RunPending();
    ASSERT_FALSE(WindowGone());
    EXPECT_TRUE(frame.IsShown());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseTest,
    ::testing::Values(
        CloseCase{"IdleAsksNothing", Engine::Idle, Request::CloseBox, false, std::nullopt, true},
        CloseCase{"FailedUpdateAsksNothing", Engine::Failed, Request::CloseBox, false, std::nullopt, true},
        CloseCase{"BusyAndNoKeepsTheWindow", Engine::Busy, Request::CloseBox, false, wxID_NO, false},
        CloseCase{"BusyAndYesCloses", Engine::Busy, Request::CloseBox, false, wxID_YES, true},
        CloseCase{"ForcedBusyAndNoStillCloses", Engine::Busy, Request::CloseBox, true, wxID_NO, true},
        CloseCase{"EscapeWhenIdleAsksNothing", Engine::Idle, Request::Escape, false, std::nullopt, true},
        CloseCase{"EscapeWhenBusyAndNoKeepsTheWindow", Engine::Busy, Request::Escape, false, wxID_NO, false},
        CloseCase{"EscapeWhenBusyAndYesCloses", Engine::Busy, Request::Escape, false, wxID_YES, true}),
    [](const ::testing::TestParamInfo<CloseCase>& test) { return std::string(test.param.name); });

} // namespace
