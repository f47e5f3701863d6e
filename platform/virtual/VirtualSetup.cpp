/*
 * Imitates the Windows setup, configuration manager and process token calls on data held in
 * memory. INF files live in a directory map keyed by lower-case name, and files elsewhere are
 * keyed by full path. Opening an INF parses it and passes it to a handle table, which answers the
 * queries on sections, lines and versions. Device lists hold positions in one shared device
 * vector, plus the install parameters and result flags of each list. The imitated system calls,
 * apart from those that close or destroy something, first go through one check that counts them
 * and can inject an error.
 */
#include "platform/SetupVirtual.h"

#include "platform/SetupPath.h"
#include "platform/SetupText.h"

#include <algorithm>
#include <cwchar>
#include <string>

namespace Platform {

namespace {

// The one device node that stands for the root of the virtual device tree.
constexpr DevNode kRootDevNode = 1;

// Accepts files directly in the INF directory and not in its subfolders: for "a/b.inf" below it,
// the last slash falls after "a", so the part before that slash no longer equals the directory.
bool InInfDirectory(const std::wstring& fullPath) {
    const std::size_t slash = fullPath.rfind(L'/');
    return slash != std::wstring::npos && fullPath.compare(0, slash, CVirtualSetup::kInfDirectory) == 0 &&
           slash == std::wcslen(CVirtualSetup::kInfDirectory);
}

InfParseError ParseText(const std::string& content, CInfFile& file) {
    return CInfFile::Parse(reinterpret_cast<const std::uint8_t*>(content.data()), content.size(), file);
}

} // namespace

// A loaded library exists as long as this object does: the constructor and destructor keep the
// owner's count of loaded libraries. It holds a reference, so the CVirtualSetup must outlive it.
class CVirtualSetup::CLibrary : public ISetupLibrary {
public:
    explicit CLibrary(CVirtualSetup& owner) : owner_(owner) { ++owner_.loadedLibraries_; }
    ~CLibrary() override { --owner_.loadedLibraries_; }

