// The history writer: whole records, one line each, in a private file beside the log; rotation before the
// record that would pass the limit, so both files hold only whole records; two programs appending at once
// lose none; a history that cannot be written is said once and never throws.
#include "HistorySample.h"
#include "ScratchFolder.h"
#include "log/HistoryFile.h"
#include "log/HistoryRead.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Runs the history writer on real files in a scratch folder and checks the outcome both as raw
// bytes and through ReadHistory. The writer's complaints collect in said_ and the reader's in
// warned_, which keeps a refused append apart from a damaged file. Both callbacks capture the
// fixture, so a writer from Make must not outlive its test. The POSIX tests go further: two forked
// writers share one path, and unwritable paths are planted before the append.
class HistoryFileTest : public CScratchFolderTest {
protected:
    History::CHistoryFile Make(const fs::path& path,
                               std::uint64_t limit = History::CHistoryFile::kDefaultLimit) {
        return History::CHistoryFile(
            path.string(), [this](const std::string& text) { said_.push_back(text); }, limit);
    }
    std::vector<History::Entry> ReadBack(const fs::path& path) {
        return History::ReadHistory(path.string(),
                                    [this](const std::string& text) { warned_.push_back(text); });
    }
    // Counts newlines, so a last line cut off before its newline is not counted.
    static std::size_t Lines(const std::string& text) {
        std::size_t lines = 0;
        for (const char c : text) {
            lines += c == '\n' ? 1 : 0;
        }
        return lines;
    }

    std::vector<std::string> said_;
    std::vector<std::string> warned_;
};

TEST_F(HistoryFileTest, RecordsGoBesideTheLogOneLineEachInAPrivateFile) {
    const fs::path log = root_ / "state" / "velmar-kesto4-update" / "update.log";
    const fs::path path = fs::u8path(History::PathBesideLog(log.u8string()));
    EXPECT_EQ(path, root_ / "state" / "velmar-kesto4-update" / "history.jsonl");
    History::CHistoryFile history = Make(path);
    // The test makes neither folder itself, so this first append has to create them, and the modes
    // checked below are the writer's own.
    ASSERT_TRUE(history.Append(SampleRecord(1)));
    ASSERT_TRUE(history.Append(SampleRecord(2)));
    const std::string text = Read(path);
    EXPECT_EQ(text, History::ToJson(SampleRecord(1)) + "\n" + History::ToJson(SampleRecord(2)) + "\n");
    const std::vector<History::Entry> entries = ReadBack(path);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].line, History::ToJson(SampleRecord(2)));
    EXPECT_TRUE(said_.empty());
    EXPECT_TRUE(warned_.empty());
#ifndef _WIN32
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
#endif
}

TEST_F(HistoryFileTest, RotationKeepsWholeRecordsAndTheNewest) {
    const fs::path path = root_ / "history.jsonl";
    // One more for the newline. Records 0 to 9 all have the same length, so this one size holds
    // for each append below and the modulo checks can find a split record.
    const std::size_t line = History::ToJson(SampleRecord(0)).size() + 1;
    // Room for three and a half records: the fourth goes to a fresh file.
    History::CHistoryFile history = Make(path, line * 7 / 2);
    // Records 0, 1 and 2 fill three of the 3.5 lines; 3 would make four, so it rotates first, and
    // so do 6 and 9. At the end the older file holds 6, 7 and 8 and the current one only 9.
    for (int n = 0; n < 10; ++n) {
        ASSERT_TRUE(history.Append(SampleRecord(n)));
    }
    const std::string current = Read(path);
    const std::string older = Read(fs::path(path.string() + ".1"));
    EXPECT_EQ(current.size() % line, 0u);
    EXPECT_EQ(older.size() % line, 0u);
    EXPECT_LE(current.size(), line * 7 / 2);
    EXPECT_EQ(Lines(older), 3u);
    const std::vector<History::Entry> entries = ReadBack(path);
    EXPECT_TRUE(warned_.empty());
    ASSERT_EQ(entries.size(), 3u + Lines(current));
    // Oldest first, the last written last.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // With four entries left, index 0 must be record 10 - 4 + 0 = 6 and index 3 record 9.
        EXPECT_EQ(entries[i].record.start, SampleRecord(static_cast<int>(10 - entries.size() + i)).start);
    }
}

