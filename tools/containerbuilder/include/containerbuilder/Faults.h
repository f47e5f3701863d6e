// Deliberate faults that the builder can put into an otherwise valid container, each aimed at one
// check of the container reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ContainerBuilder {

enum class FaultKind {
    HeaderChecksum,      // header checksum field off by one bit
    Erased,              // first 8 header bytes 0xFF (checksums still right)
    Format,              // format 2
    SectionCount,        // section count 17 (header checksum fixed)
    NoCode,              // the "CODE" section renamed "CODX"
    TwoCode,             // a second section renamed "CODE"
    CodeAddress,         // "CODE" address 0xFFFFFFFF
    BadTag,              // a tag byte 0x7F
    SectionChecksumLow,  // the checked section checksum off in its lower 16 bits
    SectionChecksumHigh, // ... off in its upper 16 bits only (still a valid container)
    SectionData,         // one stored byte changed after the checksums were computed
    SectionBeyondImage,  // data offset moved so the stored bytes end one byte past the image
    NoEntries,           // every directory entry absent
    OverlappingEntries,  // entry 1 made to start on the last byte of entry 0
    EntryBeyondEnd,      // the entry's size reaches one byte past the container
    Truncated,           // the container's last byte cut off
    ImageOffsetZero,     // the entry's offset 0
    ImageAbsent,         // the entry marked absent (offset 0xFFFFFFFF)
    ImageTooSmall,       // the entry's size one byte short of a header
};

struct Fault {
    FaultKind kind = FaultKind::HeaderChecksum;
    // The image (directory entry) the fault is aimed at.
    uint32_t image = 0;
    // The section for section faults; by default: the "CODE" section for NoCode and CodeAddress, the
    // first other section for TwoCode, section 0 otherwise.
    std::optional<uint32_t> section;
};

const char* FaultName(FaultKind kind);
std::vector<FaultKind> AllFaultKinds();
// "NAME", "NAME@IMAGE" or "NAME@IMAGE.SECTION", e.g. "section-checksum-low@0.1".
std::optional<Fault> ParseFault(const std::string& text);

} // namespace ContainerBuilder
