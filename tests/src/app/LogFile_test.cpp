// The log file: lines appended, rotation at the size limit keeping one older file, failures said once
// and never fatal, and the diagnostics lines reaching it.
#include "Diagnostics.h"
#include "LogFile.h"
#include "ScratchFolder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Checks CLogFile on real files in the scratch folder: appending, rotation to one older file, and
// what is said when writing fails. SetUp opens a temporary stream that the logs get as their place
// for error messages, and Errors reads it back. Tests write lines through a log and then compare
// whole files with Read. The stream belongs to the fixture, so it outlives the logs, which are
// local to each test.
class LogFileTest : public CScratchFolderTest {
protected:
    void SetUp() override {
        // Must run so that root_ is set; the tests build their paths from it.
        CScratchFolderTest::SetUp();
        errors_.reset(std::tmpfile());
        // A fatal failure in SetUp keeps the test body from running, so no log is given a null
        // stream here.
        ASSERT_NE(errors_, nullptr);
    }

    // Returns everything reported since the test began, not just what is new. The flush and rewind
    // are needed to switch the stream from writing to reading. Reading up to the end leaves the
    // position there, so later messages are added after the earlier ones and a second call returns
    // them all.
    std::string Errors() {
        std::fflush(errors_.get());
        std::rewind(errors_.get());
        std::string text;
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), errors_.get()) != nullptr) {
            text += buffer;
        }
        return text;
    }

    std::unique_ptr<CLogFile> Make(const fs::path& path, std::uint64_t limit = CLogFile::kDefaultLimit) {
        return std::make_unique<CLogFile>(path.string(), "velmar-kesto4-update", limit, errors_.get());
    }

    // unique_ptr calls its deleter only for a non-null pointer, so fclose is not reached if
    // tmpfile failed.
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> errors_;
};

TEST_F(LogFileTest, CreatesItsFolderPrivateAndAppends) {
    // Neither "state" nor the folder below it exists yet, so the first write depends on both being
    // made.
    const fs::path path = root_ / "state" / "velmar-kesto4-update" / "update.log";
    auto log = Make(path);
    log->Write("one\n");
    log->Write("two\n");
    EXPECT_EQ(Read(path), "one\ntwo\n");
#ifndef _WIN32
    // Only the owner may have access to the folder that holds the log.
    EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif

    // A later run appends to what the earlier one wrote.
    log = Make(path);
    log->Write("three\n");
    EXPECT_EQ(Read(path), "one\ntwo\nthree\n");
    EXPECT_EQ(Errors(), "");
}

TEST_F(LogFileTest, RotatesAtTheLimitKeepingOneOlderFile) {
    const fs::path path = root_ / "update.log";
    const fs::path older = root_ / "update.log.1";
    auto log = Make(path, 10);
    log->Write("12345\n");
    log->Write("abc\n"); // 10 bytes: at the limit, not over it
    EXPECT_FALSE(fs::exists(older));
    // 10 + 2 bytes would pass the limit, so the full file is moved aside before the write and this
    // line starts a new one.
    log->Write("x\n");
    EXPECT_EQ(Read(older), "12345\nabc\n");
    EXPECT_EQ(Read(path), "x\n");

    // 2 + 8 bytes is exactly 10 and still fits; the next line would make 12 and causes the second
    // rotation.
    log->Write("yyyyyyy\n");
    log->Write("z\n");
    EXPECT_EQ(Read(older), "x\nyyyyyyy\n") << "the previous older file is replaced";
    EXPECT_EQ(Read(path), "z\n");
    EXPECT_FALSE(fs::exists(root_ / "update.log.2"));
    EXPECT_EQ(Errors(), "");
}

TEST_F(LogFileTest, CountsWhatAnEarlierRunLeft) {
    const fs::path path = root_ / "update.log";
    // The temporary stream closes at the end of this statement, so the 8 bytes are in the file
    // before the log is made. With 4 more the total is 12, over the limit of 10, and the very
    // first write has to rotate.
    std::ofstream(path, std::ios::binary) << "earlier\n";
    auto log = Make(path, 10);
    log->Write("now\n");
    EXPECT_EQ(Read(root_ / "update.log.1"), "earlier\n");
    EXPECT_EQ(Read(path), "now\n");
}

TEST_F(LogFileTest, ALineLongerThanTheLimitStillGetsWritten) {
    const fs::path path = root_ / "update.log";
    auto log = Make(path, 4);
    // 12 bytes against a limit of 4: no rotation could make room, so the line goes whole into the
    // empty file.
    log->Write("a long line\n");
    EXPECT_EQ(Read(path), "a long line\n");
}

TEST_F(LogFileTest, FailureIsSaidOnceAndLaterLinesTryAgain) {
    // The log's folder cannot be made: a plain file stands where it would be.
    const fs::path blocker = root_ / "state";
    std::ofstream(blocker) << "in the way";
    const fs::path path = blocker / "velmar-kesto4-update" / "update.log";
    auto log = Make(path);
    log->Write("lost 1\n");
    log->Write("lost 2\n");
    const std::string errors = Errors();
    // Only the beginning is compared, because the system's own error text follows.
    EXPECT_EQ(errors.rfind("velmar-kesto4-update: cannot write the log file " + path.string() +
                               ": cannot create its folder: ",
                           0),
              0u)
        << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_TRUE(log->FailureReported());

    // With the way clear, the next write makes the folder and the file. The two lost lines are not
    // kept for later, so the file holds this one alone.
    fs::remove(blocker);
    log->Write("kept\n");
    EXPECT_EQ(Read(path), "kept\n");
    EXPECT_EQ(Errors(), errors) << "said once only";
}

TEST_F(LogFileTest, NoFolderKnownIsSaidOnce) {
    CLogFile log("", "velmar-kesto4-update", CLogFile::kDefaultLimit, errors_.get());
    log.Write("a\n");
    log.Write("b\n");
    EXPECT_EQ(Errors(), "velmar-kesto4-update: cannot write the log file: no folder for it (neither "
                        "XDG_STATE_HOME nor HOME names one); going on without it\n");
}

TEST_F(LogFileTest, FailedRotationIsSaidAndTheToolGoesOn) {
    const fs::path path = root_ / "update.log";
    // A folder in the older file's place cannot be removed or replaced by a rename.
    fs::create_directories(root_ / "update.log.1" / "busy");
    auto log = Make(path, 4);
    log->Write("first\n");
    // The first line already fills the file past 4 bytes, so this one needs a rotation, which
    // fails. The line is dropped and the file keeps its contents.
    log->Write("second\n");
    EXPECT_NE(Errors().find(": cannot rotate it: "), std::string::npos) << Errors();
    EXPECT_EQ(Read(path), "first\n");
}

TEST_F(LogFileTest, DiagnosticsLinesReachTheInstalledSinkOnly) {
    const fs::path path = root_ / "update.log";
    auto log = Make(path);
    {
        // The log receives diagnostics lines only while this object lives, so the line after the
        // block must not reach it.
        const Diagnostics::CSinkScope scope(log.get());
        Diagnostics::Line("status", "two\nlines");
    }
    Diagnostics::Line("status", "after the scope");
    const std::string text = Read(path);
    // The line break inside the message is written as a backslash and an n, which keeps one
    // message on one line; the count below relies on that.
    EXPECT_NE(text.find(" status: two\\nlines\n"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

} // namespace
