// The virtual USB platform on its own: events and waits, completion queues, device files, the generic
// driver's pipes, the maker's driver's requests, bus changes and faults. The clauses every backend meets
// are tested by the contract suite (VirtualUsbContract_test.cpp).
#include "support/ScriptedDevice.h"

#include "platform/MakerDriver.h"
#include "platform/UsbInterfaceClasses.h"
#include "platform/virtual/VirtualUsbPlatform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

using namespace Platform;
using Platform::Virtual::CVirtualUsbPlatform;
using Platform::Virtual::FaultRule;
using Platform::Virtual::VirtualCall;
using Platform::Virtual::VirtualDeviceConfig;
using Platform::Virtual::VirtualDriver;

const std::wstring kPath = L"\\\\?\\usb#vid_2a4d&pid_002e#1";
// An upper limit for waits that should succeed: they return as soon as the completion or signal is
// there, so only a failing test takes this long.
constexpr std::uint32_t kWaitMs = 10000;

// Collects the window messages in arrival order. The mutex lets Enqueue run on another thread than
// the test, and Messages hands out a copy so that assertions work on a fixed snapshot.
class CQueueSink : public IWindowMessageSink {
public:
    bool Enqueue(const WindowMessage& message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(message);
        return true;
    }
    std::vector<WindowMessage> Messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::vector<WindowMessage> m_messages;
};

class VirtualUsbPlatform : public ::testing::Test {
protected:
    std::shared_ptr<BrokTest::CScriptedDevice> Plug(const std::wstring& path, VirtualDriver driver) {
        auto device = std::make_shared<BrokTest::CScriptedDevice>();
        VirtualDeviceConfig config;
        config.driver = driver;
        platform.Plug(path, device, config);
        return device;
    }
    // The check is an EXPECT, so a failed open is reported, but the test goes on with whatever
    // handle was set, initially Invalid.
    FileHandle Open(const std::wstring& path = kPath) {
        FileHandle file = FileHandle::Invalid;
        EXPECT_EQ(platform.DeviceFiles().OpenDeviceFile(path, kAccessRead | kAccessWrite, true, &file),
                  kErrorSuccess);
        return file;
    }
    EventHandle Event(bool manual) {
        EventHandle event = EventHandle::Invalid;
        EXPECT_EQ(platform.Sync().CreateEventObject(manual, false, &event), kErrorSuccess);
        return event;
    }
    // Walks the set by index from 0 until EnumInterface stops succeeding, and returns the paths in
    // that order. An empty result therefore means that the class has no present interface. The set
    // is a snapshot handle that must be destroyed here, as the callers never see it.
    std::vector<std::wstring> Enumerate(const Guid& interfaceClass) {
        IDeviceInterfaces& interfaces = platform.DeviceInterfaces();
        InterfaceSetHandle set = InterfaceSetHandle::Invalid;
        EXPECT_EQ(interfaces.GetPresentInterfaces(interfaceClass, &set), kErrorSuccess);
        std::vector<std::wstring> paths;
        for (std::uint32_t i = 0; interfaces.EnumInterface(set, i) == kErrorSuccess; ++i) {
            std::size_t required = 0;
            // The usual two calls: without a buffer the call must fail but report the needed size,
            // and the second call fills a buffer of just that size. The string is then read up to
            // its terminating null, so the size has to include it.
            EXPECT_EQ(interfaces.GetInterfacePath(set, i, nullptr, 0, &required), kErrorInsufficientBuffer);
            std::vector<wchar_t> buffer(required);
            EXPECT_EQ(interfaces.GetInterfacePath(set, i, buffer.data(), buffer.size(), &required),
                      kErrorSuccess);
            paths.emplace_back(buffer.data());
        }
        EXPECT_EQ(interfaces.DestroyInterfaceSet(set), kErrorSuccess);
        return paths;
    }

    CVirtualUsbPlatform platform;
};

