// The reply timer with short real intervals, and its expiry hook.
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

class TimeoutHandlerTest : public ::testing::Test {
protected:
    TimeoutHandlerTest() { VkTest::EnsureWx(); }

    // Runs the event loop for span, or until done says so.
    void RunFor(milliseconds span, const std::function<bool()>& done = nullptr) {
        wxConsoleEventLoop loop;
        wxEventLoopActivator activator(&loop);
        const Clock::time_point end = Clock::now() + span;
        while (Clock::now() < end) {
            if (done && done()) {
                return;
            }
            loop.DispatchTimeout(2);
            wxAppConsole::GetInstance()->ProcessPendingEvents();
        }
    }
};

// Long enough to wait for an interval that has already run out on a busy machine.
constexpr milliseconds kPatience{3000};

TEST_F(TimeoutHandlerTest, OneShotFiresOnceAndIsStoppedWhenOnTimeoutRuns) {
    CCountingTimer timer;
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(timer.StartTimeout(30));
    EXPECT_TRUE(timer.IsTimeoutRunning());
    RunFor(kPatience, [&]() { return timer.fired > 0; });
    RunFor(milliseconds(100));
    EXPECT_EQ(timer.fired, 1);
    EXPECT_FALSE(timer.runningDuringTimeout);
    EXPECT_FALSE(timer.IsTimeoutRunning());
    EXPECT_GE(timer.firedAt - start, milliseconds(30));
}

TEST_F(TimeoutHandlerTest, StopBeforeTheIntervalEndsMeansNoTimeout) {
    CCountingTimer timer;
    timer.StartTimeout(40);
    RunFor(milliseconds(10));
    timer.StopTimeout();
    EXPECT_FALSE(timer.IsTimeoutRunning());
    RunFor(milliseconds(150));
    EXPECT_EQ(timer.fired, 0);
}

TEST_F(TimeoutHandlerTest, StartingTwiceGivesOneTimeoutOneIntervalAfterTheSecondStart) {
    CCountingTimer timer;
    timer.StartTimeout(60);
    RunFor(milliseconds(30));
    const Clock::time_point restart = Clock::now();
    timer.StartTimeout(250);
    // Well past the first interval, well before the second.
    RunFor(milliseconds(120));
    EXPECT_EQ(timer.fired, 0);
    RunFor(kPatience, [&]() { return timer.fired > 0; });
    RunFor(milliseconds(100));
    EXPECT_EQ(timer.fired, 1);
    EXPECT_GE(timer.firedAt - restart, milliseconds(250));
}

TEST_F(TimeoutHandlerTest, StopOnAStoppedTimerDoesNothing) {
    CCountingTimer timer;
    timer.StopTimeout();
    EXPECT_FALSE(timer.IsTimeoutRunning());
    timer.StartTimeout(20);
    RunFor(kPatience, [&]() { return timer.fired > 0; });
    timer.StopTimeout();
    RunFor(milliseconds(60));
    EXPECT_EQ(timer.fired, 1);
}

TEST_F(TimeoutHandlerTest, OnTimeoutMayStartTheNextTimeout) {
    CCountingTimer timer;
    timer.onTimeout = [&]() {
        if (timer.fired == 1) {
            timer.StartTimeout(20);
        }
    };
    timer.StartTimeout(20);
    RunFor(kPatience, [&]() { return timer.fired >= 2; });
    RunFor(milliseconds(80));
    EXPECT_EQ(timer.fired, 2);
    EXPECT_FALSE(timer.IsTimeoutRunning());
}

TEST_F(TimeoutHandlerTest, ExpireLetsARunningReplyTimeoutRunOutAtOnce) {
    CCountingTimer timer;
    timer.StartTimeout(Brok::Port::kReplyTimeoutMs);
    EXPECT_TRUE(timer.ExpireTimeout());
    EXPECT_EQ(timer.fired, 1);
    EXPECT_FALSE(timer.runningDuringTimeout);
    EXPECT_FALSE(timer.ExpireTimeout());
    RunFor(milliseconds(30));
    EXPECT_EQ(timer.fired, 1);
}

TEST_F(TimeoutHandlerTest, AStoppedReplyTimeoutCannotBeExpired) {
    CCountingTimer timer;
    EXPECT_FALSE(timer.ExpireTimeout());
    timer.StartTimeout(Brok::Port::kReplyTimeoutMs);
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
    RunFor(milliseconds(100));
    EXPECT_EQ(fired, 0);
}

} // namespace
