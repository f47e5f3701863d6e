/*
 * Holds the container builder and the Tarn::BinFile reader against each other. Many tests start
 * from TwoImages(), change a field or two and pass the plan to BuildContainer, with a list of
 * faults where damage is wanted. The bytes then go through CabDirectory to find an image and
 * BinFileHeader to look inside it, or through Check for a verdict on the container. Other tests
 * cover the parsing of fault names and the plans that the builder must refuse with XBuildError.
 */
#include <containerbuilder/ContainerPlan.h>
#include <containerbuilder/Random.h>

#include <tarn/BinFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace ContainerBuilder;
namespace BF = Tarn::BinFile;

// Leaves dataOffset and checksum unset, so the builder chooses both. A compressedSize of 0 means
// the data is stored as it is and takes size bytes; otherwise compressedSize bytes are stored.
SectionPlan Section(const char* tag, uint32_t address, uint32_t size, uint32_t compressedSize,
                    uint64_t seed) {
    SectionPlan s;
    s.tag = MakeTag(tag);
    s.address = address;
    s.size = size;
    s.compressedSize = compressedSize;
    s.content = Content::Random(seed);
    return s;
}

// The sections store 200, 1500 and 40 bytes; CODE alone is compressed, from 5000. The order
// matters, because the fault tests name sections by number and rely on CODE being 1 and ARM0 being
// 2.
ImagePlan Image(uint16_t version, uint16_t build, uint64_t seed) {
    ImagePlan image;
    image.version = version;
    image.build = build;
    image.sections = {Section("SRAM", 0x80000000, 200, 0, seed),
                      Section("CODE", 0xC0000000, 5000, 1500, seed + 1),
                      Section("ARM0", 0xFFFF0020, 40, 0, seed + 2)};
    return image;
}

// Seeds 1 to 3 and 11 to 13 are used, so no two sections share one. Nothing is placed by hand:
// each image takes 724 + 200 + 1500 + 40 = 2464 bytes, the container 32 + 2 * 2464 = 4960.
ContainerPlan TwoImages() {
    ContainerPlan plan;
    plan.images = {Image(144, 2808, 1), Image(38, 88, 11)};
    return plan;
}

// The result holds a verdict on the directory and one on image 0, with that image's version and
// build. Faults inside image 1 do not change it.
BF::ContainerCheckResult Check(const std::vector<uint8_t>& container) {
    return BF::CheckContainer(container.data(), static_cast<uint32_t>(container.size()));
}

TEST(ContainerBuilder, LaysImagesAndSectionsOutBackToBack) {
    const std::vector<uint8_t> container = BuildContainer(TwoImages());
    // CODE counts with its 1500 stored bytes, not with its size of 5000.
    const uint32_t imageSize = BF::kHeaderBytes + 200 + 1500 + 40;
    ASSERT_EQ(container.size(), BF::kDirectoryBytes + 2 * imageSize);

    BF::CabDirectory directory;
    directory.Parse(container.data(), static_cast<uint32_t>(container.size()));
    EXPECT_EQ(directory.GetOffset(0), 0x20u);
    EXPECT_EQ(directory.GetSize(0), imageSize);
    EXPECT_EQ(directory.GetOffset(1), 0x20u + imageSize);
    EXPECT_EQ(directory.GetSize(1), imageSize);
    EXPECT_EQ(directory.GetOffset(2), 0u);
    EXPECT_EQ(directory.GetSize(3), 0u);

    BF::BinFileHeader header;
    header.Parse(directory.GetImage(0), directory.GetSize(0));
    // Data offsets count from the start of the image, not of the container: 724 is the end of the
    // header, then come 924 and 2424.
    EXPECT_EQ(header.GetSection(0).dataOffset, 0x2D4u);
    EXPECT_EQ(header.GetSection(1).dataOffset, 0x2D4u + 200);
    EXPECT_EQ(header.GetSection(1).size, 5000u);
    EXPECT_EQ(header.GetSection(1).compressedSize, 1500u);
    EXPECT_EQ(header.GetSection(1).checksum, 0u);
    EXPECT_EQ(header.GetSection(2).dataOffset, 0x2D4u + 1700);
    EXPECT_EQ(header.GetSection(2).GetTagText(), "ARM0");
    EXPECT_EQ(header.GetReserved()[1], 0x64);
    // The builder sums on its own; the reader must agree with it.
    EXPECT_EQ(header.ComputeHeaderChecksum(), header.GetHeaderChecksum());

    const BF::ContainerCheckResult result = Check(container);
    EXPECT_EQ(result.reason, BF::ContainerCheck::Ok) << BF::Describe(result);
    EXPECT_EQ(result.version, 144);
    EXPECT_EQ(result.build, 2808);

    header.Parse(directory.GetImage(1), directory.GetSize(1));
    EXPECT_EQ(header.Check().reason, BF::ImageCheck::Ok);
    EXPECT_EQ(header.GetVersion(), 38);
    EXPECT_EQ(header.GetBuild(), 88);
}

