// The USB port: connection and disconnection, sending with sequence numbers and completions, received
// frames and the errors of rejected ones, locked devices, and the port's texts.
#include "support/TransportFixture.h"

#include "brok/USB/WriteSequence.h"
#include "platform/MakerDriver.h"
#include "platform/SystemError.h"
#include "tarn/Protocol/Ctrl/CtrlMessages.h"

namespace {

using namespace BrokTest;
using Brok::Port::EVT_PORT_ACCESS_DENIED;
using Brok::Port::EVT_PORT_CONNECTED;
using Brok::Port::EVT_PORT_DISCONNECTED;
using Brok::Port::EVT_PORT_ERROR;
using Brok::USB::EVT_DEVICE_ADDED;
using Platform::Virtual::FaultRule;
using Platform::Virtual::VirtualCall;
using Platform::Virtual::VirtualDeviceConfig;
using Platform::Virtual::VirtualDriver;

// The factory stands ready in SetUp, but the port is left to the tests, because the order of
// plugging and MakePort decides the path: a port made first waits and is opened by the
// announcement, a port made second opens the free device within the call. Events to the window are
// queued, so a call's direct effects are checked at once and the rest after the loop has run in
// WaitForEvents or RunUntil. The two recording protocols show what the port passes on to them.
class PortUSB : public CTransportTest {
protected:
    void SetUp() override {
        // The write counter is reached through a free function and belongs to neither port nor
        // factory. Restarting it lets a test expect 0 for its first send, whatever ran before.
        Brok::USB::RestartWriteSequence(0);
        MakeFactory();
    }
    void TearDown() override {
        control.reset();
        display.reset();
        CTransportTest::TearDown();
    }
    // Call this after MakePort, since both protocols take the port's pointer and register with it.
    // The second argument is the number that frames carry: MakeFrame(7, ...) is for control,
    // MakeFrame(6, ...) for display.
    void MakeProtocols() {
        control = std::make_unique<CRecordingProtocol>(port.get(), 7);
        display = std::make_unique<CRecordingProtocol>(port.get(), 6);
        port->RegisterProtocol(control.get());
        port->RegisterProtocol(display.get());
    }
    bool Connected(std::size_t times = 1) { return WaitForEvents(EVT_PORT_CONNECTED, times); }

    std::unique_ptr<CRecordingProtocol> control;
    std::unique_ptr<CRecordingProtocol> display;
};

TEST_F(PortUSB, AWaitingPortOpensTheInstrumentWhenItIsAnnounced) {
    MakePort();
    MakeProtocols();
    EXPECT_FALSE(port->IsConnected());
    EXPECT_EQ(port->GetMaxMessageSize(), 0u);
    EXPECT_EQ(port->GetDeviceInfo().productId, 0xFFFF) << "no instrument: an info with every default";
    EXPECT_EQ(control->opens, 0);
    KestoSim::Settings settings;
    settings.identity.maxMessageSize = 40000;
    PlugKesto(DevicePath(L"1"), settings);
    ASSERT_TRUE(Connected());
    EXPECT_EQ(window.Last(EVT_PORT_CONNECTED).text, "Velmar Kesto 4");
    EXPECT_TRUE(port->IsConnected());
    EXPECT_EQ(port->GetMaxMessageSize(), 40000u);
    EXPECT_EQ(control->opens, 1);
    EXPECT_EQ(display->opens, 1);
    EXPECT_EQ(window.Count(EVT_DEVICE_ADDED), 0u) << "the waiting stream took the announcement";
}

TEST_F(PortUSB, APortMadeWhileAMatchingDeviceIsFreeOpensItAtOnce) {
    PlugKesto(DevicePath(L"1"));
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 1)) << "nobody waits, so the window hears of it";
    // The open happens inside MakePort, but its connected event stays queued until the loop runs.
    // MakeProtocols has to come in between: control is told once on registering and once more when
    // the queued event is handled, which gives 1 and then 2 opens.
    MakePort();
    EXPECT_TRUE(port->IsConnected());
    EXPECT_EQ(port->GetMaxMessageSize(), 49152u);
    MakeProtocols();
    EXPECT_EQ(control->opens, 1) << "a protocol registering while the device is open is told at once";
    ASSERT_TRUE(Connected());
    EXPECT_EQ(control->opens, 2) << "the queued open notification reaches it again";
}

