#pragma once
// The base of the tests that start the tool's program as a user does: one virtual display for the suite
// (where the tests have none), and for each test a folder of its own, with the private runtime folder the
// system gives every user inside it.
#include "VirtualDisplay.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace ToolTest {

class CToolProgramTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_display = new GuiTest::CVirtualDisplay();
        std::string error;
        if (!s_display->StartIfNeeded(error)) {
            s_displayError = error;
        }
    }
    static void TearDownTestSuite() {
        delete s_display;
        s_display = nullptr;
        s_displayError.clear();
    }

    // pattern: the test's folder, ending in XXXXXX.
    explicit CToolProgramTest(std::string pattern) : m_pattern(std::move(pattern)) {}

    void SetUp() override {
        ASSERT_TRUE(s_displayError.empty()) << s_displayError;
        ASSERT_NE(mkdtemp(m_pattern.data()), nullptr);
        m_root = m_pattern;
        m_runtime = m_root + "/runtime";
        ASSERT_EQ(mkdir(m_runtime.c_str(), S_IRWXU), 0);
    }

    void TearDown() override {
        std::error_code failed;
        std::filesystem::remove_all(m_root, failed);
        EXPECT_FALSE(failed) << m_root << ": " << failed.message();
    }

    std::string m_root;
    std::string m_runtime;

private:
    inline static GuiTest::CVirtualDisplay* s_display = nullptr;
    inline static std::string s_displayError;
    std::string m_pattern;
};

} // namespace ToolTest
