#include "platform/SetupLinux.h"

#include "LinuxSetupFiles.h"
#include "platform/SetupText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform {

namespace {

// The single node number that LocateRootDevNode hands out and ReenumerateDevNode accepts; 0 stands
// for no node.
constexpr DevNode kRootDevNode = 1;
// The longest id written here, the class/subclass/protocol one, takes 32 characters and a
// terminator, because ReadHex caps each of its numbers at two digits.
constexpr std::size_t kIdBufferSize = 64;

// A sysfs attribute of hexadecimal digits (idVendor, bcdDevice, bDeviceClass, ...).
SetupError ReadHex(const std::string& folder, const char* attribute, std::size_t maxDigits, unsigned& value) {
    std::string text;
    if (const SetupError error =
            SetupReadAttribute(folder + "/" + attribute, CLinuxSetup::kMaxAttributeSize, text);
        error != kSetupOk) {
        return error;
    }
    // The digit limit also bounds the number: four digits give at most 0xFFFF, so the shift below
    // cannot overflow and the printed ids keep their fixed width.
    if (text.empty() || text.size() > maxDigits) {
        return kSetupErrorInvalidData;
    }
    // A bad digit further on leaves a partial value behind, so callers may use it only after
    // kSetupOk.
    value = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return kSetupErrorInvalidData;
        }
        // "1d6b" runs through 1, 29 and 470 to 7531, which is 0x1D6B.
        value = value * 16 + digit;
    }
    return kSetupOk;
}

std::wstring Widen(const char* text) {
    std::wstring wide;
    SetupWiden(text, wide);
    return wide;
}

// stat follows symbolic links, which matters because the entries under bus/usb/devices are links
// to the real device folders.
bool IsFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// lstat looks at the entry itself, so a link such as "driver" counts as present without its target
// being resolved.
bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

} // namespace

std::string CLinuxSetup::DevicesFolder() const {
    return paths_.sysfsRoot + "/bus/usb/devices";
}

// Failure is not returned but kept in attributeError, so that an unreadable device still takes its
// place in the list. GetDeviceRegistryProperty reports the stored error later.
CLinuxSetup::UsbDevice CLinuxSetup::ReadDevice(const std::string& sysName) const {
    constexpr std::size_t kWordDigits = 4;
    constexpr std::size_t kByteDigits = 2;
    const std::string folder = DevicesFolder() + "/" + sysName;
    UsbDevice device;
    device.sysName = sysName;
    unsigned vendor = 0;
    unsigned product = 0;
    device.attributeError = ReadHex(folder, "idVendor", kWordDigits, vendor);
    if (device.attributeError == kSetupOk) {
        device.attributeError = ReadHex(folder, "idProduct", kWordDigits, product);
    }
    if (device.attributeError != kSetupOk) {
        // With no vendor and product to show, the bus name alone identifies the device: "1-2"
        // becomes USB\1-2. Both id lists stay empty.
        device.instanceId = L"USB\\" + Widen(sysName.c_str());
        return device;
    }
    char id[kIdBufferSize];
    // Vendor 1d6b and product 0002 at 1-2 give the base USB\VID_1D6B&PID_0002 and the instance id
    // USB\VID_1D6B&PID_0002\1-2.
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", vendor, product);
    const std::wstring base = Widen(id);
    device.instanceId = base + L"\\" + Widen(sysName.c_str());
    unsigned revision = 0;
    // The id with the revision goes in before the plain one, so the list runs from specific to
    // general. An unreadable revision costs only this entry.
    if (ReadHex(folder, "bcdDevice", kWordDigits, revision) == kSetupOk) {
        std::snprintf(id, sizeof id, "&REV_%04X", revision);
        device.hardwareIds.push_back(base + Widen(id));
    }
    device.hardwareIds.push_back(base);
    unsigned deviceClass = 0;
    unsigned subClass = 0;
    unsigned protocol = 0;
    // The three class ids are added together or not at all, again from specific to general. Values
    // 09, 00 and 01 give USB\Class_09&SubClass_00&Prot_01, then the same without the protocol,
    // then USB\Class_09.
    if (ReadHex(folder, "bDeviceClass", kByteDigits, deviceClass) == kSetupOk &&
        ReadHex(folder, "bDeviceSubClass", kByteDigits, subClass) == kSetupOk &&
        ReadHex(folder, "bDeviceProtocol", kByteDigits, protocol) == kSetupOk) {
        std::snprintf(id, sizeof id, "USB\\Class_%02x&SubClass_%02x&Prot_%02x", deviceClass, subClass,
                      protocol);
        device.compatibleIds.push_back(Widen(id));
        std::snprintf(id, sizeof id, "USB\\Class_%02x&SubClass_%02x", deviceClass, subClass);
        device.compatibleIds.push_back(Widen(id));
        std::snprintf(id, sizeof id, "USB\\Class_%02x", deviceClass);
        device.compatibleIds.push_back(Widen(id));
    }
    return device;
}

