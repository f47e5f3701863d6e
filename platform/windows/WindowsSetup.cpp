#include "platform/windows/WindowsSetup.h"

#include <windows.h>

#include <setupapi.h>

// The contract's member of the same name, not the system's macro.
#undef GetFullPathName

#include <cstddef>
#include <cstring>
#include <cwchar>

namespace Platform::Windows {

// The contract's blocks are laid out as the system's, so they are handed over as they are.
static_assert(sizeof(wchar_t) == sizeof(WCHAR), "wide characters are UTF-16 units");
// Only the head is compared because the system's block goes on after VersionData with data of
// variable length. The casts to SP_INF_INFORMATION below rely on these offsets.
static_assert(offsetof(SP_INF_INFORMATION, InfStyle) == offsetof(InfInformation, InfStyle) &&
                  offsetof(SP_INF_INFORMATION, InfCount) == offsetof(InfInformation, InfCount) &&
                  offsetof(SP_INF_INFORMATION, VersionData) == offsetof(InfInformation, VersionData),
              "the head of the INF information block is the system's");
static_assert(sizeof(OriginalFileInfo) == sizeof(SP_ORIGINAL_FILE_INFO_W) &&
                  offsetof(OriginalFileInfo, OriginalInfName) ==
                      offsetof(SP_ORIGINAL_FILE_INFO_W, OriginalInfName) &&
                  offsetof(OriginalFileInfo, OriginalCatalogName) ==
                      offsetof(SP_ORIGINAL_FILE_INFO_W, OriginalCatalogName),
              "the original file information is the system's structure");
// Style values reach SetupAPI unconverted, so the two constants must be equal.
static_assert(kInfStyleWin4 == INF_STYLE_WIN4, "INF styles are the system's");

namespace {

// The INF folder inside the Windows folder.
constexpr wchar_t kInfFolder[] = L"\\inf";

// Handles travel through the contract as 64-bit numbers. Going through uintptr_t brings the number
// back to pointer width before it becomes a handle again.
HINF ToInf(InfHandle inf) {
    return reinterpret_cast<HINF>(static_cast<std::uintptr_t>(inf.value));
}

static_assert(sizeof(INFCONTEXT) <= sizeof(InfContext::system), "the system's line context fits");

// The line context as SetupAPI returned it, never rebuilt from its numbers.
INFCONTEXT ToSystemContext(const InfContext& context) {
    INFCONTEXT system;
    std::memcpy(&system, context.system, sizeof(system));
    return system;
}

void StoreSystemContext(InfHandle inf, const INFCONTEXT& system, InfContext& context) {
    context.inf = inf;
    context.section = system.Section;
    context.line = system.Line;
    std::memcpy(context.system, &system, sizeof(system));
}

// Called after a failure, so it must not report success. If the system left ERROR_SUCCESS behind,
// the general failure code stands in for it.
SetupError LastError() {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? kSetupErrorGenFailure : error;
}

// Owns one reference to the loaded module and gives it back in the destructor. Copying is ruled
// out because two owners would free the same reference twice.
class CSetupLibrary : public ISetupLibrary {
public:
    explicit CSetupLibrary(HMODULE module) : m_module(module) {}
    ~CSetupLibrary() override { FreeLibrary(m_module); }
    CSetupLibrary(const CSetupLibrary&) = delete;
    CSetupLibrary& operator=(const CSetupLibrary&) = delete;

    // The returned callable holds the bare address of the function and does not keep the module
    // loaded, so it must not be called after this object is gone. A name the module does not
    // export gives an empty callable, which the caller has to test before use.
    UninstallOemInfFunction GetUninstallOemInf(const char* procName) override {
        using Uninstall = BOOL(WINAPI*)(PCWSTR, DWORD, PVOID);
        const auto function =
            reinterpret_cast<Uninstall>(reinterpret_cast<void*>(GetProcAddress(m_module, procName)));
        if (function == nullptr) {
            return {};
        }
        return [function](const std::wstring& infFileName, std::uint32_t flags) -> SetupError {
            return function(infFileName.c_str(), flags, nullptr) ? kSetupOk : LastError();
        };
    }

private:
    HMODULE m_module;
};

} // namespace

void CWindowsSetup::CHandleSet::Add(std::uint64_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.insert(value);
}

bool CWindowsSetup::CHandleSet::Contains(std::uint64_t value) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_values.count(value) != 0;
}

