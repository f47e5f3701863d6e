// The linux backend against emulated devices, in what is its own: the instrument model for
// identification and paths, a small echo device for the pipes. The clauses every backend meets are
// tested by the contract suite (LibusbUsbContract_test.cpp).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EchoFunction.h"
#include "EmulationSupport.h"
#include "InstrumentFunction.h"
#include "UsbfsEmulator.h"
#include "platform/MakerIds.h"
#include "platform/SystemError.h"
#include "platform/UsbInterfaceClasses.h"
#include "platform/linux/LibusbUsbPlatform.h"

namespace UsbEmulation {
namespace {

using Platform::EventHandle;
using Platform::FileHandle;
using Platform::Overlapped;
using Platform::WinUsbHandle;

// Bit 7 of an endpoint address marks the device-to-host direction, so 0x81 and 0x01 are two
// separate pipes. The three values equal the endpoint defaults in DeviceIdentity.
constexpr std::uint8_t kBulkIn = 0x81;
constexpr std::uint8_t kBulkOut = 0x01;
constexpr std::uint8_t kInterruptIn = 0x82;
// 49152 is 96 full packets of 512 bytes, so a read of this size ends on a packet boundary.
constexpr std::uint32_t kReadCapacity = 49152;
constexpr std::uint32_t kWaitMs = 10000;
// Paths name the bus and port, not the device address, so they stay valid across a replug. The
// instrument is given port 2 in SetUp, hence 1-2.
const std::wstring kInstrumentPath = L"usb:1-2";
const std::wstring kEchoPath = L"usb:1-3";

// Collects what the backend posts. Writing, counting and copying all go through the waiter's
// Notify, so a test thread and a backend thread never touch the vector at the same time, and a
// pending WaitFor looks again after each message.
class CTestSink : public Platform::IWindowMessageSink {
public:
    explicit CTestSink(CWaiter& waiter) : m_waiter(waiter) {}
    bool Enqueue(const Platform::WindowMessage& message) override {
        m_waiter.Notify([&] { messages.push_back(message); });
        return true;
    }
    // Counts only device-change messages, whereas messages.size() in a WaitFor condition counts
    // whatever arrived.
    std::size_t DeviceChanges() {
        std::size_t count = 0;
        m_waiter.Notify([&] {
            count =
                static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [](const auto& m) {
                    return m.message == Platform::kMessageDeviceChange;
                }));
        });
        return count;
    }
    // Returns a copy, so the caller can inspect it without the lock while more messages arrive.
    std::vector<Platform::WindowMessage> Messages() {
        std::vector<Platform::WindowMessage> copy;
        m_waiter.Notify([&] { copy = messages; });
        return copy;
    }
    // Written by Enqueue on any thread; read under the waiter's lock (WaitFor, Messages).
    std::vector<Platform::WindowMessage> messages;

private:
    // Held by reference: the waiter must outlive the sink, which the fixture ensures by declaring
    // m_waiter before m_sink.
    CWaiter& m_waiter;
};

