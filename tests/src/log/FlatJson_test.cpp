// The history's line format: any text becomes a valid JSON string; a line is read only when it is one
// flat object, and anything else is refused with its reason; a record survives its round trip.
#include "HistorySample.h"
#include "log/FlatJson.h"
#include "log/HistoryRecord.h"

#include <gtest/gtest.h>

namespace {

TEST(FlatJsonTest, AnyTextBecomesAValidStringAndReadsBack) {
    struct Case {
        std::string text;
        std::string quoted;
        // Equals text unless text holds bytes that are not UTF-8. Quote has already replaced
        // those, so reading back cannot restore them.
        std::string readBack;
    };
    const Case cases[] = {
        {"plain", "\"plain\"", "plain"},
        {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\"", "a \"b\" \\c"},
        {"line\nbreak\ttab\r", "\"line\\nbreak\\ttab\\r\"", "line\nbreak\ttab\r"},
        {"esc\x1b[2Jbell\x07"
         "del\x7f",
         "\"esc\\u001b[2Jbell\\u0007del\\u007f\"",
         "esc\x1b[2Jbell\x07"
         "del\x7f"},
        {"K\xC3\xB6ln \xE2\x82\xAC", "\"K\xC3\xB6ln \xE2\x82\xAC\"", "K\xC3\xB6ln \xE2\x82\xAC"},
        // Bytes that are not UTF-8 (a Latin-1 byte, a cut sequence, an overlong slash) become U+FFFD.
        {"H\xE9llo \xE2\x82 \xC0\xAF",
         "\"H\xEF\xBF\xBDllo \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\"",
         "H\xEF\xBF\xBDllo \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        const std::string quoted = FlatJson::Quote(c.text);
        EXPECT_EQ(quoted, c.quoted);
        FlatJson::Object object;
        std::string error;
        // Parse accepts only a whole object, so the quoted string is wrapped as the value of a
        // single key.
        ASSERT_TRUE(FlatJson::Parse("{\"k\":" + quoted + "}", object, error)) << error;
        ASSERT_TRUE(object["k"].text.has_value());
        EXPECT_EQ(*object["k"].text, c.readBack);
    }
}

TEST(FlatJsonTest, OnlyOneFlatObjectIsRead) {
    FlatJson::Object object;
    std::string error;
    ASSERT_TRUE(
        FlatJson::Parse(" { \"a\" : \"x\\u00e9\\ud83d\\ude00\" , \"b\":-12,\"c\":null } ", object, error))
        << error;
    EXPECT_EQ(*object["a"].text, "x\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(*object["b"].number, -12);
    EXPECT_TRUE(object["c"].IsNull());

    // Covers truncated lines, text after the object, trailing commas, repeated keys, nesting,
    // values other than strings, integers and null, and bad string content such as half a
    // surrogate pair or a raw tab. The twenty-digit number exceeds even an unsigned 64-bit
    // integer.
    const char* refused[] = {
        "",
        "{\"a\":\"cut off in the mid",
        "{\"a\":1",
        "{\"a\":1}{",
        "{\"a\":1,}",
        "{\"a\":1,\"a\":2}",
        "{\"a\":{\"b\":1}}",
        "{\"a\":[1]}",
        "{\"a\":1.5}",
        "{\"a\":true}",
        "{\"a\":99999999999999999999}",
        "{\"a\":\"\\x\"}",
        "{\"a\":\"\\ud83d\"}",
        "{\"a\":\"raw\ttab\"}",
        "{\"a\":\"\xE9\"}",
        "[1]",
    };
    for (const char* line : refused) {
        // Puts a key in before each call, so the emptiness check below proves that Parse clears
        // the object even when it fails on the very first character.
        object["left"] = {};
        EXPECT_FALSE(FlatJson::Parse(line, object, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
        EXPECT_TRUE(object.empty()) << "nothing of a refused line is kept: " << line;
    }
}

TEST(HistoryRecordTest, ARecordSurvivesItsRoundTripFieldByField) {
    const History::Record r = SampleRecord(7);
    FlatJson::Object object;
    std::string error;
    ASSERT_TRUE(FlatJson::Parse(History::ToJson(r), object, error)) << error;
    History::Record back;
    ASSERT_TRUE(History::FromJson(object, back, error)) << error;
    // The records are compared through their CSV cells, so a mismatch shows up as the differing
    // cell.
    EXPECT_EQ(History::CsvCells(back), History::CsvCells(r));

    // A carried container names no file; unknown numbers are null; keys of another tool are left.
    History::Record carried;
    // Only the times and the result are set. The other fields keep their defaults, which ToJson
    // must write out as null where nothing is known.
    carried.start = carried.end = "2027-01-04T00:00:00Z";
    carried.result = History::Result::Stopped;
    const std::string line = History::ToJson(carried);
    EXPECT_NE(line.find("\"file\":null"), std::string::npos) << line;
    EXPECT_NE(line.find("\"version_after\":null"), std::string::npos) << line;
    // Drops the closing brace, appends a key that the record does not know and closes the object
    // again. FromJson has to ignore that key rather than refuse the line.
    ASSERT_TRUE(FlatJson::Parse(line.substr(0, line.size() - 1) + ",\"later\":\"x\"}", object, error))
        << error;
    ASSERT_TRUE(History::FromJson(object, back, error)) << error;
    EXPECT_EQ(back.result, History::Result::Stopped);
    // The record is reused from the first round trip, so a null must also clear whatever value the
    // field held before.
    EXPECT_FALSE(back.versionAfter.has_value());
    EXPECT_EQ(back.source, History::Source::Carried);
}

TEST(HistoryRecordTest, ObjectsThatAreNoRecordAreRefusedWithTheKey) {
    const std::string line = History::ToJson(SampleRecord());
    struct Case {
        std::string from;
        std::string to;
        std::string reason;
    };
    // Each case changes one fragment of a valid line. The first removes its trailing comma too, so
    // that the line stays valid JSON and only the key is absent.
    const Case cases[] = {
        {"\"serial\":\"K4D00000\",", "", "\"serial\" is missing"},
        {"\"attempts\":2", "\"attempts\":\"2\"", "\"attempts\" is not an integer"},
        {"\"result\":\"failed\"", "\"result\":\"maybe\"", "\"result\""},
        {"\"source\":\"file\"", "\"source\":\"disk\"", "\"source\""},
        {"\"version_before\":143", "\"version_before\":\"1.43\"", "\"version_before\""},
    };
    for (const Case& c : cases) {
        std::string changed = line;
        const std::size_t at = changed.find(c.from);
        // Stops here if the sample no longer contains the fragment, since replace would throw on a
        // position of npos.
        ASSERT_NE(at, std::string::npos) << c.from;
        changed.replace(at, c.from.size(), c.to);
        FlatJson::Object object;
        std::string error;
        // The changed line must still parse, so that the refusal below comes from FromJson and not
        // from the JSON syntax.
        ASSERT_TRUE(FlatJson::Parse(changed, object, error)) << changed;
        History::Record record;
        EXPECT_FALSE(History::FromJson(object, record, error)) << changed;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

} // namespace
