// resource-copy <program> <type> <id> <file>: writes the resource of that type and number that the
// program carries into the file, byte for byte as the program finds it. The package test reads the
// driver installer the shipped tool carries with it (the bytes the tool writes out before it runs them).
#include <windows.h>

#include <cwchar>
#include <cwctype>

namespace {

constexpr int kUsage = 2;
constexpr int kFailed = 1;

int Fail(const wchar_t* what) {
    std::fwprintf(stderr, L"resource-copy: %ls (error %lu)\n", what, GetLastError());
    return kFailed;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5 || std::wcsspn(argv[3], L"0123456789") != std::wcslen(argv[3])) {
        std::fwprintf(stderr, L"usage: resource-copy <program> <type> <id> <file>\n");
        return kUsage;
    }
    const HMODULE module =
        LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        return Fail(L"the program cannot be read");
    }
    const WORD id = static_cast<WORD>(std::wcstoul(argv[3], nullptr, 10));
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), argv[2]);
    const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    const DWORD size = found != nullptr ? SizeofResource(module, found) : 0;
    if (data == nullptr || size == 0) {
        return Fail(L"the program carries no such resource");
    }
    const HANDLE file =
        CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return Fail(L"the file cannot be made");
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, data, size, &written, nullptr) && written == size;
    CloseHandle(file);
    return ok ? 0 : Fail(L"the file cannot be written");
}
