// The display client against the virtual instrument's display: its state table, refusals, texts cut to
// 32 bytes and the progress form.
#include "EngineTestSupport.h"
#include "InstrumentPort.h"

#include "brok/Protocol/UI/UIProtocol.h"
#include "brok/USB/USBResult.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Brok::Protocol::UI::CUIProtocol;
using State = CUIProtocol::State;
using Brok::Protocol::UI::kRequestNoInfo;
using Brok::Protocol::UI::kRequestNotReady;
using Brok::Protocol::UI::kRequestSent;
namespace UIMsg = Tarn::Protocol::UI;

// Turns each callback of the client into one string, the name followed by the failed flag, so that
// a test can compare the whole sequence at once. "info 0 2" is a successful info reply with two
// entries, "begin 1" a refused begin.
class CFinishLog : public Brok::Protocol::UI::IUIFinish {
public:
    void AfterUIBegin(bool failed) override { calls.push_back(std::string("begin ") + (failed ? "1" : "0")); }
    void AfterUIEnd(bool failed) override { calls.push_back(std::string("end ") + (failed ? "1" : "0")); }
    void OnInfoRecevied(bool failed, unsigned count, const UIMsg::InfoEntry* entries) override {
        calls.push_back(std::string("info ") + (failed ? "1 " : "0 ") + std::to_string(count));
        // Only the pointer is kept. It leads into the client's own table, so it must not be
        // followed once that client is gone.
        lastEntries = entries;
    }
    std::vector<std::string> calls;
    const UIMsg::InfoEntry* lastEntries = nullptr;
};

// Each test calls Start first, since instrument and client are null until then. Requests only
// queue work: nothing is answered until port.RunUntilIdle(), which lets a test look at the waiting
// state between sending and reply.
class UIProtocolTest : public ::testing::Test {
protected:
    UIProtocolTest() { VkTest::EnsureWx(); }

    void Start(KestoSim::Settings settings = KestoSim::Settings()) {
        // Overrides whatever image the caller's settings name, so a test can vary the display
        // without having to set this as well.
        settings.runningImage = KestoSim::ImageType::Update;
        instrument = std::make_unique<KestoSim::CInstrument>(port, settings);
        port.Plug(*instrument);
        port.RunUntilIdle();
        client = std::make_unique<CUIProtocol>(&port, &log);
    }

    // Info, then begin, both answered.
    void Claim() {
        // A second request is refused while a reply is outstanding, so the port has to run between
        // the two. A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_EQ(client->SendQryInfo(), kRequestSent);
        port.RunUntilIdle();
        ASSERT_EQ(client->SendReqBegin(), kRequestSent);
        port.RunUntilIdle();
        ASSERT_EQ(client->GetState(), State::Ready);
    }

    std::size_t SentFrames() const { return port.FramesToInstrument().size(); }
    // The reference belongs to the current instrument and dangles after the next Start, which
    // replaces it.
    const std::vector<KestoSim::DisplayEvent>& History() const { return instrument->display().History(); }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // client goes while the port and the log it was given pointers to still exist.
    VkTest::CInstrumentPort port;
    std::unique_ptr<KestoSim::CInstrument> instrument;
    CFinishLog log;
    std::unique_ptr<CUIProtocol> client;
};

// Text and progress need a stored info reply and are turned down with kRequestNoInfo even in
// Ready; begin has no such condition.
TEST_F(UIProtocolTest, ANewClientIsReadyAndRegisteredButKnowsNoDisplay) {
    Start();
    EXPECT_EQ(client->GetState(), State::Ready);
    EXPECT_EQ(client->GetInfoCount(), 0u);
    EXPECT_EQ(port.GetProtocol(UIMsg::kProtocolId), client.get());
    EXPECT_EQ(client->SendReqText("Erasing..."), kRequestNoInfo);
    EXPECT_EQ(client->SendReqProgress(10), kRequestNoInfo);
    // Running the port before counting shows that the refused requests left nothing queued either.
    port.RunUntilIdle();
    EXPECT_EQ(SentFrames(), 0u);
    EXPECT_EQ(client->SendReqBegin(), kRequestSent);
    EXPECT_EQ(client->GetState(), State::AwaitBegin);

    CUIProtocol* raw = client.get();
    // The client is destroyed in the middle of a request, with its begin still unanswered, and
    // must take itself off the port's protocol table even then.
    client.reset();
    EXPECT_EQ(port.GetProtocol(UIMsg::kProtocolId), nullptr);
    EXPECT_NE(port.GetProtocol(UIMsg::kProtocolId), raw);
}

