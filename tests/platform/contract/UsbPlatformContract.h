// The contract of a USB platform backend, as the transport relies on it: device files, the generic
// driver's pipes and the device-change notifications. One typed suite, instantiated by each backend's
// test program with a test bed of its own:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Virtual, UsbPlatformContract, CVirtualContractBed);
//
// A bed is default-constructible and offers:
//   static bool Available();               false: the backend cannot run here, and the suite is skipped
//   Platform::IUsbPlatform& Usb();
//   std::wstring EchoPath() const;
//       the path of a device on the generic driver, plugged when the bed is made: bulk-out 0x01,
//       bulk-in 0x81, interrupt-in 0x82; it answers each bulk-out transfer with its bytes reversed on
//       bulk-in, except the one byte 0xEE, which it answers with the interrupt packet {9, 8, 7}
//   void Unplug(); void Plug();            the echo device leaves the bus, and comes back at its path
//   void HoldElsewhere(bool held);         another program holds the echo device (or lets it go)
//   std::vector<std::size_t> Received();   the sizes of the bulk-out transfers the echo device got
// Handles a test leaves open are closed with the bed, which the fixture destroys before its records.
#pragma once

#include "ContractTest.h"

#include "platform/Overlapped.h"
#include "platform/SystemError.h"
#include "platform/UsbInterfaceClasses.h"
#include "platform/UsbPlatform.h"
#include "platform/WinUsb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PlatformContract {

// Holds a USB backend to the behaviour the transport relies on, through one suite of typed tests.
// The bed owns the backend and the echo device; the fixture owns the overlapped records, the
// message log and the message window. A test opens the echo device, starts transfers on records
// from Record(), waits for their events and collects the results. The backend may complete and
// post from its own threads, so TearDown closes the bed while the records and the log still exist.
// A new test must also be named in the registration at the end, which gtest checks.
constexpr std::uint8_t kBulkOut = 0x01;
constexpr std::uint8_t kBulkIn = 0x81;
constexpr std::uint8_t kInterruptIn = 0x82;
constexpr std::uint8_t kRingInterrupt = 0xEE;
constexpr std::uint32_t kReadCapacity = 49152;
constexpr std::uint32_t kWaitMs = 10000;

// Waits, a few seconds at most, until done holds: for what the backend does on other threads.
inline bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        // The deadline is looked at only after done() has failed, so a condition that holds at
        // last is not reported as a timeout.
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Collects what the backend's notifications post to a message window (any thread).
class CMessageLog : public Platform::IWindowMessageSink {
public:
    // The lock lets the backend post from its own threads while a test reads the log.
    bool Enqueue(const Platform::WindowMessage& message) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_messages.push_back(message);
        return true;
    }
    // Returns a copy taken under the lock, so the caller can walk through it while more messages
    // arrive.
    std::vector<Platform::WindowMessage> Messages() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_messages;
    }
    // Counts over the copy from Messages(), which takes the lock itself; holding m_lock here as
    // well would lock a non-recursive mutex twice.
    std::size_t DeviceChanges() {
        std::size_t count = 0;
        for (const Platform::WindowMessage& message : Messages()) {
            count += message.message == Platform::kMessageDeviceChange ? 1 : 0;
        }
        return count;
    }

private:
    std::mutex m_lock;
    std::vector<Platform::WindowMessage> m_messages;
};