// Emulator and devices exist before the backend and go after it. The backend itself is built on
// first use, so that a test can choose its options or change the bus beforehand.
class LibusbUsbPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        VK_REQUIRE_EMULATION();
        m_emulator = std::make_unique<CUsbfsEmulator>();
        // The emulator owns the devices through pointers, so these addresses stay valid when a
        // test adds more devices, until the emulator is destroyed.
        m_instrument = &m_emulator->AddDevice(m_instrumentFunction.Identity(2), m_instrumentFunction);
        m_echo = &m_emulator->AddDevice(EchoIdentity(), m_echoFunction);
        m_instrument->Plug();
        m_echo->Plug();
    }
    // GoogleTest runs this even when SetUp stopped early, and one test destroys the platform
    // itself, so each step accepts that its object is absent.
    void TearDown() override {
        if (m_platform && m_window != Platform::WindowHandle::Invalid)
            m_platform->Notifications().DestroyMessageWindow(m_window);
        // Closing the platform completes what is still in flight, into the records: they go after it.
        m_platform.reset();
        for (Overlapped* record : m_records)
            delete record;
        // Last, because the backend's libusb context uses the emulated bus until the platform is
        // closed.
        m_emulator.reset();
    }

    // The options count only in the call that builds the backend; later calls return the existing
    // one and ignore them. Open, Present, Record and Sink all call this, so a test with options of
    // its own must call Backend(options) before any of them.
    Platform::Linux::CLibusbUsbPlatform& Backend(const Platform::Linux::LibusbOptions& options = {}) {
        if (!m_platform)
            m_platform = std::make_unique<Platform::Linux::CLibusbUsbPlatform>(options);
        return *m_platform;
    }

    // Takes a new interface set on each call, walks it until EnumInterface no longer succeeds, and
    // destroys it. A call is therefore a real enumeration, which matters where the backend shows a
    // departure only once.
    std::vector<std::wstring>
    Present(const Platform::Guid& interfaceClass = Platform::kWinUsbInterfaceClass) {
        auto& interfaces = Backend().DeviceInterfaces();
        Platform::InterfaceSetHandle set{};
        // EXPECT rather than ASSERT, because a fatal assertion can be used only in a function that
        // returns void. The same goes for the other helpers that return a value.
        EXPECT_EQ(interfaces.GetPresentInterfaces(interfaceClass, &set), Platform::kErrorSuccess);
        std::vector<std::wstring> paths;
        for (std::uint32_t i = 0; interfaces.EnumInterface(set, i) == Platform::kErrorSuccess; ++i) {
            // The first call has no buffer and only asks for the size; the second fills a buffer
            // of exactly that size.
            std::size_t required = 0;
            EXPECT_EQ(interfaces.GetInterfacePath(set, i, nullptr, 0, &required),
                      Platform::kErrorInsufficientBuffer);
            std::wstring path(required, L'\0');
            EXPECT_EQ(interfaces.GetInterfacePath(set, i, path.data(), required, &required),
                      Platform::kErrorSuccess);
            // The reported size includes the terminating zero: "usb:1-2" has 7 characters and
            // needs 8, so the string is cut back to 7 to compare equal.
            path.resize(required - 1);
            paths.push_back(path);
        }
        EXPECT_EQ(interfaces.DestroyInterfaceSet(set), Platform::kErrorSuccess);
        return paths;
    }

    // Opens path the way the transport does and starts the generic driver on it.
    WinUsbHandle Open(const std::wstring& path, FileHandle* fileOut = nullptr) {
        FileHandle file{};
        EXPECT_EQ(Backend().DeviceFiles().OpenDeviceFile(path, Platform::kAccessRead | Platform::kAccessWrite,
                                                         true, &file),
                  Platform::kErrorSuccess);
        WinUsbHandle handle{};
        EXPECT_EQ(Backend().WinUsb().Initialize(file, &handle), Platform::kErrorSuccess);
        if (fileOut != nullptr)
            *fileOut = file;
        return handle;
    }

    // A record stays at one address for as long as a transfer may write to it. That is why records
    // are allocated singly and the vector holds pointers: adding another record moves none of
    // them. TearDown deletes them.
    Overlapped& Record() {
        EventHandle event{};
        EXPECT_EQ(Backend().Sync().CreateEventObject(true, false, &event), Platform::kErrorSuccess);
        m_records.push_back(new Overlapped);
        m_records.back()->Reset(event);
        return *m_records.back();
    }

    bool Signalled(const Overlapped& record) {
        std::size_t index = 0;
        return Backend().Sync().WaitForAny(&record.event, 1, kWaitMs, &index) == Platform::kErrorSuccess;
    }

    // Creates the message window on the first call and reuses it afterwards. A test must call this
    // before it changes the bus, since the sink receives nothing until its window exists.
    CTestSink& Sink() {
        if (m_window == Platform::WindowHandle::Invalid) {
            EXPECT_EQ(Backend().Notifications().CreateMessageWindow(m_sink, &m_window),
                      Platform::kErrorSuccess);
        }
        return m_sink;
    }

    CInstrumentFunction m_instrumentFunction;
    CEchoFunction m_echoFunction;
    std::unique_ptr<CUsbfsEmulator> m_emulator;
    CEmulatedDevice* m_instrument = nullptr;
    CEmulatedDevice* m_echo = nullptr;
    std::unique_ptr<Platform::Linux::CLibusbUsbPlatform> m_platform;
    std::vector<Overlapped*> m_records;
    CWaiter m_waiter;
    CTestSink m_sink{m_waiter};
    Platform::WindowHandle m_window = Platform::WindowHandle::Invalid;
    // Bulk-out transfers the test has seen arrive so far, to compare with the device's counter,
    // which runs on and is not reset between writes.
    unsigned m_writes = 0;
};