// The three requests with a reply are each guarded by a one-shot timeout of a minute; text and progress
// wait for nothing.
TEST_F(UIProtocolTest, RequestsWithAReplyAreGuardedByAOneMinuteTimeout) {
    Start();
    // The argument is evaluated before the body runs, so the request is already sent and its timer
    // started on entry, while the reply waits for RunUntilIdle, which delivers it and so stops the
    // timer.
    const auto expectGuarded = [this](int sent) {
        EXPECT_EQ(sent, kRequestSent);
        ASSERT_TRUE(client->IsTimeoutRunning());
        EXPECT_EQ(client->GetInterval(), 60000);
        EXPECT_TRUE(client->IsOneShot());
        port.RunUntilIdle();
        EXPECT_FALSE(client->IsTimeoutRunning());
    };
    expectGuarded(client->SendQryInfo());
    expectGuarded(client->SendReqBegin());
    EXPECT_EQ(client->SendReqText("Erasing..."), kRequestSent);
    EXPECT_EQ(client->SendReqProgress(30), kRequestSent);
    // Checked before the port runs again, so a timer started by text or progress would still be
    // seen here.
    EXPECT_FALSE(client->IsTimeoutRunning());
    expectGuarded(client->SendReqEnd());
    // Text and progress leave no entry, as they report nothing back through the callbacks.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"info 0 2", "begin 0", "end 0"}));
}

TEST_F(UIProtocolTest, InfoReplyIsStoredAndReported) {
    Start();
    EXPECT_EQ(client->SendQryInfo(), kRequestSent);
    EXPECT_EQ(client->GetState(), State::AwaitInfo);
    EXPECT_TRUE(client->IsTimeoutRunning());
    EXPECT_EQ(client->SendQryInfo(), kRequestNotReady);
    port.RunUntilIdle();
    // One frame in all: the second query was refused before anything was sent.
    EXPECT_EQ(SentFrames(), 1u);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"info 0 2"}));
    EXPECT_EQ(client->GetState(), State::Ready);
    EXPECT_FALSE(client->IsTimeoutRunning());
    ASSERT_EQ(client->GetInfoCount(), 2u);
    // The callback hands out the client's own table, not a copy.
    EXPECT_EQ(log.lastEntries, client->GetInfoEntries());
    const UIMsg::InfoEntry* entries = client->GetInfoEntries();
    EXPECT_EQ(entries[0].values[0], 0u);
    EXPECT_EQ(entries[0].values[1], 1u);
    EXPECT_EQ(entries[0].values[2], 32u);
    EXPECT_EQ(entries[1].values[0], 1u);
    EXPECT_EQ(entries[1].values[1], 2u);
    EXPECT_EQ(entries[1].values[2], 100u);
}

TEST_F(UIProtocolTest, EightEntriesFillTheTable) {
    KestoSim::Settings settings;
    settings.display.elements.clear();
    for (std::uint8_t i = 0; i < 8; ++i) {
        // Three different values per entry reveal swapped fields or entries: i = 7 gives 8, 7, 14.
        // The casts are needed because the arithmetic yields int, which braces do not narrow
        // implicitly.
        settings.display.elements.push_back(
            {static_cast<std::uint8_t>(i + 1), i, static_cast<std::uint8_t>(2 * i)});
    }
    Start(settings);
    client->SendQryInfo();
    port.RunUntilIdle();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"info 0 8"}));
    ASSERT_EQ(client->GetInfoCount(), 8u);
    for (std::uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(client->GetInfoEntries()[i].values[0], i + 1);
        EXPECT_EQ(client->GetInfoEntries()[i].values[1], i);
        EXPECT_EQ(client->GetInfoEntries()[i].values[2], 2 * i);
    }
}

TEST_F(UIProtocolTest, ARefusedInfoQueryLeavesTheClientWaitingAndRefusingEverything) {
    KestoSim::Settings settings;
    Start(settings);
    // Faults belong to the instrument, so they can be set only after Start has created it.
    instrument->faults().displayInfoResult = 4;
    client->SendQryInfo();
    port.RunUntilIdle();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"info 1 0"}));
    EXPECT_EQ(client->GetState(), State::AwaitInfo);
    EXPECT_EQ(client->GetInfoCount(), 0u);
    // The refusal stops the timer but leaves the state at AwaitInfo, so no expiry will follow to
    // move the client on to Failed.
    EXPECT_FALSE(client->IsTimeoutRunning());
    EXPECT_EQ(client->SendReqBegin(), kRequestNotReady);
    EXPECT_EQ(client->SendReqText("x"), kRequestNotReady);
    EXPECT_EQ(client->SendReqProgress(1), kRequestNotReady);
    EXPECT_EQ(client->SendReqEnd(), kRequestNotReady);
    EXPECT_EQ(client->SendQryInfo(), kRequestNotReady);
}

