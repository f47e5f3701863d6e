// Per-slot I/O of the manager on both kinds of driver: opening, reads, writes and their limits, the
// write numbering, closing, and the failures the I/O threads report.
#include "support/TransportFixture.h"

#include "brok/USB/WriteSequence.h"
#include "platform/MakerDriver.h"
#include "platform/SystemError.h"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace BrokTest;
using Brok::USB::EVT_DEVICE_ADDED;
using Brok::USB::EVT_DEVICE_BUSY;
using Brok::USB::EVT_DEVICE_REMOVED;
using Brok::USB::USBResult;
using Brok::USB::XUSBException;
using Call = CRecordingStream::Call;
using Platform::Virtual::FaultRule;
using Platform::Virtual::VirtualCall;
using Platform::Virtual::VirtualDeviceConfig;
using Platform::Virtual::VirtualDriver;

// Turns the outcome of a call into a value that can be compared. When nothing is thrown the result
// is (kUSBSuccess, 0), so a test that expects a refusal fails on the comparison. An exception of
// another type is not caught here and ends the test.
USBResult Thrown(const std::function<void()>& action) {
    try {
        action();
    } catch (const XUSBException& e) {
        return e.GetResult();
    }
    return USBResult(Brok::USB::kUSBSuccess, 0);
}

// Writes each byte as two uppercase digits, high half first, with a space between bytes: {0x47,
// 0xD3} gives "47 D3" and an empty vector gives an empty string.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : bytes) {
        // The text is empty only before the first byte, so no space leads or trails.
        if (!text.empty()) {
            text += ' ';
        }
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

// The driver under test, and for the generic driver how its completions reach the manager: through the
// records' events and the slot's thread (as on Windows), or through the completion hook of a backend
// whose own thread sees them (as libusb's event thread does).
struct IoPath {
    VirtualDriver driver;
    bool hooks;
};

// GoogleTest appends this name to the test name, so it must be unique within one instantiation and
// hold only letters, digits and underscores. The hooks flag counts only for the WinUsb driver.
std::string PathName(const ::testing::TestParamInfo<IoPath>& param) {
    if (param.param.driver != VirtualDriver::WinUsb) {
        return "MakersDriver";
    }
    return param.param.hooks ? "WinUsbThroughHook" : "WinUsb";
}

const IoPath kWinUsbEvents{VirtualDriver::WinUsb, false};
const IoPath kWinUsbHooks{VirtualDriver::WinUsb, true};
const IoPath kMakersDriver{VirtualDriver::Maker, false};

// Base of the slot tests: the parameter picks the driver and the completion path, PlugAndIdentify
// supplies a slot, and the recording stream shows what the manager reported. An open slot calls
// into the stream, a member of this class that is destroyed before the members of the base class,
// so TearDown closes the slots first.
class SlotIO : public CTransportTest, public ::testing::WithParamInterface<IoPath> {
protected:
    // Plugs a scripted instrument on the driver under test and waits until it is announced.
    int PlugAndIdentify(const ScriptedIdentity& identity = ScriptedIdentity()) {
        VirtualDeviceConfig config;
        config.driver = GetParam().driver;
        device = PlugScripted(DevicePath(L"1"), identity, config);
        // The count is taken before the loop runs again and the wait is for one more, not for a
        // fixed total, so a test can plug several times, as the tests that replug the same path in
        // a loop do.
        const std::size_t before = window.Count(EVT_DEVICE_ADDED);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns an int.
        EXPECT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, before + 1));
        return window.Last(EVT_DEVICE_ADDED).slot;
    }
    void SetUp() override {
        // The write numbering does not belong to one manager and would run on from the test
        // before; tests that expect their first write to be number 0 need this restart.
        Brok::USB::RestartWriteSequence(0);
        if (GetParam().hooks) {
            // Offered before the factory is made, so that everything built from it finds the hooks
            // in place.
            platform.OfferCompletionHooks();
        }
        MakeFactory();
    }
    void TearDown() override {
        // The factory is empty if SetUp stopped before making it; there is then no manager to ask.
        if (factory) {
            for (int slot = 0; slot < Manager().GetSlotCount(); ++slot) {
                // Every slot is closed, whether open or not, which relies on ClosePort accepting a
                // slot that is already closed.
                Manager().ClosePort(slot);
            }
        }
        // Comes last, because closing the slots still needs the manager and the platform.
        CTransportTest::TearDown();
    }
    // The count is the total over the whole test, not the number of new calls: after one reply,
    // the next is awaited with 2. The loop has to run meanwhile, because the GUI thread's part of
    // the work, such as starting the next read, is done from it.
    bool WaitForCalls(Call::Kind kind, std::size_t count) {
        return loop.RunUntil([&] { return stream.Count(kind) >= count; });
    }
    // Keeps the order in which the stream was called, so index 0 is the earliest call of that
    // kind. The result is a copy; callers that take one element store it by value, since the
    // vector is gone after the statement.
    std::vector<Call> CallsOf(Call::Kind kind) {
        std::vector<Call> calls;
        for (const Call& call : stream.Calls()) {
            if (call.kind == kind) {
                calls.push_back(call);
            }
        }
        return calls;
    }

    // The instrument plugged last; each call of PlugAndIdentify replaces it.
    std::shared_ptr<CScriptedDevice> device;
    CRecordingStream stream;
};

