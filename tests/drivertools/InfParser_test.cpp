// The INF reader behind the setup backends, on the syntax of real INF files.
#include "DriverToolsTest.h"

#include "drivertools/DriverDate.h"
#include "platform/MakerIds.h"
#include "platform/SetupInf.h"

#include <cstdio>

using Platform::CInfFile;
using Platform::InfParseError;

namespace {

// The size is passed along with the pointer, so null bytes inside the text reach the parser
// instead of ending the input. No language is given, so tokens are filled from the strings section
// of the default language.
InfParseError Parse(const std::string& text, CInfFile& file) {
    return CInfFile::Parse(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), file);
}

// Gives one string per line of the section, without the keys. A missing section gives the same
// empty list as a section without lines, so a case proves that its section was found only by
// expecting at least one text.
std::vector<std::wstring> LineTexts(const CInfFile& file, const std::wstring& section) {
    std::vector<std::wstring> texts;
    if (const Platform::InfSection* found = file.FindSection(section)) {
        for (const auto& line : found->lines) {
            texts.push_back(CInfFile::LineText(line));
        }
    }
    return texts;
}

// The texts are the fields of each line joined by commas, after quotes, comments and tokens have
// been resolved. Joining hides where a field ends: one quoted field "a,b" and the two fields a and
// b look alike here, so KeysAndFieldsAreSeparate checks the split itself.
struct SyntaxCase {
    const char* name;
    std::string text;
    std::wstring section;
    std::vector<std::wstring> texts;
};