TEST_F(UIProtocolTest, BeginAcknowledgementReturnsToReadyWhateverItsResult) {
    struct Case {
        std::uint32_t result;
        const char* callback;
        bool claimed;
    };
    const Case cases[] = {{0, "begin 0", true}, {7, "begin 1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        log.calls.clear();
        // Start builds the new client before the assignment releases the old one. Without this
        // reset both would exist for a moment under one protocol id, and the old one's removal
        // would come after the new one's registration.
        client.reset();
        Start();
        instrument->faults().displayBeginResult = c.result;
        // Without an info reply the text request at the end of the loop would return
        // kRequestNoInfo.
        client->SendQryInfo();
        port.RunUntilIdle();
        EXPECT_EQ(client->SendReqBegin(), kRequestSent);
        EXPECT_EQ(client->GetState(), State::AwaitBegin);
        port.RunUntilIdle();
        EXPECT_EQ(log.calls.back(), c.callback);
        EXPECT_EQ(client->GetState(), State::Ready);
        EXPECT_EQ(instrument->display().IsClaimed(), c.claimed);
        // Accepted in both cases: the client goes by its state and the stored info, not by whether
        // the display was really claimed.
        EXPECT_EQ(client->SendReqText("Erasing..."), kRequestSent);
    }
}

TEST_F(UIProtocolTest, EndAcknowledgementDecidesBetweenReadyAndFailed) {
    struct Case {
        std::uint32_t result;
        const char* callback;
        State after;
        int nextRequest;
    };
    // Unlike a refused begin, a refused end is final: result 9 leads to Failed, where even a new
    // info query is turned down.
    const Case cases[] = {{0, "end 0", State::Ready, kRequestSent},
                          {9, "end 1", State::Failed, kRequestNotReady}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        log.calls.clear();
        client.reset();
        Start();
        instrument->faults().displayEndResult = c.result;
        Claim();
        EXPECT_EQ(client->SendReqEnd(), kRequestSent);
        EXPECT_EQ(client->GetState(), State::AwaitEnd);
        port.RunUntilIdle();
        EXPECT_EQ(log.calls.back(), c.callback);
        EXPECT_EQ(client->GetState(), c.after);
        EXPECT_EQ(client->SendQryInfo(), c.nextRequest);
    }
}

TEST_F(UIProtocolTest, ATimeoutFailsTheClientSilently) {
    Start();
    client->SendQryInfo();
    port.RunUntilIdle();
    instrument->faults().noReply = KestoSim::Trigger::OnMessage(UIMsg::kProtocolId, UIMsg::MsgId::kReqBegin);
    EXPECT_EQ(client->SendReqBegin(), kRequestSent);
    port.RunUntilIdle();
    EXPECT_EQ(client->GetState(), State::AwaitBegin);
    // Stands in for the minute's wait by letting the running timer expire at once.
    EXPECT_TRUE(port.ExpireNextTimeout());
    EXPECT_EQ(client->GetState(), State::Failed);
    // Only the earlier info reply is logged; whoever waits for the begin callback hears nothing of
    // the timeout and has to look at the state.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"info 0 2"}));
    EXPECT_EQ(client->SendReqText("Erasing..."), kRequestNotReady);
    EXPECT_EQ(client->SendReqProgress(5), kRequestNotReady);
}

TEST_F(UIProtocolTest, PortErrorsFailAWaitingClientOnly) {
    Start();
    port.ReportUSBError(Brok::USB::kUSBReadFailed);
    EXPECT_EQ(client->GetState(), State::Ready);

    client->SendQryInfo();
    // Reported before the port runs, so the query's reply is still on its way when the client
    // fails.
    port.ReportUSBError(Brok::USB::kUSBReadFailed);
    EXPECT_EQ(client->GetState(), State::Failed);
    // The reply still arrives: it stops the timeout and is dropped.
    port.RunUntilIdle();
    EXPECT_TRUE(log.calls.empty());
    EXPECT_FALSE(client->IsTimeoutRunning());
    EXPECT_EQ(client->GetState(), State::Failed);
    EXPECT_EQ(client->SendQryInfo(), kRequestNotReady);
}

TEST_F(UIProtocolTest, AnUnexpectedBeginAcknowledgementOnlyStopsTheInfoTimeout) {
    Start();
    // With the reply withheld, the client is still waiting and its timer still running when the
    // stray acknowledgement comes.
    instrument->faults().noReply = KestoSim::Trigger::OnMessage(UIMsg::kProtocolId, UIMsg::MsgId::kQryInfo);
    client->SendQryInfo();
    port.RunUntilIdle();
    ASSERT_TRUE(client->IsTimeoutRunning());
    // The instrument answers a request with its own reply; an acknowledgement of a begin that was never
    // sent cannot come from it.
    UIMsg::CAckBegin stray(client.get());
    stray.result = 0;
    // Called directly, past the port. The handler stops the timer whatever the state, but changes
    // state and reports only when a begin is awaited.
    client->OnAckBegin(stray);
    EXPECT_FALSE(client->IsTimeoutRunning());
    EXPECT_EQ(client->GetState(), State::AwaitInfo);
    EXPECT_TRUE(log.calls.empty());
    // No timer is left to expire, so the client stays in AwaitInfo.
    EXPECT_FALSE(port.ExpireNextTimeout());
}

TEST_F(UIProtocolTest, TextIsCutTo32Bytes) {
    struct Case {
        std::string text;
        std::string shown;
        // The text adds its own length to a fixed 25 bytes: 25 + 31 = 56, and 25 + 32 = 57 for
        // both the 32-byte text and the 40-byte one cut down to it.
        std::size_t frameBytes;
    };
    const std::string forty = "0123456789abcdefghijABCDEFGHIJ0123456789";
    const Case cases[] = {
        {forty, forty.substr(0, 32), 57},
        {forty.substr(0, 32), forty.substr(0, 32), 57},
        {forty.substr(0, 31), forty.substr(0, 31), 56},
        {"", "", 25},
    };
    Start();
    Claim();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(client->SendReqText(c.text), kRequestSent);
        EXPECT_EQ(client->GetState(), State::Ready);
        EXPECT_FALSE(client->IsTimeoutRunning());
        port.RunUntilIdle();
        const std::vector<VkTest::WireFrame> frames = port.FramesToInstrument();
        // The frames of Claim and of the earlier cases come first in the list, so the latest is at
        // the back.
        EXPECT_EQ(frames.back().bytes.size(), c.frameBytes);
        ASSERT_EQ(History().back().kind, KestoSim::DisplayEvent::Kind::Text);
        EXPECT_EQ(History().back().text, c.shown);
    }
}

