// Discovery: which device paths are present, which are new and which are gone, and what each new
// device is (identification through the generic driver or through the maker's driver).
#include "brok/USB/USBMan.h"

#include "platform/MakerDriver.h"
#include "platform/MakerIds.h"
#include "platform/UsbInterfaceClasses.h"

#include <algorithm>
#include <cstring>
#include <wx/strconv.h>
#include <wx/string.h>

namespace Brok {
namespace USB {

namespace {

// The interface classes the manager enumerates, in this order, with what a device found under each is
// before it tells more.
struct InterfaceClassRow {
    const Platform::Guid* guid;
    bool winUsb;
    const wchar_t* product;
    const wchar_t* kindText;
    std::uint16_t productId;
};

const InterfaceClassRow kInterfaceClasses[] = {
    {&Platform::kWinUsbInterfaceClass, true, L"WinUSB Driver", L"Control", 3},
    {&Platform::kMakerControlInterfaceClass, false, L"Orvane Generic USB Driver", L"Control", 3},
    {&Platform::kMakerTraceInterfaceClass, false, L"Orvane Generic Trace USB Driver", L"Trace", 0xFFFF},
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

// Control-in requests.
constexpr std::uint8_t kRequestTypeStandardIn = 0x80;
constexpr std::uint8_t kRequestTypeVendorDevice = 0xC0;
constexpr std::uint8_t kRequestTypeVendorInterface = 0xC1;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint16_t kLanguageEnglishUS = 0x0409;
constexpr std::uint16_t kMaxStringDescriptor = 255;
constexpr std::uint16_t kMaxDriverName = 255;
constexpr std::size_t kUsedDriverNameBytes = 254;

// Vendor requests and their answer sizes.
enum VendorRequest : std::uint8_t {
    kVendorValue0 = 0,
    kVendorHardwareVersion = 1,
    kVendorImageType = 2,
    kVendorBuildKind = 3,
    kVendorVersion = 4,
    kVendorBuild = 5,
    kVendorInterfaceText = 6,
    kVendorMaxMessageSize = 8,
    kVendorInterfaceKind = 9,
};
constexpr std::uint16_t kValueSize = 2;
constexpr std::uint16_t kMaxMessageSizeSize = 4;
constexpr std::uint16_t kInterfaceTextSize = 255;

// Device descriptor fields.
constexpr std::size_t kVendorIdOffset = 8;
constexpr std::size_t kProductIdOffset = 10;
constexpr std::size_t kManufacturerIndexOffset = 14;
constexpr std::size_t kProductIndexOffset = 15;
constexpr std::size_t kSerialIndexOffset = 16;

// Product ids of devices without an event channel.
bool HasEventChannel(std::uint16_t productId) {
    return productId != 3 && productId != 4 && productId != 5;
}

std::uint32_t Little(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return value;
}

// Bytes in the system's narrow code page, as a wide text; bytes it cannot convert are taken as Latin-1.
std::wstring NarrowToWide(const std::string& narrow) {
    wxString text(narrow.c_str(), *wxConvCurrent);
    if (text.empty() && !narrow.empty()) {
        text = wxString(narrow.c_str(), wxConvISO8859_1);
    }
    return text.ToStdWstring();
}

} // namespace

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
        interfaces.DestroyInterfaceSet(set);
    }
}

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
            gone.push_back(known);
        }
    }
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
        m_callback->OnDeviceRemoved(number);
    }
}