TEST_P(SlotIO, AFrameGoesOutAsOneTransferAndTheReplyComesBackAsOneRead) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    EXPECT_TRUE(Manager().IsOpen(slot));
    const std::vector<std::uint8_t> reply = MakeFrame(7, 0, 1, {0, 0, 0, 1});
    // Set before the write, because the instrument's answer is prompted by the write it receives.
    device->SetReply(reply);
    const std::vector<std::uint8_t> query = MakeFrame(7, 0, 0);
    const int sequence = Manager().WriteAsync(slot, query.data(), query.size(), 0xC00C1E);
    EXPECT_EQ(sequence, 0);
    ASSERT_TRUE(WaitForCalls(Call::Data, 1));
    ASSERT_TRUE(WaitForCalls(Call::WriteDone, 1));
    const Call data = CallsOf(Call::Data)[0];
    EXPECT_EQ(data.result, USBResult(0, 0));
    EXPECT_EQ(data.data, reply);
    const Call written = CallsOf(Call::WriteDone)[0];
    EXPECT_EQ(written.result, USBResult(0, 0));
    EXPECT_EQ(written.bytes, query.size());
    EXPECT_EQ(written.cookie, 0xC00C1Eu);
    EXPECT_EQ(written.sequence, 0);
    // Comparing the whole list shows that the frame arrived in one piece and that nothing else was
    // sent, neither on opening nor afterwards.
    EXPECT_EQ(device->Received(), std::vector<std::vector<std::uint8_t>>{query});

    // The read started by OpenPort was used up by the first reply, so a second reply can reach the
    // stream only through a read started after it.
    device->SetReply(MakeFrame(7, 0, 3));
    Manager().WriteAsync(slot, query.data(), query.size(), 1);
    ASSERT_TRUE(WaitForCalls(Call::Data, 2)) << "the GUI thread started the next read";
}

TEST_P(SlotIO, AWriteIsReportedDoneBeforeTheReplyItPrompted) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    device->KeepTransfers(false);
    device->SetReply(MakeFrame(7, 0, 1));
    const std::vector<std::uint8_t> query = MakeFrame(7, 0, 0);
    constexpr std::size_t kRoundTrips = 100;
    for (std::size_t i = 1; i <= kRoundTrips; ++i) {
        Manager().WriteAsync(slot, query.data(), query.size(), i);
        // The next write starts only when the reply to this one has arrived. Without the wait, two
        // round trips could overlap and give "wwdd", and there would be no single expected order.
        ASSERT_TRUE(WaitForCalls(Call::Data, i));
    }
    // If a write were reported after its reply, the last 'w' could still be missing here; waiting
    // for it makes the comparison below show the wrong order and not a short string.
    ASSERT_TRUE(WaitForCalls(Call::WriteDone, kRoundTrips));
    std::string order;
    for (const Call& call : stream.Calls()) {
        // Any other kind of call becomes '?', so a stream error or a lost device also breaks the
        // comparison.
        order += call.kind == Call::WriteDone ? 'w' : call.kind == Call::Data ? 'd' : '?';
    }
    std::string expected;
    for (std::size_t i = 0; i < kRoundTrips; ++i) {
        expected += "wd";
    }
    EXPECT_EQ(order, expected) << "a finished write never waits behind the read that completed after it";
}

TEST_P(SlotIO, WriteAsyncTakesAtMost49152Bytes) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    // One byte over the limit of 49152, which is 48 * 1024.
    std::vector<std::uint8_t> big(49153, 0x5A);
    EXPECT_EQ(Thrown([&] { Manager().WriteAsync(slot, big.data(), big.size(), 0); }), USBResult(8, 0));
    // Shrinking keeps the first 49152 bytes. That length divides by 64 and by 512, so the last
    // packet is a full one and the end of the transfer is not marked by a short packet.
    big.resize(49152);
    EXPECT_EQ(Manager().WriteAsync(slot, big.data(), big.size(), 0), 0) << "the refused write took no number";
    ASSERT_TRUE(loop.RunUntil([&] { return device->ReceivedCount() == 1; }));
    EXPECT_EQ(device->Received()[0], big) << "one transfer, ended although it fills its last packet";
}

TEST_P(SlotIO, WritesAreNumberedConsecutivelyAndTheNumbersWrap) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    const std::vector<std::uint8_t> frame = MakeFrame(6, 1, 4);
    std::vector<int> numbers;
    auto write = [&] {
        // The argument is evaluated before the push, so the first write gets cookie 0, the second
        // 1 and so on, independent of the sequence numbers. Waiting for each completion keeps the
        // next write from meeting one still in flight.
        numbers.push_back(Manager().WriteAsync(slot, frame.data(), frame.size(), numbers.size()));
        ASSERT_TRUE(WaitForCalls(Call::WriteDone, numbers.size()));
    };
    write();
    write();
    write();
    // Jumps to just before the wrap: the next write gets 0x7FFFFFFD and the one after it 0. The
    // numbers thus stay non-negative and end two below the largest 32-bit int.
    Brok::USB::RestartWriteSequence(0x7FFFFFFD);
    write();
    write();
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 0x7FFFFFFD, 0}));
    std::vector<int> reported;
    for (const Call& call : CallsOf(Call::WriteDone)) {
        reported.push_back(call.sequence);
        // The sequence was pushed just above, so size() - 1 is the index of this call: the third
        // report must carry cookie 2, even though the sequence jumps at the fourth.
        EXPECT_EQ(call.cookie, reported.size() - 1);
    }
    EXPECT_EQ(reported, numbers);
}

TEST_P(SlotIO, ASecondReadWhileOneIsInFlightIsRefused) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    // OpenPort has already started a read, so this first explicit one is the second in flight. It
    // is tried twice to show that a refusal leaves the pending read in place and does not free the
    // way for the next attempt.
    EXPECT_EQ(Thrown([&] { Manager().ReadAsync(slot, Manager().GetReadBuffer(slot), 100); }),
              USBResult(5, 0));
    EXPECT_EQ(Thrown([&] { Manager().ReadAsync(slot, Manager().GetReadBuffer(slot), 100); }),
              USBResult(5, 0));
}

