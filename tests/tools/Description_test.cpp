/*
 * Turns container descriptions, given as strings or read from files, into plans and checks the
 * plans field by field. Malformed text must raise XDescriptionError with the right line number and
 * message. The last tests go the whole way: they parse a description file, build the container and
 * read it back with the Tarn::BinFile classes. For the default container the result is also
 * compared with the file made by the build.
 */
#include <containerbuilder/ContainerPlan.h>
#include <containerbuilder/Description.h>

#include <tarn/BinFile.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace ContainerBuilder;
namespace BF = Tarn::BinFile;

// The environment variable takes precedence over the directory compiled in, so the tests can run
// against fixtures that have been moved.
std::string Fixtures() {
    const char* root = std::getenv("KESTO_FIXTURES");
    return root != nullptr ? root : VK_FIXTURES_DIR;
}

// The base directory is where a section's "file" key looks for its content; it matters only to
// texts that use that key.
ContainerPlan ParseText(const std::string& text, const std::string& baseDir = "") {
    std::istringstream in(text);
    return ParseDescription(in, baseDir);
}

// The base directory is the path up to its last '/', so files named in a description are found
// beside it. The path must contain a '/'. EXPECT is used because ASSERT cannot return from a
// function with a result.
ContainerPlan ParseFile(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    return ParseDescription(in, path.substr(0, path.rfind('/')));
}

TEST(Description, ReadsEveryKeyAndTheDefaults) {
    const ContainerPlan plan =
        ParseText("# comment line\n"
                  "container size 0x10000   # trailing comment\n"
                  "\n"
                  "image version 144 build 2808 format 2 reserved 7 offset 0x40 size 5000\n"
                  "section tag SRAM address 0x80000000 size 64 fill 0xA5 offset 0x300\n"
                  "section tag CODE address 3221225472 size 9000 compressed 1000 "
                  "checksum 0xDEADBEEF random 42\n"
                  "image version 038 build 0x58\n"
                  "section tag ARM0 address 0xFFFF0020 size 16\n");
    EXPECT_EQ(plan.size, 0x10000u);
    ASSERT_EQ(plan.images.size(), 2u);
    const ImagePlan& first = plan.images[0];
    EXPECT_EQ(first.version, 144);
    EXPECT_EQ(first.build, 2808);
    EXPECT_EQ(first.format, 2);
    EXPECT_EQ(first.reservedByte, 7);
    EXPECT_EQ(first.offset, 0x40u);
    EXPECT_EQ(first.size, 5000u);
    ASSERT_EQ(first.sections.size(), 2u);
    EXPECT_EQ(first.sections[0].tag, MakeTag("SRAM"));
    EXPECT_EQ(first.sections[0].dataOffset, 0x300u);
    EXPECT_EQ(first.sections[0].content.kind, Content::Kind::Fill);
    EXPECT_EQ(first.sections[0].content.fill, 0xA5);
    // The text gives this address in decimal, as 3221225472; decimal and 0x numbers are both
    // accepted.
    EXPECT_EQ(first.sections[1].address, 0xC0000000u);
    EXPECT_EQ(first.sections[1].size, 9000u);
    EXPECT_EQ(first.sections[1].compressedSize, 1000u);
    EXPECT_EQ(first.sections[1].checksum, 0xDEADBEEFu);
    EXPECT_EQ(first.sections[1].content.kind, Content::Kind::Random);
    EXPECT_EQ(first.sections[1].content.seed, 42u);

    const ImagePlan& second = plan.images[1];
    EXPECT_EQ(second.version, 38); // a leading zero is not octal
    EXPECT_EQ(second.build, 88);
    EXPECT_EQ(second.format, 1);
    EXPECT_EQ(second.reservedByte, 0);
    // Offsets, sizes and checksums that are not given stay unset instead of becoming 0, which
    // leaves the choice to the builder. Content that is not given becomes random with seed 0.
    EXPECT_FALSE(second.offset);
    EXPECT_FALSE(second.size);
    EXPECT_FALSE(second.sections[0].dataOffset);
    EXPECT_FALSE(second.sections[0].checksum);
    EXPECT_EQ(second.sections[0].compressedSize, 0u);
    EXPECT_EQ(second.sections[0].content.kind, Content::Kind::Random);
    EXPECT_EQ(second.sections[0].content.seed, 0u);
}

// The message is only a part of the expected text. A missing "image" line is noticed at the end of
// the input, so its line number is that of the last line read, or 0 for empty text.
struct ErrorCase {
    const char* text;
    int line;
    const char* message;
};

