// The log of the driver tools: one line to standard output and to the debugger output, wide
// strings inserted as UTF-8, and lines longer than the buffer cut without overrunning it.
#include "DriverToolsTest.h"

#include "drivertools/Log.h"

namespace {

using namespace DriverTools;
using DriverToolsTest::CDriverToolsTest;

// Sends printf-like lines through Log and compares what reached standard output with what the
// virtual setup recorded as debugger output. The cut-off test gives each case its own setup, so
// one recorded line belongs to one call. A last test checks the format rewriting alone, without
// any output.
class LogTest : public CDriverToolsTest {};

TEST_F(LogTest, WritesOneLineToBothOutputs) {
    testing::internal::CaptureStdout();
    Log("Removing '%S' from PnP repository...\n", std::wstring(L"oem3.inf"));
    Log("Error %d and %s, %S", -5, std::string("narrow"), L"Gr\u00f6\u00dfe");
    const std::string out = testing::internal::GetCapturedStdout();
    // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
    // and the letter e is one.
    EXPECT_EQ(out, "Removing 'oem3.inf' from PnP repository...\nError -5 and narrow, Gr\xC3\xB6\xC3\x9F"
                   "e");
    EXPECT_EQ(Logged(), (std::vector<std::string>{"Removing 'oem3.inf' from PnP repository...\n",
                                                  "Error -5 and narrow, Gr\xC3\xB6\xC3\x9F"
                                                  "e"}));
}

TEST_F(LogTest, CutsLongLinesInsideTheBuffer) {
    struct Case {
        const char* name;
        const char* format;
        std::wstring argument;
        std::string expectedPrefix;
        bool endsLine;
    };
    // 2000 one-byte characters; the two wider arguments come to 3000 bytes each as UTF-8, so
    // counting characters instead of bytes would give a different cut.
    const std::wstring ascii(2000, L'a');
    const std::wstring wide(1500, L'\u00fc');
    const std::vector<Case> cases = {
        {"a long path keeps its line break", "AddInfPath %S\n", ascii, "AddInfPath aaaa", true},
        {"a line without break stays without", "Unable to create path from %S", ascii,
         "Unable to create path from a", false},
        {"two-byte characters are not split", "AddInfPath %S\n", wide, "AddInfPath \xC3\xBC", true},
        {"three-byte characters are not split", "%S", std::wstring(1000, L'\u20ac'), "\xE2\x82\xAC", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::CVirtualSetup setup;
        CSetupScope scope(setup);
        testing::internal::CaptureStdout();
        Log(c.format, c.argument);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(setup.DebugLines().size(), 1u);
        const std::string& line = setup.DebugLines()[0];
        EXPECT_EQ(out, line);
        EXPECT_LT(line.size(), kLogLineSize);
        // The longest line is kLogLineSize - 1 bytes. Dropping an unfinished three-byte character
        // costs at most two more, so kLogLineSize - 3 is the shortest accepted length.
        EXPECT_GT(line.size(), kLogLineSize - 4);
        EXPECT_EQ(line.rfind(c.expectedPrefix, 0), 0u);
        EXPECT_EQ(!line.empty() && line.back() == '\n', c.endsLine);
        std::wstring decoded;
        EXPECT_TRUE(Platform::SetupWiden(line, decoded)) << "the cut split a character";
        // What is left of the argument is its beginning.
        const std::string literal = std::string(c.format).substr(0, std::string(c.format).find("%S"));
        // Without the kept line break and the literal before %S, 11 bytes for "AddInfPath ", the
        // rest must be a prefix of the whole argument in UTF-8.
        const std::string body = line.substr(0, line.size() - (c.endsLine ? 1 : 0));
        EXPECT_EQ(Platform::SetupNarrow(c.argument).rfind(body.substr(literal.size()), 0), 0u);
    }
}

// An escaped percent sign is passed over as a pair, so the S in "%%S" stays. Flags and width
// survive the change, and a lone percent sign at the end is left as it is.
TEST(LogFormat, TurnsWideConversionsIntoNarrowOnes) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"%S", "%s"},           {"a %S b %S", "a %s b %s"}, {"%%S", "%%S"},
        {"%-10S|", "%-10s|"},   {"%d %S", "%d %s"},         {"%s", "%s"},
        {"100%%\n", "100%%\n"}, {"end %", "end %"},
    };
    for (const auto& [format, rewritten] : cases) {
        EXPECT_EQ(LogDetail::RewriteWideConversions(format), rewritten) << format;
    }
}

} // namespace