TEST(ContainerBuilder, HonoursExplicitPlacesAndPadsGapsWithFF) {
    ContainerPlan plan;
    plan.images = {Image(100, 1, 5)};
    plan.images[0].offset = 0x40;
    plan.images[0].size = 4000;
    // CODE moves to 1024, 100 bytes past the end of SRAM at 924. ARM0 has no offset of its own and
    // follows at 1024 + 1500 = 2524.
    plan.images[0].sections[1].dataOffset = 0x400;
    plan.size = 5000;
    const std::vector<uint8_t> container = BuildContainer(plan);
    ASSERT_EQ(container.size(), 5000u);
    EXPECT_EQ(Check(container).reason, BF::ContainerCheck::Ok);
    BF::CabDirectory directory;
    directory.Parse(container.data(), 5000);
    EXPECT_EQ(directory.GetOffset(0), 0x40u);
    EXPECT_EQ(directory.GetSize(0), 4000u);
    const uint8_t* image = directory.GetImage(0);
    BF::BinFileHeader header;
    header.Parse(image, 4000);
    EXPECT_EQ(header.GetSection(1).dataOffset, 0x400u);
    EXPECT_EQ(header.GetSection(2).dataOffset, 0x400u + 1500);
    // Three gaps must hold the pad byte: 924 to 1023 within the image, 32 to 63 before it and 4064
    // to 4999 after it in the container.
    const uint32_t gap = 0x2D4 + 200;
    EXPECT_TRUE(std::all_of(image + gap, image + 0x400, [](uint8_t b) { return b == kPadByte; }));
    EXPECT_TRUE(std::all_of(container.begin() + 0x20, container.begin() + 0x40,
                            [](uint8_t b) { return b == kPadByte; }));
    EXPECT_TRUE(std::all_of(container.begin() + 0x40 + 4000, container.end(),
                            [](uint8_t b) { return b == kPadByte; }));
}

TEST(ContainerBuilder, RandomContentIsSplitMix64LittleEndian) {
    // Ten bytes take one whole 64-bit word and two bytes of the next, so the byte order and the
    // cut through a partial word are both covered.
    uint8_t bytes[10];
    FillRandom(0, bytes, sizeof bytes);
    // SplitMix64 from seed 0 starts with 0xE220A8397B1DCDAF, 0x6E789E6AA1B965F4.
    const uint8_t expected[10] = {0xAF, 0xCD, 0x1D, 0x7B, 0x39, 0xA8, 0x20, 0xE2, 0xF4, 0x65};
    EXPECT_TRUE(std::equal(bytes, bytes + 10, expected));

    ContainerPlan plan = TwoImages();
    EXPECT_EQ(BuildContainer(plan), BuildContainer(plan));
    plan.images[0].sections[0].content.seed = 99;
    EXPECT_NE(BuildContainer(plan), BuildContainer(TwoImages()));
}

// Compares the rebuilt bytes rather than the two plans. That last comparison is what covers
// reserved[5] and the fill content, which have no expectation of their own here.
TEST(ContainerBuilder, RoundTripRebuildsEveryByte) {
    ContainerPlan plan = TwoImages();
    plan.images[0].reservedByte = 0x33;
    plan.images[0].sections[1].checksum = 0xCAFEF00D;
    plan.images[0].sections[2].reserved[5] = 0x77;
    plan.images[1].sections[0].content = Content::Fill(0x5A);
    const std::vector<uint8_t> built = BuildContainer(plan);
    const ContainerPlan read = ReadPlan(built.data(), static_cast<uint32_t>(built.size()));
    ASSERT_EQ(read.images.size(), 2u);
    EXPECT_EQ(read.images[0].reservedByte, 0x33);
    EXPECT_EQ(read.images[0].sections[1].checksum, 0xCAFEF00Du);
    EXPECT_EQ(BuildContainer(read), built);
}

// One fault and the full verdict it must lead to. The index is compared with the directory entry
// when the reason is DirectoryInvalid and with the image's section otherwise; rows that concern
// neither hold 0.
struct FaultCase {
    const char* fault;
    BF::ContainerCheck reason;
    BF::DirectoryCheck directory;
    BF::ImageCheck image;
    uint32_t index; // entry or section concerned
};

