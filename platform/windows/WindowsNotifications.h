#pragma once
// The hidden notification window: class "USBEventWindow", title "NULL", never shown. It is registered
// for the arrivals and removals of the instrument's device interface classes and, as every top-level
// window, hears the system's device-tree changes and power broadcasts. Its messages are handled by the
// message loop of the thread that created it (the GUI thread), which hands them to the owner's sink.
#include "WinHandleTable.h"

#include "platform/Notifications.h"

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Platform::Windows {

class CWindowsNotifications : public INotificationSource {
public:
    CWindowsNotifications() = default;
    ~CWindowsNotifications() override;
    CWindowsNotifications(const CWindowsNotifications&) = delete;
    CWindowsNotifications& operator=(const CWindowsNotifications&) = delete;

    std::uint32_t CreateMessageWindow(IWindowMessageSink& sink, WindowHandle* window) override;
    std::uint32_t DestroyMessageWindow(WindowHandle window) override;
    std::uint32_t PostWindowMessage(WindowHandle window, const WindowMessage& message) override;

    // The system's window of a handle (tests post broadcasts to it); null when unknown.
    HWND Native(WindowHandle window) const;
    // How many interface classes the last created window is registered for.
    std::size_t LastRegistrationCount() const { return m_lastRegistrations; }
    std::uint32_t LastRegistrationError() const { return m_lastRegistrationError; }
    std::size_t WindowCount() const { return m_windows.Count(); }

    // What the window procedure reads: the sink, and which of the system's registered messages carry
    // which of the owner's own message numbers.
    struct WindowContext {
        IWindowMessageSink* sink = nullptr;
        std::mutex mutex;
        std::map<UINT, std::uint32_t> ownerMessages;
    };

private:
    struct MessageWindow {
        HWND window = nullptr;
        std::vector<HDEVNOTIFY> registrations;
        std::shared_ptr<WindowContext> context;
    };
    static void Destroy(const MessageWindow& window);

    CHandleTable<MessageWindow> m_windows;
    std::size_t m_lastRegistrations = 0;
    std::uint32_t m_lastRegistrationError = 0;
};

} // namespace Platform::Windows