TEST_F(PortUSB, ALargestFrameOutsideTheTransportsBoundsIsNotPassedOn) {
    PlugKesto(DevicePath(L"1"));
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 1));
    // Discovery refuses such a device; an info that holds one all the same must not size a buffer.
    Manager().GetDeviceInfo(0)->maxMessageSize = 0xFFFFFFFFu;
    MakePort();
    ASSERT_TRUE(port->IsConnected());
    EXPECT_EQ(port->GetMaxMessageSize(), 0u);
}

// Both protocols draw from one counter: control gets 0, display 1 and 2, control 3. The two sent
// lists show that a completion goes to the protocol that made the write.
TEST_F(PortUSB, SendsAreNumberedAndOnlyProtocolsStillRegisteredHearOfTheirCompletion) {
    auto device = PlugScripted(DevicePath(L"1"));
    MakePort();
    MakeProtocols();
    ASSERT_TRUE(Connected());
    EXPECT_EQ(control->SendFrame(MakeFrame(7, 0, 0)), 0);
    EXPECT_EQ(display->SendFrame(MakeFrame(6, 1, 0)), 1);
    ASSERT_TRUE(loop.RunUntil([&] { return control->sent.size() == 1 && display->sent.size() == 1; }));
    EXPECT_EQ(control->sent, std::vector<int>{0});
    EXPECT_EQ(display->sent, std::vector<int>{1});

    EXPECT_EQ(display->SendFrame(MakeFrame(6, 1, 2)), 2);
    // The loop has not run since write 2 was sent, so its completion is still to be delivered when
    // display leaves. The write itself is not withdrawn: the device ends with 4 frames received,
    // while display's list stays at write 1.
    port->UnregisterProtocol(display.get());
    EXPECT_EQ(control->SendFrame(MakeFrame(7, 0, 2)), 3);
    ASSERT_TRUE(loop.RunUntil([&] { return control->sent.size() == 2; }));
    loop.RunFor(std::chrono::milliseconds(20));
    EXPECT_EQ(control->sent, (std::vector<int>{0, 3}));
    EXPECT_EQ(display->sent, std::vector<int>{1}) << "no OnSent after unregistering";
    EXPECT_EQ(device->ReceivedCount(), 4u);
}

TEST_F(PortUSB, ReceivedFramesReachTheProtocolTheyName) {
    auto device = PlugScripted(DevicePath(L"1"));
    MakePort();
    MakeProtocols();
    ASSERT_TRUE(Connected());
    device->SetReply(MakeFrame(7, 0, 1, {0, 0, 0, 144, 0, 0, 0, 245}));
    control->SendFrame(MakeFrame(7, 0, 0));
    ASSERT_TRUE(loop.RunUntil([&] { return control->received.size() == 1; }));
    EXPECT_EQ(control->received[0].messageId, 1u);
    EXPECT_EQ(control->received[0].payloadLength, 8u);
    EXPECT_TRUE(display->received.empty());
    EXPECT_TRUE(control->errors.empty());
}