TEST_F(UIProtocolTest, FramesAreByteExact) {
    struct Case {
        const char* what;
        // Takes the client as a parameter because the table is built before Start has created one.
        std::function<int(CUIProtocol&)> send;
        const char* hex;
    };
    // The order counts, as all cases share one client and one display. The first four bytes hold
    // the length of the whole frame: 0x12 = 18 for begin and end, 0x23 = 35 for the text, which is
    // 25 + 10 for "Erasing...", whose length also stands right before it as 0A.
    const Case cases[] = {
        {"begin", [](CUIProtocol& c) { return c.SendReqBegin(); },
         "00 00 00 12 00 00 00 06 00 00 00 01 00 00 00 00 06 A1"},
        {"text", [](CUIProtocol& c) { return c.SendReqText("Erasing..."); },
         "00 00 00 23 00 00 00 06 00 00 00 01 00 00 00 06 00 00 00 00 00 00 0A 45 72 61 73 69 6E 67 2E 2E 2E "
         "D2 57"},
        {"end", [](CUIProtocol& c) { return c.SendReqEnd(); },
         "00 00 00 12 00 00 00 06 00 00 00 01 00 00 00 02 26 E3"},
    };
    Start();
    client->SendQryInfo();
    port.RunUntilIdle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.send(*client), kRequestSent);
        port.RunUntilIdle();
        EXPECT_EQ(VkTest::Hex(port.FramesToInstrument().back().bytes), c.hex);
    }
}

TEST_F(UIProtocolTest, ProgressAsksForTheAlternativeFormWhenTheFirstEntrySaysSo) {
    struct Case {
        std::uint8_t firstEntryValue;
        std::uint8_t mode;
    };
    // The middle value of the first entry decides: 0 and 1 give mode 0, 2 and 255 give mode 1. The
    // cases 1 and 2 pin the point where it changes.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {255, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.firstEntryValue));
        client.reset();
        KestoSim::Settings settings;
        settings.display.elements = {{1, c.firstEntryValue, 100}};
        Start(settings);
        Claim();
        EXPECT_EQ(client->SendReqProgress(50), kRequestSent);
        port.RunUntilIdle();
        ASSERT_EQ(History().back().kind, KestoSim::DisplayEvent::Kind::Progress);
        // The mode travels in the second byte and the percentage in the last, so 50 with a first
        // entry value of 2 arrives as 0, 1, 0, 50.
        const std::array<std::uint8_t, 4> expected = {0, c.mode, 0, 50};
        EXPECT_EQ(History().back().values, expected);
        EXPECT_EQ(instrument->display().Progress(), 50);
    }
}

} // namespace
