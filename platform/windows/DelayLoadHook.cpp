// The first call into a delay-loaded system library (cmake/WindowsDelayLoad.cmake) loads it from the
// system folder. Without this hook the toolchain's helper would search the standard order, the
// program's folder first; and when the hook gives up, the helper tries that order itself, so a library
// missing from the system folder ends the load here, with the exception the helper raises for any
// library it cannot load.
#include <windows.h>

#include <delayimp.h>

namespace {

FARPROC WINAPI LoadFromSystemFolder(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary) {
        return nullptr;
    }
    const HMODULE module = LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        info->dwLastError = GetLastError();
        ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(info);
        RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, &argument);
    }
    return reinterpret_cast<FARPROC>(module);
}

} // namespace

// The helper's hook, by the name it looks for (declared with C linkage in delayimp.h). Every link asks
// for it by name, so this definition takes the place of the toolchain's empty one in each program and
// library that links the platform library, drivertools.dll included. It changes nothing for the
// process beyond the libraries it loads, so a library may carry it too.
PfnDliHook __pfnDliNotifyHook2 = LoadFromSystemFolder;