// Both devices appear under the WinUSB class alone; the maker's own two classes are valid to ask
// for here but yield an empty set, not an error.
TEST_F(LibusbUsbPlatformTest, InstrumentInterfacesAreListedUnderTheWinUsbClassByPort) {
    EXPECT_EQ(Present(), (std::vector<std::wstring>{kInstrumentPath, kEchoPath}));
    EXPECT_TRUE(Present(Platform::kMakerControlInterfaceClass).empty());
    EXPECT_TRUE(Present(Platform::kMakerTraceInterfaceClass).empty());
}

// Each added device differs from the echo device in one identifying property: vendor, interface
// class or product. Each has its own port, so a wrongly listed one would show up as an extra path.
TEST_F(LibusbUsbPlatformTest, DevicesOfOtherMakersOrWithoutAVendorInterfaceAreNotListed) {
    CEchoFunction otherFunction;
    DeviceIdentity other = EchoIdentity();
    other.vendorId = 0x1234;
    other.port = 4;
    m_emulator->AddDevice(other, otherFunction).Plug();
    CEchoFunction classFunction;
    DeviceIdentity storage = EchoIdentity();
    storage.interfaceClass = 0x08;
    storage.port = 5;
    m_emulator->AddDevice(storage, classFunction).Plug();
    // Another product of the maker, vendor-specific too: the installed udev rule does not open it to the
    // user, and the tool cannot update it.
    CEchoFunction productFunction;
    DeviceIdentity otherProduct = EchoIdentity();
    otherProduct.productId = 0x7E57;
    otherProduct.port = 6;
    m_emulator->AddDevice(otherProduct, productFunction).Plug();
    EXPECT_EQ(Present(), (std::vector<std::wstring>{kInstrumentPath, kEchoPath}));
}

