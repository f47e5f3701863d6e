// Device-change broadcasts from libusb hot-plug events, or from a poll of the device list.
#include "LibusbBackend.h"

#include "platform/SystemError.h"

#include <map>

namespace Platform {
namespace Linux {

CLibusbNotifications::CLibusbNotifications(CLibusbSession& session, const LibusbOptions& options)
    : m_session(session), m_pollInterval(options.pollInterval) {
    // Registered for the whole session rather than per window: a callback may be running on the event
    // thread while a window goes, and it only ever takes m_lock.
    if (session.Context() == nullptr) {
        return; // without libusb nothing can ever arrive
    }
    if (!options.pollForChanges && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
        const auto events = static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                              LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
        m_hotplugRegistered =
            libusb_hotplug_register_callback(session.Context(), events, LIBUSB_HOTPLUG_NO_FLAGS,
                                             LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, &CLibusbNotifications::OnHotplug, this,
                                             &m_hotplug) == LIBUSB_SUCCESS;
    }
    if (!m_hotplugRegistered) {
        // The first look is taken here, so that every change after construction is a change.
        m_polled = LookAtBus();
        m_poller = std::thread([this] { Poll(); });
    }
}

CLibusbNotifications::~CLibusbNotifications() {
    if (m_hotplugRegistered) {
        libusb_hotplug_deregister_callback(m_session.Context(), m_hotplug);
        // A callback that the event thread already started may still be running, and it uses m_lock
        // and m_windows.
        m_session.WaitForCallbacks();
    }
    if (m_poller.joinable()) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stopPolling = true;
        }
        m_pollWake.notify_all();
        m_poller.join();
    }
}

int LIBUSB_CALL CLibusbNotifications::OnHotplug(libusb_context*, libusb_device* device,
                                                libusb_hotplug_event event, void* self) {
    auto& notifications = *static_cast<CLibusbNotifications*>(self);
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
        notifications.m_session.NoteDeparture(CLibusbSession::StablePath(device));
    }
    std::lock_guard<std::mutex> hold(notifications.m_lock);
    const WindowMessage change{
        kMessageDeviceChange,
        event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT ? kDeviceRemoveComplete : kDeviceArrival, 0};
    for (auto& window : notifications.m_windows) {
        window.second->Enqueue(change);
    }
    return 0;
}

std::map<std::wstring, std::uint8_t> CLibusbNotifications::LookAtBus() {
    std::map<std::wstring, std::uint8_t> now;
    for (PresentDevice& present : m_session.PresentDevices()) {
        now.emplace(present.path, present.address);
        libusb_unref_device(present.device);
    }
    return now;
}

void CLibusbNotifications::Poll() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_pollWake.wait_for(hold, m_pollInterval, [this] { return m_stopPolling; })) {
        hold.unlock();
        std::map<std::wstring, std::uint8_t> now = LookAtBus();
        bool changed = false;
        for (const auto& before : m_polled) {
            auto still = now.find(before.first);
            if (still == now.end() || still->second != before.second) {
                // Gone, or back at the same port under a new address: either way it left.
                m_session.NoteDeparture(before.first);
                changed = true;
            }
        }
        for (const auto& after : now) {
            changed = changed || m_polled.count(after.first) == 0;
        }
        m_polled.swap(now);
        hold.lock();
        if (changed) {
            for (auto& window : m_windows) {
                window.second->Enqueue(WindowMessage{kMessageDeviceChange, kDeviceArrival, 0});
            }
        }
    }
}

void CLibusbNotifications::BroadcastDeviceChange() {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& window : m_windows) {
        window.second->Enqueue(WindowMessage{kMessageDeviceChange, kDeviceArrival, 0});
    }
}

void CLibusbNotifications::BroadcastPower(std::uint64_t change) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& window : m_windows) {
        window.second->Enqueue(WindowMessage{kMessagePowerBroadcast, change, 0});
    }
}

std::uint32_t CLibusbNotifications::CreateMessageWindow(IWindowMessageSink& sink, WindowHandle* window) {
    if (window == nullptr) {
        return kErrorInvalidParameter;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    const std::uint64_t id = m_nextWindow++;
    m_windows.emplace(id, &sink);
    *window = static_cast<WindowHandle>(id);
    return kErrorSuccess;
}

std::uint32_t CLibusbNotifications::DestroyMessageWindow(WindowHandle window) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_windows.erase(static_cast<std::uint64_t>(window)) == 1 ? kErrorSuccess : kErrorInvalidHandle;
}

std::uint32_t CLibusbNotifications::PostWindowMessage(WindowHandle window, const WindowMessage& message) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_windows.find(static_cast<std::uint64_t>(window));
    if (it == m_windows.end()) {
        return kErrorInvalidHandle;
    }
    return it->second->Enqueue(message) ? kErrorSuccess : kErrorNotEnoughQuota;
}

// libusb has no question before a device goes: another driver taking the device (usbfs' disconnect)
// simply ends the open handle, and the device's departure arrives as any other. Registering succeeds so
// that the transport behaves as on every system; nothing is ever sent for it.
std::uint32_t CLibusbNotifications::RegisterFileNotification(WindowHandle, FileHandle file,
                                                             FileNotificationHandle* registration) {
    if (registration == nullptr || file == FileHandle::Invalid) {
        return kErrorInvalidParameter;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    *registration = static_cast<FileNotificationHandle>(m_nextFileNotification++);
    return kErrorSuccess;
}

std::uint32_t CLibusbNotifications::UnregisterFileNotification(FileNotificationHandle registration) {
    return registration == FileNotificationHandle::Invalid ? kErrorInvalidHandle : kErrorSuccess;
}

} // namespace Linux
} // namespace Platform
