#pragma once
// A USB device emulated below a real libusb: umockdev shows the device in sysfs and /dev/bus/usb,
// and the usbfs requests that libusb sends to the device file are answered here, in the test
// process, by a model of the device's function.
//
// Every call into the function and every IDeviceSide call happens with the emulator's lock held,
// either on umockdev's worker thread (while an usbfs request is answered) or on the emulator's
// clock thread (scheduled tasks), so a function model needs no locking of its own.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace UsbEmulation {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kInterruptPacketSize = 16;

struct SetupPacket {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

// What the host sees of the device: its descriptors, strings and where it is plugged in.
struct DeviceIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0x0100;
    std::string manufacturer;
    std::string product;
    std::string serial;
    std::uint8_t deviceClass = 0;
    std::uint8_t interfaceClass = 0xFF;
    std::uint8_t bulkInEndpoint = 0x81;
    std::uint8_t bulkOutEndpoint = 0x01;
    std::uint8_t interruptEndpoint = 0x82;
    std::uint16_t bulkPacketSize = 512;
    bool hasInterruptEndpoint = true;
    std::uint8_t busNumber = 1;
    std::uint8_t port = 2;
};

// Built for the identity: the device descriptor followed by the one configuration.
Bytes BuildDescriptors(const DeviceIdentity& identity);
// String descriptor `index` (0: the language list), empty if the device has no such string.
Bytes BuildStringDescriptor(const DeviceIdentity& identity, std::uint8_t index);

// The device's side of the bus, offered to its function.
class IDeviceSide {
public:
    virtual ~IDeviceSide() = default;
    // One bulk-in transfer; it waits for the host's next read.
    virtual void SendBulkIn(Bytes frame) = 0;
    // One interrupt packet; it waits for the host's next interrupt read.
    virtual void SendInterrupt(Bytes packet) = 0;
    // Leaves the bus as in a reboot: transfers in flight fail, the host sees a "remove".
    virtual void Detach() = 0;
    // Comes back at the same port with the next device address.
    virtual void Attach() = 0;
    virtual void Schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// The function behind the device's endpoints.
class IUsbFunction {
public:
    virtual ~IUsbFunction() = default;
    virtual void OnBound(IDeviceSide& side) = 0;
    // Vendor request on endpoint 0; returns the bytes placed in `in` (device-to-host) or taken
    // from `out` (host-to-device), or -1 to stall.
    virtual int OnVendorRequest(const SetupPacket& setup, const std::uint8_t* out, std::uint8_t* in,
                                std::size_t capacity) = 0;
    // One complete bulk-out transfer (ended by a short or zero-length packet).
    virtual void OnBulkOut(const Bytes& transfer) = 0;
};

// What the host did to a device, for the tests to check.
struct DeviceTraffic {
    unsigned zeroLengthPackets = 0;
    unsigned bulkOutTransfers = 0;
    unsigned discardedUrbs = 0;
    std::vector<unsigned long> unknownRequests;
};

class CUsbfsEmulator;

class CEmulatedDevice final : private IDeviceSide {
public:
    ~CEmulatedDevice() override;
    CEmulatedDevice(const CEmulatedDevice&) = delete;
    CEmulatedDevice& operator=(const CEmulatedDevice&) = delete;

    void Plug();
    void Unplug();
    bool IsPlugged() const;
    // The device file as the kernel would name it (/dev/bus/usb/BBB/DDD); changes on every plug.
    std::string NodePath() const;
    std::uint8_t Address() const;
    // Makes the device file unreadable, as it is without a udev rule that grants access.
    void SetNodeLocked(bool locked);
    DeviceTraffic Traffic() const;
    // Runs `task` under the emulator's lock, as the function's own code runs.
    void WithDevice(const std::function<void(IDeviceSide&)>& task);

private:
    friend class CUsbfsEmulator;
    struct Urb;
    struct Client;

    CEmulatedDevice(CUsbfsEmulator& emulator, const DeviceIdentity& identity, IUsbFunction& function);

    void SendBulkIn(Bytes frame) override;
    void SendInterrupt(Bytes packet) override;
    void Detach() override;
    void Attach() override;
    void Schedule(std::chrono::milliseconds delay, std::function<void()> task) override;

    void PlugLocked();
    void UnplugLocked();
    std::string SysPath() const;
    std::string NodeName() const;

    bool OnIoctl(UMockdevIoctlClient* client);
    Client& ClientFor(UMockdevIoctlClient* client);
    void ForgetClosedClients();
    void OnSubmit(Client& client, UMockdevIoctlClient* ioctlClient);
    void OnReap(Client& client, UMockdevIoctlClient* ioctlClient);
    void OnDiscard(Client& client, UMockdevIoctlClient* ioctlClient);
    void OnClaim(Client& client, UMockdevIoctlClient* ioctlClient, bool claim);
    int AnswerControl(Urb& urb);
    int AnswerStandardRequest(const SetupPacket& setup, std::uint8_t* in, std::size_t capacity);
    void TakeBulkOut(Urb& urb);
    void MatchInbound();
    void Complete(std::shared_ptr<Urb> urb, int status, int actualLength);
    void DeliverReap(Client& client);
    void EndParkedReap(Client& client);
    void FailEverything();

    CUsbfsEmulator& m_emulator;
    DeviceIdentity m_identity;
    IUsbFunction& m_function;
    UMockdevIoctlBase* m_handler = nullptr;
    bool m_plugged = false;
    bool m_locked = false;
    std::uint8_t m_address;
    std::string m_attachedNode;
    std::map<UMockdevIoctlClient*, std::unique_ptr<Client>> m_clients;
    std::deque<std::shared_ptr<Urb>> m_bulkInUrbs;
    std::deque<std::shared_ptr<Urb>> m_interruptUrbs;
    std::deque<Bytes> m_bulkInFrames;
    std::size_t m_bulkInOffset = 0;
    std::deque<Bytes> m_interruptPackets;
    Bytes m_bulkOutAssembly;
    DeviceTraffic m_traffic;
    std::uint64_t m_parkGeneration = 0;
};

// One umockdev test bed with the emulated devices in it, and the clock that runs the devices'
// scheduled work. Only one may exist at a time: the test bed is process-wide.
class CUsbfsEmulator {
public:
    CUsbfsEmulator();
    ~CUsbfsEmulator();
    CUsbfsEmulator(const CUsbfsEmulator&) = delete;
    CUsbfsEmulator& operator=(const CUsbfsEmulator&) = delete;

    // Adds a device (not yet plugged in) whose function is `function`.
    CEmulatedDevice& AddDevice(const DeviceIdentity& identity, IUsbFunction& function);
    std::string RootDir() const;

    // True when the umockdev preload library is active in this process.
    static bool Available();

private:
    friend class CEmulatedDevice;
    struct Task {
        std::chrono::steady_clock::time_point due;
        std::uint64_t order;
        std::function<void()> work;
    };

    void ScheduleLocked(std::chrono::steady_clock::duration delay, std::function<void()> work);
    void RunClock();
    void EnsureRootHub(std::uint8_t bus);

    mutable std::mutex m_lock;
    UMockdevTestbed* m_testbed = nullptr;
    std::vector<std::unique_ptr<CEmulatedDevice>> m_devices;
    std::vector<std::uint8_t> m_rootHubs;
    std::map<std::uint8_t, std::uint8_t> m_nextAddress;
    std::vector<Task> m_tasks;
    std::uint64_t m_taskOrder = 0;
    bool m_stopping = false;
    std::condition_variable m_clockWake;
    std::thread m_clock;
};

} // namespace UsbEmulation
