#include "platform/windows/WindowsDesktop.h"

#include "WinText.h"

#include <windows.h>

#include <string>

namespace Platform::Windows {

namespace {

// The type under which the program's icon is looked up: the icon group of that name.
constexpr std::string_view kIconType = "ICON";
// The system's resource types of an icon group and of one icon image (RT_GROUP_ICON, RT_ICON).
constexpr WORD kIconGroupType = 14;
constexpr WORD kIconImageType = 3;

HMODULE ModuleOf(std::uintptr_t module) {
    return module == 0 ? GetModuleHandleW(nullptr) : reinterpret_cast<HMODULE>(module);
}

bool Load(HMODULE module, HRSRC found, ResourceData& data) {
    if (found == nullptr) {
        return false;
    }
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    if (loaded == nullptr) {
        return false;
    }
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr && size != 0) {
        return false;
    }
    data.data = static_cast<const std::uint8_t*>(bytes);
    data.size = size;
    return true;
}

// The first image of an icon group, as the system stores it (a PNG image is stored as it is).
bool FindIcon(HMODULE module, const std::wstring& name, ResourceData& data) {
    ResourceData group;
    if (!Load(module, FindResourceW(module, name.c_str(), MAKEINTRESOURCEW(kIconGroupType)), group)) {
        return false;
    }
    // Group header: reserved, type, count (16 bits each); then 14-byte entries ending in the image's id.
    constexpr std::size_t kHeaderSize = 6;
    constexpr std::size_t kEntrySize = 14;
    constexpr std::size_t kIdOffset = 12;
    if (group.size < kHeaderSize + kEntrySize || (group.data[4] | group.data[5] << 8) == 0) {
        return false;
    }
    const std::uint8_t* entry = group.data + kHeaderSize;
    const unsigned id = entry[kIdOffset] | entry[kIdOffset + 1] << 8;
    return Load(module, FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(kIconImageType)), data);
}

} // namespace

bool CModuleResources::Find(std::string_view type, std::string_view name, ResourceData& data) const {
    std::wstring wideType;
    std::wstring wideName;
    if (type.empty() || name.empty() || !Utf8ToWide(std::string(type), wideType) ||
        !Utf8ToWide(std::string(name), wideName)) {
        return false;
    }
    HMODULE module = ModuleOf(m_module);
    ResourceData found;
    // A name "#101" is the numeric id 101 to the system as well.
    const bool ok = type == kIconType
                        ? FindIcon(module, wideName, found)
                        : Load(module, FindResourceW(module, wideName.c_str(), wideType.c_str()), found);
    if (ok) {
        data = found;
    }
    return ok;
}

bool CModuleResources::Release(const ResourceData& data) const {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const PageSpan span = InnerPages(data.data, data.size, system.dwPageSize);
    if (span.size == 0) {
        return true;
    }
    // Never locked, so the call reports ERROR_NOT_LOCKED while it does what is wanted.
    if (VirtualUnlock(reinterpret_cast<void*>(span.first), span.size) != FALSE) {
        return true;
    }
    return GetLastError() == ERROR_NOT_LOCKED;
}

bool CWindowActivation::BringToFront(void* nativeWindow) {
    HWND window = static_cast<HWND>(nativeWindow);
    if (window == nullptr || !IsWindow(window)) {
        return false;
    }
    return SetForegroundWindow(window) != FALSE;
}

} // namespace Platform::Windows
