// The console form of a window program, for its commands: a window program started from a console
// returns the console's prompt at once, so this one starts the window program beside it with the same
// arguments and standard handles, waits for it and ends with its exit status. The window program
// attaches itself to this console to hear Ctrl+C; this program only waits.
#include "platform/windows/DllSearch.h"

#include <windows.h>

#include "cli/ExitCodes.h"

#include <string>

#ifndef VK_WINDOW_PROGRAM
#error "VK_WINDOW_PROGRAM names the window program's file"
#endif

namespace {

constexpr DWORD kMaxPath = 32768;
// The status for a window program that could not be started at all.
constexpr int kStatusNotStarted = Cli::ToStatus(Cli::Exit::NotStarted);

// Everything after the program's name on the command line, unchanged, so the window program reads
// the arguments exactly as this one got them.
std::wstring ArgumentsAfterProgram() {
    const wchar_t* line = GetCommandLineW();
    bool quoted = false;
    while (*line != L'\0' && (quoted || (*line != L' ' && *line != L'\t'))) {
        if (*line == L'"') {
            quoted = !quoted;
        }
        ++line;
    }
    return line;
}

BOOL WINAPI KeepWaiting(DWORD) {
    // Ctrl+C and Ctrl+Break reach the window program too, which decides what they mean.
    return TRUE;
}

void MakeInheritable(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
}

} // namespace

int wmain() {
    Platform::Windows::LoadLibrariesFromSystemFolderOnly();
    std::wstring path(kMaxPath, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), kMaxPath);
    if (length == 0 || length >= kMaxPath) {
        return kStatusNotStarted;
    }
    path.resize(length);
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + VK_WINDOW_PROGRAM;
    // The program is named by its full path: nothing is looked up on the search path.
    std::wstring command = L"\"" + path + L"\"" + ArgumentsAfterProgram();

    SetConsoleCtrlHandler(KeepWaiting, TRUE);
    MakeInheritable(STD_INPUT_HANDLE);
    MakeInheritable(STD_OUTPUT_HANDLE);
    MakeInheritable(STD_ERROR_HANDLE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        const std::wstring text = L"cannot start " + path + L"\n";
        DWORD written = 0;
        WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), text.c_str(), static_cast<DWORD>(text.size()), &written,
                      nullptr);
        return kStatusNotStarted;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = static_cast<DWORD>(kStatusNotStarted);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
