#include "platform/windows/WindowsSessionInstance.h"

#include "WinText.h"
#include "WindowsUser.h"

#include <windows.h>

#include <thread>
#include <utility>

namespace Platform::Windows {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const wchar_t* kWindowClass = L"Orvane.VelmarKesto4Update.Session";
constexpr const wchar_t* kNamePrefix = L"Local\\Orvane.VelmarKesto4Update.";
// A registered message: its number is known only to who knows its name.
constexpr const wchar_t* kRaiseMessageName = L"Orvane.VelmarKesto4Update.Raise";
// Between two looks for a first start's window that is not there yet.
constexpr auto kRetryPause = std::chrono::milliseconds(20);

UINT RaiseMessage() {
    static const UINT message = RegisterWindowMessageW(kRaiseMessageName);
    return message;
}

std::string ErrorText(const char* call, DWORD error) {
    return std::string(call) + " failed with error " + std::to_string(error);
}

LRESULT CALLBACK SessionWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // The message carries nothing: its parameters are not read.
    if (message != 0 && message == RaiseMessage()) {
        if (auto* instance = reinterpret_cast<CSessionInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
            instance->OnRequest();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterWindowClass() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = SessionWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    // Registered once per process; a later object of the same process finds it there.
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

} // namespace

std::wstring SessionObjectName(const SessionInstanceOptions& options) {
    std::wstring program;
    if (!Utf8ToWide(options.program, program)) {
        program = L"program";
    }
    // The namespace's separator cannot be part of a name below it.
    for (wchar_t& c : program) {
        if (c == L'\\') {
            c = L'_';
        }
    }
    const std::wstring sid = options.userSid.empty() ? CurrentUserSid() : options.userSid;
    return kNamePrefix + program + L"." + sid;
}

CSessionInstance::CSessionInstance(SessionInstanceOptions options) : m_options(std::move(options)) {}

CSessionInstance::~CSessionInstance() {
    StopHearing();
    if (m_window != nullptr) {
        DestroyWindow(static_cast<HWND>(m_window));
    }
    if (m_mutexHandle != nullptr) {
        CloseHandle(m_mutexHandle);
    }
}

bool CSessionInstance::MakeWindow(const std::wstring& name) {
    if (RaiseMessage() == 0) {
        m_failure = ErrorText("RegisterWindowMessageW", GetLastError());
        return false;
    }
    if (!RegisterWindowClass()) {
        m_failure = ErrorText("RegisterClassExW", GetLastError());
        return false;
    }
    m_window = CreateWindowExW(0, kWindowClass, name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), this);
    if (m_window == nullptr) {
        m_failure = ErrorText("CreateWindowExW", GetLastError());
        return false;
    }
    return true;
}

InstanceRole CSessionInstance::Claim() {
    const std::wstring name = SessionObjectName(m_options);
    if (name.size() >= MAX_PATH) {
        m_failure = "the session's object name is too long";
        return InstanceRole::Unguarded;
    }
    const Clock::time_point deadline = Clock::now() + m_options.reachBound;
    for (;;) {
        HANDLE mutexHandle = CreateMutexW(nullptr, FALSE, name.c_str());
        const DWORD error = GetLastError();
        if (mutexHandle == nullptr) {
            // ERROR_ACCESS_DENIED: a mutex of this name that this user may not open; ERROR_INVALID_HANDLE:
            // another kind of object took the name. Either way someone else's, so no claim is made.
            m_failure = ErrorText("CreateMutexW", error);
            return InstanceRole::Unguarded;
        }
        if (error != ERROR_ALREADY_EXISTS) {
            m_mutexHandle = mutexHandle;
            if (!MakeWindow(name)) {
                // Without the window no later start could reach this one: better no claim at all.
                CloseHandle(m_mutexHandle);
                m_mutexHandle = nullptr;
                return InstanceRole::Unguarded;
            }
            return InstanceRole::First;
        }
        CloseHandle(mutexHandle);
        m_firstWindow = FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, name.c_str());
        if (m_firstWindow != nullptr) {
            return InstanceRole::Second;
        }
        if (Clock::now() >= deadline) {
            m_failure = "another start holds the session's mutex but shows no window to raise";
            return InstanceRole::Second;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

bool CSessionInstance::AskFirstToRaise() {
    const HWND first = static_cast<HWND>(m_firstWindow);
    if (first == nullptr) {
        if (m_failure.empty()) {
            m_failure = "no first start was reached";
        }
        return false;
    }
    DWORD process = 0;
    if (GetWindowThreadProcessId(first, &process) == 0 || RaiseMessage() == 0) {
        m_failure = ErrorText("GetWindowThreadProcessId", GetLastError());
        return false;
    }
    // This start was just started by the user, so it may set the foreground window; it lends that to
    // the first start, which then brings its own window forward. Refused (the user went on working
    // elsewhere meanwhile), the first start's window is raised without the focus.
    AllowSetForegroundWindow(process);
    if (!PostMessageW(first, RaiseMessage(), 0, 0)) {
        m_failure = ErrorText("PostMessageW", GetLastError());
        return false;
    }
    return true;
}

void CSessionInstance::OnRequest() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped) {
        return;
    }
    if (m_raise) {
        m_raise();
    } else {
        ++m_pendingRaises;
    }
}

void CSessionInstance::OnRaise(std::function<void()> raise, std::function<void(const std::string&)>) {
    // The system refuses nothing here that the window procedure would see: no refusals to pass on.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_raise = std::move(raise);
    if (m_pendingRaises > 0 && m_raise) {
        m_raise();
    }
    m_pendingRaises = 0;
}

void CSessionInstance::StopHearing() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_raise = nullptr;
}

} // namespace Platform::Windows

namespace Platform {

std::unique_ptr<ISessionInstance> MakeSystemSessionInstance(const std::string& program) {
    Windows::SessionInstanceOptions options;
    options.program = program;
    return std::make_unique<Windows::CSessionInstance>(options);
}

} // namespace Platform