TEST_F(PortUSB, RejectedFramesGiveTheMessageLayersErrorToEveryProtocolAndNoHandlerRuns) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
        std::uint32_t code;
        const char* text;
    };
    // A frame without payload is 18 bytes long and states this in its first four bytes, high byte
    // first, so byte 3 is 18 and writing 19 contradicts the size. Byte 17 is the last of the
    // checksum; flipping a bit there leaves the length right, so the checksum is what fails.
    std::vector<std::uint8_t> wrongLength = MakeFrame(7, 0, 0);
    wrongLength[3] = 19;
    std::vector<std::uint8_t> badChecksum = MakeFrame(7, 0, 0);
    badChecksum[17] ^= 0x01;
    // The four-byte frame states its own length correctly and is refused for being shorter than a
    // header. The frame for protocol 16 is well formed and fails on its number alone.
    const Case cases[] = {
        {"length field differs", wrongLength, 3, "Buffer size error"},
        {"shorter than a header", {0, 0, 0, 4}, 3, "Buffer size error"},
        {"checksum", badChecksum, 2, "Message CRC error"},
        {"protocol 16", MakeFrame(16, 0, 0), 4, "Unknown protocol"},
    };
    auto device = PlugScripted(DevicePath(L"1"));
    MakePort();
    MakeProtocols();
    ASSERT_TRUE(Connected());
    std::size_t errors = 0;
    for (const Case& c : cases) {
        platform.Locked([&] { device->SendNow(c.frame); });
        ++errors;
        ASSERT_TRUE(WaitForEvents(EVT_PORT_ERROR, errors)) << c.name;
        EXPECT_EQ(window.Last(EVT_PORT_ERROR).text, c.text) << c.name;
        ASSERT_EQ(control->errors.size(), errors) << c.name;
        EXPECT_EQ(control->errors.back().code, c.code) << c.name;
        EXPECT_EQ(control->errors.back().detail, 0u) << c.name;
        EXPECT_EQ(display->errors.size(), errors) << c.name;
    }
    EXPECT_TRUE(control->received.empty());
    // Protocol 5 is an acceptable number with nobody registered, unlike 16 above. A dropped frame
    // gives nothing to wait for, so one for control follows it on the same pipe: once that is in,
    // the first has been dealt with and the error count can be compared.
    platform.Locked([&] { device->SendNow(MakeFrame(5, 0, 0)); });
    platform.Locked([&] { device->SendNow(MakeFrame(7, 0, 9)); });
    ASSERT_TRUE(loop.RunUntil([&] { return control->received.size() == 1; }));
    EXPECT_EQ(window.Count(EVT_PORT_ERROR), errors) << "a frame for an empty slot is dropped silently";
}