template <class TBed> class UsbPlatformContract : public ContractTest<TBed> {
protected:
    void TearDown() override {
        // After a skip in SetUp gtest still calls TearDown, and then there is no bed to close.
        if (!this->m_bed) {
            return;
        }
        // The window is destroyed through the backend, so this comes before the bed is reset. The
        // handle is Invalid if the test never called Log() or has destroyed the window itself.
        if (m_window != Platform::WindowHandle::Invalid) {
            this->m_bed->Usb().Notifications().DestroyMessageWindow(m_window);
        }
        // The backend completes what is still in flight into the records as it closes: it goes first.
        this->m_bed.reset();
    }

    Platform::IUsbPlatform& Usb() { return this->m_bed->Usb(); }
    TBed& Bed() { return *this->m_bed; }

    // Hands back the error code without checking it, because some tests expect the open to be
    // refused.
    std::uint32_t OpenFile(const std::wstring& path, Platform::FileHandle* file) {
        return Usb().DeviceFiles().OpenDeviceFile(path, Platform::kAccessRead | Platform::kAccessWrite, true,
                                                  file);
    }
    // Opens the echo device the way the transport does and starts the generic driver on it.
    Platform::WinUsbHandle OpenEcho(Platform::FileHandle* fileOut = nullptr) {
        Platform::FileHandle file = Platform::FileHandle::Invalid;
        // ASSERT macros cannot be used in a function that returns a value, so a failed open is
        // recorded here and the test goes on with whatever handle comes back.
        EXPECT_EQ(OpenFile(this->m_bed->EchoPath(), &file), Platform::kErrorSuccess);
        Platform::WinUsbHandle handle = Platform::WinUsbHandle::Invalid;
        EXPECT_EQ(Usb().WinUsb().Initialize(file, &handle), Platform::kErrorSuccess);
        if (fileOut != nullptr) {
            *fileOut = file;
        }
        return handle;
    }
    std::uint16_t PacketSize(Platform::WinUsbHandle handle, std::uint8_t pipeId) {
        Platform::UsbInterfaceDescriptor descriptor;
        EXPECT_EQ(Usb().WinUsb().QueryInterfaceSettings(handle, 0, &descriptor), Platform::kErrorSuccess);
        // Finds the pipe by its address and takes the size from the backend, since bulk packets
        // differ in size with the speed of the bus.
        for (std::uint8_t i = 0; i < descriptor.endpointCount; ++i) {
            Platform::UsbPipeInfo pipe;
            if (Usb().WinUsb().QueryPipe(handle, 0, i, &pipe) == Platform::kErrorSuccess &&
                pipe.pipeId == pipeId) {
                return pipe.maxPacketSize;
            }
        }
        ADD_FAILURE() << "no pipe " << static_cast<int>(pipeId);
        // The failure is already recorded; callers must still refuse 0 before they build transfer
        // sizes from it.
        return 0;
    }
    // Starts an overlapped read of the whole of in from the bulk-in pipe.
    std::uint32_t ReadBulk(Platform::WinUsbHandle handle, std::vector<std::uint8_t>& in,
                           Platform::Overlapped& read) {
        // The buffer has to outlive the operation. Tests keep it as a local, which is gone before
        // TearDown closes the bed, so a test must see its read completed or aborted before it
        // returns.
        return Usb().WinUsb().ReadPipe(handle, kBulkIn, in.data(), static_cast<std::uint32_t>(in.size()),
                                       nullptr, &read);
    }
    // An overlapped record with a manual-reset event of its own.
    Platform::Overlapped& Record() {
        Platform::EventHandle event = Platform::EventHandle::Invalid;
        EXPECT_EQ(Usb().Sync().CreateEventObject(true, false, &event), Platform::kErrorSuccess);
        // Each record gets an allocation of its own, because the backend and the test hold its
        // address while it is in flight and the vector may move its elements when it grows.
        m_records.push_back(std::make_unique<Platform::Overlapped>());
        m_records.back()->Reset(event);
        return *m_records.back();
    }
    // True means only that the operation has completed within the time limit; whether it succeeded
    // is for GetOverlappedResult to say.
    bool Signalled(const Platform::Overlapped& record) {
        std::size_t index = 0;
        return Usb().Sync().WaitForAny(&record.event, 1, kWaitMs, &index) == Platform::kErrorSuccess;
    }
    std::vector<std::wstring> Present() {
        Platform::IDeviceInterfaces& interfaces = Usb().DeviceInterfaces();
        Platform::InterfaceSetHandle set = Platform::InterfaceSetHandle::Invalid;
        EXPECT_EQ(interfaces.GetPresentInterfaces(Platform::kWinUsbInterfaceClass, &set),
                  Platform::kErrorSuccess);
        std::vector<std::wstring> paths;
        // Any result other than success ends the list.
        for (std::uint32_t i = 0; interfaces.EnumInterface(set, i) == Platform::kErrorSuccess; ++i) {
            std::size_t required = 0;
            // The path is fetched in two steps: a call without a buffer must fail but report the
            // length needed, and the second call fills a buffer of that length.
            EXPECT_EQ(interfaces.GetInterfacePath(set, i, nullptr, 0, &required),
                      Platform::kErrorInsufficientBuffer);
            std::vector<wchar_t> buffer(required);
            EXPECT_EQ(interfaces.GetInterfacePath(set, i, buffer.data(), buffer.size(), &required),
                      Platform::kErrorSuccess);
            // Copies up to the terminating null, so that the null does not become part of the
            // string and spoil the comparison with EchoPath().
            paths.emplace_back(buffer.data());
        }
        EXPECT_EQ(interfaces.DestroyInterfaceSet(set), Platform::kErrorSuccess);
        return paths;
    }
    bool EchoPresent() {
        const std::vector<std::wstring> paths = Present();
        return std::find(paths.begin(), paths.end(), this->m_bed->EchoPath()) != paths.end();
    }
    // Creates the window on first use. A test that counts notifications must call this before it
    // causes them, or it misses the early ones.
    CMessageLog& Log() {
        if (m_window == Platform::WindowHandle::Invalid) {
            EXPECT_EQ(Usb().Notifications().CreateMessageWindow(m_log, &m_window), Platform::kErrorSuccess);
        }
        return m_log;
    }

    // The backend completes into the records and posts to the log until TearDown has closed it.
    std::vector<std::unique_ptr<Platform::Overlapped>> m_records;
    CMessageLog m_log;
    Platform::WindowHandle m_window = Platform::WindowHandle::Invalid;
};