    UninstallOemInfFunction GetUninstallOemInf(const char* procName) override {
        // An empty function stands for a procedure that cannot be found. The name is compared with
        // exact case, unlike the library name.
        if (!owner_.functionPresent_ || std::string(procName) != kUninstallProcName) {
            return {};
        }
        // Captures the owner and not this, so the returned function does not depend on the library
        // object. It still needs the CVirtualSetup to be alive.
        CVirtualSetup* owner = &owner_;
        return [owner](const std::wstring& name, std::uint32_t flags) {
            return owner->UninstallOemInf(name, flags);
        };
    }

private:
    CVirtualSetup& owner_;
};

// ---- set-up and inspection ----

void CVirtualSetup::AddInf(const std::wstring& name, const std::string& content,
                           const std::wstring& originalName) {
    // The lower-case key makes lookups ignore case, while the value keeps the given spelling.
    // Adding a name again replaces the entry and clears its in-use mark.
    infDirectory_[SetupLower(name)] =
        StoredFile{name, content, originalName.empty() ? name : originalName, false};
}

void CVirtualSetup::AddFile(const std::wstring& path, const std::string& content) {
    // The path is made full against the folder that is current now, so changing the current folder
    // later does not move the file.
    otherFiles_[SetupFullPath(currentFolder_, path)] = content;
}

std::vector<std::wstring> CVirtualSetup::InfNames() const {
    std::vector<std::wstring> names;
    for (const auto& entry : infDirectory_) {
        names.push_back(entry.second.name);
    }
    return names;
}

bool CVirtualSetup::HasInf(const std::wstring& name) const {
    return FindInf(name) != nullptr;
}

std::wstring CVirtualSetup::OriginalNameOf(const std::wstring& name) const {
    const StoredFile* file = FindInf(name);
    return file == nullptr ? std::wstring{} : file->originalName;
}

std::string CVirtualSetup::InfContent(const std::wstring& name) const {
    const StoredFile* file = FindInf(name);
    // An unknown name and a stored but empty file both give an empty string; HasInf tells them
    // apart.
    return file == nullptr ? std::string{} : file->content;
}

void CVirtualSetup::SetInfInUse(const std::wstring& name, bool inUse) {
    const auto found = infDirectory_.find(SetupLower(name));
    // An unknown name is ignored, and no entry is made for it.
    if (found != infDirectory_.end()) {
        found->second.inUse = inUse;
    }
}

// Returns the position in devices_. The device number used by the list calls is this position plus
// one.
std::size_t CVirtualSetup::AddDevice(VirtualDevice device) {
    devices_.push_back(std::move(device));
    return devices_.size() - 1;
}

void CVirtualSetup::SetSetupLibrary(bool libraryPresent, bool functionPresent) {
    libraryPresent_ = libraryPresent;
    functionPresent_ = functionPresent;
}

// Plans an error for a later call, counted from now. With 3 calls made, after = 1 and times = 2,
// the threshold is 4: the fourth call works, and the fifth and sixth fail.
void CVirtualSetup::Fail(SetupCall call, SetupError error, unsigned after, unsigned times) {
    failures_.push_back(PendingFailure{call, error, Calls(call) + after, times});
}

unsigned CVirtualSetup::Calls(SetupCall call) const {
    const auto found = calls_.find(call);
    return found == calls_.end() ? 0 : found->second;
}

// Every call that comes here is counted and logged, including one that then fails.
SetupError CVirtualSetup::Check(SetupCall call) {
    // Takes the count before this call, so a failure planned with after = 0 hits the very next
    // one.
    const unsigned before = calls_[call]++;
    callOrder_.push_back(call);
    for (PendingFailure& failure : failures_) {
        // The first plan that fits wins and uses up one of its times. Plans for the same call
        // therefore take effect in the order they were added, and a used-up plan is passed over.
        if (failure.call == call && failure.times > 0 && before >= failure.after) {
            --failure.times;
            return failure.error;
        }
    }
    return kSetupOk;
}

// The result points into the directory map, so it must not be used after the entry has been
// erased.
const CVirtualSetup::StoredFile* CVirtualSetup::FindInf(const std::wstring& name) const {
    const auto found = infDirectory_.find(SetupLower(name));
    return found == infDirectory_.end() ? nullptr : &found->second;
}

// ---- INF files and the driver store ----

SetupError CVirtualSetup::GetInfFileList(std::uint32_t infStyle, wchar_t* buffer, std::uint32_t capacity,
                                         std::uint32_t& required) {
    // The check comes before the arguments are tested, so a call with a bad style is counted too,
    // and an injected error takes precedence.
    if (const SetupError error = Check(SetupCall::GetInfFileList); error != kSetupOk) {
        return error;
    }
    if (infStyle != kInfStyleWin4) {
        return kSetupErrorInvalidParameter;
    }
    return SetupCopyOutList(InfNames(), buffer, capacity, required);
}

SetupError CVirtualSetup::OpenInfFile(const std::wstring& name, std::uint32_t infStyle, InfHandle& inf) {
    // Cleared first, so that a failed open does not leave an older handle in the caller's
    // variable.
    inf = InfHandle{};
    // Logged before the check, so names whose open fails are kept as well.
    openedInfs_.push_back(name);
    if (const SetupError error = Check(SetupCall::OpenInfFile); error != kSetupOk) {
        return error;
    }
    const std::string* content = nullptr;
    std::wstring fileName;
    std::wstring originalName;
    const std::wstring full = SetupFullPath(currentFolder_, name);
    // A bare name is looked up in the INF directory, not in the current folder. "x.inf" goes
    // there, while "./x.inf" has a slash and is resolved against the current folder first.
    const bool inInfDirectory = name.find(L'/') == std::wstring::npos || InInfDirectory(full);
    if (inInfDirectory) {
        const StoredFile* file = FindInf(SetupFileNamePart(full));
        if (file == nullptr) {
            return kSetupErrorFileNotFound;
        }
        content = &file->content;
        // Takes the stored spelling, which may differ in case from the name that was asked for.
        fileName = file->name;
        originalName = file->originalName;
    } else {
        const auto found = otherFiles_.find(full);
        if (found == otherFiles_.end()) {
            return kSetupErrorFileNotFound;
        }
        content = &found->second;
        // A file outside the INF directory has no recorded origin, so its own name serves for
        // both.
        fileName = SetupFileNamePart(full);
        originalName = fileName;
    }
    CInfFile parsed;
    if (const InfParseError error = ParseText(*content, parsed); error.error != kSetupOk) {
        return error.error;
    }
    // The style is tested after parsing, so a broken file reports its parse error and not a wrong
    // style.
    if (!parsed.IsStyle(infStyle)) {
        return kSetupErrorWrongInfStyle;
    }
    // The handle is made once every test has passed, so a failed open leaves nothing to close. The
    // table takes over the parsed file.
    inf = infTable_.Add(InfFileRecord{fileName, originalName, std::move(parsed)});
    return kSetupOk;
}

// Closing does not go through Check, so it is neither counted nor made to fail.
void CVirtualSetup::CloseInfFile(InfHandle inf) {
    infTable_.Close(inf);
}

SetupError CVirtualSetup::GetInfInformation(InfHandle inf, InfInformation* buffer, std::uint32_t size,
                                            std::uint32_t& required) {
    if (const SetupError error = Check(SetupCall::GetInfInformation); error != kSetupOk) {
        return error;
    }
    return infTable_.GetInfInformation(inf, buffer, size, required);
}

SetupError CVirtualSetup::QueryInfOriginalFileInformation(const InfInformation& information,
                                                          std::uint32_t index, OriginalFileInfo& info) {
    if (const SetupError error = Check(SetupCall::QueryInfOriginalFileInformation); error != kSetupOk) {
        return error;
    }
    // Works on the information block alone, through a static function, so no INF handle is passed.
    // The version query below does the same.
    return CInfHandleTable::QueryOriginalFileInformation(information, index, info);
}

SetupError CVirtualSetup::QueryInfVersionInformation(const InfInformation& information, std::uint32_t index,
                                                     const std::wstring& key, wchar_t* buffer,
                                                     std::uint32_t capacity, std::uint32_t& required) {
    if (const SetupError error = Check(SetupCall::QueryInfVersionInformation); error != kSetupOk) {
        return error;
    }
    return CInfHandleTable::QueryVersionInformation(information, index, key, buffer, capacity, required);
}

SetupError CVirtualSetup::EnumInfSections(InfHandle inf, std::uint32_t index, wchar_t* buffer,
                                          std::uint32_t capacity, std::uint32_t& required) {
    if (const SetupError error = Check(SetupCall::EnumInfSections); error != kSetupOk) {
        return error;
    }
    return infTable_.EnumSections(inf, index, buffer, capacity, required);
}

SetupError CVirtualSetup::FindFirstLine(InfHandle inf, const std::wstring& section, InfContext& context) {
    if (const SetupError error = Check(SetupCall::FindFirstLine); error != kSetupOk) {
        return error;
    }
    return infTable_.FindFirstLine(inf, section, context);
}

SetupError CVirtualSetup::FindNextLine(const InfContext& current, InfContext& next) {
    if (const SetupError error = Check(SetupCall::FindNextLine); error != kSetupOk) {
        return error;
    }
    return infTable_.FindNextLine(current, next);
}

SetupError CVirtualSetup::GetLineText(const InfContext& context, wchar_t* buffer, std::uint32_t capacity,
                                      std::uint32_t& required) {
    if (const SetupError error = Check(SetupCall::GetLineText); error != kSetupOk) {
        return error;
    }
    return infTable_.GetLineText(context, buffer, capacity, required);
}

std::uint32_t CVirtualSetup::GetFullPathName(const std::wstring& path, std::uint32_t capacity,
                                             wchar_t* buffer, wchar_t** filePart) {
    // Cleared before the check, so the caller does not see an old pointer after a failure.
    if (filePart != nullptr) {
        *filePart = nullptr;
    }
    // This call reports failure by returning 0, so the injected error code itself is lost.
    if (Check(SetupCall::GetFullPathName) != kSetupOk) {
        return 0;
    }
    return SetupFillFullPath(SetupFullPath(currentFolder_, path), capacity, buffer, filePart);
}

// Copies an INF into the INF directory under an oem name, or finds the copy that is already there,
// and returns the full path. Parsing and the buffer test come before the directory is changed, so
// a failed call adds nothing.
SetupError CVirtualSetup::CopyOemInf(const std::wstring& sourcePath, std::uint32_t copyStyle,
                                     wchar_t* destination, std::uint32_t destinationCapacity,
                                     wchar_t** destinationFilePart) {
    if (destinationFilePart != nullptr) {
        *destinationFilePart = nullptr;
    }
    if (const SetupError error = Check(SetupCall::CopyOemInf); error != kSetupOk) {
        return error;
    }
    if (copyStyle != 0) {
        return kSetupErrorInvalidParameter;
    }
    const std::wstring full = SetupFullPath(currentFolder_, sourcePath);
    std::string content;
    std::wstring originalName = SetupFileNamePart(full);
    // The source may itself be a stored INF. The lookup in otherFiles_ comes first, so a file
    // added there under the same full path wins.
    const StoredFile* stored = InInfDirectory(full) ? FindInf(originalName) : nullptr;
    if (const auto other = otherFiles_.find(full); other != otherFiles_.end()) {
        content = other->second;
    } else if (stored != nullptr) {
        content = stored->content;
        // Copying a stored INF keeps the name it had at first, not its present oem name, so the
        // search below can recognise it.
        originalName = stored->originalName;
    } else {
        return kSetupErrorFileNotFound;
    }
    CInfFile parsed;
    if (const InfParseError error = ParseText(content, parsed); error.error != kSetupOk) {
        return error.error;
    }
    if (!parsed.IsStyle(kInfStyleWin4)) {
        return kSetupErrorWrongInfStyle;
    }
    std::wstring name;
    for (const auto& entry : infDirectory_) {
        const StoredFile& file = entry.second;
        // The same content with the same original name counts as already copied, and that oem name
        // is used again. The same content under another original name gets its own copy.
        if (SetupIsOemInfName(file.name) && file.content == content && file.originalName == originalName) {
            name = file.name;
            break;
        }
    }
    // Takes the lowest free number and is skipped when a copy was found. With oem0.inf and
    // oem2.inf present it picks oem1.inf.
    for (unsigned number = 0; name.empty(); ++number) {
        const std::wstring candidate = L"oem" + std::to_wstring(number) + L".inf";
        if (!HasInf(candidate)) {
            name = candidate;
        }
    }
    const std::wstring destinationPath = std::wstring(kInfDirectory) + L"/" + name;
    // Equality is too small as well, because the terminating null needs one more place: a path of
    // 20 characters needs a capacity of 21.
    if (destination == nullptr || destinationCapacity <= destinationPath.size()) {
        return kSetupErrorInsufficientBuffer;
    }
    // False when an existing copy is reused; adding it again would clear that copy's in-use mark.
    if (!HasInf(name)) {
        AddInf(name, content, originalName);
    }
    std::copy(destinationPath.begin(), destinationPath.end(), destination);
    destination[destinationPath.size()] = L'\0';
    // The name is the tail of the path, so its start is found by stepping back from the end by the
    // name's length.
    if (destinationFilePart != nullptr) {
        *destinationFilePart = destination + destinationPath.size() - name.size();
    }
    return kSetupOk;
}

std::unique_ptr<ISetupLibrary> CVirtualSetup::LoadSetupLibrary(const std::wstring& name) {
    // Check stands first in the condition, so the attempt is counted even when the library is
    // absent or has another name.
    if (Check(SetupCall::LoadSetupLibrary) != kSetupOk || !libraryPresent_ ||
        !SetupEqualsNoCase(name, kSetupLibraryName)) {
        return nullptr;
    }
    return std::make_unique<CLibrary>(*this);
}

// Also reached through the function that CLibrary hands out. It removes oem-named files only;
// other names are invalid even if such a file exists.
SetupError CVirtualSetup::UninstallOemInf(const std::wstring& name, std::uint32_t flags) {
    if (const SetupError error = Check(SetupCall::UninstallOemInf); error != kSetupOk) {
        return error;
    }
    if (!SetupIsOemInfName(name)) {
        return kSetupErrorInvalidParameter;
    }
    const auto found = infDirectory_.find(SetupLower(name));
    if (found == infDirectory_.end()) {
        return kSetupErrorFileNotFound;
    }
    // A file in use can be removed only with the force flag. Other flags do not change the
    // outcome.
    if (found->second.inUse && (flags & kUninstallForceDelete) == 0) {
        return kSetupErrorInfInUseByDevices;
    }
    infDirectory_.erase(found);
    return kSetupOk;
}

// ---- Device tree and class installer ----

SetupError CVirtualSetup::GetClassDevs(std::uint32_t flags, DeviceListHandle& list) {
    // Takes a snapshot of device positions. A device that appears or goes away later does not
    // change this list, so a caller must ask for a new one to see it.
    list = DeviceListHandle{};
    if (const SetupError error = Check(SetupCall::GetClassDevs); error != kSetupOk) {
        return error;
    }
    DeviceList members;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        // Without the present flag, absent devices are listed too.
        if (devices_[i].present || (flags & kDeviceListPresent) == 0) {
            members.members.push_back(i);
        }
    }
    // Lists and process tokens draw on the same counter, so their numbers differ from each other.
    list = DeviceListHandle{nextHandle_++};
    deviceLists_.emplace(list.value, std::move(members));
    return kSetupOk;
}

