#include "platform/windows/WindowsDesktop.h"

#include "WinText.h"
#include "platform/CatalogMark.h"

#include <windows.h>

#include <shellapi.h>

namespace Platform::Windows {

namespace {

// The verb that makes the shell ask the user for an administrator's consent.
constexpr const wchar_t* kElevationVerb = L"runas";

} // namespace

CLauncher::~CLauncher() {
    for (auto& entry : m_processes) {
        CloseHandle(static_cast<HANDLE>(entry.second));
    }
}

CProcessHandle CLauncher::LaunchElevated(const std::string& program, const std::string& workingFolder) {
    std::wstring file;
    std::wstring folder;
    if (program.empty() || !Utf8ToWide(program, file) || !Utf8ToWide(workingFolder, folder)) {
        m_lastError = ERROR_INVALID_PARAMETER;
        return CProcessHandle();
    }
    SHELLEXECUTEINFOW info{};
    static_assert(sizeof(info) == 112, "the structure of the 64-bit system");
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = kElevationVerb;
    info.lpFile = file.c_str();
    info.lpParameters = L"";
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOW;
    const BOOL launched = ShellExecuteExW(&info);
    const DWORD launchError = GetLastError();
    // Once the process exists its image is mapped and cannot be changed; before, the written file was
    // kept from every other writer.
    if (m_heldFiles != nullptr) {
        m_heldFiles->Release(program);
    }
    if (!launched) {
        m_lastError = launchError;
        return CProcessHandle();
    }
    if (info.hProcess == nullptr) {
        // The shell handed the file to a program already running: there is nothing to wait for.
        m_lastError = ERROR_INVALID_HANDLE;
        return CProcessHandle();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastError = 0;
    const std::int64_t id = m_next++;
    m_processes.emplace(id, info.hProcess);
    return CProcessHandle(id);
}

std::string CLauncher::ManualDriverInstallHint() const {
    // 64-bit Windows installs only a signed package: where the carried one is refused, Device Manager
    // or the maker's own signed package still can.
    return VK_CATALOG_TEXT(
        "You can install it by hand: in Device Manager, right-click the instrument, choose "
        "\"Update driver\" and browse to the maker's driver package, or run the driver setup "
        "from the instrument's maker.");
}

std::optional<int> CLauncher::RunAndWait(const std::string& program, const std::string& workingFolder) {
    std::wstring file;
    std::wstring folder;
    if (program.empty() || !Utf8ToWide(program, file) || !Utf8ToWide(workingFolder, folder)) {
        return std::nullopt;
    }
    // The program by its full path, never looked up; its command line is its quoted name only.
    std::wstring commandLine = L"\"" + file + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(file.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    if (m_heldFiles != nullptr) {
        m_heldFiles->Release(program);
    }
    if (!started) {
        m_lastError = GetLastError();
        return std::nullopt;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const BOOL known = GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (!known) {
        return std::nullopt;
    }
    return static_cast<int>(code);
}

void CLauncher::WaitForExit(CProcessHandle process) {
    HANDLE handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_processes.find(process.id());
        if (it == m_processes.end()) {
            return;
        }
        handle = static_cast<HANDLE>(it->second);
        // Taking the entry out under the lock makes this caller the only owner of the handle; a
        // second wait for the same process returns at once. The endless wait then runs without the
        // lock.
        m_processes.erase(it);
    }
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

} // namespace Platform::Windows
