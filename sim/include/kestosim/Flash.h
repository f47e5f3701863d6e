// The instrument's update area: sectors that must be erased before they are written, and the one
// transfer at a time that fills them (CReqXfrBegin, CReqXfrData..., CReqXfrEnd).
#pragma once

#include <cstdint>
#include <vector>

#include "kestosim/Settings.h"

namespace KestoSim {

// Results carried by CAckErase, CAckXfrBegin, CAckXfrData and CAckXfrEnd; 0 is success.
enum class FlashResult : std::uint16_t {
    Ok = 0,
    BadTarget = 1,        // target is not 0 (the update area)
    BadSector = 2,        // sector index beyond the area
    OutsideArea = 3,      // transfer address not inside the area
    DoesNotFit = 4,       // address + size reaches beyond the area
    NotErased = 5,        // the transfer range holds a sector not erased since it was last written
    NoTransfer = 6,       // data or end without an open transfer
    BeyondSize = 7,       // data beyond the size announced at the begin
    ShortTransfer = 8,    // end before all announced bytes arrived
    ChecksumMismatch = 9, // end checksum differs from the sum of the received bytes
    Unsupported = 10,     // a request the update image does not implement (memory dump, write, ...)
};

// What a reboot into the OS finds in the area.
enum class AreaState {
    Untouched,  // nothing erased or written since the last install: the old OS boots as it is
    Incomplete, // erased or written since, without a completed transfer: the install is refused
    Complete,   // a transfer ended with a matching checksum: its container is checked and installed
};

class CFlashArea {
public:
    explicit CFlashArea(const FlashGeometry& geometry);

    FlashResult Erase(std::uint32_t target, std::uint32_t sector);
    FlashResult BeginTransfer(std::uint32_t target, std::uint32_t address, std::uint32_t size);
    // Appends one block at the transfer's current offset; a refused block writes nothing.
    FlashResult Write(const std::uint8_t* data, std::uint32_t length);
    // Closes the open transfer, accepted or not.
    FlashResult EndTransfer(std::uint16_t checksum);
    // A reboot or reset abandons an open transfer.
    void AbortTransfer();
    // The container was installed: the area counts as untouched until it is erased again.
    void MarkInstalled();

    const FlashGeometry& Geometry() const { return m_geometry; }
    std::uint64_t Size() const;
    // The area's bytes, from its address on. Erased bytes are 0xFF; the area starts out holding zeros
    // and with no sector erased.
    const std::vector<std::uint8_t>& Contents() const { return m_contents; }
    bool IsErased(std::uint32_t sector) const;
    std::uint32_t EraseCount(std::uint32_t sector) const;
    AreaState State() const { return m_state; }

    bool IsTransferOpen() const { return m_open; }
    std::uint32_t TransferAddress() const { return m_address; }
    std::uint32_t TransferSize() const { return m_size; }
    std::uint32_t BytesReceived() const { return m_received; }
    // Data blocks accepted or refused in the current (or last) transfer.
    std::uint32_t BlocksReceived() const { return m_blocks; }

    // The bytes of the last completed transfer; null and 0 unless State() is Complete.
    const std::uint8_t* ContainerData() const;
    std::uint32_t ContainerSize() const;

private:
    std::uint32_t SectorOf(std::uint64_t offset) const;

    FlashGeometry m_geometry;
    std::vector<std::uint8_t> m_contents;
    std::vector<bool> m_erased;
    std::vector<std::uint32_t> m_eraseCounts;
    AreaState m_state = AreaState::Untouched;
    bool m_open = false;
    std::uint32_t m_address = 0;
    std::uint32_t m_size = 0;
    std::uint32_t m_received = 0;
    std::uint32_t m_blocks = 0;
    std::uint32_t m_sum = 0;
};

} // namespace KestoSim