const FaultCase kFaultCases[] = {
    {"header-checksum", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok,
     BF::ImageCheck::HeaderChecksum, 0},
    {"erased", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok, BF::ImageCheck::Erased, 0},
    {"format", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok, BF::ImageCheck::Format, 0},
    {"section-count", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok, BF::ImageCheck::SectionCount,
     0},
    {"no-code", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok, BF::ImageCheck::NoCodeSection, 0},
    {"two-code", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok,
     BF::ImageCheck::SeveralCodeSections, 0},
    {"two-code@0.2", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok,
     BF::ImageCheck::SeveralCodeSections, 0},
    {"code-address", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok, BF::ImageCheck::CodeAddress,
     0},
    {"bad-tag", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok, BF::ImageCheck::SectionTag, 0},
    {"bad-tag@0.2", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok, BF::ImageCheck::SectionTag, 2},
    {"section-checksum-low", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok,
     BF::ImageCheck::SectionChecksum, 0},
    {"section-checksum-low@0.1", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok,
     BF::ImageCheck::SectionChecksum, 1},
    {"section-checksum-high", BF::ContainerCheck::Ok, BF::DirectoryCheck::Ok, BF::ImageCheck::Ok, 0},
    {"section-checksum-high@0.1", BF::ContainerCheck::Ok, BF::DirectoryCheck::Ok, BF::ImageCheck::Ok, 0},
    {"section-data", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok,
     BF::ImageCheck::SectionChecksum, 0},
    {"section-data@0.1", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok,
     BF::ImageCheck::SectionChecksum, 1},
    {"section-beyond-image", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok,
     BF::ImageCheck::SectionBeyondImage, 0},
    {"section-beyond-image@0.2", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok,
     BF::ImageCheck::SectionBeyondImage, 2},
    {"no-entries", BF::ContainerCheck::DirectoryInvalid, BF::DirectoryCheck::NoImage, BF::ImageCheck::Ok, 0},
    {"overlapping-entries", BF::ContainerCheck::DirectoryInvalid, BF::DirectoryCheck::Overlap,
     BF::ImageCheck::Ok, 0},
    {"entry-beyond-end@1", BF::ContainerCheck::DirectoryInvalid, BF::DirectoryCheck::BeyondEnd,
     BF::ImageCheck::Ok, 1},
    {"truncated", BF::ContainerCheck::DirectoryInvalid, BF::DirectoryCheck::BeyondEnd, BF::ImageCheck::Ok, 1},
    {"image-offset-zero", BF::ContainerCheck::ImageMissing, BF::DirectoryCheck::Ok, BF::ImageCheck::Ok, 0},
    {"image-absent", BF::ContainerCheck::ImageMissing, BF::DirectoryCheck::Ok, BF::ImageCheck::Ok, 0},
    {"image-too-small", BF::ContainerCheck::ImageInvalid, BF::DirectoryCheck::Ok, BF::ImageCheck::Truncated,
     0},
};

TEST(ContainerBuilder, EachFaultIsRejectedWithItsReason) {
    const std::vector<uint8_t> good = BuildContainer(TwoImages());
    // The undamaged container has to pass first, or a rejection below would say nothing about the
    // fault.
    ASSERT_EQ(Check(good).reason, BF::ContainerCheck::Ok);
    for (const FaultCase& c : kFaultCases) {
        const std::optional<Fault> fault = ParseFault(c.fault);
        ASSERT_TRUE(fault) << c.fault;
        const std::vector<uint8_t> broken = BuildContainer(TwoImages(), {*fault});
        const BF::ContainerCheckResult result = Check(broken);
        EXPECT_EQ(result.reason, c.reason) << c.fault << ": " << BF::Describe(result);
        EXPECT_EQ(result.directory.reason, c.directory) << c.fault;
        EXPECT_EQ(result.image.reason, c.image) << c.fault;
        if (c.reason == BF::ContainerCheck::DirectoryInvalid) {
            EXPECT_EQ(result.directory.entry, c.index) << c.fault;
        } else {
            EXPECT_EQ(result.image.section, c.index) << c.fault;
        }
        if (c.reason != BF::ContainerCheck::Ok) {
            EXPECT_NE(broken, good) << c.fault;
        }
    }
}

