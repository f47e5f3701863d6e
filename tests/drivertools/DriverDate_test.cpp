// Driver dates: parsing "DriverVer" values, the newest date of the installed copies, comparing and
// formatting.
#include "DriverToolsTest.h"

#include "drivertools/DriverDate.h"

namespace {

using namespace DriverTools;
using DriverToolsTest::CDriverToolsTest;
using Platform::SetupCall;

// Tests that read INF copies or check the log use this fixture, as its base sets up a new virtual
// setup for each test. The comparing and formatting tests at the end work on plain values and do
// without it.
class DriverDateTest : public CDriverToolsTest {};

// The numbers stand day first although the text is month first: "09/03/2024" is expected as 3, 9,
// 2024.
struct ParseCase {
    std::wstring text;
    int day;
    int month;
    int year;
};

TEST_F(DriverDateTest, ParsesMonthDayYear) {
    // The date is read from the front and what follows the fourth digit of the year is ignored, so
    // "1/15/20235" gives 2023. The day is not held against the length of its month: 02/30 passes
    // here, while 09/32 is refused below.
    const std::vector<ParseCase> cases = {
        {L"09/03/2024,4.8.0.0", 3, 9, 2024}, {L"9/3/2024", 3, 9, 2024},
        {L"12/31/1999", 31, 12, 1999},       {L"01/01/2024 trailing", 1, 1, 2024},
        {L"02/30/2024", 30, 2, 2024},        {L"1/15/20235", 15, 1, 2023},
        {L" 09/03/2024", 3, 9, 2024},        {L"\t 09/03/2024 ,4.8", 3, 9, 2024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::SetupNarrow(c.text));
        DriverDate date;
        ASSERT_EQ(ParseDriverDate(c.text, date), kStatusSuccess);
        EXPECT_EQ(date.day, c.day);
        EXPECT_EQ(date.month, c.month);
        EXPECT_EQ(date.year, c.year);
    }
    EXPECT_TRUE(Logged().empty());
}

TEST_F(DriverDateTest, RejectsOtherForms) {
    // These break the form one way each: month outside 1 to 12, day outside 1 to 31, three digits
    // for the month, a two-digit or absent year, other separators, or a blank inside the date.
    for (const std::wstring text :
         {L"2024-09-03", L"13/01/2024", L"00/10/2024", L"09/32/2024", L"09/00/2024", L"9/3/24", L"",
          L"123/01/2024", L"09-03-2024", L" ", L"09/ 03/2024", L"09/03/"}) {
        SCOPED_TRACE(Platform::SetupNarrow(text));
        // A new setup for each text keeps the log down to the one line that this text causes.
        Platform::CVirtualSetup setup;
        CSetupScope scope(setup);
        // No text here holds a 7, so a day of 7 afterwards shows that a failed parse left the
        // caller's date alone.
        DriverDate date{7, 7, 2007};
        EXPECT_EQ(ParseDriverDate(text, date), kStatusFailure);
        EXPECT_EQ(date.day, 7);
        EXPECT_EQ(setup.DebugLines(),
                  std::vector<std::string>{"Unable to format wstring " + Platform::SetupNarrow(text) +
                                           " to date time\n"});
    }
}

TEST_F(DriverDateTest, KeepsTheNewestDateInEitherOrder) {
    InstallCopy(L"oem1.inf", "winusb_2023.inf");
    InstallCopy(L"oem2.inf", "winusb_2024.inf");
    for (const auto& order : {std::vector<std::wstring>{L"oem1.inf", L"oem2.inf"},
                              std::vector<std::wstring>{L"oem2.inf", L"oem1.inf"}}) {
        DriverDate latest = kNoDriverDate;
        // The date goes in and out: each call replaces it only if the copy is newer. In the second
        // order oem1.inf comes last and must leave 03-09-2024 standing.
        for (const auto& name : order) {
            ASSERT_EQ(GetDriverDate(name, latest), kStatusSuccess);
        }
        EXPECT_EQ(FormatDriverDate(latest), "03-09-2024");
    }
    // A starting date newer than the copy is kept too, and that still counts as success.
    DriverDate later{1, 1, 2030};
    ASSERT_EQ(GetDriverDate(L"oem1.inf", later), kStatusSuccess);
    EXPECT_EQ(FormatDriverDate(later), "01-01-2030");
}

TEST_F(DriverDateTest, VersionQueryFailuresAreLogged) {
    InstallCopy(L"oem1.inf", "winusb_2024.inf");
    // The number says how many calls pass before the fault, so the first and then the second
    // version query of one GetDriverDate call fails.
    for (unsigned after : {0u, 1u}) {
        setup_.Fail(SetupCall::QueryInfVersionInformation, Platform::kSetupErrorGenFailure, after);
        DriverDate latest = kNoDriverDate;
        EXPECT_EQ(GetDriverDate(L"oem1.inf", latest), kStatusFailure);
        EXPECT_EQ(Logged().back(), "Unable to call SetupQueryInfVersionInformation. Error 31");
        EXPECT_EQ(FormatDriverDate(latest), "01-01-1900");
    }
    // This INF has no DriverVer, so the query fails without an injected fault. The code is logged
    // as a signed number, hence the minus.
    setup_.AddInf(L"oem2.inf", "[Version]\nSignature=\"$Windows NT$\"\n", L"orvanewinusb.inf");
    DriverDate latest = kNoDriverDate;
    EXPECT_EQ(GetDriverDate(L"oem2.inf", latest), kStatusFailure);
    EXPECT_EQ(Logged().back(), "Unable to call SetupQueryInfVersionInformation. Error -536870654");
}

// Quoted blanks around the date reach the value as they are; the date is still read.
TEST_F(DriverDateTest, BlanksAroundTheDateOfAnInfAreTrimmed) {
    setup_.AddInf(L"oem1.inf",
                  "[Version]\nSignature = \"$Windows NT$\"\nDriverVer = \"  09/03/2024 \",4.8.0.0\n"
                  "[Models]\nKesto = Install, USB\\VID_2A4D&PID_002E\n",
                  DriverToolsTest::kWinUsbInf);
    DriverDate latest = kNoDriverDate;
    ASSERT_EQ(GetDriverDate(L"oem1.inf", latest), kStatusSuccess);
    EXPECT_EQ(latest.day, 3);
    EXPECT_EQ(latest.month, 9);
    EXPECT_EQ(latest.year, 2024);
    EXPECT_TRUE(Logged().empty());
}

TEST_F(DriverDateTest, AnUnparsableDateFails) {
    InstallCopy(L"oem1.inf", "winusb_bad_date.inf");
    DriverDate latest = kNoDriverDate;
    EXPECT_EQ(GetDriverDate(L"oem1.inf", latest), kStatusFailure);
    // The line quotes the whole value, version included, not just the part that failed to parse.
    EXPECT_EQ(Logged(),
              std::vector<std::string>{"Unable to format wstring 2024-09-03,4.8.0.0 to date time\n"});
}

TEST(DriverDate, ComparesAsCalendarDays) {
    struct Case {
        DriverDate earlier;
        DriverDate later;
    };
    // The pairs catch a comparison that weighs the fields wrongly: 31-12-2023 has the larger day
    // and month but is earlier than 01-01-2024.
    const std::vector<Case> cases = {
        {{1, 1, 1900}, {3, 9, 2024}},   {{2, 9, 2024}, {3, 9, 2024}},  {{31, 12, 2023}, {1, 1, 2024}},
        {{28, 2, 2023}, {30, 2, 2023}}, {{15, 1, 2023}, {3, 9, 2024}}, {{31, 1, 2024}, {1, 2, 2024}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(IsEarlier(c.earlier, c.later));
        EXPECT_FALSE(IsEarlier(c.later, c.earlier));
        // The order is strict, so a date is not earlier than itself.
        EXPECT_FALSE(IsEarlier(c.later, c.later));
    }
    // A day past the end of its month runs into the next one.
    EXPECT_EQ(CalendarDay({30, 2, 2024}), CalendarDay({1, 3, 2024}));
    EXPECT_EQ(CalendarDay({1, 1, 1970}), 0);
    // Days count from 1 January 1970: 19723 up to the start of 2024, 244 for January to August of
    // a leap year, and 2 more to the 3rd.
    EXPECT_EQ(CalendarDay({3, 9, 2024}), 19969);
}

TEST(DriverDate, FormatsDayMonthYear) {
    // The date that stands for "none yet" formats like any other, and single digits are padded to
    // two.
    EXPECT_EQ(FormatDriverDate(kNoDriverDate), "01-01-1900");
    EXPECT_EQ(FormatDriverDate({3, 9, 2024}), "03-09-2024");
    EXPECT_EQ(FormatDriverDate({31, 12, 1999}), "31-12-1999");
}

} // namespace
