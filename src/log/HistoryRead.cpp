/*
 * Reads the update history back into records, and turns a user's time limit and the records
 * themselves into comparable or printable text. ReadHistory sends each file through ReadLines and
 * a CLineSplitter to ReadOne's callback, which parses a line and either keeps the entry or warns
 * and goes on. ParseSince brings a date or time into one fixed form, which Matches then compares
 * with a record's start as text. CsvRow and TextLine each build one finished output line, the
 * latter with its wording supplied by the caller through LineWords.
 */
#include "log/HistoryRead.h"

#include "log/HistoryFile.h"

#include "platform/CatalogMark.h"
#include "platform/VisibleText.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace History {

namespace {

// Size of one read, not a limit on lines: the splitter carries an unfinished line over to the next
// chunk.
constexpr std::size_t kChunk = 16 * 1024;

// Hands each line to the sink; lines longer than the bound are cut off and flagged.
class CLineSplitter {
public:
    using Sink = std::function<void(const std::string& line, bool tooLong)>;
    explicit CLineSplitter(Sink sink) : m_sink(std::move(sink)) {}

    // Can be called with pieces cut anywhere, as the line so far stays in m_line between calls.
    void Feed(const char* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') {
                Flush();
                continue;
            }
            // A line of exactly kMaxLineBytes still passes whole. Beyond that, bytes are dropped
            // until the next newline, so a file without line breaks cannot make the buffer grow
            // without end.
            if (m_line.size() < kMaxLineBytes) {
                m_line += data[i];
            } else {
                m_tooLong = true;
            }
        }
    }
    // The last line, when the file does not end with a newline.
    void Finish() {
        // After a final newline nothing is left over, and no extra empty line is reported.
        if (!m_line.empty() || m_tooLong) {
            Flush();
        }
    }

private:
    // The sink gets a reference to the buffer that is cleared right after, so it must copy what it
    // wants to keep.
    void Flush() {
        m_sink(m_line, m_tooLong);
        m_line.clear();
        m_tooLong = false;
    }

    Sink m_sink;
    std::string m_line;
    bool m_tooLong = false;
};

// Reads the whole file through the splitter; false with the reason when it cannot be read. A missing file
// reads as empty.
bool ReadLines(const std::string& path, CLineSplitter& splitter, std::string& error) {
#ifdef _WIN32
    std::error_code code;
    if (!fs::exists(fs::u8path(path), code)) {
        return true;
    }
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (!in.is_open()) {
        error = VK_CATALOG_TEXT("cannot open it");
        return false;
    }
    char buffer[kChunk];
    // The last read usually comes up short and fails, yet gcount still tells how many bytes
    // arrived. Testing it feeds that rest; the next round gets 0 and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        splitter.Feed(buffer, static_cast<std::size_t>(in.gcount()));
    }
    splitter.Finish();
    return true;
#else
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. O_NONBLOCK keeps the open
    // from waiting for a writer when the name is a pipe, which the type check below then turns
    // away.
    const int fd =
        ::open(fs::u8path(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // A missing file is normal: there is no older file before the first rotation.
        if (errno == ENOENT) {
            return true;
        }
        error = errno == ELOOP ? VK_CATALOG_TEXT("it is a symbolic link")
                               : std::generic_category().message(errno);
        return false;
    }
    struct stat status {};
    // Asks the open descriptor, not the path, so the file that is checked is the one that is read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        error = VK_CATALOG_TEXT("it is not a regular file");
        return false;
    }
    char buffer[kChunk];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // The message is made before close, which may change errno. Lines already handed on
            // stay delivered, but the unfinished one is dropped because Finish is not reached.
            error = std::generic_category().message(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) {
            break;
        }
        splitter.Feed(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    splitter.Finish();
    return true;
#endif
}