SetupError CVirtualSetup::GetDeviceInfoListDetail(DeviceListHandle list) {
    if (const SetupError error = Check(SetupCall::GetDeviceInfoListDetail); error != kSetupOk) {
        return error;
    }
    // Reports no details; it just tells whether the list is still open.
    return deviceLists_.count(list.value) != 0 ? kSetupOk : kSetupErrorInvalidHandle;
}

SetupError CVirtualSetup::EnumDeviceInfo(DeviceListHandle list, std::uint32_t index, DeviceInfoData& device) {
    if (const SetupError error = Check(SetupCall::EnumDeviceInfo); error != kSetupOk) {
        return error;
    }
    const auto found = deviceLists_.find(list.value);
    if (found == deviceLists_.end()) {
        return kSetupErrorInvalidHandle;
    }
    if (index >= found->second.members.size()) {
        return kSetupErrorNoMoreItems;
    }
    // The index is the place in the list, while the device number is the place in devices_ plus
    // one. If devices 0 and 2 are listed, index 1 gives device number 3.
    device = DeviceInfoData{index, static_cast<std::uint32_t>(found->second.members[index] + 1)};
    return kSetupOk;
}

// Turns a list entry back into its device. The list must exist, and index and device number must
// agree with it, so data taken from a different list is normally rejected. Passing owner also
// gives access to the parameters and flags kept for that list.
VirtualDevice* CVirtualSetup::Member(DeviceListHandle list, const DeviceInfoData& device,
                                     DeviceList** owner) {
    const auto found = deviceLists_.find(list.value);
    if (found == deviceLists_.end() || device.index >= found->second.members.size() ||
        found->second.members[device.index] + 1 != device.devInst) {
        return nullptr;
    }
    if (owner != nullptr) {
        *owner = &found->second;
    }
    // Undoes the plus one from EnumDeviceInfo. The check above makes sure that the number is at
    // least 1.
    return &devices_[device.devInst - 1];
}

