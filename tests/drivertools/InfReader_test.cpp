// Reading INF files through the setup services: the INF list, opening, information, sections,
// the line finder and the recognition of installed copies.
#include "DriverToolsTest.h"

#include "drivertools/InfLineFinder.h"
#include "drivertools/InfReader.h"
#include "scopeboundpointer"

namespace {

using namespace DriverTools;
using DriverToolsTest::CDriverToolsTest;
using Platform::SetupCall;

// Appears as "Error 31" in the log lines expected below.
constexpr Platform::SetupError kGenFailure = Platform::kSetupErrorGenFailure;

// The base supplies setup_, InstallCopy and Logged. Tests that loop over failures build their own
// CVirtualSetup and scope for each case instead, so that log lines and an armed failure cannot
// carry over from one case to the next.
class InfReaderTest : public CDriverToolsTest {};

TEST_F(InfReaderTest, ListsTheInfDirectory) {
    InstallCopy(L"oem3.inf", "winusb_2024.inf");
    setup_.AddInf(L"usb.inf", DriverToolsTest::Fixture("no_usb_ids.inf"));
    std::vector<std::wstring> names;
    ASSERT_EQ(ListInfFiles(names), kStatusSuccess);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"oem3.inf", L"usb.inf"}));
}

TEST_F(InfReaderTest, AnEmptyInfDirectoryIsAnEmptyList) {
    // Starts with an entry to show that the list is replaced and not appended to, even when there
    // is nothing to put in it.
    std::vector<std::wstring> names{L"left over"};
    ASSERT_EQ(ListInfFiles(names), kStatusSuccess);
    EXPECT_TRUE(names.empty());
}

TEST_F(InfReaderTest, ListFailuresAreLogged) {
    struct Case {
        unsigned after;
        const char* line;
    };
    for (const Case& c :
         {Case{0, "Failed getting INF file list size\n"}, Case{1, "Failed getting INF file list\n"}}) {
        SCOPED_TRACE(c.line);
        Platform::CVirtualSetup setup;
        CSetupScope scope(setup);
        // The last argument is the number of calls that still succeed before one fails.
        // ListInfFiles asks twice, first for the size and then for the names, so 0 hits the size
        // request and 1 the request for the names.
        setup.Fail(SetupCall::GetInfFileList, kGenFailure, c.after);
        std::vector<std::wstring> names;
        EXPECT_EQ(ListInfFiles(names), kStatusFailure);
        EXPECT_EQ(setup.DebugLines(), std::vector<std::string>{c.line});
    }
}

// A backend that reports an INF list of no size at all.
class CZeroListSetup : public Platform::CVirtualSetup {
public:
    Platform::SetupError GetInfFileList(std::uint32_t, wchar_t*, std::uint32_t,
                                        std::uint32_t& required) override {
        // Success together with a size of zero. An empty directory does not look like this:
        // AnEmptyInfDirectoryIsAnEmptyList succeeds, so the virtual backend must report room for
        // at least the end of the list. Zero therefore means a broken answer, and ListInfFiles has
        // to refuse it.
        required = 0;
        return Platform::kSetupOk;
    }
};

TEST(InfReader, AZeroListSizeIsAFailure) {
    CZeroListSetup setup;
    CSetupScope scope(setup);
    std::vector<std::wstring> names;
    EXPECT_EQ(ListInfFiles(names), kStatusFailure);
    EXPECT_EQ(setup.DebugLines(),
              std::vector<std::string>{"Got zero required size from SetupGetInfFileList"});
}

TEST_F(InfReaderTest, OpeningAMissingFileLogsTheError) {
    CInf inf;
    // Error 2 in the log is the system's code for a file that was not found. The handle has to
    // stay invalid, because callers judge the result by it as well as by the status.
    EXPECT_EQ(OpenInf(L"missing.inf", inf), kStatusFailure);
    EXPECT_FALSE(inf.Get().IsValid());
    EXPECT_EQ(Logged(), std::vector<std::string>{"Invalid handle value. Error 2\n"});
}

