/*
 * Provides INF handling and a numbered driver store on Linux, using plain files in one folder.
 * CopyOemInf checks a file, and StoreCopy gives it the first free oem number and records its
 * former name in an .origin file beside it; OpenInfFile and UninstallOemInf read that record back.
 * Parsed files live in infTable_, which the query methods reach by handle. The folder is kept
 * twice: paths_.infDirectory goes to system calls, while infDirectory_ is the absolute wide form
 * for comparing and building full paths. The rest answers process and debugger questions from the
 * system.
 */
#include "platform/SetupLinux.h"

#include "LinuxSetupFiles.h"
#include "platform/SetupPath.h"
#include "platform/SetupText.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

constexpr const wchar_t* kSetupLibraryName = L"setupapi.dll";
constexpr const char* kUninstallProcName = "SetupUninstallOEMInfW";
constexpr const char* kOriginSuffix = ".origin";
constexpr mode_t kStoreFolderMode = 0755;
// Installed copies are numbered from 0; the store gives up after this many names.
constexpr unsigned kMaxOemNumber = 100000;

class CLinuxLibrary : public ISetupLibrary {
public:
    explicit CLinuxLibrary(CLinuxSetup& owner) : owner_(owner) {}

    UninstallOemInfFunction GetUninstallOemInf(const char* procName) override {
        if (std::string(procName) != kUninstallProcName) {
            return {};
        }
        // The function captures the setup, not this library, so it stays usable after the library
        // object is gone but not after the setup.
        CLinuxSetup* owner = &owner_;
        return [owner](const std::wstring& name, std::uint32_t flags) {
            return owner->UninstallOemInf(name, flags);
        };
    }

private:
    CLinuxSetup& owner_;
};

bool EndsWithNoCase(const std::wstring& text, const std::wstring& suffix) {
    return text.size() >= suffix.size() &&
           SetupEqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// "oem3.inf" -> "oem3.origin"
std::string OriginFileName(const std::wstring& infName) {
    // The name must already be known to end in the four characters .inf, in either letter case;
    // the callers check this or build the name so.
    const std::wstring stem = infName.substr(0, infName.size() - std::wstring(L".inf").size());
    return SetupNarrow(stem) + kOriginSuffix;
}

// Makes each leading part in turn: /a/b gives an empty part, which is skipped, then /a and /a/b. A
// part that exists is no error.
SetupError MakeFolders(const std::string& folder) {
    std::string partial;
    std::size_t start = 0;
    while (start <= folder.size()) {
        std::size_t end = folder.find('/', start);
        if (end == std::string::npos) {
            end = folder.size();
        }
        partial = folder.substr(0, end);
        if (!partial.empty() && ::mkdir(partial.c_str(), kStoreFolderMode) != 0 && errno != EEXIST) {
            return SetupErrorFromErrno(errno);
        }
        start = end + 1;
    }
    // mkdir also reports EEXIST for a plain file, so what stands at the full path is checked here.
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        return SetupErrorFromErrno(errno);
    }
    return S_ISDIR(status.st_mode) ? kSetupOk : kSetupErrorPathNotFound;
}

SetupError ParseInf(const std::string& content, std::uint32_t infStyle, CInfFile& parsed) {
    const InfParseError error =
        CInfFile::Parse(reinterpret_cast<const std::uint8_t*>(content.data()), content.size(), parsed);
    if (error.error != kSetupOk) {
        return error.error;
    }
    return parsed.IsStyle(infStyle) ? kSetupOk : kSetupErrorWrongInfStyle;
}

} // namespace

// infDirectory_ ends up empty when the configured path is empty or cannot be converted; CopyOemInf
// and UninstallOemInf then refuse to work.
CLinuxSetup::CLinuxSetup(LinuxSetupPaths paths) : paths_(std::move(paths)) {
    std::wstring folder;
    if (!SetupWiden(paths_.infDirectory, folder)) {
        folder.clear();
    }
    // A relative folder only makes sense in tests; it is taken against the folder at construction.
    std::wstring current;
    if (!folder.empty() && folder.front() != L'/' && CurrentFolder(current) == kSetupOk) {
        folder = SetupFullPath(current, folder);
    }
    infDirectory_ = folder.empty() ? folder : SetupFullPath(L"/", folder);
    // InStore compares this text with the part of a path before its last slash, so a trailing
    // slash would make the comparison fail.
    while (infDirectory_.size() > 1 && infDirectory_.back() == L'/') {
        infDirectory_.pop_back();
    }
}