// Scans the folder without the lock and publishes the finished list at the end, so other threads
// never see a partly filled one. On failure the handle keeps its default value. A list lives until
// DestroyDeviceInfoList is called for it.
SetupError CLinuxSetup::GetClassDevs(std::uint32_t flags, DeviceListHandle& list) {
    list = DeviceListHandle{};
    // Only present devices are known here; a request for others gets the present ones too.
    static_cast<void>(flags);
    DIR* folder = ::opendir(DevicesFolder().c_str());
    if (folder == nullptr) {
        const SetupError error = SetupErrorFromErrno(errno);
        return error == kSetupErrorFileNotFound ? kSetupErrorPathNotFound : error;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // must be zero beforehand.
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // Interfaces (1-2:1.0) and the folder's own entries are not devices.
        if (name == "." || name == ".." || name.find(':') != std::string::npos) {
            continue;
        }
        names.push_back(name);
    }
    // Saved at once, because closedir may change errno.
    const int readError = errno;
    ::closedir(folder);
    if (readError != 0) {
        return SetupErrorFromErrno(readError);
    }
    // readdir promises no order, and a device's index comes from its position. The sort compares
    // characters, so 1-10 comes before 1-2.
    std::sort(names.begin(), names.end());
    DeviceList members;
    for (const std::string& name : names) {
        // An entry without idVendor is not a USB device of its own.
        if (Exists(DevicesFolder() + "/" + name + "/idVendor")) {
            members.members.push_back(ReadDevice(name));
        }
    }
    std::lock_guard<std::mutex> lock(deviceMutex_);
    // The counter is advanced under the lock, so two callers cannot get the same handle, and a
    // destroyed list's number is not handed out again straight away.
    list = DeviceListHandle{nextList_++};
    deviceLists_.emplace(list.value, std::move(members));
    return kSetupOk;
}

// Finds the device a DeviceInfoData refers to, or null if the handle is unknown or index and
// devInst do not belong together: index 2 is accepted only with devInst 3. The caller must hold
// deviceMutex_ and stop using the pointers once it lets go, since another thread may destroy the
// list. On failure, owner is left untouched.
const CLinuxSetup::UsbDevice* CLinuxSetup::Member(DeviceListHandle list, const DeviceInfoData& device,
                                                  DeviceList** owner) {
    const auto found = deviceLists_.find(list.value);
    if (found == deviceLists_.end() || device.index >= found->second.members.size() ||
        device.devInst != device.index + 1) {
        return nullptr;
    }
    if (owner != nullptr) {
        *owner = &found->second;
    }
    return &found->second.members[device.index];
}

SetupError CLinuxSetup::GetDeviceInfoListDetail(DeviceListHandle list) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return deviceLists_.count(list.value) != 0 ? kSetupOk : kSetupErrorInvalidHandle;
}

