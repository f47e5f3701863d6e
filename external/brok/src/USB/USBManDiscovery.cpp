// Discovery: which device paths are present, which are new and which are gone, and what each new
// device is (identification through the generic driver or through the maker's driver).
#include "brok/USB/USBMan.h"

#include "Identification.h"

#include "platform/MakerIds.h"
#include "platform/UsbInterfaceClasses.h"

#include <algorithm>

namespace Brok {
namespace USB {

namespace {

// The interface classes the manager enumerates, in this order, with what a device found under each is
// before it tells more, and the path that identifies it (one per driver kind, Identification.cpp).
struct InterfaceClassRow {
    const Platform::Guid* guid;
    // Opened for reading and writing with overlapped I/O, as WinUSB needs; otherwise for reading.
    bool winUsb;
    const wchar_t* product;
    const wchar_t* kindText;
    std::uint16_t productId;
    IdentifyPath identify;
};

const InterfaceClassRow kInterfaceClasses[] = {
    {&Platform::kWinUsbInterfaceClass, true, L"WinUSB Driver", L"Control", 3, IdentifyThroughWinUsb},
    {&Platform::kMakerControlInterfaceClass, false, L"Orvane Generic USB Driver", L"Control", 3,
     IdentifyThroughMakerDriver},
    {&Platform::kMakerTraceInterfaceClass, false, L"Orvane Generic Trace USB Driver", L"Trace", 0xFFFF,
     IdentifyThroughMakerDriver},
};

const InterfaceClassRow* FindClass(const Platform::Guid& guid) {
    for (const InterfaceClassRow& row : kInterfaceClasses) {
        if (*row.guid == guid) {
            return &row;
        }
    }
    return nullptr;
}

constexpr const wchar_t* kUnknownText = L"(unknown)";

// Product ids of devices without an event channel.
bool HasEventChannel(std::uint16_t productId) {
    // A trace device whose descriptor is never read keeps 0xFFFF and so counts as having an event
    // channel, while a control device left at 3 does not.
    return productId != 3 && productId != 4 && productId != 5;
}

// What identification starts from: every value unknown, the maker's ids and names until the device tells
// its own.
DeviceInfo UnknownDevice(std::uint8_t slot) {
    DeviceInfo found;
    found.slot = slot;
    found.kind = -1;
    found.interfaceNumber = 0xFFFF;
    found.value0 = 0xFFFF;
    found.hardwareVersion = 0xFFFF;
    found.imageType = 0xFFFF;
    found.buildKind = 0xFFFF;
    found.version = 0xFFFF;
    found.build = 0xFFFF;
    found.vendorId = Platform::kMakerVendorId;
    found.maxMessageSize = 0;
    found.interfaceText = kUnknownText;
    found.serial = kUnknownText;
    found.manufacturer = Platform::kMakerCompanyName;
    return found;
}

} // namespace

// Lists the interface paths present now, class by class. A class or member that fails is passed
// over and the walk goes on, so one bad entry does not hide those after it.
void CUSBMan::BuildDeviceList(std::vector<DevicePath>& present) {
    present.clear();
    Platform::IDeviceInterfaces& interfaces = m_platform.DeviceInterfaces();
    for (const InterfaceClassRow& row : kInterfaceClasses) {
        Platform::InterfaceSetHandle set = Platform::InterfaceSetHandle::Invalid;
        std::uint32_t error = interfaces.GetPresentInterfaces(*row.guid, &set);
        if (error != Platform::kErrorSuccess) {
            m_callback->OnUSBError(USBResult(kUSBBuildDeviceListFailed, error));
            continue;
        }
        for (std::uint32_t member = 0; interfaces.EnumInterface(set, member) == Platform::kErrorSuccess;
             ++member) {
            // Each path takes two calls: the first, without a buffer, is expected to fail with
            // kErrorInsufficientBuffer and to give the needed size, and the second fills a buffer
            // of that size.
            std::size_t required = 0;
            error = interfaces.GetInterfacePath(set, member, nullptr, 0, &required);
            if (error != Platform::kErrorInsufficientBuffer) {
                if (error != Platform::kErrorSuccess) {
                    m_callback->OnUSBError(USBResult(kUSBBuildDeviceListFailed, error));
                }
                continue;
            }
            std::vector<wchar_t> buffer(required, L'\0');
            error = interfaces.GetInterfacePath(set, member, buffer.data(), buffer.size(), &required);
            if (error != Platform::kErrorSuccess) {
                m_callback->OnUSBError(USBResult(kUSBBuildDeviceListFailed, error));
                continue;
            }
            present.push_back(DevicePath{std::wstring(buffer.data()), *row.guid});
        }
        // Each continue above belongs to the member loop, so the set is released after a failed
        // member too.
        interfaces.DestroyInterfaceSet(set);
    }
}

// Works out both differences between the scan and m_driverList before changing anything. With A
// and B known and B and C present, C is added and A is gone, while B keeps its slot and its open
// stream.
void CUSBMan::RefreshDevices() {
    std::vector<DevicePath> present;
    BuildDeviceList(present);
    std::vector<DevicePath> added;
    for (const DevicePath& device : present) {
        if (!m_driverList.Contains(device.path)) {
            added.push_back(device);
        }
    }
    std::vector<std::wstring> gone;
    for (std::uint16_t i = 0; i < m_driverList.GetCount(); ++i) {
        const std::wstring& known = m_driverList.GetPath(i);
        const bool stillThere =
            std::any_of(present.begin(), present.end(),
                        [&known](const DevicePath& device) { return device.path == known; });
        if (!stillThere) {
            // Copied, because RemoveDevices takes entries out of m_driverList while it walks this
            // list.
            gone.push_back(known);
        }
    }
    // Removal goes first because it frees slots: a new device can then find one in the same scan
    // even if the table was full.
    RemoveDevices(gone);
    AddDevices(added);
}

void CUSBMan::AddDevices(const std::vector<DevicePath>& added) {
    for (const DevicePath& device : added) {
        m_driverList.Add(device.path);
        m_driverList.SetGuid(m_driverList.IndexOf(device.path), device.interfaceClass);
        auto free = std::find_if(m_slots.begin(), m_slots.end(),
                                 [](const std::unique_ptr<DeviceSlot>& slot) { return slot->path.empty(); });
        if (free == m_slots.end()) {
            continue;
        }
        DeviceSlot& slot = **free;
        slot.info = std::make_unique<DeviceInfo>();
        slot.info->slot = slot.number;
        slot.path = device.path;
        slot.interfaceClass = device.interfaceClass;
        switch (QueryDeviceCapabilities(device.path, device.interfaceClass, *slot.info)) {
        case kIdentified:
            slot.hasEventChannel = slot.info->hasEventChannel;
            m_callback->OnDeviceAdded(slot.number);
            break;
        case kIdentifiedInPart:
            // Right after a resume the device may not be ready yet: forget it, so that the next scan
            // tries it again.
            if (m_scanMode == kScanResumeWindow) {
                slot.info.reset();
                slot.path.clear();
                slot.interfaceClass = Platform::Guid{};
                m_driverList.Remove(device.path);
            }
            break;
        case kIdentifyLocked:
            slot.identifyRefused = true;
            m_callback->OnDeviceError(slot.number, USBResult(kUSBDeviceLocked, Platform::kErrorAccessDenied));
            break;
        case kIdentifiedUnusable:
            RefuseDevice(slot);
            break;
        default:
            break;
        }
    }
}

bool CUSBMan::RetryBusyDevice(int slotNumber) {
    DeviceSlot* found = SlotOf(slotNumber);
    if (found == nullptr || found->path.empty() || !found->info || IsOpen(slotNumber)) {
        return false;
    }
    DeviceSlot& slot = *found;
    if (slot.identifyRefused) {
        const int result = QueryDeviceCapabilities(slot.path, slot.interfaceClass, *slot.info);
        if (result == kIdentifyLocked) {
            return false;
        }
        if (result == kIdentifiedUnusable) {
            RefuseDevice(slot);
            return false;
        }
        slot.identifyRefused = false;
        if (result == kIdentified) {
            slot.hasEventChannel = slot.info->hasEventChannel;
            m_callback->OnDeviceAdded(slot.number);
        }
    }
    slot.info->busy = false;
    return true;
}

void CUSBMan::RefuseDevice(DeviceSlot& slot) {
    // The slot keeps the path, so that the device is neither identified again at every scan nor given
    // to a stream; without an info no stream can match it. The error carries the value it reported.
    const std::uint32_t reported = slot.info ? slot.info->maxMessageSize : 0;
    slot.info.reset();
    m_callback->OnDeviceError(slot.number, USBResult(kUSBDeviceNotSupported, reported));
}

void CUSBMan::RemoveDevices(const std::vector<std::wstring>& gone) {
    for (const std::wstring& path : gone) {
        auto held =
            std::find_if(m_slots.begin(), m_slots.end(),
                         [&path](const std::unique_ptr<DeviceSlot>& slot) { return slot->path == path; });
        if (held == m_slots.end()) {
            // Known without a slot (every slot was taken when it came): it is simply forgotten.
            m_driverList.Remove(path);
            continue;
        }
        DeviceSlot& slot = **held;
        const int number = slot.number;
        if (slot.open.load()) {
            // The I/O threads are stopped from calling the stream first: nothing of the device may reach
            // the stream after it heard that the device is gone.
            StopCallbacks(slot);
            if (IStreamCallback* callback = slot.callback.load()) {
                // A CStreamDuplex gives up its slot number here, so its later writes are refused
                // instead of reaching a slot that may by then belong to another device.
                callback->OnDeviceGone();
            }
        }
        if (!slot.path.empty()) {
            m_driverList.Remove(path);
            try {
                if (slot.open.load()) {
                    ClosePort(number);
                }
                ResetSlot(number);
            } catch (const XUSBException&) {
            }
        }
        // Sent for each path that held a slot, also when OnDeviceAdded never came because the
        // device was locked or not identified, so the receiver must accept a number it was not
        // told of.
        m_callback->OnDeviceRemoved(number);
    }
}

int CUSBMan::QueryDeviceCapabilities(const std::wstring& path, const Platform::Guid& interfaceClass,
                                     DeviceInfo& info) {
    const InterfaceClassRow* row = FindClass(interfaceClass);
    if (row == nullptr) {
        m_callback->OnUSBError(USBResult(kUSBUndefinedProductType, 0));
        return kNotIdentified;
    }
    DeviceInfo found = UnknownDevice(info.slot);
    found.product = row->product;
    found.kindText = row->kindText;
    found.productId = row->productId;

    Platform::IDeviceFiles& files = m_platform.DeviceFiles();
    Platform::FileHandle file = Platform::FileHandle::Invalid;
    const std::uint32_t access =
        row->winUsb ? Platform::kAccessRead | Platform::kAccessWrite : Platform::kAccessRead;
    const std::uint32_t opened = files.OpenDeviceFile(path, access, row->winUsb, &file);
    if (opened != Platform::kErrorSuccess) {
        if (Platform::IsDevicePermissionError(opened)) {
            // Unlike any other failure to open, this one has a fix the user can apply, so it is said once
            // for each appearance of the device (it stays in the device list until it leaves).
            m_callback->OnDeviceError(info.slot, USBResult(kUSBOpenFailed, opened));
        }
        return opened == Platform::kErrorAccessDenied ? kIdentifyLocked : kNotIdentified;
    }
    const Told told = row->identify(m_platform, file, found);
    files.CloseDeviceFile(file);
    switch (told) {
    case Told::Nothing:
        return kNotIdentified;
    case Told::Part:
    case Told::Everything:
    case Told::Unusable:
        break;
    }
    found.hasEventChannel = HasEventChannel(found.productId);
    info = found;
    if (told == Told::Unusable) {
        return kIdentifiedUnusable;
    }
    return told == Told::Everything ? kIdentified : kIdentifiedInPart;
}

} // namespace USB
} // namespace Brok
