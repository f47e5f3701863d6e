/*
 * Models the update area: its contents, which sectors are erased, and one transfer at a time. The
 * required order is Erase for the sectors, BeginTransfer, Write in sequence, then EndTransfer with
 * a checksum; success turns the area Complete and makes ContainerData available. Erase and
 * BeginTransfer put the area back to Incomplete, so an older container is no longer offered.
 */
#include "kestosim/Flash.h"

#include <algorithm>
#include <cstring>

#include <tarn/BinFile.h>

namespace KestoSim {
namespace {

constexpr std::uint8_t kErasedByte = 0xFF;
constexpr std::uint32_t kUpdateAreaTarget = 0;
constexpr std::uint32_t kChecksumMask = 0xFFFF;

} // namespace

// Size() reads m_geometry, so that member has to be initialised before m_contents. Sectors start
// as not erased, so even the first transfer needs an erase.
CFlashArea::CFlashArea(const FlashGeometry& geometry)
    : m_geometry(geometry), m_contents(Size(), 0), m_erased(geometry.sectorCount, false),
      m_eraseCounts(geometry.sectorCount, 0) {}

std::uint64_t CFlashArea::Size() const {
    // Widened before multiplying: 65536 sectors of 65536 bytes would give 0 in 32 bits.
    return static_cast<std::uint64_t>(m_geometry.sectorCount) * m_geometry.sectorSize;
}

std::uint32_t CFlashArea::SectorOf(std::uint64_t offset) const {
    return static_cast<std::uint32_t>(offset / m_geometry.sectorSize);
}

bool CFlashArea::IsErased(std::uint32_t sector) const {
    return sector < m_erased.size() && m_erased[sector];
}

std::uint32_t CFlashArea::EraseCount(std::uint32_t sector) const {
    return sector < m_eraseCounts.size() ? m_eraseCounts[sector] : 0;
}

FlashResult CFlashArea::Erase(std::uint32_t target, std::uint32_t sector) {
    if (target != kUpdateAreaTarget) {
        return FlashResult::BadTarget;
    }
    if (sector >= m_geometry.sectorCount) {
        return FlashResult::BadSector;
    }
    const std::uint64_t start = static_cast<std::uint64_t>(sector) * m_geometry.sectorSize;
    std::fill_n(m_contents.begin() + static_cast<std::ptrdiff_t>(start), m_geometry.sectorSize, kErasedByte);
    m_erased[sector] = true;
    ++m_eraseCounts[sector];
    // An erase destroys a finished container and cancels an open transfer.
    m_open = false;
    m_state = AreaState::Incomplete;
    return FlashResult::Ok;
}

FlashResult CFlashArea::BeginTransfer(std::uint32_t target, std::uint32_t address, std::uint32_t size) {
    if (target != kUpdateAreaTarget) {
        return FlashResult::BadTarget;
    }
    const std::uint64_t base = m_geometry.address;
    const std::uint64_t end = base + Size();
    if (address < base || address >= end) {
        return FlashResult::OutsideArea;
    }
    // Subtracting from end avoids the 32-bit overflow of address + size. With the default geometry
    // end is 0x00A00000, so a transfer at 0x009F0000 may have at most 0x10000 bytes.
    if (size > end - address) {
        return FlashResult::DoesNotFit;
    }
    const std::uint64_t offset = address - base;
    // A size of 0 must skip the loop, as offset + size - 1 would wrap at offset 0. The - 1 stops
    // at the last byte: 0x10000 bytes from offset 0 need sector 0 alone by default.
    if (size > 0) {
        for (std::uint32_t sector = SectorOf(offset); sector <= SectorOf(offset + size - 1); ++sector) {
            if (!m_erased[sector]) {
                return FlashResult::NotErased;
            }
        }
    }
    m_open = true;
    m_address = address;
    m_size = size;
    m_received = 0;
    m_blocks = 0;
    m_sum = 0;
    m_state = AreaState::Incomplete;
    return FlashResult::Ok;
}

FlashResult CFlashArea::Write(const std::uint8_t* data, std::uint32_t length) {
    if (!m_open) {
        return FlashResult::NoTransfer;
    }
    ++m_blocks;
    // m_received never exceeds m_size, so the subtraction cannot wrap. A block that is too long is
    // refused whole and the transfer stays open.
    if (length > m_size - m_received) {
        return FlashResult::BeyondSize;
    }
    if (length == 0) {
        return FlashResult::Ok;
    }
    const std::uint64_t offset = static_cast<std::uint64_t>(m_address - m_geometry.address) + m_received;
    std::memcpy(m_contents.data() + offset, data, length);
    // Touched sectors lose their erased mark, so a new transfer over them needs another erase.
    for (std::uint32_t sector = SectorOf(offset); sector <= SectorOf(offset + length - 1); ++sector) {
        m_erased[sector] = false;
    }
    m_sum += Tarn::BinFile::ByteSum16(data, length, 0);
    m_received += length;
    return FlashResult::Ok;
}

FlashResult CFlashArea::EndTransfer(std::uint16_t checksum) {
    if (!m_open) {
        return FlashResult::NoTransfer;
    }
    // Closed before the checks: after a short transfer or a wrong checksum the tool has to begin
    // again, and the state stays Incomplete.
    m_open = false;
    if (m_received != m_size) {
        return FlashResult::ShortTransfer;
    }
    if ((m_sum & kChecksumMask) != checksum) {
        return FlashResult::ChecksumMismatch;
    }
    m_state = AreaState::Complete;
    return FlashResult::Ok;
}

void CFlashArea::AbortTransfer() {
    // The state is left alone, so a finished container survives a reset, an unplug or a power cut.
    m_open = false;
}

void CFlashArea::MarkInstalled() {
    m_state = AreaState::Untouched;
}

const std::uint8_t* CFlashArea::ContainerData() const {
    if (m_state != AreaState::Complete) {
        return nullptr;
    }
    return m_contents.data() + (m_address - m_geometry.address);
}

std::uint32_t CFlashArea::ContainerSize() const {
    return m_state == AreaState::Complete ? m_size : 0;
}

} // namespace KestoSim