// Check judges image 0 and so stays Ok, while image 1, parsed on its own, must show the fault.
// SectionChecksumHigh is not in the list: the image check accepts it, so the last expectation
// would fail.
TEST(ContainerBuilder, FaultsInImageOneLeaveTheCheckedImageAlone) {
    const FaultKind imageFaults[] = {FaultKind::HeaderChecksum,
                                     FaultKind::Erased,
                                     FaultKind::Format,
                                     FaultKind::SectionCount,
                                     FaultKind::NoCode,
                                     FaultKind::TwoCode,
                                     FaultKind::CodeAddress,
                                     FaultKind::BadTag,
                                     FaultKind::SectionChecksumLow,
                                     FaultKind::SectionData,
                                     FaultKind::SectionBeyondImage};
    for (FaultKind kind : imageFaults) {
        Fault fault;
        fault.kind = kind;
        fault.image = 1;
        const std::vector<uint8_t> broken = BuildContainer(TwoImages(), {fault});
        EXPECT_EQ(Check(broken).reason, BF::ContainerCheck::Ok) << FaultName(kind);
        BF::CabDirectory directory;
        directory.Parse(broken.data(), static_cast<uint32_t>(broken.size()));
        BF::BinFileHeader header;
        header.Parse(directory.GetImage(1), directory.GetSize(1));
        EXPECT_NE(header.Check().reason, BF::ImageCheck::Ok) << FaultName(kind);
    }
}

TEST(ContainerBuilder, FaultNamesRoundTrip) {
    for (FaultKind kind : AllFaultKinds()) {
        const std::optional<Fault> fault = ParseFault(std::string(FaultName(kind)) + "@3.15");
        ASSERT_TRUE(fault) << FaultName(kind);
        EXPECT_EQ(fault->kind, kind);
        EXPECT_EQ(fault->image, 3u);
        EXPECT_EQ(fault->section, 15u);
    }
    // Refused are an empty or unknown name, an '@' or a dot with no number after it, a third part
    // and a sign.
    for (const char* bad :
         {"", "nonsense", "format@", "format@x", "format@0.", "format@0.1.2", "format@-1"}) {
        EXPECT_FALSE(ParseFault(bad)) << bad;
    }
}

TEST(ContainerBuilder, RefusesWhatCannotBeLaidOut) {
    struct Case {
        const char* name;
        ContainerPlan plan;
        std::vector<Fault> faults;
    };
    std::vector<Case> cases;
    // Starts each case from a fresh TwoImages(), so no change carries over to the next. The change
    // is taken as auto because each lambda has its own type.
    auto add = [&cases](const char* name, auto change, std::vector<Fault> faults = {}) {
        Case c{name, TwoImages(), std::move(faults)};
        change(c.plan);
        cases.push_back(std::move(c));
    };
    add("five images", [](ContainerPlan& s) { s.images.resize(5, s.images[0]); });
    add("17 sections", [](ContainerPlan& s) { s.images[0].sections.resize(17, s.images[0].sections[0]); });
    // 0x2D3 is 723, the last byte of the header.
    add("section over the header", [](ContainerPlan& s) { s.images[0].sections[0].dataOffset = 0x2D3; });
    // SRAM fills bytes 724 to 923 of the image, so ARM0 would start on its last byte.
    add("overlapping sections", [](ContainerPlan& s) { s.images[0].sections[2].dataOffset = 0x2D4 + 199; });
    // One byte short of the 2464 that the header and the sections need.
    add("image size too small", [](ContainerPlan& s) { s.images[0].size = 724 + 200 + 1500 + 39; });
    add("container size too small", [](ContainerPlan& s) { s.size = 100; });
    add("image over the directory", [](ContainerPlan& s) { s.images[0].offset = 0x1F; });
    add("overlapping images", [](ContainerPlan& s) { s.images[1].offset = 0x20 + 100; });
    add("content of the wrong length", [](ContainerPlan& s) {
        s.images[0].sections[0].content = Content::Bytes(std::vector<uint8_t>(199));
    });
    // Images 0 and 1 exist, so 2 is the first index without one, as 3 is for the sections in the
    // next case.
    add("fault on a missing image", [](ContainerPlan&) {}, {Fault{FaultKind::Format, 2, std::nullopt}});
    add("fault on a missing section", [](ContainerPlan&) {}, {Fault{FaultKind::BadTag, 0, 3}});
    // Section 1 is CODE already, so the fault could not make a second one of it.
    add("two-code on CODE", [](ContainerPlan&) {}, {Fault{FaultKind::TwoCode, 0, 1}});
    // With CODE renamed to DATA, the fault has no CODE section left to act on.
    add("no-code without CODE", [](ContainerPlan& s) { s.images[0].sections[1].tag = MakeTag("DATA"); },
        {Fault{FaultKind::NoCode, 0, std::nullopt}});
    for (const Case& c : cases) {
        EXPECT_THROW(BuildContainer(c.plan, c.faults), XBuildError) << c.name;
    }
    EXPECT_THROW(MakeTag("COD"), XBuildError);
}

} // namespace
