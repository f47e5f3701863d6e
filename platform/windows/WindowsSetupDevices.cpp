// The device tree and its class installer (SetupAPI), and the configuration manager.
#include "platform/windows/WindowsSetup.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

namespace Platform::Windows {

// The contract's numbers go to the system and come back from it unconverted, by plain casts or as
// raw flag words. A value that differed would silently ask for something else, so a mismatch must
// stop the build here.
static_assert(kDeviceListPresent == DIGCF_PRESENT && kDeviceListAllClasses == DIGCF_ALLCLASSES,
              "device list flags are the system's");
static_assert(kDeviceInstallNeedRestart == DI_NEEDRESTART && kDeviceInstallNeedReboot == DI_NEEDREBOOT,
              "install flags are the system's");
static_assert(kRemoveDeviceGlobal == DI_REMOVEDEVICE_GLOBAL &&
                  kPropertyChangeStateChange == DICS_PROPCHANGE &&
                  kPropertyChangeConfigSpecific == DICS_FLAG_CONFIGSPECIFIC,
              "class-install values are the system's");
static_assert(static_cast<DWORD>(InstallFunction::Remove) == DIF_REMOVE &&
                  static_cast<DWORD>(InstallFunction::PropertyChange) == DIF_PROPERTYCHANGE,
              "install functions are the system's");
static_assert(static_cast<DWORD>(DeviceProperty::HardwareIds) == SPDRP_HARDWAREID &&
                  static_cast<DWORD>(DeviceProperty::CompatibleIds) == SPDRP_COMPATIBLEIDS,
              "device properties are the system's");

namespace {

HDEVINFO ToList(DeviceListHandle list) {
    return reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(list.value));
}

// Call it straight after the failing call, before anything else can overwrite the thread's error.
// A failure that left no code becomes a general failure, because callers would read ERROR_SUCCESS
// as the call having worked.
SetupError LastError() {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? kSetupErrorGenFailure : error;
}

} // namespace

// The CM_ functions return their own codes and do not set the thread's last error, so their
// results pass through here rather than through LastError. Codes not listed end as a general
// failure.
SetupError ConfigRetToError(std::uint32_t configRet) {
    switch (configRet) {
    case CR_SUCCESS:
        return kSetupOk;
    case CR_OUT_OF_MEMORY:
        return kSetupErrorNotEnoughMemory;
    // Four different causes become one code: after this a caller cannot tell a bad pointer from a
    // node that is no longer valid.
    case CR_INVALID_POINTER:
    case CR_INVALID_FLAG:
    case CR_INVALID_DEVNODE:
    case CR_INVALID_DEVICE_ID:
        return kSetupErrorInvalidParameter;
    case CR_NO_SUCH_DEVNODE:
        return kSetupErrorNoSuchDevinst;
    case CR_BUFFER_SMALL:
        return kSetupErrorInsufficientBuffer;
    case CR_ACCESS_DENIED:
        return kSetupErrorAccessDenied;
    case CR_CALL_NOT_IMPLEMENTED:
        return ERROR_CALL_NOT_IMPLEMENTED;
    case CR_NO_SUCH_VALUE:
        return kSetupErrorNotFound;
    default:
        return kSetupErrorGenFailure;
    }
}

namespace {

// The system's record of a member, which every device call needs (it holds more than index and node).
SetupError Member(HDEVINFO list, const DeviceInfoData& device, SP_DEVINFO_DATA& data) {
    // SetupAPI checks cbSize to learn the record's version and refuses the call when it is not
    // set.
    data = SP_DEVINFO_DATA{};
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInfo(list, device.index, &data)) {
        return LastError();
    }
    // The index alone is not proof, since the list may hold another device there by now. If the
    // caller saved index 3 with node 7 and index 3 now gives node 9, the call is refused instead
    // of acting on the wrong device.
    return data.DevInst == device.devInst ? kSetupOk : kSetupErrorNoSuchDevinst;
}

} // namespace

