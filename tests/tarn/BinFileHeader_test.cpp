#include <tarn/BinFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Tarn::BinFile;

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    std::string digits;
    for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        }
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

void Put16(Bytes& b, std::size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

void Put32(Bytes& b, std::size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v >> 16));
    Put16(b, at + 2, static_cast<uint16_t>(v));
}

uint32_t Get32(const Bytes& b, std::size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Offsets of a section entry's fields.
std::size_t Entry(std::size_t i) {
    return kSectionTableOffset + i * kSectionEntryBytes;
}
constexpr std::size_t kTag = 0;
constexpr std::size_t kDataOffset = 4;
constexpr std::size_t kSize = 8;
constexpr std::size_t kAddress = 12;
constexpr std::size_t kChecksum = 16;
constexpr std::size_t kCompressedSize = 20;
constexpr std::size_t kCompressedChecksum = 24;
constexpr std::size_t kCount = 19;

uint32_t Sum(const Bytes& b, std::size_t from, std::size_t to) {
    uint32_t sum = 0;
    for (std::size_t i = from; i < to; ++i) {
        sum += b[i];
    }
    return sum;
}

void FixHeaderChecksum(Bytes& image) {
    Put16(image, 6, static_cast<uint16_t>(~Sum(image, 8, kHeaderBytes)));
}

struct TestSection {
    const char* tag;
    uint32_t address;
    uint32_t stored;
    bool compressed;
};

// A small image in the shipped image's shape: SRAM, compressed CODE, ARM0, back to back after the
// header. The compressed section's size and checksum fields hold values that no check may look at.
Bytes MakeImage(const std::vector<TestSection>& sections = {{"SRAM", 0x80000000, 100, false},
                                                            {"CODE", 0xC0000000, 300, true},
                                                            {"ARM0", 0xFFFF0020, 20, false}}) {
    Bytes image(kHeaderBytes, 0);
    Put16(image, 0, 144);
    image[2] = 1;
    Put16(image, 4, 2808);
    image[9] = 0x64;
    image[kCount] = static_cast<uint8_t>(sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const TestSection& s = sections[i];
        const uint32_t offset = static_cast<uint32_t>(image.size());
        for (uint32_t k = 0; k < s.stored; ++k) {
            image.push_back(static_cast<uint8_t>(k * 13 + i * 7 + 5));
        }
        const uint32_t checksum = ~Sum(image, offset, image.size());
        const std::size_t e = Entry(i);
        std::memcpy(&image[e + kTag], s.tag, 4);
        Put32(image, e + kDataOffset, offset);
        Put32(image, e + kSize, s.compressed ? s.stored * 3 : s.stored);
        Put32(image, e + kAddress, s.address);
        Put32(image, e + kChecksum, s.compressed ? 0x12345678 : checksum);
        Put32(image, e + kCompressedSize, s.compressed ? s.stored : 0);
        Put32(image, e + kCompressedChecksum, s.compressed ? checksum : 0);
    }
    FixHeaderChecksum(image);
    return image;
}

ImageCheckResult CheckImage(const Bytes& image) {
    BinFileHeader header;
    header.Parse(image.data(), static_cast<uint32_t>(image.size()));
    return header.Check();
}

TEST(BinFileHeader, ReadsEveryFieldBigEndianAtItsPlace) {
    Bytes image = FromHex("0090 01 07 0AF8 E4FB 0064 AA 00000000 000000 BB 03"
                          "5352414D 000002D4 0000FC80 80000000 11223344 00000000 55667788"
                          "000102030405060708090A0B0C0D0E0F"
                          "434F4445 0000FF54 0051B7C0 C0000000 9ABCDEF0 0034BE22 AABBCCDD"
                          "00000000000000000000000000000000");
    ASSERT_EQ(image.size(), kSectionTableOffset + 2 * kSectionEntryBytes);
    image.resize(kHeaderBytes, 0);
    BinFileHeader header;
    header.Parse(image.data(), static_cast<uint32_t>(image.size()));
    ASSERT_TRUE(header.IsRead());
    EXPECT_EQ(header.GetVersion(), 144);
    EXPECT_EQ(header.GetFormat(), 1);
    EXPECT_EQ(header.GetReservedByte(), 7);
    EXPECT_EQ(header.GetBuild(), 2808);
    EXPECT_EQ(header.GetHeaderChecksum(), 0xE4FB);
    EXPECT_EQ(header.GetReserved()[1], 0x64);
    EXPECT_EQ(header.GetReserved()[2], 0xAA);
    EXPECT_EQ(header.GetReserved()[10], 0xBB);
    EXPECT_EQ(header.GetSectionCount(), 3);

    const BinSection sram = header.GetSection(0);
    EXPECT_EQ(sram.GetTagText(), "SRAM");
    EXPECT_EQ(sram.dataOffset, 0x2D4u);
    EXPECT_EQ(sram.size, 64640u);
    EXPECT_EQ(sram.address, 0x80000000u);
    EXPECT_EQ(sram.checksum, 0x11223344u);
    EXPECT_EQ(sram.compressedSize, 0u);
    EXPECT_EQ(sram.compressedChecksum, 0x55667788u);
    EXPECT_EQ(sram.reserved[15], 0x0F);
    EXPECT_FALSE(sram.IsCompressed());
    EXPECT_FALSE(sram.IsCode());

    const BinSection code = header.GetSection(1);
    EXPECT_TRUE(code.IsCode());
    EXPECT_TRUE(code.IsCompressed());
    EXPECT_EQ(code.size, 5355456u);
    EXPECT_EQ(code.compressedSize, 3456546u);
    EXPECT_EQ(code.GetStoredSize(), 3456546u);
    EXPECT_EQ(code.GetStoredChecksum(), 0xAABBCCDDu);
    EXPECT_EQ(header.GetCodeAddress(), 0xC0000000u);

    EXPECT_EQ(header.GetSection(2).dataOffset, 0u);
    EXPECT_EQ(header.GetSection(16).address, 0u);
}

TEST(BinFileHeader, AcceptsAWellFormedImage) {
    const Bytes image = MakeImage();
    BinFileHeader header;
    header.Parse(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(header.Check().reason, ImageCheck::Ok) << Describe(header.Check());
    EXPECT_TRUE(header.IsValid());
    EXPECT_EQ(header.ComputeHeaderChecksum(), header.GetHeaderChecksum());
    EXPECT_EQ(header.GetCodeAddress(), 0xC0000000u);
}

struct MutationCase {
    const char* name;
    std::function<void(Bytes&)> mutate;
    bool fixHeaderChecksum;
    ImageCheck reason;
    uint32_t section;
};

void SetTag(Bytes& image, std::size_t i, const char* tag) {
    std::memcpy(&image[Entry(i) + kTag], tag, 4);
}

void Xor32(Bytes& image, std::size_t at, uint32_t mask) {
    Put32(image, at, Get32(image, at) ^ mask);
}

const MutationCase kMutations[] = {
    {"format 0", [](Bytes& b) { b[2] = 0; }, false, ImageCheck::Format, 0},
    {"format 2", [](Bytes& b) { b[2] = 2; }, false, ImageCheck::Format, 0},
    {"17 sections", [](Bytes& b) { b[kCount] = 17; }, true, ImageCheck::SectionCount, 0},
    {"255 sections", [](Bytes& b) { b[kCount] = 255; }, true, ImageCheck::SectionCount, 0},
    {"no sections", [](Bytes& b) { b[kCount] = 0; }, true, ImageCheck::NoCodeSection, 0},
    {"no CODE", [](Bytes& b) { SetTag(b, 1, "CODF"); }, true, ImageCheck::NoCodeSection, 0},
    {"lower-case code", [](Bytes& b) { SetTag(b, 1, "code"); }, true, ImageCheck::NoCodeSection, 0},
    {"two CODE", [](Bytes& b) { SetTag(b, 0, "CODE"); }, true, ImageCheck::SeveralCodeSections, 0},
    {"CODE beyond the count is ignored", [](Bytes& b) { SetTag(b, 3, "CODE"); }, true, ImageCheck::Ok, 0},
    {"CODE address FFFFFFFF", [](Bytes& b) { Put32(b, Entry(1) + kAddress, 0xFFFFFFFF); }, true,
     ImageCheck::CodeAddress, 0},
    {"CODE address 0", [](Bytes& b) { Put32(b, Entry(1) + kAddress, 0); }, true, ImageCheck::Ok, 0},
    {"tag byte 0x1F", [](Bytes& b) { b[Entry(2) + 1] = 0x1F; }, true, ImageCheck::SectionTag, 2},
    {"tag byte 0x7F", [](Bytes& b) { b[Entry(0) + 3] = 0x7F; }, true, ImageCheck::SectionTag, 0},
    {"tag bytes 0x20 and 0x7E", [](Bytes& b) { SetTag(b, 0, " ~AB"); }, true, ImageCheck::Ok, 0},
    {"checksum off in its upper 16 bits", [](Bytes& b) { Xor32(b, Entry(0) + kChecksum, 0xFFFF0000); }, true,
     ImageCheck::Ok, 0},
    {"checksum off in its lower 16 bits", [](Bytes& b) { Xor32(b, Entry(0) + kChecksum, 0x00000001); }, true,
     ImageCheck::SectionChecksum, 0},
    {"compressed: size and checksum not checked",
     [](Bytes& b) {
         Put32(b, Entry(1) + kSize, 1);
         Put32(b, Entry(1) + kChecksum, 0);
     },
     true, ImageCheck::Ok, 0},
    {"compressed checksum off in its lower 16 bits",
     [](Bytes& b) { Xor32(b, Entry(1) + kCompressedChecksum, 0x00008000); }, true,
     ImageCheck::SectionChecksum, 1},
    {"compressed checksum off in its upper 16 bits",
     [](Bytes& b) { Xor32(b, Entry(1) + kCompressedChecksum, 0x80000000); }, true, ImageCheck::Ok, 0},
    {"stored byte changed", [](Bytes& b) { b[Get32(b, Entry(2) + kDataOffset)] ^= 1; }, false,
     ImageCheck::SectionChecksum, 2},
    {"sections beyond the count are not checked",
     [](Bytes& b) {
         b[kCount] = 2;
         Xor32(b, Entry(2) + kChecksum, 1);
     },
     true, ImageCheck::Ok, 0},
    {"section one byte beyond the image", [](Bytes& b) { b.pop_back(); }, false,
     ImageCheck::SectionBeyondImage, 2},
    {"data offset FFFFFFFF", [](Bytes& b) { Put32(b, Entry(0) + kDataOffset, 0xFFFFFFFF); }, true,
     ImageCheck::SectionBeyondImage, 0},
    {"size larger than the image", [](Bytes& b) { Put32(b, Entry(0) + kSize, 0x7FFFFFFF); }, true,
     ImageCheck::SectionBeyondImage, 0},
    {"compressed size larger than the image",
     [](Bytes& b) { Put32(b, Entry(1) + kCompressedSize, 0xFFFFFFFF); }, true, ImageCheck::SectionBeyondImage,
     1},
    {"empty uncompressed section",
     [](Bytes& b) {
         Put32(b, Entry(2) + kSize, 0);
         Put32(b, Entry(2) + kChecksum, 0xFFFFFFFF);
     },
     true, ImageCheck::Ok, 0},
    {"header checksum decides before format",
     [](Bytes& b) {
         b[2] = 2;
         b[100] ^= 1;
     },
     false, ImageCheck::HeaderChecksum, 0},
    {"tag decides before checksum",
     [](Bytes& b) {
         b[Entry(0)] = 0x00;
         Xor32(b, Entry(0) + kChecksum, 1);
     },
     true, ImageCheck::SectionTag, 0},
    {"seven 0xFF bytes are not erased",
     [](Bytes& b) {
         for (int i = 0; i < 7; ++i) {
             b[i] = 0xFF;
         }
     },
     false, ImageCheck::HeaderChecksum, 0},
};

TEST(BinFileHeader, RejectsEachFaultWithItsReason) {
    for (const MutationCase& c : kMutations) {
        Bytes image = MakeImage();
        c.mutate(image);
        if (c.fixHeaderChecksum) {
            FixHeaderChecksum(image);
        }
        const ImageCheckResult result = CheckImage(image);
        EXPECT_EQ(result.reason, c.reason) << c.name << ": " << Describe(result);
        EXPECT_EQ(result.section, c.section) << c.name;
    }
}

TEST(BinFileHeader, HeaderChecksumCoversBytes8To723Only) {
    const Bytes good = MakeImage();
    for (std::size_t i = 6; i < kHeaderBytes; ++i) {
        Bytes image = good;
        image[i] ^= 0x01;
        EXPECT_EQ(CheckImage(image).reason, ImageCheck::HeaderChecksum) << "byte " << i;
    }
    for (std::size_t i : {0, 1, 3, 4, 5}) {
        Bytes image = good;
        image[i] ^= 0x5A;
        EXPECT_EQ(CheckImage(image).reason, ImageCheck::Ok) << "byte " << i;
    }
}

TEST(BinFileHeader, ErasedHeaderIsInvalidEvenWithMatchingChecksums) {
    Bytes image = MakeImage();
    std::fill(image.begin(), image.begin() + 8, 0xFF);
    // Make bytes 8 ... 723 sum to 0 modulo 65536, so that the erased checksum field 0xFFFF matches;
    // the room is the unused table entries.
    uint32_t missing = (0x10000 - Sum(image, 8, kHeaderBytes) % 0x10000) % 0x10000;
    for (std::size_t e = 3; e < kMaxSections && missing > 0; ++e) {
        for (std::size_t k = 0; k < kSectionEntryBytes && missing > 0; ++k) {
            const uint8_t add = static_cast<uint8_t>(std::min<uint32_t>(missing, 0xFF));
            image[Entry(e) + k] = add;
            missing -= add;
        }
    }
    BinFileHeader header;
    header.Parse(image.data(), static_cast<uint32_t>(image.size()));
    ASSERT_EQ(header.ComputeHeaderChecksum(), 0xFFFF);
    EXPECT_EQ(header.Check().reason, ImageCheck::Erased);

    // Seven erased bytes are not enough: the checks go on (and the format 0xFF fails).
    image[0] = 0xFE;
    EXPECT_EQ(CheckImage(image).reason, ImageCheck::Format);
}

TEST(BinFileHeader, ImageSmallerThanItsHeaderIsNotRead) {
    const Bytes good = MakeImage();
    // Exactly sized, so a read past the end shows up under AddressSanitizer.
    const Bytes image(good.begin(), good.begin() + kHeaderBytes - 1);
    BinFileHeader header;
    header.Parse(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_FALSE(header.IsRead());
    EXPECT_EQ(header.Check().reason, ImageCheck::Truncated);
    EXPECT_EQ(header.GetVersion(), 0);
    EXPECT_EQ(header.ComputeHeaderChecksum(), 0);

    BinFileHeader empty;
    empty.Parse(nullptr, 0);
    EXPECT_EQ(empty.Check().reason, ImageCheck::Truncated);
}

TEST(BinFileHeader, ImageOfExactlyAHeaderIsRead) {
    Bytes image(kHeaderBytes, 0);
    image[2] = 1;
    FixHeaderChecksum(image);
    BinFileHeader header;
    header.Parse(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_TRUE(header.IsRead());
    EXPECT_EQ(header.Check().reason, ImageCheck::NoCodeSection);
}

TEST(BinFileHeader, CodeAddressNeedsExactlyOneCodeSection) {
    Bytes image = MakeImage();
    BinFileHeader header;
    header.Parse(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(header.GetCodeAddress(), 0xC0000000u);
    SetTag(image, 2, "CODE");
    header.Parse(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(header.GetCodeAddress(), kNoCodeAddress);
    image[kCount] = 2;
    header.Parse(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(header.GetCodeAddress(), 0xC0000000u);
    // More than 16 counted entries: the whole table is searched and no more.
    image[kCount] = 200;
    header.Parse(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(header.GetCodeAddress(), kNoCodeAddress);
}

TEST(BinSection, TagHelpers) {
    BinSection section;
    section.tag = {'C', 'O', 'D', 'E'};
    EXPECT_TRUE(section.IsCode());
    EXPECT_TRUE(section.HasPrintableTag());
    section.tag = {'C', 'O', 'D', 0x00};
    EXPECT_FALSE(section.IsCode());
    EXPECT_FALSE(section.HasPrintableTag());
    EXPECT_EQ(section.GetTagText(), "COD\\x00");
}

// Image 0 right after the directory, then 16 bytes that entry 1 may point at (offset 0x20 + image size).
Bytes MakeContainer(const Bytes& image, uint32_t offset0, uint32_t size0, const std::string& rest) {
    Bytes container(kDirectoryBytes, 0);
    Put32(container, 0, offset0);
    Put32(container, 4, size0);
    const Bytes entries = FromHex(rest);
    std::copy(entries.begin(), entries.end(), container.begin() + 8);
    container.insert(container.end(), image.begin(), image.end());
    container.insert(container.end(), 16, 0xEE);
    return container;
}

TEST(CheckContainer, FollowsDirectoryEntryZeroAndImageZero) {
    const Bytes image = MakeImage();
    const uint32_t size = static_cast<uint32_t>(image.size());
    struct Case {
        const char* name;
        Bytes container;
        ContainerCheck reason;
    };
    char tail[32];
    std::snprintf(tail, sizeof tail, "%08X 00000010", 0x20 + size);
    Bytes brokenImage = image;
    brokenImage[2] = 3;
    const Case cases[] = {
        {"valid", MakeContainer(image, 0x20, size, ""), ContainerCheck::Ok},
        {"no entries", MakeContainer(image, 0, 0, ""), ContainerCheck::DirectoryInvalid},
        {"entry 0 beyond the end", MakeContainer(image, 0x20, size + 17, ""),
         ContainerCheck::DirectoryInvalid},
        {"entry 0 at offset 0", MakeContainer(image, 0, size, ""), ContainerCheck::ImageMissing},
        {"entry 0 absent", MakeContainer(image, 0xFFFFFFFF, size, "00000020 00000010"),
         ContainerCheck::ImageMissing},
        {"image 0 too small", MakeContainer(image, 0x20, kHeaderBytes - 1, ""), ContainerCheck::ImageInvalid},
        {"image 0 broken", MakeContainer(brokenImage, 0x20, size, ""), ContainerCheck::ImageInvalid},
        {"image 1 is not checked", MakeContainer(image, 0x20, size, tail), ContainerCheck::Ok},
    };
    for (const Case& c : cases) {
        const ContainerCheckResult result =
            CheckContainer(c.container.data(), static_cast<uint32_t>(c.container.size()));
        EXPECT_EQ(result.reason, c.reason) << c.name << ": " << Describe(result);
        if (c.reason == ContainerCheck::Ok) {
            EXPECT_EQ(result.version, 144) << c.name;
            EXPECT_EQ(result.build, 2808) << c.name;
        }
    }
    const Bytes small = MakeContainer(image, 0x20, kHeaderBytes - 1, "");
    EXPECT_EQ(CheckContainer(small.data(), static_cast<uint32_t>(small.size())).image.reason,
              ImageCheck::Truncated);
}

} // namespace