TEST_F(LibusbUsbPlatformTest, IdentificationReadsDescriptorsStringsAndVendorRequests) {
    WinUsbHandle handle = Open(kInstrumentPath);
    auto& winUsb = Backend().WinUsb();

    std::uint8_t descriptor[Platform::kUsbDeviceDescriptorLength] = {};
    std::uint32_t count = 0;
    ASSERT_EQ(winUsb.GetDescriptor(handle, Platform::kUsbDescriptorDevice, 0, 0, descriptor,
                                   sizeof descriptor, &count),
              Platform::kErrorSuccess);
    ASSERT_EQ(count, Platform::kUsbDeviceDescriptorLength);
    // Descriptor fields are little-endian: the vendor is in bytes 8 and 9, the product in 10 and
    // 11. Byte 15, used below, is the index of the product string.
    EXPECT_EQ(descriptor[8] | descriptor[9] << 8, Platform::kMakerVendorId);
    EXPECT_EQ(descriptor[10] | descriptor[11] << 8, Platform::kKesto4ProductId);

    std::uint8_t text[255] = {};
    ASSERT_EQ(winUsb.GetDescriptor(handle, Platform::kUsbDescriptorString, descriptor[15], 0x0409, text,
                                   sizeof text, &count),
              Platform::kErrorSuccess);
    // The first byte of a string descriptor is its own length, so it must agree with the count
    // transferred.
    ASSERT_EQ(count, text[0]);
    std::string product;
    // The text starts after the length and type bytes, in UTF-16LE. Taking the low byte of each
    // unit is enough for ASCII: 14 characters make 30 bytes, read at offsets 2 to 28.
    for (std::uint32_t i = 2; i + 1 < count; i += 2)
        product.push_back(static_cast<char>(text[i]));
    EXPECT_EQ(product, "Velmar Kesto 4");

    // Request, expected length and little-endian value, from the model's default settings.
    struct VendorCase {
        std::uint8_t request;
        std::uint16_t length;
        std::uint32_t value;
    } const cases[] = {{4, 2, 143}, {8, 4, 49152}, {2, 2, 0}, {3, 2, 0}, {1, 2, 3}, {0, 2, 1}};
    for (const VendorCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.request));
        // Zeroed for each case, so a two-byte answer leaves the upper bytes at 0 and one
        // expression decodes both lengths: 143 arrives as 8F 00, 49152 as 00 C0 00 00.
        std::uint8_t value[4] = {};
        // 0xC0 is a device-to-host vendor request addressed to the device. The length here, not
        // the larger buffer, sets how many bytes are expected back.
        const Platform::UsbSetupPacket setup{0xC0, c.request, 0, 0, c.length};
        ASSERT_EQ(winUsb.ControlTransfer(handle, setup, value, sizeof value, &count),
                  Platform::kErrorSuccess);
        ASSERT_EQ(count, c.length);
        EXPECT_EQ(static_cast<std::uint32_t>(value[0] | value[1] << 8 | value[2] << 16 | value[3] << 24),
                  c.value);
    }
    std::uint8_t value[2] = {};
    EXPECT_EQ(winUsb.ControlTransfer(handle, Platform::UsbSetupPacket{0xC0, 0x77, 0, 0, 2}, value, 2, &count),
              Platform::kErrorGenFailure)
        << "a stalled request";

    Platform::UsbInterfaceDescriptor itf;
    ASSERT_EQ(winUsb.QueryInterfaceSettings(handle, 0, &itf), Platform::kErrorSuccess);
    EXPECT_EQ(itf.interfaceClass, 0xFF);
    ASSERT_EQ(itf.endpointCount, 3);
    // The interface has one setting, so index 1 is the end of the list rather than a failure. Pipe
    // index 3 below ends its list the same way.
    EXPECT_EQ(winUsb.QueryInterfaceSettings(handle, 1, &itf), Platform::kErrorNoMoreItems);
    struct PipeCase {
        Platform::UsbPipeType type;
        std::uint8_t id;
        std::uint16_t packet;
    } const pipes[] = {{Platform::UsbPipeType::Bulk, kBulkIn, 512},
                       {Platform::UsbPipeType::Bulk, kBulkOut, 512},
                       {Platform::UsbPipeType::Interrupt, kInterruptIn, 16}};
    std::vector<std::uint8_t> seen;
    for (std::uint8_t i = 0; i < 3; ++i) {
        Platform::UsbPipeInfo pipe;
        ASSERT_EQ(winUsb.QueryPipe(handle, 0, i, &pipe), Platform::kErrorSuccess);
        // Looked up by address, so the test does not depend on the order in which the backend
        // lists the pipes.
        auto expected = std::find_if(std::begin(pipes), std::end(pipes),
                                     [&](const PipeCase& p) { return p.id == pipe.pipeId; });
        ASSERT_NE(expected, std::end(pipes));
        EXPECT_EQ(pipe.type, expected->type);
        EXPECT_EQ(pipe.maxPacketSize, expected->packet);
        seen.push_back(pipe.pipeId);
    }
    EXPECT_EQ(seen.size(), 3u);
    Platform::UsbPipeInfo pipe;
    EXPECT_EQ(winUsb.QueryPipe(handle, 0, 3, &pipe), Platform::kErrorNoMoreItems);
    EXPECT_EQ(winUsb.Free(handle), Platform::kErrorSuccess);
}

// A stall is one of the results the contracts know only as the general failure: the diagnostics keep
// libusb's own word for it.
TEST_F(LibusbUsbPlatformTest, TheCauseOfAGeneralFailureGoesToTheDiagnostics) {
    std::mutex lock;
    std::vector<std::string> lines;
    Platform::Linux::LibusbOptions options;
    options.diagnostics = [&](const std::string& line) {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(line);
    };
    // Must come before Open, which would otherwise build a backend without the diagnostics
    // callback.
    Backend(options);
    WinUsbHandle handle = Open(kEchoPath);
    std::uint8_t value[2] = {};
    std::uint32_t count = 0;
    EXPECT_EQ(Backend().WinUsb().ControlTransfer(handle, Platform::UsbSetupPacket{0xC0, 0x77, 0, 0, 2}, value,
                                                 2, &count),
              Platform::kErrorGenFailure);
    std::lock_guard<std::mutex> hold(lock);
    // Compares the whole list: opening the device and starting the driver must write no line, and
    // the stall exactly one.
    EXPECT_EQ(lines, std::vector<std::string>{"transfer: LIBUSB_TRANSFER_STALL"});
}