TEST_P(SlotIO, WritesWaitAtMost100MsForAWriteStillInFlight) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    // Keeps the completion of the first write pending, so that the slot still has a write in
    // flight when the next ones are tried.
    platform.Faults().Add(
        FaultRule{VirtualCall::CompleteWrite, Platform::kErrorIoPending, std::nullopt, 0, 1});
    const std::vector<std::uint8_t> frame = MakeFrame(7, 0, 0);
    Manager().WriteAsync(slot, frame.data(), frame.size(), 0);
    // Taken after the asynchronous write has returned, so the measured time covers the blocking
    // write alone. The steady clock does not jump when the system time is set.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(
        Thrown([&] { Manager().WriteSync(slot, frame.data(), static_cast<unsigned>(frame.size())); }).code,
        8u);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    // An asynchronous write obeys the same rule: it is refused with code 8 while the first one is
    // in flight.
    EXPECT_EQ(Thrown([&] { Manager().WriteAsync(slot, frame.data(), frame.size(), 0); }).code, 8u);
    Manager().ClosePort(slot);
    EXPECT_FALSE(Manager().IsOpen(slot));
    EXPECT_EQ(stream.Count(Call::WriteDone), 0u) << "an aborted write of a closing slot is not reported";
}

TEST_P(SlotIO, ClosingWithAReadInFlightAsksTheInstrumentForItsVersion) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    // The instrument must answer for the pending read to end with data; the checks below then show
    // that this answer is kept from the stream.
    device->SetReply(MakeFrame(7, 0, 1, {0, 0, 0, 0}));
    Manager().ClosePort(slot);
    // Checked without running the loop, so the flush must have been sent before ClosePort
    // returned.
    ASSERT_EQ(device->ReceivedCount(), 1u);
    // The frame is 18 bytes long, and its first four bytes hold 0x12, which is 18 with the high
    // byte first.
    EXPECT_EQ(Hex(device->Received()[0]), "00 00 00 12 00 00 00 07 00 00 00 00 00 00 00 00 47 D3");
    // Gives a late report the time to arrive; without it, a count of zero would prove little.
    loop.RunFor(std::chrono::milliseconds(50));
    EXPECT_EQ(stream.Count(Call::Data), 0u) << "the reply to the flush is not reported";
    EXPECT_FALSE(Manager().IsOpen(slot));
    EXPECT_EQ(platform.OpenFileCount(), 0u);
    // Closing a slot that is already closed must change nothing; TearDown depends on this too.
    Manager().ClosePort(slot);
    EXPECT_TRUE(Manager().HasDevice(slot)) << "closing keeps the device in its slot";
    Manager().OpenPort(slot, &stream, true);
    EXPECT_TRUE(Manager().IsOpen(slot)) << "and it can be opened again";
}

TEST_P(SlotIO, ALockedDeviceIsMarkedBusyReportedAndRefused) {
    const int slot = PlugAndIdentify();
    platform.SetLocked(DevicePath(L"1"), true);
    EXPECT_EQ(Thrown([&] { Manager().OpenPort(slot, &stream, true); }), USBResult(2, 0));
    // The mark is already set when OpenPort has thrown, while the window hears of it only once the
    // loop runs. The slot keeps its device, so the info pointer is not null here.
    EXPECT_TRUE(Manager().GetDeviceInfo(slot)->busy);
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_BUSY, 1));
    EXPECT_EQ(window.Last(EVT_DEVICE_BUSY).slot, slot);
    EXPECT_EQ(window.Last(EVT_DEVICE_BUSY).text, "Device already opened by another application");
    EXPECT_FALSE(Manager().IsOpen(slot));
}

TEST_P(SlotIO, AnUnpluggedOpenDeviceIsReportedGoneClosedAndReset) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    platform.Unplug(DevicePath(L"1"));
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_REMOVED, 1));
    EXPECT_EQ(window.Last(EVT_DEVICE_REMOVED).slot, slot);
    EXPECT_EQ(stream.Count(Call::DeviceGone), 1u);
    // The unplug makes the read that OpenPort started fail. The stream hears of the loss through
    // the one DeviceGone call and not through a data call with an error as well.
    EXPECT_EQ(stream.Count(Call::Data), 0u) << "the failed pending read stops silently";
    EXPECT_FALSE(Manager().HasDevice(slot));
    // A slot without a device answers with a null pointer, so callers must check it before use.
    EXPECT_EQ(Manager().GetDeviceInfo(slot), nullptr);
    EXPECT_EQ(platform.OpenFileCount(), 0u);
}

TEST_P(SlotIO, AFailureToHandTheNextReadToTheGuiThreadIsReportedAndStopsReading) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    // Added after the open, so that it meets the message asking the GUI thread for the next read.
    // The I/O thread delivers the reply first and posts afterwards, which is why the data still
    // arrives and the system's error follows as the detail of code 14.
    platform.Faults().Add(
        FaultRule{VirtualCall::PostWindowMessage, Platform::kErrorNotEnoughQuota, std::nullopt, 0, 1});
    device->SetReply(MakeFrame(7, 0, 1));
    const std::vector<std::uint8_t> frame = MakeFrame(7, 0, 0);
    Manager().WriteAsync(slot, frame.data(), frame.size(), 0);
    ASSERT_TRUE(WaitForCalls(Call::StreamError, 1));
    EXPECT_EQ(CallsOf(Call::StreamError)[0].result, USBResult(14, Platform::kErrorNotEnoughQuota));
    EXPECT_EQ(stream.Count(Call::Data), 1u) << "the data came before the failure";
}

TEST_P(SlotIO, ANextReadThatCannotStartIsReportedToTheStream) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    const bool generic = GetParam().driver == VirtualDriver::WinUsb;
    // The two drivers start a read through different calls. On the generic driver the rule is tied
    // to pipe 0x81, which carries the replies, so that a read on the interrupt pipe cannot use it
    // up; ReadFile has no pipe to tell apart. The rule comes after the open, whose own first read
    // must succeed.
    platform.Faults().Add(FaultRule{generic ? VirtualCall::WinUsbReadPipe : VirtualCall::ReadFile,
                                    Platform::kErrorGenFailure,
                                    generic ? std::optional<std::uint64_t>(0x81) : std::nullopt, 0, 1});
    device->SetReply(MakeFrame(7, 0, 1));
    const std::vector<std::uint8_t> frame = MakeFrame(7, 0, 0);
    Manager().WriteAsync(slot, frame.data(), frame.size(), 0);
    ASSERT_TRUE(WaitForCalls(Call::StreamError, 1));
    EXPECT_EQ(CallsOf(Call::StreamError)[0].result, USBResult(7, Platform::kErrorGenFailure));
}