// True for just one of several callers that race to remove the same value. The close methods rely
// on this to close a handle once.
bool CWindowsSetup::CHandleSet::Remove(std::uint64_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_values.erase(value) != 0;
}

// Swaps the contents out under the lock, so the caller can close the handles without holding it,
// and the set is empty afterwards.
std::set<std::uint64_t> CWindowsSetup::CHandleSet::TakeAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::set<std::uint64_t> values;
    values.swap(m_values);
    return values;
}

// Closes whatever the callers left open. The sets are emptied first, so a handle already closed
// through its own method is not closed again.
CWindowsSetup::~CWindowsSetup() {
    for (std::uint64_t inf : m_infs.TakeAll()) {
        SetupCloseInfFile(reinterpret_cast<HINF>(static_cast<std::uintptr_t>(inf)));
    }
    for (std::uint64_t list : m_deviceLists.TakeAll()) {
        SetupDiDestroyDeviceInfoList(reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(list)));
    }
    for (std::uint64_t token : m_tokens.TakeAll()) {
        CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(token)));
    }
}

// ---- INF files and the driver store --------------------------------------------------------------

SetupError CWindowsSetup::GetInfFileList(std::uint32_t infStyle, wchar_t* buffer, std::uint32_t capacity,
                                         std::uint32_t& required) {
    // The system's INF folder named explicitly: it is what no folder stands for, and not every
    // implementation lists anything for no folder (Wine).
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    // kInfFolder counts 5 units with its terminator. A Windows folder of 10 characters needs 15 of
    // the 260 units, and the longest that fits has 255. The check must come before wcscat, which
    // does not look at the size of the buffer.
    if (length == 0 || length + sizeof(kInfFolder) / sizeof(wchar_t) > MAX_PATH) {
        return LastError();
    }
    wcscat(folder, kInfFolder);
    DWORD needed = 0;
    // A null buffer is passed with capacity 0, which asks for the needed size. The list is a run
    // of zero-terminated names closed by an empty one, and the size counts characters.
    const BOOL ok = SetupGetInfFileListW(folder, infStyle, buffer, buffer == nullptr ? 0 : capacity, &needed);
    required = needed;
    return ok ? kSetupOk : LastError();
}

// The result is reset first, so a failed open does not leave an earlier handle in it. An opened
// file belongs to this object until CloseInfFile or the destructor closes it.
SetupError CWindowsSetup::OpenInfFile(const std::wstring& name, std::uint32_t infStyle, InfHandle& inf) {
    inf = InfHandle{};
    HINF opened = SetupOpenInfFileW(name.c_str(), nullptr, infStyle, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    inf.value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(opened));
    m_infs.Add(inf.value);
    return kSetupOk;
}

// A handle that is unknown or already closed is ignored. Removing comes before closing: the system
// may give the same value to a new file once it is closed, and a late removal could then drop the
// new entry.
void CWindowsSetup::CloseInfFile(InfHandle inf) {
    if (inf.IsValid() && m_infs.Remove(inf.value)) {
        SetupCloseInfFile(ToInf(inf));
    }
}

// The size counts bytes here, not characters. The flag tells the system that its first argument is
// an open handle and not a file name. The needed size is passed on after a failure too, so a
// caller can ask with a null buffer, allocate and call again.
SetupError CWindowsSetup::GetInfInformation(InfHandle inf, InfInformation* buffer, std::uint32_t size,
                                            std::uint32_t& required) {
    if (!m_infs.Contains(inf.value)) {
        return kSetupErrorInvalidHandle;
    }
    DWORD needed = 0;
    const BOOL ok = SetupGetInfInformationW(ToInf(inf), INFINFO_INF_SPEC_IS_HINF,
                                            reinterpret_cast<SP_INF_INFORMATION*>(buffer),
                                            buffer == nullptr ? 0 : size, &needed);
    required = needed;
    return ok ? kSetupOk : LastError();
}

// The index chooses one of the INF files that the information block describes. The system checks
// the size field of the output structure, and it is not set here, so it must arrive filled in.
SetupError CWindowsSetup::QueryInfOriginalFileInformation(const InfInformation& information,
                                                          std::uint32_t index, OriginalFileInfo& info) {
    // The system reads the block only; its declaration lacks the const.
    auto* block = reinterpret_cast<SP_INF_INFORMATION*>(const_cast<InfInformation*>(&information));
    return SetupQueryInfOriginalFileInformationW(block, index, nullptr,
                                                 reinterpret_cast<SP_ORIGINAL_FILE_INFO_W*>(&info))
               ? kSetupOk
               : LastError();
}