SetupError CLinuxSetup::CurrentFolder(std::wstring& folder) const {
    std::vector<char> buffer(256);
    // getcwd reports ERANGE when the path does not fit; the buffer then grows to 512, 1024 and so
    // on until it does.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return SetupErrorFromErrno(errno);
        }
        buffer.resize(buffer.size() * 2);
    }
    return SetupWiden(buffer.data(), folder) ? kSetupOk : kSetupErrorInvalidName;
}

// True only for files directly in the folder: with /s as the store, /s/oem1.inf is in it and
// /s/x/oem1.inf is not. The comparison is by text, so the path must be absolute.
bool CLinuxSetup::InStore(const std::wstring& fullPath) const {
    const std::size_t slash = fullPath.rfind(L'/');
    return !infDirectory_.empty() && slash != std::wstring::npos &&
           fullPath.substr(0, slash) == infDirectory_;
}

// A name that is not .inf, or that has no .origin file, counts as its own original name. A record
// that exists but cannot be read or is malformed is an error, not a fallback.
SetupError CLinuxSetup::ReadOriginalName(const std::wstring& fileName, std::wstring& originalName) const {
    originalName = fileName;
    if (!EndsWithNoCase(fileName, L".inf")) {
        return kSetupOk;
    }
    std::string content;
    const SetupError error =
        SetupReadAttribute(paths_.infDirectory + "/" + OriginFileName(fileName), kSetupMaxPath * 4, content);
    if (error == kSetupErrorFileNotFound) {
        return kSetupOk;
    }
    if (error != kSetupOk) {
        return error;
    }
    std::wstring name;
    if (!SetupWiden(content, name) || name.empty() || name.size() >= kSetupMaxPath ||
        name.find(L'/') != std::wstring::npos || name.find(L'\n') != std::wstring::npos ||
        name.find(L'\0') != std::wstring::npos) {
        return kSetupErrorInvalidData;
    }
    originalName = name;
    return kSetupOk;
}

// ---- INF files and the driver store ----

SetupError CLinuxSetup::GetInfFileList(std::uint32_t infStyle, wchar_t* buffer, std::uint32_t capacity,
                                       std::uint32_t& required) {
    if (infStyle != kInfStyleWin4) {
        return kSetupErrorInvalidParameter;
    }
    std::vector<std::wstring> names;
    DIR* folder = ::opendir(paths_.infDirectory.c_str());
    if (folder == nullptr) {
        if (errno == ENOENT) {
            return SetupCopyOutList(names, buffer, capacity, required);
        }
        return SetupErrorFromErrno(errno);
    }
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        std::wstring name;
        if (!SetupWiden(entry->d_name, name) || !EndsWithNoCase(name, L".inf")) {
            continue;
        }
        struct stat status {};
        const std::string path = paths_.infDirectory + "/" + entry->d_name;
        if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            names.push_back(std::move(name));
        }
    }
    const int readError = errno;
    ::closedir(folder);
    if (readError != 0) {
        return SetupErrorFromErrno(readError);
    }
    // readdir gives no fixed order. The sort is by character, so oem10.inf comes before oem2.inf.
    std::sort(names.begin(), names.end());
    return SetupCopyOutList(names, buffer, capacity, required);
}

