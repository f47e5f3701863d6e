#include "capture/Pcapng.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace Capture {

namespace {

// Option codes shared by every block, and those of the section header and interface description.
constexpr std::uint16_t kOptionEnd = 0;
constexpr std::uint16_t kSectionUserApplication = 4;
constexpr std::uint16_t kInterfaceName = 2;
constexpr std::uint16_t kMajorVersion = 1;
constexpr std::uint16_t kMinorVersion = 0;
// No limit on the bytes kept of each packet.
constexpr std::uint32_t kNoSnapLength = 0;
// Section length unknown: the file is written as it goes.
constexpr std::uint64_t kSectionLengthUnknown = ~std::uint64_t{0};

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void Put64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    Put32(out, static_cast<std::uint32_t>(value));
    Put32(out, static_cast<std::uint32_t>(value >> 32));
}

void PadTo32(std::vector<std::uint8_t>& out) {
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
}

void PutTextOption(std::vector<std::uint8_t>& out, std::uint16_t code, const std::string& text) {
    if (text.empty()) {
        return;
    }
    Put16(out, code);
    Put16(out, static_cast<std::uint16_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    PadTo32(out);
}

void PutEndOfOptions(std::vector<std::uint8_t>& out) {
    Put16(out, kOptionEnd);
    Put16(out, 0);
}

// Type, total length, body, total length again.
std::vector<std::uint8_t> Block(std::uint32_t type, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> block;
    const auto total = static_cast<std::uint32_t>(body.size() + 12);
    block.reserve(total);
    Put32(block, type);
    Put32(block, total);
    block.insert(block.end(), body.begin(), body.end());
    Put32(block, total);
    return block;
}

} // namespace

std::vector<std::uint8_t> SectionHeader(const std::string& application) {
    std::vector<std::uint8_t> body;
    Put32(body, kByteOrderMagic);
    Put16(body, kMajorVersion);
    Put16(body, kMinorVersion);
    Put64(body, kSectionLengthUnknown);
    if (!application.empty()) {
        PutTextOption(body, kSectionUserApplication, application);
        PutEndOfOptions(body);
    }
    return Block(kSectionHeaderBlock, body);
}

std::vector<std::uint8_t> InterfaceDescription(std::uint16_t linkType, const std::string& name) {
    std::vector<std::uint8_t> body;
    Put16(body, linkType);
    Put16(body, 0); // reserved
    Put32(body, kNoSnapLength);
    if (!name.empty()) {
        PutTextOption(body, kInterfaceName, name);
        PutEndOfOptions(body);
    }
    return Block(kInterfaceDescriptionBlock, body);
}

std::vector<std::uint8_t> EnhancedPacket(std::uint32_t interfaceId, std::uint64_t microseconds,
                                         const std::vector<std::uint8_t>& packet) {
    std::vector<std::uint8_t> body;
    body.reserve(20 + packet.size() + 3);
    Put32(body, interfaceId);
    Put32(body, static_cast<std::uint32_t>(microseconds >> 32));
    Put32(body, static_cast<std::uint32_t>(microseconds));
    Put32(body, static_cast<std::uint32_t>(packet.size())); // captured
    Put32(body, static_cast<std::uint32_t>(packet.size())); // original
    body.insert(body.end(), packet.begin(), packet.end());
    PadTo32(body);
    return Block(kEnhancedPacketBlock, body);
}

CPcapngFile::~CPcapngFile() {
    Close();
}

bool CPcapngFile::Create(const std::string& path, std::string& error) {
    Close();
    errno = 0;
    // u8path: the path is UTF-8 on every system, wide on Windows underneath.
    m_file.open(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    if (!m_file.is_open()) {
        error = errno != 0 ? std::generic_category().message(errno) : std::string("cannot create it");
        return false;
    }
    return true;
}

bool CPcapngFile::Write(const std::vector<std::uint8_t>& block, std::string& error) {
    if (!m_file.is_open()) {
        error = "the capture file is not open";
        return false;
    }
    errno = 0;
    m_file.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    m_file.flush();
    if (!m_file) {
        error = errno != 0 ? std::generic_category().message(errno) : std::string("writing failed");
        m_file.clear();
        return false;
    }
    return true;
}

void CPcapngFile::Close() {
    if (m_file.is_open()) {
        m_file.close();
    }
}

} // namespace Capture
