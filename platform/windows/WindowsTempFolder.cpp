#include "platform/windows/WindowsDesktop.h"

#include "WinText.h"
#include "WindowsUser.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

// The contract's member of the same name, not the system's macro.
#undef GetTempPath

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// Whether the object's access list is protected from inheritance and allows exactly the given SIDs, one
// entry each, in that order.
bool HasExactlyEntriesFor(HANDLE object, const std::vector<PSID>& sids) {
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
        (control & SE_DACL_PROTECTED) == 0 || acl->AceCount != sids.size()) {
        return false;
    }
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        if (!GetAce(acl, i, &entry)) {
            return false;
        }
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
            !EqualSid(const_cast<DWORD*>(&allowed->SidStart), sids[i])) {
            return false;
        }
    }
    return true;
}

// The SIDs of a descriptor's allowing entries, in order.
bool AllowedSids(PSECURITY_DESCRIPTOR descriptor, std::vector<PSID>& sids) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || acl == nullptr) {
        return false;
    }
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(acl, i, &entry)) {
            return false;
        }
        sids.push_back(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart);
    }
    return true;
}

// Sets a descriptor's protected access list on an object and checks that it holds.
bool ApplyAccess(HANDLE handle, PSECURITY_DESCRIPTOR wanted) {
    std::vector<PSID> sids;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (!AllowedSids(wanted, sids) || !GetSecurityDescriptorDacl(wanted, &present, &acl, &defaulted)) {
        return false;
    }
    if (HasExactlyEntriesFor(handle, sids)) {
        return true;
    }
    return SetSecurityInfo(handle, SE_FILE_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                           acl, nullptr) == ERROR_SUCCESS &&
           HasExactlyEntriesFor(handle, sids);
}

// Opens a file or folder (never what a link points to) to read and change its access list.
HANDLE OpenForAccessList(const std::wstring& path) {
    return CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Makes sure the new folder carries the access list it was created with (a system may ignore the one
// given at creation): it is set again where it is missing, and the folder is only used when it holds.
bool EnsureAccess(const std::wstring& path, PSECURITY_DESCRIPTOR wanted) {
    HANDLE handle = OpenForAccessList(path);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::unique_ptr<void, HandleCloser> guard(handle);
    return ApplyAccess(handle, wanted);
}

// The file's bytes, read through handle from its start, equal data.
bool HoldsExactly(HANDLE handle, const std::uint8_t* data, std::size_t size) {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(handle, &length) || static_cast<std::uint64_t>(length.QuadPart) != size) {
        return false;
    }
    std::vector<std::uint8_t> chunk(1u << 16);
    std::size_t checked = 0;
    while (checked < size) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - checked, chunk.size()));
        DWORD read = 0;
        if (!::ReadFile(handle, chunk.data(), wanted, &read, nullptr) || read != wanted ||
            std::memcmp(chunk.data(), data + checked, read) != 0) {
            return false;
        }
        checked += read;
    }
    return true;
}

} // namespace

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

std::wstring PrivateFolderAccess(const std::wstring& userSid) {
    return L"D:P(A;OICI;FA;;;" + userSid + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
}

std::wstring AdministratorsOnlyAccess() {
    return L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
}

CTempFolder::~CTempFolder() {
    for (const auto& entry : m_held) {
        CloseHandle(entry.second);
    }
}

void CTempFolder::Release(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_held.find(path);
    if (found != m_held.end()) {
        CloseHandle(found->second);
        m_held.erase(found);
    }
}

bool CTempFolder::RestrictToAdministrators(const std::string& folder, const std::vector<std::string>& files) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(AdministratorsOnlyAccess().c_str(),
                                                              SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    std::unique_ptr<void, LocalDeleter> descriptorGuard(descriptor);
    std::wstring wideFolder;
    if (!Utf8ToWide(folder, wideFolder) || !EnsureAccess(wideFolder, descriptor)) {
        return false;
    }
    // Each file too: a system need not pass the folder's new entries on to what it holds already.
    for (const std::string& file : files) {
        std::wstring wide;
        if (!Utf8ToWide(file, wide) || !EnsureAccess(wide, descriptor)) {
            return false;
        }
    }
    return true;
}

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
    const std::wstring descriptorText = PrivateFolderAccess(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptorText.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return false;
    }
    std::unique_ptr<void, LocalDeleter> descriptorGuard(descriptor);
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
            if (!EnsureAccess(path, descriptor)) {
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
    // Held from here until the launch: reading is shared, writing and deleting are not, and what is
    // held is checked to be what was written (nothing changed it between the two opens).
    HANDLE held = ok ? CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                     : INVALID_HANDLE_VALUE;
    if (held != INVALID_HANDLE_VALUE && !HoldsExactly(held, data, size)) {
        CloseHandle(held);
        held = INVALID_HANDLE_VALUE;
    }
    if (held == INVALID_HANDLE_VALUE) {
        DeleteFileW(widePath.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto previous = m_held.find(path);
    if (previous != m_held.end()) {
        CloseHandle(previous->second);
    }
    m_held[path] = held;
    return true;
}

} // namespace Platform::Windows
