// The OS image container: a 32-byte directory of up to four images, each image a 724-byte header
// (version, build, header checksum, a table of up to 16 sections) followed by the sections' stored
// bytes. Every multi-byte number is big-endian.
//
// Everything here lives in the namespace Tarn::BinFile. The parse objects refer to the caller's bytes
// and never copy or free them. No check reads outside the (data, size) it was given: a directory or
// header that does not fit, an entry that reaches beyond the container and a section that reaches
// beyond its image are all rejected with their own reason.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Tarn {
namespace BinFile {

constexpr uint32_t kDirectoryEntryCount = 4;
constexpr uint32_t kDirectoryEntryBytes = 8;
constexpr uint32_t kDirectoryBytes = kDirectoryEntryCount * kDirectoryEntryBytes;

constexpr uint32_t kHeaderBytes = 724;
// The header checksum covers the header from this byte to its end.
constexpr uint32_t kHeaderChecksumStart = 8;
constexpr uint32_t kHeaderReservedBytes = 11;
constexpr uint32_t kSectionTableOffset = 20;
constexpr uint32_t kMaxSections = 16;
constexpr uint32_t kSectionEntryBytes = 44;
constexpr uint32_t kTagBytes = 4;
constexpr uint32_t kSectionReservedBytes = 16;
constexpr uint8_t kSupportedFormat = 1;

// An offset or size of this value marks a directory entry as absent.
constexpr uint32_t kAbsent = 0xFFFFFFFF;
// GetCodeAddress's answer when there is no single usable "CODE" section.
constexpr uint32_t kNoCodeAddress = 0xFFFFFFFF;

// initial + the sum of length bytes (each 0 ... 255), accumulated in 32 bits, cut to 16 bits.
uint16_t ByteSum16(const uint8_t* data, std::size_t length, uint32_t initial);

enum class DirectoryCheck {
    Ok,
    Truncated, // fewer than 32 bytes: there is no directory to read
    NoImage,   // all four entries absent
    Overlap,   // entries `entry` and `other` overlap
    BeyondEnd, // entry `entry` reaches beyond the end of the container
};

struct DirectoryCheckResult {
    DirectoryCheck reason = DirectoryCheck::Ok;
    uint32_t entry = 0;
    uint32_t other = 0;
};

class CabDirectory {
public:
    // Reads the four entries from the first 32 bytes; with fewer bytes every entry stays absent.
    void Parse(const uint8_t* data, uint32_t size);

    bool IsValid() const { return Check().reason == DirectoryCheck::Ok; }
    DirectoryCheckResult Check() const;

    // Entry i as read (0 for i >= 4).
    uint32_t GetOffset(uint32_t i) const;
    uint32_t GetSize(uint32_t i) const;
    bool IsPresent(uint32_t i) const;
    // Start of image i when entry i is present and lies inside the container, null otherwise.
    const uint8_t* GetImage(uint32_t i) const;

    const uint8_t* GetData() const { return m_data; }
    uint32_t GetDataSize() const { return m_size; }

private:
    struct Entry {
        uint32_t offset = kAbsent;
        uint32_t size = 0;
    };
    bool IsInside(uint32_t i) const;

    std::array<Entry, kDirectoryEntryCount> m_entries{};
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    bool m_parsed = false;
};

struct BinSection {
    std::array<uint8_t, kTagBytes> tag{};
    uint32_t dataOffset = 0;
    uint32_t size = 0;
    uint32_t address = 0;
    uint32_t checksum = 0;
    uint32_t compressedSize = 0;
    uint32_t compressedChecksum = 0;
    // Not interpreted; kept so that a parsed table describes every byte of its entry.
    std::array<uint8_t, kSectionReservedBytes> reserved{};

