// The emulation itself: plain libusb, as the linux backend uses it, against a device that the
// test bed emulates. If these fail, the backend tests on top of them mean nothing.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libusb.h>

#include "EmulationSupport.h"
#include "UsbfsEmulator.h"
#include "platform/MakerIds.h"

namespace UsbEmulation {
namespace {

constexpr std::uint8_t kBulkInEndpoint = 0x81;
constexpr std::uint8_t kBulkOutEndpoint = 0x01;
constexpr std::uint8_t kInterruptEndpoint = 0x82;
constexpr unsigned kTimeoutMs = 5000;
constexpr std::uint8_t kRequestVersion = 4;
constexpr std::uint8_t kRequestMaxMessage = 8;
// Matches neither branch of OnVendorRequest, so the function answers -1 and libusb reports a pipe
// error.
constexpr std::uint8_t kRequestRefused = 0x55;
// A bulk-out transfer is a command only when it consists of this single byte; the same byte inside
// a longer transfer is echoed like other data.
constexpr std::uint8_t kCommandInterrupt = 0xEE;
constexpr std::uint8_t kCommandLateReply = 0xDD;
constexpr auto kLateReplyDelay = std::chrono::milliseconds(30);

// Answers two vendor requests, echoes each bulk-out transfer reversed, and on request sends an
// interrupt packet or a late reply.
class CEchoFunction : public IUsbFunction {
public:
    void OnBound(IDeviceSide& side) override { m_side = &side; }

    int OnVendorRequest(const SetupPacket& setup, const std::uint8_t*, std::uint8_t* in,
                        std::size_t capacity) override {
        // The capacity check keeps the reply inside the host's buffer; a request for fewer than
        // two bytes falls through to the refusal at the end.
        if (setup.request == kRequestVersion && capacity >= 2) {
            in[0] = 0x90;
            in[1] = 0x00;
            return 2;
        }
        // The four bytes are little-endian: 00 C0 00 00 reads as 0xC000, which is 49152.
        if (setup.request == kRequestMaxMessage && capacity >= 4) {
            in[0] = 0x00;
            in[1] = 0xC0;
            in[2] = 0x00;
            in[3] = 0x00;
            return 4;
        }
        return -1;
    }

    void OnBulkOut(const Bytes& transfer) override {
        // Recorded before the commands are looked at, so command transfers show up in the record
        // as well as echoed ones.
        received.push_back(transfer);
        if (transfer.size() == 1 && transfer[0] == kCommandInterrupt) {
            m_side->SendInterrupt({1, 2, 3});
            return;
        }
        if (transfer.size() == 1 && transfer[0] == kCommandLateReply) {
            // The task runs after OnBulkOut has returned and still uses this object, so the
            // function has to outlive the emulator's scheduled work. The fixture ensures that by
            // resetting the emulator in TearDown, while m_function is still alive.
            m_side->Schedule(kLateReplyDelay, [this] { m_side->SendBulkIn({'l', 'a', 't', 'e'}); });
            return;
        }
        m_side->SendBulkIn(Bytes(transfer.rbegin(), transfer.rend()));
    }

    std::vector<Bytes> received;

private:
    IDeviceSide* m_side = nullptr;
};

// Port and endpoints are left at the defaults of DeviceIdentity. The tests rely on those defaults:
// port 2, bulk endpoints 0x81 and 0x01, and interrupt endpoint 0x82.
DeviceIdentity Instrument() {
    DeviceIdentity identity;
    identity.vendorId = Platform::kMakerVendorId;
    identity.productId = Platform::kKesto4ProductId;
    identity.manufacturer = "Velmar";
    identity.product = "Kesto 4";
    identity.serial = "K4-000123";
    return identity;
}

// Runs libusb's event handling on a thread of its own, as the backend does.
class CEventThread {
public:
    explicit CEventThread(libusb_context* context) : m_context(context) {
        // The thread starts in the constructor's body, when m_context and m_stop are already
        // initialized, so the loop can read both at once.
        m_thread = std::thread([this] {
            while (!m_stop.load())
                libusb_handle_events_completed(m_context, nullptr);
        });
    }
    ~CEventThread() {
        // The flag has to be set before the wake-up. The interrupt makes the blocked event handler
        // return, and the loop then finds m_stop set; in the reverse order the loop could go back
        // to waiting and join would hang on it.
        m_stop = true;
        libusb_interrupt_event_handler(m_context);
        m_thread.join();
    }
    std::thread::id Id() const { return m_thread.get_id(); }

private:
    libusb_context* m_context;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The status, data and thread mean something only once done is true; until then the status is just
// a placeholder.
struct TransferOutcome {
    bool done = false;
    libusb_transfer_status status = LIBUSB_TRANSFER_ERROR;
    Bytes data;
    std::thread::id thread;
};

// Owns one libusb transfer together with its buffer and its result. While the transfer is in
// flight libusb holds pointers to the buffer and to this object, so the object must stay alive
// until OnDone has run. It serves a single submission, because nothing sets the outcome back.
class CTransfer {
public:
    CTransfer(CWaiter& waiter, std::size_t size) : m_waiter(waiter), m_buffer(size) {
        // Zero is the number of isochronous packet descriptors, which bulk and interrupt transfers
        // do not use.
        m_transfer = libusb_alloc_transfer(0);
    }
    ~CTransfer() { libusb_free_transfer(m_transfer); }

