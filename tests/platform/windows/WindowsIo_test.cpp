// Device files, overlapped records and completion queues of the Windows backend, on a named pipe
// (real pending, completed, cancelled and aborted operations) and on the system's completion ports.
#include "WindowsTestPipe.h"

#include "platform/MakerDriver.h"
#include "platform/UsbInterfaceClasses.h"
#include "platform/windows/WindowsUsbPlatform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace Platform;
using WindowsTest::CTestPipe;

// Attached to the pipe's file in SetUp and expected back as the key of its I/O packets; the posted
// packets in these tests use other keys, 3 and 0xFFFF.
constexpr std::uint64_t kSlotKey = 7;
// Upper limit for waits that are expected to succeed. Checks that a queue is empty use a timeout
// of 0 instead, so they cost no time.
constexpr std::uint32_t kWaitMs = 5000;

// Gives the tests one connected pipe: the client end is opened through the backend for overlapped
// use and attached to a completion queue, while the test plays the device through the server end.
// A read started with the shared record can then be followed in three places: the queue's packet,
// the record's event and GetOverlappedResult.
class WindowsIoTest : public ::testing::Test {
protected:
    // The file is attached to the queue before a test starts any operation, so completions have a
    // queue to arrive in. A failed ASSERT ends SetUp and skips the test body, but TearDown still
    // runs, with the remaining handles at Invalid.
    void SetUp() override {
        ASSERT_TRUE(pipe.Valid());
        ASSERT_EQ(files.OpenDeviceFile(pipe.path, kAccessRead | kAccessWrite, true, &file), kErrorSuccess);
        ASSERT_TRUE(pipe.Connect());
        ASSERT_EQ(queues.CreateCompletionQueue(&queue), kErrorSuccess);
        ASSERT_EQ(queues.AttachFile(queue, file, kSlotKey), kErrorSuccess);
        ASSERT_EQ(platform.Sync().CreateEventObject(true, false, &event), kErrorSuccess);
    }
    void TearDown() override {
        // A test that closes the file itself sets it to Invalid, so that it is not closed a second
        // time here. Closing also aborts a read a test has left pending, while its record and
        // buffer, both members, still exist.
        if (file != FileHandle::Invalid) {
            files.CloseDeviceFile(file);
        }
        queues.CloseCompletionQueue(queue);
        platform.Sync().CloseEvent(event);
    }
    // A timeout of 0 makes this a poll: it tells whether the event is signalled now and does not
    // wait for it.
    bool EventSignalled() {
        std::size_t index = 0;
        return platform.Sync().WaitForAny(&event, 1, 0, &index) == kErrorSuccess;
    }
    // Reads from the fixture's buffer, so it fits only operations that were given that buffer, and
    // size must not exceed its 64 bytes.
    std::string Text(std::uint32_t size) const {
        return std::string(reinterpret_cast<const char*>(buffer), size);
    }

    // Declared before the references below, which are bound to its parts: members are initialised
    // in order of declaration and destroyed in reverse.
    Windows::CWindowsUsbPlatform platform;
    IDeviceFiles& files = platform.DeviceFiles();
    ICompletionQueues& queues = platform.CompletionQueues();
    CTestPipe pipe;
    FileHandle file = FileHandle::Invalid;
    CompletionQueueHandle queue = CompletionQueueHandle::Invalid;
    EventHandle event = EventHandle::Invalid;
    // The record and the buffer belong to the fixture because a pending read writes to both after
    // the call that started it has returned; they must stay in place until it completes.
    Overlapped record;
    std::uint8_t buffer[64] = {};
};

