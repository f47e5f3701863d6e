/*
 * Renders a container as readable text and attaches the verdict of the container check.
 * DescribeContainer works from the outside in, from directory entries to images to sections,
 * appending to one string that the helpers share by reference. Damaged input is described as far
 * as it can be read instead of being rejected.
 */
#include "containerbuilder/Describe.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace ContainerBuilder {

namespace BF = Tarn::BinFile;

namespace {

// The attribute lets the compiler check the arguments against the format string, counting
// parameters from 1.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
    // vsnprintf ends the text within this buffer, so a line longer than 255 characters is cut.
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

void DescribeSection(std::string& out, uint32_t i, const BF::BinSection& s) {
    out += Format("  section %u \"%s\": data offset 0x%08X, size %u, address 0x%08X, ", i,
                  s.GetTagText().c_str(), s.dataOffset, s.size, s.address);
    if (s.IsCompressed()) {
        out += Format("compressed %u, compressed checksum 0x%08X, checksum 0x%08X\n", s.compressedSize,
                      s.compressedChecksum, s.checksum);
    } else {
        out += Format("uncompressed, checksum 0x%08X\n", s.checksum);
    }
}

void DescribeImage(std::string& out, uint32_t i, const uint8_t* data, uint32_t size) {
    BF::BinFileHeader header;
    header.Parse(data, size);
    if (!header.IsRead()) {
        out += Format("image %u: unreadable (%s)\n", i, BF::Describe(header.Check()).c_str());
        return;
    }
    out += Format("image %u: %s (version %u, build %u)\n", i,
                  FormatVersionNumber(header.GetVersion()).c_str(), header.GetVersion(), header.GetBuild());
    out += Format("  format %u, header checksum 0x%04X, %u sections\n", header.GetFormat(),
                  header.GetHeaderChecksum(), header.GetSectionCount());
    // Limits the loop to the slots of the table; a header that claims 17 sections shows 17 above
    // but lists 16.
    const uint32_t count =
        header.GetSectionCount() < BF::kMaxSections ? header.GetSectionCount() : BF::kMaxSections;
    for (uint32_t k = 0; k < count; ++k) {
        DescribeSection(out, k, header.GetSection(k));
    }
    out += Format("  image check: %s\n", BF::Describe(header.Check()).c_str());
}

} // namespace

// The version is stored times 100: 144 gives "v1.44" and 5 gives "v0.05".
std::string FormatVersionNumber(uint16_t version) {
    return Format("v%.2f", version / 100.0);
}

ContainerReport DescribeContainer(const uint8_t* data, uint32_t size) {
    ContainerReport report;
    std::string& out = report.text;
    out += Format("container: %u bytes\n", size);
    BF::CabDirectory directory;
    directory.Parse(data, size);
    const BF::DirectoryCheckResult directoryCheck = directory.Check();
    // A truncated directory has no complete set of entries to print.
    if (directoryCheck.reason != BF::DirectoryCheck::Truncated) {
        for (uint32_t i = 0; i < BF::kDirectoryEntryCount; ++i) {
            out += Format("entry %u: offset 0x%08X, size %u%s\n", i, directory.GetOffset(i),
                          directory.GetSize(i), directory.IsPresent(i) ? "" : " (absent)");
        }
    }
    out += Format("directory check: %s\n", BF::Describe(directoryCheck).c_str());
    for (uint32_t i = 0; i < BF::kDirectoryEntryCount; ++i) {
        const uint8_t* image = directory.GetImage(i);
        // Entries without reachable image bytes give a null pointer and are left out here.
        if (image != nullptr) {
            DescribeImage(out, i, image, directory.GetSize(i));
        }
    }
    // Stored in the report before the last line is built, which describes this value.
    report.check = BF::CheckContainer(data, size);
    out += Format("check: %s (%s)\n", report.IsValid() ? "passed" : "FAILED",
                  BF::Describe(report.check).c_str());
    return report;
}

} // namespace ContainerBuilder