    int SubmitBulk(libusb_device_handle* handle, std::uint8_t endpoint, const Bytes& out = {},
                   bool zlp = false) {
        // For a write, out must not be longer than the size given to the constructor. For a read
        // it is empty and the buffer is left for libusb to fill.
        std::copy(out.begin(), out.end(), m_buffer.begin());
        // The length submitted is that of the whole buffer, not of out. The final 0 means no
        // timeout: a read stays pending until data arrives, it is cancelled or the device goes
        // away.
        libusb_fill_bulk_transfer(m_transfer, handle, endpoint, m_buffer.data(),
                                  static_cast<int>(m_buffer.size()), &CTransfer::OnDone, this, 0);
        // The flag adds a packet only when the length is a multiple of the endpoint's packet size,
        // so it can be set for other sizes too and then changes nothing.
        if (zlp)
            m_transfer->flags |= LIBUSB_TRANSFER_ADD_ZERO_PACKET;
        return libusb_submit_transfer(m_transfer);
    }
    int SubmitInterrupt(libusb_device_handle* handle) {
        libusb_fill_interrupt_transfer(m_transfer, handle, kInterruptEndpoint, m_buffer.data(),
                                       static_cast<int>(m_buffer.size()), &CTransfer::OnDone, this, 0);
        return libusb_submit_transfer(m_transfer);
    }
    // Only asks for the cancellation. The transfer ends later, through OnDone with the status
    // LIBUSB_TRANSFER_CANCELLED, so the caller still has to Wait.
    int Cancel() { return libusb_cancel_transfer(m_transfer); }
    bool Wait() {
        return m_waiter.WaitFor([this] { return m_outcome.done; });
    }
    TransferOutcome Outcome() {
        TransferOutcome copy;
        // The copy is made as a Notify change, the same way OnDone writes the outcome, so that the
        // test thread and the event thread both reach it through the waiter. A waiter woken by
        // this merely checks its condition again.
        m_waiter.Notify([&] { copy = m_outcome; });
        return copy;
    }

private:
    // Runs on whichever thread handles libusb's events. All fields are set within one change, so a
    // Wait that sees done also sees the matching status, data and thread.
    static void LIBUSB_CALL OnDone(libusb_transfer* transfer) {
        auto* self = static_cast<CTransfer*>(transfer->user_data);
        self->m_waiter.Notify([&] {
            self->m_outcome.done = true;
            self->m_outcome.status = transfer->status;
            // actual_length counts what really moved: a 64-byte read that is answered with four
            // bytes yields four bytes of data, not the whole buffer.
            self->m_outcome.data.assign(transfer->buffer, transfer->buffer + transfer->actual_length);
            self->m_outcome.thread = std::this_thread::get_id();
        });
    }

    CWaiter& m_waiter;
    Bytes m_buffer;
    libusb_transfer* m_transfer = nullptr;
    TransferOutcome m_outcome;
};

class LibusbEmulationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp, so the pointers below stay null; TearDown runs all the same
        // and has to cope with that.
        VK_REQUIRE_EMULATION();
        m_emulator = std::make_unique<CUsbfsEmulator>();
        m_device = &m_emulator->AddDevice(Instrument(), m_function);
        // Plugged in before libusb is initialized, so the context's first scan already finds the
        // instrument and no test has to wait for it to arrive.
        m_device->Plug();
        ASSERT_EQ(libusb_init(&m_context), 0);
    }
    void TearDown() override {
        // Checked in every test that got a device: a request the emulator does not know would
        // otherwise show up only as some odd libusb error.
        if (m_device != nullptr) {
            EXPECT_TRUE(m_device->Traffic().unknownRequests.empty())
                << "libusb sent a request the emulation lacks";
        }
        if (m_handle != nullptr) {
            libusb_release_interface(m_handle, 0);
            libusb_close(m_handle);
        }
        // The event thread works on the context, so it has to be joined before libusb_exit. The
        // emulator goes last, because libusb uses the emulated device file until then.
        m_events.reset();
        if (m_context != nullptr)
            libusb_exit(m_context);
        m_emulator.reset();
    }