TYPED_TEST_SUITE_P(UsbPlatformContract);

TYPED_TEST_P(UsbPlatformContract, DeviceFilesAreExclusiveToOneOpenInOneProgram) {
    // The fixture is a template base here, so its members are found only through this->.
    Platform::IDeviceFiles& files = this->Usb().DeviceFiles();
    Platform::FileHandle first = Platform::FileHandle::Invalid;
    ASSERT_EQ(this->OpenFile(this->Bed().EchoPath(), &first), Platform::kErrorSuccess);
    Platform::FileHandle second = Platform::FileHandle::Invalid;
    EXPECT_EQ(this->OpenFile(this->Bed().EchoPath(), &second), Platform::kErrorAccessDenied)
        << "open already in this program";
    // A refused open must not leave a handle behind in the output.
    EXPECT_EQ(second, Platform::FileHandle::Invalid);
    EXPECT_EQ(files.CloseDeviceFile(first), Platform::kErrorSuccess);
    // A second close of the same handle has to be reported as an error.
    EXPECT_EQ(files.CloseDeviceFile(first), Platform::kErrorInvalidHandle);

    this->Bed().HoldElsewhere(true);
    EXPECT_EQ(this->OpenFile(this->Bed().EchoPath(), &second), Platform::kErrorAccessDenied)
        << "held by another program";
    this->Bed().HoldElsewhere(false);
    ASSERT_EQ(this->OpenFile(this->Bed().EchoPath(), &second), Platform::kErrorSuccess);
    EXPECT_EQ(files.CloseDeviceFile(second), Platform::kErrorSuccess);

    // No device has this longer path, and that must be told apart from a device that is there but
    // held.
    EXPECT_EQ(this->OpenFile(this->Bed().EchoPath() + L"9", &second), Platform::kErrorFileNotFound);
}

