#pragma once
// Shared ground of the driver tools tests: a virtual setup backend installed for each test, fixture
// INF files, and the log lines that the driver tools handed to the debugger output.
#include "drivertools/SetupBackend.h"
#include "platform/SetupText.h"
#include "platform/SetupVirtual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace DriverToolsTest {

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string FixturePath(const std::string& name) {
    const char* root = std::getenv("KESTO_FIXTURES");
    return std::string(root != nullptr ? root : "tests/fixtures") + "/inf/" + name;
}

inline std::string Fixture(const std::string& name) {
    return ReadWholeFile(FixturePath(name));
}

constexpr const wchar_t* kWinUsbInf = L"orvanewinusb.inf";
constexpr const wchar_t* kOurDeviceId = L"USB\\VID_2A4D&PID_002E";

class CDriverToolsTest : public ::testing::Test {
protected:
    // Puts a fixture into the INF directory as an installed copy with the given original name.
    void InstallCopy(const std::wstring& name, const std::string& fixture,
                     const std::wstring& originalName = kWinUsbInf) {
        setup_.AddInf(name, Fixture(fixture), originalName);
    }

    // A present device with the usual hardware IDs of a USB device.
    std::size_t AddUsbDevice(const std::wstring& instanceId, const std::wstring& hardwareId,
                             std::uint32_t removeFlags = 0,
                             Platform::SetupError removeError = Platform::kSetupOk) {
        Platform::VirtualDevice device;
        device.instanceId = instanceId;
        device.hardwareIds = {hardwareId + L"&REV_0100", hardwareId};
        device.compatibleIds = {L"USB\\Class_ff&SubClass_00&Prot_00", L"USB\\Class_ff"};
        device.removeFlags = removeFlags;
        device.removeError = removeError;
        return setup_.AddDevice(device);
    }

    const std::vector<std::string>& Logged() const { return setup_.DebugLines(); }

    std::size_t CountLogged(const std::string& line) const {
        return static_cast<std::size_t>(std::count(Logged().begin(), Logged().end(), line));
    }

    bool WasLogged(const std::string& line) const { return CountLogged(line) > 0; }

    bool AnyLogContains(const std::string& text) const {
        return std::any_of(Logged().begin(), Logged().end(),
                           [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    std::string AllLogged() const {
        std::ostringstream all;
        for (const auto& line : Logged()) {
            all << line << (line.empty() || line.back() != '\n' ? "\n" : "");
        }
        return all.str();
    }

    Platform::CVirtualSetup setup_;
    DriverTools::CSetupScope scope_{setup_};
};

} // namespace DriverToolsTest
