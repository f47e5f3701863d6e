// The desktop services of the Windows backend: this program's own resources (WindowsTest.rc), the
// temporary folder with private folders and new files, the elevated launcher and window activation.
#include "platform/windows/WindowsDesktop.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

// The contract's member of that name, not the system's macro.
#undef GetTempPath

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace Platform;

// A file of the source tree (the build passes the tree's path in the form Windows reads it).
std::vector<std::uint8_t> ReadFixture(const char* name) {
    std::ifstream in(std::string(VK_WINDOWS_PROJECT_DIR) + "/" + name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#define kFixtures "tests/platform/windows/fixtures/"

struct ResourceCase {
    const char* type;
    const char* name;
    const char* file; // the file compiled in; null: the resource is absent
};

class WindowsResources : public ::testing::TestWithParam<ResourceCase> {};

TEST_P(WindowsResources, FoundResourcesHoldTheirFilesBytes) {
    const ResourceCase& c = GetParam();
    Windows::CModuleResources resources;
    ResourceData data;
    data.size = 7777;
    const bool found = resources.Find(c.type, c.name, data);
    if (c.file == nullptr) {
        EXPECT_FALSE(found);
        EXPECT_EQ(data.size, 7777u);
        return;
    }
    ASSERT_TRUE(found);
    const std::vector<std::uint8_t> expected = ReadFixture(c.file);
    ASSERT_EQ(data.size, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data.data));
}

INSTANTIATE_TEST_SUITE_P(TestProgram, WindowsResources,
                         ::testing::Values(ResourceCase{"BIN", "#101", kFixtures "container.bin"},
                                           ResourceCase{"BIN", "#105", kFixtures "empty.bin"},
                                           ResourceCase{"XRC", "gui$._gui.xrc", kFixtures "layout.xrc"},
                                           ResourceCase{"XRC", "GUI$._GUI.XRC", kFixtures "layout.xrc"},
                                           ResourceCase{"ICON", "APPICON", "resources/appicon.png"},
                                           ResourceCase{"BIN", "#102", nullptr},
                                           ResourceCase{"XRC", "#101", nullptr},
                                           ResourceCase{"ICON", "OTHER", nullptr},
                                           ResourceCase{"", "#101", nullptr},
                                           ResourceCase{"BIN", "", nullptr}));

class WindowsTempFolder : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto it = created.rbegin(); it != created.rend(); ++it) {
            std::wstring path(it->begin(), it->end());
            if (!RemoveDirectoryW(path.c_str())) {
                DeleteFileW(path.c_str());
            }
        }
    }
    // A private folder in the temporary folder, or empty when this system cannot make one.
    std::string PrivateFolder() {
        std::string temp;
        EXPECT_TRUE(folders.GetTempPath(MAX_PATH, temp));
        std::string folder;
        if (!folders.CreatePrivateFolder(temp, folder)) {
            return {};
        }
        created.push_back(folder);
        return folder;
    }
    // Names in the temporary folder that start with the private folders' prefix.
    static std::size_t PrivateFolderCount() {
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((std::wstring(temp) + L"velmar-kesto4-*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            return 0;
        }
        std::size_t count = 0;
        do {
            ++count;
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return count;
    }

    Windows::CTempFolder folders;
    std::vector<std::string> created; // ASCII paths, removed in reverse order
};

std::wstring TextOfSid(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return {};
    }
    std::wstring copy = text;
    LocalFree(text);
    return copy;
}

// A folder is handed out only with an access list that is protected and names this user alone; where the
// system keeps no access lists of its own (Wine), no folder is made and none is left behind.
TEST_F(WindowsTempFolder, PrivateFolderIsOnlyForThisUserOrNotMadeAtAll) {
    const std::size_t before = PrivateFolderCount();
    const std::string first = PrivateFolder();
    RecordProperty("PrivateFolderMade", first.empty() ? "no" : "yes");
    if (first.empty()) {
        EXPECT_EQ(PrivateFolderCount(), before);
        return;
    }
    const std::string second = PrivateFolder();
    EXPECT_NE(first, second);
    EXPECT_EQ(first.back(), '\\');
    const std::wstring path(first.begin(), first.end());
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &acl, nullptr, &descriptor),
              ERROR_SUCCESS);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl->AceCount, 1u);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    std::uint8_t user[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof(user), &size));
    CloseHandle(token);
    EXPECT_EQ(TextOfSid(const_cast<DWORD*>(&allowed->SidStart)),
              TextOfSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
    LocalFree(descriptor);
}

TEST_F(WindowsTempFolder, MissingParentGivesNoFolder) {
    std::string folder = "keep";
    EXPECT_FALSE(folders.CreatePrivateFolder("C:\\velmar-no-such-parent\\", folder));
    EXPECT_FALSE(folders.CreatePrivateFolder("C:\\no-separator-at-end", folder));
    EXPECT_EQ(folder, "keep");
}

TEST_F(WindowsTempFolder, NewFileIsWrittenOnceAndNeverThroughAnExistingName) {
    // Written into a folder of the test's own, so that the rule is tested also where no private folder
    // can be made.
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::wstring wideFolder =
        std::wstring(temp) + L"velmar-kesto4-write-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(wideFolder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string folder = std::string(wideFolder.begin(), wideFolder.end()) + "\\";
    created.push_back(folder);
    const std::string path = folder + "installer.exe";
    const std::vector<std::uint8_t> data = {'M', 'Z', 0, 1, 2, 3};
    ASSERT_TRUE(folders.WriteNewFile(path, data.data(), data.size()));
    created.push_back(path);
    const std::vector<std::uint8_t> other = {'X'};
    EXPECT_FALSE(folders.WriteNewFile(path, other.data(), other.size()));
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> read((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    EXPECT_EQ(read, data);
    EXPECT_FALSE(folders.WriteNewFile(folder + "missing\\file.exe", data.data(), data.size()));
    EXPECT_FALSE(folders.WriteNewFile("", data.data(), data.size()));
}

// A program that is missing is not tried here: the shell then shows its own error box, which waits for
// the user, before the launch reports the failure.
TEST(WindowsLauncher, ProgramThatIsNoPathStartsNothing) {
    Windows::CLauncher launcher;
    const CProcessHandle process = launcher.LaunchElevated("", "C:\\");
    EXPECT_FALSE(process.valid());
    EXPECT_EQ(launcher.LastLaunchError(), static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(launcher.LaunchElevated("setup\xff.exe", "C:\\").valid());
    launcher.WaitForExit(process);
}

TEST(WindowsLauncher, ElevatedLaunchRunsAndIsWaitedFor) {
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    std::wstring wide = std::wstring(system) + L"\\hostname.exe";
    const std::string program(wide.begin(), wide.end());
    Windows::CLauncher launcher;
    const CProcessHandle process = launcher.LaunchElevated(program, "C:\\");
    RecordProperty("LaunchError", std::to_string(launcher.LastLaunchError()));
    ASSERT_TRUE(process.valid()) << "ShellExecuteExW runas failed with " << launcher.LastLaunchError();
    launcher.WaitForExit(process);
    // The handle is released: waiting again returns at once.
    launcher.WaitForExit(process);
}

TEST(WindowsWindowActivation, UnknownWindowIsRefused) {
    Windows::CWindowActivation activation;
    EXPECT_FALSE(activation.BringToFront(nullptr));
    EXPECT_FALSE(activation.BringToFront(reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x7ffe))));
}

} // namespace
