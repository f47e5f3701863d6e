/*
 * Reads the container's leading table of offset and size pairs and answers which entries can be
 * used. Parse has to run first; it keeps a pointer to the caller's bytes without copying them, so
 * the buffer must outlive the object and the image pointers it hands out. Check judges the table
 * as a whole, while GetImage applies the presence and bounds tests to a single entry.
 */
#include "tarn/BinFile.h"

#include "tarn/BitStream.h"

namespace Tarn {
namespace BinFile {

void CabDirectory::Parse(const uint8_t* data, uint32_t size) {
    m_data = data;
    m_size = size;
    // Clearing first means a reused object that fails to parse holds only zero sizes, which
    // IsPresent treats as absent.
    m_entries = {};
    m_parsed = data != nullptr && size >= kDirectoryBytes;
    if (!m_parsed) {
        return;
    }
    CBitStreamI in(data, kDirectoryBytes * 8);
    for (Entry& entry : m_entries) {
        entry.offset = in.Read32();
        entry.size = in.Read32();
    }
}

uint32_t CabDirectory::GetOffset(uint32_t i) const {
    return i < kDirectoryEntryCount ? m_entries[i].offset : 0;
}

uint32_t CabDirectory::GetSize(uint32_t i) const {
    return i < kDirectoryEntryCount ? m_entries[i].size : 0;
}

// An offset of 0 still counts as present here; only a zero size or the absent marker in either
// field rules an entry out.
bool CabDirectory::IsPresent(uint32_t i) const {
    if (i >= kDirectoryEntryCount) {
        return false;
    }
    const Entry& entry = m_entries[i];
    return entry.offset != kAbsent && entry.size != 0 && entry.size != kAbsent;
}

bool CabDirectory::IsInside(uint32_t i) const {
    // The sum is formed in 64 bits because offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in
    // 32 bits and appear to fit.
    const uint64_t end = uint64_t{m_entries[i].offset} + m_entries[i].size;
    return end <= m_size;
}

const uint8_t* CabDirectory::GetImage(uint32_t i) const {
    // IsPresent must come first, since it rejects an index out of range before IsInside uses it
    // unchecked.
    if (!IsPresent(i) || !IsInside(i)) {
        return nullptr;
    }
    return m_data + m_entries[i].offset;
}

DirectoryCheckResult CabDirectory::Check() const {
    if (!m_parsed) {
        return {DirectoryCheck::Truncated, 0, 0};
    }
    bool anyPresent = false;
    for (uint32_t i = 0; i < kDirectoryEntryCount; ++i) {
        anyPresent = anyPresent || IsPresent(i);
    }
    if (!anyPresent) {
        return {DirectoryCheck::NoImage, 0, 0};
    }
    for (uint32_t i = 0; i < kDirectoryEntryCount; ++i) {
        for (uint32_t j = i + 1; j < kDirectoryEntryCount; ++j) {
            if (!IsPresent(i) || !IsPresent(j)) {
                continue;
            }
            const uint64_t startI = m_entries[i].offset;
            const uint64_t startJ = m_entries[j].offset;
            const uint64_t endI = startI + m_entries[i].size;
            const uint64_t endJ = startJ + m_entries[j].size;
            // Ranges are half-open, so neighbours may touch: 32 to 132 and 132 to 200 pass, while
            // 100 to 150 and 120 to 130 overlap.
            if (startJ < endI && startI < endJ) {
                return {DirectoryCheck::Overlap, i, j};
            }
        }
    }
    // Reading such an image would run off the end of the resource.
    for (uint32_t i = 0; i < kDirectoryEntryCount; ++i) {
        if (IsPresent(i) && !IsInside(i)) {
            return {DirectoryCheck::BeyondEnd, i, 0};
        }
    }
    return {DirectoryCheck::Ok, 0, 0};
}

} // namespace BinFile
} // namespace Tarn