SetupError CVirtualSetup::GetDeviceRegistryProperty(DeviceListHandle list, const DeviceInfoData& device,
                                                    DeviceProperty property, RegistryValueType& type,
                                                    wchar_t* buffer, std::uint32_t capacity,
                                                    std::uint32_t& required) {
    // Set to None first, so the type stays None after an error or when the device has no ids.
    type = RegistryValueType::None;
    if (const SetupError error = Check(SetupCall::GetDeviceRegistryProperty); error != kSetupOk) {
        return error;
    }
    const VirtualDevice* member = Member(list, device);
    if (member == nullptr) {
        return kSetupErrorInvalidParameter;
    }
    // Any property other than the hardware ids is answered with the compatible ids.
    const auto& ids = property == DeviceProperty::HardwareIds ? member->hardwareIds : member->compatibleIds;
    if (ids.empty()) {
        return kSetupErrorInvalidData;
    }
    type = RegistryValueType::MultiString;
    const SetupError error = SetupCopyOutList(ids, buffer, capacity, required);
    // A query without a buffer is reported as too small even when the copy helper returns success.
    // A caller can thus ask for the size first and then call again with room.
    return (error == kSetupOk && (buffer == nullptr || capacity == 0)) ? kSetupErrorInsufficientBuffer
                                                                       : error;
}

