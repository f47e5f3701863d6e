// The contract of a backend's completion queues (ICompletionQueues) for the packets a program posts
// itself, as the transport's completion thread relies on them to be woken and stopped. Completions of
// device files are the business of the backends that have such files. Needs only Available() and Usb()
// of the bed (see UsbPlatformContract.h):
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Virtual, CompletionQueueContract, CVirtualContractBed);
#pragma once

#include "ContractTest.h"

#include "platform/SystemError.h"
#include "platform/UsbPlatform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace PlatformContract {

// Gives each test one open queue, m_queue, created once the base fixture has made the bed and
// closed while the bed still exists.
template <class TBed> class CompletionQueueContract : public ContractTest<TBed> {
protected:
    void SetUp() override {
        ContractTest<TBed>::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one goes on running.
        // The null bed tells it of the skip; Queues() would dereference it.
        if (!this->m_bed) {
            return;
        }
        ASSERT_EQ(Queues().CreateCompletionQueue(&m_queue), Platform::kErrorSuccess);
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped SetUp too, when there is neither a bed nor a
        // queue to close.
        if (this->m_bed) {
            EXPECT_EQ(Queues().CloseCompletionQueue(m_queue), Platform::kErrorSuccess);
        }
    }

    Platform::ICompletionQueues& Queues() { return this->m_bed->Usb().CompletionQueues(); }

    Platform::CompletionQueueHandle m_queue = Platform::CompletionQueueHandle::Invalid;
};

TYPED_TEST_SUITE_P(CompletionQueueContract);

TYPED_TEST_P(CompletionQueueContract, PostedPacketsComeOutOldestFirstAndAnEmptyQueueTimesOut) {
    Platform::ICompletionQueues& queues = this->Queues();
    ASSERT_EQ(queues.PostCompletion(this->m_queue, Platform::CompletionPacket{0, 99, nullptr}),
              Platform::kErrorSuccess);
    ASSERT_EQ(queues.PostCompletion(this->m_queue, Platform::CompletionPacket{0, 100, nullptr}),
              Platform::kErrorSuccess);
    Platform::CompletionPacket own;
    // A timeout of 0 polls, so a packet has to be ready as soon as PostCompletion has returned.
    // Key 99 went in before 100 and has to come out first.
    EXPECT_EQ(queues.GetQueuedCompletion(this->m_queue, 0, &own), Platform::kErrorSuccess);
    EXPECT_EQ(own.key, 99u);
    EXPECT_EQ(own.overlapped, nullptr);
    EXPECT_EQ(queues.GetQueuedCompletion(this->m_queue, 0, &own), Platform::kErrorSuccess);
    EXPECT_EQ(own.key, 100u);
    EXPECT_EQ(queues.GetQueuedCompletion(this->m_queue, 0, &own), Platform::kErrorWaitTimeout);
    EXPECT_EQ(own.overlapped, nullptr);
}

TYPED_TEST_P(CompletionQueueContract, AThreadWaitingWithoutLimitWakesForAPostedPacket) {
    Platform::ICompletionQueues& queues = this->Queues();
    Platform::CompletionPacket got;
    // Starts as an error, so a waiter that stored no result cannot pass for a success.
    std::uint32_t result = Platform::kErrorGenFailure;
    std::unique_ptr<Platform::IThread> waiter;
    ASSERT_EQ(this->m_bed->Usb().Sync().StartThread(
                  Platform::ThreadPriority::Normal,
                  [&] { result = queues.GetQueuedCompletion(this->m_queue, Platform::kInfinite, &got); },
                  &waiter),
              Platform::kErrorSuccess);
    // The post may come before or after the waiter has begun to wait. Both orders must work, as
    // the packet stays queued until it is taken.
    ASSERT_EQ(queues.PostCompletion(this->m_queue, Platform::CompletionPacket{0, 7, nullptr}),
              Platform::kErrorSuccess);
    // The thread writes result and got through references to these locals, so they may be read
    // only after the join.
    waiter->Join();
    EXPECT_EQ(result, Platform::kErrorSuccess);
    EXPECT_EQ(got.key, 7u);
}

REGISTER_TYPED_TEST_SUITE_P(CompletionQueueContract, PostedPacketsComeOutOldestFirstAndAnEmptyQueueTimesOut,
                            AThreadWaitingWithoutLimitWakesForAPostedPacket);

} // namespace PlatformContract
