#pragma once
// A folder of its own for each test, removed afterwards, and whole-file reads.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>

class CScratchFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh name that no other test program takes; create_directory returns false for an existing one.
        std::random_device random;
        for (int attempt = 0; attempt < kAttempts && root_.empty(); ++attempt) {
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path() / ("vk-app-" + std::to_string(random()));
            std::error_code code;
            if (std::filesystem::create_directory(candidate, code)) {
                root_ = candidate;
            }
        }
        ASSERT_FALSE(root_.empty()) << "no scratch folder could be made";
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root_.empty()) {
            std::filesystem::remove_all(root_, ignored);
        }
    }

    static std::string Read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path root_;

private:
    static constexpr int kAttempts = 100;
};