// How events behave is a clause of the contract suite; the virtual platform also counts those open.
TEST_F(VirtualUsbPlatform, ClosedEventsAreNoLongerCounted) {
    const EventHandle manual = Event(true);
    const EventHandle automatic = Event(false);
    EXPECT_EQ(platform.OpenEventCount(), 2u);
    platform.Sync().CloseEvent(manual);
    platform.Sync().CloseEvent(automatic);
    EXPECT_EQ(platform.OpenEventCount(), 0u);
}

// Exclusive opens, locks and missing paths are clauses of the contract suite; what is the virtual bus's
// own: paths compare exactly, and it tells which files are open.
TEST_F(VirtualUsbPlatform, DevicePathsCompareExactlyAndOpenFilesAreCounted) {
    Plug(kPath, VirtualDriver::WinUsb);
    // The same path in capitals. Both devices are plugged at once, which works as a test only if
    // the bus keeps them as two entries.
    Plug(L"\\\\?\\USB#VID_2A4D&PID_002E#1", VirtualDriver::WinUsb);
    IDeviceFiles& files = platform.DeviceFiles();
    const FileHandle first = Open();
    const FileHandle other = Open(L"\\\\?\\USB#VID_2A4D&PID_002E#1");
    EXPECT_NE(other, FileHandle::Invalid) << "a path differing in case is another device";
    EXPECT_TRUE(platform.IsOpen(kPath));
    EXPECT_EQ(files.CloseDeviceFile(first), kErrorSuccess);
    // The other file is still open here, so this shows that IsOpen looks at one path and not at
    // whether anything is open.
    EXPECT_FALSE(platform.IsOpen(kPath));
    files.CloseDeviceFile(other);
    EXPECT_EQ(platform.OpenFileCount(), 0u);
}

TEST_F(VirtualUsbPlatform, EnumerationListsThePresentPathsOfOneClassInPlugOrder) {
    // "b" is plugged before "a", so a list sorted by name would fail the comparison below.
    Plug(L"\\\\?\\usb#b", VirtualDriver::WinUsb);
    Plug(L"\\\\?\\usb#a", VirtualDriver::WinUsb);
    Plug(L"\\\\?\\usb#maker", VirtualDriver::Maker);
    EXPECT_EQ(Enumerate(kWinUsbInterfaceClass),
              (std::vector<std::wstring>{L"\\\\?\\usb#b", L"\\\\?\\usb#a"}));
    EXPECT_EQ(Enumerate(kMakerControlInterfaceClass), (std::vector<std::wstring>{L"\\\\?\\usb#maker"}));
    // A device with the maker's driver is listed under the control class alone, so the trace class
    // is an empty set and not an error.
    EXPECT_TRUE(Enumerate(kMakerTraceInterfaceClass).empty());
    EXPECT_TRUE(platform.Unplug(L"\\\\?\\usb#b"));
    // The path has already left the bus, so a second unplug reports that there was nothing to
    // remove.
    EXPECT_FALSE(platform.Unplug(L"\\\\?\\usb#b"));
    EXPECT_EQ(Enumerate(kWinUsbInterfaceClass), (std::vector<std::wstring>{L"\\\\?\\usb#a"}));
}