TEST_F(InfReaderTest, InformationCountsTheFile) {
    InstallCopy(L"oem3.inf", "winusb_2024.inf");
    ScopeBoundPointer<Platform::InfInformation> information;
    ASSERT_EQ(GetInfInformation(L"oem3.inf", information), kStatusSuccess);
    EXPECT_EQ(information->InfCount, 1u);
    // The block is larger than the structure because the information continues behind its declared
    // members. Its size comes from a first call, which is why the pointer type takes a size in
    // bytes and not just a type.
    EXPECT_GT(information.Size(), sizeof(Platform::InfInformation));
    EXPECT_EQ(setup_.OpenInfHandles(), 0u);
}

TEST_F(InfReaderTest, InformationFailuresCloseTheFile) {
    struct Case {
        unsigned after;
        const char* line;
    };
    // With 0 the size request fails, with 1 the size is known and filling the block fails. On both
    // paths the caller's pointer has to stay empty and the INF has to be closed again, which the
    // handle count shows.
    for (const Case& c : {Case{0, "Requested size is zero from SetupGetInfInformation. Error 31\n"},
                          Case{1, "Unable to populate INF information. Error 31\n"}}) {
        SCOPED_TRACE(c.after);
        Platform::CVirtualSetup setup;
        CSetupScope scope(setup);
        setup.AddInf(L"oem3.inf", DriverToolsTest::Fixture("winusb_2024.inf"), L"orvanewinusb.inf");
        setup.Fail(SetupCall::GetInfInformation, kGenFailure, c.after);
        ScopeBoundPointer<Platform::InfInformation> information;
        EXPECT_EQ(GetInfInformation(L"oem3.inf", information), kStatusFailure);
        EXPECT_FALSE(information);
        EXPECT_EQ(setup.OpenInfHandles(), 0u);
        EXPECT_EQ(setup.DebugLines(), std::vector<std::string>{c.line});
    }
}

TEST_F(InfReaderTest, EnumeratesSectionsInFileOrder) {
    setup_.AddInf(L"line_finder.inf", DriverToolsTest::Fixture("line_finder.inf"));
    CInf inf;
    ASSERT_EQ(OpenInf(L"line_finder.inf", inf), kStatusSuccess);
    std::vector<std::wstring> sections;
    std::wstring section;
    Status status = kStatusSuccess;
    // The status is kept outside the loop because both the end of the file and an error stop it;
    // only the check after the loop tells them apart. A section without lines, such as [Empty],
    // still takes an index.
    for (std::uint32_t index = 0; (status = EnumInfSection(inf.Get(), index, section)) == kStatusSuccess;
         ++index) {
        sections.push_back(section);
    }
    EXPECT_EQ(status, kStatusNoMoreSections);
    EXPECT_EQ(sections,
              (std::vector<std::wstring>{L"Version", L"Empty", L"Models", L"More.Models", L"Strings"}));
}

TEST_F(InfReaderTest, SectionFailures) {
    struct Case {
        unsigned after;
        Platform::SetupError error;
        Status status;
        std::vector<std::string> lines;
    };
    // EnumInfSection also asks twice, for the size and then for the name. Running out of items is
    // the normal end on either call and must not be logged, while another error is logged with the
    // call that met it.
    const std::vector<Case> cases = {
        {0,
         kGenFailure,
         kStatusFailure,
         {"Failed to get required size from SetupEnumInfSections. Error 31\n"}},
        {1, kGenFailure, kStatusFailure, {"Failed to get section from SetupEnumInfSections. Error 31\n"}},
        {0, Platform::kSetupErrorNoMoreItems, kStatusNoMoreSections, {}},
        {1, Platform::kSetupErrorNoMoreItems, kStatusNoMoreSections, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.after << " " << c.error);
        Platform::CVirtualSetup setup;
        CSetupScope scope(setup);
        setup.AddInf(L"x.inf", DriverToolsTest::Fixture("line_finder.inf"));
        CInf inf;
        ASSERT_EQ(OpenInf(L"x.inf", inf), kStatusSuccess);
        // Armed only after the file is open, so that the counted calls are those of
        // EnumInfSection.
        setup.Fail(SetupCall::EnumInfSections, c.error, c.after);
        std::wstring section;
        EXPECT_EQ(EnumInfSection(inf.Get(), 0, section), c.status);
        EXPECT_EQ(setup.DebugLines(), c.lines);
    }
}

