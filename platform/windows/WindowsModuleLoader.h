#pragma once
// How the WinUSB backend reaches the system's libraries: loading one from the system folder, looking up
// its exports, and asking whether the host is Wine (ntdll exports wine_get_version). Tests hand in a
// stand-in to play a host that the machine running them is not.
#include <windows.h>

namespace Platform::Windows {

class IModuleLoader {
public:
    virtual ~IModuleLoader() = default;
    // LoadLibraryExW restricted to the system folder; null with the last error set on failure.
    virtual HMODULE LoadSystemLibrary(const wchar_t* name) = 0;
    // GetProcAddress; null with the last error set when the export is missing.
    virtual FARPROC Export(HMODULE module, const char* name) = 0;
    virtual void Release(HMODULE module) = 0;
    // True only when the host's ntdll exports wine_get_version.
    virtual bool HostIsWine() = 0;
};

class CSystemModuleLoader : public IModuleLoader {
public:
    HMODULE LoadSystemLibrary(const wchar_t* name) override {
        // A library of that name beside the program or in the current folder is never loaded.
        return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    FARPROC Export(HMODULE module, const char* name) override { return GetProcAddress(module, name); }
    void Release(HMODULE module) override { FreeLibrary(module); }
    bool HostIsWine() override {
        // ntdll is mapped into every process, so no reference is taken.
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }
};

} // namespace Platform::Windows