SetupError CVirtualSetup::GetDeviceInstanceId(DeviceListHandle list, const DeviceInfoData& device,
                                              wchar_t* buffer, std::uint32_t capacity) {
    if (const SetupError error = Check(SetupCall::GetDeviceInstanceId); error != kSetupOk) {
        return error;
    }
    const VirtualDevice* member = Member(list, device);
    if (member == nullptr) {
        return kSetupErrorNoSuchDevinst;
    }
    // Filled by the copy helper and then dropped: this call does not tell the caller how much
    // space is needed.
    std::uint32_t required = 0;
    if (buffer == nullptr || capacity == 0) {
        return kSetupErrorInsufficientBuffer;
    }
    return SetupCopyOut(member->instanceId, buffer, capacity, required);
}

SetupError CVirtualSetup::SetClassInstallParams(DeviceListHandle list, const DeviceInfoData& device,
                                                const ClassInstallParams& params) {
    if (const SetupError error = Check(SetupCall::SetClassInstallParams); error != kSetupOk) {
        return error;
    }
    DeviceList* owner = nullptr;
    VirtualDevice* member = Member(list, device, &owner);
    if (member == nullptr) {
        return kSetupErrorInvalidParameter;
    }
    // Kept per list and device, since CallClassInstaller reads them from the same list. The copy
    // in lastParams stays on the device after the list is destroyed.
    owner->params[device.devInst] = params;
    member->lastParams = params;
    return kSetupOk;
}