    // Returns the instrument with a reference of its own, which the caller must drop with
    // libusb_unref_device, or null if it is not listed. The pointers collected in all carry no
    // such reference, so they are good for counting but not for use after the return.
    libusb_device* FindInstrument(libusb_context* context, std::vector<libusb_device*>* all = nullptr) {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        libusb_device* found = nullptr;
        // On failure count is negative, so the loop does not run and the result is null.
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            libusb_get_device_descriptor(list[i], &descriptor);
            if (all != nullptr)
                all->push_back(list[i]);
            // The extra reference is needed because freeing the list with 1 as its second argument
            // drops the list's reference to each device.
            if (descriptor.idVendor == Platform::kMakerVendorId &&
                descriptor.idProduct == Platform::kKesto4ProductId)
                found = libusb_ref_device(list[i]);
        }
        libusb_free_device_list(list, 1);
        return found;
    }

    void OpenAndClaim() {
        libusb_device* device = FindInstrument(m_context);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(libusb_open(device, &m_handle), 0);
        // The open handle keeps its own reference to the device, so the one from FindInstrument
        // can go.
        libusb_unref_device(device);
        ASSERT_EQ(libusb_claim_interface(m_handle, 0), 0);
    }

    void StartEvents() { m_events = std::make_unique<CEventThread>(m_context); }
    // The function's record, read under the emulator's lock like everything the device does.
    std::vector<Bytes> Received() {
        std::vector<Bytes> copy;
        m_device->WithDevice([&](IDeviceSide&) { copy = m_function.received; });
        return copy;
    }

    CEchoFunction m_function;
    std::unique_ptr<CUsbfsEmulator> m_emulator;
    CEmulatedDevice* m_device = nullptr;
    libusb_context* m_context = nullptr;
    libusb_device_handle* m_handle = nullptr;
    std::unique_ptr<CEventThread> m_events;
    CWaiter m_waiter;
};

TEST_F(LibusbEmulationTest, DeviceListShowsIdentityTopologyAndEndpoints) {
    std::vector<libusb_device*> all;
    libusb_device* device = FindInstrument(m_context, &all);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(all.size(), 2u) << "the root hub and the instrument";
    EXPECT_EQ(libusb_get_bus_number(device), 1);
    // On Linux the root hub has address 1, so the first device plugged in gets 2. The replug test
    // counts on from here.
    EXPECT_EQ(libusb_get_device_address(device), 2);
    std::uint8_t ports[7] = {};
    // The path holds a single port number because the instrument sits directly on the root hub.
    // Seven entries cover the deepest path that USB allows.
    ASSERT_EQ(libusb_get_port_numbers(device, ports, 7), 1);
    EXPECT_EQ(ports[0], 2);

    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(device, &config), 0);
    ASSERT_EQ(config->bNumInterfaces, 1);
    const libusb_interface_descriptor& itf = config->interface[0].altsetting[0];
    EXPECT_EQ(itf.bInterfaceClass, LIBUSB_CLASS_VENDOR_SPEC);
    ASSERT_EQ(itf.bNumEndpoints, 3);
    struct Expected {
        std::uint8_t address;
        std::uint8_t type;
        std::uint16_t packet;
    } const expected[] = {{kBulkInEndpoint, LIBUSB_TRANSFER_TYPE_BULK, 512},
                          {kBulkOutEndpoint, LIBUSB_TRANSFER_TYPE_BULK, 512},
                          {kInterruptEndpoint, LIBUSB_TRANSFER_TYPE_INTERRUPT, 16}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(itf.endpoint[i].bEndpointAddress, expected[i].address);
        // The two low bits of bmAttributes hold the transfer type; the mask drops the rest.
        EXPECT_EQ(itf.endpoint[i].bmAttributes & 3, expected[i].type);
        EXPECT_EQ(itf.endpoint[i].wMaxPacketSize, expected[i].packet);
    }
    libusb_free_config_descriptor(config);
    libusb_unref_device(device);
}

