/*
 * Turns path text into absolute form and picks it apart, without touching the file system.
 * SetupFullPath builds the normalised path, and SetupFillFullPath copies such a path into a
 * caller's buffer. The remaining functions judge or extract bare file names.
 */
#include "platform/SetupPath.h"

#include "platform/SetupText.h"
#include "platform/SetupTypes.h"

#include <algorithm>
#include <vector>

namespace Platform {

// Resolves dots purely by text, so links are not followed. "/a/b" with "../c/./d" gives the parts
// a, c, d and thus "/a/c/d". Extra ".." at the root is ignored, repeated slashes collapse, and a
// trailing slash is kept.
std::wstring SetupFullPath(const std::wstring& currentFolder, const std::wstring& path) {
    if (path.empty()) {
        return {};
    }
    const std::wstring joined = path.front() == L'/' ? path : currentFolder + L"/" + path;
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t end = joined.find(L'/', start);
        if (end == std::wstring::npos) {
            end = joined.size();
        }
        std::wstring part = joined.substr(start, end - start);
        if (part == L"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != L".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    std::wstring full;
    for (const auto& part : parts) {
        full += L"/" + part;
    }
    if (full.empty() || joined.back() == L'/') {
        full.push_back(L'/');
    }
    return full;
}

std::wstring SetupFileNamePart(const std::wstring& path) {
    const std::size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Returns the length without the null on success, but the size including the null when the buffer
// is too small. For "/a/b", capacity 4 returns 5, while capacity 5 returns 4 and points filePart
// at "b". A path ending in a slash leaves filePart null.
std::uint32_t SetupFillFullPath(const std::wstring& fullPath, std::uint32_t capacity, wchar_t* buffer,
                                wchar_t** filePart) {
    if (filePart != nullptr) {
        *filePart = nullptr;
    }
    if (fullPath.empty() || fullPath.size() >= UINT32_MAX) {
        return 0;
    }
    const auto length = static_cast<std::uint32_t>(fullPath.size());
    if (buffer == nullptr || capacity <= length) {
        return length + 1;
    }
    std::copy(fullPath.begin(), fullPath.end(), buffer);
    buffer[length] = L'\0';
    const std::size_t slash = fullPath.rfind(L'/');
    if (filePart != nullptr && slash + 1 < fullPath.size()) {
        *filePart = buffer + slash + 1;
    }
    return length;
}

bool SetupIsOemInfName(const std::wstring& name) {
    const std::wstring lower = SetupLower(name);
    constexpr std::size_t kPrefix = 3;
    constexpr std::size_t kSuffix = 4;
    // The length test comes first so the suffix offset cannot wrap, and it demands at least one
    // digit: "oem1.inf" passes, "oem.inf" does not.
    if (lower.size() <= kPrefix + kSuffix || lower.compare(0, kPrefix, L"oem") != 0 ||
        lower.compare(lower.size() - kSuffix, kSuffix, L".inf") != 0) {
        return false;
    }
    return std::all_of(lower.begin() + kPrefix, lower.end() - kSuffix,
                       [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

} // namespace Platform
