// The deterministic host: virtual time and the order in which scheduled work runs.
#include <gtest/gtest.h>

#include <kestosim/Host.h>

namespace KestoSimTest {
namespace {

using KestoSim::CTestHost;
using std::chrono::milliseconds;

TEST(TestHost, RunsTasksByDueTimeThenBySchedulingOrder) {
    CTestHost host;
    std::vector<std::string> order;
    host.Schedule(milliseconds(10), [&] { order.push_back("b@10"); });
    // Schedules more work for the same moment while it runs. That task joins the end of the queue
    // for time 0, behind c and e, but still comes before the one due at 10.
    host.Schedule(milliseconds(0), [&] {
        order.push_back("a@0");
        host.Schedule(milliseconds(0), [&] { order.push_back("d@0 from a"); });
    });
    host.Schedule(milliseconds(0), [&] { order.push_back("c@0"); });
    // A negative delay counts as zero and can't overtake: the task runs after a and c, which were
    // scheduled earlier.
    host.Schedule(milliseconds(-5), [&] { order.push_back("e@0 negative"); });

    EXPECT_EQ(host.RunUntilIdle(), 5u);

    EXPECT_EQ(order, (std::vector<std::string>{"a@0", "c@0", "e@0 negative", "d@0 from a", "b@10"}));
    EXPECT_EQ(host.Now(), milliseconds(10));
    EXPECT_EQ(host.PendingTasks(), 0u);
}

TEST(TestHost, AdvanceRunsOnlyWhatIsDue) {
    CTestHost host;
    int runs = 0;
    host.Schedule(milliseconds(5), [&] { ++runs; });
    host.Schedule(milliseconds(15), [&] { ++runs; });

    // The clock moves the full 10 ms, not just to the task that ran at 5.
    EXPECT_EQ(host.Advance(milliseconds(10)), 1u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(host.Now(), milliseconds(10));
    EXPECT_EQ(host.NextDue(), milliseconds(15));
    // 10 + 5 = 15: a task due exactly at the new time is run.
    EXPECT_EQ(host.Advance(milliseconds(5)), 1u);
    EXPECT_EQ(runs, 2);
}

TEST(TestHost, StopsWorkThatReschedulesItselfForever) {
    CTestHost host;
    // The function captures itself by reference, so it has to outlive each run of the tasks made
    // from it.
    std::function<void()> again = [&] { host.Schedule(milliseconds(1), again); };
    host.Schedule(milliseconds(1), again);

    EXPECT_EQ(host.RunUntilIdle(100), 100u);
    // The hundredth run scheduled one more before the limit stopped the loop.
    EXPECT_EQ(host.PendingTasks(), 1u);
}

TEST(TestHost, RecordsWhatArrivesAndHandsOutOnlyNewFrames) {
    CTestHost host;
    std::vector<CTestHost::EventKind> heard;
    host.SetListener([&](const CTestHost::Event& event) { heard.push_back(event.kind); });

    host.SendToHost({1, 2});
    host.LeaveBus();
    EXPECT_FALSE(host.InstrumentPresent());
    host.ReturnToBus();
    EXPECT_EQ(host.TakeFrames(), (std::vector<std::vector<std::uint8_t>>{{1, 2}}));
    // An interrupt is recorded as an event but is not among the frames taken below.
    host.InterruptToHost({9});
    host.SendToHost({3});

    EXPECT_TRUE(host.InstrumentPresent());
    EXPECT_EQ(host.TakeFrames(), (std::vector<std::vector<std::uint8_t>>{{3}}));
    // Taking frames left the events in place: frame, leave, return, interrupt, frame. Taking the
    // events does empty the record.
    EXPECT_EQ(host.TakeEvents().size(), 5u);
    EXPECT_TRUE(host.TakeEvents().empty());
    EXPECT_EQ(heard.size(), 5u);
    EXPECT_EQ(heard[3], CTestHost::EventKind::Interrupt);
}

} // namespace
} // namespace KestoSimTest