// A device held elsewhere is refused as the contract suite tests; what is this backend's own: the refusal
// is not taken for missing access rights.
TEST_F(LibusbUsbPlatformTest, DeviceHeldElsewhereIsNotAPermissionFailure) {
    // A separate backend with its own libusb context stands in for the other program; its open
    // file keeps the interface claimed.
    Platform::Linux::CLibusbUsbPlatform otherProgram;
    FileHandle held{};
    ASSERT_EQ(otherProgram.DeviceFiles().OpenDeviceFile(kInstrumentPath, Platform::kAccessRead, false, &held),
              Platform::kErrorSuccess);
    FileHandle second{};
    // The claim fails because the interface is busy, which is reported as plain access denied and
    // not as one of the device permission errors.
    EXPECT_EQ(Backend().DeviceFiles().OpenDeviceFile(
                  kInstrumentPath, Platform::kAccessRead | Platform::kAccessWrite, true, &second),
              Platform::kErrorAccessDenied);
    Platform::Linux::DevicePermissionFailure failure;
    EXPECT_FALSE(Backend().LastPermissionFailure(&failure)) << "busy is not a permission problem";
    EXPECT_EQ(otherProgram.DeviceFiles().CloseDeviceFile(held), Platform::kErrorSuccess);
}

TEST_F(LibusbUsbPlatformTest, DeviceFileWithoutRightsIsAPermissionErrorThatNamesTheFix) {
    Backend();
    // Taken while the device is plugged in, because the name contains the address and changes with
    // every plug.
    const std::string deviceFile = m_instrument->NodePath();
    m_instrument->SetNodeLocked(true);
    FileHandle file{};
    {
        // Root can open a file whatever its mode, so the open is made while this object is alive.
        // The block ends its effect right after.
        CWithoutFileOverride asUser;
        EXPECT_EQ(Backend().DeviceFiles().OpenDeviceFile(
                      kInstrumentPath, Platform::kAccessRead | Platform::kAccessWrite, true, &file),
                  Platform::Linux::kErrorDevicePermission);
    }
    Platform::Linux::DevicePermissionFailure failure;
    ASSERT_TRUE(Backend().LastPermissionFailure(&failure));
    EXPECT_EQ(failure.path, kInstrumentPath);
    EXPECT_EQ(failure.deviceFile, deviceFile);
    const std::wstring message = Platform::Linux::DevicePermissionMessage();
    EXPECT_NE(message.find(L"driver package"), std::wstring::npos);
    EXPECT_NE(message.find(L"udev rule"), std::wstring::npos);

    // The same backend opens the device once access is granted: an earlier refusal is not
    // remembered against the path.
    m_instrument->SetNodeLocked(false);
    EXPECT_EQ(Backend().DeviceFiles().OpenDeviceFile(
                  kInstrumentPath, Platform::kAccessRead | Platform::kAccessWrite, true, &file),
              Platform::kErrorSuccess);
}