// The identifier is looked for in the joined text of a line, with tokens already filled, so it may
// span a comma as in "Install,Other". The output is what the action collects: the part after the
// last comma, the whole text if there is no comma, or the name of the INF.
struct FinderCase {
    const char* name;
    std::wstring identifier;
    bool findAll;
    InfLineFinder::Action action;
    std::vector<std::wstring> output;
};

TEST_F(InfReaderTest, LineFinderActsOnMatchingLines) {
    setup_.AddInf(L"line_finder.inf", DriverToolsTest::Fixture("line_finder.inf"));
    const std::vector<FinderCase> cases = {
        {"last fields of all lines, with and without commas",
         L"USB\\VID",
         true,
         InfLineFinder::CollectLastField,
         {L"USB\\VID_1234&PID_0001", L"USB\\VID_1234&PID_0002", L"USB\\VID_1234&PID_0003"}},
        {"the first line only",
         L"USB\\VID",
         false,
         InfLineFinder::CollectLastField,
         {L"USB\\VID_1234&PID_0001"}},
        {"the file name once per line, duplicates kept",
         L"USB\\VID",
         true,
         InfLineFinder::CollectInfName,
         {L"line_finder.inf", L"line_finder.inf", L"line_finder.inf"}},
        {"a matching line without comma gives its whole text",
         L"nothing",
         true,
         InfLineFinder::CollectLastField,
         {L"nothing to see"}},
        {"substituted text is searched",
         L"Install,Other",
         true,
         InfLineFinder::CollectLastField,
         {L"USB\\VID_1234&PID_0003"}},
        {"the identifier is case-sensitive", L"usb\\vid", true, InfLineFinder::CollectLastField, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::wstring> output;
        // The fourth argument switches off the check of the file name; without it line_finder.inf
        // would not even be opened. A new output list for each case keeps the matches apart, and a
        // scan that finds nothing is still a success.
        InfLineFinder finder(&output, c.identifier, c.findAll, true, c.action);
        EXPECT_EQ(finder.Scan(L"line_finder.inf"), kStatusSuccess);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(setup_.OpenInfHandles(), 0u);
    }
}

TEST_F(InfReaderTest, FindAllFalseLeavesTheRestOfTheFileUnread) {
    setup_.AddInf(L"line_finder.inf", DriverToolsTest::Fixture("line_finder.inf"));
    std::vector<std::wstring> output;
    InfLineFinder finder(&output, L"USB\\VID", false, true, InfLineFinder::CollectLastField);
    ASSERT_EQ(finder.Scan(L"line_finder.inf"), kStatusSuccess);
    // Two lines of [Version], none of [Empty], the first of [Models]: two calls each.
    EXPECT_EQ(setup_.Calls(SetupCall::GetLineText), 6u);
    // [Version], [Empty] and [Models] are asked for with two calls each. The match in [Models]
    // ends the walk, so [More.Models] and [Strings] are never requested.
    EXPECT_EQ(setup_.Calls(SetupCall::EnumInfSections), 3u * 2u);
}

TEST_F(InfReaderTest, LineFinderSkipsOtherNamesUnlessAllInfs) {
    setup_.AddInf(L"line_finder.inf", DriverToolsTest::Fixture("line_finder.inf"));
    std::vector<std::wstring> output;
    InfLineFinder finder(&output, L"USB\\VID", true, false, InfLineFinder::CollectLastField);
    EXPECT_EQ(finder.Scan(L"line_finder.inf"), kStatusSuccess);
    EXPECT_TRUE(output.empty());
    // The name is judged before the file is opened. The skip counts as success, so a walk over the
    // whole INF directory can pass every file to the finder.
    EXPECT_TRUE(setup_.OpenedInfs().empty());
}

TEST_F(InfReaderTest, LineFinderSkipsLinesWhoseTextCannotBeRead) {
    setup_.AddInf(L"line_finder.inf", DriverToolsTest::Fixture("line_finder.inf"));
    // The size of the first line of [Models] (the fifth text request) cannot be read.
    setup_.Fail(SetupCall::GetLineText, kGenFailure, 4);
    std::vector<std::wstring> output;
    InfLineFinder finder(&output, L"USB\\VID", true, true, InfLineFinder::CollectLastField);
    EXPECT_EQ(finder.Scan(L"line_finder.inf"), kStatusSuccess);
    // Only the line with PID_0001 is lost. The armed failure strikes a single call, and the finder
    // logs it and goes on with the next line, while a failure to enumerate sections ends the scan.
    EXPECT_EQ(output, (std::vector<std::wstring>{L"USB\\VID_1234&PID_0002", L"USB\\VID_1234&PID_0003"}));
    EXPECT_EQ(Logged(),
              std::vector<std::string>{"Unable to get required size from SetupGetLineText. Error 31\n"});
}

TEST_F(InfReaderTest, LineFinderFailsOnFilesItCannotRead) {
    setup_.AddInf(L"line_finder.inf", DriverToolsTest::Fixture("line_finder.inf"));
    std::vector<std::wstring> output;
    InfLineFinder finder(&output, L"USB\\VID", true, true, InfLineFinder::CollectLastField);
    EXPECT_EQ(finder.Scan(L"absent.inf"), kStatusFailure);
    // The two calls for the first section succeed and the size request for the second fails, so
    // the scan breaks off in the middle of an open file. The handle still has to be closed.
    setup_.Fail(SetupCall::EnumInfSections, kGenFailure, 2);
    EXPECT_EQ(finder.Scan(L"line_finder.inf"), kStatusFailure);
    EXPECT_EQ(setup_.OpenInfHandles(), 0u);
}

TEST_F(InfReaderTest, UninstallActionRemovesTheCopyOnce) {
    InstallCopy(L"oem4.inf", "winusb_2024.inf");
    // Uninstalling collects nothing, so there is no output list. With findAll false the scan ends
    // at the first line that holds the identifier, which keeps the copy from being removed a
    // second time for a later match.
    InfLineFinder finder(nullptr, L"{A46829E2-DFE4-4520-BF60-9A995DD7719C}", false, false,
                         InfLineFinder::UninstallInf);
    EXPECT_EQ(finder.Scan(L"oem4.inf"), kStatusSuccess);
    EXPECT_FALSE(setup_.HasInf(L"oem4.inf"));
    EXPECT_EQ(setup_.Calls(SetupCall::UninstallOemInf), 1u);

    InstallCopy(L"oem5.inf", "winusb_2024.inf");
    // The same finder goes on to a second file. A refused removal has to come back as a failure of
    // the scan, with the copy still in place.
    setup_.Fail(SetupCall::UninstallOemInf, Platform::kSetupErrorAccessDenied);
    EXPECT_EQ(finder.Scan(L"oem5.inf"), kStatusFailure);
    EXPECT_TRUE(setup_.HasInf(L"oem5.inf"));
}

TEST_F(InfReaderTest, OnlyOemFilesAreCheckedAsCopies) {
    InstallCopy(L"oem3.inf", "winusb_2024.inf");
    // Content and original name are those of a real copy, so nothing but the file name usb.inf
    // keeps it out of the result.
    setup_.AddInf(L"usb.inf", DriverToolsTest::Fixture("winusb_2024.inf"), L"orvanewinusb.inf");
    InstallCopy(L"oem12.inf", "usb64.inf", L"orvane.inf");
    std::vector<std::wstring> copies;
    ASSERT_EQ(FindInstalledCopies(kPackageWinUSB, copies), kStatusSuccess);
    EXPECT_EQ(copies, std::vector<std::wstring>{L"oem3.inf"});
    // oem12.inf is read once for its original name; oem3.inf for its name and its lines; usb.inf never.
    EXPECT_EQ(setup_.OpenedInfs(), (std::vector<std::wstring>{L"oem12.inf", L"oem3.inf", L"oem3.inf"}));
    EXPECT_TRUE(Logged().empty());
}

TEST_F(InfReaderTest, ACopyWithoutTheIdentifierIsNotReported) {
    InstallCopy(L"oem5.inf", "winusb_no_identifier.inf");
    std::vector<std::wstring> copies;
    // The original name matches but no line holds the identifier. That is logged and the copy
    // passed over, without turning the walk into a failure.
    ASSERT_EQ(FindInstalledCopies(kPackageWinUSB, copies), kStatusSuccess);
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(Logged(),
              std::vector<std::string>{
                  "Identifier {A46829E2-DFE4-4520-BF60-9A995DD7719C} not found in INF file oem5.inf\n"});
}

TEST_F(InfReaderTest, TheOriginalNameMustMatchExactly) {
    // Differs from the package's name in case alone, which is enough for the copy to be ignored.
    InstallCopy(L"oem5.inf", "winusb_2024.inf", L"OrvaneWinUSB.inf");
    std::vector<std::wstring> copies;
    ASSERT_EQ(FindInstalledCopies(kPackageWinUSB, copies), kStatusSuccess);
    EXPECT_TRUE(copies.empty());
}

TEST_F(InfReaderTest, AnUnreadableCopyEndsTheWalk) {
    // The header lacks its bracket, so the file cannot be opened. The walk stops there and
    // oem2.inf, a good copy, is not reported. The logged number is the setup error 0xE0000001 for
    // a bad section name line, printed as a signed 32-bit value: 3758096385 - 4294967296 =
    // -536870911.
    setup_.AddInf(L"oem1.inf", "[Version\nbroken", L"orvanewinusb.inf");
    InstallCopy(L"oem2.inf", "winusb_2024.inf");
    std::vector<std::wstring> copies;
    EXPECT_EQ(FindInstalledCopies(kPackageWinUSB, copies), kStatusFailure);
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(Logged(), std::vector<std::string>{"Invalid handle value. Error -536870911\n"});
}

TEST_F(InfReaderTest, AFailedOriginalNameQueryIsAFailure) {
    InstallCopy(L"oem3.inf", "winusb_2024.inf");
    // Error 5 is access denied. Without its original name a copy cannot be told from a foreign
    // file, so the walk fails instead of skipping it.
    setup_.Fail(SetupCall::QueryInfOriginalFileInformation, Platform::kSetupErrorAccessDenied);
    std::vector<std::wstring> copies;
    EXPECT_EQ(FindInstalledCopies(kPackageWinUSB, copies), kStatusFailure);
    EXPECT_EQ(Logged(), std::vector<std::string>{
                            "Unable to retreive original file information from oem3.inf. Error 5\n"});
}

// Larger than the 4 bytes first asked for in the next test, so that request is too small to hold
// one object.
struct Twelve {
    char bytes[12];
};

TEST_F(InfReaderTest, ScopeBoundPointerGuardsItsSize) {
    // A size below that of the type trips the check, which logs it and breaks into the debugger
    // once, and the block is then made as large as the type: 4 becomes 12.
    ScopeBoundPointer<Twelve> small(4);
    ASSERT_TRUE(small);
    EXPECT_EQ(small.Size(), sizeof(Twelve));
    EXPECT_EQ(setup_.DebugBreaks(), 1u);
    ASSERT_EQ(Logged().size(), 1u);
    // The text in the brackets depends on where the header lies, so only the start of the line and
    // the name of the header are compared.
    EXPECT_EQ(Logged()[0].rfind("FAILED: size >= sizeof(Type) (", 0), 0u);
    EXPECT_NE(Logged()[0].find("scopeboundpointer"), std::string::npos);

    ScopeBoundPointer<Twelve> large(100);
    EXPECT_EQ(large.Size(), 100u);
    Twelve* block = large.Get();
    // Moving hands over the block itself, so the address stays the same and the source is left
    // empty. The assignment below goes into a pointer that already owns a block and takes over the
    // size of the new one. None of this trips the size check again, as the last count shows.
    ScopeBoundPointer<Twelve> moved(std::move(large));
    EXPECT_EQ(moved.Get(), block);
    EXPECT_FALSE(large);
    moved = std::move(small);
    EXPECT_EQ(moved.Size(), sizeof(Twelve));
    moved.Reset();
    EXPECT_FALSE(moved);
    EXPECT_EQ(setup_.DebugBreaks(), 1u);
}

} // namespace
