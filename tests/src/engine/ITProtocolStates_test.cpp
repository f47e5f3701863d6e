// The image-transfer client in each state where it waits: the reply timeout it runs there, and every
// acknowledgement or display callback that does not belong there, called on the client directly.
#include "TransferRig.h"

#include <brok/Protocol/UI/UIProtocol.h>
#include <tarn/Protocol/IT/ITMessages.h>
#include <tarn/Protocol/UI/UIMessages.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using State = CITProtocol::State;
using Lines = std::vector<std::string>;
using VkTest::CTransferRig;
namespace IT = Tarn::Protocol::IT;
namespace UI = Tarn::Protocol::UI;

constexpr int kReplyTimeoutMs = 60000;

// A state where the client waits, with the number its texts show and how a transfer gets stuck there.
struct Waiting {
    State state;
    int number;
    const char* name;
    bool display;
    std::uint32_t protocol;  // the request left unanswered ...
    std::uint32_t messageId; // ... by the instrument
    int nth = 0;             // ... the first of its kind, or a later one
};

const Waiting kWaiting[] = {
    {State::DisplayBeforeInfo, 3, "DisplayBeforeInfo", true, UI::kProtocolId, UI::MsgId::kQryInfo},
    {State::AwaitInfo, 9, "AwaitInfo", false, IT::kProtocolId, IT::MsgId::kQryInfo},
    {State::AwaitErase, 11, "AwaitErase", false, IT::kProtocolId, IT::MsgId::kReqErase},
    {State::AwaitErase, 11, "AwaitNextErase", false, IT::kProtocolId, IT::MsgId::kReqErase, 1},
    {State::AwaitXfrBegin, 12, "AwaitXfrBegin", false, IT::kProtocolId, IT::MsgId::kReqXfrBegin},
    {State::AwaitXfrData, 14, "AwaitXfrData", false, IT::kProtocolId, IT::MsgId::kReqXfrData},
    {State::AwaitXfrData, 14, "AwaitNextXfrData", false, IT::kProtocolId, IT::MsgId::kReqXfrData, 1},
    {State::AwaitXfrEnd, 15, "AwaitXfrEnd", false, IT::kProtocolId, IT::MsgId::kReqXfrEnd},
    // The transfer is complete; the display's end is awaited before the owner is told.
    {State::Done, 1, "Done", true, UI::kProtocolId, UI::MsgId::kReqEnd},
};

// Runs a transfer of a 5000-byte image (5 sectors, 5 blocks) until it waits in w's state.
void Reach(CTransferRig& rig, const Waiting& w) {
    rig.Start(VkTest::Geometry(), VkTest::DisplayKind{w.display, true});
    int seen = 0;
    rig.port->SetDeliveryListener([&rig, &w, &seen](const VkTest::WireFrame& frame) {
        if (frame.Protocol() == w.protocol && frame.MessageId() == w.messageId && seen++ == w.nth) {
            rig.instrument->faults().noReply = KestoSim::Trigger::OnMessage(w.protocol, w.messageId);
        }
    });
    rig.Transfer(VkTest::Pattern(5000));
    rig.port->SetDeliveryListener(nullptr);
    ASSERT_EQ(rig.client->GetState(), w.state);
    rig.progress.Take();
}

// --- Reply timeouts --------------------------------------------------------------------------------

class WaitingStateTest : public ::testing::TestWithParam<Waiting> {};

void PrintTo(const Waiting& w, std::ostream* os) {
    *os << w.name;
}

// Every request that expects a reply is guarded by a one-shot timeout of a minute; a request of the
// display client by that client's own.
TEST_P(WaitingStateTest, TheRequestIsGuardedByAOneMinuteOneShotTimeout) {
    CTransferRig rig;
    Reach(rig, GetParam());
    const Brok::Port::CTimeoutHandler* timer = rig.client.get();
    if (GetParam().protocol == UI::kProtocolId) {
        timer = rig.client->GetDisplay();
    }
    ASSERT_TRUE(timer->IsTimeoutRunning());
    EXPECT_EQ(timer->GetInterval(), kReplyTimeoutMs);
    EXPECT_TRUE(timer->IsOneShot());
}

// CAckReset answers a request the client never makes: it only stops the reply timeout.
TEST_P(WaitingStateTest, AResetAcknowledgementOnlyStopsTheTimeout) {
    CTransferRig rig;
    Reach(rig, GetParam());
    IT::CAckReset ack(rig.client.get());
    rig.client->OnAckReset(ack);
    EXPECT_EQ(rig.client->GetState(), GetParam().state);
    EXPECT_TRUE(rig.progress.Take().empty());
    EXPECT_FALSE(rig.client->IsTimeoutRunning());
    EXPECT_TRUE(rig.finish.results.empty());
}

