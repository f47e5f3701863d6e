/*
 * Converts between UTF-8 and wide text by asking the system for the length first and then filling
 * a string of that size.
 */
#include "WinText.h"

#include <climits>
#include <windows.h>

namespace Platform::Windows {

bool Utf8ToWide(const std::string& text, std::wstring& out) {
    if (text.empty()) {
        out.clear();
        return true;
    }
    // The system call takes its length as an int. On any failure out keeps its old value.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    const int length = static_cast<int>(text.size());
    // Malformed UTF-8 is refused instead of being replaced.
    const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        return false;
    }
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), needed) !=
        needed) {
        return false;
    }
    out = std::move(wide);
    return true;
}

std::string WideToUtf8(const std::wstring& text) {
    // An empty result can mean empty input or a failure.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr);
    return narrow;
}

} // namespace Platform::Windows
