#pragma once
// Reading the update history back: the older file, then the current one, oldest record first. A damaged
// line (a crash in the middle of a write, a hand edit) is skipped with a warning naming the file and line;
// it never ends the reading. Lines are read with a bound, so a file that is not a history cannot make the
// reader hold more than one bounded line at a time.
#include "log/HistoryRecord.h"

#include <functional>
#include <string>
#include <vector>

namespace History {

// A line longer than this is not a record.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

struct Entry {
    Record record;
    std::string line; // as stored, without its newline
};

using Warn = std::function<void(const std::string& text)>;

// The records of path's older file and of path, in that order. A file that does not exist holds none; one
// that cannot be read is warned about.
std::vector<Entry> ReadHistory(const std::string& path, const Warn& warn);

// Which records to show: those of one serial (empty: all), started at or after a time (empty: all).
struct Filter {
    std::string serial;
    std::string since; // ISO 8601 UTC, as the records store it
};

// "2027-01-04" (that day, 00:00 UTC), "2027-01-04T03:12Z", "2027-01-04T03:12:45Z" into the stored form;
// false with the reason for anything else.
bool ParseSince(const std::string& text, std::string& since, std::string& error);
bool Matches(const Record& record, const Filter& filter);

// One CSV row (RFC 4180): cells with a comma, a quote or a line break in quotes, quotes doubled, CRLF.
std::string CsvRow(const std::vector<std::string>& cells);

// The words of a record's line: its formats filled with their parts (Catalog::Filled for English), and a
// recorded English word or text (the result, the instrument's last status) as the reader reads it.
struct LineWords {
    std::function<std::string(const char* format, const std::vector<std::string>& parts)> format;
    std::function<std::string(const std::string& english)> text;
};
// The English words, as the records store them.
LineWords EnglishWords();

// One record for people: time, serial, result, versions, where the container came from.
std::string TextLine(const Record& record, const LineWords& words = EnglishWords());

} // namespace History
