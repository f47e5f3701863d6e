// Events, waits and threads of the Windows backend, on the system's own objects.
#include "platform/windows/WindowsUsbPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using namespace Platform;

// Each test gets its own platform, and the events it creates belong to that platform. sync refers
// into it and is therefore declared after it.
class WindowsSyncTest : public ::testing::Test {
protected:
    Windows::CWindowsUsbPlatform platform;
    ISync& sync = platform.Sync();

    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. If
    // creation fails, the test goes on with an Invalid handle and fails at its first use.
    EventHandle Event(bool manualReset, bool signalled) {
        EventHandle event = EventHandle::Invalid;
        EXPECT_EQ(sync.CreateEventObject(manualReset, signalled, &event), kErrorSuccess);
        return event;
    }
};

TEST_F(WindowsSyncTest, WaitGivesTheFirstSignalledEventInArrayOrder) {
    // Two of the three are signalled at once, so the answer shows which one wins: the lowest
    // index, not the last one set.
    const EventHandle events[] = {Event(true, false), Event(true, true), Event(true, true)};
    std::size_t index = 99;
    ASSERT_EQ(sync.WaitForAny(events, 3, 0, &index), kErrorSuccess);
    EXPECT_EQ(index, 1u);
    // Manual-reset events stay signalled after the wait.
    ASSERT_EQ(sync.WaitForAny(events, 3, 0, &index), kErrorSuccess);
    EXPECT_EQ(index, 1u);
    // With event 1 reset, event 2 becomes the first signalled one.
    ASSERT_EQ(sync.ResetEvent(events[1]), kErrorSuccess);
    ASSERT_EQ(sync.WaitForAny(events, 3, 0, &index), kErrorSuccess);
    EXPECT_EQ(index, 2u);
    for (EventHandle event : events) {
        EXPECT_EQ(sync.CloseEvent(event), kErrorSuccess);
    }
}

TEST_F(WindowsSyncTest, AutoResetEventReleasesOneWait) {
    const EventHandle event = Event(false, false);
    std::size_t index = 99;
    EXPECT_EQ(sync.WaitForAny(&event, 1, 0, &index), kErrorWaitTimeout);
    // A wait that times out leaves the index untouched, so callers may read it after success only.
    EXPECT_EQ(index, 99u);
    ASSERT_EQ(sync.SetEvent(event), kErrorSuccess);
    ASSERT_EQ(sync.WaitForAny(&event, 1, 0, &index), kErrorSuccess);
    EXPECT_EQ(index, 0u);
    // The wait before this one consumed the signal, so a single SetEvent releases a single wait.
    EXPECT_EQ(sync.WaitForAny(&event, 1, 0, &index), kErrorWaitTimeout);
    EXPECT_EQ(sync.CloseEvent(event), kErrorSuccess);
}

TEST_F(WindowsSyncTest, ClosedAndUnknownHandlesAreRefused) {
    const EventHandle event = Event(true, true);
    ASSERT_EQ(sync.CloseEvent(event), kErrorSuccess);
    std::size_t index = 99;
    EXPECT_EQ(sync.SetEvent(event), kErrorInvalidHandle);
    EXPECT_EQ(sync.ResetEvent(event), kErrorInvalidHandle);
    EXPECT_EQ(sync.CloseEvent(event), kErrorInvalidHandle);
    // A closed handle inside the array is refused at once, not waited on, although the event was
    // signalled when it was closed.
    EXPECT_EQ(sync.WaitForAny(&event, 1, 0, &index), kErrorInvalidHandle);
    // A new event never takes the number of a closed one.
    const EventHandle next = Event(true, false);
    EXPECT_NE(next, event);
    EXPECT_EQ(sync.SetEvent(static_cast<EventHandle>(12345)), kErrorInvalidHandle);
    EXPECT_EQ(index, 99u);
    EXPECT_EQ(sync.CloseEvent(next), kErrorSuccess);
}

TEST_F(WindowsSyncTest, WaitCountOutsideOneToSixtyFourIsRefused) {
    std::vector<EventHandle> events;
    // Creates one event more than the limit: indexes 0 to 64, with the one at 63 signalled.
    for (std::size_t i = 0; i <= kMaxWaitObjects; ++i) {
        events.push_back(Event(true, i == kMaxWaitObjects - 1));
    }
    std::size_t index = 99;
    EXPECT_EQ(sync.WaitForAny(events.data(), 0, 0, &index), kErrorInvalidParameter);
    EXPECT_EQ(sync.WaitForAny(events.data(), kMaxWaitObjects + 1, 0, &index), kErrorInvalidParameter);
    ASSERT_EQ(sync.WaitForAny(events.data(), kMaxWaitObjects, 0, &index), kErrorSuccess);
    // The full 64 are accepted and the last slot really is watched, since the signal sits at index
    // 63.
    EXPECT_EQ(index, kMaxWaitObjects - 1);
    for (EventHandle event : events) {
        sync.CloseEvent(event);
    }
}

TEST_F(WindowsSyncTest, ThreadsRunTheirBodyAndWakeAWaiter) {
    const EventHandle done = Event(false, false);
    // The bodies add 1 and 10, so a total of 11 proves that each ran exactly once.
    std::atomic<int> ran{0};
    std::vector<std::unique_ptr<IThread>> threads(2);
    ASSERT_EQ(sync.StartThread(
                  ThreadPriority::AboveNormal, [&] { ran += 1; }, &threads[0]),
              kErrorSuccess);
    ASSERT_EQ(sync.StartThread(
                  ThreadPriority::Normal,
                  [&] {
                      ran += 10;
                      sync.SetEvent(done);
                  },
                  &threads[1]),
              kErrorSuccess);
    std::size_t index = 99;
    // Wakes when the second body signals; it says nothing about the first thread, which may still
    // be running.
    EXPECT_EQ(sync.WaitForAny(&done, 1, kInfinite, &index), kErrorSuccess);
    for (auto& thread : threads) {
        // Both bodies use locals of this test by reference, so both threads must have ended before
        // the total is read and the event closed.
        thread->Join();
    }
    EXPECT_EQ(ran.load(), 11);
    EXPECT_EQ(sync.CloseEvent(done), kErrorSuccess);
}

TEST_F(WindowsSyncTest, ThreadWithoutBodyIsRefused) {
    std::unique_ptr<IThread> thread;
    // Refused before a thread exists, and the caller's pointer stays null.
    EXPECT_EQ(sync.StartThread(ThreadPriority::Normal, nullptr, &thread), kErrorInvalidParameter);
    EXPECT_EQ(thread, nullptr);
}

TEST_F(WindowsSyncTest, ExecutionStateReturnsThePreviousRequest) {
    IExecutionState& state = platform.ExecutionState();
    const std::uint32_t awake = kExecutionContinuous | kExecutionSystemRequired;
    // The continuous flag makes the request last until it is replaced; without it the next call
    // would not report it as the previous state. A return of 0 is the system's sign of failure.
    const std::uint32_t before = state.SetThreadExecutionState(awake);
    EXPECT_NE(before, 0u);
    EXPECT_EQ(state.SetThreadExecutionState(kExecutionContinuous), awake);
    // The call above replaced the request to stay awake, so now the bare continuous state is
    // reported. This also leaves the thread with no request to keep the system awake.
    EXPECT_EQ(state.SetThreadExecutionState(kExecutionContinuous), kExecutionContinuous);
}

} // namespace
