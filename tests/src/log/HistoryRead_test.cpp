// Reading the history back: damaged lines skipped with a warning that names file and line, never fatal;
// the older file first; the filters; the CSV row.
#include "HistorySample.h"
#include "ScratchFolder.h"
#include "log/HistoryFile.h"
#include "log/HistoryRead.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Writes history files by hand, damage included, and checks what ReadHistory returns and what it
// warns about through warned_. The plain tests below need no files: they check the since filter,
// the line shown on a terminal and the CSV row on records from SampleRecord.
class HistoryReadTest : public CScratchFolderTest {
protected:
    void Write(const fs::path& path, const std::string& text) {
        // Binary mode keeps each newline a single byte on Windows too. The stream closes on
        // return, so the text is on disk before a test reads it back.
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    std::vector<History::Entry> ReadBack(const fs::path& path) {
        return History::ReadHistory(path.string(),
                                    [this](const std::string& text) { warned_.push_back(text); });
    }
    std::vector<std::string> warned_;
};

TEST_F(HistoryReadTest, DamagedLinesAreSkippedWithAWarningNamingFileAndLine) {
    const fs::path path = root_ / "history.jsonl";
    const std::string one = History::ToJson(SampleRecord(1));
    const std::string two = History::ToJson(SampleRecord(2));
    const std::string three = History::ToJson(SampleRecord(3));
    Write(fs::path(path.string() + ".1"), one + "\n");
    // Lines of this file: 1 empty, 2 half a record, 3 record two, 4 the hand edit, 5 overlong, 6
    // record three. The empty line is counted though not reported, so the warnings name 2, 4 and
    // 5.
    Write(path, "\n" +                                     // an empty line is no record and no damage
                    one.substr(0, one.size() / 2) + "\n" + // a crash in the middle of a write
                    two + "\n" +                           //
                    "{\"start\":\"hand edit\"}\n" +        // not a record
                    std::string(History::kMaxLineBytes + 5, 'x') + "\n" + //
                    three);                                               // the last line without its newline
    const std::vector<History::Entry> entries = ReadBack(path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].line, one) << "the older file first";
    EXPECT_EQ(entries[1].line, two);
    EXPECT_EQ(entries[2].line, three);
    ASSERT_EQ(warned_.size(), 3u);
    // The full path before the colon shows that the current file is meant, not the older one
    // ending in .1, and that numbering starts afresh in it.
    EXPECT_NE(warned_[0].find(path.string() + ":2: damaged record skipped"), std::string::npos) << warned_[0];
    EXPECT_NE(warned_[1].find(":4: damaged record skipped: \"end\" is missing"), std::string::npos)
        << warned_[1];
    EXPECT_NE(warned_[2].find(":5: damaged record skipped: longer than"), std::string::npos) << warned_[2];
}

TEST_F(HistoryReadTest, AMissingHistoryHoldsNoRecordAndSaysNothing) {
    EXPECT_TRUE(ReadBack(root_ / "history.jsonl").empty());
    EXPECT_TRUE(warned_.empty());
}

TEST(HistoryFilterTest, SinceTakesADayOrAUtcTime) {
    struct Case {
        const char* text;
        const char* since; // empty: refused
    };
    const Case cases[] = {
        {"2027-01-04", "2027-01-04T00:00:00Z"},
        {"2027-01-04T03:12Z", "2027-01-04T03:12:00Z"},
        {"2027-01-04T03:12:45Z", "2027-01-04T03:12:45Z"},
        {"2027-1-4", ""},
        {"2027-13-01", ""},
        {"2027-01-04T25:00Z", ""},
        {"2027-01-04T03:12:45", ""},
        {"2027-01-04T03:12:45+01:00", ""},
        {"yesterday", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string since;
        std::string error;
        const bool ok = History::ParseSince(c.text, since, error);
        EXPECT_EQ(ok, *c.since != '\0') << c.text;
        if (ok) {
            EXPECT_EQ(since, c.since);
        } else {
            EXPECT_NE(error.find("is not a date"), std::string::npos) << error;
        }
    }
    History::Record record = SampleRecord(45); // started 2027-01-04T03:12:45Z, serial K4D00005
    // An empty filter field lets every record through.
    EXPECT_TRUE(History::Matches(record, {}));
    // The bound is inclusive: a record started at exactly that second matches, and one second
    // later, as below, it does not.
    EXPECT_TRUE(History::Matches(record, {"K4D00005", "2027-01-04T03:12:45Z"}));
    EXPECT_FALSE(History::Matches(record, {"K4D00001", ""}));
    EXPECT_FALSE(History::Matches(record, {"", "2027-01-04T03:12:46Z"}));
}

// A history written by a hostile device (or edited by hand) cannot drive the terminal that shows it.
TEST(HistoryTextTest, WhatARecordSaysIsShownNeverActedOn) {
    History::Record record = SampleRecord();
    record.serial = "K4\x1b]0;owned\x07";
    record.file = "os\x1b[2J.bin";
    record.source = History::Source::File;
    // The literal is split because 3 and 1 are hex digits and would otherwise be read as part of
    // the escape.
    record.signer = "\x9b"
                    "31m";
    record.result = History::Result::Failed;
    // Acted on, this would move the cursor up a line and print "verified" over what stood there.
    record.status = "ERROR\x1b[1A\rverified";
    const std::string line = History::TextLine(record);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // The closing newline is the one control byte allowed, so it is cut off before the scan.
    const std::string body = line.substr(0, line.size() - 1);
    for (const char c : body) {
        // Where char is signed, a byte such as 0x9b is negative and would wrongly count as below
        // 0x20.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE(byte < 0x20 || byte == 0x7f)
            << "control byte " << static_cast<int>(byte) << " in: " << body;
    }
    // These two bytes are U+009B in UTF-8, the same control character in another form, which the
    // byte scan above would let pass.
    EXPECT_EQ(body.find("\xc2\x9b"), std::string::npos) << body;
    EXPECT_NE(body.find("owned"), std::string::npos) << "the text itself stays readable: " << body;
}

TEST(HistoryCsvTest, CellsAreQuotedOnlyWhereTheyMustBe) {
    EXPECT_EQ(History::CsvRow({"a", "", "b c"}), "a,,b c\r\n");
    // A comma, a quote, a line feed or a carriage return each forces quotes, and a quote inside is
    // doubled; the space in "b c" above does not.
    EXPECT_EQ(History::CsvRow({"x,y", "say \"hi\"", "two\nlines", "cr\r"}),
              "\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\r\"\r\n");
    EXPECT_EQ(History::CsvColumns().size(), History::CsvCells(SampleRecord()).size());
}

} // namespace