TEST(Description, ReportsTheLineAndTheFault) {
    const ErrorCase cases[] = {
        {"", 0, "no \"image\" line"},
        {"# only a comment\n", 1, "no \"image\" line"},
        {"imagine version 1\n", 1, "unknown line kind \"imagine\""},
        {"image version 1\n", 1, "\"build\" is missing"},
        {"image version 1 build 2 colour red\n", 1, "unknown key \"colour\""},
        {"image version 1 build\n", 1, "key \"build\" has no value"},
        {"image version 1 build 2 build 3\n", 1, "given twice"},
        {"image version 65536 build 2\n", 1, "\"version\" needs a number from 0 to 65535"},
        {"image version -1 build 2\n", 1, "\"version\" needs a number"},
        {"image version 1x build 2\n", 1, "\"version\" needs a number"},
        {"image version 0x build 2\n", 1, "\"version\" needs a number"},
        {"image version 0x+1 build 2\n", 1, "\"version\" needs a number"},
        {"image version 1 build 2 format 256\n", 1, "\"format\" needs a number from 0 to 255"},
        {"container size 0x100000000\nimage version 1 build 2\n", 1, "\"size\" needs a number"},
        {"container\ncontainer\n", 2, "\"container\" given twice"},
        {"section tag CODE address 0 size 1\n", 1, "\"section\" before any \"image\""},
        {"image version 1 build 2\nsection address 0 size 1\n", 2, "\"tag\" is missing"},
        {"image version 1 build 2\nsection tag CODES address 0 size 1\n", 2, "not 4 characters long"},
        {"image version 1 build 2\nsection tag CODE size 1\n", 2, "\"address\" is missing"},
        {"image version 1 build 2\nsection tag CODE address 0\n", 2, "\"size\" is missing"},
        {"image version 1 build 2\nsection tag CODE address 0 size 1 compressed 0\n", 2, "at least 1"},
        {"image version 1 build 2\nsection tag CODE address 0 size 1 random 1 fill 2\n", 2, "at most one of"},
        {"image version 1 build 2\nsection tag CODE address 0 file does-not-exist.bin\n", 2, "cannot open"},
        {"image version 1 build 2\nimage version 1 build 2\nimage version 1 build 2\nimage version 1 build "
         "2\n"
         "image version 1 build 2\n",
         5, "more than 4 images"},
    };
    for (const ErrorCase& c : cases) {
        try {
            ParseText(c.text, Fixtures());
            // Reached only when parsing returns without throwing. An exception of another type is
            // not caught below and fails the test as well.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const XDescriptionError& e) {
            EXPECT_EQ(e.GetLine(), c.line) << c.text;
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.text << " -> " << e.what();
        }
    }
}

TEST(Description, SeventeenSectionsAreRefused) {
    std::string text = "image version 1 build 2\n";
    for (int i = 0; i < 17; ++i) {
        text += "section tag CODE address 0 size 1\n";
    }
    EXPECT_THROW(ParseText(text), XDescriptionError);
}

// The file arm0.bin is 32 bytes long. Without a size the section takes that length. With
// "compressed" the file holds the stored form, so its length must equal the compressed size, 32,
// while size may be 100.
TEST(Description, FileContentTakesItsLengthAndMustMatchGivenSizes) {
    const std::string base = Fixtures() + "/container";
    const ContainerPlan plan = ParseText("image version 1 build 2\n"
                                         "section tag ARM0 address 0 file arm0.bin\n"
                                         "section tag CODE address 0 size 100 compressed 32 file arm0.bin\n",
                                         base);
    ASSERT_EQ(plan.images[0].sections.size(), 2u);
    EXPECT_EQ(plan.images[0].sections[0].size, 32u);
    EXPECT_EQ(plan.images[0].sections[0].content.kind, Content::Kind::Bytes);
    EXPECT_EQ(plan.images[0].sections[0].content.bytes.size(), 32u);
    EXPECT_EQ(plan.images[0].sections[1].size, 100u);

    // Both texts miss the file's length by one: 31 against size, then 33 against the compressed
    // size.
    EXPECT_THROW(
        ParseText("image version 1 build 2\nsection tag ARM0 address 0 size 31 file arm0.bin\n", base),
        XDescriptionError);
    EXPECT_THROW(
        ParseText("image version 1 build 2\nsection tag ARM0 address 0 size 9 compressed 33 file arm0.bin\n",
                  base),
        XDescriptionError);
}

