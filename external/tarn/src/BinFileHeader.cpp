#include "tarn/BinFile.h"

#include "tarn/BitStream.h"

#include <algorithm>
#include <cstdio>

namespace Tarn {
namespace BinFile {

namespace {

constexpr uint8_t kCodeTag[kTagBytes] = {'C', 'O', 'D', 'E'};
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kLastPrintable = 0x7E;
// An erased header: the version, format and build bytes still hold the flash's erased value.
constexpr uint32_t kErasedProbeBytes = 8;
constexpr uint8_t kErasedByte = 0xFF;

uint16_t OnesComplement(uint16_t value) {
    // The operand of ~ is promoted to int, so the cast is needed to get back to 16 bits: 0x0123
    // becomes 0xFEDC.
    return static_cast<uint16_t>(~value);
}

} // namespace

bool BinSection::IsCode() const {
    return std::equal(tag.begin(), tag.end(), kCodeTag);
}

bool BinSection::HasPrintableTag() const {
    return std::all_of(tag.begin(), tag.end(),
                       [](uint8_t c) { return c >= kFirstPrintable && c <= kLastPrintable; });
}

// Printable bytes are copied and others escaped, so the bytes 0x43 0x00 give C\x00. An escape
// takes four characters and a terminator, which fits the buffer of 8.
std::string BinSection::GetTagText() const {
    std::string text;
    for (uint8_t c : tag) {
        if (c >= kFirstPrintable && c <= kLastPrintable) {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
            text += escaped;
        }
    }
    return text;
}

void BinFileHeader::Parse(const uint8_t* data, uint32_t size) {
    *this = BinFileHeader{};
    m_data = data;
    m_size = size;
    // On this early return the fields stay at their defaults and m_read stays false, which Check
    // reports as Truncated.
    if (data == nullptr || size < kHeaderBytes) {
        return;
    }
    m_read = true;
    CBitStreamI in(data, kHeaderBytes * 8);
    m_version = in.Read16();
    m_format = in.Read8();
    m_reservedByte = in.Read8();
    m_build = in.Read16();
    m_headerChecksum = in.Read16();
    for (uint8_t& byte : m_reserved) {
        byte = in.Read8();
    }
    m_sectionCount = in.Read8();
    // Every slot is read whatever m_sectionCount says, because the section table has a fixed
    // length.
    for (BinSection& section : m_sections) {
        for (uint8_t& byte : section.tag) {
            byte = in.Read8();
        }
        section.dataOffset = in.Read32();
        section.size = in.Read32();
        section.address = in.Read32();
        section.checksum = in.Read32();
        section.compressedSize = in.Read32();
        section.compressedChecksum = in.Read32();
        for (uint8_t& byte : section.reserved) {
            byte = in.Read8();
        }
    }
}

BinSection BinFileHeader::GetSection(uint32_t i) const {
    return i < kMaxSections ? m_sections[i] : BinSection{};
}

// Keeps loops within m_sections even when Check has not run or has failed: a stored count of 200
// is treated as 16.
uint32_t BinFileHeader::CountedSections() const {
    return std::min<uint32_t>(m_sectionCount, kMaxSections);
}

uint32_t BinFileHeader::CountCodeSections() const {
    uint32_t count = 0;
    for (uint32_t i = 0; i < CountedSections(); ++i) {
        count += m_sections[i].IsCode() ? 1 : 0;
    }
    return count;
}

// The marker comes back for no CODE section, for several, and for a single one whose address
// equals it. Check tells these apart by testing the count before the address.
uint32_t BinFileHeader::GetCodeAddress() const {
    if (CountCodeSections() != 1) {
        return kNoCodeAddress;
    }
    for (uint32_t i = 0; i < CountedSections(); ++i) {
        if (m_sections[i].IsCode()) {
            return m_sections[i].address;
        }
    }
    return kNoCodeAddress;
}

uint16_t BinFileHeader::ComputeHeaderChecksum() const {
    if (!m_read) {
        return 0;
    }
    return OnesComplement(ByteSum16(m_data + kHeaderChecksumStart, kHeaderBytes - kHeaderChecksumStart, 0));
}

ImageCheckResult BinFileHeader::CheckSection(uint32_t i, const CheckedBytes& checked) const {
    const BinSection& section = m_sections[i];
    if (!section.HasPrintableTag()) {
        return {ImageCheck::SectionTag, i};
    }
    const uint32_t length = section.GetStoredSize();
    // The stored bytes must lie inside the image before they can be summed.
    if (uint64_t{section.dataOffset} + length > m_size) {
        return {ImageCheck::SectionBeyondImage, i};
    }
    // The sum runs on from stretch to stretch, so every byte counts exactly as in one piece.
    uint16_t running = 0;
    for (uint32_t done = 0; done < length;) {
        const uint32_t stretch = std::min(length - done, kCheckStretchBytes);
        const uint8_t* bytes = m_data + section.dataOffset + done;
        running = ByteSum16(bytes, stretch, running);
        if (checked) {
            checked(bytes, stretch);
        }
        done += stretch;
    }
    const uint16_t sum = OnesComplement(running);
    if (sum != static_cast<uint16_t>(section.GetStoredChecksum())) {
        return {ImageCheck::SectionChecksum, i};
    }
    return {ImageCheck::Ok, 0};
}

ImageCheckResult BinFileHeader::Check(const CheckedBytes& checked) const {
    if (!m_read) {
        return {ImageCheck::Truncated, 0};
    }
    if (std::all_of(m_data, m_data + kErasedProbeBytes, [](uint8_t c) { return c == kErasedByte; })) {
        return {ImageCheck::Erased, 0};
    }
    if (ComputeHeaderChecksum() != m_headerChecksum) {
        return {ImageCheck::HeaderChecksum, 0};
    }
    if (m_format != kSupportedFormat) {
        return {ImageCheck::Format, 0};
    }
    if (m_sectionCount > kMaxSections) {
        return {ImageCheck::SectionCount, 0};
    }
    switch (CountCodeSections()) {
    case 0:
        return {ImageCheck::NoCodeSection, 0};
    case 1:
        break;
    default:
        return {ImageCheck::SeveralCodeSections, 0};
    }
    if (GetCodeAddress() == kNoCodeAddress) {
        return {ImageCheck::CodeAddress, 0};
    }
    for (uint32_t i = 0; i < m_sectionCount; ++i) {
        const ImageCheckResult result = CheckSection(i, checked);
        if (result.reason != ImageCheck::Ok) {
            return result;
        }
    }
    return {ImageCheck::Ok, 0};
}

} // namespace BinFile
} // namespace Tarn