int CUSBMan::QueryDeviceCapabilities(const std::wstring& path, const Platform::Guid& interfaceClass,
                                     DeviceInfo& info) {
    DeviceInfo found;
    found.slot = info.slot;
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

    const InterfaceClassRow* row = FindClass(interfaceClass);
    if (row == nullptr) {
        m_callback->OnUSBError(USBResult(kUSBUndefinedProductType, 0));
        return kNotIdentified;
    }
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

    bool complete = true;
    // The largest frame sizes the send buffers: a value outside the system's bounds makes the device
    // unusable instead of being allocated.
    bool frameSizeOutOfBounds = false;
    auto takeFrameSize = [&](std::uint32_t size) {
        found.maxMessageSize = size;
        frameSizeOutOfBounds = !IsUsableFrameSize(size);
    };
    if (row->winUsb) {
        Platform::IWinUsb& winUsb = m_platform.WinUsb();
        Platform::WinUsbHandle handle = Platform::WinUsbHandle::Invalid;
        if (winUsb.Initialize(file, &handle) != Platform::kErrorSuccess) {
            files.CloseDeviceFile(file);
            return kNotIdentified;
        }
        found.kind = 0;
        found.interfaceNumber = 0;

        auto readString = [&](std::uint8_t index) {
            std::uint8_t buffer[kMaxStringDescriptor] = {};
            std::uint32_t got = 0;
            if (winUsb.GetDescriptor(handle, Platform::kUsbDescriptorString, index, kLanguageEnglishUS,
                                     buffer, sizeof buffer, &got) != Platform::kErrorSuccess ||
                got < 3 || got != buffer[0] || got % 2 != 0) {
                return std::wstring();
            }
            std::wstring text;
            for (std::uint32_t i = 2; i + 1 < got; i += 2) {
                text.push_back(static_cast<wchar_t>(buffer[i] | (buffer[i + 1] << 8)));
            }
            return text;
        };
        auto vendor = [&](std::uint8_t request, std::uint16_t size, std::uint32_t* value) {
            std::uint8_t buffer[kMaxMessageSizeSize] = {};
            std::uint32_t got = 0;
            const Platform::UsbSetupPacket setup{kRequestTypeVendorDevice, request, 0, 0, size};
            if (winUsb.ControlTransfer(handle, setup, buffer, size, &got) != Platform::kErrorSuccess ||
                got != size) {
                return false;
            }
            *value = Little(buffer, size);
            return true;
        };

        // What the device descriptor and its strings tell; nothing at all when the descriptor cannot be read.
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        std::wstring manufacturer;
        std::wstring product;
        std::uint8_t descriptor[Platform::kUsbDeviceDescriptorLength] = {};
        std::uint32_t got = 0;
        if (winUsb.GetDescriptor(handle, Platform::kUsbDescriptorDevice, 0, 0, descriptor, sizeof descriptor,
                                 &got) == Platform::kErrorSuccess &&
            got == Platform::kUsbDeviceDescriptorLength) {
            vendorId = static_cast<std::uint16_t>(Little(descriptor + kVendorIdOffset, 2));
            productId = static_cast<std::uint16_t>(Little(descriptor + kProductIdOffset, 2));
            manufacturer = readString(descriptor[kManufacturerIndexOffset]);
            product = readString(descriptor[kProductIndexOffset]);
            found.vendorId = vendorId;
            found.productId = productId;
            found.manufacturer = manufacturer;
            found.product = product;
            found.serial = readString(descriptor[kSerialIndexOffset]);
            found.kindText = product;
        }
        complete = false;
        if (vendorId != 0 && productId != 0 && !manufacturer.empty() && !product.empty()) {
            std::uint32_t value = 0;
            if (vendor(kVendorVersion, kValueSize, &value)) {
                found.version = static_cast<std::uint16_t>(value);
                if (vendor(kVendorMaxMessageSize, kMaxMessageSizeSize, &value)) {
                    takeFrameSize(value);
                    struct Field {
                        std::uint8_t request;
                        std::uint16_t* target;
                    };
                    const Field fields[] = {{kVendorBuild, &found.build},
                                            {kVendorImageType, &found.imageType},
                                            {kVendorBuildKind, &found.buildKind},
                                            {kVendorHardwareVersion, &found.hardwareVersion},
                                            {kVendorValue0, &found.value0}};
                    complete = true;
                    for (const Field& field : fields) {
                        if (!vendor(field.request, kValueSize, &value)) {
                            complete = false;
                            break;
                        }
                        *field.target = static_cast<std::uint16_t>(value);
                    }
                }
            }
        }
        winUsb.Free(handle);
    } else {
        auto control = [&](std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                           std::uint16_t index, std::uint16_t length, std::uint8_t* out, std::uint32_t* got) {
            const std::uint8_t setup[Platform::kSetupPacketSize] = {requestType,
                                                                    request,
                                                                    static_cast<std::uint8_t>(value & 0xFF),
                                                                    static_cast<std::uint8_t>(value >> 8),
                                                                    static_cast<std::uint8_t>(index & 0xFF),
                                                                    static_cast<std::uint8_t>(index >> 8),
                                                                    static_cast<std::uint8_t>(length & 0xFF),
                                                                    static_cast<std::uint8_t>(length >> 8)};
            // A count beyond the buffer is not believed: the bytes it names were never written.
            return files.DeviceIoControl(file, Platform::kIoctlControlTransfer, setup, sizeof setup, out,
                                         length, got) == Platform::kErrorSuccess &&
                   *got <= length;
        };
        auto vendor = [&](std::uint8_t requestType, std::uint8_t request, std::uint16_t index,
                          std::uint16_t size, std::uint32_t* value) {
            std::uint8_t buffer[kMaxMessageSizeSize] = {};
            std::uint32_t got = 0;
            if (!control(requestType, request, 0, index, size, buffer, &got) || got != size) {
                return false;
            }
            *value = Little(buffer, size);
            return true;
        };
        auto readString = [&](std::uint32_t code, std::wstring* text) {
            std::uint8_t index = 0;
            std::uint32_t got = 0;
            if (files.DeviceIoControl(file, code, nullptr, 0, &index, 1, &got) != Platform::kErrorSuccess ||
                got != 1) {
                return false;
            }
            const auto descriptorValue =
                static_cast<std::uint16_t>((Platform::kUsbDescriptorString << 8) | index);
            std::uint8_t buffer[kMaxStringDescriptor] = {};
            if (!control(kRequestTypeStandardIn, kGetDescriptor, descriptorValue, kLanguageEnglishUS, 2,
                         buffer, &got) ||
                got < 2) {
                return false;
            }
            const std::uint16_t whole = std::min<std::uint16_t>(buffer[0], kMaxStringDescriptor);
            if (!control(kRequestTypeStandardIn, kGetDescriptor, descriptorValue, kLanguageEnglishUS, whole,
                         buffer, &got)) {
                return false;
            }
            std::string narrow;
            for (std::uint32_t i = 2; i + 1 < got; i += 2) {
                narrow.push_back(static_cast<char>(buffer[i]));
            }
            if (narrow.empty()) {
                return false;
            }
            *text = NarrowToWide(narrow);
            return true;
        };

        std::uint8_t name[kMaxDriverName] = {};
        std::uint32_t got = 0;
        if (files.DeviceIoControl(file, Platform::kIoctlDriverName, nullptr, 0, name, kMaxDriverName, &got) ==
            Platform::kErrorSuccess) {
            const std::string driverName(reinterpret_cast<const char*>(name),
                                         std::min<std::size_t>(got, kUsedDriverNameBytes));
            const std::string legacyPrefix = Platform::kLegacyDriverNamePrefix;
            if (driverName.compare(0, legacyPrefix.size(), legacyPrefix) == 0) {
                found.legacyDriver = true;
            } else {
                std::uint8_t descriptor[Platform::kUsbDeviceDescriptorLength] = {};
                if (control(kRequestTypeStandardIn, kGetDescriptor,
                            static_cast<std::uint16_t>(Platform::kUsbDescriptorDevice << 8), 0,
                            Platform::kUsbDeviceDescriptorLength, descriptor, &got) &&
                    got == Platform::kUsbDeviceDescriptorLength) {
                    found.vendorId = static_cast<std::uint16_t>(Little(descriptor + kVendorIdOffset, 2));
                    found.productId = static_cast<std::uint16_t>(Little(descriptor + kProductIdOffset, 2));
                } else {
                    complete = false;
                }
                complete &= readString(Platform::kIoctlManufacturerIndex, &found.manufacturer);
                complete &= readString(Platform::kIoctlProductIndex, &found.product);
                complete &= readString(Platform::kIoctlKindTextIndex, &found.kindText);
                std::uint8_t number[2] = {};
                if (files.DeviceIoControl(file, Platform::kIoctlInterfaceNumber, nullptr, 0, number,
                                          sizeof number, &got) == Platform::kErrorSuccess &&
                    got == sizeof number) {
                    found.interfaceNumber = static_cast<std::uint16_t>(Little(number, 2));
                } else {
                    complete = false;
                }
                std::uint32_t value = 0;
                if (vendor(kRequestTypeVendorInterface, kVendorInterfaceKind, found.interfaceNumber,
                           kValueSize, &value)) {
                    found.kind = static_cast<int>(value);
                } else {
                    complete = false;
                }
                if (vendor(kRequestTypeVendorDevice, kVendorMaxMessageSize, 0, kMaxMessageSizeSize, &value)) {
                    takeFrameSize(value);
                } else {
                    complete = false;
                }
                complete &= readString(Platform::kIoctlSerialIndex, &found.serial);
                struct Field {
                    std::uint8_t request;
                    std::uint16_t* target;
                };
                const Field fields[] = {{kVendorVersion, &found.version},
                                        {kVendorBuild, &found.build},
                                        {kVendorImageType, &found.imageType},
                                        {kVendorBuildKind, &found.buildKind},
                                        {kVendorHardwareVersion, &found.hardwareVersion},
                                        {kVendorValue0, &found.value0}};
                for (const Field& field : fields) {
                    if (vendor(kRequestTypeVendorDevice, field.request, 0, kValueSize, &value)) {
                        *field.target = static_cast<std::uint16_t>(value);
                    } else {
                        complete = false;
                    }
                }
                std::uint8_t text[kInterfaceTextSize] = {};
                if (control(kRequestTypeVendorInterface, kVendorInterfaceText, 0, found.interfaceNumber,
                            kInterfaceTextSize, text, &got) &&
                    got > 0) {
                    found.interfaceText = NarrowToWide(std::string(reinterpret_cast<const char*>(text), got));
                } else {
                    complete = false;
                }
            }
        }
    }
    files.CloseDeviceFile(file);
    found.hasEventChannel = HasEventChannel(found.productId);
    info = found;
    if (frameSizeOutOfBounds) {
        return kIdentifiedUnusable;
    }
    return complete ? kIdentified : kIdentifiedInPart;
}

} // namespace USB
} // namespace Brok