// Asks the system for the value first and turns to ReadVersionLine only when the call is not
// implemented. Other errors go straight back, so a missing key does not lead to a second search.
SetupError CWindowsSetup::QueryInfVersionInformation(const InfInformation& information, std::uint32_t index,
                                                     const std::wstring& key, wchar_t* buffer,
                                                     std::uint32_t capacity, std::uint32_t& required) {
    auto* block = reinterpret_cast<SP_INF_INFORMATION*>(const_cast<InfInformation*>(&information));
    DWORD needed = 0;
    if (SetupQueryInfVersionInformationW(block, index, key.c_str(), buffer, buffer == nullptr ? 0 : capacity,
                                         &needed)) {
        required = needed;
        return kSetupOk;
    }
    const SetupError error = LastError();
    if (error != ERROR_CALL_NOT_IMPLEMENTED) {
        return error;
    }
    return ReadVersionLine(information, index, key, buffer, capacity, required);
}

// Turns the index into the path of the INF file and opens that file for itself. This handle stays
// out of m_infs because it is closed before the method returns.
SetupError CWindowsSetup::ReadVersionLine(const InfInformation& information, std::uint32_t index,
                                          const std::wstring& key, wchar_t* buffer, std::uint32_t capacity,
                                          std::uint32_t& required) {
    // The same value read line by line: the file's [Version] line of that key, its fields joined.
    auto* block = reinterpret_cast<SP_INF_INFORMATION*>(const_cast<InfInformation*>(&information));
    wchar_t path[MAX_PATH] = {};
    if (!SetupQueryInfFileInformationW(block, index, path, MAX_PATH, nullptr)) {
        return LastError();
    }
    HINF inf = SetupOpenInfFileW(path, nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    INFCONTEXT line{};
    DWORD needed = 0;
    SetupError error = kSetupOk;
    // If the key is not found, the text is not read and the needed size stays 0. A null buffer
    // again asks for the size.
    if (!SetupFindFirstLineW(inf, L"Version", key.c_str(), &line) ||
        !SetupGetLineTextW(&line, nullptr, nullptr, nullptr, buffer, buffer == nullptr ? 0 : capacity,
                           &needed)) {
        // Taken before the file is closed, since SetupCloseInfFile may change the thread's last
        // error.
        error = LastError();
    }
    SetupCloseInfFile(inf);
    // A buffer that is too small still yields a useful size. After other errors the caller's value
    // is left as it was.
    if (error == kSetupOk || error == kSetupErrorInsufficientBuffer) {
        required = needed;
    }
    return error;
}

// Sections are counted from 0. An index past the last one comes back as an error, so a caller can
// count upwards until the call fails.
SetupError CWindowsSetup::EnumInfSections(InfHandle inf, std::uint32_t index, wchar_t* buffer,
                                          std::uint32_t capacity, std::uint32_t& required) {
    if (!m_infs.Contains(inf.value)) {
        return kSetupErrorInvalidHandle;
    }
    UINT needed = 0;
    const BOOL ok =
        SetupEnumInfSectionsW(ToInf(inf), index, buffer, buffer == nullptr ? 0 : capacity, &needed);
    required = needed;
    return ok ? kSetupOk : LastError();
}

SetupError CWindowsSetup::FindFirstLine(InfHandle inf, const std::wstring& section, InfContext& context) {
    if (!m_infs.Contains(inf.value)) {
        return kSetupErrorInvalidHandle;
    }
    INFCONTEXT found{};
    if (!SetupFindFirstLineW(ToInf(inf), section.c_str(), nullptr, &found)) {
        return LastError();
    }
    StoreSystemContext(inf, found, context);
    return kSetupOk;
}

SetupError CWindowsSetup::FindNextLine(const InfContext& current, InfContext& next) {
    if (!m_infs.Contains(current.inf.value)) {
        return kSetupErrorInvalidHandle;
    }
    INFCONTEXT from = ToSystemContext(current);
    INFCONTEXT found{};
    if (!SetupFindNextLine(&from, &found)) {
        return LastError();
    }
    StoreSystemContext(current.inf, found, next);
    return kSetupOk;
}

// The null arguments after the line mean that the text is found through its context alone, without
// a handle, section or key. The needed size counts characters with the terminator.
SetupError CWindowsSetup::GetLineText(const InfContext& context, wchar_t* buffer, std::uint32_t capacity,
                                      std::uint32_t& required) {
    if (!m_infs.Contains(context.inf.value)) {
        return kSetupErrorInvalidHandle;
    }
    INFCONTEXT line = ToSystemContext(context);
    DWORD needed = 0;
    const BOOL ok = SetupGetLineTextW(&line, nullptr, nullptr, nullptr, buffer,
                                      buffer == nullptr ? 0 : capacity, &needed);
    required = needed;
    return ok ? kSetupOk : LastError();
}

// Keeps the system's three-way result: 0 for failure, the length without the terminator when the
// path fits, and the needed size with it when it does not. For C:\a.inf, a capacity of 20 returns
// 8 and a capacity of 4 returns 9.
std::uint32_t CWindowsSetup::GetFullPathName(const std::wstring& path, std::uint32_t capacity,
                                             wchar_t* buffer, wchar_t** filePart) {
    return GetFullPathNameW(path.c_str(), capacity, buffer, filePart);
}

SetupError CWindowsSetup::CopyOemInf(const std::wstring& sourcePath, std::uint32_t copyStyle,
                                     wchar_t* destination, std::uint32_t destinationCapacity,
                                     wchar_t** destinationFilePart) {
    // The system's own form of the path (separators included): not every implementation of the copy
    // accepts another.
    wchar_t fullPath[MAX_PATH] = {};
    const DWORD length = GetFullPathNameW(sourcePath.c_str(), MAX_PATH, fullPath, nullptr);
    if (length == 0) {
        return LastError();
    }
    // A path that fits returns at most 259, its length without the terminator. From 260 on the
    // buffer does not hold the path and must not be used.
    if (length >= MAX_PATH) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    // SPOST_PATH marks the source location as a path, and the null location leaves the system to
    // take it from the INF file itself. The file part, if asked for, points into the caller's
    // destination buffer and lives as long as it does.
    return SetupCopyOEMInfW(fullPath, nullptr, SPOST_PATH, copyStyle, destination, destinationCapacity,
                            nullptr, destinationFilePart)
               ? kSetupOk
               : LastError();
}

std::unique_ptr<ISetupLibrary> CWindowsSetup::LoadSetupLibrary(const std::wstring& name) {
    // Only the system folder is searched, never the program's or the current folder.
    HMODULE module = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        return nullptr;
    }
    // The module reference passes to the new object, whose destructor frees it.
    return std::make_unique<CSetupLibrary>(module);
}

