// The contract of a backend's events, waits and threads (ISync), as the transport's threads rely on it.
// Needs only Available() and Usb() of the bed (see UsbPlatformContract.h), so a backend without devices
// to test against can still be instantiated with it:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Virtual, SyncContract, CVirtualContractBed);
#pragma once

#include "ContractTest.h"

#include "platform/SystemError.h"
#include "platform/UsbPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace PlatformContract {

// The fixture keeps no record of the events it makes: each test closes the handles it got from
// Event().
template <class TBed> class SyncContract : public ContractTest<TBed> {
protected:
    Platform::ISync& Sync() { return this->m_bed->Usb().Sync(); }
    // The event starts unsignalled. A failed creation is reported but does not stop the test,
    // which goes on with whatever handle is left in event.
    Platform::EventHandle Event(bool manual) {
        Platform::EventHandle event = Platform::EventHandle::Invalid;
        EXPECT_EQ(Sync().CreateEventObject(manual, false, &event), Platform::kErrorSuccess);
        return event;
    }
};

TYPED_TEST_SUITE_P(SyncContract);

TYPED_TEST_P(SyncContract, WaitsReleaseTheFirstSignalledEventAndResetOnlyAutoResetOnes) {
    Platform::ISync& sync = this->Sync();
    const Platform::EventHandle manual = this->Event(true);
    const Platform::EventHandle automatic = this->Event(false);
    const Platform::EventHandle events[] = {manual, automatic};
    // 99 is no index of the two-element array, so the check after the timeout shows that a wait
    // without a signal leaves index alone.
    std::size_t index = 99;
    EXPECT_EQ(sync.WaitForAny(events, 2, 0, &index), Platform::kErrorWaitTimeout);
    EXPECT_EQ(index, 99u);
    sync.SetEvent(automatic);
    EXPECT_EQ(sync.WaitForAny(events, 2, 0, &index), Platform::kErrorSuccess);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(sync.WaitForAny(events, 2, 0, &index), Platform::kErrorWaitTimeout)
        << "the wait consumed the signal";
    // With both signalled the lower index wins, so manual, at 0, is reported twice. Those waits
    // must not consume the signal of automatic: once manual is reset, the third wait still finds
    // it and reports 1.
    sync.SetEvent(manual);
    sync.SetEvent(automatic);
    EXPECT_EQ(sync.WaitForAny(events, 2, 0, &index), Platform::kErrorSuccess);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(sync.WaitForAny(events, 2, 0, &index), Platform::kErrorSuccess);
    EXPECT_EQ(index, 0u) << "a manual-reset event stays signalled";
    sync.ResetEvent(manual);
    EXPECT_EQ(sync.WaitForAny(events, 2, 0, &index), Platform::kErrorSuccess);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(sync.CloseEvent(manual), Platform::kErrorSuccess);
    // One closed handle in the list fails the whole wait, although automatic is still a valid
    // event.
    EXPECT_EQ(sync.WaitForAny(events, 2, 0, &index), Platform::kErrorInvalidHandle);
    EXPECT_EQ(sync.SetEvent(manual), Platform::kErrorInvalidHandle);
    // An empty list is refused as a bad parameter; it does not count as a timeout.
    EXPECT_EQ(sync.WaitForAny(events, 0, 0, &index), Platform::kErrorInvalidParameter);
    EXPECT_EQ(sync.CloseEvent(automatic), Platform::kErrorSuccess);
}

TYPED_TEST_P(SyncContract, AWaitOnAnotherThreadWakesWhenTheEventIsSet) {
    Platform::ISync& sync = this->Sync();
    const Platform::EventHandle event = this->Event(false);
    std::size_t index = 99;
    std::uint32_t result = Platform::kErrorGenFailure;
    std::unique_ptr<Platform::IThread> waiter;
    ASSERT_EQ(sync.StartThread(
                  Platform::ThreadPriority::AboveNormal,
                  [&] { result = sync.WaitForAny(&event, 1, Platform::kInfinite, &index); }, &waiter),
              Platform::kErrorSuccess);
    // It does not matter whether the waiter is already waiting: an auto-reset event stays
    // signalled until a wait takes the signal, so a thread that arrives late returns at once.
    sync.SetEvent(event);
    waiter->Join();
    EXPECT_EQ(result, Platform::kErrorSuccess);
    EXPECT_EQ(index, 0u);
    sync.CloseEvent(event);
}

// A signal of an auto-reset event releases one waiter; a waiter passed over keeps waiting and hears the
// next signal.
TYPED_TEST_P(SyncContract, EachSignalOfAnAutoResetEventReleasesExactlyOneOfItsWaiters) {
    Platform::ISync& sync = this->Sync();
    const Platform::EventHandle event = this->Event(false);
    // Stays unsignalled throughout. It makes each waiter wait on two events, with the shared one
    // at index 1, so a release has to be matched to the right entry of the list.
    const Platform::EventHandle other = this->Event(false);
    // Bounds the waits, so that a lost signal ends in a failed check and not in a Join that hangs.
    constexpr std::uint32_t kBoundMs = 10000;
    // Atomic because both waiters raise it while the test polls it. The results need no such care:
    // each thread writes its own slot, which is read after the joins.
    std::atomic<int> released{0};
    std::uint32_t results[2] = {Platform::kErrorGenFailure, Platform::kErrorGenFailure};
    std::unique_ptr<Platform::IThread> waiters[2];
    for (int i = 0; i < 2; ++i) {
        // i is captured by value, as the loop changes it while the thread is already running.
        ASSERT_EQ(sync.StartThread(
                      Platform::ThreadPriority::Normal,
                      [&, i] {
                          const Platform::EventHandle both[] = {other, event};
                          std::size_t index = 99;
                          results[i] = sync.WaitForAny(both, 2, kBoundMs, &index);
                          if (results[i] == Platform::kErrorSuccess && index == 1) {
                              ++released;
                          }
                      },
                      &waiters[i]),
                  Platform::kErrorSuccess);
    }
    sync.SetEvent(event);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    // The second signal has to wait for the first release. Setting an auto-reset event that is
    // still signalled adds nothing, so two quick signals could merge into one and leave a waiter
    // to time out.
    while (released.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    std::size_t index = 99;
    // This poll would itself take a signal left over, so a timeout shows that the first waiter
    // consumed it and that the other one is still without a signal.
    EXPECT_EQ(sync.WaitForAny(&event, 1, 0, &index), Platform::kErrorWaitTimeout)
        << "the released wait took the signal";
    sync.SetEvent(event);
    for (auto& waiter : waiters) {
        waiter->Join();
    }
    EXPECT_EQ(results[0], Platform::kErrorSuccess);
    EXPECT_EQ(results[1], Platform::kErrorSuccess);
    EXPECT_EQ(released.load(), 2) << "the waiter passed over by the first signal still hears the second";
    sync.CloseEvent(event);
    sync.CloseEvent(other);
}

REGISTER_TYPED_TEST_SUITE_P(SyncContract, WaitsReleaseTheFirstSignalledEventAndResetOnlyAutoResetOnes,
                            AWaitOnAnotherThreadWakesWhenTheEventIsSet,
                            EachSignalOfAnAutoResetEventReleasesExactlyOneOfItsWaiters);

} // namespace PlatformContract
