// The driver version check of the three packages.
#include "DriverToolsTest.h"

#include "drivertools/VersionCheck.h"

namespace {

using namespace DriverTools;
using DriverToolsTest::CDriverToolsTest;

// Puts INF copies into a virtual setup, asks a package's version check about a packaged date, and
// looks at the status and the logged line. The newest matching copy decides: a packaged date later
// than it gives kStatusDriverOlder, an equal or earlier one kStatusDriverCurrent. The table tests
// make a new setup for each case, while the others use the one of the fixture.
class VersionCheckTest : public CDriverToolsTest {};

// One installed copy: the name it has in the store and the fixture file that supplies its text.
struct Copy {
    std::wstring name;
    const char* fixture;
};

struct CheckCase {
    const char* name;
    std::vector<Copy> copies;
    std::wstring packagedDate;
    Status status;
};

TEST_F(VersionCheckTest, AnswersForTheWinUsbPackage) {
    // Packaged dates are month/day/year, so 09/03/2024 is 3 September and 09/04/2024 one day
    // later. A single copy with an unreadable date fails the whole check, even beside a good one.
    const std::vector<CheckCase> cases = {
        {"no installed copy", {}, L"09/03/2024", kStatusDriverOlder},
        {"the same date", {{L"oem1.inf", "winusb_2024.inf"}}, L"09/03/2024", kStatusDriverCurrent},
        {"a later packaged date", {{L"oem1.inf", "winusb_2024.inf"}}, L"09/04/2024", kStatusDriverOlder},
        {"an installed copy a day older",
         {{L"oem1.inf", "winusb_20240902.inf"}},
         L"09/03/2024",
         kStatusDriverOlder},
        {"an installed copy newer", {{L"oem1.inf", "winusb_2024.inf"}}, L"01/15/2023", kStatusDriverCurrent},
        {"two copies, older first",
         {{L"oem1.inf", "winusb_2023.inf"}, {L"oem2.inf", "winusb_2024.inf"}},
         L"09/03/2024",
         kStatusDriverCurrent},
        {"two copies, newer first",
         {{L"oem1.inf", "winusb_2024.inf"}, {L"oem2.inf", "winusb_2023.inf"}},
         L"09/03/2024",
         kStatusDriverCurrent},
        {"a copy whose date does not parse, beside a good one",
         {{L"oem1.inf", "winusb_2024.inf"}, {L"oem2.inf", "winusb_bad_date.inf"}},
         L"09/03/2024",
         kStatusFailure},
        {"a packaged date in another form",
         {{L"oem1.inf", "winusb_2024.inf"}},
         L"2024-09-03",
         kStatusFailure},
        {"a copy of another package", {{L"oem1.inf", "usb64.inf"}}, L"09/03/2024", kStatusDriverOlder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::CVirtualSetup setup;
        CSetupScope scope(setup);
        for (const auto& copy : c.copies) {
            // Every copy is recorded under the same original name, so the case with usb64.inf
            // differs in its contents alone, and those must keep it from counting as this package.
            setup.AddInf(copy.name, DriverToolsTest::Fixture(copy.fixture), DriverToolsTest::kWinUsbInf);
        }
        EXPECT_EQ(OrvaneWinUSBVersionCheck(c.packagedDate), c.status);
        // Holds for the failing cases too: a date that does not parse must not leave the INF file
        // open.
        EXPECT_EQ(setup.OpenInfHandles(), 0u);
    }
}

// With no copy the installed date starts at 01-01-1900, which makes the packaged driver newer. The
// log writes day-month-year, so the argument 09/03/2024 appears as 03-09-2024.
TEST_F(VersionCheckTest, LogsBothDatesWhenNothingIsInstalled) {
    ASSERT_EQ(OrvaneWinUSBVersionCheck(L"09/03/2024"), kStatusDriverOlder);
    EXPECT_EQ(Logged(),
              std::vector<std::string>{
                  "Installed version of orvanewinusb.inf: 01-01-1900, Packaged version: 03-09-2024\n"});
}

// Both copies match, but one line is logged, with the later of their dates.
TEST_F(VersionCheckTest, LogsTheNewestInstalledDate) {
    InstallCopy(L"oem1.inf", "winusb_2023.inf");
    InstallCopy(L"oem2.inf", "winusb_2024.inf");
    ASSERT_EQ(OrvaneWinUSBVersionCheck(L"09/04/2024"), kStatusDriverOlder);
    EXPECT_EQ(Logged(),
              std::vector<std::string>{
                  "Installed version of orvanewinusb.inf: 03-09-2024, Packaged version: 04-09-2024\n"});
}

// A list that cannot be read is a failure and must not pass for an empty store, which would answer
// kStatusDriverOlder. The inner message comes before the outer one.
TEST_F(VersionCheckTest, AFailedListIsReported) {
    setup_.Fail(Platform::SetupCall::GetInfFileList, Platform::kSetupErrorAccessDenied);
    EXPECT_EQ(OrvaneWinUSBVersionCheck(L"09/03/2024"), kStatusFailure);
    EXPECT_EQ(Logged(), (std::vector<std::string>{"Failed getting INF file list size\n",
                                                  "Unable to get device IDs from INF file\n"}));
}

TEST_F(VersionCheckTest, EachPackageLooksAtItsOwnCopies) {
    struct PackageCase {
        Status (*check)(std::wstring);
        std::wstring originalName;
        const char* fixture;
        const char* logName;
    };
    const std::vector<PackageCase> cases = {
        {OrvaneWinUSBVersionCheck, L"orvanewinusb.inf", "winusb_2024.inf", "orvanewinusb.inf"},
        {OrvaneUSB64VersionCheck, L"orvane.inf", "usb64.inf", "orvane.inf"},
        {OrvaneCDVersionCheck, L"orvanecd.inf", "cd.inf", "orvanecd.inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logName);
        Platform::CVirtualSetup setup;
        CSetupScope scope(setup);
        // Still an empty store: even a packaged date in 2000 is later than the 1900 default. Once
        // the copy is added, the same date gives the opposite answer.
        EXPECT_EQ(c.check(L"01/01/2000"), kStatusDriverOlder);
        setup.AddInf(L"oem7.inf", DriverToolsTest::Fixture(c.fixture), c.originalName);
        EXPECT_EQ(c.check(L"01/01/2000"), kStatusDriverCurrent);
        EXPECT_EQ(c.check(L"01/01/2030"), kStatusDriverOlder);
        // The setup has gathered lines from all three checks by now; the first comes from the call
        // made before the copy was added.
        EXPECT_EQ(setup.DebugLines().front(), std::string("Installed version of ") + c.logName +
                                                  ": 01-01-1900, Packaged version: 01-01-2000\n");
    }
}

} // namespace