TYPED_TEST_P(UsbPlatformContract, AnOverlappedReadCompletesThroughItsEventWithTheReply) {
    const Platform::WinUsbHandle handle = this->OpenEcho();
    Platform::IWinUsb& winUsb = this->Usb().WinUsb();
    std::vector<std::uint8_t> in(kReadCapacity);
    Platform::Overlapped& read = this->Record();
    // The read starts before anything is written, so there is nothing to deliver and it has to
    // stay pending.
    ASSERT_EQ(this->ReadBulk(handle, in, read), Platform::kErrorIoPending);
    std::uint32_t count = 0;
    // The last argument, false, asks for the state without waiting.
    EXPECT_EQ(winUsb.GetOverlappedResult(handle, &read, &count, false), Platform::kErrorIoIncomplete);

    const std::vector<std::uint8_t> frame = {1, 2, 3, 4, 5};
    Platform::Overlapped& write = this->Record();
    const std::uint32_t started = winUsb.WritePipe(handle, kBulkOut, frame.data(), 5, nullptr, &write);
    // A backend may finish the write at once or later; in both cases the event must be signalled
    // and the result collected from the record.
    ASSERT_TRUE(started == Platform::kErrorIoPending || started == Platform::kErrorSuccess) << started;
    ASSERT_TRUE(this->Signalled(write));
    EXPECT_EQ(winUsb.GetOverlappedResult(handle, &write, &count, false), Platform::kErrorSuccess);
    EXPECT_EQ(count, 5u);
    ASSERT_TRUE(this->Signalled(read));
    ASSERT_EQ(winUsb.GetOverlappedResult(handle, &read, &count, true), Platform::kErrorSuccess);
    // Five bytes complete a read that offered 49152, so only the first count bytes of the buffer
    // are the reply.
    EXPECT_EQ(std::vector<std::uint8_t>(in.begin(), in.begin() + count),
              (std::vector<std::uint8_t>{5, 4, 3, 2, 1}));
}

TYPED_TEST_P(UsbPlatformContract, TheInterruptPipeDeliversPackets) {
    const Platform::WinUsbHandle handle = this->OpenEcho();
    Platform::IWinUsb& winUsb = this->Usb().WinUsb();
    std::uint8_t packet[16] = {};
    Platform::Overlapped& read = this->Record();
    // The read is waiting before the device is asked for its packet, so the completion has to come
    // through the event.
    ASSERT_EQ(winUsb.ReadPipe(handle, kInterruptIn, packet, sizeof packet, nullptr, &read),
              Platform::kErrorIoPending);
    const std::uint8_t ring = kRingInterrupt;
    std::uint32_t count = 0;
    // Without an overlapped record the write is synchronous and reports the bytes sent in count.
    ASSERT_EQ(winUsb.WritePipe(handle, kBulkOut, &ring, 1, &count, nullptr), Platform::kErrorSuccess);
    ASSERT_TRUE(this->Signalled(read));
    ASSERT_EQ(winUsb.GetOverlappedResult(handle, &read, &count, false), Platform::kErrorSuccess);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(packet[0], 9);
    EXPECT_EQ(packet[2], 7);
}