TEST_F(VirtualUsbPlatform, WinUsbNeedsAnOverlappedReadWriteFileAndListsTheEndpoints) {
    Plug(kPath, VirtualDriver::WinUsb);
    IDeviceFiles& files = platform.DeviceFiles();
    IWinUsb& winUsb = platform.WinUsb();
    // This file lacks both write access and the overlapped flag. Initialize refuses it with an
    // invalid handle error although the file itself opened.
    FileHandle readOnly = FileHandle::Invalid;
    ASSERT_EQ(files.OpenDeviceFile(kPath, kAccessRead, false, &readOnly), kErrorSuccess);
    WinUsbHandle handle = WinUsbHandle::Invalid;
    EXPECT_EQ(winUsb.Initialize(readOnly, &handle), kErrorInvalidHandle);
    files.CloseDeviceFile(readOnly);

    const FileHandle file = Open();
    ASSERT_EQ(winUsb.Initialize(file, &handle), kErrorSuccess);
    UsbInterfaceDescriptor descriptor;
    ASSERT_EQ(winUsb.QueryInterfaceSettings(handle, 0, &descriptor), kErrorSuccess);
    ASSERT_EQ(descriptor.endpointCount, 3);
    std::vector<std::pair<UsbPipeType, std::uint8_t>> pipes;
    for (std::uint8_t i = 0; i < descriptor.endpointCount; ++i) {
        UsbPipeInfo pipe;
        ASSERT_EQ(winUsb.QueryPipe(handle, 0, i, &pipe), kErrorSuccess);
        pipes.emplace_back(pipe.type, pipe.pipeId);
    }
    UsbPipeInfo beyond;
    // The three pipes have the indexes 0 to 2, so index 3 is the first one past the end. Callers
    // can use this error to stop a walk.
    EXPECT_EQ(winUsb.QueryPipe(handle, 0, 3, &beyond), kErrorNoMoreItems);
    EXPECT_EQ(pipes,
              (std::vector<std::pair<UsbPipeType, std::uint8_t>>{
                  {UsbPipeType::Bulk, 0x01}, {UsbPipeType::Bulk, 0x81}, {UsbPipeType::Interrupt, 0x82}}));

    std::uint8_t value[4] = {};
    std::uint32_t got = 0;
    // 0xC0 has the top bit set, which in a USB setup packet means data from device to host. The
    // packet's length, 4, matches the buffer size passed beside it.
    EXPECT_EQ(winUsb.ControlTransfer(handle, UsbSetupPacket{0xC0, 8, 0, 0, 4}, value, 4, &got),
              kErrorSuccess);
    EXPECT_EQ(got, 4u);
    // The number arrives lowest byte first: 49152 is 0xC000, so the bytes are 0x00, 0xC0 and 0x00.
    // The fourth byte is received but not checked.
    EXPECT_EQ(value[0] | (value[1] << 8) | (value[2] << 16), 49152);
    // The device has no answer to request 77, and the host sees this as a failed transfer, not as
    // a success with no bytes.
    EXPECT_EQ(winUsb.ControlTransfer(handle, UsbSetupPacket{0xC0, 77, 0, 0, 2}, value, 2, &got),
              kErrorGenFailure);
    winUsb.Free(handle);
    files.CloseDeviceFile(file);
}

TEST_F(VirtualUsbPlatform, CompletionsOfAnAttachedFileArriveInTheQueueWithTheFilesKey) {
    auto device = Plug(kPath, VirtualDriver::Maker);
    const FileHandle file = Open();
    ICompletionQueues& queues = platform.CompletionQueues();
    CompletionQueueHandle queue = CompletionQueueHandle::Invalid;
    ASSERT_EQ(queues.CreateCompletionQueue(&queue), kErrorSuccess);
    ASSERT_EQ(queues.AttachFile(queue, file, 7), kErrorSuccess);
    device->SetReply({9, 8, 7, 6});

    // Completions are told apart by the address of these objects, so they and the buffer must stay
    // in place until their packets have been taken from the queue.
    Overlapped read;
    Overlapped write;
    std::uint8_t buffer[16] = {};
    std::uint32_t got = 0;
    // The read is issued first so that it is already waiting when the device replies. The reply is
    // only sent in answer to the write, so the write's packet comes first and the read's second,
    // against the order of the calls.
    ASSERT_EQ(platform.DeviceFiles().ReadFile(file, buffer, sizeof buffer, &got, &read), kErrorIoPending);
    const std::uint8_t frame[] = {1, 2};
    ASSERT_EQ(platform.DeviceFiles().WriteFile(file, frame, 2, &got, &write), kErrorIoPending);

    CompletionPacket first;
    CompletionPacket second;
    ASSERT_EQ(queues.GetQueuedCompletion(queue, kWaitMs, &first), kErrorSuccess);
    ASSERT_EQ(queues.GetQueuedCompletion(queue, kWaitMs, &second), kErrorSuccess);
    EXPECT_EQ(first.overlapped, &write);
    EXPECT_EQ(first.key, 7u);
    EXPECT_EQ(first.transferred, 2u);
    EXPECT_EQ(second.overlapped, &read);
    EXPECT_EQ(second.transferred, 4u);
    EXPECT_EQ(buffer[0], 9);

    // The same Overlapped can be used again because its earlier packet has been taken. Nothing is
    // written this time, so no reply comes and the read stays pending until CancelIo ends it.
    ASSERT_EQ(platform.DeviceFiles().ReadFile(file, buffer, sizeof buffer, &got, &read), kErrorIoPending);
    ASSERT_EQ(platform.DeviceFiles().CancelIo(file), kErrorSuccess);
    CompletionPacket cancelled;
    // A cancelled read still passes through the queue. The call returns the read's own error and
    // fills in the packet, so the caller can tell which operation ended.
    EXPECT_EQ(queues.GetQueuedCompletion(queue, kWaitMs, &cancelled), kErrorOperationAborted);
    EXPECT_EQ(cancelled.overlapped, &read);

    platform.DeviceFiles().CloseDeviceFile(file);
    queues.CloseCompletionQueue(queue);
}

