// Closing the window, by the close box or by Escape: a question only while an update runs, and only a
// plain close can be refused. Escape is pressed on the keyboard too, in every state of the window: the
// key must reach the window whichever control has the focus, and while none can take it.
#include "GuiTest.h"

#include "window/QuitQuestion.h"

#include <functional>
#include <optional>
#include <ostream>
#if wxUSE_UIACTIONSIMULATOR
#include <wx/uiaction.h>
#endif

using namespace GuiTest;

namespace {

const wxString kQuitText = "Update is in progress. Are you sure you want to quit?";
const wxString kQuitCaption = "Velmar Update Tool";
const wxString kQuitConsequence =
    "The Velmar Kesto 4 then stays in its update mode and does not play until an update is completed.";

// The quit question as the user meets it: the Part's text and caption, what quitting leaves behind, and
// No as the answer of Return (the default button) and of Escape, so that neither stops an update.
// whileOpen runs while the question is open; the answer is then the given one, unless the question was
// withdrawn meanwhile.
class CExpectQuitQuestion : public wxExpectModalBase<CQuitQuestion, CExpectQuitQuestion> {
public:
    explicit CExpectQuitQuestion(int answer, std::function<void()> whileOpen = {})
        : m_answer(answer), m_whileOpen(std::move(whileOpen)) {
        Describe("the quit question");
    }

protected:
    int OnInvoked(CQuitQuestion* box) const override {
        EXPECT_EQ(std::string(box->GetMessage().utf8_str()), std::string(kQuitText.utf8_str()));
        EXPECT_EQ(std::string(box->GetCaption().utf8_str()), std::string(kQuitCaption.utf8_str()));
        EXPECT_EQ(std::string(box->GetExtendedMessage().utf8_str()),
                  std::string(kQuitConsequence.utf8_str()));
        EXPECT_EQ(box->GetMessageDialogStyle() & (wxYES_NO | wxCANCEL | wxNO_DEFAULT),
                  wxYES_NO | wxNO_DEFAULT);
        EXPECT_EQ(box->GetEscapeId(), wxID_NO);
        if (m_whileOpen) {
            m_whileOpen();
        }
        return box->Withdrawn() ? CQuitQuestion::kUpdateEnded : m_answer;
    }

private:
    int m_answer;
    std::function<void()> m_whileOpen;
};

// Waiting: no instrument yet; Ready: one connected, Update enabled; Busy: an update runs; Failed: it
// failed; Done: it was verified, the button reads "Done".
enum class Engine { Waiting, Ready, Busy, Failed, Done };
// The close box (or the system menu, Alt+F4) asks the window to close; Escape is the same request, as
// the library delivers it to the window (Escape) or pressed on the keyboard (EscapeKey).
enum class Request { CloseBox, Escape, EscapeKey };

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
        if (engine == Engine::Waiting) {
            return OpenWindow();
        }
        // Busy: the instrument never leaves the bus after the reboot request, so the engine waits for
        // it (for the reply timeout, longer than any test). Failed: it comes back from the reboot still
        // running its OS.
        Current().usb->Locked([engine] {
            KestoSim::Faults& faults = Current().instrument->Instrument().faults();
            faults.ignoreReboot = engine == Engine::Busy;
            faults.stayInOsAfterReboot = engine == Engine::Failed;
        });
        CImageTransferFrame& frame = OpenWindow();
        Current().PlugInstrument();
        EXPECT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }));
        if (engine == Engine::Ready) {
            return frame;
        }
        Press(*UpdateButton(frame));
        if (engine == Engine::Done) {
            EXPECT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }));
            EXPECT_EQ(Label(UpdateButton(frame)), "Done");
        } else if (engine == Engine::Busy) {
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
    if (c.request == Request::EscapeKey && !wxUSE_UIACTIONSIMULATOR) {
        GTEST_SKIP() << "no keyboard simulator in this build of the GUI library";
    }
    CImageTransferFrame& frame = WindowWith(c.engine);

    bool accepted = false;
    bool asked = false;
    const auto request = [&] {
        if (c.request == Request::CloseBox) {
            accepted = frame.Close(c.forced);
            return;
        }
        if (c.request == Request::EscapeKey) {
#if wxUSE_UIACTIONSIMULATOR
            // Through the display server, to whatever holds the keyboard focus.
            RunPending();
            wxUIActionSimulator keyboard;
            ASSERT_TRUE(keyboard.Char(WXK_ESCAPE));
            EXPECT_TRUE(RunUntil([&] { return asked || WindowGone(); })) << "Escape was not heard";
#endif
            return;
        }
        // The key as the library delivers it, before any control sees it.
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(&frame);
        frame.ProcessWindowEvent(key);
    };
    if (c.answer) {
        wxTEST_DIALOG(request(), CExpectQuitQuestion(*c.answer, [&asked] { asked = true; }));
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

// The update ends while the question is open (here it fails: the instrument, pulled out and plugged in
// again, is still not in its update image): the question goes away by itself, and the window stays with
// the update's result, whatever the user would have answered.
TEST_F(CloseTest, TheQuestionIsWithdrawnWhenTheUpdateEndsWhileItIsOpen) {
    const std::string failure = "ERROR: Synth is still not in update mode after reboot.";
    CImageTransferFrame& frame = WindowWith(Engine::Busy);
    const auto updateEnds = [&frame, &failure] {
        Current().UnplugInstrument();
        EXPECT_TRUE(RunUntil([&frame] { return Label(StatusText(frame)) == "Rebooting to update mode..."; }))
            << Label(StatusText(frame));
        Current().PlugInstrument();
        EXPECT_TRUE(RunUntil([&] { return Label(StatusText(frame)) == failure; }))
            << Label(StatusText(frame));
        RunPending();
    };
    wxTEST_DIALOG(frame.Close(), CExpectQuitQuestion(wxID_YES, updateEnds));
    RunPending();
    ASSERT_FALSE(WindowGone());
    EXPECT_TRUE(frame.IsShown());
    EXPECT_EQ(Label(StatusText(frame)), failure);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseTest,
    ::testing::Values(
        CloseCase{"IdleAsksNothing", Engine::Waiting, Request::CloseBox, false, std::nullopt, true},
        CloseCase{"FailedUpdateAsksNothing", Engine::Failed, Request::CloseBox, false, std::nullopt, true},
        CloseCase{"BusyAndNoKeepsTheWindow", Engine::Busy, Request::CloseBox, false, wxID_NO, false},
        CloseCase{"BusyAndYesCloses", Engine::Busy, Request::CloseBox, false, wxID_YES, true},
        CloseCase{"ForcedBusyAndNoStillCloses", Engine::Busy, Request::CloseBox, true, wxID_NO, true},
        CloseCase{"EscapeWhenIdleAsksNothing", Engine::Waiting, Request::Escape, false, std::nullopt, true},
        CloseCase{"EscapeWhenBusyAndNoKeepsTheWindow", Engine::Busy, Request::Escape, false, wxID_NO, false},
        CloseCase{"EscapeWhenBusyAndYesCloses", Engine::Busy, Request::Escape, false, wxID_YES, true},
        CloseCase{"EscapeKeyWhileWaitingCloses", Engine::Waiting, Request::EscapeKey, false, std::nullopt,
                  true},
        CloseCase{"EscapeKeyWhenReadyCloses", Engine::Ready, Request::EscapeKey, false, std::nullopt, true},
        CloseCase{"EscapeKeyDuringTheUpdateAsksAndNoKeepsTheWindow", Engine::Busy, Request::EscapeKey, false,
                  wxID_NO, false},
        CloseCase{"EscapeKeyDuringTheUpdateAsksAndYesCloses", Engine::Busy, Request::EscapeKey, false,
                  wxID_YES, true},
        CloseCase{"EscapeKeyAfterAFailureCloses", Engine::Failed, Request::EscapeKey, false, std::nullopt,
                  true},
        CloseCase{"EscapeKeyWhenDoneCloses", Engine::Done, Request::EscapeKey, false, std::nullopt, true}),
    [](const ::testing::TestParamInfo<CloseCase>& test) { return std::string(test.param.name); });

} // namespace