SetupError CLinuxSetup::EnumDeviceInfo(DeviceListHandle list, std::uint32_t index, DeviceInfoData& device) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    const auto found = deviceLists_.find(list.value);
    if (found == deviceLists_.end()) {
        return kSetupErrorInvalidHandle;
    }
    if (index >= found->second.members.size()) {
        // Marks the normal end for a caller that counts the index up from 0; an empty list gives
        // it at once.
        return kSetupErrorNoMoreItems;
    }
    // devInst is one more than the index, so 0 never denotes a listed device. Member checks the
    // same relation.
    device = DeviceInfoData{index, index + 1};
    return kSetupOk;
}

SetupError CLinuxSetup::GetDeviceRegistryProperty(DeviceListHandle list, const DeviceInfoData& device,
                                                  DeviceProperty property, RegistryValueType& type,
                                                  wchar_t* buffer, std::uint32_t capacity,
                                                  std::uint32_t& required) {
    type = RegistryValueType::None;
    std::lock_guard<std::mutex> lock(deviceMutex_);
    const UsbDevice* member = Member(list, device);
    if (member == nullptr) {
        return kSetupErrorInvalidParameter;
    }
    if (member->attributeError != kSetupOk) {
        return member->attributeError;
    }
    // Any property other than HardwareIds is answered with the compatible ids.
    const auto& ids = property == DeviceProperty::HardwareIds ? member->hardwareIds : member->compatibleIds;
    // Only the compatible ids can be empty here: ReadDevice adds at least the base hardware id
    // whenever attributeError is kSetupOk.
    if (ids.empty()) {
        return kSetupErrorInvalidData;
    }
    type = RegistryValueType::MultiString;
    const SetupError error = SetupCopyOutList(ids, buffer, capacity, required);
    // A call without a buffer asks for the size, so a successful result is turned into the error
    // that tells the caller to come back with room.
    return (error == kSetupOk && (buffer == nullptr || capacity == 0)) ? kSetupErrorInsufficientBuffer
                                                                       : error;
}

SetupError CLinuxSetup::GetDeviceInstanceId(DeviceListHandle list, const DeviceInfoData& device,
                                            wchar_t* buffer, std::uint32_t capacity) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    const UsbDevice* member = Member(list, device);
    if (member == nullptr) {
        return kSetupErrorNoSuchDevinst;
    }
    if (buffer == nullptr || capacity == 0) {
        return kSetupErrorInsufficientBuffer;
    }
    // The needed size stays local: unlike the property call, this one does not pass it on to the
    // caller.
    std::uint32_t required = 0;
    return SetupCopyOut(member->instanceId, buffer, capacity, required);
}

SetupError CLinuxSetup::SetClassInstallParams(DeviceListHandle list, const DeviceInfoData& device,
                                              const ClassInstallParams& params) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    DeviceList* owner = nullptr;
    if (Member(list, device, &owner) == nullptr) {
        return kSetupErrorInvalidParameter;
    }
    // Replaces what was set before for this device. The entry belongs to the list, so it
    // disappears with it and does not affect the same device in another list.
    owner->params[device.devInst] = params;
    return kSetupOk;
}

// Runs the function only if SetClassInstallParams has recorded the same one for this device in
// this list; otherwise nothing is touched.
SetupError CLinuxSetup::CallClassInstaller(InstallFunction function, DeviceListHandle list,
                                           const DeviceInfoData& device) {
    std::string sysName;
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        DeviceList* owner = nullptr;
        const UsbDevice* member = Member(list, device, &owner);
        if (member == nullptr) {
            return kSetupErrorInvalidParameter;
        }
        const auto params = owner->params.find(device.devInst);
        if (params == owner->params.end() || params->second.function != function) {
            return kSetupErrorInvalidParameter;
        }
        // A copy is needed because the list may be destroyed by another thread once the lock is
        // released.
        sysName = member->sysName;
    }
    const std::string folder = DevicesFolder() + "/" + sysName;
    // The list is a snapshot, so the device may have been unplugged since it was read.
    if (!IsFolder(folder)) {
        return kSetupErrorNoSuchDevinst;
    }
    switch (function) {
    case InstallFunction::Remove:
        // A device that no driver holds has nothing to give up.
        if (!Exists(folder + "/driver")) {
            return kSetupOk;
        }
        // The kernel's unbind file expects the bus name of the device, such as 1-2, and detaches
        // the driver behind the link.
        if (const SetupError error = SetupWriteExisting(folder + "/driver/unbind", sysName);
            error != kSetupOk) {
            return error;
        }
        {
            std::lock_guard<std::mutex> lock(deviceMutex_);
            // Recorded only after a successful unbind, and once per name, even if the device was
            // bound again and removed a second time before the next probe.
            if (std::find(removedDevices_.begin(), removedDevices_.end(), sysName) == removedDevices_.end()) {
                removedDevices_.push_back(sysName);
            }
        }
        return kSetupOk;
    case InstallFunction::PropertyChange:
        // Writing "change" makes the kernel announce a change event for the device; its driver
        // stays bound.
        return SetupWriteExisting(folder + "/uevent", "change");
    }
    return kSetupErrorInvalidParameter;
}

