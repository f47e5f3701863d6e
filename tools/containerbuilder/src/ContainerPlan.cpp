/*
 * Turns a plan of images and sections into the bytes of a container, damages the result where
 * faults ask for it, and reads a container back into a plan. BuildContainer checks the fault list,
 * builds and places the images, and writes the directory after them. An image passes through
 * LayOut, ApplyFieldFault, Serialize and ApplyByteFault in that order; Serialize computes the
 * header checksum, so the stage of a fault decides whether that checksum can take it in. Faults on
 * directory entries wait until the images are copied, because copying needs the true offsets. Bad
 * input is reported as XBuildError.
 */
#include "containerbuilder/ContainerPlan.h"

#include "containerbuilder/Random.h"

#include <algorithm>
#include <cstring>

namespace ContainerBuilder {

namespace BF = Tarn::BinFile;

namespace {

constexpr uint32_t kFlippedBit = 0x01;
// XOR masks for a 32-bit checksum: this one touches bit 0, the next one bit 16, so comparing just
// the lower 16 bits notices the first and misses the second.
constexpr uint32_t kLowChecksumFault = 0x00000001;
constexpr uint32_t kHighChecksumFault = 0x00010000;
constexpr uint8_t kUnprintable = 0x7F;
constexpr uint8_t kBrokenFormat = 2;
constexpr uint8_t kTooManySections = BF::kMaxSections + 1;
constexpr uint32_t kErasedBytes = 8;
constexpr uint8_t kErased = 0xFF;

// Where the fields stand in an image header, in a section entry and in a directory entry.
constexpr std::size_t kVersionAt = 0;
constexpr std::size_t kFormatAt = 2;
constexpr std::size_t kReservedByteAt = 3;
constexpr std::size_t kBuildAt = 4;
constexpr std::size_t kHeaderChecksumAt = 6;
// The count is the single byte directly before the section table, so it moves along with the
// table's offset.
constexpr std::size_t kSectionCountAt = BF::kSectionTableOffset - 1;
constexpr std::size_t kDataOffsetAt = 4;
constexpr std::size_t kSizeAt = 8;
constexpr std::size_t kAddressAt = 12;
constexpr std::size_t kChecksumAt = 16;
constexpr std::size_t kCompressedSizeAt = 20;
constexpr std::size_t kCompressedChecksumAt = 24;
constexpr std::size_t kSectionReservedAt = 28;
constexpr std::size_t kEntrySizeAt = 4;

// A section after layout. Header fields and stored bytes are kept apart, so a fault can falsify
// the fields while the bytes stay where they were put.
struct PlacedSection {
    BF::BinSection fields;
    std::vector<uint8_t> stored;
    // Where the stored bytes really are; a fault may point the header elsewhere.
    uint32_t storedOffset = 0;
};

struct PlacedImage {
    // Not owned: the plan given to LayOut must outlive this object, because Serialize still reads
    // the version, build and reserved bytes through it.
    const ImagePlan* plan = nullptr;
    uint8_t format = 0;
    // The number written to the header. The SectionCount fault makes it differ from
    // sections.size(), which still decides how many table entries are written.
    uint8_t sectionCount = 0;
    std::vector<PlacedSection> sections;
    uint32_t size = 0;
};

// A directory entry as it will be written. The zero defaults remain for entries that have no image
// in the plan.
struct Entry {
    uint32_t offset = 0;
    uint32_t size = 0;
};

std::string Where(uint32_t image) {
    return "image " + std::to_string(image);
}

std::string Where(uint32_t image, uint32_t section) {
    return Where(image) + " section " + std::to_string(section);
}

// Kept apart from the reader's ByteSum16 so that tests compare two independent computations.
uint32_t ComplementedSum32(const uint8_t* data, std::size_t length) {
    // The unsigned sum wraps modulo 2^32. Bytes 01 and 02 give 3 and thus 0xFFFFFFFC; an empty
    // range gives 0xFFFFFFFF.
    uint32_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        sum += data[i];
    }
    return ~sum;
}

// Puts the high byte first, so 0x1234 becomes 12 34. The caller must ensure that at + 1 lies
// inside the vector.
void PutBE16(std::vector<uint8_t>& out, std::size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

void PutBE32(std::vector<uint8_t>& out, std::size_t at, uint32_t value) {
    PutBE16(out, at, static_cast<uint16_t>(value >> 16));
    PutBE16(out, at + 2, static_cast<uint16_t>(value));
}

// Yields the bytes that go into the image. Nothing is compressed here: for a compressed section
// the content stands for the compressed form, and the length is the stored size.
std::vector<uint8_t> MakeStored(const SectionPlan& plan, const std::string& where) {
    const uint32_t length = plan.GetStoredSize();
    switch (plan.content.kind) {
    case Content::Kind::Random: {
        std::vector<uint8_t> bytes(length);
        FillRandom(plan.content.seed, bytes.data(), bytes.size());
        return bytes;
    }
    case Content::Kind::Fill:
        return std::vector<uint8_t>(length, plan.content.fill);
    case Content::Kind::Bytes:
        if (plan.content.bytes.size() != length) {
            throw XBuildError(where + ": content has " + std::to_string(plan.content.bytes.size()) +
                              " bytes, the section stores " + std::to_string(length));
        }
        return plan.content.bytes;
    }
    throw XBuildError(where + ": unknown content kind");
}

PlacedImage LayOut(const ImagePlan& plan, uint32_t index) {
    if (plan.sections.size() > BF::kMaxSections) {
        throw XBuildError(Where(index) + ": more than 16 sections");
    }
    PlacedImage image;
    image.plan = &plan;
    image.format = plan.format;
    image.sectionCount = static_cast<uint8_t>(plan.sections.size());
    // cursor is the default place of the next section, right after the previous one in the plan;
    // end is the highest end so far. They part when an explicit offset goes backwards: sections
    // ending at 2000 and then at 1000 leave cursor at 1000 and end at 2000.
    uint64_t cursor = BF::kHeaderBytes;
    uint64_t end = BF::kHeaderBytes;
    for (uint32_t i = 0; i < plan.sections.size(); ++i) {
        const SectionPlan& s = plan.sections[i];
        const std::string where = Where(index, i);
        const uint64_t offset = s.dataOffset.value_or(static_cast<uint32_t>(cursor));
        if (!s.dataOffset && cursor > UINT32_MAX) {
            throw XBuildError(where + ": image larger than 4 GiB");
        }
        if (offset < BF::kHeaderBytes) {
            throw XBuildError(where + ": stored bytes overlap the header");
        }
        // Summed in 64 bits: offset 0xFFFFFFF0 plus 32 bytes gives 0x100000010 and is refused,
        // where 32 bits would wrap to 0x10.
        const uint64_t sectionEnd = offset + s.GetStoredSize();
        if (sectionEnd > UINT32_MAX) {
            throw XBuildError(where + ": image larger than 4 GiB");
        }
        // Explicit offsets need not ascend, so the new range is compared with all earlier ones.
        // Ranges are half open: after a section from 724 to 824, a start at 824 passes and a start
        // at 823 fails.
        for (uint32_t j = 0; j < image.sections.size(); ++j) {
            const PlacedSection& other = image.sections[j];
            const uint64_t otherEnd = uint64_t{other.storedOffset} + other.stored.size();
            if (offset < otherEnd && other.storedOffset < sectionEnd) {
                throw XBuildError(where + ": stored bytes overlap those of section " + std::to_string(j));
            }
        }
        PlacedSection placed;
        placed.stored = MakeStored(s, where);
        placed.storedOffset = static_cast<uint32_t>(offset);
        BF::BinSection& f = placed.fields;
        f.tag = s.tag;
        f.dataOffset = placed.storedOffset;
        f.size = s.size;
        f.address = s.address;
        f.compressedSize = s.compressedSize;
        // This sum covers the bytes as stored, so it belongs in compressedChecksum for a
        // compressed section and in checksum otherwise. A checksum given in the plan wins in both
        // cases; without one, a compressed section gets 0 there.
        const uint32_t storedChecksum = ComplementedSum32(placed.stored.data(), placed.stored.size());
        f.checksum = s.checksum.value_or(s.compressedSize != 0 ? 0 : storedChecksum);
        f.compressedChecksum = s.compressedSize != 0 ? storedChecksum : 0;
        f.reserved = s.reserved;
        image.sections.push_back(std::move(placed));
        cursor = sectionEnd;
        end = std::max(end, sectionEnd);
    }
    if (plan.size && *plan.size < end) {
        throw XBuildError(Where(index) + ": size " + std::to_string(*plan.size) + " is smaller than its " +
                          std::to_string(end) + " bytes of header and sections");
    }
    image.size = plan.size.value_or(static_cast<uint32_t>(end));
    return image;
}

// Relies on LayOut having put the sections behind the header and inside image.size. Later writes
// replace earlier ones: padding, section bytes, header fields, then the header checksum.
std::vector<uint8_t> Serialize(const PlacedImage& image) {
    const ImagePlan& plan = *image.plan;
    std::vector<uint8_t> out(image.size, kPadByte);
    for (const PlacedSection& s : image.sections) {
        // Copies to storedOffset, because a fault may have set fields.dataOffset so that the copy
        // would run past the buffer.
        std::copy(s.stored.begin(), s.stored.end(), out.begin() + s.storedOffset);
    }
    // Removes the padding value from the header, so table slots after the last section hold zeros,
    // and the header sum is taken over those zeros.
    std::fill(out.begin(), out.begin() + BF::kHeaderBytes, 0);
    PutBE16(out, kVersionAt, plan.version);
    out[kFormatAt] = image.format;
    out[kReservedByteAt] = plan.reservedByte;
    PutBE16(out, kBuildAt, plan.build);
    std::copy(plan.reserved.begin(), plan.reserved.end(), out.begin() + BF::kHeaderChecksumStart);
    out[kSectionCountAt] = image.sectionCount;
    for (std::size_t i = 0; i < image.sections.size(); ++i) {
        const BF::BinSection& f = image.sections[i].fields;
        const std::size_t at = BF::kSectionTableOffset + i * BF::kSectionEntryBytes;
        std::copy(f.tag.begin(), f.tag.end(), out.begin() + at);
        PutBE32(out, at + kDataOffsetAt, f.dataOffset);
        PutBE32(out, at + kSizeAt, f.size);
        PutBE32(out, at + kAddressAt, f.address);
        PutBE32(out, at + kChecksumAt, f.checksum);
        PutBE32(out, at + kCompressedSizeAt, f.compressedSize);
        PutBE32(out, at + kCompressedChecksumAt, f.compressedChecksum);
        std::copy(f.reserved.begin(), f.reserved.end(), out.begin() + at + kSectionReservedAt);
    }
    // The field keeps the lower 16 bits of the complement: a sum of 0x12345 gives 0xFFFEDCBA,
    // stored as 0xDCBA.
    const uint32_t headerSum =
        ComplementedSum32(out.data() + BF::kHeaderChecksumStart, BF::kHeaderBytes - BF::kHeaderChecksumStart);
    PutBE16(out, kHeaderChecksumAt, static_cast<uint16_t>(headerSum));
    return out;
}

// Finds the first section whose IsCode() equals code. The result is -1 if there is none, which
// Target turns into an error.
int FindCode(const PlacedImage& image, bool code) {
    for (std::size_t i = 0; i < image.sections.size(); ++i) {
        if (image.sections[i].fields.IsCode() == code) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Tags are looked up as earlier faults left them: once NoCode has renamed the sole CODE section, a
// CodeAddress fault without a section number finds none and throws.
PlacedSection& Target(PlacedImage& image, const Fault& fault, uint32_t index) {
    int section = 0;
    if (fault.section) {
        section = static_cast<int>(*fault.section);
    } else if (fault.kind == FaultKind::NoCode || fault.kind == FaultKind::CodeAddress) {
        section = FindCode(image, true);
    } else if (fault.kind == FaultKind::TwoCode) {
        section = FindCode(image, false);
    }
    if (section < 0 || static_cast<std::size_t>(section) >= image.sections.size()) {
        throw XBuildError(std::string(FaultName(fault.kind)) + ": " + Where(index) +
                          " has no section to apply it to");
    }
    return image.sections[static_cast<std::size_t>(section)];
}

// Faults in the header's fields; the header checksum is computed afterwards and covers them.
void ApplyFieldFault(PlacedImage& image, const Fault& fault, uint32_t index) {
    switch (fault.kind) {
    case FaultKind::Format:
        image.format = kBrokenFormat;
        return;
    case FaultKind::SectionCount:
        image.sectionCount = kTooManySections;
        return;
    case FaultKind::NoCode:
        Target(image, fault, index).fields.tag[3] = 'X';
        return;
    case FaultKind::TwoCode: {
        PlacedSection& s = Target(image, fault, index);
        // Renaming a section that is already CODE would not add a second one, so the request is
        // refused.
        if (s.fields.IsCode()) {
            throw XBuildError("two-code: the chosen section is already CODE");
        }
        s.fields.tag = MakeTag("CODE");
        return;
    }
    case FaultKind::CodeAddress:
        Target(image, fault, index).fields.address = BF::kNoCodeAddress;
        return;
    case FaultKind::BadTag:
        Target(image, fault, index).fields.tag[3] = kUnprintable;
        return;
    case FaultKind::SectionChecksumLow:
    case FaultKind::SectionChecksumHigh: {
        BF::BinSection& f = Target(image, fault, index).fields;
        // Picks the field that holds the sum of the stored bytes, as LayOut did. From 0xFFFFFFFC
        // the low mask makes 0xFFFFFFFD and the high mask 0xFFFEFFFC.
        uint32_t& checksum = f.IsCompressed() ? f.compressedChecksum : f.checksum;
        checksum ^= fault.kind == FaultKind::SectionChecksumLow ? kLowChecksumFault : kHighChecksumFault;
        return;
    }
    case FaultKind::SectionBeyondImage: {
        BF::BinSection& f = Target(image, fault, index).fields;
        // With an image of 1000 bytes and 100 stored, 1000 + 1 - 100 gives 901, and 901 + 100 ends
        // at 1001. The 64-bit sum is clamped because an image of 0xFFFFFFFF bytes plus 1 would not
        // fit the field.
        const uint64_t offset = uint64_t{image.size} + 1 - std::min<uint64_t>(f.GetStoredSize(), image.size);
        f.dataOffset = static_cast<uint32_t>(std::min<uint64_t>(offset, UINT32_MAX));
        return;
    }
    // These kinds belong to the later stages. Listing them instead of using default lets a
    // compiler that warns about unhandled enumerators point here when a kind is added.
    case FaultKind::HeaderChecksum:
    case FaultKind::Erased:
    case FaultKind::SectionData:
    case FaultKind::NoEntries:
    case FaultKind::OverlappingEntries:
    case FaultKind::EntryBeyondEnd:
    case FaultKind::Truncated:
    case FaultKind::ImageOffsetZero:
    case FaultKind::ImageAbsent:
    case FaultKind::ImageTooSmall:
        return;
    }
}

// Faults in the finished image bytes, after every checksum was computed.
void ApplyByteFault(std::vector<uint8_t>& bytes, PlacedImage& image, const Fault& fault, uint32_t index) {
    switch (fault.kind) {
    case FaultKind::HeaderChecksum:
        bytes[kHeaderChecksumAt + 1] ^= kFlippedBit;
        return;
    case FaultKind::Erased:
        std::fill(bytes.begin(), bytes.begin() + kErasedBytes, kErased);
        return;
    case FaultKind::SectionData: {
        const PlacedSection& s = Target(image, fault, index);
        // Without stored bytes there is nothing to flip, and storedOffset may equal the length of
        // the buffer.
        if (s.stored.empty()) {
            throw XBuildError("section-data: the chosen section stores no bytes");
        }
        // Uses the real position, so it also works when another fault moved dataOffset. The
        // checksum was taken in LayOut and no longer matches; 0x40, for example, becomes 0x41.
        bytes[s.storedOffset] ^= kFlippedBit;
        return;
    }
    case FaultKind::Format:
    case FaultKind::SectionCount:
    case FaultKind::NoCode:
    case FaultKind::TwoCode:
    case FaultKind::CodeAddress:
    case FaultKind::BadTag:
    case FaultKind::SectionChecksumLow:
    case FaultKind::SectionChecksumHigh:
    case FaultKind::SectionBeyondImage:
    case FaultKind::NoEntries:
    case FaultKind::OverlappingEntries:
    case FaultKind::EntryBeyondEnd:
    case FaultKind::Truncated:
    case FaultKind::ImageOffsetZero:
    case FaultKind::ImageAbsent:
    case FaultKind::ImageTooSmall:
        return;
    }
}

// Relies on BuildContainer having checked that fault.image is below the entry count. The overlap
// and bounds checks are over by now, so impossible values reach the output.
void ApplyEntryFault(std::array<Entry, BF::kDirectoryEntryCount>& entries, uint32_t containerSize,
                     const Fault& fault) {
    Entry& entry = entries[fault.image];
    switch (fault.kind) {
    case FaultKind::NoEntries:
        entries = {};
        return;
    case FaultKind::OverlappingEntries: {
        // Works on entries 0 and 1 whatever fault.image says. If entry 0 has offset 32 and size
        // 1000, its last byte is 1031, which becomes the new offset. With a single image entry 1
        // has size 0 and would overlap nothing, hence the minimum of 1.
        Entry& second = entries[1];
        second.size = std::max<uint32_t>(second.size, 1);
        second.offset = entries[0].offset + entries[0].size - 1;
        return;
    }
    case FaultKind::EntryBeyondEnd:
        // For a container of 2000 bytes and offset 32 the size becomes 1969, and 32 + 1969 is
        // 2001.
        entry.size = containerSize - entry.offset + 1;
        return;
    case FaultKind::ImageOffsetZero:
        // The size is left alone, which sets this entry apart from an unused one with offset and
        // size both 0.
        entry.offset = 0;
        return;
    case FaultKind::ImageAbsent:
        entry.offset = BF::kAbsent;
        return;
    case FaultKind::ImageTooSmall:
        entry.size = BF::kHeaderBytes - 1;
        return;
    case FaultKind::HeaderChecksum:
    case FaultKind::Erased:
    case FaultKind::Format:
    case FaultKind::SectionCount:
    case FaultKind::NoCode:
    case FaultKind::TwoCode:
    case FaultKind::CodeAddress:
    case FaultKind::BadTag:
    case FaultKind::SectionChecksumLow:
    case FaultKind::SectionChecksumHigh:
    case FaultKind::SectionData:
    case FaultKind::SectionBeyondImage:
    case FaultKind::Truncated:
        return;
    }
}

// The list is walked twice: field faults must be in place before the header is summed, byte faults
// must come after it so that the sum does not adapt to them.
std::vector<uint8_t> BuildImageWithFaults(const ImagePlan& plan, uint32_t index,
                                          const std::vector<Fault>& faults) {
    PlacedImage image = LayOut(plan, index);
    for (const Fault& fault : faults) {
        if (fault.image == index) {
            ApplyFieldFault(image, fault, index);
        }
    }
    std::vector<uint8_t> bytes = Serialize(image);
    for (const Fault& fault : faults) {
        if (fault.image == index) {
            ApplyByteFault(bytes, image, fault, index);
        }
    }
    return bytes;
}

} // namespace

Content Content::Random(uint64_t seed) {
    Content c;
    c.kind = Kind::Random;
    c.seed = seed;
    return c;
}

Content Content::Fill(uint8_t value) {
    Content c;
    c.kind = Kind::Fill;
    c.fill = value;
    return c;
}

// The number of bytes is compared with the section's stored size later, in MakeStored.
Content Content::Bytes(std::vector<uint8_t> bytes) {
    Content c;
    c.kind = Kind::Bytes;
    c.bytes = std::move(bytes);
    return c;
}

std::array<uint8_t, BF::kTagBytes> MakeTag(const std::string& text) {
    if (text.size() != BF::kTagBytes) {
        throw XBuildError("tag \"" + text + "\" is not 4 characters long");
    }
    std::array<uint8_t, BF::kTagBytes> tag{};
    std::copy(text.begin(), text.end(), tag.begin());
    return tag;
}

// Builds a lone image without directory or faults. The index 0 serves error messages, and the
// plan's offset plays no part.
std::vector<uint8_t> BuildImage(const ImagePlan& plan) {
    return Serialize(LayOut(plan, 0));
}

std::vector<uint8_t> BuildContainer(const ContainerPlan& plan, const std::vector<Fault>& faults) {
    if (plan.images.size() > BF::kDirectoryEntryCount) {
        throw XBuildError("more than 4 images");
    }
    for (const Fault& fault : faults) {
        if (fault.image >= BF::kDirectoryEntryCount) {
            throw XBuildError(std::string(FaultName(fault.kind)) + ": the directory has 4 entries");
        }
        const bool needsImage = fault.kind != FaultKind::NoEntries && fault.kind != FaultKind::Truncated;
        // A fault on image 2 needs a plan with 3 images. OverlappingEntries gets by with one,
        // because it can make up entry 1 itself.
        const std::size_t needed =
            fault.kind == FaultKind::OverlappingEntries ? 1 : fault.image + std::size_t{1};
        if (needsImage && plan.images.size() < needed) {
            throw XBuildError(std::string(FaultName(fault.kind)) + ": there is no " + Where(fault.image));
        }
    }

    std::array<Entry, BF::kDirectoryEntryCount> entries{};
    std::vector<std::vector<uint8_t>> images;
    uint64_t cursor = BF::kDirectoryBytes;
    uint64_t end = BF::kDirectoryBytes;
    for (uint32_t i = 0; i < plan.images.size(); ++i) {
        images.push_back(BuildImageWithFaults(plan.images[i], i, faults));
        // The cast loses nothing: the check on imageEnd below keeps cursor within 32 bits.
        const uint64_t offset = plan.images[i].offset.value_or(static_cast<uint32_t>(cursor));
        if (offset < BF::kDirectoryBytes) {
            throw XBuildError(Where(i) + ": overlaps the directory");
        }
        const uint64_t imageEnd = offset + images.back().size();
        if (imageEnd > UINT32_MAX) {
            throw XBuildError(Where(i) + ": container larger than 4 GiB");
        }
        for (uint32_t j = 0; j < i; ++j) {
            if (offset < uint64_t{entries[j].offset} + entries[j].size && entries[j].offset < imageEnd) {
                throw XBuildError(Where(i) + ": overlaps image " + std::to_string(j));
            }
        }
        entries[i] = {static_cast<uint32_t>(offset), static_cast<uint32_t>(images.back().size())};
        cursor = imageEnd;
        end = std::max(end, imageEnd);
    }
    if (plan.size && *plan.size < end) {
        throw XBuildError("container size " + std::to_string(*plan.size) + " is smaller than its " +
                          std::to_string(end) + " bytes of directory and images");
    }
    const uint32_t size = plan.size.value_or(static_cast<uint32_t>(end));

    std::vector<uint8_t> out(size, kPadByte);
    // Has to run before the entry faults, since an offset such as 0xFFFFFFFF would send the copy
    // outside the buffer.
    for (uint32_t i = 0; i < images.size(); ++i) {
        std::copy(images[i].begin(), images[i].end(), out.begin() + entries[i].offset);
    }
    for (const Fault& fault : faults) {
        ApplyEntryFault(entries, size, fault);
    }
    for (uint32_t i = 0; i < BF::kDirectoryEntryCount; ++i) {
        PutBE32(out, i * BF::kDirectoryEntryBytes, entries[i].offset);
        PutBE32(out, i * BF::kDirectoryEntryBytes + kEntrySizeAt, entries[i].size);
    }
    // Cut last, so the directory still describes the full length. A single byte goes even if the
    // fault is listed twice.
    const bool truncated = std::any_of(faults.begin(), faults.end(),
                                       [](const Fault& f) { return f.kind == FaultKind::Truncated; });
    if (truncated && !out.empty()) {
        out.pop_back();
    }
    return out;
}

// Fixes offsets, sizes and the checksum field to the values read, so a rebuild keeps the layout.
// Header checksums and compressed checksums are not taken over; a rebuild computes them anew.
ContainerPlan ReadPlan(const uint8_t* data, uint32_t size) {
    BF::CabDirectory directory;
    directory.Parse(data, size);
    if (directory.Check().reason == BF::DirectoryCheck::Truncated) {
        throw XBuildError("container smaller than its directory");
    }
    ContainerPlan plan;
    plan.size = size;
    for (uint32_t i = 0; i < BF::kDirectoryEntryCount; ++i) {
        if (!directory.IsPresent(i)) {
            continue;
        }
        // The position in plan.images is the entry number, so a gap cannot be expressed: with
        // entries 0 and 2 present, i is 2 while one image has been read.
        if (plan.images.size() != i) {
            throw XBuildError(Where(i) + ": follows an absent entry");
        }
        const uint8_t* image = directory.GetImage(i);
        if (image == nullptr) {
            throw XBuildError(Where(i) + ": reaches beyond the container");
        }
        BF::BinFileHeader header;
        header.Parse(image, directory.GetSize(i));
        if (!header.IsRead()) {
            throw XBuildError(Where(i) + ": smaller than its header");
        }
        ImagePlan imagePlan;
        imagePlan.version = header.GetVersion();
        imagePlan.format = header.GetFormat();
        imagePlan.reservedByte = header.GetReservedByte();
        imagePlan.build = header.GetBuild();
        imagePlan.reserved = header.GetReserved();
        imagePlan.offset = directory.GetOffset(i);
        imagePlan.size = directory.GetSize(i);
        // The header may claim more sections than the table holds; a count of 17 is read as 16.
        const uint32_t count = std::min<uint32_t>(header.GetSectionCount(), BF::kMaxSections);
        for (uint32_t k = 0; k < count; ++k) {
            const BF::BinSection f = header.GetSection(k);
            // Tested in 64 bits before the pointer is formed, since 0xFFFFFFFF + 2 would wrap to 1
            // in 32 bits and pass.
            if (uint64_t{f.dataOffset} + f.GetStoredSize() > directory.GetSize(i)) {
                throw XBuildError(Where(i, k) + ": reaches beyond the image");
            }
            SectionPlan s;
            s.tag = f.tag;
            s.dataOffset = f.dataOffset;
            s.size = f.size;
            s.address = f.address;
            s.compressedSize = f.compressedSize;
            s.checksum = f.checksum;
            s.reserved = f.reserved;
            const uint8_t* stored = image + f.dataOffset;
            s.content = Content::Bytes(std::vector<uint8_t>(stored, stored + f.GetStoredSize()));
            imagePlan.sections.push_back(std::move(s));
        }
        plan.images.push_back(std::move(imagePlan));
    }
    return plan;
}

} // namespace ContainerBuilder
