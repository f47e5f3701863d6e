#pragma once
// A pcapng file written block by block: one section header, interface descriptions, then enhanced packet
// blocks. Every block is written little-endian with its length at both ends, as readers expect; the
// section header's byte-order magic tells them so. Timestamps are microseconds since the epoch (the
// format's default resolution), so no interface option is needed.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace Capture {

// Link types of the interface description (the tcpdump.org registry).
constexpr std::uint16_t kLinkTypeUsbLinuxMmapped = 220;

// Block types.
constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescriptionBlock = 0x00000001;
constexpr std::uint32_t kEnhancedPacketBlock = 0x00000006;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

// The bytes of each block, for a file or for a test.
std::vector<std::uint8_t> SectionHeader(const std::string& application);
std::vector<std::uint8_t> InterfaceDescription(std::uint16_t linkType, const std::string& name);
std::vector<std::uint8_t> EnhancedPacket(std::uint32_t interfaceId, std::uint64_t microseconds,
                                         const std::vector<std::uint8_t>& packet);

// Appends blocks to a file it creates (replacing one already there). Every block is written whole and
// flushed, so a capture cut short by a crash still reads up to its last packet.
class CPcapngFile {
public:
    CPcapngFile() = default;
    ~CPcapngFile();
    CPcapngFile(const CPcapngFile&) = delete;
    CPcapngFile& operator=(const CPcapngFile&) = delete;

    // false with the reason when the file cannot be created.
    bool Create(const std::string& path, std::string& error);
    // false with the reason when the block could not be written whole; the file stays open.
    bool Write(const std::vector<std::uint8_t>& block, std::string& error);
    bool IsOpen() const { return m_file.is_open(); }
    void Close();

private:
    std::ofstream m_file;
};

} // namespace Capture
