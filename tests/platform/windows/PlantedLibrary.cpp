// A library as someone would plant it beside a program, under the name of one the program uses: when
// any process loads it, it writes "<its own path>.loaded" holding the path of that process's program.
// The package test copies it under every such name beside the shipped programs; no marker may appear.
#include <windows.h>

#include <string>

namespace {

constexpr DWORD kMaxPath = 32768;

std::wstring ModulePath(HMODULE module) {
    std::wstring path(kMaxPath, L'\0');
    const DWORD length = GetModuleFileNameW(module, path.data(), kMaxPath);
    path.resize(length < kMaxPath ? length : 0);
    return path;
}

void WriteMarker(HMODULE self) {
    const std::wstring marker = ModulePath(self) + L".loaded";
    const std::wstring program = ModulePath(nullptr) + L"\r\n";
    const HANDLE file = CreateFileW(marker.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, program.data(), static_cast<int>(program.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, program.data(), static_cast<int>(program.size()), text.data(), bytes,
                            nullptr, nullptr);
    }
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        WriteMarker(self);
    }
    // The program goes on as if nothing happened, as it would with a real intruder.
    return TRUE;
}
