// Settings no instrument can have are refused with a text that names them.
#include <functional>

#include <gtest/gtest.h>

#include "CaseName.h"
#include "ToolSide.h"

namespace KestoSimTest {
namespace {

using KestoSim::CInstrument;
using KestoSim::CTestHost;
using KestoSim::Settings;

// change gets a default Settings and alters just what the case is about; the other values stay at
// their defaults and can turn up in the expected text.
struct SettingsCase {
    const char* name;
    std::function<void(Settings&)> change;
    const char* message; // nullptr: accepted
};

class SettingsCheck : public ::testing::TestWithParam<SettingsCase> {};

// The settings are checked in the constructor of CInstrument, so building one is the whole test.
TEST_P(SettingsCheck, RefusesWhatNoInstrumentCanBe) {
    Settings settings;
    GetParam().change(settings);
    CTestHost host;

    // The accepted cases end here; the rest of the body expects an exception.
    if (GetParam().message == nullptr) {
        EXPECT_NO_THROW(CInstrument(host, settings));
        return;
    }
    try {
        CInstrument instrument(host, settings);
        // Reached only if the constructor did not throw. An exception of another type is not
        // caught below and is reported by GoogleTest as a failure.
        FAIL() << "accepted";
    } catch (const KestoSim::XInvalidSettings& error) {
        // The text is compared in full, as a string and not as a pointer, so a change of wording
        // in the message needs the same change in the cases.
        EXPECT_EQ(std::string(error.what()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsCheck,
    ::testing::Values(
        SettingsCase{"Defaults", [](Settings&) {}, nullptr},
        SettingsCase{"ITVersion4", [](Settings& s) { s.itProtocolVersion = 4; }, nullptr},
        SettingsCase{"ITVersion5", [](Settings& s) { s.itProtocolVersion = 5; },
                     "image-transfer protocol version 5 is not one of 0 ... 4"},
        SettingsCase{"DisplayVersion255", [](Settings& s) { s.display.protocolVersion = 255; }, nullptr},
        SettingsCase{"DisplayVersion256", [](Settings& s) { s.display.protocolVersion = 256; },
                     "display protocol version 256 is not one of 0 ... 255"},
        SettingsCase{"RunningBoot", [](Settings& s) { s.runningImage = KestoSim::ImageType::Boot; },
                     "running image 5 is neither the OS (0) nor the update image (4)"},
        SettingsCase{"NoSectors", [](Settings& s) { s.flash.sectorCount = 0; },
                     "update area of 0 sectors of 65536 bytes is empty"},
        SettingsCase{"EmptySectors", [](Settings& s) { s.flash.sectorSize = 0; },
                     "update area of 96 sectors of 0 bytes is empty"},
        SettingsCase{"TooLarge",
                     [](Settings& s) {
                         // 4097 × 65536 = 268500992, one sector more than the 4096 × 65536 =
                         // 268435456 allowed.
                         s.flash.sectorCount = 4097;
                         s.flash.sectorSize = 65536;
                     },
                     "update area of 268500992 bytes is larger than 268435456"},
        SettingsCase{"EndsAtTop",
                     [](Settings& s) {
                         // With one sector of 65536 bytes the area ends at 0xFFFF0000 + 0x10000 =
                         // 2^32, just inside the address space.
                         s.flash.address = 0xFFFF0000;
                         s.flash.sectorCount = 1;
                     },
                     nullptr},
        SettingsCase{"BeyondAddressSpace",
                     [](Settings& s) {
                         // One byte higher than the accepted case, so the last byte would lie at
                         // 2^32.
                         s.flash.address = 0xFFFF0001;
                         s.flash.sectorCount = 1;
                     },
                     "update area at 4294901761 of 65536 bytes reaches beyond the 32-bit address space"}),
    CaseName());

// The end of this area is 0xFFFFFC00 + 0x400 = 2^32, which is 0 in 32 bits. Range checks that
// compute the end in 32 bits would go wrong here, at begin or while data arrives.
TEST(SettingsTop, AnAreaEndingAtTheTopOfTheAddressSpaceTakesAWholeTransfer) {
    Settings settings = SmallInstrument();
    settings.runningImage = KestoSim::ImageType::Update;
    settings.flash.address = 0xFFFFFC00; // one sector of 1 KiB, the last of the address space
    settings.flash.sectorCount = 1;
    CTestHost host;
    CInstrument instrument(host, settings);
    CTool tool(host, instrument);
    const Bytes data(1024, 0x01);

    ASSERT_EQ(tool.Erase(0), 0u);
    // One byte too many is refused, and the refusal doesn't stand in the way of the fitting begin
    // that follows.
    EXPECT_EQ(tool.XfrBegin(0xFFFFFC00, 1025), static_cast<std::uint32_t>(KestoSim::FlashResult::DoesNotFit));
    ASSERT_EQ(tool.XfrBegin(0xFFFFFC00, 1024), 0u);
    ASSERT_EQ(tool.XfrData(data.data(), 490), 0u);
    ASSERT_EQ(tool.XfrData(data.data(), 490), 0u);
    // 490 + 490 + 44 = 1024: this block fills the area up to its last byte.
    ASSERT_EQ(tool.XfrData(data.data(), 44), 0u);
    // 1024 bytes of 0x01 sum to 1024.
    EXPECT_EQ(tool.XfrEnd(1024), 0u);
}

} // namespace
} // namespace KestoSimTest
