// The start-up check of a container of the shipped size, read in stretches that the caller hears of as
// they are read (so that it can give their memory back): the same verdict as in one piece, every byte
// summed once, no stretch larger than its bound, and a change in the very last byte still found.
#include "EngineTestSupport.h"

#include <tarn/BinFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using namespace Tarn::BinFile;

constexpr std::uint32_t kShippedContainerSize = 3973478;

struct Stretches {
    std::vector<std::pair<std::size_t, std::uint32_t>> read; // offset in the container, size
    CheckedBytes Observer(const std::vector<std::uint8_t>& container) {
        return [this, &container](const std::uint8_t* data, std::uint32_t size) {
            read.emplace_back(static_cast<std::size_t>(data - container.data()), size);
        };
    }
};

// The stored bytes of image 0's sections, as offsets in the container.
std::vector<std::pair<std::size_t, std::uint32_t>> SectionBytes(const std::vector<std::uint8_t>& container) {
    CabDirectory directory;
    directory.Parse(container.data(), static_cast<std::uint32_t>(container.size()));
    BinFileHeader header;
    header.Parse(directory.GetImage(0), directory.GetSize(0));
    std::vector<std::pair<std::size_t, std::uint32_t>> sections;
    for (std::uint32_t i = 0; i < header.GetSectionCount(); ++i) {
        const BinSection section = header.GetSection(i);
        sections.emplace_back(directory.GetOffset(0) + section.dataOffset, section.GetStoredSize());
    }
    return sections;
}

TEST(ContainerStretches, TheCheckHearsOfEverySectionByteOnceInBoundedStretches) {
    const std::vector<std::uint8_t> container =
        VkTest::MakeContainer(kShippedContainerSize, VkTest::kImageVersion, VkTest::kImageBuild);
    const auto size = static_cast<std::uint32_t>(container.size());
    Stretches stretches;
    const ContainerCheckResult result = CheckContainer(container.data(), size, stretches.Observer(container));
    const ContainerCheckResult whole = CheckContainer(container.data(), size);
    ASSERT_EQ(result.reason, ContainerCheck::Ok) << Describe(result);
    EXPECT_EQ(whole.reason, ContainerCheck::Ok);
    EXPECT_EQ(result.version, whole.version);
    EXPECT_EQ(result.build, whole.build);

    std::uint64_t sectionTotal = 0;
    std::uint32_t largestSection = 0;
    for (const auto& section : SectionBytes(container)) {
        sectionTotal += section.second;
        largestSection = std::max(largestSection, section.second);
    }
    ASSERT_GT(largestSection, 2 * kCheckStretchBytes) << "the container exercises several stretches";
    std::uint64_t heard = 0;
    for (const auto& stretch : stretches.read) {
        EXPECT_LE(stretch.second, kCheckStretchBytes);
        EXPECT_LE(stretch.first + stretch.second, container.size());
        heard += stretch.second;
    }
    EXPECT_EQ(heard, sectionTotal);
    // Stretches follow each other within a section, without gap or overlap.
    for (std::size_t i = 1; i < stretches.read.size(); ++i) {
        const auto& before = stretches.read[i - 1];
        if (before.second == kCheckStretchBytes) {
            EXPECT_EQ(stretches.read[i].first, before.first + before.second) << "stretch " << i;
        }
    }
}

TEST(ContainerStretches, AChangedByteInTheLastStretchStillFailsTheCheck) {
    std::vector<std::uint8_t> container =
        VkTest::MakeContainer(kShippedContainerSize, VkTest::kImageVersion, VkTest::kImageBuild);
    std::size_t lastByte = 0;
    for (const auto& section : SectionBytes(container)) {
        if (section.second > 0) {
            lastByte = std::max(lastByte, section.first + section.second - 1);
        }
    }
    container[lastByte] ^= 0x01;
    Stretches stretches;
    const ContainerCheckResult result = CheckContainer(
        container.data(), static_cast<std::uint32_t>(container.size()), stretches.Observer(container));
    EXPECT_EQ(result.reason, ContainerCheck::ImageInvalid);
    EXPECT_EQ(result.image.reason, ImageCheck::SectionChecksum);
}

} // namespace
