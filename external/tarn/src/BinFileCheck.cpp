#include "tarn/BinFile.h"

namespace Tarn {
namespace BinFile {

ContainerCheckResult CheckContainer(const uint8_t* data, uint32_t size, const CheckedBytes& checked) {
    ContainerCheckResult result;
    CabDirectory directory;
    directory.Parse(data, size);
    result.directory = directory.Check();
    if (result.directory.reason != DirectoryCheck::Ok) {
        result.reason = ContainerCheck::DirectoryInvalid;
        return result;
    }
    // An absent entry 0 carries no usable offset or size, so it is as unusable as offset 0.
    const uint8_t* image = directory.GetImage(0);
    if (directory.GetOffset(0) == 0 || image == nullptr) {
        result.reason = ContainerCheck::ImageMissing;
        return result;
    }
    BinFileHeader header;
    header.Parse(image, directory.GetSize(0));
    result.image = header.Check(checked);
    if (result.image.reason != ImageCheck::Ok) {
        result.reason = ContainerCheck::ImageInvalid;
        return result;
    }
    result.version = header.GetVersion();
    result.build = header.GetBuild();
    return result;
}

std::string Describe(const DirectoryCheckResult& result) {
    switch (result.reason) {
    case DirectoryCheck::Ok:
        return "directory valid";
    case DirectoryCheck::Truncated:
        return "container smaller than its 32-byte directory";
    case DirectoryCheck::NoImage:
        return "no directory entry present";
    case DirectoryCheck::Overlap:
        return "directory entries " + std::to_string(result.entry) + " and " + std::to_string(result.other) +
               " overlap";
    case DirectoryCheck::BeyondEnd:
        return "directory entry " + std::to_string(result.entry) + " reaches beyond the end of the container";
    }
    return "unknown directory check result";
}

std::string Describe(const ImageCheckResult& result) {
    // Built up front because three of the cases below use it; for the others the section number is
    // 0 and the text is dropped. Sections count from 0.
    const std::string section = "section " + std::to_string(result.section);
    switch (result.reason) {
    case ImageCheck::Ok:
        return "image valid";
    case ImageCheck::Truncated:
        return "image smaller than its 724-byte header";
    case ImageCheck::Erased:
        return "image header erased (first 8 bytes 0xFF)";
    case ImageCheck::HeaderChecksum:
        return "header checksum does not match";
    case ImageCheck::Format:
        return "unsupported image format";
    case ImageCheck::SectionCount:
        return "more than 16 sections";
    case ImageCheck::NoCodeSection:
        return "no CODE section";
    case ImageCheck::SeveralCodeSections:
        return "more than one CODE section";
    case ImageCheck::CodeAddress:
        return "CODE section address is 0xFFFFFFFF";
    case ImageCheck::SectionTag:
        return section + " has a tag byte outside 0x20 ... 0x7E";
    case ImageCheck::SectionBeyondImage:
        return section + " reaches beyond the end of the image";
    case ImageCheck::SectionChecksum:
        return section + " checksum does not match";
    }
    return "unknown image check result";
}

std::string Describe(const ContainerCheckResult& result) {
    switch (result.reason) {
    case ContainerCheck::Ok:
        return "container valid";
    case ContainerCheck::DirectoryInvalid:
        // Yields, for example, "directory invalid: directory entries 0 and 2 overlap".
        return "directory invalid: " + Describe(result.directory);
    case ContainerCheck::ImageMissing:
        return "image 0 missing: directory entry 0 has offset 0 or is absent";
    case ContainerCheck::ImageInvalid:
        return "image 0 invalid: " + Describe(result.image);
    }
    return "unknown container check result";
}

} // namespace BinFile
} // namespace Tarn