// A write that fills its last packet ends the transfer only with short-packet termination; without it
// the device goes on collecting until a short packet comes.
TYPED_TEST_P(UsbPlatformContract, AWriteFillingItsLastPacketEndsOnlyWithShortPacketTermination) {
    const Platform::WinUsbHandle handle = this->OpenEcho();
    Platform::IWinUsb& winUsb = this->Usb().WinUsb();
    // The sizes below are built from the backend's own packet size, so the test holds at any bus
    // speed.
    const std::uint32_t packet = this->PacketSize(handle, kBulkOut);
    ASSERT_GT(packet, 0u);
    const std::uint8_t on = 1;
    const std::uint8_t off = 0;
    EXPECT_EQ(winUsb.SetPipePolicy(handle, kBulkIn, Platform::kPipePolicyShortPacketTerminate, 1, &on),
              Platform::kErrorInvalidParameter)
        << "only an out pipe terminates its writes";

    std::uint32_t count = 0;
    const std::vector<std::uint8_t> full(2 * packet, 0xAB);
    const std::vector<std::uint8_t> tail(10, 0xCD);
    // With packets of 512 bytes this sends 1024, two full packets and no short one, so the device
    // goes on waiting. The 10 bytes that follow end the transfer, and it counts one of 1034.
    ASSERT_EQ(winUsb.WritePipe(handle, kBulkOut, full.data(), 2 * packet, &count, nullptr),
              Platform::kErrorSuccess);
    EXPECT_EQ(count, 2 * packet);
    ASSERT_EQ(winUsb.WritePipe(handle, kBulkOut, tail.data(), 10, &count, nullptr), Platform::kErrorSuccess);
    ASSERT_TRUE(WaitFor([&] { return this->Bed().Received().size() == 1; }));
    EXPECT_EQ(this->Bed().Received()[0], 2 * packet + 10) << "without the policy the device joined the two";

    ASSERT_EQ(winUsb.SetPipePolicy(handle, kBulkOut, Platform::kPipePolicyShortPacketTerminate, 1, &on),
              Platform::kErrorSuccess);
    // The sizes cover a last packet one byte short, transfers that fill their last packet, and an
    // uneven one. With packets of 512 bytes, 49152 is exactly 96 packets, while 1000 leaves 488 in
    // the second.
    const std::uint32_t sizes[] = {packet - 1, packet, 2 * packet, kReadCapacity, 1000};
    for (const std::uint32_t size : sizes) {
        SCOPED_TRACE(size);
        const std::size_t before = this->Bed().Received().size();
        const std::vector<std::uint8_t> data(size, 0x42);
        ASSERT_EQ(winUsb.WritePipe(handle, kBulkOut, data.data(), size, &count, nullptr),
                  Platform::kErrorSuccess);
        EXPECT_EQ(count, size);
        // The empty packet that ends a full-sized transfer must not count as a transfer of its
        // own.
        ASSERT_TRUE(WaitFor([&] { return this->Bed().Received().size() == before + 1; }));
        EXPECT_EQ(this->Bed().Received().back(), size) << "the device saw one whole transfer";
    }

    ASSERT_EQ(winUsb.SetPipePolicy(handle, kBulkOut, Platform::kPipePolicyShortPacketTerminate, 1, &off),
              Platform::kErrorSuccess);
    const std::size_t before = this->Bed().Received().size();
    // One full packet again: the write itself succeeds, although the device is still waiting for
    // the end of the transfer.
    ASSERT_EQ(winUsb.WritePipe(handle, kBulkOut, full.data(), packet, &count, nullptr),
              Platform::kErrorSuccess);
    EXPECT_EQ(this->Bed().Received().size(), before)
        << "with the policy off again the transfer has not ended";
}