// A next read refused because the device has gone (the system says so with either error) stops reading
// silently: the device change that follows reports the device gone.
TEST_P(SlotIO, ANextReadRefusedByAGoneDeviceStopsSilently) {
    for (const std::uint32_t gone : {Platform::kErrorDeviceNotConnected, Platform::kErrorBadCommand}) {
        SCOPED_TRACE(gone);
        const int slot = PlugAndIdentify();
        // The stream is shared by both rounds, so the data calls are counted from here: the second
        // round waits for one more than the first left behind.
        const std::size_t data = stream.Count(Call::Data);
        Manager().OpenPort(slot, &stream, true);
        const bool generic = GetParam().driver == VirtualDriver::WinUsb;
        platform.Faults().Add(FaultRule{generic ? VirtualCall::WinUsbReadPipe : VirtualCall::ReadFile, gone,
                                        generic ? std::optional<std::uint64_t>(0x81) : std::nullopt, 0, 1});
        device->SetReply(MakeFrame(7, 0, 1));
        const std::vector<std::uint8_t> frame = MakeFrame(7, 0, 0);
        Manager().WriteAsync(slot, frame.data(), frame.size(), 0);
        ASSERT_TRUE(WaitForCalls(Call::Data, data + 1));
        // The absence of an error can only be shown by giving it time to appear.
        loop.RunFor(std::chrono::milliseconds(100));
        EXPECT_EQ(stream.Count(Call::StreamError), 0u);
        Manager().ClosePort(slot);
        // The same path is plugged again in the next round, so the instrument must be gone and its
        // removal announced before that.
        platform.Unplug(DevicePath(L"1"));
        ASSERT_TRUE(WaitForEvents(EVT_DEVICE_REMOVED, window.Count(EVT_DEVICE_REMOVED) + 1));
    }
}

// A stream that, when told its device is gone, has the device complete the pending read at once.
class CStreamFedWhenGone : public CRecordingStream {
public:
    // The base class records the loss before the hook runs. Whatever gets through during the hook
    // is therefore recorded behind DeviceGone, and the test sees it as the last call.
    void OnDeviceGone() override {
        CRecordingStream::OnDeviceGone();
        // Calling an empty std::function would throw, so a stream without a hook acts as a plain
        // recording stream.
        if (onGone) {
            onGone();
        }
    }
    std::function<void()> onGone;
};

TEST_P(SlotIO, NothingReachesTheStreamAfterItHeardItsDeviceIsGone) {
    const int slot = PlugAndIdentify();
    // Lives only in the test body and is gone before TearDown closes the slots, so the slot must
    // have let go of it by then; RemoveDevices sees to that.
    CStreamFedWhenGone fed;
    Manager().OpenPort(slot, &fed, true);
    fed.onGone = [&] {
        platform.Locked([&] { device->SendNow(MakeFrame(7, 0, 1)); });
        // Long enough for an I/O thread that may still call the stream to do so.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        // Polls every 5 ms for up to 300 ms and ends early once data got through. It sleeps and
        // does not run the loop, because it is called from inside the removal, which must not be
        // entered again.
        while (fed.Count(Call::Data) == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    // Called directly, with no window message in between, so the stream has been told when this
    // returns and its calls can be read at once.
    Manager().RemoveDevices({DevicePath(L"1")});
    const std::vector<Call> calls = fed.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, Call::DeviceGone);
    EXPECT_EQ(fed.Count(Call::Data), 0u);
    EXPECT_EQ(fed.Count(Call::DeviceGone), 1u);
}

// A removal asked for elsewhere (a driver changed in the device manager, the device disabled): the
// system asks every holder of a file on the device and goes ahead only if the file is closed when the
// answer comes. The transport lets exactly that device go before it answers, as on an unplug, and the
// scan finds it again.
TEST_P(SlotIO, ARemovalQueryLetsThatDeviceGoBeforeItIsGrantedAndTheScanFindsItAgain) {
    const int slot = PlugAndIdentify();
    VirtualDeviceConfig config;
    config.driver = GetParam().driver;
    ScriptedIdentity second;
    second.serial = "K4-0002";
    PlugScripted(DevicePath(L"2"), second, config);
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 2));
    // The second device was announced last, so the last event names its slot.
    const int otherSlot = window.Last(EVT_DEVICE_ADDED).slot;
    ASSERT_NE(otherSlot, slot);
    CRecordingStream otherStream;
    Manager().OpenPort(slot, &stream, true);
    Manager().OpenPort(otherSlot, &otherStream, true);
    // One registration for each open file; the counts further down follow the closing and
    // reopening.
    EXPECT_EQ(platform.FileNotificationCount(), 2u);

    // The loop does not run between this call and the checks after it, so the closing must have
    // been done inside the notice and not in a message posted for later. The value true is the
    // granted query.
    EXPECT_EQ(platform.SendFileNotice(DevicePath(L"1"), Platform::kDeviceQueryRemove),
              std::optional<bool>(true));
    // Already when the query has been answered:
    EXPECT_FALSE(platform.IsOpen(DevicePath(L"1")));
    EXPECT_FALSE(Manager().HasDevice(slot));
    EXPECT_EQ(stream.Count(Call::DeviceGone), 1u);
    EXPECT_EQ(platform.FileNotificationCount(), 1u);
    EXPECT_EQ(platform.FileNotificationsOutlivingTheirFile(), 0u) << "removed before its file was closed";
    // No registration is left for this path, so the notice finds no receiver and the answer is
    // empty, neither true nor false.
    EXPECT_EQ(platform.SendFileNotice(DevicePath(L"1"), Platform::kDeviceRemoveComplete), std::nullopt);
    // The other device is not touched.
    EXPECT_TRUE(platform.IsOpen(DevicePath(L"2")));
    EXPECT_TRUE(Manager().IsOpen(otherSlot));
    EXPECT_EQ(otherStream.Count(Call::DeviceGone), 0u);
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_REMOVED, 1));
    EXPECT_EQ(window.Last(EVT_DEVICE_REMOVED).slot, slot);

    // The instrument was never unplugged, only let go, so a new scan can announce it once more.
    // That is the third announcement of the test, after those of the two devices.
    platform.BroadcastDeviceChange();
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 3));
    // The slot is read anew, since the device need not come back in the slot it had.
    const int again = window.Last(EVT_DEVICE_ADDED).slot;
    EXPECT_EQ(Manager().GetDevicePath(again), DevicePath(L"1"));
    Manager().OpenPort(again, &stream, true);
    EXPECT_TRUE(platform.IsOpen(DevicePath(L"1")));
    EXPECT_EQ(platform.FileNotificationCount(), 2u);

    // An ordinary close removes the registration first, too.
    Manager().ClosePort(otherSlot);
    Manager().ClosePort(again);
    EXPECT_EQ(platform.FileNotificationCount(), 0u);
    EXPECT_EQ(platform.FileNotificationsOutlivingTheirFile(), 0u);
}

