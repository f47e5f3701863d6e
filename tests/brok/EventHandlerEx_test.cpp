// Posting through a chain of handlers: the newest handler first, then older ones while they skip,
// then the target.
#include "support/TestLoop.h"

#include "brok/EventHandlerEx.h"
#include "brok/USB/Events.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Seen {
    std::string who;
    int id;
};

// Logs each event it sees and then lets it travel on or stops it, as told at construction. The log
// is held by reference and must outlive the handler.
class CNamedHandler : public wxEvtHandler {
public:
    CNamedHandler(std::string name, bool skip, std::vector<Seen>& log)
        : m_name(std::move(name)), m_skip(skip) {
        Bind(Brok::USB::EVT_DEVICE_ADDED, [this, &log](Brok::USB::CEvent& event) {
            log.push_back(Seen{m_name, event.GetId()});
            // Skip(true) passes the event to the next handler; Skip(false) ends its way here.
            event.Skip(m_skip);
        });
    }

private:
    std::string m_name;
    bool m_skip;
};

class EventHandlerEx : public ::testing::Test {
protected:
    // Returns the names of the handlers that saw one event, in order. The log is cleared first so
    // that each call reports its own event alone, and the loop is drained before reading because
    // delivery goes through the event queue.
    std::vector<std::string> Post() {
        log.clear();
        Brok::USB::CEvent event(Brok::USB::EVT_DEVICE_ADDED, 1, nullptr);
        source.PostEvent(event);
        loop.Drain();
        std::vector<std::string> names;
        for (const Seen& seen : log) {
            names.push_back(seen.who);
            EXPECT_EQ(seen.id, 5) << "the event carries the poster's id";
        }
        return names;
    }

    // Members are destroyed in reverse order, so the handlers go before the log and the source.
    // Each test takes its pushed handlers off the chain before that.
    BrokTest::CTestLoop loop;
    std::vector<Seen> log;
    Brok::CEventHandlerEx source{5};
    CNamedHandler window{"window", false, log};
    CNamedHandler older{"older", true, log};
    CNamedHandler newer{"newer", true, log};
    CNamedHandler consumer{"consumer", false, log};
};

TEST_F(EventHandlerEx, EventsReachTheNewestHandlerFirstAndTravelOnWhileSkipped) {
    source.SetTarget(&window);
    EXPECT_EQ(Post(), (std::vector<std::string>{"window"}));
    source.PushHandler(&older);
    source.PushHandler(&newer);
    EXPECT_EQ(source.GetHead(), &newer);
    EXPECT_EQ(Post(), (std::vector<std::string>{"newer", "older", "window"}));
    source.PushHandler(&consumer);
    // The consumer does not skip, so newer, older and window see nothing.
    EXPECT_EQ(Post(), (std::vector<std::string>{"consumer"}));
    source.RemoveHandler(&consumer);
    source.RemoveHandler(&newer);
    source.RemoveHandler(&older);
}

TEST_F(EventHandlerEx, RemovingAHandlerFromTheMiddleKeepsTheRestOfTheChain) {
    source.SetTarget(&window);
    source.PushHandler(&older);
    source.PushHandler(&newer);
    EXPECT_TRUE(source.RemoveHandler(&older));
    // The second removal finds nothing in the chain and must say so.
    EXPECT_FALSE(source.RemoveHandler(&older));
    EXPECT_EQ(older.GetNextHandler(), nullptr);
    EXPECT_EQ(Post(), (std::vector<std::string>{"newer", "window"}));
    EXPECT_TRUE(source.RemoveHandler(&newer));
    // With no pushed handler left, the head is the target itself.
    EXPECT_EQ(source.GetHead(), &window);
    EXPECT_EQ(Post(), (std::vector<std::string>{"window"}));
}

TEST_F(EventHandlerEx, WithoutATargetEventsComeBackToThePosterItself) {
    int received = 0;
    source.Bind(Brok::USB::EVT_DEVICE_ADDED, [&received](Brok::USB::CEvent&) { ++received; });
    Post();
    EXPECT_EQ(received, 1);
    source.PushHandler(&older);
    Post();
    EXPECT_EQ(received, 2) << "a skipping handler passes it on to the poster";
    // Post clears the log, so the single entry is older's from the second event.
    EXPECT_EQ(log.size(), 1u);
    source.RemoveHandler(&older);
}

} // namespace