TEST_F(PortUSB, ThePortsErrorTextsComeFromTheUsbResults) {
    MakePort();
    struct Case {
        Tarn::Port::PortError error;
        const char* text;
    };
    // The port's codes for USB results are the result plus 12: a busy device is result 2 and
    // becomes 14, a failed read 7 becomes 19, a failed write 8 becomes 20. The second number
    // supplies the system text after the colon, and 0 is put into words there too. Code 14 has a
    // text with nothing appended.
    const Case cases[] = {
        {{20, 0}, "Bulk pipe write failed: The operation succeeded."},
        {{45, 0}, "Unknown result"},
        {{0, 0}, "Success"},
        {{13, 2}, "Unable to open device: The device or file was not found."},
        {{14, 0}, "Device already opened by another application"},
        {{19, 31}, "Bulk pipe read failed: The device is not working."},
        {{44, 0}, "Unknown result"},
        {{12, 0}, "Unknown result"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(port->GetPortErrorText(c.error), c.text) << c.error.code;
    }
    EXPECT_EQ(port->GetErrorText({3, 0}), "Buffer size error");
    EXPECT_EQ(port->GetErrorText({8, 0}), "Unknown result") << "codes 8 to 12 are the port's to name";
}

TEST_F(PortUSB, ASendWithoutAnInstrumentFailsAsAWriteFailure) {
    MakePort();
    MakeProtocols();
    EXPECT_EQ(control->SendFrame(MakeFrame(7, 0, 0)), -1);
    ASSERT_EQ(control->errors.size(), 1u);
    EXPECT_EQ(control->errors[0].code, 20u);
    EXPECT_EQ(control->errors[0].detail, Platform::kErrorDeviceNotConnected);
    ASSERT_TRUE(WaitForEvents(EVT_PORT_ERROR, 1));
    EXPECT_EQ(window.Last(EVT_PORT_ERROR).text, "Bulk pipe write failed: The device is not connected.");
}

TEST_F(PortUSB, AFailedWriteIsReportedThroughItsCompletion) {
    PlugScripted(DevicePath(L"1"));
    MakePort();
    MakeProtocols();
    ASSERT_TRUE(Connected());
    // The last field limits the rule to one call. It fails the completion and not the start of the
    // write, so SendFrame still hands out number 0, and the failure arrives later as an error in
    // place of OnSent.
    platform.Faults().Add(
        FaultRule{VirtualCall::CompleteWrite, Platform::kErrorGenFailure, std::nullopt, 0, 1});
    EXPECT_EQ(control->SendFrame(MakeFrame(7, 0, 0)), 0);
    ASSERT_TRUE(WaitForEvents(EVT_PORT_ERROR, 1));
    EXPECT_EQ(window.Last(EVT_PORT_ERROR).text, "Bulk pipe write failed: The device is not working.");
    ASSERT_EQ(control->errors.size(), 1u);
    EXPECT_EQ(control->errors[0].code, 20u);
    EXPECT_TRUE(control->sent.empty());
}

// On a real kernel a cable pulled in the middle of an update fails the next write with "not connected"
// before the system has announced the departure. The departure is the report: an error before it
// would end the update with a write failure instead of the lost contact.
struct GoneWriteCase {
    const char* name;
    VirtualCall call; // the write refused at its start, or failed in its completion
};

class PortUSBGoneWrite : public PortUSB, public ::testing::WithParamInterface<GoneWriteCase> {};

TEST_P(PortUSBGoneWrite, AWriteThatFindsTheInstrumentGoneIsLeftToItsDeparture) {
    PlugScripted(DevicePath(L"1"));
    MakePort();
    MakeProtocols();
    ASSERT_TRUE(Connected());
    platform.Faults().Add(FaultRule{GetParam().call, Platform::kErrorDeviceNotConnected, std::nullopt, 0, 1});
    control->SendFrame(MakeFrame(7, 0, 0));
    platform.Unplug(DevicePath(L"1"));
    ASSERT_TRUE(WaitForEvents(EVT_PORT_DISCONNECTED, 1));
    EXPECT_TRUE(control->errors.empty()) << "the protocols heard of an error before the departure";
    EXPECT_EQ(window.Count(EVT_PORT_ERROR), 0u);
    EXPECT_EQ(control->closes, 1);
    EXPECT_EQ(control->SendFrame(MakeFrame(7, 0, 0)), -1) << "a write without a device is still refused";
    ASSERT_EQ(control->errors.size(), 1u);
    EXPECT_EQ(control->errors[0].detail, Platform::kErrorDeviceNotConnected);
}

INSTANTIATE_TEST_SUITE_P(
    StartOrCompletion, PortUSBGoneWrite,
    ::testing::Values(GoneWriteCase{"RefusedAtItsStart", VirtualCall::WinUsbWritePipe},
                      GoneWriteCase{"FailedInItsCompletion", VirtualCall::CompleteWrite}),
    [](const ::testing::TestParamInfo<GoneWriteCase>& param) { return param.param.name; });

TEST_F(PortUSB, UnpluggingClosesTheProtocolsAndTheInstrumentIsTakenAgainWhenItReturns) {
    auto device = PlugKesto(DevicePath(L"1"));
    MakePort();
    MakeProtocols();
    ASSERT_TRUE(Connected());
    // The device pointer is kept so that the same instrument can be plugged in again below. Losing
    // it empties the stream's slot but leaves the stream waiting, which is why the return needs no
    // new port.
    platform.Unplug(DevicePath(L"1"));
    ASSERT_TRUE(WaitForEvents(EVT_PORT_DISCONNECTED, 1));
    EXPECT_EQ(window.Last(EVT_PORT_DISCONNECTED).text, "");
    EXPECT_EQ(control->closes, 1);
    EXPECT_FALSE(port->IsConnected());
    EXPECT_EQ(port->GetStream()->GetSlot(), Brok::USB::kNoSlot);
    EXPECT_EQ(control->SendFrame(MakeFrame(7, 0, 0)), -1) << "a write without a device is refused";

    platform.Plug(DevicePath(L"1"), device);
    ASSERT_TRUE(Connected(2));
    EXPECT_EQ(control->opens, 2);
    EXPECT_EQ(window.Count(EVT_PORT_DISCONNECTED), 1u) << "the stream reports the loss once";
}

TEST_F(PortUSB, CloseDeviceClosesTheProtocolsFirstAndKeepsTheSlot) {
    PlugScripted(DevicePath(L"1"));
    MakePort();
    MakeProtocols();
    ASSERT_TRUE(Connected());
    const int slot = port->GetStream()->GetSlot();
    // Nothing is waited for here: control is closed and the device released when CloseDevice
    // returns. Unlike after an unplug, the stream keeps its slot number.
    port->CloseDevice();
    EXPECT_EQ(control->closes, 1);
    EXPECT_FALSE(port->IsConnected());
    EXPECT_EQ(port->GetStream()->GetSlot(), slot);
    EXPECT_FALSE(platform.IsOpen(DevicePath(L"1")));
}

TEST_F(PortUSB, ARebootingInstrumentLeavesAndReturnsOnTheSamePathRunningTheRequestedImage) {
    PlugKesto(DevicePath(L"1"));
    MakePort();
    MakeProtocols();
    ASSERT_TRUE(Connected());
    EXPECT_EQ(port->GetDeviceInfo().imageType, 0);
    Tarn::Protocol::Ctrl::CReqReboot reboot(control.get());
    reboot.imageType = Tarn::Protocol::Ctrl::kImageUpdate;
    std::uint8_t buffer[64];
    Tarn::CBitStreamO out(buffer, sizeof buffer * 8);
    ASSERT_GT(reboot.Encode(out), 0u);
    ASSERT_GE(control->Send(out), 0);
    ASSERT_TRUE(WaitForEvents(EVT_PORT_DISCONNECTED, 1));
    ASSERT_TRUE(Connected(2));
    EXPECT_EQ(port->GetDeviceInfo().imageType, 4);
    EXPECT_EQ(control->closes, 1);
    EXPECT_EQ(control->opens, 2);
}

TEST_F(PortUSB, ALockedInstrumentIsRetriedOnceAfter500MsThenAccessIsDenied) {
    PlugScripted(DevicePath(L"1"));
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 1));
    platform.SetLocked(DevicePath(L"1"), true);
    // The clock is read before the port is made, so the measured span contains the whole retry
    // delay and cannot come out short of 500 ms.
    const auto made = std::chrono::steady_clock::now();
    MakePort();
    EXPECT_FALSE(port->IsConnected());
    ASSERT_TRUE(WaitForEvents(EVT_PORT_ERROR, 1));
    EXPECT_EQ(window.Last(EVT_PORT_ERROR).text, "Device already opened by another application");
    ASSERT_TRUE(WaitForEvents(EVT_PORT_ACCESS_DENIED, 1));
    EXPECT_GE(std::chrono::steady_clock::now() - made, std::chrono::milliseconds(500));
    EXPECT_EQ(window.Last(EVT_PORT_ACCESS_DENIED).text, "Access denied");
    EXPECT_EQ(window.Last(EVT_PORT_ACCESS_DENIED).slot, 0);
    EXPECT_EQ(port->GetLastBusySlot(), 0);
    EXPECT_EQ(window.Count(Brok::USB::EVT_DEVICE_BUSY), 0u) << "the port took the busy report";
    loop.RunFor(std::chrono::milliseconds(700));
    EXPECT_EQ(window.Count(EVT_PORT_ACCESS_DENIED), 1u) << "one retry per busy report";
}