SetupError CWindowsSetup::GetClassDevs(std::uint32_t flags, DeviceListHandle& list) {
    // Cleared first, so that a failed call does not leave an old handle with the caller.
    list = DeviceListHandle{};
    // With no class given, the system needs DIGCF_ALLCLASSES among the flags. The null machine
    // name means the local computer.
    HDEVINFO created = SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, flags, nullptr, nullptr, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
        return LastError();
    }
    list.value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(created));
    // Registering the value is what makes the handle usable: the other list methods refuse one
    // that is not in this table. The list stays open until DestroyDeviceInfoList takes it out.
    m_deviceLists.Add(list.value);
    return kSetupOk;
}

// The detail itself is dropped. The caller learns only whether the system can still describe the
// list.
SetupError CWindowsSetup::GetDeviceInfoListDetail(DeviceListHandle list) {
    if (!m_deviceLists.Contains(list.value)) {
        return kSetupErrorInvalidHandle;
    }
    SP_DEVINFO_LIST_DETAIL_DATA_W detail{};
    detail.cbSize = sizeof(detail);
    return SetupDiGetDeviceInfoListDetailW(ToList(list), &detail) ? kSetupOk : LastError();
}

// Callers count index up from 0 until the system's "no more items" error comes back, which
// LastError passes on unchanged. The device is written only on success, and its index and node
// together are what Member checks later.
SetupError CWindowsSetup::EnumDeviceInfo(DeviceListHandle list, std::uint32_t index, DeviceInfoData& device) {
    if (!m_deviceLists.Contains(list.value)) {
        return kSetupErrorInvalidHandle;
    }
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInfo(ToList(list), index, &data)) {
        return LastError();
    }
    device.index = index;
    device.devInst = data.DevInst;
    return kSetupOk;
}

SetupError CWindowsSetup::GetDeviceRegistryProperty(DeviceListHandle list, const DeviceInfoData& device,
                                                    DeviceProperty property, RegistryValueType& type,
                                                    wchar_t* buffer, std::uint32_t capacity,
                                                    std::uint32_t& required) {
    if (!m_deviceLists.Contains(list.value)) {
        return kSetupErrorInvalidHandle;
    }
    SP_DEVINFO_DATA data;
    if (const SetupError error = Member(ToList(list), device, data)) {
        return error;
    }
    DWORD valueType = 0;
    DWORD bytes = 0;
    // The contract counts in characters and the system in bytes. A null buffer forces the capacity
    // to 0, which turns the call into a query for the needed size.
    const DWORD capacityBytes = buffer == nullptr ? 0 : capacity * static_cast<DWORD>(sizeof(wchar_t));
    const BOOL ok =
        SetupDiGetDeviceRegistryPropertyW(ToList(list), &data, static_cast<DWORD>(property), &valueType,
                                          reinterpret_cast<BYTE*>(buffer), capacityBytes, &bytes);
    const SetupError error = ok ? kSetupOk : LastError();
    // A buffer that is too small still reports the size, so the caller can allocate and ask again.
    // On other errors both outputs stay untouched.
    if (ok || error == kSetupErrorInsufficientBuffer) {
        type = static_cast<RegistryValueType>(valueType);
        // Rounded up to whole characters of 2 bytes: 20 bytes give 10, and an odd 5 bytes give (5
        // + 1) / 2 = 3.
        required = (bytes + sizeof(wchar_t) - 1) / sizeof(wchar_t);
    }
    return error;
}

SetupError CWindowsSetup::GetDeviceInstanceId(DeviceListHandle list, const DeviceInfoData& device,
                                              wchar_t* buffer, std::uint32_t capacity) {
    if (!m_deviceLists.Contains(list.value)) {
        return kSetupErrorInvalidHandle;
    }
    if (buffer == nullptr || capacity == 0) {
        return kSetupErrorInvalidParameter;
    }
    // The configuration manager finds the device by its node alone, so the index is not used or
    // compared here. The list only has to be open.
    return ConfigRetToError(CM_Get_Device_IDW(device.devInst, buffer, capacity, 0));
}

