// What the build compiles into the program: each resource is the file it was made from.
#include "ProgramResources.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
    // Binary mode keeps line endings and control bytes as they are, which the byte-for-byte
    // comparison needs. A file that cannot be opened is reported with its path and yields an empty
    // string.
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << path;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string Resource(const char* type, const std::string& name) {
    const Platform::ResourceList& list = ProgramResources();
    for (std::size_t i = 0; i < list.count; ++i) {
        // The type is turned into a std::string because comparing two char pointers would compare
        // addresses.
        if (type == std::string(list.entries[i].type) && name == list.entries[i].name) {
            // Built from pointer and size, so zero bytes inside a PNG do not cut the data short.
            return std::string(reinterpret_cast<const char*>(list.entries[i].data), list.entries[i].size);
        }
    }
    ADD_FAILURE() << "no resource " << type << " " << name;
    return {};
}

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The cast stops a byte of 0x80 or more from being sign-extended. For example 00 00 01 F3
        // gives 0x1F3, which is 499. A position past the end makes at() throw.
        value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
    }
    return value;
}

TEST(ProgramResourcesTest, EachResourceIsItsSourceFile) {
    const struct {
        const char* type;
        std::string name;
        std::string file;
    } cases[] = {
        {"BIN", "#101", VK_OS_CONTAINER_FILE},
        {"BIN", "#105", VK_DRIVER_INSTALLER_SCRIPT},
        {"ICON", "APPICON", VK_SOURCE_DIR "/resources/appicon.png"},
        {"XRC", "gui$._gui.xrc", VK_SOURCE_DIR "/src/gui/_gui.xrc"},
        {"XRC", "gui$logo.png", VK_SOURCE_DIR "/resources/logo.png"},
        {"XRC", "gui$logo_2x.png", VK_LOGO_2X_FILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = ReadFile(c.file);
        ASSERT_FALSE(expected.empty());
        // Compared inside EXPECT_TRUE, so a mismatch does not print both binary files into the
        // log.
        EXPECT_TRUE(Resource(c.type, c.name) == expected);
    }
}

TEST(ProgramResourcesTest, LogoIsA499By111PngWithAlphaAndTwiceThatAtTwiceTheScale) {
    const struct {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
    } cases[] = {{"gui$logo.png", 499, 111}, {"gui$logo_2x.png", 998, 222}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logo = Resource("XRC", c.name);
        // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13 and
        // checksum 4. Past these 33 bytes the fixed offsets below are all in range.
        ASSERT_GT(logo.size(), 33u);
        EXPECT_EQ(logo.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(logo.substr(12, 4), "IHDR");
        EXPECT_EQ(BigEndian32(logo, 16), c.width);
        EXPECT_EQ(BigEndian32(logo, 20), c.height);
        EXPECT_EQ(static_cast<int>(logo[24]), 8); // bits per channel
        EXPECT_EQ(static_cast<int>(logo[25]), 6); // colour with alpha
    }
}

TEST(ProgramResourcesTest, LayoutShowsTheOSVersionOnThisPlatform) {
    const std::string layout = Resource("XRC", "gui$._gui.xrc");
    EXPECT_NE(layout.find("<resource version=\"2.3.0.1\""), std::string::npos);
    EXPECT_NE(layout.find("<object class=\"sizeritem\" platform=\"unix\">"), std::string::npos);
    EXPECT_NE(layout.find("subclass=\"myXRCPanel\""), std::string::npos);
}

} // namespace