TEST_F(PortUSB, AnInstrumentLockedWhenItArrivesIsReportedAfterTheRetry) {
    MakePort();
    // The loop does not run between plugging and locking, so the lock is in place before the
    // arrival is handled, and it is the identification that gets refused, not an open by the port.
    PlugScripted(DevicePath(L"1"));
    platform.SetLocked(DevicePath(L"1"), true);
    ASSERT_TRUE(WaitForEvents(EVT_PORT_ACCESS_DENIED, 1));
    EXPECT_EQ(window.Last(EVT_PORT_ACCESS_DENIED).slot, 0);
    EXPECT_FALSE(port->IsConnected());
}

struct BusyRetryCase {
    const char* name;
    bool lockedOnArrival; // else locked when the port opens it
    bool releasedBeforeRetry;
};

// The retry tries the device as it is then: one let go by the other program is opened (and first
// identified, when its identification was refused), one still held gives the warning once.
TEST_F(PortUSB, TheBusyRetryOpensAnInstrumentReleasedMeanwhileAndWarnsOnceOtherwise) {
    const BusyRetryCase cases[] = {
        {"locked at open, released", false, true},
        {"locked at open, still locked", false, false},
        {"locked on arrival, released", true, true},
        {"locked on arrival, still locked", true, false},
    };
    for (const BusyRetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = DevicePath(c.lockedOnArrival ? L"arrival" : L"open");
        // The old port goes first, or its waiting stream would take the next announcement and the
        // window would not see the device added. Clearing the record starts the counts at 0 again,
        // so each case can wait for a first event. No protocols are made in this test, so none is
        // left pointing at the old port.
        port.reset();
        window.Clear();
        if (c.lockedOnArrival) {
            MakePort();
            PlugScripted(path);
            platform.SetLocked(path, true);
        } else {
            PlugScripted(path);
            ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 1));
            platform.SetLocked(path, true);
            MakePort();
        }
        // The running timer is the sign that the port has handled the refusal; unlocking earlier
        // could let the first attempt succeed.
        ASSERT_TRUE(loop.RunUntil([&] { return port->GetRetryTimer().IsRunning(); }));
        if (c.releasedBeforeRetry) {
            platform.SetLocked(path, false);
        }
        // Notify runs the retry now instead of after 500 ms. The timer is stopped first so that it
        // does not also expire by itself and add a second attempt.
        port->GetRetryTimer().Stop();
        port->GetRetryTimer().Notify();
        if (c.releasedBeforeRetry) {
            ASSERT_TRUE(Connected());
            EXPECT_TRUE(port->IsConnected());
        } else {
            ASSERT_TRUE(WaitForEvents(EVT_PORT_ACCESS_DENIED, 1));
        }
        // Whatever the retry's own attempt reported has been handled by now.
        loop.RunFor(std::chrono::milliseconds(50));
        EXPECT_EQ(window.Count(EVT_PORT_ACCESS_DENIED), c.releasedBeforeRetry ? 0u : 1u);
        EXPECT_FALSE(port->GetRetryTimer().IsRunning()) << "one retry per refusal";
        EXPECT_EQ(port->IsConnected(), c.releasedBeforeRetry);
        platform.Unplug(path);
        ASSERT_TRUE(WaitForEvents(Brok::USB::EVT_DEVICE_REMOVED, 1));
    }
}