TEST(Description, SmallFixtureBuildsAValidContainer) {
    const ContainerPlan plan = ParseFile(Fixtures() + "/container/small.desc");
    const std::vector<uint8_t> container = BuildContainer(plan);
    const BF::ContainerCheckResult result =
        BF::CheckContainer(container.data(), static_cast<uint32_t>(container.size()));
    EXPECT_EQ(result.reason, BF::ContainerCheck::Ok) << BF::Describe(result);
    EXPECT_EQ(result.version, 144);
    EXPECT_EQ(result.build, 2808);
    // The ARM0 bytes come from the file, in place.
    BF::CabDirectory directory;
    directory.Parse(container.data(), static_cast<uint32_t>(container.size()));
    BF::BinFileHeader header;
    header.Parse(directory.GetImage(0), directory.GetSize(0));
    const BF::BinSection arm0 = header.GetSection(2);
    // The data offset counts from the start of the image, which is where GetData() points. The
    // length is passed explicitly, so the comparison covers all 32 bytes and does not end at a
    // zero byte.
    const std::string text(reinterpret_cast<const char*>(header.GetData()) + arm0.dataOffset, arm0.size);
    EXPECT_EQ(text, "Kesto4 ARM0 vector table bytes.\n");
}

struct ShippedSection {
    const char* tag;
    uint32_t dataOffset;
    uint32_t size;
    uint32_t address;
    uint32_t compressedSize;
};

// The expected numbers follow from packing the parts without gaps. In image 0, CODE starts at 724
// + 64640 = 65364 (0xFF54) and ARM0 at 65364 + 3456546 = 3521910 (0x35BD76); 748 more bytes give
// the image size, 3522658. Adding the 32-byte directory gives 0x35C082 for image 1, and its 450788
// bytes end the container at 3973478. A change to any stored size moves everything after it.
TEST(Description, DefaultContainerHasTheShippedLayout) {
    const ContainerPlan plan = ParseFile(VK_OS_CONTAINER_DESC);
    const std::vector<uint8_t> container = BuildContainer(plan);
    ASSERT_EQ(container.size(), 3973478u);
    const BF::ContainerCheckResult result =
        BF::CheckContainer(container.data(), static_cast<uint32_t>(container.size()));
    EXPECT_EQ(result.reason, BF::ContainerCheck::Ok) << BF::Describe(result);
    EXPECT_EQ(result.version, 144);
    EXPECT_EQ(result.build, 2808);

    BF::CabDirectory directory;
    directory.Parse(container.data(), static_cast<uint32_t>(container.size()));
    EXPECT_EQ(directory.GetOffset(0), 0x20u);
    EXPECT_EQ(directory.GetSize(0), 3522658u);
    EXPECT_EQ(directory.GetOffset(1), 0x35C082u);
    EXPECT_EQ(directory.GetSize(1), 450788u);
    EXPECT_FALSE(directory.IsPresent(2));
    EXPECT_FALSE(directory.IsPresent(3));

    BF::BinFileHeader header;
    header.Parse(directory.GetImage(0), directory.GetSize(0));
    EXPECT_EQ(header.GetFormat(), 1);
    // Stops the test here on a wrong count, since the loop below reads sections 0 to 2.
    ASSERT_EQ(header.GetSectionCount(), 3);
    const ShippedSection shipped[] = {{"SRAM", 0x2D4, 64640, 0x80000000, 0},
                                      {"CODE", 0xFF54, 5355456, 0xC0000000, 3456546},
                                      {"ARM0", 0x35BD76, 748, 0xFFFF0020, 0}};
    for (uint32_t i = 0; i < 3; ++i) {
        const BF::BinSection s = header.GetSection(i);
        EXPECT_EQ(s.GetTagText(), shipped[i].tag);
        EXPECT_EQ(s.dataOffset, shipped[i].dataOffset) << i;
        EXPECT_EQ(s.size, shipped[i].size) << i;
        EXPECT_EQ(s.address, shipped[i].address) << i;
        EXPECT_EQ(s.compressedSize, shipped[i].compressedSize) << i;
    }

    header.Parse(directory.GetImage(1), directory.GetSize(1));
    EXPECT_EQ(header.Check().reason, BF::ImageCheck::Ok);
    EXPECT_EQ(header.GetVersion(), 38);
    EXPECT_EQ(header.GetBuild(), 88);
    ASSERT_EQ(header.GetSectionCount(), 3);
    // Image 1 has the same tags in the same order, but its sizes differ, so only the tags are
    // compared.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(header.GetSection(i).GetTagText(), shipped[i].tag);
    }

    // The container generated at build time is this very one.
    std::ifstream in(VK_OS_CONTAINER, std::ios::binary);
    ASSERT_TRUE(in) << VK_OS_CONTAINER;
    // The extra parentheses keep this from being parsed as a function declaration. The stream
    // buffer iterators pass on every byte, white space included.
    const std::vector<uint8_t> generated((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    EXPECT_TRUE(generated == container);
}

} // namespace