// ---- Process and debugger ------------------------------------------------------------------------

SetupError CWindowsSetup::OpenProcessToken(TokenHandle& token) {
    HANDLE opened = nullptr;
    // The leading colons pick the system's function, which the method of the same name would
    // otherwise hide. TOKEN_QUERY is enough for the query in GetTokenElevation.
    if (!::OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
        return LastError();
    }
    token.value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(opened));
    m_tokens.Add(token.value);
    return kSetupOk;
}

// Any value other than 0 means that the process runs elevated. The output is untouched on failure,
// so the returned error has to be looked at first.
SetupError CWindowsSetup::GetTokenElevation(TokenHandle token, std::uint32_t& elevation) {
    if (!m_tokens.Contains(token.value)) {
        return kSetupErrorInvalidHandle;
    }
    TOKEN_ELEVATION read{};
    DWORD size = 0;
    if (!GetTokenInformation(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(token.value)),
                             TokenElevation, &read, sizeof(read), &size)) {
        return LastError();
    }
    elevation = read.TokenIsElevated;
    return kSetupOk;
}

// Follows the same rule as CloseInfFile: whoever removes the value from the set closes it, and a
// repeated call does nothing.
void CWindowsSetup::CloseToken(TokenHandle token) {
    if (token.IsValid() && m_tokens.Remove(token.value)) {
        CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(token.value)));
    }
}

void CWindowsSetup::OutputDebugLine(const char* line) {
    OutputDebugStringA(line == nullptr ? "" : line);
}

// The check is needed because a breakpoint exception that no debugger takes would normally end the
// process.
void CWindowsSetup::BreakIntoDebugger() {
    if (IsDebuggerPresent()) {
        DebugBreak();
    }
}

} // namespace Platform::Windows