// The retry hides the busy report that its own attempt causes; what it hid is settled within the round,
// so one port on one manager answers every later round of lock, retry and release as it did the first:
// one retry, one warning, and the instrument taken once it has been let go.
TEST_F(PortUSB, EveryRoundOfLockRetryAndReleaseOnOnePortBehavesLikeTheFirst) {
    MakePort();
    const std::wstring path = DevicePath(L"1");
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        window.Clear();
        // Another program takes the instrument between its identification and the port's open, and still
        // holds it when the retry tries again.
        FaultRule held;
        held.call = VirtualCall::OpenDeviceFile;
        held.error = Platform::kErrorAccessDenied;
        held.skip = 1;
        held.times = 2;
        platform.Faults().Add(held);
        PlugScripted(path);
        ASSERT_TRUE(loop.RunUntil([&] { return port->GetRetryTimer().IsRunning(); }));
        EXPECT_EQ(port->GetLastBusySlot(), 0);
        port->GetRetryTimer().Stop();
        port->GetRetryTimer().Notify();
        ASSERT_TRUE(WaitForEvents(EVT_PORT_ACCESS_DENIED, 1));
        // Whatever the retry's own attempt reported has been handled by now.
        loop.RunFor(std::chrono::milliseconds(50));
        EXPECT_EQ(window.Count(EVT_PORT_ACCESS_DENIED), 1u);
        EXPECT_EQ(window.Count(Brok::USB::EVT_DEVICE_BUSY), 0u) << "the port took every busy report";
        EXPECT_FALSE(port->GetRetryTimer().IsRunning());
        EXPECT_FALSE(port->IsConnected());

        // The other program has let go; the instrument is plugged in again and taken.
        platform.Unplug(path);
        ASSERT_TRUE(WaitForEvents(Brok::USB::EVT_DEVICE_REMOVED, 1));
        PlugScripted(path);
        ASSERT_TRUE(Connected());
        platform.Unplug(path);
        ASSERT_TRUE(WaitForEvents(EVT_PORT_DISCONNECTED, 1));
        EXPECT_EQ(window.Count(EVT_PORT_ACCESS_DENIED), 1u);
    }
}