#ifndef _WIN32
TEST_F(HistoryFileTest, TwoProgramsAppendingAtOnceLoseNoRecord) {
    const fs::path path = root_ / "history.jsonl";
    constexpr int kEach = 400;
    const std::size_t line = History::ToJson(SampleRecord(0)).size() + 1;
    // One rotation happens while both write: the lock keeps it from dropping or splitting records.
    const std::uint64_t limit = line * kEach * 3 / 2;
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = ::fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            // Built after the fork, so the two writers share no object, only the path. A child's
            // said_ would be a copy the parent never sees; its exit status reports instead.
            History::CHistoryFile history(path.string(), nullptr, limit);
            for (int n = 0; n < kEach; ++n) {
                History::Record record = SampleRecord(n);
                // SampleRecord repeats its serials every ten records, so each one gets its own
                // here, such as P1-37, to be counted below.
                record.serial = "P" + std::to_string(child) + "-" + std::to_string(n);
                // The child leaves by _exit on success and failure alike, so it never returns into
                // gtest or runs the fixture's teardown on the folder the parent still uses.
                if (!history.Append(record)) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<History::Entry> entries = ReadBack(path);
    // The streamed text is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(warned_.empty()) << warned_.front();
    std::set<std::string> serials;
    for (const History::Entry& entry : entries) {
        serials.insert(entry.record.serial);
    }
    EXPECT_EQ(entries.size(), 2u * kEach);
    // The total alone could hide one lost record behind one written twice; distinct serials rule
    // that out.
    EXPECT_EQ(serials.size(), 2u * kEach);
    EXPECT_FALSE(Read(fs::path(path.string() + ".1")).empty()) << "the rotation happened";
}

TEST_F(HistoryFileTest, AHistoryThatCannotBeWrittenIsSaidOnceAndNothingStops) {
    struct Case {
        const char* name;
        fs::path path;
        const char* reason;
    };
    fs::create_directories(root_ / "folder" / "history.jsonl");
    // The target does not exist, so a writer that followed the link would create it, which the
    // check after the loop would see.
    fs::create_symlink(root_ / "elsewhere", root_ / "link.jsonl");
    fs::create_directories(root_ / "real");
    fs::create_directory_symlink(root_ / "real", root_ / "linked");
    if (::geteuid() == 0) {
        // The administrator's own links are followed; this one is another user's.
        ASSERT_EQ(::lchown((root_ / "linked").c_str(), 65534, 65534), 0);
    }
    const fs::path fifo = root_ / "fifo.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"a folder", root_ / "folder" / "history.jsonl", "folder"},
        {"a symbolic link", root_ / "link.jsonl", "symbolic link"},
        {"a FIFO", fifo, "not a regular file"},
        {"a folder on its way that is a link", root_ / "linked" / "history.jsonl",
         "a folder on its way is a symbolic link (linked)"},
        {"no folder", fs::path(), "no folder"},
    };
    for (const Case& c : cases) {
        said_.clear();
        History::CHistoryFile history = Make(c.path);
        EXPECT_FALSE(history.Append(SampleRecord()));
        // The second append must fail as well, yet add no second message.
        EXPECT_FALSE(history.Append(SampleRecord()));
        ASSERT_EQ(said_.size(), 1u) << c.name;
        EXPECT_NE(said_[0].find(c.reason), std::string::npos) << said_[0];
        EXPECT_NE(said_[0].find("the update goes on without it"), std::string::npos) << said_[0];
    }
    EXPECT_FALSE(fs::exists(root_ / "elsewhere")) << "the link was not followed";
    EXPECT_FALSE(fs::exists(root_ / "real" / "history.jsonl")) << "nor the folder's link";
}
#endif

} // namespace