TEST(InfParser, ReadsEachSyntaxElement) {
    // For k = "a,b;c=d", e the quoted part is one field and e the next, which join to a,b;c=d,e.
    // Where a header follows a continued line, the comma after a has already opened a second
    // field; it stays empty, so the expected text ends in a comma. The brackets after the 1A byte
    // would be a broken section header, so that case passes only if reading stops at the byte.
    const std::vector<SyntaxCase> cases = {
        {"blank and comment lines are skipped", "[S]\n; note\n\n  \t\nk=v ; note\n", L"S", {L"v"}},
        {"fields are trimmed, inner blanks kept", "[S]\n k =  a b ,  c \n", L"S", {L"a b,c"}},
        {"quoted comma, semicolon and equals are text", "[S]\nk = \"a,b;c=d\", e\n", L"S", {L"a,b;c=d,e"}},
        {"a doubled quote is a quote", "[S]\nk = \"say \"\"hi\"\"\"\n", L"S", {L"say \"hi\""}},
        {"blanks inside quotes are kept", "[S]\nk = \"  x  \"\n", L"S", {L"  x  "}},
        {"a trailing backslash continues the line", "[S]\nk = a, \\\n   b\n", L"S", {L"a,b"}},
        {"continuation before a comment", "[S]\nk = a, \\ ; note\n b\n", L"S", {L"a,b"}},
        {"a backslash inside a value is text", "[S]\nk = USB\\VID_1\n", L"S", {L"USB\\VID_1"}},
        {"a quoted trailing backslash does not continue",
         "[S]\nk = \"C:\\\"\nj = x\n",
         L"S",
         {L"C:\\", L"x"}},
        {"a line without key keeps every field", "[S]\na, b,,c\n", L"S", {L"a,b,,c"}},
        {"a second equals sign is text", "[S]\nk = a=b\n", L"S", {L"a=b"}},
        {"a key without value has one empty field", "[S]\nk =\n", L"S", {L""}},
        {"strings substitute without regard to case, %% is a percent sign, unknown keys stay",
         "[S]\nk = %NAME%, 50%%, %missing%\n[Strings]\nname = \"Kesto\"\n",
         L"S",
         {L"Kesto,50%,%missing%"}},
        {"a lone percent sign stays", "[S]\nk = 5% off\n", L"S", {L"5% off"}},
        {"a substituted comma does not split the field",
         "[S]\nk = %a%\n[strings]\na=\"x,y\"\n",
         L"S",
         {L"x,y"}},
        {"sections of one name merge, names ignore case",
         "[A]\nx=1\n[b]\ny=2\n[a]\nz=3\n",
         L"a",
         {L"1", L"3"}},
        {"carriage returns alone end lines", "[S]\rk=1\rj=2\r", L"S", {L"1", L"2"}},
        {"Ctrl-Z ends the file", std::string("[S]\nk=1\n\x1a[[[ not read"), L"S", {L"1"}},
        {"blank around a section name", "  [ Spaced Name ]  ; note\nk=1\n", L"spaced name", {L"1"}},
        {"a continuation before a section header ends the line there",
         "[S]\nk = a, \\\n[T]\nj = b\n",
         L"S",
         {L"a,"}},
        {"the section after a continuation keeps its lines", "[S]\nk = a, \\\n  [T]\nj = b\n", L"T", {L"b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CInfFile file;
        const InfParseError error = Parse(c.text, file);
        // A text that fails to parse ends the whole test here, since its sections would mean
        // nothing, and the trace names the case. A wrong text in the next check only marks the
        // case and lets the loop go on.
        ASSERT_EQ(error.error, Platform::kSetupOk) << error.message;
        EXPECT_EQ(LineTexts(file, c.section), c.texts);
    }
}

// The language is a Windows language identifier, whose low ten bits are the primary language:
// 0x0807 and 0x0407 both give 0x007, so both can fall back to [Strings.0007].
struct StringsCase {
    const char* name;
    std::string sections;
    std::uint16_t languageId;
    std::wstring expected;
};

// One strings section fills every token: that of the exact language, else that of its primary language,
// else [Strings]; a key missing from the chosen section is not taken from another.
TEST(InfParser, ChoosesTheStringsSectionOfTheLanguage) {
    // Only the neutral section defines B, which makes B the probe for borrowing. A result of
    // us,%B% shows that [Strings.0409] was chosen and that its missing key was not looked up in
    // [Strings], although the value stands there.
    const std::string neutral = "[Strings]\nA = neutral\nB = neutral b\n";
    const std::string us = "[Strings.0409]\nA = us\n";
    const std::string german = "[strings.0407]\nA = german\n";
    const std::string germanAny = "[Strings.0007]\nA = german any\n";
    // The sections come in different orders, so that the choice cannot rest on which one is first
    // or last in the file. For 0x0807 there is no [Strings.0807], and [Strings.0007] wins over
    // [Strings]; for 0x0411 neither form exists, so [Strings] fills both tokens.
    const std::vector<StringsCase> cases = {
        {"exact language", neutral + us + german, 0x0409, L"us,%B%"},
        {"exact language, hexadecimal digits in either case", "[Strings.040a]\nA = es\n" + neutral, 0x040A,
         L"es,%B%"},
        {"exact language before its primary language", germanAny + german + neutral, 0x0407, L"german,%B%"},
        {"primary language when the exact one is missing", neutral + germanAny + us, 0x0807,
         L"german any,%B%"},
        {"[Strings] when neither is there", us + neutral + german, 0x0411, L"neutral,neutral b"},
        {"no strings section of the language and no [Strings]", us, 0x0407, L"%A%,%B%"},
        {"the default language is US English", german + us + neutral, Platform::CInfFile::kDefaultLanguageId,
         L"us,%B%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "[S]\nk = %A%, %B%\n" + c.sections;
        CInfFile file;
        // The class is called directly because the Parse helper above takes no language.
        const InfParseError error = CInfFile::Parse(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                    text.size(), file, c.languageId);
        ASSERT_EQ(error.error, Platform::kSetupOk) << error.message;
        EXPECT_EQ(LineTexts(file, L"S"), std::vector<std::wstring>{c.expected});
    }
}

TEST(InfParser, KeysAndFieldsAreSeparate) {
    CInfFile file;
    ASSERT_EQ(Parse("[S]\n%K% = v1, v2\nbare1, bare2\n[Strings]\nK=\"The Key\"\n", file).error,
              Platform::kSetupOk);
    // The reference points into the parsed file, so the address compared at the end proves that
    // FindKey hands out the stored line and not a copy. That lookup ignores case in section and
    // key, and it matches the key as it reads after its token was filled.
    const auto& lines = file.FindSection(L"S")->lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].hasKey);
    EXPECT_EQ(lines[0].key, L"The Key");
    EXPECT_EQ(lines[0].fields, (std::vector<std::wstring>{L"v1", L"v2"}));
    EXPECT_FALSE(lines[1].hasKey);
    EXPECT_EQ(lines[1].fields, (std::vector<std::wstring>{L"bare1", L"bare2"}));
    EXPECT_EQ(lines[1].lineNumber, 3u);
    EXPECT_EQ(file.FindKey(L"s", L"the key"), &lines[0]);
}

// The line number counts from one. Zero goes with the encoding errors of UTF-16 and UTF-8 input,
// which are not tied to a line.
struct ErrorCase {
    const char* name;
    std::string bytes;
    Platform::SetupError error;
    std::uint32_t lineNumber;
};

TEST(InfParser, RejectsFilesThatBreakTheSyntax) {
    // A file of about 61 thousand bytes that would grow to 20,000 times 1,000, or 20 million,
    // characters once its tokens are filled. The parser has to give up with an error at the line
    // it is filling instead of building that text.
    std::string bomb = "[S]\nk = ";
    for (int i = 0; i < 20000; ++i) {
        bomb += "%a%";
    }
    bomb += "\n[Strings]\na = \"" + std::string(1000, 'x') + "\"\n";
    // Texts with null bytes state their length, because the string would otherwise end at the
    // first null. The 7 bytes of UTF-16 are a two-byte mark and five more, which leaves half a
    // unit over; the 8 bytes hold the unit D800 followed by a bracket instead of a low surrogate.
    // In the UTF-8 text C3 announces a second byte, but a line end follows.
    const std::vector<ErrorCase> cases = {
        {"a line before any section", "k=v\n[S]\n", Platform::kSetupErrorExpectedSectionName, 1},
        {"a section name without ']'", "[S]\nk=v\n[T\n", Platform::kSetupErrorBadSectionNameLine, 3},
        {"an empty section name", "[ ]\n", Platform::kSetupErrorBadSectionNameLine, 1},
        {"a section name too long", "[" + std::string(256, 'n') + "]\n",
         Platform::kSetupErrorSectionNameTooLong, 1},
        {"a quote not closed", "[S]\nk=\"abc\nj=1\n", Platform::kSetupErrorGeneralSyntax, 2},
        {"a null character", std::string("[S]\nk=a\0b\n", 10), Platform::kSetupErrorInvalidData, 2},
        {"UTF-16 with an odd byte count", std::string("\xFF\xFE[\0S\0]", 7), Platform::kSetupErrorInvalidData,
         0},
        {"UTF-16 with an unpaired surrogate", std::string("\xFF\xFE[\0\x00\xD8]\0", 8),
         Platform::kSetupErrorInvalidData, 0},
        {"UTF-8 with a broken sequence", "\xEF\xBB\xBF[S]\nk=\xC3\n", Platform::kSetupErrorInvalidData, 0},
        {"substitution that grows without bound", bomb, Platform::kSetupErrorNotEnoughMemory, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CInfFile file;
        const InfParseError error = Parse(c.bytes, file);
        EXPECT_EQ(error.error, c.error);
        EXPECT_EQ(error.lineNumber, c.lineNumber);
        EXPECT_FALSE(error.message.empty());
        EXPECT_TRUE(file.Sections().empty());
    }
}

TEST(InfParser, TellsTheInfStyle) {
    // The signature has to stand in [Version], may be quoted or bare, and is found whatever the
    // case of the section and key names. The files that miss the style still parse, so a caller
    // has to ask for the style separately.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"[Version]\nSignature=\"$Windows NT$\"\n", true},
        {"[version]\nsignature = $CHICAGO$\n", true},
        {"[Version]\nSignature=\"$Windows 95$\"\n", true},
        {"[Version]\nSignature=\"$Something$\"\n", false},
        {"[Version]\nClass=Ports\n", false},
        {"[Models]\nSignature=\"$Windows NT$\"\n", false},
    };
    for (const auto& [text, win4] : cases) {
        SCOPED_TRACE(text);
        CInfFile file;
        ASSERT_EQ(Parse(text, file).error, Platform::kSetupOk);
        EXPECT_EQ(file.IsStyle(Platform::kInfStyleWin4), win4);
    }
}

// The same real-world file in each encoding that INF files come in.
class RealWorldInf : public ::testing::TestWithParam<const char*> {};

TEST_P(RealWorldInf, ReadsRealWorldSyntax) {
    const std::string bytes = DriverToolsTest::Fixture(GetParam());
    CInfFile file;
    const InfParseError error =
        CInfFile::Parse(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), file);
    ASSERT_EQ(error.error, Platform::kSetupOk) << error.message << " at line " << error.lineNumber;
    EXPECT_TRUE(file.IsStyle(Platform::kInfStyleWin4));

    std::vector<std::wstring> names;
    for (const auto& section : file.Sections()) {
        names.push_back(section.name);
    }
    std::vector<std::wstring> expectedNames = {L"Version", L"SourceDisksNames", L"Models.NTamd64",
                                               L"install_section.NT", L"Strings"};
    // U+1F3B9 takes a surrogate pair in UTF-16 and four bytes in UTF-8, and the ANSI code pages
    // have no place for it, so that file goes without [Extra]. The test is on the file name: a
    // renamed ANSI fixture has to be renamed here too.
    if (std::string(GetParam()) != "realworld_ansi.inf") {
        expectedNames.push_back(L"Extra");
        EXPECT_EQ(LineTexts(file, L"Extra"), std::vector<std::wstring>{L"\U0001F3B9"});
    }
    EXPECT_EQ(names, expectedNames);

    EXPECT_EQ(LineTexts(file, L"SourceDisksNames"), std::vector<std::wstring>{L"Velmar Driver Disk,,,\\x64"});
    EXPECT_EQ(LineTexts(file, L"MODELS.ntamd64"),
              (std::vector<std::wstring>{
                  L"Install_Section,USB\\VID_2A4D&PID_002E&REV_0100,USB\\VID_2A4D&PID_002E",
                  L"Quoted_Install,USB\\VID_2A4D&PID_0030", L"Install_Section,USB\\VID_2A4D&PID_0031"}));
    EXPECT_EQ(file.FindSection(L"Models.NTamd64")->lines[1].key, L"Quoted, with comma; and semicolon");
    EXPECT_EQ(file.FindSection(L"Models.NTamd64")->lines[0].key, L"Velmar Kesto 4, USB");
    // The dash U+2013 and the euro sign U+20AC lie outside Latin-1. The ANSI file can give them
    // only if its bytes are decoded through a code page and not taken one to one as character
    // numbers.
    EXPECT_EQ(
        LineTexts(file, L"Install_Section.NT"),
        (std::vector<std::wstring>{L"Files.Copy,Files.Extra", L"Reg,Reg.Extra", L"He said \"hello\"", L"100%",
                                   L"%NotDefined%,tail", L"  spaced  ,plain  value",
                                   L"NoKeyField1,NoKeyField2,,last", L"Gr\u00f6\u00dfe \u2013 \u20ac"}));
    EXPECT_EQ(CInfFile::LineText(*file.FindKey(L"Version", L"DriverVer")), L"09/03/2024,4.8.0.0");
    EXPECT_EQ(CInfFile::LineText(*file.FindKey(L"Version", L"Provider")), L"Velmar Instruments");
}