// Needs an earlier SetClassInstallParams for the same list and device. The outcome comes from the
// errors and flags set on the device.
SetupError CVirtualSetup::CallClassInstaller(InstallFunction function, DeviceListHandle list,
                                             const DeviceInfoData& device) {
    if (const SetupError error = Check(SetupCall::CallClassInstaller); error != kSetupOk) {
        return error;
    }
    DeviceList* owner = nullptr;
    VirtualDevice* member = Member(list, device, &owner);
    if (member == nullptr) {
        return kSetupErrorInvalidParameter;
    }
    const auto params = owner->params.find(device.devInst);
    // The stored parameters must be for the function now called: parameters for a property change
    // do not allow a removal.
    if (params == owner->params.end() || params->second.function != function) {
        return kSetupErrorInvalidParameter;
    }
    switch (function) {
    case InstallFunction::Remove:
        // A preset error returns before anything is counted or changed, so removals holds
        // successful ones only.
        if (member->removeError != kSetupOk) {
            return member->removeError;
        }
        ++member->removals;
        // Left for GetDeviceInstallParams, through which the caller learns whether a restart is
        // needed.
        owner->installFlags[device.devInst] = member->removeFlags;
        // When a restart is needed, the removal succeeds but the device stays present.
        if ((member->removeFlags & kDeviceInstallNeedReboot) == 0) {
            member->present = false;
        }
        return kSetupOk;
    case InstallFunction::PropertyChange:
        if (member->propertyChangeError != kSetupOk) {
            return member->propertyChangeError;
        }
        ++member->propertyChanges;
        owner->installFlags[device.devInst] = member->propertyChangeFlags;
        return kSetupOk;
    }
    // Reached when the value is neither of the two cases above.
    return kSetupErrorInvalidParameter;
}