TEST_F(PortUSB, APassivePortReportsALockedInstrumentAtOnceAndNeverOpensOne) {
    MakePort(true);
    EXPECT_EQ(port->GetStream(), nullptr) << "nothing was free, and a passive port does not wait";
    PlugScripted(DevicePath(L"1"));
    platform.SetLocked(DevicePath(L"1"), true);
    ASSERT_TRUE(WaitForEvents(EVT_PORT_ACCESS_DENIED, 1));
    EXPECT_EQ(window.Last(EVT_PORT_ACCESS_DENIED).slot, 0);
    EXPECT_FALSE(port->GetRetryTimer().IsRunning()) << "reported at once, without a retry";

    platform.Unplug(DevicePath(L"1"));
    // The second path was not locked, so the port's passive mode is what keeps it from being
    // opened; the announcement goes to the window instead.
    PlugScripted(DevicePath(L"2"));
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 1));
    EXPECT_FALSE(port->IsConnected());
}

TEST_F(PortUSB, ABusyReportForAnotherDevicePassesByAnOpenPort) {
    PlugScripted(DevicePath(L"1"));
    MakePort();
    ASSERT_TRUE(Connected());
    // The event is made by hand for slot 5, which is not the port's. The port leaves it to the
    // window, starts no timer and still has -1 as its last busy slot.
    Brok::USB::CEvent busy(Brok::USB::EVT_DEVICE_BUSY, 5, factory.get());
    factory->PostEvent(busy);
    ASSERT_TRUE(WaitForEvents(Brok::USB::EVT_DEVICE_BUSY, 1));
    EXPECT_EQ(window.Last(Brok::USB::EVT_DEVICE_BUSY).slot, 5);
    EXPECT_FALSE(port->GetRetryTimer().IsRunning());
    EXPECT_EQ(port->GetLastBusySlot(), -1);
}

class PortUSBMakersDriver : public PortUSB {};

TEST_F(PortUSBMakersDriver, DriverFailuresBecomePortErrors) {
    VirtualDeviceConfig config;
    config.driver = VirtualDriver::Maker;
    auto device = PlugScripted(DevicePath(L"1"), ScriptedIdentity(), config);
    MakePort();
    MakeProtocols();
    ASSERT_TRUE(Connected());

    // The third field narrows the rule to the control code for event packets, so other
    // DeviceIoControl calls go through. A failed event read is USB result 9 and so port error 21.
    // It does not end the bulk reading: the failed frame read below is still reported, as 7 plus
    // 12.
    platform.Faults().Add(FaultRule{VirtualCall::DeviceIoControl, Platform::kErrorGenFailure,
                                    Platform::kIoctlReadEventPacket, 0, 1});
    platform.Locked([&] { device->InterruptNow({1}); });
    ASSERT_TRUE(WaitForEvents(EVT_PORT_ERROR, 1));
    EXPECT_EQ(control->errors.back().code, 21u);
    EXPECT_EQ(window.Last(EVT_PORT_ERROR).text, "Interrupt pipe read failed: The device is not working.");

    platform.Faults().Add(
        FaultRule{VirtualCall::CompleteRead, Platform::kErrorGenFailure, std::nullopt, 0, 1});
    platform.Locked([&] { device->SendNow(MakeFrame(7, 0, 1)); });
    ASSERT_TRUE(WaitForEvents(EVT_PORT_ERROR, 2));
    EXPECT_EQ(control->errors.back().code, 19u);
    EXPECT_EQ(control->errors.back().detail, Platform::kErrorGenFailure);
    EXPECT_TRUE(control->received.empty());
}

