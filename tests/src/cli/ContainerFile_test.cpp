// A container file is read byte for byte: on Windows a file read as text would lose the CR of each CR LF
// and end at the first ^Z, and the container would fail its checksums for no fault of its own.
#include "ScratchFolder.h"
#include "cli/ContainerFile.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class ContainerFileTest : public CScratchFolderTest {};

TEST_F(ContainerFileTest, EveryByteIsReadAsItStands) {
    std::vector<std::uint8_t> all;
    for (int value = 0; value < 256; ++value) {
        all.push_back(static_cast<std::uint8_t>(value));
    }
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"CR LF pairs", {'a', '\r', '\n', 'b', '\r', '\n'}},
        {"a lone CR at the end", {'a', '\n', '\r'}},
        {"^Z in the middle", {'a', 0x1A, 'b', 0x00, 'c'}},
        {"^Z first", {0x1A, '\r', '\n', 0xFF}},
        {"every byte value", all},
        {"empty", {}},
    };
    const std::string path = (root_ / "os.bin").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.bytes.data()),
                      static_cast<std::streamsize>(c.bytes.size()));
        }
        std::vector<std::uint8_t> read = {0x55};
        std::string error;
        ASSERT_EQ(Cli::ReadContainerFile(path, read, error), Cli::Exit::Done) << error;
        EXPECT_EQ(read, c.bytes);
    }
}

TEST_F(ContainerFileTest, AMissingFileSaysWhichAndWhy) {
    const std::string path = (root_ / "missing.bin").string();
    std::vector<std::uint8_t> read;
    std::string error;
    EXPECT_EQ(Cli::ReadContainerFile(path, read, error), Cli::Exit::Usage);
    EXPECT_EQ(error.rfind("cannot open " + path + ": ", 0), 0u) << error;
}

} // namespace
