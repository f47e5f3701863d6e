#pragma once
// One libusb context with its event thread, and the view of the bus that the other parts share: which
// devices are the instrument's interface, under which stable path, and which of them left since the
// transport last enumerated.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <libusb.h>

namespace Platform {
namespace Linux {

// A present device that qualifies, with a reference the holder releases (libusb_unref_device).
struct PresentDevice {
    std::wstring path;
    libusb_device* device = nullptr;
    std::uint8_t address = 0;
};

class CLibusbSession {
public:
    // When libusb cannot start (no usbfs, no memory) the session has no context and the bus looks
    // empty; StartError says why.
    CLibusbSession();
    ~CLibusbSession();
    CLibusbSession(const CLibusbSession&) = delete;
    CLibusbSession& operator=(const CLibusbSession&) = delete;

    // Null when libusb could not start.
    libusb_context* Context() const { return m_context; }
    const std::string& StartError() const { return m_startError; }

    // The instruments (the maker's vendor id, the instrument's product id) whose interface 0 is
    // vendor-specific, in bus order.
    std::vector<PresentDevice> PresentDevices();
    // The present qualifying device at path (a reference the caller releases), or null.
    libusb_device* FindByPath(const std::wstring& path);

    // "usb:BUS-PORT[.PORT...]" of a device; for one whose ports libusb cannot tell, the address stands in.
    static std::wstring StablePath(libusb_device* device);
    // "/dev/bus/usb/BBB/DDD", the device file of a device.
    static std::string DeviceFile(libusb_device* device);
    static bool IsInstrumentInterface(libusb_device* device);

    // A device left (change detection, any thread).
    void NoteDeparture(const std::wstring& path);
    // The departures noted since the last call, forgotten here. An enumeration takes them before it
    // looks, and shows a path among them absent once: that device came back before anyone saw it gone.
    std::set<std::wstring> TakeDepartures();

    // Returns once no libusb callback is running and none that started before the call can still be
    // running. The event thread is held outside libusb's event handling meanwhile: it re-takes the event
    // lock at once after every wake, and a waiter for that lock would otherwise wait for seconds.
    void WaitForCallbacks();

private:
    void RunEvents();

    libusb_context* m_context = nullptr;
    std::string m_startError;
    std::atomic<bool> m_stop{false};
    std::mutex m_holdLock;
    std::condition_variable m_holdWake;
    int m_holdRequests = 0;
    std::thread m_events;
    std::mutex m_departuresLock;
    std::set<std::wstring> m_departures;
};

} // namespace Linux
} // namespace Platform