SetupError CVirtualSetup::GetDeviceInstallParams(DeviceListHandle list, const DeviceInfoData& device,
                                                 std::uint32_t& flags) {
    flags = 0;
    if (const SetupError error = Check(SetupCall::GetDeviceInstallParams); error != kSetupOk) {
        return error;
    }
    DeviceList* owner = nullptr;
    if (Member(list, device, &owner) == nullptr) {
        return kSetupErrorInvalidParameter;
    }
    const auto found = owner->installFlags.find(device.devInst);
    // Flags are 0 until the installer has succeeded for this device through this list.
    flags = found == owner->installFlags.end() ? 0 : found->second;
    return kSetupOk;
}

void CVirtualSetup::DestroyDeviceInfoList(DeviceListHandle list) {
    // The parameters and flags kept in the list go with it. An unknown handle is ignored.
    deviceLists_.erase(list.value);
}

// ---- Configuration manager ----

SetupError CVirtualSetup::LocateRootDevNode(std::uint32_t flags, DevNode& root) {
    root = 0;
    if (const SetupError error = Check(SetupCall::LocateRootDevNode); error != kSetupOk) {
        return error;
    }
    // Flags are compared as a whole, so any extra bit makes the call fail, and root stays 0.
    if (flags != kLocateDevNodeNormal) {
        return kSetupErrorInvalidParameter;
    }
    root = kRootDevNode;
    return kSetupOk;
}

SetupError CVirtualSetup::ReenumerateDevNode(DevNode node, std::uint32_t flags) {
    if (const SetupError error = Check(SetupCall::ReenumerateDevNode); error != kSetupOk) {
        return error;
    }
    // The root is the one node that can be scanned again; the numbers of single devices are not
    // looked up here.
    if (node != kRootDevNode || flags != kReenumerateNormal) {
        return kSetupErrorInvalidParameter;
    }
    ++reenumerations_;
    for (VirtualDevice& device : devices_) {
        // A scan can only add: a plugged device that was absent becomes present, and a present one
        // stays so even if unplugged. A device removed by the class installer while still plugged
        // comes back here.
        device.present = device.present || device.plugged;
    }
    return kSetupOk;
}

// ---- Process ----

SetupError CVirtualSetup::OpenProcessToken(TokenHandle& token) {
    token = TokenHandle{};
    if (const SetupError error = Check(SetupCall::OpenProcessToken); error != kSetupOk) {
        return error;
    }
    // The number is taken after the check, so a failed open leaves the token invalid and the count
    // of open tokens unchanged.
    token = TokenHandle{nextHandle_++};
    ++openTokens_;
    return kSetupOk;
}

SetupError CVirtualSetup::GetTokenElevation(TokenHandle token, std::uint32_t& elevation) {
    // Set to 0 first, so a failed query reads as not elevated.
    elevation = 0;
    if (const SetupError error = Check(SetupCall::GetTokenElevation); error != kSetupOk) {
        return error;
    }
    if (!token.IsValid()) {
        return kSetupErrorInvalidHandle;
    }
    elevation = elevated_ ? 1 : 0;
    return kSetupOk;
}

void CVirtualSetup::CloseToken(TokenHandle token) {
    // An invalid token is ignored, and the count does not fall below zero on an extra close.
    if (token.IsValid() && openTokens_ > 0) {
        --openTokens_;
    }
}

} // namespace Platform
