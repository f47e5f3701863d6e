/*
 * Answers the instrument's control requests: standard descriptors and vendor requests. ControlIn
 * sorts them by request type and recipient, VendorRequest applies the configured fault, and
 * AnswerVendor builds the bytes. CopyOut then fits an answer to the caller's buffer and turns an
 * empty one into a stall. The return value is the number of bytes copied, or kStall for a refusal.
 */
#include <algorithm>
#include <cstring>

#include "kestosim/Instrument.h"

namespace KestoSim {
namespace {

constexpr int kStall = -1;
constexpr std::size_t kMaxInterfaceText = 255;
// Two header bytes and a single 16-bit language code.
constexpr std::uint8_t kLanguageListLength = 4;
constexpr std::size_t kStringHeaderBytes = 2;
constexpr char16_t kReplacement = u'?';

// Appends the lowest bytes of the value, low byte first; bytes must not exceed 4, the width of the
// value.
void PutLittle(std::vector<std::uint8_t>& out, std::uint32_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// UTF-8 to UTF-16 code units, characters of the basic plane only; anything else becomes '?'.
std::vector<char16_t> ToUtf16(const std::string& text) {
    std::vector<char16_t> units;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Number of continuation bytes that the lead byte announces; it stays 0 for ASCII, which
        // then passes through the checks below unchanged.
        std::size_t extra = 0;
        char32_t code = lead;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if (lead >= 0x80) {
            // Reached by stray continuation bytes and by leads of four-byte sequences. Only one
            // byte is skipped, so a four-byte character comes out as four question marks.
            units.push_back(kReplacement);
            ++i;
            continue;
        }
        // Checked first so that a sequence cut off at the end of the text is not read beyond it.
        bool whole = i + extra < text.size();
        for (std::size_t k = 1; whole && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
            // 0xE9.
            code = (code << 6) | (next & 0x3F);
        }
        if (!whole) {
            units.push_back(kReplacement);
            // Skips the lead alone, so the byte that broke the sequence is read again as a
            // possible start and an ASCII character after a broken lead survives.
            ++i;
            continue;
        }
        // Three-byte sequences reach 0xFFFF at most, so one unit holds the code.
        units.push_back(static_cast<char16_t>(code));
        i += 1 + extra;
    }
    return units;
}

int CopyOut(const std::vector<std::uint8_t>& answer, std::uint8_t* out, std::size_t capacity) {
    // An unknown string index and an empty interface text both arrive here as an empty answer.
    if (answer.empty()) {
        return kStall;
    }
    // A buffer shorter than the answer gets its first bytes, as is usual when a USB host reads
    // only the head of a descriptor to learn its length.
    const std::size_t count = std::min(answer.size(), capacity);
    // With a capacity of 0 the output pointer is not touched.
    if (count > 0) {
        std::memcpy(out, answer.data(), count);
    }
    return static_cast<int>(count);
}

// These two requests are addressed to the interface, the others to the device; ControlIn stalls a
// request sent to the wrong recipient.
bool IsInterfaceRequest(std::uint8_t request) {
    return request == static_cast<std::uint8_t>(VendorRequestId::InterfaceText) ||
           request == static_cast<std::uint8_t>(VendorRequestId::InterfaceKind);
}

} // namespace

DeviceDescriptor CInstrument::GetDeviceDescriptor() const {
    DeviceDescriptor descriptor;
    // Only these three fields follow the settings; the others keep the defaults of
    // DeviceDescriptor.
    descriptor.vendorId = m_settings.identity.vendorId;
    descriptor.productId = m_settings.identity.productId;
    descriptor.deviceRelease = m_settings.identity.deviceRelease;
    return descriptor;
}

std::vector<std::uint8_t> CInstrument::GetStringDescriptor(std::uint8_t index) const {
    std::vector<std::uint8_t> out;
    const std::string* text = nullptr;
    switch (index) {
    case 0:
        // Index 0 is not a text but the list of languages, here with one entry.
        out = {kLanguageListLength, kDescriptorString};
        PutLittle(out, kLanguageEnglishUS, 2);
        return out;
    case kStringManufacturer:
        text = &m_settings.identity.manufacturer;
        break;
    case kStringProduct:
        text = &m_settings.identity.product;
        break;
    case kStringSerial:
        text = &m_settings.identity.serial;
        break;
    default:
        return out;
    }
    std::vector<char16_t> units = ToUtf16(*text);
    const std::size_t maxUnits = (kMaxStringDescriptor - kStringHeaderBytes) / 2;
    // Cuts long texts so that the total stays within kMaxStringDescriptor.
    units.resize(std::min(units.size(), maxUnits));
    // The length includes the two header bytes: the 13 characters of the default serial give 2 +
    // 26 = 28.
    out.push_back(static_cast<std::uint8_t>(kStringHeaderBytes + 2 * units.size()));
    out.push_back(kDescriptorString);
    for (const char16_t unit : units) {
        PutLittle(out, unit, 2);
    }
    return out;
}

std::vector<Endpoint> CInstrument::Endpoints() const {
    std::vector<Endpoint> endpoints = {{kBulkOutEndpoint, EndpointType::Bulk, kBulkPacketSize},
                                       {kBulkInEndpoint, EndpointType::Bulk, kBulkPacketSize}};
    if (m_settings.identity.interruptPipe) {
        endpoints.push_back({kInterruptInEndpoint, EndpointType::Interrupt, kInterruptPacketSize});
    }
    return endpoints;
}

bool CInstrument::VendorFaultFires(std::uint8_t request) {
    VendorFault& fault = m_faults.failVendorRequest;
    // A count of 0 means the fault is used up, a negative one that it fires without end. With 2,
    // the first two matching requests stall and the third is answered.
    if (!fault.request || *fault.request != request || fault.times == 0) {
        return false;
    }
    if (fault.times > 0) {
        --fault.times;
    }
    return true;
}

int CInstrument::VendorRequest(std::uint8_t request, std::uint16_t /*value*/, std::uint16_t index,
                               std::uint8_t* out, std::size_t capacity) {
    // The bus is checked first, so requests made while the instrument is away do not use up the
    // fault count.
    if (!m_onBus || VendorFaultFires(request)) {
        return kStall;
    }
    return AnswerVendor(request, index, out, capacity);
}

int CInstrument::AnswerVendor(std::uint8_t request, std::uint16_t index, std::uint8_t* out,
                              std::size_t capacity) {
    const Identity& identity = m_settings.identity;
    // Version and build are those of the image that is running now, so the answers change when
    // another image is started.
    const StoredImage running = Image(m_running);
    std::vector<std::uint8_t> answer;
    switch (static_cast<VendorRequestId>(request)) {
    case VendorRequestId::Value0:
        PutLittle(answer, identity.value0, 2);
        break;
    case VendorRequestId::HardwareVersion:
        PutLittle(answer, identity.hardwareVersion, 2);
        break;
    case VendorRequestId::ImageType:
        PutLittle(answer, ToNumber(m_running), 2);
        break;
    case VendorRequestId::BuildKind:
        PutLittle(answer, identity.buildKind, 2);
        break;
    case VendorRequestId::Version:
        PutLittle(answer, running.version, 2);
        break;
    case VendorRequestId::Build:
        PutLittle(answer, running.build, 2);
        break;
    case VendorRequestId::InterfaceText:
        if (index != kInterfaceNumber) {
            return kStall;
        }
        answer.assign(
            identity.interfaceText.begin(),
            identity.interfaceText.begin() +
                static_cast<std::ptrdiff_t>(std::min(identity.interfaceText.size(), kMaxInterfaceText)));
        break;
    case VendorRequestId::MaxMessageSize:
        PutLittle(answer, identity.maxMessageSize, 4);
        break;
    case VendorRequestId::InterfaceKind:
        if (index != kInterfaceNumber) {
            return kStall;
        }
        PutLittle(answer, identity.interfaceKind, 2);
        break;
    default:
        return kStall;
    }
    return CopyOut(answer, out, capacity);
}

int CInstrument::ControlIn(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                           std::uint16_t index, std::uint8_t* out, std::size_t capacity) {
    if (!m_onBus) {
        return kStall;
    }
    switch (requestType) {
    case kRequestTypeStandardDevice: {
        if (request != kGetDescriptor) {
            return kStall;
        }
        // The high byte of the value selects the descriptor type and the low byte its index:
        // 0x0302 asks for string 2.
        const auto type = static_cast<std::uint8_t>(value >> 8);
        const auto descriptorIndex = static_cast<std::uint8_t>(value & 0xFF);
        if (type == kDescriptorDevice && descriptorIndex == 0) {
            return CopyOut(GetDeviceDescriptor().Bytes(), out, capacity);
        }
        if (type == kDescriptorString) {
            return CopyOut(GetStringDescriptor(descriptorIndex), out, capacity);
        }
        return kStall;
    }
    case kRequestTypeVendorDevice:
        // Stalling here, before VendorRequest, also keeps a wrongly addressed request from using
        // up a configured fault.
        return IsInterfaceRequest(request) ? kStall : VendorRequest(request, value, index, out, capacity);
    case kRequestTypeVendorInterface:
        return IsInterfaceRequest(request) ? VendorRequest(request, value, index, out, capacity) : kStall;
    default:
        return kStall;
    }
}

} // namespace KestoSim
