// drivertools.dll as another Windows program uses it: loaded with LoadLibraryW, every function looked up
// by its plain name with GetProcAddress, and the same names found in the tool's own .exe.
#include "DriverTools.h"
#include "platform/windows/WindowsDesktop.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Loads the built library and the tool through the Windows loader and checks them from outside:
// both must resolve each listed name, and the resources in the tool must equal their files on disk
// byte for byte. The tests share one wrapper around a loaded module and differ in the load flags:
// a normal load to call into the library, an image mapping to look up exports, a data mapping to
// read resources. The two tests on the tool skip themselves when the build gives it an empty path.
const char* const kExportedNames[] = {"OrvaneWinUSBVersionCheck",
                                      "OrvaneUSB64VersionCheck",
                                      "OrvaneCDVersionCheck",
                                      "InstallDriver",
                                      "RemoveOrvaneWinUSB",
                                      "RemoveOrvaneUSB64",
                                      "RemoveOrvaneCD",
                                      "RescanPlugAndPlayDevices",
                                      "Dummy"};

// Widens each char by itself without decoding, so only ASCII text comes out right.
std::wstring Wide(const char* text) {
    const std::string narrow(text);
    return std::wstring(narrow.begin(), narrow.end());
}

// Holds one loader reference from constructor to destructor. A failed load leaves a null handle
// instead of throwing, so a test has to check Loaded() before it uses Find().
class CModule {
public:
    explicit CModule(const std::wstring& path, DWORD flags = 0)
        : m_module(LoadLibraryExW(path.c_str(), nullptr, flags)) {}
    ~CModule() {
        if (m_module != nullptr) {
            FreeLibrary(m_module);
        }
    }
    // A copy would free the same reference twice.
    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;

    bool Loaded() const { return m_module != nullptr; }
    HMODULE Module() const { return m_module; }
    FARPROC Find(const char* name) const { return GetProcAddress(m_module, name); }

private:
    HMODULE m_module;
};

TEST(DriverToolsDll, ExportsTheNineFunctionsByName) {
    CModule library(Wide(DRIVERTOOLS_LIBRARY));
    ASSERT_TRUE(library.Loaded()) << GetLastError();
    for (const char* name : kExportedNames) {
        EXPECT_NE(library.Find(name), nullptr) << name;
    }
    // Nothing of the inside is exported, neither plain nor mangled.
    EXPECT_EQ(library.Find("_ZN11DriverTools5DummyEv"), nullptr);
    EXPECT_EQ(library.Find("Log"), nullptr);
    const auto dummy =
        reinterpret_cast<DriverToolsVoidFunction>(reinterpret_cast<void*>(library.Find("Dummy")));
    // Fatal, because the next line calls through this pointer.
    ASSERT_NE(dummy, nullptr);
    EXPECT_EQ(dummy(), 5u);
}

TEST(DriverToolsDll, ToolExportsTheSameNames) {
    const std::wstring tool = Wide(VK_TOOL_PROGRAM);
    if (tool.empty()) {
        GTEST_SKIP() << "the tool is not part of this build";
    }
    // Mapped as an image without running it or loading what it links.
    CModule program(tool, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_TRUE(program.Loaded()) << GetLastError();
    for (const char* name : kExportedNames) {
        EXPECT_NE(program.Find(name), nullptr) << name;
    }
}

std::vector<std::uint8_t> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CarriedResource {
    const char* type;
    const char* name;
    const char* file;
};

// The tool finds what it carries through FindResourceW: each resource holds its file's bytes.
TEST(DriverToolsDll, ToolCarriesItsResources) {
    const std::wstring tool = Wide(VK_TOOL_PROGRAM);
    if (tool.empty()) {
        GTEST_SKIP() << "the tool is not part of this build";
    }
    // A module mapped as data serves resource lookups but not GetProcAddress, which is why the
    // export test above maps the tool with a different flag.
    CModule program(tool, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(program.Loaded()) << GetLastError();
    Platform::Windows::CModuleResources resources(reinterpret_cast<std::uintptr_t>(program.Module()));
    // FindResourceW reads a name that starts with # as a number, so "#101" asks for resource 101;
    // the other names are looked up as strings.
    const CarriedResource carried[] = {
        {"BIN", "#101", VK_TOOL_CONTAINER},    {"BIN", "#105", VK_TOOL_INSTALLER},
        {"ICON", "APPICON", VK_TOOL_ICON},     {"XRC", "gui$._gui.xrc", VK_TOOL_LAYOUT},
        {"XRC", "gui$logo.png", VK_TOOL_LOGO}, {"XRC", "gui$logo_2x.png", VK_TOOL_LOGO_2X}};
    for (const CarriedResource& resource : carried) {
        SCOPED_TRACE(resource.name);
        Platform::ResourceData data;
        ASSERT_TRUE(resources.Find(resource.type, resource.name, data));
        const std::vector<std::uint8_t> expected = ReadFile(resource.file);
        // ReadFile gives an empty vector for a file it cannot open, so a wrong path fails here.
        ASSERT_FALSE(expected.empty()) << resource.file;
        // Fatal, because std::equal gets only the end of the expected bytes and would read past a
        // shorter resource.
        ASSERT_EQ(data.size, expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data.data));
    }
}

} // namespace
