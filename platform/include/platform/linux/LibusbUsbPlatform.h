#pragma once
// The linux backend of the USB platform, on libusb-1.0: what the tool installs at start to reach a real
// Velmar Kesto 4. It is built only where libusb-1.0 is found (VK_HAVE_LIBUSB is then defined).
//
// How the contracts map onto libusb:
// - Device interfaces: a device with the maker's vendor id whose interface 0 is vendor-specific is listed
//   under the WinUSB interface class. Its path is "usb:" followed by the bus number and the chain of port
//   numbers ("usb:1-2", "usb:3-1.4"), as stable as the socket it is plugged into; the device address,
//   which changes on every enumeration, is not part of it. The maker's own driver does not exist here:
//   its interface classes are always empty.
// - Device files: opening is libusb_open plus claiming interface 0. A claim refused because another
//   program holds the interface, or a device this program has open already, is kErrorAccessDenied; a
//   device file this user may not open is kErrorDevicePermission (a different problem with a different
//   fix, see DevicePermissionMessage).
// - WinUSB: descriptors and control transfers are waited for (at most 5 s); pipe reads and writes are
//   libusb asynchronous transfers without a time limit of their own (the transport owns timeouts), and
//   their completions, collected by one libusb event thread, store the record's result and signal its
//   event. Short-packet terminate makes a write that fills its last packet end with a zero-length packet.
// - Notifications: libusb hot-plug (or, where the system lacks it, a periodic poll) broadcasts a device
//   change for every arrival and removal. A device that left and came back between two enumerations is
//   left out of the first one after its return, followed by one more device change, so that the
//   transport always sees the departure it would have seen with a slower device. systemd-logind's
//   announcement that the computer is about to sleep, and that it woke up, is broadcast as the power
//   broadcasts of suspend and automatic resume.
#include "platform/SystemError.h"
#include "platform/UsbPlatform.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Platform {
namespace Linux {

// The device is present but this user may not open its device file: the udev rule that grants access
// to the instrument is missing.
using Platform::kErrorDevicePermission;

// One sentence for the status line, naming the fix: the system message of kErrorDevicePermission.
std::wstring DevicePermissionMessage();

// Why this user may not open the instrument, as far as the system tells: the fix differs for each.
enum class AccessSituation {
    // The access rule is not installed (the driver package is missing).
    NoRule = 0,
    // The rule is installed, and this is not the active session at the computer's own seat.
    NotLocalSession = 1,
    // The rule is installed, and this is the local active session.
    LocalSession = 2,
    // The rule is installed, and where this session is could not be found out.
    UnknownSession = 3,
};

// The refusal that an open reports in a situation: kErrorDevicePermission without the rule, one of the
// kErrorDevicePermission* values with their own advice otherwise.
std::uint32_t DevicePermissionError(AccessSituation situation);

struct LibusbOptions {
    // Look for device changes by enumerating every pollInterval instead of libusb's hot-plug events
    // (the backend also falls back to polling where libusb has no hot-plug support).
    bool pollForChanges = false;
    std::chrono::milliseconds pollInterval{1000};
    // Stands in for the system's sleep state; null: requests are remembered and always succeed, as no
    // sleep inhibitor is reached through libusb.
    IExecutionState* executionState = nullptr;
    // Receives one line naming libusb's own cause (libusb_error_name, or the transfer's status) for each
    // result the backend can only report as the general failure: I/O errors, stalls, "other" and codes
    // it does not know. Called on the thread that met the result, possibly libusb's event thread; empty:
    // the causes are dropped.
    std::function<void(const std::string& line)> diagnostics;

    // Broadcast the computer's sleep and automatic wake-up, as systemd-logind announces them on the
    // D-Bus at sleepBusAddress (empty: the system bus), as power broadcasts to the windows. Off unless
    // asked for: the GLib thread that listens is of no use to a program that never sleeps (the tests).
    bool watchSleep = false;
    std::string sleepBusAddress;
    // Asked, on the thread that opens, when the device file may not be opened, so that the refusal names
    // the fix that applies; empty: every such refusal is kErrorDevicePermission.
    std::function<AccessSituation()> accessSituation;
};

// What the last refused open found: the device's path and its device file (/dev/bus/usb/BBB/DDD), for
// the diagnostics line.
struct DevicePermissionFailure {
    std::wstring path;
    std::string deviceFile;
};

class CLibusbBackend;

class CLibusbUsbPlatform : public IUsbPlatform {
public:
    // Starts libusb and its event thread. Where libusb cannot start (a system without usbfs) the bus
    // stays empty, so that the tool starts and waits for an instrument as on a computer without one;
    // StartError says why.
    explicit CLibusbUsbPlatform(const LibusbOptions& options = LibusbOptions());
    ~CLibusbUsbPlatform() override;
    CLibusbUsbPlatform(const CLibusbUsbPlatform&) = delete;
    CLibusbUsbPlatform& operator=(const CLibusbUsbPlatform&) = delete;

    ISync& Sync() override;
    ICompletionQueues& CompletionQueues() override;
    IDeviceInterfaces& DeviceInterfaces() override;
    IDeviceFiles& DeviceFiles() override;
    IWinUsb& WinUsb() override;
    INotificationSource& Notifications() override;
    IExecutionState& ExecutionState() override;

    // Whether an open was refused for lack of rights, and the last such refusal; false until one is.
    bool LastPermissionFailure(DevicePermissionFailure* failure) const;
    // Why libusb could not start; empty when it runs.
    std::string StartError() const;

private:
    std::unique_ptr<CLibusbBackend> m_backend;
};

} // namespace Linux
} // namespace Platform
