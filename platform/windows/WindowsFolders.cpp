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

namespace {

// The attributes of the entry itself, a link's own rather than its target's: the entry is opened without
// following it. INVALID_FILE_ATTRIBUTES when nothing is there.
DWORD OwnAttributes(const std::wstring& path) {
    HANDLE entry = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry == INVALID_HANDLE_VALUE) {
        return GetFileAttributesW(path.c_str());
    }
    FILE_ATTRIBUTE_TAG_INFO info{};
    const bool known = GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof info) != 0;
    CloseHandle(entry);
    return known ? info.FileAttributes : GetFileAttributesW(path.c_str());
}

} // namespace

bool FindReparsePoint(const std::wstring& path, std::wstring& where) {
    // From the path up to its root: every folder that exists is looked at by its own attributes.
    std::wstring current = path;
    while (!current.empty()) {
        const DWORD attributes = OwnAttributes(current);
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