INSTANTIATE_TEST_SUITE_P(Encodings, RealWorldInf,
                         ::testing::Values("realworld_ansi.inf", "realworld_utf16.inf",
                                           "realworld_utf8.inf"));

TEST(DriverPackageFiles, WinUsbInfNamesTheInstrument) {
    // Reads the INF from the driver resources, not a fixture, so a change to its date, device or
    // interface identifier has to be matched by the expectations below.
    const std::string bytes =
        DriverToolsTest::ReadWholeFile(std::string(VK_DRIVER_RESOURCES) + "/orvanewinusb.inf");
    CInfFile file;
    ASSERT_EQ(CInfFile::Parse(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), file).error,
              Platform::kSetupOk);
    EXPECT_TRUE(file.IsStyle(Platform::kInfStyleWin4));

    const Platform::InfLine* driverVer = file.FindKey(L"Version", L"DriverVer");
    ASSERT_NE(driverVer, nullptr);
    DriverTools::DriverDate date;
    Platform::CVirtualSetup setup;
    // The scope has to stand before the date functions run, so that setup services they may reach
    // are those of the virtual backend.
    DriverTools::CSetupScope scope(setup);
    ASSERT_EQ(DriverTools::ParseDriverDate(CInfFile::LineText(*driverVer), date),
              DriverTools::kStatusSuccess);
    EXPECT_EQ(DriverTools::FormatDriverDate(date), "03-09-2024");

    // The identifier has 21 characters with two four-digit numbers, which fits the buffer together
    // with its null. The digits are upper case because the lines are compared with it exactly.
    char hardwareId[32];
    std::snprintf(hardwareId, sizeof hardwareId, "USB\\VID_%04X&PID_%04X", Platform::kMakerVendorId,
                  Platform::kKesto4ProductId);
    // Widening character by character is enough here, since the identifier is plain ASCII.
    const std::wstring expectedId(hardwareId, hardwareId + std::char_traits<char>::length(hardwareId));
    EXPECT_EQ(expectedId, DriverToolsTest::kOurDeviceId);
    bool namesDevice = false;
    bool namesInterface = false;
    for (const auto& section : file.Sections()) {
        for (const auto& line : section.lines) {
            const std::wstring text = CInfFile::LineText(line);
            // Compares the last field. Without a comma rfind gives npos, and npos + 1 wraps to 0,
            // so the whole text is compared. The match is exact: an identifier that goes on with a
            // REV part does not count.
            namesDevice = namesDevice || text.substr(text.rfind(L',') + 1) == expectedId;
            namesInterface =
                namesInterface || text.find(L"{A46829E2-DFE4-4520-BF60-9A995DD7719C}") != std::wstring::npos;
        }
    }
    EXPECT_TRUE(namesDevice);
    EXPECT_TRUE(namesInterface);
}

TEST(DriverPackageFiles, UdevRuleGivesTheUserTheInstrument) {
    const std::string rule =
        DriverToolsTest::ReadWholeFile(std::string(VK_DRIVER_RESOURCES) + "/70-velmar-kesto4.rules");
    char vendor[32];
    char product[32];
    // Sysfs shows the numbers as four lower-case hexadecimal digits and udev compares them as
    // text, hence %04x here against %04X for the INF.
    std::snprintf(vendor, sizeof vendor, "ATTR{idVendor}==\"%04x\"", Platform::kMakerVendorId);
    std::snprintf(product, sizeof product, "ATTR{idProduct}==\"%04x\"", Platform::kKesto4ProductId);
    EXPECT_NE(rule.find(vendor), std::string::npos);
    EXPECT_NE(rule.find(product), std::string::npos);
    EXPECT_NE(rule.find("SUBSYSTEM==\"usb\""), std::string::npos);
    // The uaccess tag is what makes the login service grant the device to the user at the seat;
    // without it the rule would match the instrument but open it to nobody new.
    EXPECT_NE(rule.find("TAG+=\"uaccess\""), std::string::npos);
}

} // namespace
