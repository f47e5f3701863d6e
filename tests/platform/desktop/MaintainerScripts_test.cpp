// The package's configure step in a scratch root: it records the driver package in the driver store only
// where no copy of it is there, and a copy is the package's only by its bytes. An entry that is already
// right is never written again (the tool may be reading it), and one that merely bears the name is
// neither taken for the package's copy nor overwritten.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The file's identity: a copy renamed into its place is a new file even with the same bytes.
ino_t Inode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class MaintainerScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("vk-maintainer-" + std::to_string(random()));
        ASSERT_TRUE(fs::create_directory(root_));
        inf_ = ReadFile(VK_SOURCE_DIR "/resources/driver/orvanewinusb.inf");
        ASSERT_FALSE(inf_.empty());
        WriteFile(root_ / "usr/share/velmar-kesto4-update/driver/orvanewinusb.inf", inf_);
        WriteFile(root_ / "usr/lib/udev/rules.d/70-velmar-kesto4.rules",
                  ReadFile(VK_SOURCE_DIR "/resources/driver/70-velmar-kesto4.rules"));
        store_ = root_ / "var/lib/velmar-drivers/inf";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    int Configure() {
        const std::string command =
            "DPKG_ROOT='" + root_.string() + "' sh '" VK_POSTINST_SCRIPT "' configure >/dev/null 2>&1";
        return std::system(command.c_str());
    }
    std::vector<std::string> StoreEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(store_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    fs::path store_;
    std::string inf_;
};

TEST_F(MaintainerScriptsTest, AnEntryThatIsAlreadyRightIsNeverWrittenAgain) {
    struct Case {
        const char* what;
        bool packageWroteIt; // false: the tool's carried installer made it before the package came
    };
    for (const Case c : {Case{"the package's own entry, configured again", true},
                         Case{"the installer's identical entry", false}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "var");
        if (c.packageWroteIt) {
            ASSERT_EQ(Configure(), 0);
        } else {
            WriteFile(store_ / "oem0.inf", inf_);
            WriteFile(store_ / "oem0.origin", "orvanewinusb.inf\n");
        }
        const ino_t inf = Inode(store_ / "oem0.inf");
        const ino_t origin = Inode(store_ / "oem0.origin");
        ASSERT_NE(inf, 0u);

        ASSERT_EQ(Configure(), 0);
        EXPECT_EQ(StoreEntries(), (std::vector<std::string>{"oem0.inf", "oem0.origin"}));
        EXPECT_EQ(Inode(store_ / "oem0.inf"), inf) << "the entry was written again";
        EXPECT_EQ(Inode(store_ / "oem0.origin"), origin) << "the entry's origin was written again";
        EXPECT_EQ(ReadFile(store_ / "oem0.inf"), inf_);
    }
}

TEST_F(MaintainerScriptsTest, AnEntryWithTheNameButOtherBytesIsNotThePackagesCopy) {
    WriteFile(store_ / "oem0.inf", "an older driver package of the same name\r\n");
    WriteFile(store_ / "oem0.origin", "orvanewinusb.inf\n");
    ASSERT_EQ(Configure(), 0);
    EXPECT_EQ(StoreEntries(),
              (std::vector<std::string>{"oem0.inf", "oem0.origin", "oem1.inf", "oem1.origin"}));
    EXPECT_EQ(ReadFile(store_ / "oem0.inf"), "an older driver package of the same name\r\n");
    EXPECT_EQ(ReadFile(store_ / "oem1.inf"), inf_);
    EXPECT_EQ(ReadFile(store_ / "oem1.origin"), "orvanewinusb.inf\n");
}

} // namespace