SetupError CLinuxSetup::OpenInfFile(const std::wstring& name, std::uint32_t infStyle, InfHandle& inf) {
    inf = InfHandle{};
    if (name.empty()) {
        return kSetupErrorInvalidName;
    }
    std::wstring full;
    // A bare name means the store; x.inf in the current folder has to be given as ./x.inf.
    if (name.find(L'/') == std::wstring::npos) {
        full = infDirectory_ + L"/" + name;
    } else {
        std::wstring current;
        if (const SetupError error = CurrentFolder(current); error != kSetupOk) {
            return error;
        }
        full = SetupFullPath(current, name);
    }
    const std::wstring fileName = SetupFileNamePart(full);
    if (fileName.empty()) {
        return kSetupErrorInvalidName;
    }
    std::string content;
    if (const SetupError error = SetupReadFile(SetupNarrow(full), kMaxInfFileSize, content);
        error != kSetupOk) {
        return error;
    }
    CInfFile parsed;
    if (const SetupError error = ParseInf(content, infStyle, parsed); error != kSetupOk) {
        return error;
    }
    std::wstring originalName = fileName;
    if (InStore(full)) {
        if (const SetupError error = ReadOriginalName(fileName, originalName); error != kSetupOk) {
            return error;
        }
    }
    inf = infTable_.Add(InfFileRecord{fileName, originalName, std::move(parsed)});
    return kSetupOk;
}

void CLinuxSetup::CloseInfFile(InfHandle inf) {
    infTable_.Close(inf);
}

SetupError CLinuxSetup::GetInfInformation(InfHandle inf, InfInformation* buffer, std::uint32_t size,
                                          std::uint32_t& required) {
    return infTable_.GetInfInformation(inf, buffer, size, required);
}

SetupError CLinuxSetup::QueryInfOriginalFileInformation(const InfInformation& information,
                                                        std::uint32_t index, OriginalFileInfo& info) {
    return CInfHandleTable::QueryOriginalFileInformation(information, index, info);
}

SetupError CLinuxSetup::QueryInfVersionInformation(const InfInformation& information, std::uint32_t index,
                                                   const std::wstring& key, wchar_t* buffer,
                                                   std::uint32_t capacity, std::uint32_t& required) {
    return CInfHandleTable::QueryVersionInformation(information, index, key, buffer, capacity, required);
}

SetupError CLinuxSetup::EnumInfSections(InfHandle inf, std::uint32_t index, wchar_t* buffer,
                                        std::uint32_t capacity, std::uint32_t& required) {
    return infTable_.EnumSections(inf, index, buffer, capacity, required);
}

SetupError CLinuxSetup::FindFirstLine(InfHandle inf, const std::wstring& section, InfContext& context) {
    return infTable_.FindFirstLine(inf, section, context);
}

SetupError CLinuxSetup::FindNextLine(const InfContext& current, InfContext& next) {
    return infTable_.FindNextLine(current, next);
}

SetupError CLinuxSetup::GetLineText(const InfContext& context, wchar_t* buffer, std::uint32_t capacity,
                                    std::uint32_t& required) {
    return infTable_.GetLineText(context, buffer, capacity, required);
}

std::uint32_t CLinuxSetup::GetFullPathName(const std::wstring& path, std::uint32_t capacity, wchar_t* buffer,
                                           wchar_t** filePart) {
    if (filePart != nullptr) {
        *filePart = nullptr;
    }
    std::wstring current;
    if (CurrentFolder(current) != kSetupOk) {
        return 0;
    }
    return SetupFillFullPath(SetupFullPath(current, path), capacity, buffer, filePart);
}

