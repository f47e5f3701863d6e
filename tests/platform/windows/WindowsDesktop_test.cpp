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
            folders.Release(*it);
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

std::wstring CurrentUserSidText() {
    HANDLE token = nullptr;
    std::uint8_t user[256];
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    const BOOL read = GetTokenInformation(token, TokenUser, user, sizeof(user), &size);
    CloseHandle(token);
    return read ? TextOfSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid) : std::wstring();
}

// The allowing entries of an access list, as SID texts, each with full access inherited by files and
// folders inside; empty when the list holds anything else.
std::vector<std::wstring> FullAccessSids(PACL acl) {
    std::vector<std::wstring> sids;
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace)) {
            return {};
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || allowed->Mask != FILE_ALL_ACCESS ||
            (allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) !=
                (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) {
            return {};
        }
        sids.push_back(TextOfSid(const_cast<DWORD*>(&allowed->SidStart)));
    }
    return sids;
}

constexpr const wchar_t* kSystemSid = L"S-1-5-18";
constexpr const wchar_t* kAdministratorsSid = L"S-1-5-32-544";

// The access lists the folders are given, read back: the private folder's names this user, SYSTEM and
// the Administrators and nobody else; the installer's names SYSTEM and the Administrators alone. Both are
// protected from the parent's entries.
TEST(WindowsAccessLists, PrivateAndAdministratorsOnlyFoldersNameExactlyTheirUsers) {
    const std::wstring user = CurrentUserSidText();
    ASSERT_FALSE(user.empty());
    const struct {
        std::wstring text;
        std::vector<std::wstring> sids;
    } cases[] = {
        {Windows::PrivateFolderAccess(user), {user, kSystemSid, kAdministratorsSid}},
        {Windows::AdministratorsOnlyAccess(), {kSystemSid, kAdministratorsSid}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.text.c_str(), SDDL_REVISION_1,
                                                                         &descriptor, nullptr));
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL acl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
        EXPECT_TRUE(present);
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
        EXPECT_NE(control & SE_DACL_PROTECTED, 0);
        EXPECT_EQ(FullAccessSids(acl), c.sids);
        LocalFree(descriptor);
    }
}

// A folder is handed out only with an access list that is protected and names this user, SYSTEM and the
// Administrators alone; where the system keeps no access lists of its own (Wine), no folder is made and
// none is left behind.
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
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    EXPECT_EQ(FullAccessSids(acl),
              (std::vector<std::wstring>{CurrentUserSidText(), kSystemSid, kAdministratorsSid}));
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

// Until its launch the written program is kept open for reading: others may read it, but no process can
// write it, delete it or rename it; once released, it can be changed again.
TEST_F(WindowsTempFolder, WrittenFileIsKeptFromWritersUntilReleased) {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    const std::wstring wideFolder =
        std::wstring(temp) + L"velmar-kesto4-hold-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(wideFolder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string folder = std::string(wideFolder.begin(), wideFolder.end()) + "\\";
    created.push_back(folder);
    const std::string path = folder + "installer.exe";
    const std::wstring widePath(path.begin(), path.end());
    const std::vector<std::uint8_t> data = {'M', 'Z', 9, 8, 7};
    // A run that ended early may have left the file behind.
    DeleteFileW(widePath.c_str());
    ASSERT_TRUE(folders.WriteNewFile(path, data.data(), data.size()));
    created.push_back(path);

    HANDLE reader = CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "reading stays shared";
    if (reader != INVALID_HANDLE_VALUE) {
        CloseHandle(reader);
    }
    HANDLE writer = CreateFileW(widePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(widePath.c_str()));
    EXPECT_FALSE(MoveFileW(widePath.c_str(), (widePath + L".old").c_str()));

    folders.Release(path);
    writer = CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) {
        CloseHandle(writer);
    }
}

// The installer's own folder and its package files are left to administrators alone before the system
// is handed the package; where the system keeps no access lists (Wine), the restriction reports that it
// did not hold.
TEST_F(WindowsTempFolder, InstallerFolderIsLeftToAdministratorsOrReportedNotHeld) {
    const std::string folder = PrivateFolder();
    if (folder.empty()) {
        EXPECT_FALSE(Windows::CTempFolder::RestrictToAdministrators("C:\\velmar-no-such-folder\\", {}));
        return;
    }
    const std::string path = folder + "package.inf";
    const std::vector<std::uint8_t> data = {'[', 'V', ']'};
    ASSERT_TRUE(folders.WriteNewFile(path, data.data(), data.size()));
    created.push_back(path);
    ASSERT_TRUE(Windows::CTempFolder::RestrictToAdministrators(folder, {path}));
    for (const std::string& object : {folder, path}) {
        const std::wstring wide(object.begin(), object.end());
        PACL acl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, &acl, nullptr, &descriptor),
                  ERROR_SUCCESS);
        EXPECT_EQ(FullAccessSids(acl), (std::vector<std::wstring>{kSystemSid, kAdministratorsSid}));
        LocalFree(descriptor);
    }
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

namespace {

constexpr const wchar_t* kPolicyKey = L"SOFTWARE\\Policies\\Orvane\\Velmar Kesto 4 OS Update";

// The policy key as an administrator's .reg file leaves it, removed again at the end.
class WindowsPolicies : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &m_key, nullptr),
                  ERROR_SUCCESS)
            << "the test needs HKLM write access (Wine gives it)";
    }
    void TearDown() override {
        if (m_key != nullptr) {
            RegCloseKey(m_key);
        }
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kPolicyKey);
    }
    void SetDword(const wchar_t* name, DWORD value) {
        ASSERT_EQ(
            RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
            ERROR_SUCCESS);
    }
    void SetText(const wchar_t* name, const std::wstring& text) {
        ASSERT_EQ(RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    HKEY m_key = nullptr;
};

TEST_F(WindowsPolicies, AMachinesDwordIsReadAndAnythingElseIsNotSet) {
    const Windows::CPolicies policies;
    EXPECT_FALSE(policies.Value(kPolicyNoDriverOffer).has_value());
    EXPECT_FALSE(DriverOfferDisabled(policies));
    SetDword(L"NoDriverOffer", 1);
    EXPECT_EQ(policies.Value(kPolicyNoDriverOffer), std::optional<std::uint32_t>(1));
    EXPECT_TRUE(DriverOfferDisabled(policies));
    SetDword(L"NoDriverOffer", 0);
    EXPECT_FALSE(DriverOfferDisabled(policies));
    // A text "1" is not the DWORD the policy is documented as.
    SetText(L"NoDriverOffer", L"1");
    EXPECT_FALSE(policies.Value(kPolicyNoDriverOffer).has_value());
}

} // namespace
