#include "platform/windows/WindowsFolders.h"

#include <windows.h>

namespace Platform::Windows {

bool RunsElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                          elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

bool FindReparsePoint(const std::wstring& path, std::wstring& where) {
    // From the path up to its root: every folder that exists is looked at by its own attributes.
    std::wstring current = path;
    while (!current.empty()) {
        const DWORD attributes = GetFileAttributesW(current.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            where = current;
            return true;
        }
        const std::size_t separator = current.find_last_of(L"\\/");
        if (separator == std::wstring::npos || separator + 1 == current.size()) {
            break;
        }
        current.erase(separator == 2 && current[1] == L':' ? separator + 1 : separator);
    }
    return false;
}

} // namespace Platform::Windows
