// The plan of an OS image container (what goes where) and the builder that lays it out and computes every
// checksum. Tests build containers with it directly; mkcontainer reads the same plan from a text description.
#pragma once

#include "containerbuilder/Faults.h"

#include <tarn/BinFile.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ContainerBuilder {

class XBuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Filler of unused bytes: gaps between sections or images and the padding up to a given size.
constexpr uint8_t kPadByte = 0xFF;
constexpr std::array<uint8_t, Tarn::BinFile::kHeaderReservedBytes> kDefaultHeaderReserved = {0x00, 0x64};

struct Content {
    enum class Kind { Random, Fill, Bytes };
    Kind kind = Kind::Random;
    uint64_t seed = 0;
    uint8_t fill = 0;
    std::vector<uint8_t> bytes;

    static Content Random(uint64_t seed);
    static Content Fill(uint8_t value);
    static Content Bytes(std::vector<uint8_t> bytes);
};

struct SectionPlan {
    std::array<uint8_t, Tarn::BinFile::kTagBytes> tag{};
    // Counted from the start of the image; by default right after the previous section's stored bytes
    // (the first one right after the header).
    std::optional<uint32_t> dataOffset;
    uint32_t size = 0; // in the instrument's memory
    uint32_t address = 0;
    // Not 0: the section is stored compressed as this many bytes (the content gives them).
    uint32_t compressedSize = 0;
    // Default: the checksum of the stored bytes for an uncompressed section, 0 for a compressed one
    // (whose stored bytes are covered by the computed compressed checksum).
    std::optional<uint32_t> checksum;
    std::array<uint8_t, Tarn::BinFile::kSectionReservedBytes> reserved{};
    // Supplies the stored bytes: size bytes, or compressedSize bytes for a compressed section.
    Content content;

    uint32_t GetStoredSize() const { return compressedSize != 0 ? compressedSize : size; }
};

struct ImagePlan {
    uint16_t version = 0;
    uint8_t format = Tarn::BinFile::kSupportedFormat;
    uint8_t reservedByte = 0;
    uint16_t build = 0;
    std::array<uint8_t, Tarn::BinFile::kHeaderReservedBytes> reserved = kDefaultHeaderReserved;
    std::vector<SectionPlan> sections;
    // Counted from the start of the container; by default right after the previous image (the first
    // one right after the directory).
    std::optional<uint32_t> offset;
    // By default the end of the last stored bytes; a larger size is padded.
    std::optional<uint32_t> size;
};

struct ContainerPlan {
    // Directory entries 0, 1, ... in order; the remaining entries are absent (offset 0, size 0).
    std::vector<ImagePlan> images;
    // By default the end of the last image; a larger size is padded.
    std::optional<uint32_t> size;
};

// Throws XBuildError when the plan cannot be laid out (more than 4 images or 16 sections,
// stored bytes overlapping each other or the header, sizes too small, content of the wrong length)
// or a fault does not apply to it.
std::vector<uint8_t> BuildContainer(const ContainerPlan& plan, const std::vector<Fault>& faults = {});
std::vector<uint8_t> BuildImage(const ImagePlan& plan);

// The plan that rebuilds the given container: every image present in its directory, every
// header field and section field as stored, contents as bytes. Throws XBuildError when the directory
// or a header cannot be read.
ContainerPlan ReadPlan(const uint8_t* data, uint32_t size);

std::array<uint8_t, Tarn::BinFile::kTagBytes> MakeTag(const std::string& text);

} // namespace ContainerBuilder