// The notices that the device is going close it as the query does; a query called off lets the scan
// find the device again. A notice for a file no slot holds (one that arrives after its slot closed)
// changes nothing.
TEST_P(SlotIO, RemovalNoticesCloseOnlyTheirOwnDevice) {
    const std::uint64_t going[] = {Platform::kDeviceRemovePending, Platform::kDeviceRemoveComplete};
    for (const std::uint64_t change : going) {
        SCOPED_TRACE(change);
        const int slot = PlugAndIdentify();
        Manager().OpenPort(slot, &stream, true);
        // Counted before the notice, because each round adds one removal and the second must not
        // be satisfied by the first.
        const std::size_t removed = window.Count(EVT_DEVICE_REMOVED);
        EXPECT_EQ(platform.SendFileNotice(DevicePath(L"1"), change), std::optional<bool>(true));
        EXPECT_FALSE(platform.IsOpen(DevicePath(L"1")));
        EXPECT_FALSE(Manager().HasDevice(slot));
        ASSERT_TRUE(WaitForEvents(EVT_DEVICE_REMOVED, removed + 1));
        // The notice closed the slot but left the instrument plugged in; it is pulled so that the
        // next round can plug its path again.
        platform.Unplug(DevicePath(L"1"));
    }

    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    // The two rounds above have already recorded lost devices on this stream, so the last check
    // compares with this count and not with zero.
    const std::size_t gone = stream.Count(Call::DeviceGone);
    for (const std::uint64_t change : {Platform::kDeviceQueryRemove, Platform::kDeviceRemovePending,
                                       Platform::kDeviceRemoveComplete, Platform::kDeviceQueryRemoveFailed}) {
        SCOPED_TRACE(change);
        // 0x7777 stands for a file that no slot holds. All four notices must be answered with true
        // and leave the open slot alone.
        EXPECT_TRUE(platform.SendRemovalNotice(
            Platform::WindowMessage{Platform::kMessageDeviceChange, change, 0x7777}));
    }
    // This one goes to the slot's own file, but it says the removal was called off, so the file
    // stays open.
    EXPECT_EQ(platform.SendFileNotice(DevicePath(L"1"), Platform::kDeviceQueryRemoveFailed),
              std::optional<bool>(true));
    // Long enough for a scan or a delayed removal to do its work before the slot is checked.
    loop.RunFor(std::chrono::milliseconds(400));
    EXPECT_TRUE(Manager().IsOpen(slot));
    EXPECT_TRUE(platform.IsOpen(DevicePath(L"1")));
    EXPECT_EQ(stream.Count(Call::DeviceGone), gone);
    EXPECT_EQ(platform.FileNotificationCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, SlotIO, ::testing::Values(kWinUsbEvents, kWinUsbHooks, kMakersDriver),
                         PathName);

// Takes over the fixture but not the tests of SlotIO, since GoogleTest registers tests under the
// suite they name. It is instantiated with the two WinUsb paths only, so its tests may use WinUsb
// calls and pipe numbers without asking for the driver.
class GenericDriverIO : public SlotIO {};

TEST_P(GenericDriverIO, InterruptPacketsReachTheStreamWithTheirLength) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    platform.Locked([&] { device->InterruptNow({1, 2, 3}); });
    ASSERT_TRUE(WaitForCalls(Call::EventData, 1));
    const Call packet = CallsOf(Call::EventData)[0];
    EXPECT_EQ(packet.result, USBResult(0, 0));
    // The stream gets exactly the three bytes sent, without padding.
    EXPECT_EQ(packet.data, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_P(GenericDriverIO, ADeviceWithoutAnInterruptPipeCannotBeOpened) {
    // The events open before the attempt are the measure, since others than those of the slot may
    // exist; a failed open must return to this number.
    const std::size_t events = platform.OpenEventCount();
    ScriptedIdentity identity;
    identity.interruptPipe = false;
    const int slot = PlugAndIdentify(identity);
    EXPECT_EQ(Thrown([&] { Manager().OpenPort(slot, &stream, true); }),
              USBResult(1, Platform::kErrorNotFound));
    EXPECT_FALSE(Manager().IsOpen(slot));
    EXPECT_EQ(platform.OpenFileCount(), 0u);
    EXPECT_EQ(platform.OpenEventCount(), events);
}

TEST_P(GenericDriverIO, ARefusedPipePolicyFailsTheOpenAndReleasesTheThreadAndEvents) {
    const std::size_t events = platform.OpenEventCount();
    const int slot = PlugAndIdentify();
    // The rule is spent by the first open, so the second one shows that the failure left nothing
    // behind that blocks the slot.
    platform.Faults().Add(
        FaultRule{VirtualCall::WinUsbSetPipePolicy, Platform::kErrorGenFailure, std::nullopt, 0, 1});
    EXPECT_EQ(Thrown([&] { Manager().OpenPort(slot, &stream, true); }),
              USBResult(1, Platform::kErrorGenFailure));
    EXPECT_EQ(platform.OpenFileCount(), 0u);
    EXPECT_EQ(platform.OpenEventCount(), events);
    Manager().OpenPort(slot, &stream, true);
    EXPECT_TRUE(Manager().IsOpen(slot));
}

// Every policy of the three pipes is set when the device opens, none left to the system's defaults: writes
// are cancelled by the driver after five seconds, reads wait for the instrument without limit.
TEST_P(GenericDriverIO, EveryPipePolicyIsSetWhenTheDeviceOpens) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    const std::wstring path = DevicePath(L"1");
    // One row for each pipe and policy. Addresses with the top bit set (0x81, 0x82) carry data
    // towards the host, 0x01 carries it to the instrument; the timeouts are in milliseconds.
    const struct {
        std::uint8_t pipe;
        std::uint32_t policy;
        std::uint32_t value;
    } expected[] = {
        {0x01, Platform::kPipePolicyShortPacketTerminate, 1},
        {0x01, Platform::kPipePolicyTransferTimeout, 5000},
        {0x81, Platform::kPipePolicyTransferTimeout, 0},
        {0x82, Platform::kPipePolicyTransferTimeout, 0},
        {0x81, Platform::kPipePolicyAutoClearStall, 1},
        {0x82, Platform::kPipePolicyAutoClearStall, 1},
        {0x81, Platform::kPipePolicyRawIo, 0},
        {0x82, Platform::kPipePolicyRawIo, 0},
    };
    for (const auto& policy : expected) {
        // The pipe is cast to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(::testing::Message() << "pipe " << int(policy.pipe) << " policy " << policy.policy);
        EXPECT_EQ(platform.PipePolicy(path, policy.pipe, policy.policy), policy.value);
    }
}

// The flush write at close that the instrument never takes is abandoned when its bound runs out (the
// bound's expiry is played by the wait), aborted on its pipe and collected; the close returns and the
// device can be opened again.
TEST_P(GenericDriverIO, AFlushWriteThatNeverCompletesIsAbandonedWithinItsBound) {
    const std::size_t events = platform.OpenEventCount();
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    const unsigned aborts = platform.Faults().Count(VirtualCall::WinUsbAbortPipe);
    // For WaitForAny the key is the number of events waited on: 1 is the wait for a single write,
    // while the device's thread waits on 4 and is not counted here.
    const unsigned waits = platform.Faults().Count(VirtualCall::WaitForAny, 1);
    // Holds back every completion on the out pipe until the rules are cleared; the next rule lets
    // the single-event wait time out at once, so the test does not have to sit through the real
    // bound.
    platform.Faults().Add(
        FaultRule{VirtualCall::CompleteWrite, Platform::kErrorIoPending, 0x01, 0, FaultRule::kEvery});
    platform.Faults().Add(FaultRule{VirtualCall::WaitForAny, Platform::kErrorWaitTimeout, 1, 0, 1});
    Manager().ClosePort(slot);
    // Takes away the rules before the slot is opened again; the counts are still read afterwards.
    platform.Faults().Clear();
    EXPECT_EQ(platform.Faults().Count(VirtualCall::WaitForAny, 1), waits + 1) << "the flush waited once";
    EXPECT_GT(platform.Faults().Count(VirtualCall::WinUsbAbortPipe), aborts);
    EXPECT_EQ(device->ReceivedCount(), 0u);
    EXPECT_FALSE(Manager().IsOpen(slot));
    EXPECT_EQ(platform.OpenFileCount(), 0u);
    EXPECT_EQ(platform.OpenEventCount(), events);
    Manager().OpenPort(slot, &stream, true);
    EXPECT_TRUE(Manager().IsOpen(slot));
}

// The blocking write that times out on the generic driver reports code 8 with the timeout.
TEST_P(GenericDriverIO, ABlockingWriteTheDeviceNeverTakesFailsWithTheTimeout) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    platform.Faults().Add(
        FaultRule{VirtualCall::CompleteWrite, Platform::kErrorIoPending, 0x01, 0, FaultRule::kEvery});
    platform.Faults().Add(FaultRule{VirtualCall::WaitForAny, Platform::kErrorWaitTimeout, 1, 0, 1});
    const std::vector<std::uint8_t> frame = MakeFrame(7, 0, 0);
    EXPECT_EQ(Thrown([&] { Manager().WriteSync(slot, frame.data(), static_cast<unsigned>(frame.size())); }),
              USBResult(8, Platform::kErrorSemTimeout));
    // With the rules gone the same write must succeed and return the full length, which shows that
    // the one that timed out no longer occupies the slot.
    platform.Faults().Clear();
    EXPECT_EQ(Manager().WriteSync(slot, frame.data(), static_cast<unsigned>(frame.size())), frame.size());
}