TEST_F(LibusbEmulationTest, StringsAndVendorRequestsOverEndpointZero) {
    OpenAndClaim();
    libusb_device_descriptor descriptor{};
    ASSERT_EQ(libusb_get_device_descriptor(libusb_get_device(m_handle), &descriptor), 0);
    unsigned char text[256] = {};
    struct {
        std::uint8_t index;
        const char* expected;
    } const strings[] = {{descriptor.iManufacturer, "Velmar"},
                         {descriptor.iProduct, "Kesto 4"},
                         {descriptor.iSerialNumber, "K4-000123"}};
    for (const auto& s : strings) {
        // The result is the string's length or a negative error, so it is checked before it serves
        // as a length below.
        const int n = libusb_get_string_descriptor_ascii(m_handle, s.index, text, sizeof text);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n)), s.expected);
    }

    unsigned char value[4] = {};
    // Request type 0xC0 means device to host, vendor-specific, addressed to the device as a whole.
    EXPECT_EQ(libusb_control_transfer(m_handle, 0xC0, kRequestVersion, 0, 0, value, 2, kTimeoutMs), 2);
    EXPECT_EQ(value[0] | value[1] << 8, 0x90);
    EXPECT_EQ(libusb_control_transfer(m_handle, 0xC0, kRequestMaxMessage, 0, 0, value, 4, kTimeoutMs), 4);
    // Put together from little-endian bytes: only the second byte, 0xC0, is set, and shifted by 8
    // it gives 0xC000.
    EXPECT_EQ(value[0] | value[1] << 8 | value[2] << 16 | value[3] << 24, 0xC000);
    // A refused control request reaches the host as a stall on endpoint zero, which libusb maps to
    // LIBUSB_ERROR_PIPE.
    EXPECT_EQ(libusb_control_transfer(m_handle, 0xC0, kRequestRefused, 0, 0, value, 2, kTimeoutMs),
              LIBUSB_ERROR_PIPE);
}

TEST_F(LibusbEmulationTest, SynchronousBulkRoundTrip) {
    OpenAndClaim();
    unsigned char out[] = {'h', 'e', 'l', 'l', 'o'};
    int moved = 0;
    // No event thread runs in this test: the synchronous calls handle libusb's events themselves
    // until their transfer has ended.
    ASSERT_EQ(libusb_bulk_transfer(m_handle, kBulkOutEndpoint, out, sizeof out, &moved, kTimeoutMs), 0);
    EXPECT_EQ(moved, 5);
    unsigned char in[64] = {};
    // The buffer is larger than the reply. The five-byte packet is shorter than a full one and so
    // ends the read, with moved set to 5.
    ASSERT_EQ(libusb_bulk_transfer(m_handle, kBulkInEndpoint, in, sizeof in, &moved, kTimeoutMs), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), static_cast<std::size_t>(moved)), "olleh");
}

TEST_F(LibusbEmulationTest, ZeroLengthPacketEndsTransfersThatFillTheirLastPacket) {
    OpenAndClaim();
    StartEvents();
    // With 512-byte packets, 511 bytes end in a short packet and need no extra one. 512 and 1024
    // bytes fill their last packet and get one each. 1500 bytes are two full packets and one of
    // 476, so again none. The last case leaves the flag off.
    struct Case {
        std::size_t size;
        bool zlp;
        unsigned zeroPackets;
    } const cases[] = {{511, true, 0}, {512, true, 1}, {1024, true, 1}, {1500, true, 0}, {3, false, 0}};
    // The device's counter runs on through all the cases, so the expected value is a running sum:
    // 0, 1, 2, 2, 2.
    unsigned zeroPackets = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        CTransfer write(m_waiter, c.size);
        ASSERT_EQ(write.SubmitBulk(m_handle, kBulkOutEndpoint, Bytes(c.size, 0x5A), c.zlp), 0);
        ASSERT_TRUE(write.Wait());
        EXPECT_EQ(write.Outcome().status, LIBUSB_TRANSFER_COMPLETED);
        zeroPackets += c.zeroPackets;
        EXPECT_EQ(m_device->Traffic().zeroLengthPackets, zeroPackets);
        // Read straight after the write completes, with no further wait, so the device must have
        // taken in the whole transfer by the time libusb reports it as done.
        const std::vector<Bytes> received = Received();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().size(), c.size);
    }

    // Without the zero-length packet the device cannot tell where a full-packet transfer ends:
    // it runs on into the next one.
    const std::size_t before = Received().size();
    CTransfer full(m_waiter, 512);
    ASSERT_EQ(full.SubmitBulk(m_handle, kBulkOutEndpoint, Bytes(512, 1), false), 0);
    ASSERT_TRUE(full.Wait());
    // The write has completed for the host, yet the device still counts only the earlier
    // transfers: 512 bytes are exactly one full packet, and more may follow.
    EXPECT_EQ(m_device->Traffic().bulkOutTransfers, before);
    CTransfer tail(m_waiter, 3);
    ASSERT_EQ(tail.SubmitBulk(m_handle, kBulkOutEndpoint, Bytes(3, 2), false), 0);
    ASSERT_TRUE(tail.Wait());
    const std::vector<Bytes> received = Received();
    ASSERT_EQ(received.size(), before + 1);
    // The short packet of 3 bytes ends the transfer begun by the full one, so the device sees 512
    // + 3 = 515 bytes as a single transfer.
    EXPECT_EQ(received.back().size(), 515u);
}