// With the access rule installed, the refusal tells what keeps this user out: another session than the
// one at the computer's seat (the rule's access goes to that one), or an instrument plugged in before the
// rule; each names its own fix, and none sends the user to install the package they have.
TEST_F(LibusbUsbPlatformTest, ARefusedOpenNamesTheFixForTheSituationItMeets) {
    using Platform::Linux::AccessSituation;
    // One situation, the error it must produce, and fragments its message must contain. Fragments
    // leave the rest of the wording free to change.
    struct Case {
        AccessSituation situation;
        std::uint32_t error;
        std::vector<const wchar_t*> advice;
    } const cases[] = {
        {AccessSituation::NoRule, Platform::kErrorDevicePermission, {L"install the driver package"}},
        {AccessSituation::NotLocalSession,
         Platform::kErrorDevicePermissionNotLocal,
         {L"another session", L"local session", L"GROUP=\"plugdev\"", L"/etc/udev/rules.d/",
          L"add this user to that group"}},
        {AccessSituation::LocalSession,
         Platform::kErrorDevicePermissionReplug,
         {L"plugged in before", L"unplug it and plug it in again"}},
        {AccessSituation::UnknownSession,
         Platform::kErrorDevicePermissionUnknownSession,
         {L"unplug it and plug it in again", L"computer's own screen"}},
    };
    m_instrument->SetNodeLocked(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.situation));
        Platform::Linux::LibusbOptions options;
        int asked = 0;
        // Supplies the situation directly, so the result does not depend on the session or the
        // installed rules of the machine that runs the test.
        options.accessSituation = [&] {
            ++asked;
            return c.situation;
        };
        // A new backend for each case, since options are fixed at construction; the fixture's own
        // backend is not used here.
        Platform::Linux::CLibusbUsbPlatform backend(options);
        FileHandle file{};
        {
            CWithoutFileOverride asUser;
            EXPECT_EQ(backend.DeviceFiles().OpenDeviceFile(
                          kInstrumentPath, Platform::kAccessRead | Platform::kAccessWrite, true, &file),
                      c.error);
        }
        // A refused open asks for the situation exactly once.
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(Platform::IsDevicePermissionError(c.error));
        // The text is made from the error code alone, which is why each situation needs a code of
        // its own.
        const std::wstring message = Platform::FormatSystemMessage(c.error);
        for (std::size_t i = 0; i < c.advice.size(); ++i) {
            EXPECT_NE(message.find(c.advice[i]), std::wstring::npos) << "advice part " << i;
        }
        if (c.situation != AccessSituation::NoRule) {
            EXPECT_EQ(message.find(L"driver package"), std::wstring::npos) << "the package is installed";
        }
    }
    m_instrument->SetNodeLocked(false);
}

