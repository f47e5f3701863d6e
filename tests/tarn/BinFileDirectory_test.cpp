#include "MsgTestSupport.h"

#include <tarn/BinFile.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using namespace Tarn::BinFile;

using TarnTest::FromHex;

struct DirectoryCase {
    const char* name;
    const char* directory; // the 32 directory bytes
    uint32_t containerSize;
    DirectoryCheck reason;
    uint32_t entry;
    uint32_t other;
};

const DirectoryCase kDirectoryCases[] = {
    {"all entries zero", "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000", 0x200,
     DirectoryCheck::NoImage, 0, 0},
    {"all offsets FFFFFFFF", "FFFFFFFF 00000010 FFFFFFFF 00000010 FFFFFFFF 00000010 FFFFFFFF 00000010", 0x200,
     DirectoryCheck::NoImage, 0, 0},
    {"sizes FFFFFFFF are absent", "00000020 FFFFFFFF 00000040 FFFFFFFF 00000000 00000000 00000000 00000000",
     0x200, DirectoryCheck::NoImage, 0, 0},
    {"one entry up to the end", "00000020 000001E0 00000000 00000000 00000000 00000000 00000000 00000000",
     0x200, DirectoryCheck::Ok, 0, 0},
    {"only entry 3", "00000000 00000000 00000000 00000000 00000000 00000000 00000100 00000010", 0x200,
     DirectoryCheck::Ok, 0, 0},
    {"touching entries", "00000020 000000E0 00000100 00000010 00000000 00000000 00000000 00000000", 0x200,
     DirectoryCheck::Ok, 0, 0},
    {"one byte of overlap", "00000020 000000E0 000000FF 00000010 00000000 00000000 00000000 00000000", 0x200,
     DirectoryCheck::Overlap, 0, 1},
    {"second entry inside the first",
     "00000020 00000100 00000100 00000010 00000000 00000000 00000000 00000000", 0x200,
     DirectoryCheck::Overlap, 0, 1},
    {"identical entries 1 and 3", "00000020 00000010 00000040 00000010 00000060 00000010 00000040 00000010",
     0x200, DirectoryCheck::Overlap, 1, 3},
    {"overlap hidden by 32-bit wrap",
     "00000010 FFFFFFF8 00000020 00000010 00000000 00000000 00000000 00000000", 0x200,
     DirectoryCheck::Overlap, 0, 1},
    {"absent entries never overlap",
     "00000020 00000100 FFFFFFFF 00000100 00000030 00000000 00000000 00000000", 0x200, DirectoryCheck::Ok, 0,
     0},
    {"one byte beyond the end", "00000020 000001E1 00000000 00000000 00000000 00000000 00000000 00000000",
     0x200, DirectoryCheck::BeyondEnd, 0, 0},
    {"offset beyond the end", "00000020 00000010 00000300 00000001 00000000 00000000 00000000 00000000",
     0x200, DirectoryCheck::BeyondEnd, 1, 0},
    {"end beyond 4 GiB", "00000020 00000010 FFFFFFF0 00000020 00000000 00000000 00000000 00000000", 0x200,
     DirectoryCheck::BeyondEnd, 1, 0},
    {"largest present size", "00000020 FFFFFFFE 00000000 00000000 00000000 00000000 00000000 00000000", 0x200,
     DirectoryCheck::BeyondEnd, 0, 0},
};

TEST(CabDirectory, ChecksPresenceOverlapAndBounds) {
    for (const DirectoryCase& c : kDirectoryCases) {
        std::vector<uint8_t> container = FromHex(c.directory);
        ASSERT_EQ(container.size(), kDirectoryBytes) << c.name;
        container.resize(c.containerSize, 0xA5);
        CabDirectory directory;
        directory.Parse(container.data(), static_cast<uint32_t>(container.size()));
        const DirectoryCheckResult result = directory.Check();
        EXPECT_EQ(result.reason, c.reason) << c.name << ": " << Describe(result);
        EXPECT_EQ(result.entry, c.entry) << c.name;
        EXPECT_EQ(result.other, c.other) << c.name;
        EXPECT_EQ(directory.IsValid(), c.reason == DirectoryCheck::Ok) << c.name;
    }
}

TEST(CabDirectory, ReadsEntriesBigEndian) {
    const std::vector<uint8_t> container =
        FromHex("00000020 0035C062 0035C082 0006E0E4 FFFFFFFF 00000000 00000000 00000000");
    CabDirectory directory;
    directory.Parse(container.data(), static_cast<uint32_t>(container.size()));
    EXPECT_EQ(directory.GetOffset(0), 0x20u);
    EXPECT_EQ(directory.GetSize(0), 3522658u);
    EXPECT_EQ(directory.GetOffset(1), 0x35C082u);
    EXPECT_EQ(directory.GetSize(1), 450788u);
    EXPECT_EQ(directory.GetOffset(2), 0xFFFFFFFFu);
    EXPECT_TRUE(directory.IsPresent(1));
    EXPECT_FALSE(directory.IsPresent(2));
    EXPECT_FALSE(directory.IsPresent(3));
    EXPECT_EQ(directory.GetOffset(4), 0u);
    EXPECT_FALSE(directory.IsPresent(4));
    // A 32-byte container cannot hold either image.
    EXPECT_EQ(directory.Check().reason, DirectoryCheck::BeyondEnd);
    EXPECT_EQ(directory.GetImage(0), nullptr);
}

TEST(CabDirectory, GivesImagesOnlyWhenPresentAndInside) {
    std::vector<uint8_t> container =
        FromHex("00000020 00000010 00000030 00000011 FFFFFFFF 00000010 00000000 00000000");
    container.resize(0x40);
    CabDirectory directory;
    directory.Parse(container.data(), static_cast<uint32_t>(container.size()));
    EXPECT_EQ(directory.GetImage(0), container.data() + 0x20);
    EXPECT_EQ(directory.GetImage(1), nullptr);
    EXPECT_EQ(directory.GetImage(2), nullptr);
    EXPECT_EQ(directory.GetImage(3), nullptr);
}

TEST(CabDirectory, RejectsAContainerShorterThanItsDirectory) {
    for (uint32_t size : {0u, 1u, 31u}) {
        // Exactly sized, so a read past the end shows up under AddressSanitizer.
        const std::vector<uint8_t> container(size, 0x00);
        CabDirectory directory;
        directory.Parse(size == 0 ? nullptr : container.data(), size);
        EXPECT_EQ(directory.Check().reason, DirectoryCheck::Truncated) << size;
        EXPECT_FALSE(directory.IsPresent(0));
    }
    CabDirectory unparsed;
    EXPECT_EQ(unparsed.Check().reason, DirectoryCheck::Truncated);
}

} // namespace
