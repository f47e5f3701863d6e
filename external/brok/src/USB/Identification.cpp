#include "Identification.h"

#include "platform/MakerDriver.h"
#include "platform/MakerIds.h"

#include <algorithm>
#include <string>
#include <wx/strconv.h>
#include <wx/string.h>

namespace Brok {
namespace USB {

namespace {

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

// The largest frame sizes the send buffers: a value outside the system's bounds makes the device unusable
// instead of being allocated.
class CFrameSize {
public:
    void Take(DeviceInfo& found, std::uint32_t size) {
        found.maxMessageSize = size;
        m_outOfBounds = !IsUsableFrameSize(size);
    }
    bool OutOfBounds() const { return m_outOfBounds; }

private:
    bool m_outOfBounds = false;
};

// A 16-bit value of the device and the field it goes to.
struct VendorField {
    std::uint8_t request;
    std::uint16_t DeviceInfo::*target;
};

// ---- WinUSB ----------------------------------------------------------------------------------------

// The requests of identification on a WinUSB handle.
class CWinUsbReader {
public:
    CWinUsbReader(Platform::IWinUsb& winUsb, Platform::WinUsbHandle handle)
        : m_winUsb(winUsb), m_handle(handle) {}

    // A string descriptor whose length byte matches what arrived; empty when there is none.
    std::wstring String(std::uint8_t index) {
        std::uint8_t buffer[kMaxStringDescriptor] = {};
        std::uint32_t got = 0;
        if (m_winUsb.GetDescriptor(m_handle, Platform::kUsbDescriptorString, index, kLanguageEnglishUS,
                                   buffer, sizeof buffer, &got) != Platform::kErrorSuccess ||
            got < 3 || got != buffer[0] || got % 2 != 0) {
            return std::wstring();
        }
        std::wstring text;
        for (std::uint32_t i = 2; i + 1 < got; i += 2) {
            text.push_back(static_cast<wchar_t>(buffer[i] | (buffer[i + 1] << 8)));
        }
        return text;
    }

    // A vendor request to the device answered with exactly size bytes.
    bool Vendor(std::uint8_t request, std::uint16_t size, std::uint32_t* value) {
        std::uint8_t buffer[kMaxMessageSizeSize] = {};
        std::uint32_t got = 0;
        const Platform::UsbSetupPacket setup{kRequestTypeVendorDevice, request, 0, 0, size};
        if (m_winUsb.ControlTransfer(m_handle, setup, buffer, size, &got) != Platform::kErrorSuccess ||
            got != size) {
            return false;
        }
        *value = Little(buffer, size);
        return true;
    }

    // The device descriptor and its strings; false, with nothing stored, when it cannot be read.
    bool Descriptor(DeviceInfo& found) {
        std::uint8_t descriptor[Platform::kUsbDeviceDescriptorLength] = {};
        std::uint32_t got = 0;
        if (m_winUsb.GetDescriptor(m_handle, Platform::kUsbDescriptorDevice, 0, 0, descriptor,
                                   sizeof descriptor, &got) != Platform::kErrorSuccess ||
            got != Platform::kUsbDeviceDescriptorLength) {
            return false;
        }
        found.vendorId = static_cast<std::uint16_t>(Little(descriptor + kVendorIdOffset, 2));
        found.productId = static_cast<std::uint16_t>(Little(descriptor + kProductIdOffset, 2));
        found.manufacturer = String(descriptor[kManufacturerIndexOffset]);
        found.product = String(descriptor[kProductIndexOffset]);
        found.serial = String(descriptor[kSerialIndexOffset]);
        found.kindText = found.product;
        return true;
    }

    // The version and the largest frame, then the other values; the first that fails ends the reading.
    bool VendorValues(DeviceInfo& found, CFrameSize& frameSize) {
        std::uint32_t value = 0;
        if (!Vendor(kVendorVersion, kValueSize, &value)) {
            return false;
        }
        found.version = static_cast<std::uint16_t>(value);
        if (!Vendor(kVendorMaxMessageSize, kMaxMessageSizeSize, &value)) {
            return false;
        }
        frameSize.Take(found, value);
        const VendorField fields[] = {{kVendorBuild, &DeviceInfo::build},
                                      {kVendorImageType, &DeviceInfo::imageType},
                                      {kVendorBuildKind, &DeviceInfo::buildKind},
                                      {kVendorHardwareVersion, &DeviceInfo::hardwareVersion},
                                      {kVendorValue0, &DeviceInfo::value0}};
        for (const VendorField& field : fields) {
            if (!Vendor(field.request, kValueSize, &value)) {
                return false;
            }
            found.*field.target = static_cast<std::uint16_t>(value);
        }
        return true;
    }

private:
    Platform::IWinUsb& m_winUsb;
    Platform::WinUsbHandle m_handle;
};

// ---- The maker's driver ----------------------------------------------------------------------------

// The requests of identification through the maker's driver: its own I/O control codes, and control
// transfers through one of them.
class CMakerDriverReader {
public:
    CMakerDriverReader(Platform::IDeviceFiles& files, Platform::FileHandle file)
        : m_files(files), m_file(file) {}