// There are no flags to report, so a valid device gets 0 and the call otherwise only checks list
// and device.
SetupError CLinuxSetup::GetDeviceInstallParams(DeviceListHandle list, const DeviceInfoData& device,
                                               std::uint32_t& flags) {
    flags = 0;
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return Member(list, device) == nullptr ? kSetupErrorInvalidParameter : kSetupOk;
}

void CLinuxSetup::DestroyDeviceInfoList(DeviceListHandle list) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    // Erasing an unknown handle does nothing, so destroying a list twice is harmless.
    deviceLists_.erase(list.value);
}

SetupError CLinuxSetup::LocateRootDevNode(std::uint32_t flags, DevNode& root) {
    root = 0;
    if (flags != kLocateDevNodeNormal) {
        return kSetupErrorInvalidParameter;
    }
    if (!IsFolder(DevicesFolder())) {
        return kSetupErrorNoSuchDevinst;
    }
    root = kRootDevNode;
    return kSetupOk;
}

void CLinuxSetup::ProbeRemovedDevices() {
    std::vector<std::string> removed;
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        // The swap empties the shared list in one step. Names added by a removal during the loop
        // below wait for the next call, and the sysfs writes run without the lock.
        removed.swap(removedDevices_);
    }
    for (const std::string& sysName : removed) {
        const std::string folder = DevicesFolder() + "/" + sysName;
        // Gone meanwhile, or already bound again by someone else: nothing to do.
        if (!IsFolder(folder) || Exists(folder + "/driver")) {
            continue;
        }
        // Writing the name here asks the kernel to look for a matching driver for this one device.
        SetupWriteExisting(paths_.sysfsRoot + "/bus/usb/drivers_probe", sysName);
    }
}

SetupError CLinuxSetup::ReenumerateDevNode(DevNode node, std::uint32_t flags) {
    if (node != kRootDevNode || flags != kReenumerateNormal) {
        return kSetupErrorInvalidParameter;
    }
    // Only the instrument maker's devices: a change event for every USB device would disturb all of them.
    return RunUdevadm({"trigger", "--subsystem-match=usb", "--attr-match=idVendor=2a4d", "--action=change"});
}

// The arguments are taken by value because posix_spawn wants pointers to writable characters. argv
// points into these strings and into program, so none of them may change before the spawn.
SetupError CLinuxSetup::RunUdevadm(std::vector<std::string> arguments) const {
    std::string program = paths_.udevadm;
    std::vector<char*> argv{program.data()};
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns the error number itself, so errno is not consulted. The path is used as
    // given, with no search through PATH.
    const int spawnError = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawnError != 0) {
        return SetupErrorFromErrno(spawnError);
    }
    int status = 0;
    // Waiting also reaps the child, so no zombie is left; a signal that interrupts the wait just
    // starts it again.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return SetupErrorFromErrno(errno);
        }
    }
    // An exit code other than 0 and an end by a signal both count as failure.
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? kSetupOk : kSetupErrorGenFailure;
}

} // namespace Platform
