#include "LibusbSession.h"

#include "platform/MakerIds.h"

#include <algorithm>
#include <cstdio>

namespace Platform {
namespace Linux {

namespace {

// The event thread wakes at least this often on its own; it is woken at once when it has to stop.
constexpr struct timeval kEventWakeInterval = {1, 0};
constexpr int kMaxPortDepth = 7;

// Bus number, then the port chain: the order of the sockets.
std::vector<int> Topology(libusb_device* device) {
    std::uint8_t ports[kMaxPortDepth] = {};
    const int depth = libusb_get_port_numbers(device, ports, kMaxPortDepth);
    std::vector<int> key{libusb_get_bus_number(device)};
    for (int i = 0; i < depth; ++i) {
        key.push_back(ports[i]);
    }
    // Negated, so that of two entries with the same ports the higher address sorts first: {1, 2,
    // -9} before {1, 2, -4}. FindByPath takes the first match, so it picks address 9.
    key.push_back(-libusb_get_device_address(device));
    return key;
}

} // namespace

CLibusbSession::CLibusbSession() {
    const int result = libusb_init(&m_context);
    if (result != LIBUSB_SUCCESS) {
        // PresentDevices and the destructor test for this null; no thread runs in that case, so
        // there is nothing to join.
        m_context = nullptr;
        m_startError = std::string("libusb cannot start: ") + libusb_strerror(result);
        return;
    }
    m_events = std::thread([this] { RunEvents(); });
}

CLibusbSession::~CLibusbSession() {
    if (m_context == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_holdLock);
        m_stop = true;
    }
    m_holdWake.notify_all();
    libusb_interrupt_event_handler(m_context);
    m_events.join();
    libusb_exit(m_context);
}

void CLibusbSession::RunEvents() {
    while (!m_stop.load()) {
        {
            std::unique_lock<std::mutex> hold(m_holdLock);
            m_holdWake.wait(hold, [this] { return m_holdRequests == 0 || m_stop.load(); });
        }
        struct timeval wake = kEventWakeInterval;
        libusb_handle_events_timeout_completed(m_context, &wake, nullptr);
    }
}

void CLibusbSession::WaitForCallbacks() {
    if (m_context == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_holdLock);
        ++m_holdRequests;
    }
    // An interrupt asked for before the event thread enters libusb stays pending, so it returns at once
    // either way. Callbacks run only under libusb's event lock: once this thread has held it, none runs.
    libusb_interrupt_event_handler(m_context);
    libusb_lock_events(m_context);
    libusb_unlock_events(m_context);
    {
        std::lock_guard<std::mutex> hold(m_holdLock);
        --m_holdRequests;
    }
    m_holdWake.notify_all();
}

// Ports 2 and 4 on bus 1 give usb:1-2.4; with no ports and address 5 the result is usb:1@5.
std::wstring CLibusbSession::StablePath(libusb_device* device) {
    std::uint8_t ports[kMaxPortDepth] = {};
    const int depth = libusb_get_port_numbers(device, ports, kMaxPortDepth);
    std::wstring path = L"usb:" + std::to_wstring(libusb_get_bus_number(device));
    if (depth <= 0) {
        return path + L"@" + std::to_wstring(libusb_get_device_address(device));
    }
    for (int i = 0; i < depth; ++i) {
        path += (i == 0 ? L"-" : L".") + std::to_wstring(ports[i]);
    }
    return path;
}

std::string CLibusbSession::DeviceFile(libusb_device* device) {
    char file[32];
    std::snprintf(file, sizeof file, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                  libusb_get_device_address(device));
    return file;
}

bool CLibusbSession::IsInstrumentInterface(libusb_device* device) {
    // Only the product the tool updates, which is also the one the installed udev rule opens to the user:
    // a device listed here must never be one that the driver package leaves locked.
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS ||
        descriptor.idVendor != kMakerVendorId || descriptor.idProduct != kKesto4ProductId) {
        return false;
    }
    libusb_config_descriptor* config = nullptr;
    // A device that is not configured has no active configuration, so its first one is read
    // instead.
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) {
        return false;
    }
    bool vendorSpecific = false;
    for (std::uint8_t i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& itf = config->interface[i];
        if (itf.num_altsetting > 0 && itf.altsetting[0].bInterfaceNumber == 0) {
            vendorSpecific = itf.altsetting[0].bInterfaceClass == LIBUSB_CLASS_VENDOR_SPEC;
        }
    }
    libusb_free_config_descriptor(config);
    return vendorSpecific;
}

std::vector<PresentDevice> CLibusbSession::PresentDevices() {
    std::vector<PresentDevice> present;
    if (m_context == nullptr) {
        return present;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        if (IsInstrumentInterface(list[i])) {
            present.push_back(PresentDevice{StablePath(list[i]), libusb_ref_device(list[i]),
                                            libusb_get_device_address(list[i])});
        }
    }
    if (count >= 0) {
        // The 1 drops the list's own references; the entries kept in present survive through the
        // libusb_ref_device above.
        libusb_free_device_list(list, 1);
    }
    std::sort(present.begin(), present.end(), [](const PresentDevice& a, const PresentDevice& b) {
        return Topology(a.device) < Topology(b.device);
    });
    return present;
}

libusb_device* CLibusbSession::FindByPath(const std::wstring& path) {
    libusb_device* found = nullptr;
    for (PresentDevice& present : PresentDevices()) {
        if (found == nullptr && present.path == path) {
            found = present.device;
        } else {
            // Only the first match keeps its reference; the others are released here, or their
            // devices would leak.
            libusb_unref_device(present.device);
        }
    }
    return found;
}

void CLibusbSession::NoteDeparture(const std::wstring& path) {
    std::lock_guard<std::mutex> hold(m_departuresLock);
    m_departures.insert(path);
}

std::set<std::wstring> CLibusbSession::TakeDepartures() {
    std::lock_guard<std::mutex> hold(m_departuresLock);
    std::set<std::wstring> taken;
    // Swapping under the lock empties the set in one step, so a departure noted later lands in the
    // next call's result.
    taken.swap(m_departures);
    return taken;
}

} // namespace Linux
} // namespace Platform
