#include "platform/windows/WindowsDesktop.h"

#include "WinText.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

// The contract's member of the same name, not the system's macro.
#undef GetTempPath

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace Platform::Windows {

namespace {

constexpr DWORD kTempPathCapacity = MAX_PATH + 1;
constexpr const wchar_t* kPrivateFolderPrefix = L"velmar-kesto4-";
// Attempts at a fresh random name before giving up (a clash is already unlikely once).
constexpr int kFolderNameAttempts = 16;
constexpr std::size_t kFolderNameRandomBytes = 12;

struct LocalDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// The current user's SID as text ("S-1-5-21-..."); empty when the token cannot be read.
std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    std::unique_ptr<void, HandleCloser> tokenGuard(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    std::vector<std::uint8_t> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) {
        return {};
    }
    std::unique_ptr<void, LocalDeleter> textGuard(text);
    return text;
}

// A name no one can predict: random bytes from the system's generator, as hex.
bool RandomName(std::wstring& name) {
    using GenerateRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    // RtlGenRandom, exported by its historical name.
    const auto generate = reinterpret_cast<GenerateRandom>(
        advapi == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036")));
    std::uint8_t bytes[kFolderNameRandomBytes];
    if (generate == nullptr || !generate(bytes, sizeof(bytes))) {
        return false;
    }
    name = kPrivateFolderPrefix;
    for (std::uint8_t byte : bytes) {
        wchar_t hex[3];
        std::swprintf(hex, 3, L"%02x", byte);
        name += hex;
    }
    return true;
}

// Whether the object's access list is protected from inheritance and has one entry: full access for sid.
bool HasOnlyEntryFor(HANDLE object, PSID sid) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    std::unique_ptr<void, LocalDeleter> descriptorGuard(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    void* entry = nullptr;
    if (acl == nullptr || !GetSecurityDescriptorControl(descriptor, &control, &revision) ||
        (control & SE_DACL_PROTECTED) == 0 || acl->AceCount != 1 || !GetAce(acl, 0, &entry)) {
        return false;
    }
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    return allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
           EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid);
}

// Makes sure the new folder carries the access list it was created with (a system may ignore the one
// given at creation): it is set again where it is missing, and the folder is only used when it holds.
bool EnsurePrivate(const std::wstring& folder, PSECURITY_DESCRIPTOR wanted, PSID sid) {
    HANDLE handle = CreateFileW(
        folder.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::unique_ptr<void, HandleCloser> guard(handle);
    if (HasOnlyEntryFor(handle, sid)) {
        return true;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(wanted, &present, &acl, &defaulted) || !present) {
        return false;
    }
    return SetSecurityInfo(handle, SE_FILE_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                           acl, nullptr) == ERROR_SUCCESS &&
           HasOnlyEntryFor(handle, sid);
}

} // namespace

bool CTempFolder::GetTempPath(std::size_t maxChars, std::string& path) {
    wchar_t buffer[kTempPathCapacity];
    const DWORD length = ::GetTempPathW(kTempPathCapacity, buffer);
    if (length == 0 || length >= kTempPathCapacity || length > maxChars) {
        return false;
    }
    std::string folder = WideToUtf8(std::wstring(buffer, length));
    if (folder.empty()) {
        return false;
    }
    path = folder;
    return true;
}

bool CTempFolder::CreatePrivateFolder(const std::string& parent, std::string& folder) {
    std::wstring wideParent;
    if (!Utf8ToWide(parent, wideParent)) {
        return false;
    }
    if (!wideParent.empty() && wideParent.back() != L'\\' && wideParent.back() != L'/') {
        return false;
    }
    const std::wstring sid = CurrentUserSid();
    if (sid.empty()) {
        return false;
    }
    // Protected from the parent's entries; full access for this user only, inherited by what is made
    // inside.
    const std::wstring descriptorText = L"D:P(A;OICI;FA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptorText.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return false;
    }
    std::unique_ptr<void, LocalDeleter> descriptorGuard(descriptor);
    PSID userSid = nullptr;
    if (!ConvertStringSidToSidW(sid.c_str(), &userSid)) {
        return false;
    }
    std::unique_ptr<void, LocalDeleter> sidGuard(userSid);
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    for (int attempt = 0; attempt < kFolderNameAttempts; ++attempt) {
        std::wstring name;
        if (!RandomName(name)) {
            return false;
        }
        const std::wstring path = wideParent + name;
        if (CreateDirectoryW(path.c_str(), &attributes)) {
            if (!EnsurePrivate(path, descriptor, userSid)) {
                RemoveDirectoryW(path.c_str());
                return false;
            }
            folder = WideToUtf8(path + L"\\");
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return false;
}

bool CTempFolder::WriteNewFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::wstring widePath;
    if (path.empty() || !Utf8ToWide(path, widePath) || (data == nullptr && size != 0)) {
        return false;
    }
    // CREATE_NEW fails on any existing name, a link included: the file is always the one made here. Its
    // access list comes from the private folder.
    HANDLE file =
        CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = true;
    std::size_t written = 0;
    while (ok && written < size) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - written, 1u << 30));
        DWORD done = 0;
        ok = ::WriteFile(file, data + written, chunk, &done, nullptr) && done == chunk;
        written += done;
    }
    ok = CloseHandle(file) && ok;
    if (!ok) {
        DeleteFileW(widePath.c_str());
    }
    return ok;
}

} // namespace Platform::Windows