// Puts the content in the store under a new oem name, or returns the name of an equal copy already
// there. The name is set only on success.
SetupError CLinuxSetup::StoreCopy(const std::string& content, const std::wstring& originalName,
                                  std::wstring& name) {
    if (const SetupError error = MakeFolders(paths_.infDirectory); error != kSetupOk) {
        return error;
    }
    std::vector<wchar_t> list;
    std::uint32_t required = 0;
    if (const SetupError error = GetInfFileList(kInfStyleWin4, nullptr, 0, required); error != kSetupOk) {
        return error;
    }
    list.resize(required);
    if (const SetupError error = GetInfFileList(kInfStyleWin4, list.data(), required, required);
        error != kSetupOk) {
        return error;
    }
    for (const std::wstring& existing : SetupSplitList(list.data(), list.size())) {
        std::string stored;
        std::wstring storedOriginal;
        // A copy counts as the same only if both content and original name match; the same bytes
        // under another original name get a number of their own. Names outside the oem pattern and
        // copies that cannot be read are passed over.
        if (SetupIsOemInfName(existing) &&
            SetupReadFile(paths_.infDirectory + "/" + SetupNarrow(existing), kMaxInfFileSize, stored) ==
                kSetupOk &&
            stored == content && ReadOriginalName(existing, storedOriginal) == kSetupOk &&
            storedOriginal == originalName) {
            name = existing;
            return kSetupOk;
        }
    }

    std::string incoming;
    // Written in the store folder itself, because link and rename work only within one file
    // system.
    if (const SetupError error = SetupWriteTemporary(paths_.infDirectory, content, incoming);
        error != kSetupOk) {
        return error;
    }
    // Starts as the taken-name error so that the loop runs; only that error moves on to the next
    // number, and any other ends the search. With oem0.inf and oem1.inf taken, the third round
    // links oem2.inf.
    SetupError result = kSetupErrorFileExists;
    std::wstring candidate;
    for (unsigned number = 0; number < kMaxOemNumber && result == kSetupErrorFileExists; ++number) {
        candidate = L"oem" + std::to_wstring(number) + L".inf";
        // link() refuses an existing name, so two installers never claim the same number.
        if (::link(incoming.c_str(), (paths_.infDirectory + "/" + SetupNarrow(candidate)).c_str()) == 0) {
            result = kSetupOk;
        } else {
            result = SetupErrorFromErrno(errno);
        }
    }
    ::unlink(incoming.c_str());
    if (result != kSetupOk) {
        return result;
    }
    std::string origin;
    // Written aside and renamed, so a reader sees a whole record or none; rename also replaces a
    // stale record left under this number.
    result = SetupWriteTemporary(paths_.infDirectory, SetupNarrow(originalName) + "\n", origin);
    if (result == kSetupOk &&
        ::rename(origin.c_str(), (paths_.infDirectory + "/" + OriginFileName(candidate)).c_str()) != 0) {
        result = SetupErrorFromErrno(errno);
        ::unlink(origin.c_str());
    }
    // Without its record the copy would pass for a package originally called by its oem name, so
    // it is taken out again.
    if (result != kSetupOk) {
        ::unlink((paths_.infDirectory + "/" + SetupNarrow(candidate)).c_str());
        return result;
    }
    name = candidate;
    return kSetupOk;
}

SetupError CLinuxSetup::CopyOemInf(const std::wstring& sourcePath, std::uint32_t copyStyle,
                                   wchar_t* destination, std::uint32_t destinationCapacity,
                                   wchar_t** destinationFilePart) {
    if (destinationFilePart != nullptr) {
        *destinationFilePart = nullptr;
    }
    if (copyStyle != 0 || infDirectory_.empty()) {
        return kSetupErrorInvalidParameter;
    }
    std::wstring current;
    if (const SetupError error = CurrentFolder(current); error != kSetupOk) {
        return error;
    }
    const std::wstring full = SetupFullPath(current, sourcePath);
    std::wstring originalName = SetupFileNamePart(full);
    if (originalName.empty()) {
        return kSetupErrorInvalidName;
    }
    std::string content;
    if (const SetupError error = SetupReadFile(SetupNarrow(full), kMaxInfFileSize, content);
        error != kSetupOk) {
        return error;
    }
    CInfFile parsed;
    // Parsed before anything is stored, so a file that is not a valid INF of this style gets no
    // number. The parsed form is then dropped; only the bytes are copied.
    if (const SetupError error = ParseInf(content, kInfStyleWin4, parsed); error != kSetupOk) {
        return error;
    }
    // Copying a stored file again carries its recorded name along: if oem3.inf came from a.inf,
    // the name stays a.inf, and StoreCopy then finds the existing copy instead of adding one.
    if (InStore(full)) {
        if (const SetupError error = ReadOriginalName(originalName, originalName); error != kSetupOk) {
            return error;
        }
    }
    std::wstring name;
    if (const SetupError error = StoreCopy(content, originalName, name); error != kSetupOk) {
        return error;
    }
    const std::wstring destinationPath = infDirectory_ + L"/" + name;
    // The terminator needs a place too, so a path of 11 characters takes a capacity of 12. The
    // copy is already stored at this point; a repeat with more room finds it and returns the same
    // name.
    if (destination == nullptr || destinationCapacity <= destinationPath.size()) {
        return kSetupErrorInsufficientBuffer;
    }
    std::copy(destinationPath.begin(), destinationPath.end(), destination);
    destination[destinationPath.size()] = L'\0';
    // The file name is the tail of the path: for /a/oem3.inf it starts 11 - 8 = 3 characters in.
    if (destinationFilePart != nullptr) {
        *destinationFilePart = destination + destinationPath.size() - name.size();
    }
    ProbeRemovedDevices();
    return kSetupOk;
}