TEST_F(WindowsIoTest, PendingReadCompletesThroughQueueAndEvent) {
    record.Reset(event);
    std::uint32_t transferred = 0;
    ASSERT_EQ(files.ReadFile(file, buffer, sizeof(buffer), &transferred, &record), kErrorIoPending);
    // Without waiting, a pending operation is reported as incomplete; the last argument decides
    // between this answer and blocking.
    EXPECT_EQ(files.GetOverlappedResult(file, &record, &transferred, false), kErrorIoIncomplete);
    CompletionPacket packet;
    EXPECT_EQ(queues.GetQueuedCompletion(queue, 0, &packet), kErrorWaitTimeout);
    EXPECT_EQ(packet.overlapped, nullptr);
    EXPECT_FALSE(EventSignalled());

    ASSERT_TRUE(pipe.Send("hello"));
    // "hello" completes the read with 5 bytes, and the packet carries the address of the record
    // itself, which is how a caller finds the operation it belongs to.
    ASSERT_EQ(queues.GetQueuedCompletion(queue, kWaitMs, &packet), kErrorSuccess);
    EXPECT_EQ(packet.overlapped, &record);
    EXPECT_EQ(packet.key, kSlotKey);
    EXPECT_EQ(packet.transferred, 5u);
    EXPECT_TRUE(EventSignalled());
    // Taking the packet from the queue does not use up the result: the record still reports the
    // same 5 bytes.
    ASSERT_EQ(files.GetOverlappedResult(file, &record, &transferred, true), kErrorSuccess);
    EXPECT_EQ(transferred, 5u);
    EXPECT_EQ(Text(transferred), "hello");
}

