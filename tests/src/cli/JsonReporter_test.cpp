// What scripts read: every text the tool writes as JSON is one valid string literal that stands for the
// same text, whatever characters it holds.
#include "cli/JsonReporter.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(JsonString, EveryKindOfCharacterIsWrittenAsJsonWantsIt) {
    const struct {
        const char* what;
        std::string text;
        std::string json;
    } cases[] = {
        {"plain", "Velmar Kesto 4", "\"Velmar Kesto 4\""},
        {"empty", "", "\"\""},
        {"quote", "say \"yes\"", "\"say \\\"yes\\\"\""},
        {"backslash", "C:\\Users\\me", "\"C:\\\\Users\\\\me\""},
        {"quote after a backslash", "\\\"", "\"\\\\\\\"\""},
        {"line feed, carriage return, tab", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {"other control characters", std::string("\x01\x08\x0b\x0c\x1b[2J\x1f", 9),
         "\"\\u0001\\u0008\\u000b\\u000c\\u001b[2J\\u001f\""},
        {"a NUL inside", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"slash and DEL stay", "1/2\x7f", "\"1/2\x7f\""},
        {"non-ASCII stays UTF-8", "\xc3\xa4 \xe2\x82\xac \xf0\x9d\x84\x9e",
         "\"\xc3\xa4 \xe2\x82\xac \xf0\x9d\x84\x9e\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Cli::JsonString(c.text), c.json);
    }
}

// Every byte below 0x20 is escaped, none passes raw into the line.
TEST(JsonString, NoControlCharacterPassesRaw) {
    for (int byte = 0; byte < 0x20; ++byte) {
        const std::string json = Cli::JsonString(std::string(1, static_cast<char>(byte)));
        SCOPED_TRACE(json);
        ASSERT_GE(json.size(), 4u);
        EXPECT_EQ(json[1], '\\');
        for (const char c : json) {
            EXPECT_GE(static_cast<unsigned char>(c), 0x20u);
        }
    }
}

// The result line a script reads last: each status with a name of its own, the names scripts match.
TEST(JsonResult, EveryStatusHasItsOwnReason) {
    const struct {
        Cli::Exit code;
        int status;
        const char* reason;
    } cases[] = {
        {Cli::Exit::Done, 0, "done"},
        {Cli::Exit::UpdateFailed, 1, "update-failed"},
        {Cli::Exit::Usage, 2, "usage"},
        {Cli::Exit::NoInstrument, 3, "no-instrument"},
        {Cli::Exit::SeveralInstruments, 4, "several-instruments"},
        {Cli::Exit::CannotOpen, 5, "cannot-open"},
        {Cli::Exit::BadContainer, 6, "bad-container"},
        {Cli::Exit::NotSigned, 7, "not-signed"},
        {Cli::Exit::Stopped, 130, "stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        {
            Cli::CJsonReporter reporter(out, nullptr);
            reporter.Error("why", c.code);
            reporter.Result(Cli::Command::Update, c.code);
        }
        std::rewind(out);
        char line[256] = {};
        std::string text;
        while (std::fgets(line, sizeof(line), out) != nullptr) {
            text += line;
        }
        std::fclose(out);
        const std::string fields =
            ",\"exit\":" + std::to_string(c.status) + ",\"reason\":\"" + c.reason + "\"}\n";
        EXPECT_EQ(text, "{\"type\":\"error\",\"text\":\"why\"" + fields +
                            "{\"type\":\"result\",\"command\":\"update\"" + fields);
    }
}

} // namespace