// Appends the good records of one file to entries. A damaged line costs only itself, and a read
// error keeps what was read before it.
void ReadOne(const std::string& path, const Warn& warn, std::vector<Entry>& entries) {
    std::size_t number = 0;
    CLineSplitter splitter([&](const std::string& line, bool tooLong) {
        // Blank lines are counted as well, though skipped without a warning, so the number in a
        // warning matches the line in a text editor.
        ++number;
        if (line.empty() && !tooLong) {
            return;
        }
        std::string reason;
        Entry entry;
        FlatJson::Object object;
        // The length is tested first, because a cut-off line would otherwise be reported as a
        // string or object that does not end. Parse and FromJson run in this order, and the second
        // is reached only when the first succeeds.
        if (tooLong) {
            reason =
                Catalog::Filled(VK_CATALOG_TEXT("longer than %s bytes"), {std::to_string(kMaxLineBytes)});
        } else if (FlatJson::Parse(line, object, reason) && FromJson(object, entry.record, reason)) {
            // The original line is kept beside the decoded record. A record that fails goes away
            // with this call's local entry and never reaches the list.
            entry.line = line;
            entries.push_back(std::move(entry));
            return;
        }
        // TRANSLATORS: %1$s is the history file, %2$s the line's number, %3$s what is wrong with it.
        warn(Catalog::Filled(VK_CATALOG_TEXT("%1$s:%2$s: damaged record skipped: %3$s"),
                             {path, std::to_string(number), reason}));
    });
    std::string error;
    if (!ReadLines(path, splitter, error)) {
        warn(Catalog::Filled(VK_CATALOG_TEXT("cannot read the update history %1$s: %2$s"), {path, error}));
    }
}

// False when the text is too short, so callers may ask about any place without checking the length
// first.
bool Digits(const std::string& text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) {
        return false;
    }
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

// The place must have passed Digits before, since stoi throws when it finds no number.
int Number(const std::string& text, std::size_t at, std::size_t count) {
    return std::stoi(text.substr(at, count));
}

std::string Version(const std::optional<std::int64_t>& version, const std::optional<std::int64_t>& build,
                    const LineWords& words) {
    if (!version) {
        return words.text(VK_CATALOG_TEXT("unknown"));
    }
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(*version / 100),
                  static_cast<long long>(*version % 100));
    std::string shown = text;
    if (build) {
        shown += " b" + std::to_string(*build);
    }
    return shown;
}

} // namespace

// The older file comes first, so the entries stand in the order in which they were appended. When
// neither file exists the result is empty.
std::vector<Entry> ReadHistory(const std::string& path, const Warn& warn) {
    std::vector<Entry> entries;
    ReadOne(path + kOlderSuffix, warn, entries);
    ReadOne(path, warn, entries);
    return entries;
}

// Fills in what the user left out: 2027-01-04 becomes 2027-01-04T00:00:00Z, and 2027-01-04T03:12Z
// becomes 2027-01-04T03:12:00Z. On failure since is left as it was and only error is set.
bool ParseSince(const std::string& text, std::string& since, std::string& error) {
    // YYYY-MM-DD, then optionally THH:MM or THH:MM:SS and a Z.
    const bool date = text.size() >= 10 && Digits(text, 0, 4) && text[4] == '-' && Digits(text, 5, 2) &&
                      text[7] == '-' && Digits(text, 8, 2);
    std::string time = "00:00:00";
    bool ok = date;
    if (ok && text.size() > 10) {
        const bool minutes = text.size() >= 17 && text[10] == 'T' && Digits(text, 11, 2) && text[13] == ':' &&
                             Digits(text, 14, 2);
        const bool seconds = minutes && text.size() >= 20 && text[16] == ':' && Digits(text, 17, 2);
        // Where the Z must stand, as the very last character: at 16 after the minutes (17
        // characters in all), at 19 after the seconds (20 in all).
        const std::size_t zone = seconds ? 19 : 16;
        ok = minutes && text.size() == zone + 1 && text[zone] == 'Z';
        if (ok) {
            time = text.substr(11, 5) + (seconds ? text.substr(16, 3) : std::string(":00"));
        }
    }
    if (ok) {
        // Only reached when every place read here is known to hold digits.
        const int month = Number(text, 5, 2);
        const int day = Number(text, 8, 2);
        const int hour = Number(time, 0, 2);
        const int minute = Number(time, 3, 2);
        const int second = Number(time, 6, 2);
        // The day is not checked against the month: 2027-02-31 passes and, compared as text, falls
        // after all of February and before March. Second 60 allows for a leap second.
        ok = month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 60;
    }
    if (!ok) {
        error = Catalog::Filled(
            VK_CATALOG_TEXT("'%s' is not a date (2027-01-04) or a UTC time (2027-01-04T03:12:45Z)"), {text});
        return false;
    }
    since = text.substr(0, 10) + "T" + time + "Z";
    return true;
}