    bool Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                 std::uint16_t length, std::uint8_t* out, std::uint32_t* got) {
        const std::uint8_t setup[Platform::kSetupPacketSize] = {requestType,
                                                                request,
                                                                static_cast<std::uint8_t>(value & 0xFF),
                                                                static_cast<std::uint8_t>(value >> 8),
                                                                static_cast<std::uint8_t>(index & 0xFF),
                                                                static_cast<std::uint8_t>(index >> 8),
                                                                static_cast<std::uint8_t>(length & 0xFF),
                                                                static_cast<std::uint8_t>(length >> 8)};
        // A count beyond the buffer is not believed: the bytes it names were never written.
        return m_files.DeviceIoControl(m_file, Platform::kIoctlControlTransfer, setup, sizeof setup, out,
                                       length, got) == Platform::kErrorSuccess &&
               *got <= length;
    }

    bool Vendor(std::uint8_t requestType, std::uint8_t request, std::uint16_t index, std::uint16_t size,
                std::uint32_t* value) {
        std::uint8_t buffer[kMaxMessageSizeSize] = {};
        std::uint32_t got = 0;
        if (!Control(requestType, request, 0, index, size, buffer, &got) || got != size) {
            return false;
        }
        *value = Little(buffer, size);
        return true;
    }

    // The string whose index the driver gives for code: its length first, then the whole of it.
    bool String(std::uint32_t code, std::wstring* text) {
        std::uint8_t index = 0;
        std::uint32_t got = 0;
        if (m_files.DeviceIoControl(m_file, code, nullptr, 0, &index, 1, &got) != Platform::kErrorSuccess ||
            got != 1) {
            return false;
        }
        const auto descriptorValue =
            static_cast<std::uint16_t>((Platform::kUsbDescriptorString << 8) | index);
        std::uint8_t buffer[kMaxStringDescriptor] = {};
        if (!Control(kRequestTypeStandardIn, kGetDescriptor, descriptorValue, kLanguageEnglishUS, 2, buffer,
                     &got) ||
            got < 2) {
            return false;
        }
        const std::uint16_t whole = std::min<std::uint16_t>(buffer[0], kMaxStringDescriptor);
        if (!Control(kRequestTypeStandardIn, kGetDescriptor, descriptorValue, kLanguageEnglishUS, whole,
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
    }

    // The driver's name; false when it does not tell.
    bool DriverName(std::string* name) {
        std::uint8_t bytes[kMaxDriverName] = {};
        std::uint32_t got = 0;
        if (m_files.DeviceIoControl(m_file, Platform::kIoctlDriverName, nullptr, 0, bytes, kMaxDriverName,
                                    &got) != Platform::kErrorSuccess) {
            return false;
        }
        *name = std::string(reinterpret_cast<const char*>(bytes),
                            std::min<std::size_t>(got, kUsedDriverNameBytes));
        return true;
    }

    // Who the device is: its ids, names and interface number. Every answer is asked for, whatever the
    // ones before it gave; false when one is missing.
    bool Identity(DeviceInfo& found) {
        bool complete = true;
        std::uint8_t descriptor[Platform::kUsbDeviceDescriptorLength] = {};
        std::uint32_t got = 0;
        if (Control(kRequestTypeStandardIn, kGetDescriptor,
                    static_cast<std::uint16_t>(Platform::kUsbDescriptorDevice << 8), 0,
                    Platform::kUsbDeviceDescriptorLength, descriptor, &got) &&
            got == Platform::kUsbDeviceDescriptorLength) {
            found.vendorId = static_cast<std::uint16_t>(Little(descriptor + kVendorIdOffset, 2));
            found.productId = static_cast<std::uint16_t>(Little(descriptor + kProductIdOffset, 2));
        } else {
            complete = false;
        }
        complete &= String(Platform::kIoctlManufacturerIndex, &found.manufacturer);
        complete &= String(Platform::kIoctlProductIndex, &found.product);
        complete &= String(Platform::kIoctlKindTextIndex, &found.kindText);
        std::uint8_t number[2] = {};
        if (m_files.DeviceIoControl(m_file, Platform::kIoctlInterfaceNumber, nullptr, 0, number,
                                    sizeof number, &got) == Platform::kErrorSuccess &&
            got == sizeof number) {
            found.interfaceNumber = static_cast<std::uint16_t>(Little(number, 2));
        } else {
            complete = false;
        }
        return complete;
    }

    // What the device is: its kind, largest frame, serial number, versions and interface text, each asked
    // for whatever the ones before it gave; false when one is missing.
    bool Values(DeviceInfo& found, CFrameSize& frameSize) {
        bool complete = true;
        std::uint32_t value = 0;
        if (Vendor(kRequestTypeVendorInterface, kVendorInterfaceKind, found.interfaceNumber, kValueSize,
                   &value)) {
            found.kind = static_cast<int>(value);
        } else {
            complete = false;
        }
        if (Vendor(kRequestTypeVendorDevice, kVendorMaxMessageSize, 0, kMaxMessageSizeSize, &value)) {
            frameSize.Take(found, value);
        } else {
            complete = false;
        }
        complete &= String(Platform::kIoctlSerialIndex, &found.serial);
        const VendorField fields[] = {{kVendorVersion, &DeviceInfo::version},
                                      {kVendorBuild, &DeviceInfo::build},
                                      {kVendorImageType, &DeviceInfo::imageType},
                                      {kVendorBuildKind, &DeviceInfo::buildKind},
                                      {kVendorHardwareVersion, &DeviceInfo::hardwareVersion},
                                      {kVendorValue0, &DeviceInfo::value0}};
        for (const VendorField& field : fields) {
            if (Vendor(kRequestTypeVendorDevice, field.request, 0, kValueSize, &value)) {
                found.*field.target = static_cast<std::uint16_t>(value);
            } else {
                complete = false;
            }
        }
        std::uint8_t text[kInterfaceTextSize] = {};
        std::uint32_t got = 0;
        if (Control(kRequestTypeVendorInterface, kVendorInterfaceText, 0, found.interfaceNumber,
                    kInterfaceTextSize, text, &got) &&
            got > 0) {
            found.interfaceText = NarrowToWide(std::string(reinterpret_cast<const char*>(text), got));
        } else {
            complete = false;
        }
        return complete;
    }

private:
    Platform::IDeviceFiles& m_files;
    Platform::FileHandle m_file;
};

} // namespace

Told IdentifyThroughWinUsb(Platform::IUsbPlatform& platform, Platform::FileHandle file, DeviceInfo& found) {
    Platform::IWinUsb& winUsb = platform.WinUsb();
    Platform::WinUsbHandle handle = Platform::WinUsbHandle::Invalid;
    if (winUsb.Initialize(file, &handle) != Platform::kErrorSuccess) {
        return Told::Nothing;
    }
    found.kind = 0;
    found.interfaceNumber = 0;
    CWinUsbReader reader(winUsb, handle);
    CFrameSize frameSize;
    // The vendor requests are asked only of a device whose descriptor names it.
    const bool named = reader.Descriptor(found) && found.vendorId != 0 && found.productId != 0 &&
                       !found.manufacturer.empty() && !found.product.empty();
    const bool complete = named && reader.VendorValues(found, frameSize);
    winUsb.Free(handle);
    if (frameSize.OutOfBounds()) {
        return Told::Unusable;
    }
    return complete ? Told::Everything : Told::Part;
}

Told IdentifyThroughMakerDriver(Platform::IUsbPlatform& platform, Platform::FileHandle file,
                                DeviceInfo& found) {
    CMakerDriverReader reader(platform.DeviceFiles(), file);
    std::string driverName;
    // A driver that does not tell its name is taken as it is found.
    if (!reader.DriverName(&driverName)) {
        return Told::Everything;
    }
    const std::string legacyPrefix = Platform::kLegacyDriverNamePrefix;
    if (driverName.compare(0, legacyPrefix.size(), legacyPrefix) == 0) {
        // The legacy driver answers none of the requests; the device is known by its driver alone.
        found.legacyDriver = true;
        return Told::Everything;
    }
    CFrameSize frameSize;
    const bool identity = reader.Identity(found);
    const bool values = reader.Values(found, frameSize);
    if (frameSize.OutOfBounds()) {
        return Told::Unusable;
    }
    return identity && values ? Told::Everything : Told::Part;
}

} // namespace USB
} // namespace Brok
