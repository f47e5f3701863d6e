// Files the user names for the program to read, and the folders on the way to a file an elevated run
// writes, on Windows' own services: what stands at the path is checked through the open handle.
#include "platform/InputFile.h"
#include "platform/windows/WindowsFolders.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

class WindowsInputFile : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        m_folder = std::wstring(temp) + L"vk-input-file-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(m_folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override {
        for (const std::wstring& file : m_files) {
            DeleteFileW(file.c_str());
        }
        RemoveDirectoryW((m_folder + L"\\folder").c_str());
        RemoveDirectoryW(m_folder.c_str());
    }
    // A file of size bytes (written as zeros only up to written; the rest is left to the file system).
    std::string MakeFile(const std::wstring& name, std::uint64_t size, const std::string& written) {
        const std::wstring path = m_folder + L"\\" + name;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        WriteFile(file, written.data(), static_cast<DWORD>(written.size()), &done, nullptr);
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(size);
        SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
        CloseHandle(file);
        m_files.push_back(path);
        return Narrow(path);
    }
    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

    std::wstring m_folder;
    std::vector<std::wstring> m_files;
};

TEST_F(WindowsInputFile, OnlyARegularFileWithinTheLimitIsRead) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    const std::string small = MakeFile(L"small.bin", 5, "hello");
    EXPECT_EQ(Platform::ReadInputFile(small, 5, bytes, error), Platform::InputFileStatus::Read) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");

    const std::string large = MakeFile(L"large.bin", 6, "");
    EXPECT_EQ(Platform::ReadInputFile(large, 5, bytes, error), Platform::InputFileStatus::TooLarge);
    EXPECT_EQ(error, large + " is 6 bytes, larger than the 5 bytes any container can be");
    EXPECT_TRUE(bytes.empty());

    ASSERT_TRUE(CreateDirectoryW((m_folder + L"\\folder").c_str(), nullptr));
    const std::string folder = Narrow(m_folder + L"\\folder");
    EXPECT_EQ(Platform::ReadInputFile(folder, 5, bytes, error), Platform::InputFileStatus::NotAFile);
    EXPECT_EQ(error, folder + " is a folder, not a file");

    // A device is opened as a file name on Windows: it is refused through the open handle.
    EXPECT_EQ(Platform::ReadInputFile("NUL", 5, bytes, error), Platform::InputFileStatus::NotAFile) << error;

    EXPECT_EQ(Platform::ReadInputFile(Narrow(m_folder + L"\\missing.bin"), 5, bytes, error),
              Platform::InputFileStatus::CannotOpen);
}

// The attack of a user on an elevated run: a folder on the way to the log made a link to a folder of
// the administrator's choosing.
TEST(WindowsFolders, AReparsePointOnTheWayIsFound) {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::wstring base = std::wstring(temp) + L"vk-reparse-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring target = base + L"-target";
    const std::wstring link = base + L"-link";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    std::wstring where;
    EXPECT_FALSE(Platform::Windows::FindReparsePoint(target + L"\\velmar-kesto4-update", where));
    const bool linked = CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
    const DWORD linkError = GetLastError();
    // Wine makes the link a link of the host's file system, which it does not show as a reparse point.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (linked && !wine) {
        EXPECT_TRUE(Platform::Windows::FindReparsePoint(link + L"\\velmar-kesto4-update\\logs", where));
        EXPECT_EQ(where, link);
    }
    if (linked) {
        RemoveDirectoryW(link.c_str());
    }
    RemoveDirectoryW(target.c_str());
    if (!linked) {
        GTEST_SKIP() << "this system makes no directory link for this user (error " << linkError << ")";
    }
    if (wine) {
        GTEST_SKIP() << "Wine shows no link as a reparse point";
    }
}

} // namespace
