/*
 * Translates the text form of a fault, such as a name with an optional image and section, into a
 * Fault value, and fault kinds back into names. ParseFault finds the kind by comparing the text
 * with FaultName for the entries of AllFaultKinds, so the spellings exist once, in the switch. A
 * kind must be in both the switch and the list before it can be parsed by its name.
 */
#include "containerbuilder/Faults.h"

#include <cstdlib>

namespace ContainerBuilder {

const char* FaultName(FaultKind kind) {
    switch (kind) {
    case FaultKind::HeaderChecksum:
        return "header-checksum";
    case FaultKind::Erased:
        return "erased";
    case FaultKind::Format:
        return "format";
    case FaultKind::SectionCount:
        return "section-count";
    case FaultKind::NoCode:
        return "no-code";
    case FaultKind::TwoCode:
        return "two-code";
    case FaultKind::CodeAddress:
        return "code-address";
    case FaultKind::BadTag:
        return "bad-tag";
    case FaultKind::SectionChecksumLow:
        return "section-checksum-low";
    case FaultKind::SectionChecksumHigh:
        return "section-checksum-high";
    case FaultKind::SectionData:
        return "section-data";
    case FaultKind::SectionBeyondImage:
        return "section-beyond-image";
    case FaultKind::NoEntries:
        return "no-entries";
    case FaultKind::OverlappingEntries:
        return "overlapping-entries";
    case FaultKind::EntryBeyondEnd:
        return "entry-beyond-end";
    case FaultKind::Truncated:
        return "truncated";
    case FaultKind::ImageOffsetZero:
        return "image-offset-zero";
    case FaultKind::ImageAbsent:
        return "image-absent";
    case FaultKind::ImageTooSmall:
        return "image-too-small";
    }
    // Reached only for a value that has no case above.
    return "?";
}

std::vector<FaultKind> AllFaultKinds() {
    return {FaultKind::HeaderChecksum,
            FaultKind::Erased,
            FaultKind::Format,
            FaultKind::SectionCount,
            FaultKind::NoCode,
            FaultKind::TwoCode,
            FaultKind::CodeAddress,
            FaultKind::BadTag,
            FaultKind::SectionChecksumLow,
            FaultKind::SectionChecksumHigh,
            FaultKind::SectionData,
            FaultKind::SectionBeyondImage,
            FaultKind::NoEntries,
            FaultKind::OverlappingEntries,
            FaultKind::EntryBeyondEnd,
            FaultKind::Truncated,
            FaultKind::ImageOffsetZero,
            FaultKind::ImageAbsent,
            FaultKind::ImageTooSmall};
}

namespace {

// Accepts plain decimal digits only; strtoul alone would also take leading spaces and signs. Nine
// digits give at most 999999999, which fits uint32_t, so the conversion cannot overflow. On
// failure value is left untouched.
bool ParseIndex(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

} // namespace

std::optional<Fault> ParseFault(const std::string& text) {
    const std::size_t at = text.find('@');
    // Without an '@', at is npos and substr returns the whole text. The same holds for dot below.
    const std::string name = text.substr(0, at);
    Fault fault;
    bool known = false;
    for (FaultKind kind : AllFaultKinds()) {
        if (name == FaultName(kind)) {
            fault.kind = kind;
            known = true;
        }
    }
    if (!known) {
        return std::nullopt;
    }
    if (at == std::string::npos) {
        return fault;
    }
    const std::string target = text.substr(at + 1);
    const std::size_t dot = target.find('.');
    if (!ParseIndex(target.substr(0, dot), fault.image)) {
        return std::nullopt;
    }
    // The section is assigned only when a dot was given, so "bad-tag@1" stays distinct from an
    // explicit section.
    if (dot != std::string::npos) {
        uint32_t section = 0;
        if (!ParseIndex(target.substr(dot + 1), section)) {
            return std::nullopt;
        }
        fault.section = section;
    }
    return fault;
}

} // namespace ContainerBuilder