// The contract suite tests that such writes end their transfer; here, that the backend ends them the way
// USB does, with a zero-length packet, and sends none after a short one.
TEST_F(LibusbUsbPlatformTest, ShortPacketTerminateSendsAZeroLengthPacketAfterAFullLastPacket) {
    WinUsbHandle handle = Open(kEchoPath);
    auto& winUsb = Backend().WinUsb();
    const std::uint8_t on = 1;
    ASSERT_EQ(winUsb.SetPipePolicy(handle, kBulkOut, Platform::kPipePolicyShortPacketTerminate, 1, &on),
              Platform::kErrorSuccess);
    struct Case {
        std::uint32_t size;
        unsigned zeroPackets;
    } const cases[] = {{511, 0}, {512, 1}, {1024, 2}, {49152, 3}, {1000, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<std::uint8_t> data(c.size, 0x42);
        std::uint32_t count = 0;
        ASSERT_EQ(winUsb.WritePipe(handle, kBulkOut, data.data(), c.size, &count, nullptr),
                  Platform::kErrorSuccess);
        // After a full last packet, only the zero-length one completes the transfer on the device.
        // Once this count has risen, that packet has been counted too, and the check below cannot
        // run too early.
        ASSERT_TRUE(m_waiter.WaitFor([&] { return m_echo->Traffic().bulkOutTransfers == m_writes + 1; }));
        ++m_writes;
        EXPECT_EQ(m_echo->Traffic().zeroLengthPackets, c.zeroPackets);
    }
}

// The contract suite tests what AbortPipe completes; here, that the transfer is taken back from the device
// before it returns, and that freeing the handle ends the rest.
TEST_F(LibusbUsbPlatformTest, AbortPipeDiscardsTheTransferAndFreeEndsTheRest) {
    WinUsbHandle handle = Open(kEchoPath);
    auto& winUsb = Backend().WinUsb();
    // Both buffers belong to pending transfers, so they must live until Free has ended those
    // transfers.
    std::vector<std::uint8_t> in(kReadCapacity);
    std::uint8_t packet[16] = {};
    Overlapped& read = Record();
    Overlapped& interrupt = Record();
    // The echo device has sent nothing yet, so both reads stay pending.
    ASSERT_EQ(winUsb.ReadPipe(handle, kBulkIn, in.data(), kReadCapacity, nullptr, &read),
              Platform::kErrorIoPending);
    ASSERT_EQ(winUsb.ReadPipe(handle, kInterruptIn, packet, sizeof packet, nullptr, &interrupt),
              Platform::kErrorIoPending);
    ASSERT_EQ(winUsb.AbortPipe(handle, kBulkIn), Platform::kErrorSuccess);
    // Read without waiting, since the discard must have happened before AbortPipe returned. One,
    // not two: the interrupt read on the other pipe is left alone.
    EXPECT_EQ(m_echo->Traffic().discardedUrbs, 1u);
    ASSERT_EQ(winUsb.Free(handle), Platform::kErrorSuccess);
    std::uint32_t count = 0;
    // The result is kept in the record and can be fetched after the handle is freed. It is asked
    // for without waiting, so Free must already have completed it.
    EXPECT_EQ(winUsb.GetOverlappedResult(handle, &interrupt, &count, false),
              Platform::kErrorOperationAborted);
    // A freed handle is refused before any transfer starts.
    EXPECT_EQ(winUsb.ReadPipe(handle, kBulkIn, in.data(), kReadCapacity, nullptr, &read),
              Platform::kErrorInvalidHandle);
}

// How the backend finds device changes: libusb's hot-plug events, or its fallback, a poll of the device
// list. Both must announce the same things.
struct ChangeDetection {
    const char* name;
    bool polling;
    // Hot-plug reports the departure and the arrival separately, so 2. A poll that sees only the
    // state after both finds a single difference, so 1.
    std::size_t changesOfAReplug; // device changes broadcast for one unplug and plug
};

// The base is already a GoogleTest fixture, so only the parameter interface is added to it.
class LibusbChangeDetectionTest : public LibusbUsbPlatformTest,
                                  public ::testing::WithParamInterface<ChangeDetection> {
protected:
    // Call it first in a test: Sink and Present would otherwise build the backend with default
    // options and the parameter would have no effect.
    void WatchTheBus() {
        Platform::Linux::LibusbOptions options;
        options.pollForChanges = GetParam().polling;
        // Long enough that an unplug and plug made at once fall between two looks at the bus.
        options.pollInterval = std::chrono::milliseconds(1000);
        Backend(options);
    }
};

// A device back at its port under a new address before anyone looked (a quick replug, a reboot) has left
// all the same: the next enumeration shows it absent, and one more change asks for its return to be seen.
TEST_P(LibusbChangeDetectionTest, ADeviceThatCameBackUnseenIsShownAbsentOnceThenPresent) {
    WatchTheBus();
    CTestSink& sink = Sink();
    // The starting point: the device is listed under its old address before the replug.
    EXPECT_EQ(Present(), (std::vector<std::wstring>{kInstrumentPath, kEchoPath}));
    const std::uint8_t address = m_echo->Address();
    m_echo->Unplug();
    m_echo->Plug();
    // A precondition of the test: at the same port, the new address is what tells a returned
    // device from one that never left.
    ASSERT_NE(m_echo->Address(), address) << "the same port, a new address";
    const std::size_t changes = GetParam().changesOfAReplug;
    // Reads the vector directly because WaitFor evaluates the condition under the waiter's lock.
    ASSERT_TRUE(m_waiter.WaitFor([&] { return sink.messages.size() >= changes; }));

    EXPECT_EQ(Present(), std::vector<std::wstring>{kInstrumentPath}) << "the departure is shown";
    // Checked without waiting: the enumeration that hides the device must have posted the extra
    // change before it returned. That makes 3 in all with hot-plug and 2 with polling.
    EXPECT_EQ(sink.DeviceChanges(), changes + 1) << "and one more change asks for the return to be seen";
    EXPECT_EQ(Present(), (std::vector<std::wstring>{kInstrumentPath, kEchoPath}));
}

INSTANTIATE_TEST_SUITE_P(Libusb, LibusbChangeDetectionTest,
                         ::testing::Values(ChangeDetection{"HotPlug", false, 2},
                                           ChangeDetection{"Polling", true, 1}),
                         [](const ::testing::TestParamInfo<ChangeDetection>& param) {
                             // Becomes the end of the test's name, so it must be unique and use
                             // only letters, digits and underscores.
                             return param.param.name;
                         });

TEST_F(LibusbUsbPlatformTest, PollingFindsChangesWithoutHotplug) {
    Platform::Linux::LibusbOptions options;
    options.pollForChanges = true;
    options.pollInterval = std::chrono::milliseconds(20);
    Backend(options);
    CTestSink& sink = Sink();
    m_echo->Unplug();
    ASSERT_TRUE(m_waiter.WaitFor([&] { return !sink.messages.empty(); }));
    EXPECT_EQ(sink.Messages().front().message, Platform::kMessageDeviceChange);
    // Enumerating between unplug and plug lets the backend see the device gone, so its return is
    // an ordinary arrival and not an unseen replug.
    EXPECT_EQ(Present(), std::vector<std::wstring>{kInstrumentPath});
    m_echo->Plug();
    // The sink keeps the message from the unplug, so the arrival is the second one.
    ASSERT_TRUE(m_waiter.WaitFor([&] { return sink.messages.size() >= 2; }));
    EXPECT_EQ(Present(), (std::vector<std::wstring>{kInstrumentPath, kEchoPath}));
}

// A sink that holds the first device change it is given until it is let go.
class CHoldingSink : public Platform::IWindowMessageSink {
public:
    // The first call announces itself and blocks its thread until Release. Later calls return at
    // once, so a second message cannot block as well.
    bool Enqueue(const Platform::WindowMessage&) override {
        std::unique_lock<std::mutex> hold(m_lock);
        if (m_entered) {
            return true;
        }
        m_entered = true;
        m_changed.notify_all();
        // Waiting gives up m_lock, so the test can call the other methods meanwhile. The condition
        // is a flag, so a Release that came before the wait would not be lost.
        m_changed.wait(hold, [this] { return m_released; });
        m_finished = true;
        return true;
    }
    // Returns false after five seconds without a message, so a missing callback fails the test
    // instead of hanging it.
    bool WaitUntilEntered() {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(5), [this] { return m_entered; });
    }
    void Release() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    bool Finished() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_finished;
    }

