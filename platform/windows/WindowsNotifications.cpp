#include "WindowsNotifications.h"

#include "platform/SystemError.h"
#include "platform/UsbInterfaceClasses.h"

#include <dbt.h>

#include <cstddef>
#include <cstring>

namespace Platform::Windows {

namespace {

constexpr const wchar_t* kWindowClass = L"USBEventWindow";
constexpr const wchar_t* kWindowTitle = L"NULL";
constexpr int kWindowWidth = 200;
constexpr int kWindowHeight = 150;
// Messages from here on are the system's registered ones, never a program's own.
constexpr UINT kFirstRegisteredMessage = 0xC000;

// Copies field by field, so the two GUID types need not share a layout. The byte count comes from
// the source array, which must not be longer than the 8 bytes of Data4.
GUID ToSystemGuid(const Guid& guid) {
    GUID converted{};
    converted.Data1 = guid.data1;
    converted.Data2 = guid.data2;
    converted.Data3 = guid.data3;
    std::memcpy(converted.Data4, guid.data4.data(), guid.data4.size());
    return converted;
}

// The name under which the owner's message of a number is registered with the system. A top-level
// window hears broadcasts of every program: a message number of a program's own (WM_USER and up) could
// come from any of them, a registered one only from who knows its name.
std::wstring OwnerMessageName(std::uint32_t number) {
    return L"Velmar Kesto 4 USB transport message " + std::to_wstring(number);
}

using WindowContext = CWindowsNotifications::WindowContext;

// The owner's number of a message, when the message is one of the broadcasts or a registered message of
// the owner's; 0 otherwise.
std::uint32_t ForwardedNumber(WindowContext& context, UINT message) {
    if (message == WM_DEVICECHANGE || message == WM_POWERBROADCAST) {
        return message;
    }
    if (message < kFirstRegisteredMessage) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(context.mutex);
    const auto found = context.ownerMessages.find(message);
    return found == context.ownerMessages.end() ? 0 : found->second;
}

bool IsFileNotice(WPARAM change) {
    return change == DBT_DEVICEQUERYREMOVE || change == DBT_DEVICEQUERYREMOVEFAILED ||
           change == DBT_DEVICEREMOVEPENDING || change == DBT_DEVICEREMOVECOMPLETE;
}

// The registered file a removal notice names, 0 when it names none. The structure lives only while the
// window procedure runs: what is needed is copied here, and no pointer of it leaves.
std::uint64_t NoticedFile(WindowContext& context, LPARAM lParam) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_HANDLE ||
        header->dbch_size < offsetof(DEV_BROADCAST_HANDLE, dbch_hdevnotify)) {
        return 0;
    }
    const HANDLE handle = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(lParam)->dbch_handle;
    std::lock_guard<std::mutex> lock(context.mutex);
    const auto found = context.files.find(handle);
    return found == context.files.end() ? 0 : found->second;
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* context = reinterpret_cast<WindowContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (context != nullptr && message == WM_DEVICECHANGE && IsFileNotice(wParam)) {
        if (const std::uint64_t file = NoticedFile(*context, lParam)) {
            // The owner closes the file before it answers: the system refuses a removal while a handle
            // to the device is open.
            const WindowMessage notice{kMessageDeviceChange, wParam, static_cast<std::int64_t>(file)};
            return context->sink->Answer(notice) ? TRUE : BROADCAST_QUERY_DENY;
        }
    }
    const std::uint32_t number = context == nullptr ? 0 : ForwardedNumber(*context, message);
    if (number != 0) {
        WindowMessage forwarded;
        forwarded.message = number;
        forwarded.wParam = wParam;
        // A device change's lParam points into the system's memory for this call only.
        forwarded.lParam = message == WM_DEVICECHANGE ? 0 : lParam;
        context->sink->Enqueue(forwarded);
        // Queries (suspend, removal) are granted: the transport closes its devices on the broadcast.
        return number >= kMessageUser ? 0 : TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A class that already exists counts as success, so a second window can be created in the same
// process. The class is not unregistered when a window goes.
std::uint32_t RegisterWindowClass(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    if (RegisterClassExW(&windowClass) == 0) {
        const DWORD error = GetLastError();
        return error == ERROR_CLASS_ALREADY_EXISTS ? kErrorSuccess : error;
    }
    return kErrorSuccess;
}

} // namespace

CWindowsNotifications::~CWindowsNotifications() {
    for (const FileNotice& notice : m_fileNotices.TakeAll()) {
        Unregister(notice);
    }
    for (const MessageWindow& window : m_windows.TakeAll()) {
        Destroy(window);
    }
}

// The registrations are ended while their target window still exists. DestroyWindow works only on
// the thread that created the window, so this, and with it the destructor and
// DestroyMessageWindow, must run on that thread.
void CWindowsNotifications::Destroy(const MessageWindow& window) {
    for (HDEVNOTIFY registration : window.registrations) {
        UnregisterDeviceNotification(registration);
    }
    // No message reaches the sink once the window is going.
    SetWindowLongPtrW(window.window, GWLP_USERDATA, 0);
    DestroyWindow(window.window);
}

std::uint32_t CWindowsNotifications::CreateMessageWindow(IWindowMessageSink& sink, WindowHandle* window) {
    if (window == nullptr) {
        return kErrorInvalidParameter;
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (const std::uint32_t error = RegisterWindowClass(instance)) {
        return error;
    }
    MessageWindow created;
    created.context = std::make_shared<WindowContext>();
    created.context->sink = &sink;
    created.window =
        CreateWindowExW(0, kWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                        kWindowWidth, kWindowHeight, nullptr, nullptr, instance, created.context.get());
    if (created.window == nullptr) {
        return GetLastError();
    }
    // Registration adds the arrivals and removals of the instrument's interfaces; without it the window
    // still hears every change of the device tree, which makes the transport scan as well.
    m_lastRegistrationError = kErrorSuccess;
    for (const Guid& interfaceClass :
         {kWinUsbInterfaceClass, kMakerControlInterfaceClass, kMakerTraceInterfaceClass}) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = ToSystemGuid(interfaceClass);
        HDEVNOTIFY registration =
            RegisterDeviceNotificationW(created.window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (registration == nullptr) {
            m_lastRegistrationError = GetLastError();
        } else {
            created.registrations.push_back(registration);
        }
    }
    m_lastRegistrations = created.registrations.size();
    *window = static_cast<WindowHandle>(m_windows.Add(created));
    return kErrorSuccess;
}

// The entry leaves the table before the window is destroyed, so a second call with the same handle
// gets kErrorInvalidHandle.
std::uint32_t CWindowsNotifications::DestroyMessageWindow(WindowHandle window) {
    MessageWindow removed;
    if (!m_windows.Remove(static_cast<std::uint64_t>(window), removed)) {
        return kErrorInvalidHandle;
    }
    Destroy(removed);
    return kErrorSuccess;
}

HWND CWindowsNotifications::Native(WindowHandle window) const {
    MessageWindow found;
    return m_windows.Get(static_cast<std::uint64_t>(window), found) ? found.window : nullptr;
}

std::uint32_t CWindowsNotifications::PostWindowMessage(WindowHandle window, const WindowMessage& message) {
    if (message.message < kMessageUser || message.message >= kFirstRegisteredMessage) {
        return kErrorInvalidParameter;
    }
    MessageWindow found;
    if (!m_windows.Get(static_cast<std::uint64_t>(window), found)) {
        return kErrorInvalidHandle;
    }
    const UINT registered = RegisterWindowMessageW(OwnerMessageName(message.message).c_str());
    if (registered == 0) {
        return GetLastError();
    }
    {
        std::lock_guard<std::mutex> lock(found.context->mutex);
        found.context->ownerMessages[registered] = message.message;
    }
    if (!PostMessageW(found.window, registered, static_cast<WPARAM>(message.wParam),
                      static_cast<LPARAM>(message.lParam))) {
        return GetLastError();
    }
    return kErrorSuccess;
}

std::uint32_t CWindowsNotifications::RegisterFileNotification(WindowHandle window, FileHandle file,
                                                              FileNotificationHandle* registration) {
    if (registration == nullptr) {
        return kErrorInvalidParameter;
    }
    MessageWindow found;
    FileEntry entry;
    if (!m_windows.Get(static_cast<std::uint64_t>(window), found) || !m_files.Find(file, entry)) {
        return kErrorInvalidHandle;
    }
    DEV_BROADCAST_HANDLE filter{};
    filter.dbch_size = sizeof(filter);
    filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    filter.dbch_handle = entry.handle;
    FileNotice notice;
    notice.registration = RegisterDeviceNotificationW(found.window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (notice.registration == nullptr) {
        return GetLastError();
    }
    notice.file = entry.handle;
    notice.context = found.context;
    {
        std::lock_guard<std::mutex> lock(found.context->mutex);
        found.context->files[entry.handle] = static_cast<std::uint64_t>(file);
    }
    *registration = static_cast<FileNotificationHandle>(m_fileNotices.Add(notice));
    return kErrorSuccess;
}

std::uint32_t CWindowsNotifications::UnregisterFileNotification(FileNotificationHandle registration) {
    FileNotice removed;
    if (!m_fileNotices.Remove(static_cast<std::uint64_t>(registration), removed)) {
        return kErrorInvalidHandle;
    }
    return Unregister(removed);
}

std::uint32_t CWindowsNotifications::Unregister(const FileNotice& notice) {
    {
        std::lock_guard<std::mutex> lock(notice.context->mutex);
        notice.context->files.erase(notice.file);
    }
    return UnregisterDeviceNotification(notice.registration) ? kErrorSuccess : GetLastError();
}

} // namespace Platform::Windows