TYPED_TEST_P(UsbPlatformContract, AbortPipeCompletesThePipesPendingReadsOnly) {
    const Platform::WinUsbHandle handle = this->OpenEcho();
    Platform::IWinUsb& winUsb = this->Usb().WinUsb();
    std::vector<std::uint8_t> in(kReadCapacity);
    std::uint8_t packet[16] = {};
    Platform::Overlapped& read = this->Record();
    Platform::Overlapped& interrupt = this->Record();
    ASSERT_EQ(this->ReadBulk(handle, in, read), Platform::kErrorIoPending);
    ASSERT_EQ(winUsb.ReadPipe(handle, kInterruptIn, packet, sizeof packet, nullptr, &interrupt),
              Platform::kErrorIoPending);
    ASSERT_EQ(winUsb.AbortPipe(handle, kBulkIn), Platform::kErrorSuccess);
    std::uint32_t count = 0;
    // Asked without waiting, so the read must already be completed when AbortPipe returns.
    EXPECT_EQ(winUsb.GetOverlappedResult(handle, &read, &count, false), Platform::kErrorOperationAborted);
    EXPECT_EQ(winUsb.GetOverlappedResult(handle, &interrupt, &count, false), Platform::kErrorIoIncomplete)
        << "other pipes go on";
    // This also ends the last operation that could still write into packet, which is a local of
    // this test.
    ASSERT_EQ(winUsb.AbortPipe(handle, kInterruptIn), Platform::kErrorSuccess);
    EXPECT_EQ(winUsb.GetOverlappedResult(handle, &interrupt, &count, false),
              Platform::kErrorOperationAborted);
}

// A record belongs to its operation until the completion is collected: a second start on it is refused,
// and the first operation still completes into it.
TYPED_TEST_P(UsbPlatformContract, ARecordStillInFlightIsRefusedAndKeepsItsOperation) {
    const Platform::WinUsbHandle handle = this->OpenEcho();
    Platform::IWinUsb& winUsb = this->Usb().WinUsb();
    std::vector<std::uint8_t> in(kReadCapacity);
    std::vector<std::uint8_t> other(kReadCapacity);
    Platform::Overlapped& read = this->Record();
    ASSERT_EQ(this->ReadBulk(handle, in, read), Platform::kErrorIoPending);
    // The second read names another buffer, yet it is the record that is busy.
    EXPECT_EQ(this->ReadBulk(handle, other, read), Platform::kErrorBusy);
    const std::uint8_t data[4] = {1, 2, 3, 4};
    // The refusal goes with the record and not the pipe, so a write to another pipe is turned down
    // as well.
    EXPECT_EQ(winUsb.WritePipe(handle, kBulkOut, data, sizeof data, nullptr, &read), Platform::kErrorBusy);
    EXPECT_FALSE(read.Reset()) << "a record in flight is not cleared";
    ASSERT_EQ(winUsb.AbortPipe(handle, kBulkIn), Platform::kErrorSuccess);
    std::uint32_t count = 0;
    // The aborted result belongs to the first read, which shows that the refused starts did not
    // take over its record.
    EXPECT_EQ(winUsb.GetOverlappedResult(handle, &read, &count, false), Platform::kErrorOperationAborted);
}

TYPED_TEST_P(UsbPlatformContract, ClosingTheFileAbortsWhatIsInFlight) {
    Platform::FileHandle file = Platform::FileHandle::Invalid;
    const Platform::WinUsbHandle handle = this->OpenEcho(&file);
    std::vector<std::uint8_t> in(kReadCapacity);
    Platform::Overlapped& read = this->Record();
    ASSERT_EQ(this->ReadBulk(handle, in, read), Platform::kErrorIoPending);
    // Only the file is closed; the handle from Initialize is used further on.
    ASSERT_EQ(this->Usb().DeviceFiles().CloseDeviceFile(file), Platform::kErrorSuccess);
    std::uint32_t count = 0;
    // The result of the aborted read can still be collected through the old handle, but a new read
    // on it is refused.
    EXPECT_EQ(this->Usb().WinUsb().GetOverlappedResult(handle, &read, &count, false),
              Platform::kErrorOperationAborted);
    EXPECT_EQ(this->ReadBulk(handle, in, read), Platform::kErrorInvalidHandle);
}

