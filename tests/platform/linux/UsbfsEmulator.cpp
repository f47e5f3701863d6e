/*
 * Emulates USB devices behind Linux usbfs on a umockdev test bed, so that a libusb host can open
 * and drive them. A plugged device has a sysfs record and a node whose ioctls arrive in OnIoctl.
 * Submitted URBs are answered at once or queued until the function side supplies data; finished
 * ones go to their client's done list, where a reap collects them. The emulator's m_lock guards
 * this state, and a clock thread runs delayed work under it. Methods ending in Locked, function
 * callbacks and device-side calls run with that lock already held.
 */
#include "UsbfsEmulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/usbdevice_fs.h>
#include <umockdev.h>

namespace UsbEmulation {
namespace {

// An usbfs reap that finds nothing is held this long before it answers "try again": the device
// file of the test bed is a plain file that always polls ready, so without the pause libusb's
// event loop would spin through reaps as fast as the socket to the test bed allows.
constexpr auto kReapPause = std::chrono::milliseconds(2);

// Bits 5 and 6 of the request type tell standard, class and vendor requests apart; AnswerControl
// serves the standard and vendor ones.
constexpr std::uint8_t kRequestTypeMask = 0x60;
constexpr std::uint8_t kRequestTypeStandard = 0x00;
constexpr std::uint8_t kRequestTypeVendor = 0x40;
constexpr std::uint8_t kDirectionIn = 0x80;
constexpr std::uint8_t kGetStatus = 0;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kGetConfiguration = 8;
// A control URB's buffer starts with the setup packet, and the data stage follows directly behind
// it.
constexpr std::size_t kSetupSize = 8;
// Those of a host controller of today. With scatter-gather libusb sends every bulk transfer as one URB;
// the split into 16 KiB URBs that older controllers need is not emulated.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

const char* const kPreloadLibrary = "libumockdev-preload.so.0";
const char* const kHostController = "/devices/pci0000:00/0000:00:14.0";

// Cuts the result at 63 characters, so it suits the short patterns used here and not text of free
// length. A pattern with one placeholder ignores b.
std::string Format(const char* format, unsigned a, unsigned b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Builds the text record that umockdev reads: P is the sysfs path, N the node, E a udev property,
// A a text attribute and H a binary attribute in hex. The escaped newline before the real line end
// belongs to the attribute's value.
std::string DeviceRecord(const std::string& sysPath, const std::string& node, unsigned bus, unsigned address,
                         const Bytes& descriptors) {
    std::string record;
    record += "P: " + sysPath + "\n";
    record += "N: " + node + "\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    record += "E: DEVNAME=/dev/" + node + "\n";
    record += Format("E: BUSNUM=%03u\nE: DEVNUM=%03u\n", bus, address);
    record += Format("A: busnum=%u\\n\nA: devnum=%u\\n\n", bus, address);
    // Linux gives a bus 128 minor numbers under major 189, counted from address 1: bus 1 address 2
    // is minor 1, bus 2 address 5 is minor 132.
    record += Format("A: dev=189:%u\\n\n", (bus - 1) * 128 + address - 1);
    record += "A: speed=480\\n\nA: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\n";
    record += "H: descriptors=" + Hex(descriptors) + "\n";
    return record;
}

} // namespace

// One opened device node as umockdev reports it, with what usbfs keeps per open file: claims,
// finished URBs and a waiting reap.
struct CEmulatedDevice::Client {
    UMockdevIoctlClient* ioctl = nullptr;
    // The device's address when this client sent its first ioctl. A replug takes a new address, so
    // an older client keeps getting ENODEV.
    std::uint8_t address = 0;
    // One bit per interface number; OnClaim accepts interface 0 only.
    std::uint32_t claimed = 0;
    // Finished URBs that have not been reaped yet, in order of completion.
    std::deque<std::shared_ptr<Urb>> done;
    // The reap ioctl that still waits for its answer, or null. The client must stay listed while
    // this is set.
    UMockdevIoctlClient* parked = nullptr;
    // Identifies the parked reap, so that the timer of an earlier reap cannot end a later one.
    std::uint64_t parkTicket = 0;
    bool parkedBlocking = false;

    ~Client() {
        if (ioctl != nullptr)
            g_object_unref(ioctl);
    }
};

// A submitted request, held by an in-flight queue or a client's done list. It keeps its references
// to the umockdev data until it is destroyed, because results are written there after the submit
// has been answered.
struct CEmulatedDevice::Urb {
    // Not owned: an URB must leave the in-flight queues before its client is destroyed.
    Client* owner = nullptr;
    UMockdevIoctlData* data = nullptr;
    UMockdevIoctlData* buffer = nullptr;
    // The URB's address in the host program, by which OnDiscard finds it.
    unsigned long clientAddress = 0;