INSTANTIATE_TEST_SUITE_P(States, WaitingStateTest, ::testing::ValuesIn(kWaiting),
                         [](const ::testing::TestParamInfo<Waiting>& test) {
                             return std::string(test.param.name);
                         });

// --- Unexpected acknowledgements and display callbacks ---------------------------------------------

struct Event {
    const char* name; // as the texts name it
    bool reply;       // a reply handler: it stops the reply timeout first
    std::function<void(CITProtocol&)> call;
};

const Event kEvents[] = {
    {"CRpyInfo message", true, [](CITProtocol& c) { c.OnRpyInfo(IT::CRpyInfo(&c)); }},
    {"CAckErase message", true, [](CITProtocol& c) { c.OnAckErase(IT::CAckErase(&c)); }},
    {"CAckXfrBegin message", true, [](CITProtocol& c) { c.OnAckXfrBegin(IT::CAckXfrBegin(&c)); }},
    {"CAckXfrData message", true, [](CITProtocol& c) { c.OnAckXfrData(IT::CAckXfrData(&c)); }},
    {"CAckXfrEnd message", true, [](CITProtocol& c) { c.OnAckXfrEnd(IT::CAckXfrEnd(&c)); }},
    {"AfterUIBegin", false, [](CITProtocol& c) { c.AfterUIBegin(false); }},
    {"OnInfoRecevied", false, [](CITProtocol& c) { c.OnInfoRecevied(false, 0, nullptr); }},
};

// The event each waiting state expects; every other one is unexpected there.
bool Expected(const Waiting& w, const Event& e) {
    const std::string name = e.name;
    if (w.state == State::DisplayBeforeInfo) {
        return name == "AfterUIBegin" || name == "OnInfoRecevied";
    }
    const std::pair<State, const char*> replies[] = {
        {State::AwaitInfo, "CRpyInfo message"},         {State::AwaitErase, "CAckErase message"},
        {State::AwaitXfrBegin, "CAckXfrBegin message"}, {State::AwaitXfrData, "CAckXfrData message"},
        {State::AwaitXfrEnd, "CAckXfrEnd message"},
    };
    for (const auto& reply : replies) {
        if (reply.first == w.state && name == reply.second) {
            return true;
        }
    }
    return false;
}

struct UnexpectedCase {
    Waiting waiting;
    Event event;
};

void PrintTo(const UnexpectedCase& c, std::ostream* os) {
    *os << c.waiting.name << " " << c.event.name;
}

std::vector<UnexpectedCase> UnexpectedCases() {
    std::vector<UnexpectedCase> cases;
    for (const Waiting& w : kWaiting) {
        for (const Event& e : kEvents) {
            if (!Expected(w, e)) {
                cases.push_back({w, e});
            }
        }
    }
    return cases;
}

std::string Identifier(const UnexpectedCase& c) {
    std::string name = std::string(c.waiting.name) + "_";
    for (const char* p = c.event.name; *p != '\0' && *p != ' '; ++p) {
        name += *p;
    }
    return name;
}

class UnexpectedEventTest : public ::testing::TestWithParam<UnexpectedCase> {};

TEST_P(UnexpectedEventTest, FailsWithTheStateNumber) {
    const UnexpectedCase& c = GetParam();
    CTransferRig rig;
    Reach(rig, c.waiting);
    c.event.call(*rig.client);
    EXPECT_EQ(rig.progress.Take(),
              (Lines{"status Unexpected " + std::string(c.event.name) + ". State seems broken (" +
                     std::to_string(c.waiting.number) + ")."}));
    EXPECT_EQ(rig.client->GetState(), State::Failed);
    EXPECT_EQ(rig.finish.results, std::vector<bool>{false});
    if (c.event.reply) {
        // The outstanding request's timeout went with it: no timeout text will follow.
        EXPECT_FALSE(rig.client->IsTimeoutRunning());
    }
    // Failed is final: the same event again is unexpected in state 2, and the owner is not told twice.
    c.event.call(*rig.client);
    EXPECT_EQ(rig.progress.Take(),
              (Lines{"status Unexpected " + std::string(c.event.name) + ". State seems broken (2)."}));
    EXPECT_EQ(rig.client->GetState(), State::Failed);
    EXPECT_EQ(rig.finish.results, std::vector<bool>{false});
}

INSTANTIATE_TEST_SUITE_P(Events, UnexpectedEventTest, ::testing::ValuesIn(UnexpectedCases()),
                         [](const ::testing::TestParamInfo<UnexpectedCase>& test) {
                             return Identifier(test.param);
                         });

} // namespace