    bool IsCode() const;
    bool IsCompressed() const { return compressedSize != 0; }
    bool HasPrintableTag() const;
    // What is stored at dataOffset and the checksum that covers it.
    uint32_t GetStoredSize() const { return IsCompressed() ? compressedSize : size; }
    uint32_t GetStoredChecksum() const { return IsCompressed() ? compressedChecksum : checksum; }
    // The tag as text; bytes outside 0x20 ... 0x7E are shown as \xNN.
    std::string GetTagText() const;
};

enum class ImageCheck {
    Ok,
    Truncated,           // the image is smaller than its header
    Erased,              // the first 8 header bytes are all 0xFF
    HeaderChecksum,      // the header checksum does not match bytes 8 ... 723
    Format,              // format is not 1
    SectionCount,        // more than 16 sections
    NoCodeSection,       // no "CODE" among the counted sections
    SeveralCodeSections, // more than one "CODE"
    CodeAddress,         // the "CODE" address is 0xFFFFFFFF
    SectionTag,          // section `section` has a tag byte outside 0x20 ... 0x7E
    SectionBeyondImage,  // section `section`'s stored bytes reach beyond the image
    SectionChecksum,     // section `section`'s stored bytes do not match its checksum
};

struct ImageCheckResult {
    ImageCheck reason = ImageCheck::Ok;
    uint32_t section = 0;
};

// Told of each stretch of bytes a check has read and will not read again, as it goes: a caller whose
// bytes are backed by a file can give their memory back before the check reads the next stretch.
using CheckedBytes = std::function<void(const uint8_t* data, uint32_t size)>;

// A section's bytes are summed in stretches of this size (the sum is the same as in one piece).
constexpr uint32_t kCheckStretchBytes = 256 * 1024;

class BinFileHeader {
public:
    // Reads the 724-byte header; an image smaller than that is recorded but not read.
    void Parse(const uint8_t* data, uint32_t size);

    bool IsValid() const { return Check().reason == ImageCheck::Ok; }
    // The checks in their fixed order; the first failure decides. `checked`, when given, hears of the
    // section bytes as they are summed.
    ImageCheckResult Check(const CheckedBytes& checked = CheckedBytes()) const;

    uint16_t GetVersion() const { return m_version; }
    uint8_t GetFormat() const { return m_format; }
    uint8_t GetReservedByte() const { return m_reservedByte; }
    uint16_t GetBuild() const { return m_build; }
    uint16_t GetHeaderChecksum() const { return m_headerChecksum; }
    const std::array<uint8_t, kHeaderReservedBytes>& GetReserved() const { return m_reserved; }
    uint8_t GetSectionCount() const { return m_sectionCount; }
    // Entry i of the table (an all-zero section for i >= 16).
    BinSection GetSection(uint32_t i) const;
    uint32_t GetCodeAddress() const;

    // The header checksum that bytes 8 ... 723 call for (0 when the header was not read).
    uint16_t ComputeHeaderChecksum() const;

    const uint8_t* GetData() const { return m_data; }
    uint32_t GetSize() const { return m_size; }
    bool IsRead() const { return m_read; }

private:
    uint32_t CountedSections() const;
    uint32_t CountCodeSections() const;
    ImageCheckResult CheckSection(uint32_t i, const CheckedBytes& checked) const;

    uint16_t m_version = 0;
    uint8_t m_format = 0;
    uint8_t m_reservedByte = 0;
    uint16_t m_build = 0;
    uint16_t m_headerChecksum = 0;
    std::array<uint8_t, kHeaderReservedBytes> m_reserved{};
    uint8_t m_sectionCount = 0;
    std::array<BinSection, kMaxSections> m_sections{};
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    bool m_read = false;
};

// The check of the resource before it is offered: the directory, then entry 0, then image 0.
enum class ContainerCheck {
    Ok,
    DirectoryInvalid, // see `directory`
    ImageMissing,     // entry 0 has offset 0 or is absent
    ImageInvalid,     // see `image`
};

struct ContainerCheckResult {
    ContainerCheck reason = ContainerCheck::Ok;
    DirectoryCheckResult directory;
    ImageCheckResult image;
    // Image 0's header fields, valid when reason is Ok.
    uint16_t version = 0;
    uint16_t build = 0;
};

// `checked`, when given, hears of image 0's section bytes as the check sums them.
ContainerCheckResult CheckContainer(const uint8_t* data, uint32_t size,
                                    const CheckedBytes& checked = CheckedBytes());

// One line of plain text each, for logs and developer tools.
std::string Describe(const DirectoryCheckResult& result);
std::string Describe(const ImageCheckResult& result);
std::string Describe(const ContainerCheckResult& result);

} // namespace BinFile
} // namespace Tarn