    ~Urb() {
        if (buffer != nullptr)
            g_object_unref(buffer);
        if (data != nullptr)
            g_object_unref(data);
    }
    usbdevfs_urb& Fields() { return *reinterpret_cast<usbdevfs_urb*>(data->data); }
    std::uint8_t* Bytes() { return buffer == nullptr ? nullptr : buffer->data; }
    int Length() { return buffer == nullptr ? 0 : Fields().buffer_length; }
};

// ---------------------------------------------------------------------------------------------
// Emulator

CUsbfsEmulator::CUsbfsEmulator() : m_testbed(umockdev_testbed_new()) {
    // Started in the body, when the members that the thread uses have been initialised.
    m_clock = std::thread([this] { RunClock(); });
}

// The order matters: the clock stops first so that no task touches a device during teardown, then
// the devices leave the bus, and the test bed goes last because unplugging still needs it.
CUsbfsEmulator::~CUsbfsEmulator() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
        m_tasks.clear();
    }
    m_clockWake.notify_all();
    // Joined without the lock, since RunClock has to take it again to leave its wait.
    m_clock.join();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto& device : m_devices)
            if (device->m_plugged)
                device->UnplugLocked();
    }
    m_devices.clear();
    g_object_unref(m_testbed);
}

// RTLD_NOLOAD finds the library only if it is already in the process, so this reports whether the
// preload is active and never loads it itself.
bool CUsbfsEmulator::Available() {
    void* preload = dlopen(kPreloadLibrary, RTLD_NOW | RTLD_NOLOAD);
    if (preload == nullptr)
        return false;
    // A successful dlopen adds a reference even with RTLD_NOLOAD; this gives it back.
    dlclose(preload);
    return true;
}

std::string CUsbfsEmulator::RootDir() const {
    gchar* dir = umockdev_testbed_get_root_dir(m_testbed);
    std::string out = dir;
    g_free(dir);
    return out;
}

// Registers the device without plugging it in. The returned reference survives growth of the list,
// which holds pointers. OnBound runs under the lock, so it must not call methods that lock, such
// as Plug or Address, or it would deadlock.
CEmulatedDevice& CUsbfsEmulator::AddDevice(const DeviceIdentity& identity, IUsbFunction& function) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_devices.push_back(std::unique_ptr<CEmulatedDevice>(new CEmulatedDevice(*this, identity, function)));
    CEmulatedDevice& device = *m_devices.back();
    function.OnBound(device);
    return device;
}

// Adds the hub when a bus is first used. PlugLocked calls this before adding a device, so that the
// device's parent in sysfs exists.
void CUsbfsEmulator::EnsureRootHub(std::uint8_t bus) {
    if (std::find(m_rootHubs.begin(), m_rootHubs.end(), bus) != m_rootHubs.end())
        return;
    DeviceIdentity hub;
    hub.vendorId = 0x1D6B;
    hub.productId = 0x0002;
    hub.interfaceClass = 0x09;
    hub.hasInterruptEndpoint = false;
    hub.deviceClass = 0x09;
    const std::string record =
        DeviceRecord(std::string(kHostController) + Format("/usb%u", bus),
                     Format("bus/usb/%03u/%03u", bus, 1), bus, 1, BuildDescriptors(hub));
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(m_testbed, record.c_str(), &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("root hub: " + message);
    }
    m_rootHubs.push_back(bus);
    // The hub itself holds address 1.
    m_nextAddress[bus] = 2;
}

// Work offered during shutdown is dropped. The clock is woken because the new task may be due
// before the one it is waiting for.
void CUsbfsEmulator::ScheduleLocked(std::chrono::steady_clock::duration delay, std::function<void()> work) {
    if (m_stopping)
        return;
    m_tasks.push_back(Task{std::chrono::steady_clock::now() + delay, m_taskOrder++, std::move(work)});
    m_clockWake.notify_all();
}