// Two reads in flight on one file, their records naming no event: each completion lands in its own record.
// Waiting for the second while only the first has completed waits for the second (a wait on the file,
// which the first completion signalled, would report the second done with nothing read).
TEST_F(WindowsIoTest, TwoRecordsInFlightOnOneFileCompleteEachToItsOwnRecord) {
    Overlapped first;
    Overlapped second;
    std::uint8_t other[64] = {};
    std::uint32_t transferred = 0;
    first.Reset();
    second.Reset();
    // Reads on a pipe are served in the order they were issued, so "abc" goes to the first record
    // with 3 bytes and the later "de" to the second with 2.
    ASSERT_EQ(files.ReadFile(file, buffer, sizeof(buffer), &transferred, &first), kErrorIoPending);
    ASSERT_EQ(files.ReadFile(file, other, sizeof(other), &transferred, &second), kErrorIoPending);
    ASSERT_TRUE(pipe.Send("abc"));
    ASSERT_EQ(files.GetOverlappedResult(file, &first, &transferred, true), kErrorSuccess);
    EXPECT_EQ(Text(transferred), "abc");

    // Carries the arguments into the thread and the outcome back, since a lambda used as a thread
    // function cannot capture. It lives on this test's stack, so the thread has to end before the
    // test does.
    struct Waited {
        IDeviceFiles* files;
        FileHandle file;
        Overlapped* record;
        std::uint32_t status = 0;
        std::uint32_t transferred = 0;
    } waited{&files, file, &second};
    HANDLE waiter = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
            auto& w = *static_cast<Waited*>(parameter);
            w.status = w.files->GetOverlappedResult(w.file, w.record, &w.transferred, true);
            return 0;
        },
        &waited, 0, nullptr);
    ASSERT_NE(waiter, nullptr);
    // The waiter is given time to wait before the second read's data arrives; a waiter that returned
    // early has read nothing.
    EXPECT_EQ(WaitForSingleObject(waiter, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_TRUE(pipe.Send("de"));
    // The thread has ended once this wait succeeds, so status and transferred hold their final
    // values when they are read below.
    ASSERT_EQ(WaitForSingleObject(waiter, kWaitMs), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(waiter);
    EXPECT_EQ(waited.status, kErrorSuccess);
    ASSERT_EQ(waited.transferred, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(other), 2), "de");
    ASSERT_EQ(files.GetOverlappedResult(file, &first, &transferred, false), kErrorSuccess);
    EXPECT_EQ(transferred, 3u) << "the first record keeps its own result";
}

// A record whose read is still in flight is neither cleared nor given to another operation; the read in
// flight completes into it as if nothing had been tried.
TEST_F(WindowsIoTest, ARecordStillInFlightCannotBeReused) {
    record.Reset(event);
    std::uint32_t transferred = 0;
    ASSERT_EQ(files.ReadFile(file, buffer, sizeof(buffer), &transferred, &record), kErrorIoPending);
    // A refused Reset returns false and leaves the record as it was, including its event.
    EXPECT_FALSE(record.Reset());
    EXPECT_EQ(record.event, event);
    std::uint8_t other[8] = {};
    EXPECT_EQ(files.ReadFile(file, other, sizeof(other), &transferred, &record), kErrorBusy);
    EXPECT_EQ(files.WriteFile(file, other, sizeof(other), &transferred, &record), kErrorBusy);
    ASSERT_TRUE(pipe.Send("hello"));
    ASSERT_EQ(files.GetOverlappedResult(file, &record, &transferred, true), kErrorSuccess);
    EXPECT_EQ(Text(transferred), "hello");
    EXPECT_TRUE(record.Reset(event)) << "once collected, the record can be used again";
    // This read is left pending on purpose of nothing more than the start being accepted; TearDown
    // ends it by closing the file.
    EXPECT_EQ(files.ReadFile(file, buffer, sizeof(buffer), &transferred, &record), kErrorIoPending);
}

TEST_F(WindowsIoTest, WriteDoneAtOnceStillQueuesItsPacket) {
    record.Reset(event);
    const std::string data = "frame";
    std::uint32_t transferred = 0;
    // The pipe may take the data at once or later, and both answers are accepted. The packet comes
    // in either case, so a caller must not treat an immediate success as the end of the record's
    // use.
    const std::uint32_t started =
        files.WriteFile(file, reinterpret_cast<const std::uint8_t*>(data.data()),
                        static_cast<std::uint32_t>(data.size()), &transferred, &record);
    ASSERT_TRUE(started == kErrorSuccess || started == kErrorIoPending) << started;
    CompletionPacket packet;
    ASSERT_EQ(queues.GetQueuedCompletion(queue, kWaitMs, &packet), kErrorSuccess);
    EXPECT_EQ(packet.overlapped, &record);
    EXPECT_EQ(packet.transferred, data.size());
    EXPECT_EQ(pipe.Receive(), data);
    EXPECT_EQ(files.GetOverlappedResult(file, &record, &transferred, true), kErrorSuccess);
    EXPECT_EQ(transferred, data.size());
}

TEST_F(WindowsIoTest, CancelledReadCompletesAborted) {
    record.Reset(event);
    std::uint32_t transferred = 0;
    ASSERT_EQ(files.ReadFile(file, buffer, sizeof(buffer), &transferred, &record), kErrorIoPending);
    ASSERT_EQ(files.CancelIo(file), kErrorSuccess);
    CompletionPacket packet;
    // The return value here is the outcome of the operation, not a failure of the queue. The
    // packet tells the two apart: it names a record for an aborted read, while a timeout leaves
    // overlapped null.
    EXPECT_EQ(queues.GetQueuedCompletion(queue, kWaitMs, &packet), kErrorOperationAborted);
    EXPECT_EQ(packet.overlapped, &record);
    EXPECT_EQ(files.GetOverlappedResult(file, &record, &transferred, true), kErrorOperationAborted);
    EXPECT_EQ(transferred, 0u);
    // Nothing left in flight: cancelling again is no error.
    EXPECT_EQ(files.CancelIo(file), kErrorSuccess);
}

TEST_F(WindowsIoTest, ClosingAFileAbortsItsReadAndTheLatePacketNamesTheRecord) {
    record.Reset(event);
    std::uint32_t transferred = 0;
    ASSERT_EQ(files.ReadFile(file, buffer, sizeof(buffer), &transferred, &record), kErrorIoPending);
    // Keeps the old handle value for the checks below, while the member becomes Invalid for
    // TearDown.
    const FileHandle closed = file;
    ASSERT_EQ(files.CloseDeviceFile(closed), kErrorSuccess);
    file = FileHandle::Invalid;
    // Polled straight after the close: the aborted read has already signalled its event by the
    // time CloseDeviceFile returns.
    EXPECT_TRUE(EventSignalled());
    // The completion of a closed file is still collected, and still names the caller's record.
    CompletionPacket packet;
    EXPECT_EQ(queues.GetQueuedCompletion(queue, kWaitMs, &packet), kErrorOperationAborted);
    EXPECT_EQ(packet.overlapped, &record);
    EXPECT_EQ(packet.key, kSlotKey);
    // The result is still found through the record although the handle is closed; starting a new
    // read on that handle is refused.
    EXPECT_EQ(files.GetOverlappedResult(closed, &record, &transferred, true), kErrorOperationAborted);
    EXPECT_EQ(files.ReadFile(closed, buffer, sizeof(buffer), &transferred, &record), kErrorInvalidHandle);
    EXPECT_EQ(files.CloseDeviceFile(closed), kErrorInvalidHandle);
}

TEST_F(WindowsIoTest, ReadWithoutRecordBlocksAndQueuesNothing) {
    ASSERT_TRUE(pipe.Send("sync"));
    std::uint32_t transferred = 0;
    // Without a record the call returns the count directly, even though the file was opened for
    // overlapped use. The data is sent first, because the read would otherwise block with nobody
    // left to send.
    ASSERT_EQ(files.ReadFile(file, buffer, sizeof(buffer), &transferred, nullptr), kErrorSuccess);
    EXPECT_EQ(Text(transferred), "sync");
    CompletionPacket packet;
    EXPECT_EQ(queues.GetQueuedCompletion(queue, 0, &packet), kErrorWaitTimeout);
}

TEST_F(WindowsIoTest, RecordWithUnknownEventIsRefusedBeforeStarting) {
    // No event was created under this number. The read fails in the call itself, so no operation
    // is left in flight on the record.
    record.Reset(static_cast<EventHandle>(999));
    std::uint32_t transferred = 0;
    EXPECT_EQ(files.ReadFile(file, buffer, sizeof(buffer), &transferred, &record), kErrorInvalidHandle);
    // A record that never started an operation is a wrong parameter, not an incomplete operation.
    Overlapped never;
    EXPECT_EQ(files.GetOverlappedResult(file, &never, &transferred, false), kErrorInvalidParameter);
}

TEST_F(WindowsIoTest, PostedPacketsComeOldestFirst) {
    CompletionPacket stop;
    stop.key = 0xFFFF;
    CompletionPacket own;
    own.key = 3;
    own.transferred = 12;
    // The address is only carried through the queue and handed back; no operation is started on
    // the record.
    own.overlapped = &record;
    ASSERT_EQ(queues.PostCompletion(queue, stop), kErrorSuccess);
    ASSERT_EQ(queues.PostCompletion(queue, own), kErrorSuccess);
    CompletionPacket packet;
    ASSERT_EQ(queues.GetQueuedCompletion(queue, kWaitMs, &packet), kErrorSuccess);
    EXPECT_EQ(packet.key, 0xFFFFu);
    EXPECT_EQ(packet.overlapped, nullptr);
    ASSERT_EQ(queues.GetQueuedCompletion(queue, kWaitMs, &packet), kErrorSuccess);
    EXPECT_EQ(packet.key, 3u);
    EXPECT_EQ(packet.transferred, 12u);
    EXPECT_EQ(packet.overlapped, &record);
    EXPECT_EQ(queues.GetQueuedCompletion(queue, 0, &packet), kErrorWaitTimeout);
}

TEST_F(WindowsIoTest, ClosedQueueIsRefusedAndMayHoldPackets) {
    CompletionQueueHandle other = CompletionQueueHandle::Invalid;
    ASSERT_EQ(queues.CreateCompletionQueue(&other), kErrorSuccess);
    CompletionPacket own;
    own.overlapped = &record;
    // Leaves a packet uncollected, so the close below happens on a queue that is not empty.
    ASSERT_EQ(queues.PostCompletion(other, own), kErrorSuccess);
    ASSERT_EQ(queues.CloseCompletionQueue(other), kErrorSuccess);
    CompletionPacket packet;
    EXPECT_EQ(queues.GetQueuedCompletion(other, 0, &packet), kErrorInvalidHandle);
    EXPECT_EQ(queues.PostCompletion(other, own), kErrorInvalidHandle);
    EXPECT_EQ(queues.CloseCompletionQueue(other), kErrorInvalidHandle);
    EXPECT_EQ(queues.AttachFile(other, file, 1), kErrorInvalidHandle);
}

TEST_F(WindowsIoTest, MakerDriverRequestsOnAFileWithoutThatDriverFail) {
    std::uint8_t output[kEventPacketSize] = {};
    std::uint32_t returned = 0;
    // The event's value is translated to the system's handle; an unknown one never reaches the driver.
    std::uint8_t unknownEvent[8] = {0x39, 0x05};
    EXPECT_EQ(files.DeviceIoControl(file, kIoctlRegisterEvent, unknownEvent, sizeof(unknownEvent), nullptr, 0,
                                    &returned),
              kErrorInvalidHandle);
    // Four bytes are too short for an event value, so the size is refused as a wrong parameter
    // before the event is looked up.
    EXPECT_EQ(files.DeviceIoControl(file, kIoctlRegisterEvent, unknownEvent, 4, nullptr, 0, &returned),
              kErrorInvalidParameter);
    // A pipe has no such request: the system's refusal is what a caller sees.
    const std::uint32_t error =
        files.DeviceIoControl(file, kIoctlReadEventPacket, nullptr, 0, output, sizeof(output), &returned);
    // The exact number is the system's choice, so the test only rules out success and pending and
    // records the value as a property.
    EXPECT_NE(error, kErrorSuccess);
    EXPECT_NE(error, kErrorIoPending);
    EXPECT_EQ(returned, 0u);
    RecordProperty("ReadEventPacketOnPipe", std::to_string(error));
}

TEST(WindowsDeviceFiles, OpenErrorsAreTheContractsNumbers) {
    Windows::CWindowsUsbPlatform platform;
    IDeviceFiles& files = platform.DeviceFiles();
    FileHandle file = FileHandle::Invalid;
    EXPECT_EQ(
        files.OpenDeviceFile(L"\\\\?\\usb#vid_2a4d&pid_002e#gone#{a46829e2-dfe4-4520-bf60-9a995dd7719c}",
                             kAccessRead | kAccessWrite, true, &file),
        kErrorFileNotFound);
    // Windows has a separate error for a missing folder; the contract expects the same number as
    // for a missing file.
    EXPECT_EQ(files.OpenDeviceFile(L"C:\\velmar-no-such-folder\\device", kAccessRead, false, &file),
              kErrorFileNotFound);
    EXPECT_EQ(file, FileHandle::Invalid);

    // A device file is held exclusively: a second open is refused as access denied.
    wchar_t folder[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, folder), 0u);
    const std::wstring path =
        std::wstring(folder) + L"velmar-exclusive-" + std::to_wstring(GetCurrentProcessId());
    // Opened without sharing, so this handle must be closed before the backend can open the file.
    HANDLE created = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    CloseHandle(created);
    ASSERT_EQ(files.OpenDeviceFile(path, kAccessRead | kAccessWrite, true, &file), kErrorSuccess);
    FileHandle second = FileHandle::Invalid;
    // Even a read-only request is refused while the first handle is open. Windows reports a
    // sharing violation for this, which the contract expects as access denied.
    EXPECT_EQ(files.OpenDeviceFile(path, kAccessRead, false, &second), kErrorAccessDenied);
    EXPECT_EQ(second, FileHandle::Invalid);
    EXPECT_EQ(files.CloseDeviceFile(file), kErrorSuccess);
    // Deleted only after the backend's handle is closed, since an open without sharing also blocks
    // deletion.
    DeleteFileW(path.c_str());
    EXPECT_EQ(files.OpenDeviceFile(L"", kAccessRead, false, &file), kErrorInvalidParameter);
}