private:
    std::mutex m_lock;
    // Serves both directions, entered and released; each waiter checks its own flag, hence
    // notify_all.
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
    bool m_finished = false;
};

// The backend's teardown waits for a hot-plug callback that is already running, since that callback uses
// the notification source's lock and window list.
TEST_F(LibusbUsbPlatformTest, TeardownWaitsForARunningHotplugCallback) {
    // Not the fixture's sink, and its window is not stored in m_window, so TearDown does not try
    // to destroy it. The platform is destroyed inside the test, while this local sink still
    // exists.
    CHoldingSink holding;
    Platform::WindowHandle window = Platform::WindowHandle::Invalid;
    ASSERT_EQ(Backend().Notifications().CreateMessageWindow(holding, &window), Platform::kErrorSuccess);
    m_echo->Unplug();
    // Asserted before the thread starts: returning from the test with a joinable std::thread would
    // terminate the process.
    ASSERT_TRUE(holding.WaitUntilEntered());
    std::atomic<bool> tornDown{false};
    // Needs its own thread, because the reset blocks until the callback returns and the test
    // thread is the one that lets the callback go.
    std::thread teardown([&] {
        m_platform.reset();
        tornDown = true;
    });
    // Time for a teardown that does not wait to finish and be noticed. A slow machine cannot cause
    // a false failure, since a waiting teardown cannot end before Release.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(tornDown.load()) << "the callback is still running";
    // Must precede the join; the other way round, the join would wait for a teardown that waits
    // for this release.
    holding.Release();
    teardown.join();
    // With the teardown over, the held callback must have run past its wait, which shows that the
    // two ended in the right order.
    EXPECT_TRUE(holding.Finished());
}

} // namespace
} // namespace UsbEmulation