// Runs tasks one at a time by due time and, for equal times, in the order they were scheduled. The
// lock is released only while waiting, so a task must not take it again.
void CUsbfsEmulator::RunClock() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_stopping) {
        if (m_tasks.empty()) {
            m_clockWake.wait(hold);
            continue;
        }
        auto next = std::min_element(m_tasks.begin(), m_tasks.end(), [](const Task& a, const Task& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        // A copy: the task list may grow, and move its tasks, while the clock waits.
        const std::chrono::steady_clock::time_point due = next->due;
        if (due > std::chrono::steady_clock::now()) {
            // Starts over after the wait instead of running the task, because an earlier one may
            // have been added or the emulator may be stopping.
            m_clockWake.wait_until(hold, due);
            continue;
        }
        // Taken out of the list before it runs, since the work may schedule further tasks and
        // invalidate the iterator.
        std::function<void()> work = std::move(next->work);
        m_tasks.erase(next);
        work();
    }
}

// ---------------------------------------------------------------------------------------------
// Device: bus side

CEmulatedDevice::CEmulatedDevice(CUsbfsEmulator& emulator, const DeviceIdentity& identity,
                                 IUsbFunction& function)
    : m_emulator(emulator), m_identity(identity), m_function(function), m_handler(umockdev_ioctl_base_new()),
      m_address(0) {
    // TRUE tells umockdev that the ioctl is taken care of, although its answer may come later;
    // parked reaps depend on this.
    g_signal_connect(
        m_handler, "handle-ioctl",
        G_CALLBACK(+[](UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) -> gboolean {
            return static_cast<CEmulatedDevice*>(self)->OnIoctl(client) ? TRUE : FALSE;
        }),
        this);
}

CEmulatedDevice::~CEmulatedDevice() {
    // The handler is called with a raw pointer to this device, so it is disconnected before the
    // state goes.
    g_signal_handlers_disconnect_by_data(m_handler, this);
    m_bulkInUrbs.clear();
    m_interruptUrbs.clear();
    m_clients.clear();
    g_object_unref(m_handler);
}

// Bus 1 and port 3 give a path ending in /usb1/1-3. It depends on the port and not on the address,
// so a replugged device returns at the same path.
std::string CEmulatedDevice::SysPath() const {
    return std::string(kHostController) + Format("/usb%u/%u-", m_identity.busNumber, m_identity.busNumber) +
           std::to_string(m_identity.port);
}

// Reads m_address, so the caller must hold the lock; NodePath is the form that takes it. Bus 1 and
// address 2 give bus/usb/001/002.
std::string CEmulatedDevice::NodeName() const {
    return Format("bus/usb/%03u/%03u", m_identity.busNumber, m_address);
}

std::string CEmulatedDevice::NodePath() const {
    std::lock_guard<std::mutex> hold(m_emulator.m_lock);
    return "/dev/" + NodeName();
}

std::uint8_t CEmulatedDevice::Address() const {
    std::lock_guard<std::mutex> hold(m_emulator.m_lock);
    return m_address;
}

bool CEmulatedDevice::IsPlugged() const {
    std::lock_guard<std::mutex> hold(m_emulator.m_lock);
    return m_plugged;
}

DeviceTraffic CEmulatedDevice::Traffic() const {
    std::lock_guard<std::mutex> hold(m_emulator.m_lock);
    return m_traffic;
}

void CEmulatedDevice::Plug() {
    std::lock_guard<std::mutex> hold(m_emulator.m_lock);
    PlugLocked();
}

void CEmulatedDevice::Unplug() {
    std::lock_guard<std::mutex> hold(m_emulator.m_lock);
    UnplugLocked();
}

// Gives a test the device-side calls, which expect the lock. The task must not use methods that
// take it themselves.
void CEmulatedDevice::WithDevice(const std::function<void(IDeviceSide&)>& task) {
    std::lock_guard<std::mutex> hold(m_emulator.m_lock);
    task(*this);
}

// Withdraws or restores access through the node's file mode. The setting is remembered, and
// PlugLocked applies it again because a later plug creates a new node.
void CEmulatedDevice::SetNodeLocked(bool locked) {
    std::lock_guard<std::mutex> hold(m_emulator.m_lock);
    m_locked = locked;
    if (m_plugged)
        ::chmod((m_emulator.RootDir() + "/dev/" + NodeName()).c_str(), locked ? 0 : 0664);
}

// Does nothing when already plugged. The add event comes last, so that a host reacting to it finds
// the handler, the record and the file mode in place.
void CEmulatedDevice::PlugLocked() {
    if (m_plugged)
        return;
    m_emulator.EnsureRootHub(m_identity.busNumber);
    // A new address for each plug lets OnIoctl tell clients of an earlier plug from current ones.
    m_address = m_emulator.m_nextAddress[m_identity.busNumber]++;
    m_attachedNode = "/dev/" + NodeName();

    GError* error = nullptr;
    // The handler goes first, so that a host that reacts to the device's appearance can open it.
    if (!umockdev_testbed_attach_ioctl(m_emulator.m_testbed, m_attachedNode.c_str(), m_handler, &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("attach ioctl handler: " + message);
    }
    const std::string record =
        DeviceRecord(SysPath(), NodeName(), m_identity.busNumber, m_address, BuildDescriptors(m_identity));
    if (!umockdev_testbed_add_from_string(m_emulator.m_testbed, record.c_str(), &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("add device: " + message);
    }
    m_plugged = true;
    // Bytes of an unfinished transfer must not run into the first transfer after a replug.
    m_bulkOutAssembly.clear();
    if (m_locked)
        ::chmod((m_emulator.RootDir() + "/dev/" + NodeName()).c_str(), 0);
    umockdev_testbed_uevent(m_emulator.m_testbed, ("/sys" + SysPath()).c_str(), "add");
}

// URBs are failed before the remove event goes out, so their results are already waiting when the
// host hears of the removal.
void CEmulatedDevice::UnplugLocked() {
    if (!m_plugged)
        return;
    m_plugged = false;
    FailEverything();
    const std::string sysPath = "/sys" + SysPath();
    umockdev_testbed_uevent(m_emulator.m_testbed, sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(m_emulator.m_testbed, sysPath.c_str());
    ::unlink((m_emulator.RootDir() + m_attachedNode).c_str());
    umockdev_testbed_detach_ioctl(m_emulator.m_testbed, m_attachedNode.c_str(), nullptr);
}

void CEmulatedDevice::FailEverything() {
    // What the kernel does on a disconnect: every URB in flight ends with ESHUTDOWN and can still
    // be reaped; after that the device file answers ENODEV.
    for (auto* queue : {&m_bulkInUrbs, &m_interruptUrbs}) {
        while (!queue->empty()) {
            std::shared_ptr<Urb> urb = queue->front();
            queue->pop_front();
            Complete(urb, -ESHUTDOWN, 0);
        }
    }
    m_bulkInFrames.clear();
    m_bulkInOffset = 0;
    m_interruptPackets.clear();
    m_bulkOutAssembly.clear();
    for (auto& entry : m_clients) {
        Client& client = *entry.second;
        // A claim from before the unplug must not make a claim after the replug fail with EBUSY.
        client.claimed = 0;
        // A reap still parked here received no URB above. A blocking one has no timer, so without
        // this answer it would keep waiting.
        if (client.parked != nullptr && client.done.empty()) {
            UMockdevIoctlClient* parked = client.parked;
            client.parked = nullptr;
            umockdev_ioctl_client_complete(parked, -1, ENODEV);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Device: function side

void CEmulatedDevice::SendBulkIn(Bytes frame) {
    if (!m_plugged)
        return;
    m_bulkInFrames.push_back(std::move(frame));
    MatchInbound();
}

void CEmulatedDevice::SendInterrupt(Bytes packet) {
    if (!m_plugged)
        return;
    // The endpoint descriptor announces this as the packet size, so longer packets are cut to it.
    if (packet.size() > kInterruptPacketSize)
        packet.resize(kInterruptPacketSize);
    m_interruptPackets.push_back(std::move(packet));
    MatchInbound();
}

void CEmulatedDevice::Detach() {
    // Leaving the bus happens after the current request has been answered, as a device that
    // reboots acknowledges the request that made it reboot.
    m_emulator.ScheduleLocked(std::chrono::steady_clock::duration::zero(), [this] { UnplugLocked(); });
}

// Runs on the clock like Detach, so Detach followed by Attach leaves the bus and comes back in
// that order.
void CEmulatedDevice::Attach() {
    m_emulator.ScheduleLocked(std::chrono::steady_clock::duration::zero(), [this] { PlugLocked(); });
}

void CEmulatedDevice::Schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    m_emulator.ScheduleLocked(delay, std::move(task));
}

// Pairs waiting reads with waiting data, oldest first, until either side runs out. It has to be
// called whenever a read or data is added, or both could sit in their queues.
void CEmulatedDevice::MatchInbound() {
    while (!m_bulkInUrbs.empty() && !m_bulkInFrames.empty()) {
        std::shared_ptr<Urb> urb = m_bulkInUrbs.front();
        m_bulkInUrbs.pop_front();
        const Bytes& frame = m_bulkInFrames.front();
        // A 1500-byte frame met by 1024-byte reads gives 1024 bytes, then 476 from offset 1024. A
        // read never joins two frames, so it may complete short.
        const std::size_t left = frame.size() - m_bulkInOffset;
        const std::size_t count = std::min<std::size_t>(left, static_cast<std::size_t>(urb->Length()));
        if (count > 0)
            std::memcpy(urb->Bytes(), frame.data() + m_bulkInOffset, count);
        // A frame longer than the read continues in the next read, as packets on the wire do.
        if (count == left) {
            m_bulkInFrames.pop_front();
            m_bulkInOffset = 0;
        } else {
            m_bulkInOffset += count;
        }
        Complete(urb, 0, static_cast<int>(count));
    }
    while (!m_interruptUrbs.empty() && !m_interruptPackets.empty()) {
        std::shared_ptr<Urb> urb = m_interruptUrbs.front();
        m_interruptUrbs.pop_front();
        // Unlike a bulk frame, a packet is used up by one read; what does not fit is not carried
        // over.
        const Bytes packet = std::move(m_interruptPackets.front());
        m_interruptPackets.pop_front();
        const std::size_t count =
            std::min<std::size_t>(packet.size(), static_cast<std::size_t>(urb->Length()));
        if (count > 0)
            std::memcpy(urb->Bytes(), packet.data(), count);
        Complete(urb, 0, static_cast<int>(count));
    }
}

// ---------------------------------------------------------------------------------------------
// Device: usbfs requests

CEmulatedDevice::Client& CEmulatedDevice::ClientFor(UMockdevIoctlClient* ioctlClient) {
    auto found = m_clients.find(ioctlClient);
    if (found != m_clients.end())
        return *found->second;
    auto client = std::make_unique<Client>();
    // The map is keyed by this pointer. The extra reference keeps the object alive, so the address
    // cannot be reused for another client while the entry exists.
    client->ioctl = static_cast<UMockdevIoctlClient*>(g_object_ref(ioctlClient));
    client->address = m_plugged ? m_address : 0;
    Client& out = *client;
    m_clients.emplace(ioctlClient, std::move(client));
    return out;
}

// Closed clients are noticed at the next ioctl on the device. One with a parked reap stays until
// that reap has been answered.
void CEmulatedDevice::ForgetClosedClients() {
    for (auto entry = m_clients.begin(); entry != m_clients.end();) {
        Client& client = *entry->second;
        if (client.parked == nullptr && !umockdev_ioctl_client_get_connected(client.ioctl)) {
            // The client's URBs leave the queues first, since a later completion would follow
            // their raw owner pointer.
            auto owned = [&client](const std::shared_ptr<Urb>& urb) { return urb->owner == &client; };
            m_bulkInUrbs.erase(std::remove_if(m_bulkInUrbs.begin(), m_bulkInUrbs.end(), owned),
                               m_bulkInUrbs.end());
            m_interruptUrbs.erase(std::remove_if(m_interruptUrbs.begin(), m_interruptUrbs.end(), owned),
                                  m_interruptUrbs.end());
            entry = m_clients.erase(entry);
        } else {
            ++entry;
        }
    }
}

// Entry point for the node's ioctls. A request is answered before this returns, except a reap that
// finds nothing, which is parked and answered later.
bool CEmulatedDevice::OnIoctl(UMockdevIoctlClient* ioctlClient) {
    std::lock_guard<std::mutex> hold(m_emulator.m_lock);
    ForgetClosedClients();
    Client& client = ClientFor(ioctlClient);
    const bool present = m_plugged && client.address == m_address;
    const unsigned long request = umockdev_ioctl_client_get_request(ioctlClient);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(ioctlClient);

    switch (request) {
    // Handled ahead of the presence check, because URBs that ended with the unplug must remain
    // reapable.
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        OnReap(client, ioctlClient);
        return true;
    case USBDEVFS_DISCARDURB:
        OnDiscard(client, ioctlClient);
        return true;
    default:
        break;
    }
    if (!present) {
        umockdev_ioctl_client_complete(ioctlClient, -1, ENODEV);
        return true;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
        const std::uint32_t value = kCapabilities;
        std::memcpy(caps->data, &value, sizeof value);
        g_object_unref(caps);
        umockdev_ioctl_client_complete(ioctlClient, 0, 0);
        return true;
    }
    case USBDEVFS_SUBMITURB:
        OnSubmit(client, ioctlClient);
        return true;
    case USBDEVFS_CLAIMINTERFACE:
        OnClaim(client, ioctlClient, true);
        return true;
    case USBDEVFS_RELEASEINTERFACE:
        OnClaim(client, ioctlClient, false);
        return true;
    case USBDEVFS_GETDRIVER:
        // No kernel driver is bound to a vendor-specific interface.
        umockdev_ioctl_client_complete(ioctlClient, -1, ENODATA);
        return true;
    // Accepted without effect: no alternate setting, halt or configuration is tracked, and queued
    // URBs stay as they are.
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        umockdev_ioctl_client_complete(ioctlClient, 0, 0);
        return true;
    default:
        // Kept so that a test can see through Traffic which requests the emulation did not know.
        m_traffic.unknownRequests.push_back(request);
        umockdev_ioctl_client_complete(ioctlClient, -1, ENOTTY);
        return true;
    }
}

// Interface 0 is the only one. Claiming it twice from the same client succeeds, a claim held by
// another connected client gives EBUSY, and releasing what is not held gives EINVAL.
void CEmulatedDevice::OnClaim(Client& client, UMockdevIoctlClient* ioctlClient, bool claim) {
    UMockdevIoctlData* arg = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(ioctlClient), 0,
                                                         sizeof(unsigned int), nullptr);
    unsigned int number = 0;
    std::memcpy(&number, arg->data, sizeof number);
    g_object_unref(arg);
    if (number != 0) {
        umockdev_ioctl_client_complete(ioctlClient, -1, claim ? ENOENT : EINVAL);
        return;
    }
    const std::uint32_t bit = 1u << number;
    if (!claim) {
        const bool held = (client.claimed & bit) != 0;
        client.claimed &= ~bit;
        umockdev_ioctl_client_complete(ioctlClient, held ? 0 : -1, held ? 0 : EINVAL);
        return;
    }
    for (auto& entry : m_clients) {
        Client& other = *entry.second;
        // A closed client can still be listed while its reap is parked, and its claim no longer
        // counts.
        if (&other != &client && (other.claimed & bit) != 0 &&
            umockdev_ioctl_client_get_connected(other.ioctl)) {
            umockdev_ioctl_client_complete(ioctlClient, -1, EBUSY);
            return;
        }
    }
    client.claimed |= bit;
    umockdev_ioctl_client_complete(ioctlClient, 0, 0);
}

// On success the submit ioctl is answered before the URB completes, so the host learns of the
// submit first and of the result through a reap. Control and bulk OUT URBs finish within this
// call, while reads wait in a queue. An unknown type or endpoint gets ENOENT.
void CEmulatedDevice::OnSubmit(Client& client, UMockdevIoctlClient* ioctlClient) {
    auto urb = std::make_shared<Urb>();
    urb->owner = &client;
    urb->data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(ioctlClient), 0,
                                            sizeof(usbdevfs_urb), nullptr);
    if (urb->data == nullptr) {
        umockdev_ioctl_client_complete(ioctlClient, -1, EFAULT);
        return;
    }
    urb->clientAddress = urb->data->client_addr;
    usbdevfs_urb& fields = urb->Fields();
    if (fields.buffer_length < 0) {
        umockdev_ioctl_client_complete(ioctlClient, -1, EINVAL);
        return;
    }
    // The field holds a pointer in the host's memory; resolving it by its offset in the URB gives
    // access to the data behind it.
    if (fields.buffer_length > 0)
        urb->buffer = umockdev_ioctl_data_resolve(urb->data, offsetof(usbdevfs_urb, buffer),
                                                  static_cast<std::size_t>(fields.buffer_length), nullptr);
    fields.status = 0;
    fields.actual_length = 0;

    switch (fields.type) {
    case USBDEVFS_URB_TYPE_CONTROL: {
        // AnswerControl reads the eight setup bytes without checking the length again.
        if (urb->Length() < static_cast<int>(kSetupSize)) {
            umockdev_ioctl_client_complete(ioctlClient, -1, EINVAL);
            return;
        }
        umockdev_ioctl_client_complete(ioctlClient, 0, 0);
        const int answered = AnswerControl(*urb);
        // A negative answer is a stall, which usbfs reports as EPIPE. The length counts the data
        // stage only, without the 8 setup bytes.
        Complete(urb, answered < 0 ? -EPIPE : 0, answered < 0 ? 0 : answered);
        return;
    }
    case USBDEVFS_URB_TYPE_BULK:
        if (fields.endpoint == m_identity.bulkOutEndpoint) {
            umockdev_ioctl_client_complete(ioctlClient, 0, 0);
            TakeBulkOut(*urb);
            Complete(urb, 0, urb->Length());
            return;
        }
        if (fields.endpoint == m_identity.bulkInEndpoint) {
            umockdev_ioctl_client_complete(ioctlClient, 0, 0);
            m_bulkInUrbs.push_back(urb);
            MatchInbound();
            return;
        }
        break;
    case USBDEVFS_URB_TYPE_INTERRUPT:
        if (fields.endpoint == m_identity.interruptEndpoint && m_identity.hasInterruptEndpoint) {
            umockdev_ioctl_client_complete(ioctlClient, 0, 0);
            m_interruptUrbs.push_back(urb);
            MatchInbound();
            return;
        }
        break;
    default:
        break;
    }
    umockdev_ioctl_client_complete(ioctlClient, -1, ENOENT);
}

// Collects URBs until the transfer ends and then hands it to the function in one piece. With
// 512-byte packets, 700 bytes end a transfer, while 1024 bytes leave it open unless the
// zero-packet flag is set.
void CEmulatedDevice::TakeBulkOut(Urb& urb) {
    const int length = urb.Length();
    const std::uint8_t* bytes = urb.Bytes();
    m_bulkOutAssembly.insert(m_bulkOutAssembly.end(), bytes, bytes + length);
    // The device sees the end of a transfer only at a short packet; a transfer that fills its last
    // packet needs a zero-length packet after it, or it runs on into the next one.
    const bool zeroPacket = (urb.Fields().flags & USBDEVFS_URB_ZERO_PACKET) != 0;
    // An empty URB is itself a zero-length packet and closes what earlier URBs began.
    const bool shortPacket = length == 0 || length % m_identity.bulkPacketSize != 0;
    if (zeroPacket && !shortPacket)
        ++m_traffic.zeroLengthPackets;
    if (!zeroPacket && !shortPacket)
        return;
    Bytes transfer;
    transfer.swap(m_bulkOutAssembly);
    ++m_traffic.bulkOutTransfers;
    m_function.OnBulkOut(transfer);
}

// Returns the number of data bytes, or a negative value for a stall. A request type that is
// neither standard nor vendor stalls.
int CEmulatedDevice::AnswerControl(Urb& urb) {
    std::uint8_t* bytes = urb.Bytes();
    SetupPacket setup;
    setup.requestType = bytes[0];
    setup.request = bytes[1];
    // The setup fields are little-endian: bytes 00 01 give 0x0100.
    setup.value = static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8);
    setup.index = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
    setup.length = static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8);
    const std::size_t room = static_cast<std::size_t>(urb.Length()) - kSetupSize;
    // Bounded by the requested length and by the buffer: a request for 255 bytes in a 26-byte URB
    // leaves room for 18.
    const std::size_t capacity = std::min<std::size_t>(setup.length, room);
    std::uint8_t* data = bytes + kSetupSize;
    const bool in = (setup.requestType & kDirectionIn) != 0;

    int answered = -1;
    switch (setup.requestType & kRequestTypeMask) {
    case kRequestTypeStandard:
        answered = AnswerStandardRequest(setup, data, capacity);
        break;
    case kRequestTypeVendor: {
        // The function writes into a buffer of its own, and only the bytes it reports are copied,
        // so a stall leaves the host's data untouched.
        Bytes reply(capacity);
        answered =
            m_function.OnVendorRequest(setup, in ? nullptr : data, in ? reply.data() : nullptr, capacity);
        if (in && answered > 0)
            std::memcpy(data, reply.data(),
                        std::min<std::size_t>(static_cast<std::size_t>(answered), capacity));
        break;
    }
    default:
        break;
    }
    // The function may report more than it had room for, but the host is told at most the
    // capacity.
    if (answered > static_cast<int>(capacity))
        answered = static_cast<int>(capacity);
    return answered;
}

int CEmulatedDevice::AnswerStandardRequest(const SetupPacket& setup, std::uint8_t* in, std::size_t capacity) {
    Bytes answer;
    switch (setup.request) {
    case kGetDescriptor: {
        // The high byte is the type and the low byte the index: 0x0302 asks for string 2, the
        // product name.
        const std::uint8_t type = static_cast<std::uint8_t>(setup.value >> 8);
        const std::uint8_t index = static_cast<std::uint8_t>(setup.value & 0xFF);
        const Bytes all = BuildDescriptors(m_identity);
        if (type == 1 && index == 0)
            answer.assign(all.begin(), all.begin() + 18);
        else if (type == 2 && index == 0)
            answer.assign(all.begin() + 18, all.end());
        else if (type == 3)
            answer = BuildStringDescriptor(m_identity, index);
        if (answer.empty())
            return -1;
        break;
    }
    case kGetStatus:
        answer = {0, 0};
        break;
    case kGetConfiguration:
        answer = {1};
        break;
    default:
        // Requests without data (set feature, clear feature, set address …) are accepted.
        return (setup.requestType & kDirectionIn) != 0 ? -1 : 0;
    }
    // A short request gets the start of the answer: asking for 9 bytes of a 39-byte configuration
    // returns its first 9, which include the total length.
    const std::size_t count = std::min(answer.size(), capacity);
    std::memcpy(in, answer.data(), count);
    return static_cast<int>(count);
}

// Stores the result and moves the URB to its client's done list, answering a parked reap at once.
// The caller must already have removed it from the in-flight queue. No function callback runs
// here, so the queue loops can call it.
void CEmulatedDevice::Complete(std::shared_ptr<Urb> urb, int status, int actualLength) {
    usbdevfs_urb& fields = urb->Fields();
    fields.status = status;
    fields.actual_length = actualLength;
    Client& client = *urb->owner;
    client.done.push_back(std::move(urb));
    if (client.parked != nullptr)
        DeliverReap(client);
}

// Needs a non-empty done list. It writes the URB's address in the host program through the reap's
// pointer argument, which is how usbfs names the finished URB.
void CEmulatedDevice::DeliverReap(Client& client) {
    UMockdevIoctlClient* ioctlClient = client.parked != nullptr ? client.parked : client.ioctl;
    // Cleared so that the pause timer of this reap finds nothing left to end.
    client.parked = nullptr;
    std::shared_ptr<Urb> urb = client.done.front();
    client.done.pop_front();
    UMockdevIoctlData* pointer =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(ioctlClient), 0, sizeof(void*), nullptr);
    umockdev_ioctl_data_set_ptr(pointer, 0, urb->data);
    g_object_unref(pointer);
    umockdev_ioctl_client_complete(ioctlClient, 0, 0);
}