SetupError CWindowsSetup::SetClassInstallParams(DeviceListHandle list, const DeviceInfoData& device,
                                                const ClassInstallParams& params) {
    if (!m_deviceLists.Contains(list.value)) {
        return kSetupErrorInvalidHandle;
    }
    SP_DEVINFO_DATA data;
    if (const SetupError error = Member(ToList(list), device, data)) {
        return error;
    }
    // The parameters are stored with this member of the list and nothing is carried out yet.
    // CallClassInstaller must follow, with the same function, list and device.
    switch (params.function) {
    case InstallFunction::Remove: {
        SP_REMOVEDEVICE_PARAMS remove{};
        // The header holds its own size, while the size of the whole structure goes in the call's
        // last argument. Mixing up the two makes the system refuse the parameters.
        remove.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
        remove.ClassInstallHeader.InstallFunction = DIF_REMOVE;
        remove.Scope = params.scope;
        remove.HwProfile = params.hardwareProfile;
        return SetupDiSetClassInstallParamsW(ToList(list), &data, &remove.ClassInstallHeader, sizeof(remove))
                   ? kSetupOk
                   : LastError();
    }
    case InstallFunction::PropertyChange: {
        SP_PROPCHANGE_PARAMS change{};
        change.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
        change.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
        change.StateChange = params.stateChange;
        change.Scope = params.scope;
        change.HwProfile = params.hardwareProfile;
        return SetupDiSetClassInstallParamsW(ToList(list), &data, &change.ClassInstallHeader, sizeof(change))
                   ? kSetupOk
                   : LastError();
    }
    }
    // Reached only when the function matches neither case, as both of them return.
    return kSetupErrorInvalidParameter;
}

SetupError CWindowsSetup::CallClassInstaller(InstallFunction function, DeviceListHandle list,
                                             const DeviceInfoData& device) {
    if (!m_deviceLists.Contains(list.value)) {
        return kSetupErrorInvalidHandle;
    }
    SP_DEVINFO_DATA data;
    if (const SetupError error = Member(ToList(list), device, data)) {
        return error;
    }
    return SetupDiCallClassInstaller(static_cast<DI_FUNCTION>(function), ToList(list), &data) ? kSetupOk
                                                                                              : LastError();
}

SetupError CWindowsSetup::GetDeviceInstallParams(DeviceListHandle list, const DeviceInfoData& device,
                                                 std::uint32_t& flags) {
    if (!m_deviceLists.Contains(list.value)) {
        return kSetupErrorInvalidHandle;
    }
    SP_DEVINFO_DATA data;
    if (const SetupError error = Member(ToList(list), device, data)) {
        return error;
    }
    SP_DEVINSTALL_PARAMS_W params{};
    params.cbSize = sizeof(params);
    if (!SetupDiGetDeviceInstallParamsW(ToList(list), &data, &params)) {
        return LastError();
    }
    // The flags are handed over as the system keeps them, so the caller can test the restart and
    // reboot bits directly, usually after the class installer has run.
    flags = params.Flags;
    return kSetupOk;
}

void CWindowsSetup::DestroyDeviceInfoList(DeviceListHandle list) {
    // Remove succeeds once for a handle, so destroying the same list again does nothing and the
    // system's list is not freed twice.
    if (list.IsValid() && m_deviceLists.Remove(list.value)) {
        SetupDiDestroyDeviceInfoList(ToList(list));
    }
}

SetupError CWindowsSetup::LocateRootDevNode(std::uint32_t flags, DevNode& root) {
    DEVINST node = 0;
    // A null device ID names the root of the device tree. The output is written only when the node
    // was found.
    const SetupError error = ConfigRetToError(CM_Locate_DevNodeW(&node, nullptr, flags));
    if (error == kSetupOk) {
        root = node;
    }
    return error;
}

// Given the node from LocateRootDevNode, this asks for a new scan from the root of the tree down.
SetupError CWindowsSetup::ReenumerateDevNode(DevNode node, std::uint32_t flags) {
    return ConfigRetToError(CM_Reenumerate_DevNode(node, flags));
}

} // namespace Platform::Windows
