#include "platform/windows/UserLanguage.h"

#include <windows.h>

namespace Platform::Windows {

std::vector<std::string> UserLanguages() {
    std::vector<std::string> languages;
    ULONG count = 0;
    ULONG size = 0;
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) {
        return languages;
    }
    std::wstring buffer(size, L'\0');
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) {
        return languages;
    }
    // A list of names, each ended by a null, the whole ended by one more.
    std::size_t at = 0;
    while (at < buffer.size() && buffer[at] != L'\0') {
        const std::size_t end = buffer.find(L'\0', at);
        std::string name;
        for (std::size_t i = at; i < end && i < buffer.size(); ++i) {
            const wchar_t c = buffer[i];
            // Language names are ASCII ("de-DE"); gettext writes "de_DE".
            name += c == L'-' ? '_' : static_cast<char>(c < 0x80 ? c : '?');
        }
        languages.push_back(name);
        if (end == std::wstring::npos) {
            break;
        }
        at = end + 1;
    }
    return languages;
}

} // namespace Platform::Windows
