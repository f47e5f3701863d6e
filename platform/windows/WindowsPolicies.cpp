#include "platform/windows/WindowsDesktop.h"

#include "WinText.h"

#include <windows.h>

namespace Platform::Windows {

namespace {

constexpr const wchar_t* kPolicyKey = L"SOFTWARE\\Policies\\Orvane\\Velmar Kesto 4 OS Update";

} // namespace

std::optional<std::uint32_t> CPolicies::Value(const std::string& name) const {
    std::wstring wideName;
    if (!Utf8ToWide(name, wideName)) {
        return std::nullopt;
    }
    // RRF_RT_REG_DWORD: a value of another type is refused by the call itself, never read as a number.
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kPolicyKey, wideName.c_str(), RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS ||
        size != sizeof(value)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace Platform::Windows