TYPED_TEST_P(UsbPlatformContract, UnplugFailsTransfersAndTheFileStaysDeadWhenTheDeviceReturns) {
    // The window has to exist before the device leaves, so that the departure is counted.
    CMessageLog& log = this->Log();
    const Platform::WinUsbHandle handle = this->OpenEcho();
    Platform::IWinUsb& winUsb = this->Usb().WinUsb();
    std::vector<std::uint8_t> in(kReadCapacity);
    Platform::Overlapped& read = this->Record();
    ASSERT_EQ(this->ReadBulk(handle, in, read), Platform::kErrorIoPending);

    this->Bed().Unplug();
    ASSERT_TRUE(this->Signalled(read));
    std::uint32_t count = 0;
    EXPECT_EQ(winUsb.GetOverlappedResult(handle, &read, &count, true), Platform::kErrorDeviceNotConnected);
    ASSERT_TRUE(WaitFor([&] { return log.DeviceChanges() >= 1; })) << "the departure is broadcast";
    // Once the departure is announced, the device must be gone from the list of present
    // interfaces.
    EXPECT_FALSE(this->EchoPresent());
    const std::uint8_t byte = 1;
    // The file was not closed, so the error is "not connected" and not the invalid handle that
    // follows a close.
    EXPECT_EQ(winUsb.WritePipe(handle, kBulkOut, &byte, 1, &count, nullptr),
              Platform::kErrorDeviceNotConnected);
    EXPECT_EQ(this->ReadBulk(handle, in, read), Platform::kErrorDeviceNotConnected);

    this->Bed().Plug();
    // At least two, since a backend may post more than one message for a change.
    ASSERT_TRUE(WaitFor([&] { return log.DeviceChanges() >= 2; })) << "the arrival is broadcast";
    // The count does not say that the device is listed again, so its presence is awaited
    // separately.
    ASSERT_TRUE(WaitFor([&] { return this->EchoPresent(); }));
    EXPECT_EQ(this->ReadBulk(handle, in, read), Platform::kErrorDeviceNotConnected)
        << "a file of the unplugged device stays dead";
    EXPECT_NE(this->OpenEcho(), Platform::WinUsbHandle::Invalid) << "the returned device opens afresh";
}

TYPED_TEST_P(UsbPlatformContract, PostedMessagesReachTheWindowUntilItIsDestroyed) {
    CMessageLog& log = this->Log();
    // A number above kMessageUser, with a wParam of 7 to show that the value arrives unchanged.
    const Platform::WindowMessage own{Platform::kMessageUser + 1, 7, 0};
    ASSERT_EQ(this->Usb().Notifications().PostWindowMessage(this->m_window, own), Platform::kErrorSuccess);
    // Posting returns before the message has to be delivered, so the log is polled.
    ASSERT_TRUE(WaitFor([&] { return !log.Messages().empty(); }));
    const std::vector<Platform::WindowMessage> messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, own.message);
    EXPECT_EQ(messages[0].wParam, 7u);
    EXPECT_EQ(this->Usb().Notifications().DestroyMessageWindow(this->m_window), Platform::kErrorSuccess);
    EXPECT_EQ(this->Usb().Notifications().PostWindowMessage(this->m_window, own),
              Platform::kErrorInvalidHandle);
    // Cleared only now, because the post above needs the old handle; left in place, it would make
    // TearDown destroy the window a second time.
    this->m_window = Platform::WindowHandle::Invalid;
}

// Each backend's instantiation runs the tests named here with its own bed.
REGISTER_TYPED_TEST_SUITE_P(UsbPlatformContract, DeviceFilesAreExclusiveToOneOpenInOneProgram,
                            AnOverlappedReadCompletesThroughItsEventWithTheReply,
                            TheInterruptPipeDeliversPackets,
                            AWriteFillingItsLastPacketEndsOnlyWithShortPacketTermination,
                            AbortPipeCompletesThePipesPendingReadsOnly,
                            ARecordStillInFlightIsRefusedAndKeepsItsOperation,
                            ClosingTheFileAbortsWhatIsInFlight,
                            UnplugFailsTransfersAndTheFileStaysDeadWhenTheDeviceReturns,
                            PostedMessagesReachTheWindowUntilItIsDestroyed);

} // namespace PlatformContract