bool Matches(const Record& record, const Filter& filter) {
    // An empty filter field sets no condition. The serial must match exactly, and a record that
    // starts at the very time of since is included.
    if (!filter.serial.empty() && record.serial != filter.serial) {
        return false;
    }
    // The stored form sorts as text in time order.
    return filter.since.empty() || record.start >= filter.since;
}

// A cell is quoted only when it holds a comma, a quote or a line break, and quotes inside it are
// doubled: a"b becomes "a""b". No cells at all give just the line end.
std::string CsvRow(const std::vector<std::string>& cells) {
    std::string row;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            row += ',';
        }
        const std::string& cell = cells[i];
        if (cell.find_first_of(",\"\r\n") == std::string::npos) {
            row += cell;
            continue;
        }
        row += '"';
        for (const char c : cell) {
            if (c == '"') {
                row += '"';
            }
            row += c;
        }
        row += '"';
    }
    return row + "\r\n";
}

// The wording for output that is not translated: format still fills in the parts, while text hands
// its argument back unchanged.
LineWords EnglishWords() {
    return {[](const char* format, const std::vector<std::string>& parts) {
                return Catalog::Filled(format, parts);
            },
            [](const std::string& english) { return english; }};
}

std::string TextLine(const Record& record, const LineWords& words) {
    // What the record says came from a device, a file name or a hand edit: it reaches the terminal as
    // visible text, never as a control sequence.
    const auto shown = [](const std::string& text) { return Platform::VisibleText(text); };
    // The default for a record whose source is not a file. For a file, the signer is added only
    // when there is one.
    std::string source = words.format(VK_CATALOG_TEXT("the carried image"), {});
    if (record.source == Source::File) {
        source = record.signer.empty() ? shown(record.file)
                                       : words.format(VK_CATALOG_TEXT("%1$s (signed by %2$s)"),
                                                      {shown(record.file), shown(record.signer)});
    }
    // The result's name is the records' own word ("verified"), the same in the JSON and CSV forms.
    // TRANSLATORS: a line of "history": the time, the serial number, the result, the OS before and
    // after, and where the container came from.
    std::string line = words.format(
        VK_CATALOG_TEXT("%1$s  %2$s  %3$s  %4$s -> %5$s  from %6$s"),
        {shown(record.start),
         record.serial.empty() ? words.format(VK_CATALOG_TEXT("(no serial)"), {}) : shown(record.serial),
         words.text(ResultName(record.result)), Version(record.versionBefore, record.buildBefore, words),
         Version(record.versionAfter, record.buildAfter, words), source});
    // The first 16 characters are enough to tell images apart by eye. substr takes what there is
    // when the stored hash is shorter or empty.
    line += "  sha256 " + shown(record.sha256.substr(0, 16));
    // The status is shown only where it can explain a result other than verified. It is looked up
    // in words.text before VisibleText, so that the lookup sees the text as recorded.
    if (record.result != Result::Verified && !record.status.empty()) {
        line += "  \"" + shown(words.text(record.status)) + "\"";
    }
    return line + "\n";
}

} // namespace History
