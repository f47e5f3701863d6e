// The reply timer with short real intervals, and its expiry hook. Only lower bounds of real time are
// checked; a check that a timeout did not come waits for a reference timer that runs out after it would
// have, so a loaded machine makes the tests slower, never wrong.
#include "EngineTestSupport.h"

#include "brok/Port/TimeoutHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <wx/app.h>
#include <wx/evtloop.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class CCountingTimer : public Brok::Port::CTimeoutHandler {
public:
    void OnTimeout() override {
        ++fired;
        runningDuringTimeout = IsTimeoutRunning();
        firedAt = Clock::now();
        if (onTimeout) {
            onTimeout();
        }
    }
    int fired = 0;
    bool runningDuringTimeout = true;
    Clock::time_point firedAt;
    std::function<void()> onTimeout;
};

// Long enough to wait for an interval that has already run out on a busy machine; a passing test
// returns as soon as its condition holds.
constexpr milliseconds kPatience{10000};

class TimeoutHandlerTest : public ::testing::Test {
protected:
    TimeoutHandlerTest() { VkTest::EnsureWx(); }

    // Runs the event loop until done says so; false if that took longer than kPatience.
    bool RunUntil(const std::function<bool()>& done) {
        wxConsoleEventLoop loop;
        wxEventLoopActivator activator(&loop);
        const Clock::time_point end = Clock::now() + kPatience;
        while (!done()) {
            if (Clock::now() >= end) {
                return false;
            }
            loop.DispatchTimeout(2);
            wxAppConsole::GetInstance()->ProcessPendingEvents();
        }
        return true;
    }

    // Runs the event loop until a timer started now with the given interval has run out: every timer
    // due no later than that has run out too.
    void RunPast(unsigned interval) {
        CCountingTimer reference;
        ASSERT_TRUE(reference.StartTimeout(interval));
        ASSERT_TRUE(RunUntil([&] { return reference.fired > 0; }));
    }
};

TEST_F(TimeoutHandlerTest, StartingIsAOneShotOfTheGivenInterval) {
    CCountingTimer timer;
    EXPECT_FALSE(timer.IsTimeoutRunning());
    ASSERT_TRUE(timer.StartTimeout(60000));
    EXPECT_TRUE(timer.IsTimeoutRunning());
    EXPECT_EQ(timer.GetInterval(), 60000);
    EXPECT_TRUE(timer.IsOneShot());
    // A running timer is restarted with the new interval.
    ASSERT_TRUE(timer.StartTimeout(250));
    EXPECT_EQ(timer.GetInterval(), 250);
    EXPECT_TRUE(timer.IsOneShot());
}

TEST_F(TimeoutHandlerTest, OneShotFiresOnceAndIsStoppedWhenOnTimeoutRuns) {
    CCountingTimer timer;
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(timer.StartTimeout(30));
    ASSERT_TRUE(RunUntil([&] { return timer.fired > 0; }));
    EXPECT_FALSE(timer.runningDuringTimeout);
    EXPECT_FALSE(timer.IsTimeoutRunning());
    EXPECT_GE(timer.firedAt - start, milliseconds(30));
    // A second expiry would come one interval after the first.
    RunPast(60);
    EXPECT_EQ(timer.fired, 1);
}

TEST_F(TimeoutHandlerTest, StopBeforeTheIntervalEndsMeansNoTimeout) {
    CCountingTimer timer;
    timer.StartTimeout(40);
    timer.StopTimeout();
    EXPECT_FALSE(timer.IsTimeoutRunning());
    RunPast(80);
    EXPECT_EQ(timer.fired, 0);
}

TEST_F(TimeoutHandlerTest, StartingTwiceGivesOneTimeoutOneIntervalAfterTheSecondStart) {
    CCountingTimer timer;
    timer.StartTimeout(60);
    timer.StartTimeout(60000);
    EXPECT_EQ(timer.GetInterval(), 60000);
    // Well past the first interval, a minute before the second.
    RunPast(120);
    EXPECT_EQ(timer.fired, 0);
    EXPECT_TRUE(timer.IsTimeoutRunning());
    // Restarted with a short interval, it runs out once, no earlier than that interval after the restart.
    const Clock::time_point restart = Clock::now();
    timer.StartTimeout(50);
    ASSERT_TRUE(RunUntil([&] { return timer.fired > 0; }));
    EXPECT_GE(timer.firedAt - restart, milliseconds(50));
    RunPast(100);
    EXPECT_EQ(timer.fired, 1);
}

TEST_F(TimeoutHandlerTest, StopOnAStoppedTimerDoesNothing) {
    CCountingTimer timer;
    timer.StopTimeout();
    EXPECT_FALSE(timer.IsTimeoutRunning());
    EXPECT_EQ(timer.fired, 0);
    timer.StartTimeout(20);
    ASSERT_TRUE(RunUntil([&] { return timer.fired > 0; }));
    timer.StopTimeout();
    EXPECT_FALSE(timer.IsTimeoutRunning());
    EXPECT_EQ(timer.fired, 1);
}

TEST_F(TimeoutHandlerTest, OnTimeoutMayStartTheNextTimeout) {
    CCountingTimer timer;
    timer.onTimeout = [&]() {
        if (timer.fired == 1) {
            EXPECT_TRUE(timer.StartTimeout(20));
        }
    };
    timer.StartTimeout(20);
    ASSERT_TRUE(RunUntil([&] { return timer.fired >= 2; }));
    EXPECT_FALSE(timer.IsTimeoutRunning());
    RunPast(40);
    EXPECT_EQ(timer.fired, 2);
}

TEST_F(TimeoutHandlerTest, ExpireLetsARunningReplyTimeoutRunOutAtOnce) {
    CCountingTimer timer;
    timer.StartTimeout(60000);
    EXPECT_TRUE(timer.ExpireTimeout());
    EXPECT_EQ(timer.fired, 1);
    EXPECT_FALSE(timer.runningDuringTimeout);
    EXPECT_FALSE(timer.IsTimeoutRunning());
    EXPECT_FALSE(timer.ExpireTimeout());
    EXPECT_EQ(timer.fired, 1);
}

TEST_F(TimeoutHandlerTest, AStoppedReplyTimeoutCannotBeExpired) {
    CCountingTimer timer;
    EXPECT_FALSE(timer.ExpireTimeout());
    timer.StartTimeout(60000);
    timer.StopTimeout();
    EXPECT_FALSE(timer.ExpireTimeout());
    EXPECT_EQ(timer.fired, 0);
}

TEST_F(TimeoutHandlerTest, DestroyingARunningTimerStopsIt) {
    int fired = 0;
    {
        auto timer = std::make_unique<CCountingTimer>();
        timer->onTimeout = [&]() { ++fired; };
        timer->StartTimeout(20);
    }
    RunPast(40);
    EXPECT_EQ(fired, 0);
}

} // namespace