TEST_F(PortUSB, ADisabledStreamIgnoresAnnouncementsButStillReportsItsDevice) {
    MakePort();
    port->GetStream()->SetEnabled(false);
    PlugScripted(DevicePath(L"1"));
    ASSERT_TRUE(loop.RunUntil([&] { return Manager().HasDevice(0); }));
    loop.RunFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(port->IsConnected());
    EXPECT_EQ(window.Count(EVT_DEVICE_ADDED), 0u) << "the disabled stream consumed the announcement";
    // The first announcement has been used up by now, so the device is unplugged and plugged in
    // again to give the enabled stream a new one.
    port->GetStream()->SetEnabled(true);
    platform.Unplug(DevicePath(L"1"));
    ASSERT_TRUE(WaitForEvents(Brok::USB::EVT_DEVICE_REMOVED, 1));
    PlugScripted(DevicePath(L"1"));
    ASSERT_TRUE(Connected());
}

// A tap that notes what the port hands it, in order.
class CNotingTap : public Brok::Port::IFrameTap {
public:
    void OnFrameSent(int sequence, const std::uint8_t* data, std::size_t size) override {
        seen.push_back("sent " + std::to_string(sequence) + " " + std::to_string(size));
        sentFrames.emplace_back(data, data + size);
    }
    void OnSendDone(int sequence, const Brok::USB::USBResult& result, std::uint64_t bytes) override {
        seen.push_back("done " + std::to_string(sequence) + " " + std::to_string(result.code) + " " +
                       std::to_string(bytes));
    }
    void OnFrameReceived(const Brok::USB::USBResult& result, const std::uint8_t*, std::size_t size) override {
        seen.push_back("received " + std::to_string(result.code) + " " + std::to_string(size));
    }
    void OnEventData(const Brok::USB::USBResult& result, const std::uint8_t*, std::size_t size) override {
        seen.push_back("event " + std::to_string(result.code) + " " + std::to_string(size));
    }
    std::vector<std::string> seen;
    std::vector<std::vector<std::uint8_t>> sentFrames;
};

TEST_F(PortUSB, ATapSeesEverySendWithItsEndEveryReceivedFrameAndEveryEventPacket) {
    auto device = PlugScripted(DevicePath(L"1"));
    MakePort();
    MakeProtocols();
    ASSERT_TRUE(Connected());
    CNotingTap tap;
    port->SetFrameTap(&tap);
    device->SetReply(MakeFrame(7, 0, 1, {1, 2}));
    const std::vector<std::uint8_t> query = MakeFrame(7, 0, 0);
    EXPECT_EQ(control->SendFrame(query), 0);
    ASSERT_TRUE(loop.RunUntil([&] { return control->received.size() == 1 && control->sent.size() == 1; }));
    platform.Locked([&] { device->InterruptNow({9, 8, 7}); });
    ASSERT_TRUE(loop.RunUntil([&] { return tap.seen.size() == 4; }));
    // A received frame that the port rejects is seen all the same: the capture shows what came.
    platform.Locked([&] { device->SendNow({0, 0, 0, 5}); });
    ASSERT_TRUE(WaitForEvents(EVT_PORT_ERROR, 1));
    port->SetFrameTap(nullptr);
    EXPECT_EQ(control->SendFrame(query), 1);
    ASSERT_TRUE(loop.RunUntil([&] { return control->sent.size() == 2; }));
    const std::vector<std::string> expected = {"sent 0 18", "done 0 0 18", "received 0 20", "event 0 3",
                                               "received 0 4"};
    // The reply may arrive before the send's end is heard; every other order is fixed.
    std::vector<std::string> seen = tap.seen;
    if (seen.size() >= 3 && seen[1].rfind("received", 0) == 0) {
        std::swap(seen[1], seen[2]);
    }
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(tap.sentFrames.size(), 1u) << "nothing after the tap was taken away";
    EXPECT_EQ(tap.sentFrames[0], query);
}

} // namespace