// The blocking write waits for the device at most its bound (the one of the maker's driver, under five
// seconds; its expiry is played by the wait), then aborts the write on its pipe, so that collecting the
// write's completion cannot wait for ever. Should the write not be aborted, the test ends it by pulling
// the cable, so that it fails instead of hanging.
TEST_P(GenericDriverIO, ABlockingWriteOutlivingItsBoundIsAbortedOnItsPipe) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    const unsigned aborts = platform.Faults().Count(VirtualCall::WinUsbAbortPipe);
    platform.Faults().Add(
        FaultRule{VirtualCall::CompleteWrite, Platform::kErrorIoPending, 0x01, 0, FaultRule::kEvery});
    platform.Faults().Add(FaultRule{VirtualCall::WaitForAny, Platform::kErrorWaitTimeout, 1, 0, 1});
    const std::vector<std::uint8_t> frame = MakeFrame(7, 0, 0);
    // Runs on a thread of its own, so that the test can give up waiting for it; a hang in the
    // test's own thread could not be ended.
    auto write = std::async(std::launch::async, [&] {
        return Thrown([&] { Manager().WriteSync(slot, frame.data(), static_cast<unsigned>(frame.size())); });
    });
    // Ten seconds is about twice the bound of 4999 ms, so even a write that waited out its bound
    // in real time would count as returned.
    const bool returned = write.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        platform.Unplug(DevicePath(L"1"));
    }
    // Collected before the assertion, because a failing ASSERT leaves the test at once while the
    // thread may still be using the variables it holds by reference.
    const USBResult result = write.get();
    ASSERT_TRUE(returned) << "the write was still waited for after its bound";
    EXPECT_EQ(result, USBResult(8, Platform::kErrorSemTimeout));
    EXPECT_EQ(platform.LastWaitTimeout(1), 4999u);
    EXPECT_EQ(platform.Faults().Count(VirtualCall::WinUsbAbortPipe), aborts + 1);
}

