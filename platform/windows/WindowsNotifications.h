#pragma once
// The hidden notification window: class "USBEventWindow", title "NULL", never shown. It is registered
// for the arrivals and removals of the instrument's device interface classes and, as every top-level
// window, hears the system's device-tree changes and power broadcasts. Its messages are handled by the
// message loop of the thread that created it (the GUI thread), which hands them to the owner's sink.
// Each registered device file adds a handle registration (DBT_DEVTYP_HANDLE) whose removal queries and
// notices the sink answers before the window returns.
#include "WinHandleTable.h"
#include "WindowsFiles.h"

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
    explicit CWindowsNotifications(const CWindowsFiles& files) : m_files(files) {}
    ~CWindowsNotifications() override;
    CWindowsNotifications(const CWindowsNotifications&) = delete;
    CWindowsNotifications& operator=(const CWindowsNotifications&) = delete;

    std::uint32_t CreateMessageWindow(IWindowMessageSink& sink, WindowHandle* window) override;
    std::uint32_t DestroyMessageWindow(WindowHandle window) override;
    std::uint32_t PostWindowMessage(WindowHandle window, const WindowMessage& message) override;
    std::uint32_t RegisterFileNotification(WindowHandle window, FileHandle file,
                                           FileNotificationHandle* registration) override;
    std::uint32_t UnregisterFileNotification(FileNotificationHandle registration) override;

    // The system's window of a handle (tests post broadcasts to it); null when unknown.
    HWND Native(WindowHandle window) const;
    // How many interface classes the last created window is registered for.
    std::size_t LastRegistrationCount() const { return m_lastRegistrations; }
    std::uint32_t LastRegistrationError() const { return m_lastRegistrationError; }
    std::size_t WindowCount() const { return m_windows.Count(); }

    // What the window procedure reads: the sink, which of the system's registered messages carry
    // which of the owner's own message numbers, and which system handle is which registered file.
    struct WindowContext {
        IWindowMessageSink* sink = nullptr;
        std::mutex mutex;
        std::map<UINT, std::uint32_t> ownerMessages;
        std::map<HANDLE, std::uint64_t> files;
    };

private:
    struct MessageWindow {
        HWND window = nullptr;
        std::vector<HDEVNOTIFY> registrations;
        std::shared_ptr<WindowContext> context;
    };
    struct FileNotice {
        HDEVNOTIFY registration = nullptr;
        HANDLE file = nullptr;
        std::shared_ptr<WindowContext> context;
    };
    static void Destroy(const MessageWindow& window);
    static std::uint32_t Unregister(const FileNotice& notice);

    const CWindowsFiles& m_files;
    CHandleTable<MessageWindow> m_windows;
    CHandleTable<FileNotice> m_fileNotices;
    std::size_t m_lastRegistrations = 0;
    std::uint32_t m_lastRegistrationError = 0;
};

} // namespace Platform::Windows
