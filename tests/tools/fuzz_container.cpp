// Feeds arbitrary bytes to the container checks as a container, and again with image 0's header
// checksum repaired so that the section checks are reached too. The describe and rebuild paths of
// the builder library run on the same input.
#include <containerbuilder/ContainerPlan.h>
#include <containerbuilder/Describe.h>

#include <tarn/BinFile.h>

#include <cstdint>
#include <vector>

namespace {

namespace BF = Tarn::BinFile;

void CheckWithRepairedHeader(const uint8_t* data, uint32_t size) {
    BF::CabDirectory directory;
    directory.Parse(data, size);
    const uint8_t* image = directory.GetImage(0);
    if (image == nullptr || directory.GetSize(0) < BF::kHeaderBytes) {
        return;
    }
    std::vector<uint8_t> copy(data, data + size);
    BF::BinFileHeader header;
    header.Parse(copy.data() + directory.GetOffset(0), directory.GetSize(0));
    const uint16_t checksum = header.ComputeHeaderChecksum();
    copy[directory.GetOffset(0) + 6] = static_cast<uint8_t>(checksum >> 8);
    copy[directory.GetOffset(0) + 7] = static_cast<uint8_t>(checksum);
    const BF::ContainerCheckResult result = BF::CheckContainer(copy.data(), size);
    if (result.reason == BF::ContainerCheck::ImageInvalid &&
        result.image.reason == BF::ImageCheck::HeaderChecksum) {
        __builtin_trap();
    }
}

// A container rebuilt from what was read must rebuild to itself.
void CheckRebuild(const uint8_t* data, uint32_t size) {
    try {
        const std::vector<uint8_t> once =
            ContainerBuilder::BuildContainer(ContainerBuilder::ReadPlan(data, size));
        const std::vector<uint8_t> twice = ContainerBuilder::BuildContainer(
            ContainerBuilder::ReadPlan(once.data(), static_cast<uint32_t>(once.size())));
        if (once != twice) {
            __builtin_trap();
        }
    } catch (const ContainerBuilder::XBuildError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) {
        return 0;
    }
    const uint32_t length = static_cast<uint32_t>(size);
    BF::CheckContainer(data, length);
    ContainerBuilder::DescribeContainer(data, length);
    CheckWithRepairedHeader(data, length);
    CheckRebuild(data, length);
    return 0;
}
