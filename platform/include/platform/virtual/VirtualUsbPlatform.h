#pragma once
// The virtual backend of the USB platform: an in-memory USB bus on which tests and the demo plug device
// models (the virtual instrument, or scripted devices) served by the generic WinUSB-style driver or by
// the maker's own driver (its newer generation, or the older "ORVANEUSB" one), under the three
// interface classes the transport enumerates. Tests plug, unplug, lock, suspend and resume, make any
// platform call fail, and read back the execution-state requests.
//
// A device thread of the bus runs the models' scheduled work and delivers the host's writes, so
// transfers complete asynchronously as on a real bus. Create the platform before the USB factory and
// destroy it after.
#include "platform/UsbPlatform.h"
#include "platform/virtual/VirtualFaults.h"
#include "platform/virtual/VirtualUsbDevice.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {
namespace Virtual {

enum class VirtualDriver {
    WinUsb,      // the generic driver: pipes, descriptors and control transfers through IWinUsb
    Maker,       // the maker's newer driver: reads, writes and I/O control requests through IDeviceFiles
    MakerLegacy, // the maker's older driver: its name starts with "ORVANEUSB"
};

struct VirtualDeviceConfig {
    VirtualDriver driver = VirtualDriver::WinUsb;
    // The class the device is listed under; zero: the driver's usual one (the WinUSB class, or the maker's
    // control class). Any other GUID lists the device under a class the transport does not know.
    Guid interfaceClass;
    // The name the maker's driver reports; empty: the generation's usual one.
    std::string driverName;
    std::uint16_t interfaceNumber = 0;
    // String index the maker's driver reports for the kind text; 0: the product string's index.
    std::uint8_t kindTextIndex = 0;
};

class CVirtualBus;

class CVirtualUsbPlatform : public IUsbPlatform {
public:
    CVirtualUsbPlatform();
    ~CVirtualUsbPlatform() override;
    CVirtualUsbPlatform(const CVirtualUsbPlatform&) = delete;
    CVirtualUsbPlatform& operator=(const CVirtualUsbPlatform&) = delete;

    ISync& Sync() override;
    ICompletionQueues& CompletionQueues() override;
    IDeviceInterfaces& DeviceInterfaces() override;
    IDeviceFiles& DeviceFiles() override;
    IWinUsb& WinUsb() override;
    INotificationSource& Notifications() override;
    IExecutionState& ExecutionState() override;

    // --- the bus (any thread) ---------------------------------------------------------------------
    // Plugs a device in at path (exact, case-sensitive) and broadcasts a device change. A path that is
    // present already is replaced (unplugged first).
    void Plug(const std::wstring& path, std::shared_ptr<IVirtualUsbDevice> device,
              const VirtualDeviceConfig& config = VirtualDeviceConfig());
    // Pulls the device out: its transfers in flight fail, its open file stays open but useless, a device
    // change is broadcast. False if nothing was plugged at path.
    bool Unplug(const std::wstring& path);
    // Another program holds the device (true) or lets it go: opening it fails with access denied.
    void SetLocked(const std::wstring& path, bool locked);
    // Whether a device is present at path (plugged, not off the bus in a reboot) / open by this program.
    bool IsPresent(const std::wstring& path) const;
    bool IsOpen(const std::wstring& path) const;
    // The value last set for a pipe policy of the device at path (any of its opens); none if never set.
    std::optional<std::uint32_t> PipePolicy(const std::wstring& path, std::uint8_t pipeId,
                                            std::uint32_t policy) const;
    // Device-change broadcast without a change.
    void BroadcastDeviceChange();
    // The system's removal notice `change` (kDeviceQueryRemove ... kDeviceRemoveComplete) for the file
    // this program holds open on the device at path, answered at once by every window registered for it
    // (as the system sends it, synchronously): true when all granted. None when no registration names
    // an open file of the device.
    std::optional<bool> SendFileNotice(const std::wstring& path, std::uint64_t change);
    // A removal notice as it stands (lParam any file number, also one nobody registered), answered at
    // once by every window: true when all granted.
    bool SendRemovalNotice(const WindowMessage& message);
    // The power broadcasts of the computer going to sleep and waking up again by itself.
    void Suspend();
    void Resume();

    // From now on the generic driver's handles take completion hooks (IWinUsb::SetCompletionHook),
    // told of each completion by a thread of the bus, as a backend with an event thread of its own tells
    // them. Without this call the bus offers none, as on Windows: the records' events are the only news.
    void OfferCompletionHooks();
    // Runs fn with the bus locked, the only safe way to touch a plugged device model from a test.
    void Locked(const std::function<void()>& fn);

    // --- faults and records -------------------------------------------------------------------------
    CVirtualFaults& Faults();
    // Every execution-state request made so far, oldest first.
    std::vector<std::uint32_t> ExecutionStateRequests() const;
    // The bound given to the latest wait on that many events (a wait's bound is checked without waiting
    // it out); none if there was no such wait.
    std::optional<std::uint32_t> LastWaitTimeout(std::size_t events) const;
    // Events, message windows and open files not yet released (tests check that nothing leaks).
    std::size_t OpenEventCount() const;
    std::size_t MessageWindowCount() const;
    std::size_t OpenFileCount() const;
    // Removal registrations not yet removed, and those whose file was closed before they were removed
    // (on Windows they would keep naming a closed handle).
    std::size_t FileNotificationCount() const;
    std::size_t FileNotificationsOutlivingTheirFile() const;
    // Events closed while a WinUSB interface whose transfers named them was not yet freed (on Windows,
    // WinUsb_Free's cleanup waits on them).
    std::size_t EventsClosedBeforeWinUsbFree() const;

private:
    std::unique_ptr<CVirtualBus> m_bus;
};

} // namespace Virtual
} // namespace Platform