// Expects a machine with no present device of these three classes; an attached one would appear at
// index 0 and fail the test.
TEST(WindowsDeviceInterfaces, ClassWithoutDevicesIsAnEmptyList) {
    Windows::CWindowsUsbPlatform platform;
    IDeviceInterfaces& interfaces = platform.DeviceInterfaces();
    for (const Guid& interfaceClass :
         {kWinUsbInterfaceClass, kMakerControlInterfaceClass, kMakerTraceInterfaceClass}) {
        SCOPED_TRACE(interfaceClass.ToString());
        InterfaceSetHandle set = InterfaceSetHandle::Invalid;
        // Finding no device is a success that still yields a set, which the caller has to destroy
        // like a filled one.
        ASSERT_EQ(interfaces.GetPresentInterfaces(interfaceClass, &set), kErrorSuccess);
        EXPECT_EQ(interfaces.EnumInterface(set, 0), kErrorNoMoreItems);
        wchar_t path[8];
        std::size_t required = 0;
        EXPECT_EQ(interfaces.GetInterfacePath(set, 0, path, 8, &required), kErrorNoMoreItems);
        EXPECT_EQ(interfaces.DestroyInterfaceSet(set), kErrorSuccess);
        // Once destroyed, the set is an invalid handle, which differs from the "no more items"
        // answer of an empty but live set.
        EXPECT_EQ(interfaces.EnumInterface(set, 0), kErrorInvalidHandle);
        EXPECT_EQ(interfaces.DestroyInterfaceSet(set), kErrorInvalidHandle);
    }
}

} // namespace