TEST_F(VirtualUsbPlatform, TheMakersDriverAnswersItsRequestsAndSignalsWaitingEventPackets) {
    auto device = Plug(kPath, VirtualDriver::Maker);
    Plug(L"\\\\?\\usb#legacy", VirtualDriver::MakerLegacy);
    IDeviceFiles& files = platform.DeviceFiles();
    FileHandle file = FileHandle::Invalid;
    ASSERT_EQ(files.OpenDeviceFile(kPath, kAccessRead, false, &file), kErrorSuccess);
    std::uint8_t out[255] = {};
    std::uint32_t got = 0;
    ASSERT_EQ(files.DeviceIoControl(file, kIoctlDriverName, nullptr, 0, out, sizeof out, &got),
              kErrorSuccess);
    // The string is built from exactly got bytes, so this checks the reported length as well as
    // the text: 11 characters and no terminating null counted.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), got), "OrvaneUSB64");
    ASSERT_EQ(files.DeviceIoControl(file, kIoctlProductIndex, nullptr, 0, out, 1, &got), kErrorSuccess);
    EXPECT_EQ(out[0], 2);
    // The eight raw bytes of a setup packet, with 16-bit fields lowest byte first. The last two, 2
    // and 0, give a length of 2, the same as the output size passed below.
    const std::uint8_t setup[8] = {0xC1, 9, 0, 0, 0, 0, 2, 0};
    ASSERT_EQ(files.DeviceIoControl(file, kIoctlControlTransfer, setup, 8, out, 2, &got), kErrorSuccess);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(files.DeviceIoControl(file, 0x222FFF, nullptr, 0, out, 1, &got), kErrorInvalidFunction);

    const EventHandle signal = Event(false);
    std::uint8_t handle[8] = {};
    auto value = static_cast<std::uint64_t>(signal);
    // The driver takes the event handle as eight bytes, lowest first. A handle of 0x1234 would be
    // sent as 0x34, 0x12 and six zeros.
    for (std::uint8_t& byte : handle) {
        byte = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
    ASSERT_EQ(files.DeviceIoControl(file, kIoctlRegisterEvent, handle, 8, nullptr, 0, &got), kErrorSuccess);
    // The device is driven directly from the test thread, so the call goes through Locked to keep
    // it apart from the platform's own work.
    platform.Locked([&] { device->InterruptNow({0x42, 0x43}); });
    std::size_t index = 0;
    ASSERT_EQ(platform.Sync().WaitForAny(&signal, 1, kWaitMs, &index), kErrorSuccess);
    ASSERT_EQ(files.DeviceIoControl(file, kIoctlReadEventPacket, nullptr, 0, out, 16, &got), kErrorSuccess);
    // The packet has two bytes, but the read reports the full 16 and fills the rest with zeros.
    // out[2] still held a letter of the driver's name before this call, so the zero there was
    // written by the read.
    EXPECT_EQ(got, 16u);
    EXPECT_EQ(out[0], 0x42);
    EXPECT_EQ(out[2], 0);
    // The single packet has been used up. An empty queue is a success with zero bytes, so callers
    // must look at got and not at the error code.
    ASSERT_EQ(files.DeviceIoControl(file, kIoctlReadEventPacket, nullptr, 0, out, 16, &got), kErrorSuccess);
    EXPECT_EQ(got, 0u);
    files.CloseDeviceFile(file);

    ASSERT_EQ(files.OpenDeviceFile(L"\\\\?\\usb#legacy", kAccessRead, false, &file), kErrorSuccess);
    ASSERT_EQ(files.DeviceIoControl(file, kIoctlDriverName, nullptr, 0, out, sizeof out, &got),
              kErrorSuccess);
    // Only the first nine bytes are compared; the length this driver reports is left open.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 9), "ORVANEUSB");
    files.CloseDeviceFile(file);
    platform.Sync().CloseEvent(signal);
}

TEST_F(VirtualUsbPlatform, BusChangesAndPowerReachEveryMessageWindow) {
    CQueueSink sink;
    WindowHandle window = WindowHandle::Invalid;
    ASSERT_EQ(platform.Notifications().CreateMessageWindow(sink, &window), kErrorSuccess);
    Plug(kPath, VirtualDriver::WinUsb);
    platform.Unplug(kPath);
    platform.Suspend();
    platform.Resume();
    EXPECT_EQ(platform.Notifications().PostWindowMessage(window, WindowMessage{kMessageUser + 1, 3, 0}),
              kErrorSuccess);
    // System messages cannot be posted by hand: the device change is refused and does not reach
    // the sink.
    EXPECT_EQ(platform.Notifications().PostWindowMessage(window, WindowMessage{kMessageDeviceChange, 0, 0}),
              kErrorInvalidParameter);
    ASSERT_EQ(platform.Notifications().DestroyMessageWindow(window), kErrorSuccess);
    // The window is gone by now, so this broadcast must add nothing to the count checked below.
    platform.BroadcastDeviceChange();
    const auto messages = sink.Messages();
    // Plug, unplug, suspend, resume and the one accepted post make five. The refused post and the
    // late broadcast would show up here as a sixth.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0].message, kMessageDeviceChange);
    EXPECT_EQ(messages[1].message, kMessageDeviceChange);
    EXPECT_EQ(messages[2].wParam, kPowerSuspend);
    EXPECT_EQ(messages[3].wParam, kPowerResumeAutomatic);
    EXPECT_EQ(messages[4].wParam, 3u);
    EXPECT_EQ(platform.MessageWindowCount(), 0u);
}

// A device that reboots: it leaves and asks to return at once.
class CRebootingDevice : public BrokTest::CScriptedDevice {
public:
    // Both calls are made back to back, so the host has no chance to look in between. Connect must
    // have set the host first, and the caller holds the platform through Locked.
    void Reboot(Platform::Virtual::IVirtualDeviceHost& bus) {
        bus.LeaveBus();
        bus.ReturnToBus();
    }
    void Connect(Platform::Virtual::IVirtualDeviceHost* bus) override {
        host = bus;
        CScriptedDevice::Connect(bus);
    }
    Platform::Virtual::IVirtualDeviceHost* host = nullptr;
};

TEST_F(VirtualUsbPlatform, ARebootingDeviceReturnsOnlyAfterTheWatchingHostHasSeenItGone) {
    CQueueSink sink;
    WindowHandle window = WindowHandle::Invalid;
    ASSERT_EQ(platform.Notifications().CreateMessageWindow(sink, &window), kErrorSuccess);
    auto device = std::make_shared<CRebootingDevice>();
    platform.Plug(kPath, device);
    EXPECT_EQ(Enumerate(kWinUsbInterfaceClass).size(), 1u);
    platform.Locked([&] { device->Reboot(*device->host); });
    EXPECT_FALSE(platform.IsPresent(kPath)) << "held back until the host has looked";
    // This enumeration is an assertion and also the look that the bus waits for. Once the host has
    // been shown the empty list, the device may come back.
    EXPECT_TRUE(Enumerate(kWinUsbInterfaceClass).empty());
    // The return is not immediate, so the test polls, one millisecond at a time for up to 1000
    // turns, and leaves the loop as soon as the path is present.
    for (int look = 0; look < 1000 && !platform.IsPresent(kPath); ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(platform.IsPresent(kPath));
    EXPECT_EQ(Enumerate(kWinUsbInterfaceClass), (std::vector<std::wstring>{kPath}));
    EXPECT_EQ(sink.Messages().size(), 3u) << "plugged, left, returned";
    platform.Notifications().DestroyMessageWindow(window);
}

TEST_F(VirtualUsbPlatform, FaultsFireOnTheChosenCallsAndCountEveryCall) {
    Plug(kPath, VirtualDriver::Maker);
    // The rule matches one control code only. It lets the first matching call through, fails the
    // next two and is then spent, so four calls give success, failure, failure, success.
    FaultRule rule;
    rule.call = VirtualCall::DeviceIoControl;
    rule.error = kErrorGenFailure;
    rule.detail = kIoctlDriverName;
    rule.skip = 1;
    rule.times = 2;
    platform.Faults().Add(rule);
    FileHandle file = FileHandle::Invalid;
    ASSERT_EQ(platform.DeviceFiles().OpenDeviceFile(kPath, kAccessRead, false, &file), kErrorSuccess);
    std::uint8_t out[255];
    std::uint32_t got = 0;
    std::vector<std::uint32_t> results;
    for (int i = 0; i < 4; ++i) {
        results.push_back(
            platform.DeviceFiles().DeviceIoControl(file, kIoctlDriverName, nullptr, 0, out, 255, &got));
    }
    // Another control code does not match the rule, so it succeeds. It still counts as a
    // DeviceIoControl call, which makes five in all against four for the driver's name; failed
    // calls are counted too.
    EXPECT_EQ(platform.DeviceFiles().DeviceIoControl(file, kIoctlProductIndex, nullptr, 0, out, 1, &got),
              kErrorSuccess);
    EXPECT_EQ(results, (std::vector<std::uint32_t>{0, kErrorGenFailure, kErrorGenFailure, 0}));
    EXPECT_EQ(platform.Faults().Count(VirtualCall::DeviceIoControl), 5u);
    EXPECT_EQ(platform.Faults().Count(VirtualCall::DeviceIoControl, kIoctlDriverName), 4u);
    platform.DeviceFiles().CloseDeviceFile(file);
}

TEST_F(VirtualUsbPlatform, ExecutionStateRequestsAreRecordedWithThePreviousStateReturned) {
    IExecutionState& state = platform.ExecutionState();
    // The return value is the state before the call. A fresh platform starts as continuous, and
    // the second call below returns what this one set.
    EXPECT_EQ(state.SetThreadExecutionState(kExecutionContinuous | kExecutionSystemRequired),
              kExecutionContinuous);
    EXPECT_EQ(state.SetThreadExecutionState(kExecutionContinuous),
              kExecutionContinuous | kExecutionSystemRequired);
    // No detail, no skip and one firing: the next request fails, whatever its flags.
    platform.Faults().Add(
        FaultRule{VirtualCall::SetThreadExecutionState, kErrorGenFailure, std::nullopt, 0, 1});
    EXPECT_EQ(state.SetThreadExecutionState(kExecutionContinuous), 0u);
    // Three requests were made but only two are recorded, because the failed one returns 0 and
    // leaves no trace. 0x80000001 is the continuous and system-required flags together.
    EXPECT_EQ(platform.ExecutionStateRequests(), (std::vector<std::uint32_t>{0x80000001u, 0x80000000u}));
}

} // namespace