// Freeing the interface collects its transfers, which still signal their events: the events of the
// pipes and of the blocking write outlive it, on every close.
TEST_P(GenericDriverIO, TheInterfaceIsFreedBeforeItsEventsAreClosed) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    device->SetReply(MakeFrame(7, 0, 1));
    const std::vector<std::uint8_t> frame = MakeFrame(7, 0, 0);
    Manager().WriteAsync(slot, frame.data(), frame.size(), 0);
    ASSERT_TRUE(WaitForCalls(Call::Data, 1));
    // The blocking write uses an event of its own, so it has to run before the close for that
    // event to be part of the check.
    EXPECT_EQ(Manager().WriteSync(slot, frame.data(), static_cast<unsigned>(frame.size())), frame.size());
    Manager().ClosePort(slot);
    EXPECT_EQ(platform.EventsClosedBeforeWinUsbFree(), 0u);

    // The second way to close: here the loss of the device frees the interface, not a call of
    // ClosePort.
    Manager().OpenPort(slot, &stream, true);
    platform.Unplug(DevicePath(L"1"));
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_REMOVED, 1));
    EXPECT_EQ(platform.EventsClosedBeforeWinUsbFree(), 0u);
}

// The device's thread waits on its four events (stop, interrupt, bulk-in, bulk-out); with the hook it is
// never woken for a bulk transfer, through the events once for each.
TEST_P(GenericDriverIO, BulkCompletionsWakeTheDevicesThreadOnlyWithoutTheHook) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    device->KeepTransfers(false);
    device->SetReply(MakeFrame(7, 0, 1));
    const std::vector<std::uint8_t> query = MakeFrame(7, 0, 0);
    constexpr unsigned kRoundTrips = 50;
    // The thread starts on its own time: counted from its first wait.
    ASSERT_TRUE(loop.RunUntil([&] { return platform.Faults().Count(VirtualCall::WaitForAny, 4) > 0; }));
    const unsigned waits = platform.Faults().Count(VirtualCall::WaitForAny, 4);
    for (unsigned i = 1; i <= kRoundTrips; ++i) {
        Manager().WriteAsync(slot, query.data(), query.size(), i);
        ASSERT_TRUE(WaitForCalls(Call::Data, i));
    }
    ASSERT_TRUE(WaitForCalls(Call::WriteDone, kRoundTrips));
    // The thread waits again each time it was woken, so the number of new waits tells how often it
    // woke.
    const unsigned woken = platform.Faults().Count(VirtualCall::WaitForAny, 4) - waits;
    if (GetParam().hooks) {
        EXPECT_EQ(woken, 0u);
    } else {
        // Each of the 50 rounds waited for its reply, so at least 50 bulk completions came through
        // the thread.
        EXPECT_GE(woken, kRoundTrips);
    }
}

// A completion that the backend's thread sees while the GUI thread closes the slot: either it reaches
// the stream before ClosePort returns, or not at all; nothing arrives later, and the slot opens again.
TEST_P(GenericDriverIO, ACompletionRacingACloseNeverReachesTheStreamAfterTheClose) {
    const int slot = PlugAndIdentify();
    device->KeepTransfers(false);
    device->SetReply(MakeFrame(7, 0, 1));
    const std::vector<std::uint8_t> query = MakeFrame(7, 0, 0);
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        Manager().OpenPort(slot, &stream, true);
        Manager().WriteAsync(slot, query.data(), query.size(), static_cast<std::uint64_t>(round));
        // No wait between write and close: over the 100 rounds the completions may fall before,
        // during or after the close.
        Manager().ClosePort(slot);
        // Taken as soon as ClosePort has returned. Calls made up to here are allowed, and their
        // number may differ from round to round; a single one more after this point fails the
        // round.
        const std::size_t atClose = stream.Calls().size();
        loop.RunFor(std::chrono::milliseconds(1));
        ASSERT_EQ(stream.Calls().size(), atClose) << "round " << round;
        ASSERT_FALSE(Manager().IsOpen(slot));
    }
    EXPECT_EQ(stream.Count(Call::StreamError), 0u);
    Manager().OpenPort(slot, &stream, true);
    // How many replies got through during the races is not fixed, so the last round trip is
    // counted from here.
    const std::size_t before = stream.Count(Call::Data);
    Manager().WriteAsync(slot, query.data(), query.size(), 0);
    EXPECT_TRUE(WaitForCalls(Call::Data, before + 1)) << "the slot still reads after the races";
}