TEST_F(LibusbEmulationTest, AsynchronousTransfersCompleteOnTheEventThread) {
    OpenAndClaim();
    StartEvents();
    CTransfer read(m_waiter, 64);
    // Both reads are submitted before the device has anything to send, so each has to stay pending
    // and be completed later by the event thread.
    ASSERT_EQ(read.SubmitBulk(m_handle, kBulkInEndpoint), 0);
    CTransfer interrupt(m_waiter, kInterruptPacketSize);
    ASSERT_EQ(interrupt.SubmitInterrupt(m_handle), 0);

    CTransfer ask(m_waiter, 1);
    ASSERT_EQ(ask.SubmitBulk(m_handle, kBulkOutEndpoint, {kCommandLateReply}), 0);
    // This is only the end of the command's own write. The answer follows kLateReplyDelay later
    // and completes read.
    ASSERT_TRUE(ask.Wait());
    ASSERT_TRUE(read.Wait());
    TransferOutcome reply = read.Outcome();
    EXPECT_EQ(reply.status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(reply.data, (Bytes{'l', 'a', 't', 'e'}));
    EXPECT_EQ(reply.thread, m_events->Id());
    // The late reply goes to the bulk endpoint only, so the read on the interrupt endpoint must
    // still be pending.
    EXPECT_FALSE(interrupt.Outcome().done);

    CTransfer ring(m_waiter, 1);
    ASSERT_EQ(ring.SubmitBulk(m_handle, kBulkOutEndpoint, {kCommandInterrupt}), 0);
    ASSERT_TRUE(ring.Wait());
    ASSERT_TRUE(interrupt.Wait());
    EXPECT_EQ(interrupt.Outcome().status, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(interrupt.Outcome().data, (Bytes{1, 2, 3}));
}

TEST_F(LibusbEmulationTest, CancelEndsAPendingRead) {
    OpenAndClaim();
    StartEvents();
    CTransfer read(m_waiter, 64);
    // The device was sent nothing to answer, so only the cancellation can end this read.
    ASSERT_EQ(read.SubmitBulk(m_handle, kBulkInEndpoint), 0);
    ASSERT_EQ(read.Cancel(), 0);
    ASSERT_TRUE(read.Wait());
    EXPECT_EQ(read.Outcome().status, LIBUSB_TRANSFER_CANCELLED);
    // Shows that the cancellation got through to the emulated device file and was not settled
    // inside libusb alone.
    EXPECT_EQ(m_device->Traffic().discardedUrbs, 1u);
}

TEST_F(LibusbEmulationTest, SecondContextCannotClaimAnInterfaceThatIsHeld) {
    OpenAndClaim();
    // A second context opens the device file on its own, so the two handles compete for the
    // interface as two programs would.
    libusb_context* other = nullptr;
    ASSERT_EQ(libusb_init(&other), 0);
    libusb_device* device = FindInstrument(other);
    ASSERT_NE(device, nullptr);
    libusb_device_handle* second = nullptr;
    ASSERT_EQ(libusb_open(device, &second), 0);
    EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_BUSY);

    // Once the first handle lets go, the claim passes to the second, and the first is then the one
    // turned away.
    ASSERT_EQ(libusb_release_interface(m_handle, 0), 0);
    EXPECT_EQ(libusb_claim_interface(second, 0), 0);
    EXPECT_EQ(libusb_claim_interface(m_handle, 0), LIBUSB_ERROR_BUSY);
    libusb_release_interface(second, 0);
    libusb_close(second);
    // The device belongs to the other context, so its reference must be dropped before that
    // context is closed.
    libusb_unref_device(device);
    libusb_exit(other);
    EXPECT_EQ(libusb_claim_interface(m_handle, 0), 0);
}

TEST_F(LibusbEmulationTest, DeviceFileWithoutAccessRightsCannotBeOpened) {
    // Looked up while the node is still accessible, so the locked node affects only the opening
    // tested below.
    libusb_device* device = FindInstrument(m_context);
    ASSERT_NE(device, nullptr);
    m_device->SetNodeLocked(true);
    {
        // Limited to this block, so that the capabilities are back before the second open.
        CWithoutFileOverride asUser;
        libusb_device_handle* handle = nullptr;
        EXPECT_EQ(libusb_open(device, &handle), LIBUSB_ERROR_ACCESS);
    }
    m_device->SetNodeLocked(false);
    // Stored in m_handle so that TearDown closes it.
    ASSERT_EQ(libusb_open(device, &m_handle), 0);
    libusb_unref_device(device);
}

struct HotplugLog {
    CWaiter* waiter = nullptr;
    std::vector<std::pair<libusb_hotplug_event, int>> events; // event and device address
};

int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* user) {
    auto* log = static_cast<HotplugLog*>(user);
    // The address is read inside the callback, while libusb vouches for the device; the log keeps
    // only the number and needs no reference.
    log->waiter->Notify([&] { log->events.emplace_back(event, libusb_get_device_address(device)); });
    // Zero keeps the callback registered. Returning 1 would remove it after the first event, and
    // the arrival after the replug would go unseen.
    return 0;
}