// Knows a single library, matched in either letter case; other names give null. The result refers
// to this object, which has to outlive it.
std::unique_ptr<ISetupLibrary> CLinuxSetup::LoadSetupLibrary(const std::wstring& name) {
    if (!SetupEqualsNoCase(name, kSetupLibraryName)) {
        return nullptr;
    }
    return std::make_unique<CLinuxLibrary>(*this);
}

SetupError CLinuxSetup::UninstallOemInf(const std::wstring& name, std::uint32_t flags) {
    // Whether devices still use a package cannot be told here, so removal is always forced.
    static_cast<void>(flags);
    if (!SetupIsOemInfName(name) || infDirectory_.empty()) {
        return kSetupErrorInvalidParameter;
    }
    const std::string path = paths_.infDirectory + "/" + SetupNarrow(name);
    std::wstring originalName;
    // Read before the .origin file is deleted below. A failed read does not stop the removal; it
    // only leaves the udev rule in place.
    const bool knownOrigin = ReadOriginalName(name, originalName) == kSetupOk;
    if (::unlink(path.c_str()) != 0) {
        return SetupErrorFromErrno(errno);
    }
    ::unlink((paths_.infDirectory + "/" + OriginFileName(name)).c_str());
    // The rule goes only with the package it belongs to, and udev reloads only when the rule file
    // was really deleted.
    if (knownOrigin && originalName == paths_.installerRulePackage && !paths_.installerRule.empty() &&
        ::unlink(paths_.installerRule.c_str()) == 0) {
        RunUdevadm({"control", "--reload-rules"});
    }
    ProbeRemovedDevices();
    return kSetupOk;
}

// ---- Process and debugger ----

SetupError CLinuxSetup::OpenProcessToken(TokenHandle& token) {
    // There is no token to open: each caller gets the same fixed value, and CloseToken has nothing
    // to release.
    token = TokenHandle{1};
    return kSetupOk;
}

SetupError CLinuxSetup::GetTokenElevation(TokenHandle token, std::uint32_t& elevation) {
    elevation = 0;
    if (!token.IsValid()) {
        return kSetupErrorInvalidHandle;
    }
    // The effective user decides, so a process run as root through sudo counts as elevated; the
    // token is only checked for validity.
    elevation = ::geteuid() == 0 ? 1 : 0;
    return kSetupOk;
}

void CLinuxSetup::CloseToken(TokenHandle) {}

// The line is passed as an argument to %s, so percent signs in it are not taken as a format.
void CLinuxSetup::OutputDebugLine(const char* line) {
    ::syslog(LOG_USER | LOG_DEBUG, "%s", line);
}

void CLinuxSetup::BreakIntoDebugger() {
    std::string status;
    if (SetupReadFile("/proc/self/status", kMaxAttributeSize * 4, status) != kSetupOk) {
        return;
    }
    const std::string key = "TracerPid:";
    const std::size_t found = status.find(key);
    if (found == std::string::npos) {
        return;
    }
    // The kernel gives the tracing process's id here, or 0 when there is none. SIGTRAP without a
    // debugger would by default end the process, so it is raised only with one attached.
    const long tracer = std::strtol(status.c_str() + found + key.size(), nullptr, 10);
    if (tracer != 0) {
        std::raise(SIGTRAP);
    }
}

} // namespace Platform