// The cable pulled while a write is in flight: the write is reported failed once, then the device gone;
// the same on both paths.
TEST_P(GenericDriverIO, AWriteInFlightWhenTheCableIsPulledIsReportedFailedOnceThenTheDeviceGone) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    // Keeps the write in flight until the cable is pulled; otherwise it could complete first and
    // be reported as done.
    platform.Faults().Add(
        FaultRule{VirtualCall::CompleteWrite, Platform::kErrorIoPending, 0x01, 0, FaultRule::kEvery});
    const std::vector<std::uint8_t> query = MakeFrame(7, 0, 0);
    Manager().WriteAsync(slot, query.data(), query.size(), 0xAB);
    platform.Unplug(DevicePath(L"1"));
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_REMOVED, 1));
    platform.Faults().Clear();
    // Time for a second report of the same write to show up, which would make the order "wwg" or
    // "wgw".
    loop.RunFor(std::chrono::milliseconds(20));
    std::string order;
    for (const Call& call : stream.Calls()) {
        order += call.kind == Call::WriteDone ? 'w' : call.kind == Call::DeviceGone ? 'g' : '?';
    }
    EXPECT_EQ(order, "wg");
    const std::vector<Call> written = CallsOf(Call::WriteDone);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].result.code, 8u);
    // The detail must be some system error, but which one is left open.
    EXPECT_NE(written[0].result.detail, 0u);
    EXPECT_EQ(written[0].cookie, 0xABu);
    EXPECT_EQ(platform.OpenFileCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Generic, GenericDriverIO, ::testing::Values(kWinUsbEvents, kWinUsbHooks), PathName);

// The same fixture with the maker's driver alone, where reads go through ReadFile and event
// packets through a control call.
class MakersDriverIO : public SlotIO {};

TEST_P(MakersDriverIO, EventPacketsArriveThroughTheEventChannelAndStalePacketsAreDroppedAtOpen) {
    const int slot = PlugAndIdentify();
    // Sent while the slot is still closed, so it must have been thrown away by the time the port
    // is open.
    platform.Locked([&] { device->InterruptNow({0x99}); });
    Manager().OpenPort(slot, &stream, true);
    platform.Locked([&] { device->InterruptNow({0x10, 0x20}); });
    ASSERT_TRUE(WaitForCalls(Call::EventData, 1));
    // A second packet, such as the stale one, gets the time to arrive before the packets are
    // counted.
    loop.RunFor(std::chrono::milliseconds(20));
    const auto packets = CallsOf(Call::EventData);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].result, USBResult(0, 0));
    // On this driver a packet reaches the stream as 16 bytes whatever its length: the two bytes
    // sent are followed by 14 zeros.
    std::vector<std::uint8_t> expected(16, 0);
    expected[0] = 0x10;
    expected[1] = 0x20;
    EXPECT_EQ(packets[0].data, expected);
}

TEST_P(MakersDriverIO, AFailedEventChannelReadIsReportedWithoutData) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    // Tied to the control code that reads event packets, so that other control calls cannot use up
    // the rule.
    platform.Faults().Add(FaultRule{VirtualCall::DeviceIoControl, Platform::kErrorGenFailure,
                                    Platform::kIoctlReadEventPacket, 0, 1});
    platform.Locked([&] { device->InterruptNow({1}); });
    ASSERT_TRUE(WaitForCalls(Call::EventData, 1));
    const Call failure = CallsOf(Call::EventData)[0];
    EXPECT_EQ(failure.result, USBResult(9, Platform::kErrorGenFailure));
    EXPECT_TRUE(failure.data.empty());
}

TEST_P(MakersDriverIO, AReadThatFailsWithDataDeliversTheDataWithTheErrorAndStopsReading) {
    const int slot = PlugAndIdentify();
    Manager().OpenPort(slot, &stream, true);
    platform.Faults().Add(
        FaultRule{VirtualCall::CompleteRead, Platform::kErrorGenFailure, std::nullopt, 0, 1});
    // Counted after the open, so the read now pending is included; any read started after the
    // failure would raise the number.
    const unsigned readsBefore = platform.Faults().Count(VirtualCall::ReadFile);
    platform.Locked([&] { device->SendNow({1, 2, 3}); });
    ASSERT_TRUE(WaitForCalls(Call::Data, 1));
    EXPECT_EQ(CallsOf(Call::Data)[0].result, USBResult(7, Platform::kErrorGenFailure));
    loop.RunFor(std::chrono::milliseconds(50));
    EXPECT_EQ(platform.Faults().Count(VirtualCall::ReadFile), readsBefore) << "no read follows a failed one";
}

TEST_P(MakersDriverIO, AFailingFirstReadWhileOpeningCountsAsSuccess) {
    const int slot = PlugAndIdentify();
    platform.Faults().Add(
        FaultRule{VirtualCall::CompleteRead, Platform::kErrorGenFailure, std::nullopt, 0, 1});
    // Sent before the open, so the first read finds data waiting and its failing completion falls
    // into OpenPort itself. The same fault on a later read is reported with code 7 and ends the
    // reading.
    platform.Locked([&] { device->SendNow({7, 7}); });
    Manager().OpenPort(slot, &stream, true);
    ASSERT_TRUE(WaitForCalls(Call::Data, 1));
    EXPECT_EQ(CallsOf(Call::Data)[0].result, USBResult(0, 0));
    device->SetReply({5});
    const std::vector<std::uint8_t> frame = MakeFrame(7, 0, 0);
    // A reply to this write can arrive only if another read was started after the failed one.
    Manager().WriteAsync(slot, frame.data(), frame.size(), 0);
    ASSERT_TRUE(WaitForCalls(Call::Data, 2)) << "reading went on";
}

INSTANTIATE_TEST_SUITE_P(Makers, MakersDriverIO, ::testing::Values(kMakersDriver), PathName);

// Uses the base fixture directly, since the TearDown of SlotIO would close the slots itself and
// the test is about what the manager does alone.
TEST_F(CTransportTest, TheManagerClosesSlotsLeftOpenWhenItIsDestroyed) {
    MakeFactory();
    PlugScripted(DevicePath(L"1"));
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 1));
    // Declared in the test body and still alive when the factory is reset, so the slot can call it
    // while it is being closed.
    CRecordingStream stream;
    Manager().OpenPort(0, &stream, true);
    factory.reset();
    EXPECT_EQ(platform.OpenFileCount(), 0u);
    EXPECT_EQ(platform.MessageWindowCount(), 0u);
    // Compared with zero and not with an earlier count, because with the manager gone no event at
    // all may remain.
    EXPECT_EQ(platform.OpenEventCount(), 0u);
}

} // namespace