// Finished URBs come first, even after an unplug; ENODEV follows only when the list is empty.
// Otherwise the reap is parked: a blocking one until an URB completes or the device leaves, the
// other for at most about kReapPause before EAGAIN.
void CEmulatedDevice::OnReap(Client& client, UMockdevIoctlClient* ioctlClient) {
    if (!client.done.empty()) {
        client.parked = ioctlClient;
        DeliverReap(client);
        return;
    }
    const bool present = m_plugged && client.address == m_address;
    if (!present) {
        umockdev_ioctl_client_complete(ioctlClient, -1, ENODEV);
        return;
    }
    client.parked = ioctlClient;
    client.parkedBlocking = umockdev_ioctl_client_get_request(ioctlClient) == USBDEVFS_REAPURB;
    const std::uint64_t ticket = ++m_parkGeneration;
    client.parkTicket = ticket;
    if (client.parkedBlocking)
        return;
    // Looks the ticket up instead of keeping a reference to the client, which may be gone or
    // parked in a newer reap when the timer fires.
    m_emulator.ScheduleLocked(kReapPause, [this, ticket] {
        for (auto& entry : m_clients)
            if (entry.second->parked != nullptr && entry.second->parkTicket == ticket)
                EndParkedReap(*entry.second);
    });
}

void CEmulatedDevice::EndParkedReap(Client& client) {
    UMockdevIoctlClient* parked = client.parked;
    client.parked = nullptr;
    umockdev_ioctl_client_complete(parked, -1, EAGAIN);
}

// Only queued reads can be discarded. Control and bulk OUT URBs have finished by the time their
// submit returns, so they get EINVAL, like a read that has already completed.
void CEmulatedDevice::OnDiscard(Client& client, UMockdevIoctlClient* ioctlClient) {
    // The argument is the URB's own address in the client, not a pointer to resolve.
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(ioctlClient);
    unsigned long address = 0;
    std::memcpy(&address, arg->data, sizeof address);
    for (auto* queue : {&m_bulkInUrbs, &m_interruptUrbs}) {
        for (auto it = queue->begin(); it != queue->end(); ++it) {
            if ((*it)->owner == &client && (*it)->clientAddress == address) {
                // Takes a reference before the erase, which would otherwise destroy the URB.
                std::shared_ptr<Urb> urb = *it;
                queue->erase(it);
                ++m_traffic.discardedUrbs;
                umockdev_ioctl_client_complete(ioctlClient, 0, 0);
                // A discarded URB still has to be reaped; ENOENT as its status tells the host that
                // it was cancelled.
                Complete(urb, -ENOENT, 0);
                return;
            }
        }
    }
    umockdev_ioctl_client_complete(ioctlClient, -1, EINVAL);
}

} // namespace UsbEmulation