TEST_F(LibusbEmulationTest, UnplugFailsTransfersInFlightAndReplugComesBackAtTheSamePort) {
    ASSERT_NE(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 0);
    // libusb is given a pointer to this local, so the callback has to be deregistered before the
    // test returns.
    HotplugLog log;
    log.waiter = &m_waiter;
    libusb_hotplug_callback_handle hotplug = 0;
    // Registered without the enumerate flag, so the instrument that is already present is not
    // reported and the first logged event is its departure.
    ASSERT_EQ(libusb_hotplug_register_callback(
                  m_context,
                  static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                    LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                  LIBUSB_HOTPLUG_NO_FLAGS, Platform::kMakerVendorId, LIBUSB_HOTPLUG_MATCH_ANY,
                  LIBUSB_HOTPLUG_MATCH_ANY, &OnHotplug, &log, &hotplug),
              0);
    OpenAndClaim();
    StartEvents();
    CTransfer read(m_waiter, 64);
    ASSERT_EQ(read.SubmitBulk(m_handle, kBulkInEndpoint), 0);

    m_device->Unplug();
    ASSERT_TRUE(read.Wait());
    EXPECT_EQ(read.Outcome().status, LIBUSB_TRANSFER_NO_DEVICE);
    ASSERT_TRUE(m_waiter.WaitFor([&] { return !log.events.empty(); }));
    EXPECT_EQ(log.events[0].first, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    // The departure event has been seen, so libusb's own device list must have dropped the
    // instrument too.
    EXPECT_EQ(FindInstrument(m_context), nullptr);
    CTransfer late(m_waiter, 64);
    // The old handle is still open but its device is gone. The submission is refused outright, so
    // late never gets in flight and needs no Wait.
    EXPECT_EQ(late.SubmitBulk(m_handle, kBulkInEndpoint), LIBUSB_ERROR_NO_DEVICE);

    m_device->Plug();
    ASSERT_TRUE(m_waiter.WaitFor([&] { return log.events.size() >= 2; }));
    EXPECT_EQ(log.events[1].first, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    // The first plug gave address 2, so the second gives 3, while the port number checked below
    // stays 2.
    EXPECT_EQ(log.events[1].second, 3) << "a new address on every enumeration";
    libusb_device* back = FindInstrument(m_context);
    ASSERT_NE(back, nullptr);
    std::uint8_t ports[7] = {};
    ASSERT_EQ(libusb_get_port_numbers(back, ports, 7), 1);
    EXPECT_EQ(ports[0], 2);
    // m_handle still refers to the departed device, so the returned one needs a handle of its own.
    libusb_device_handle* again = nullptr;
    EXPECT_EQ(libusb_open(back, &again), 0);
    libusb_close(again);
    libusb_unref_device(back);
    libusb_hotplug_deregister_callback(m_context, hotplug);
}

} // namespace
} // namespace UsbEmulation
