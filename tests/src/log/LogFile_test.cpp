// The log file: lines appended, rotation at the size limit keeping one older file, failures said once
// and never fatal, and the diagnostics lines reaching it.
#include "ScratchFolder.h"
#include "log/Diagnostics.h"
#include "log/LogFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

class LogFileTest : public CScratchFolderTest {
protected:
    void SetUp() override {
        CScratchFolderTest::SetUp();
        errors_.reset(std::tmpfile());
        ASSERT_NE(errors_, nullptr);
    }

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

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> errors_;
};

TEST_F(LogFileTest, CreatesItsFolderPrivateAndAppends) {
    const fs::path path = root_ / "state" / "velmar-kesto4-update" / "update.log";
    auto log = Make(path);
    log->Write("one\n");
    log->Write("two\n");
    EXPECT_EQ(Read(path), "one\ntwo\n");
#ifndef _WIN32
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
    log->Write("x\n");
    EXPECT_EQ(Read(older), "12345\nabc\n");
    EXPECT_EQ(Read(path), "x\n");

    log->Write("yyyyyyy\n");
    log->Write("z\n");
    EXPECT_EQ(Read(older), "x\nyyyyyyy\n") << "the previous older file is replaced";
    EXPECT_EQ(Read(path), "z\n");
    EXPECT_FALSE(fs::exists(root_ / "update.log.2"));
    EXPECT_EQ(Errors(), "");
}

TEST_F(LogFileTest, CountsWhatAnEarlierRunLeft) {
    const fs::path path = root_ / "update.log";
    std::ofstream(path, std::ios::binary) << "earlier\n";
    auto log = Make(path, 10);
    log->Write("now\n");
    EXPECT_EQ(Read(root_ / "update.log.1"), "earlier\n");
    EXPECT_EQ(Read(path), "now\n");
}

TEST_F(LogFileTest, ALineLongerThanTheLimitStillGetsWritten) {
    const fs::path path = root_ / "update.log";
    auto log = Make(path, 4);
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
    EXPECT_EQ(errors.rfind("velmar-kesto4-update: cannot write the log file " + path.string() +
                               ": cannot create its folder: ",
                           0),
              0u)
        << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_TRUE(log->FailureReported());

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

TEST_F(LogFileTest, FailedRotationIsSaidOnceAndLinesGoOnArriving) {
    const fs::path path = root_ / "update.log";
    // A folder in the older file's place cannot be removed or replaced by a rename.
    fs::create_directories(root_ / "update.log.1" / "busy");
    auto log = Make(path, 4);
    log->Write("first\n");
    log->Write("second\n");
    log->Write("third\n");
    const std::string errors = Errors();
    EXPECT_EQ(errors.rfind("velmar-kesto4-update: cannot rotate the log file " + path.string() + ": ", 0), 0u)
        << errors;
    EXPECT_NE(errors.find("; it grows past its limit\n"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(Read(path), "first\nsecond\nthird\n");

    // Once the older file's place is free again, rotation works again.
    fs::remove_all(root_ / "update.log.1");
    log->Write("fourth\n");
    EXPECT_EQ(Read(root_ / "update.log.1"), "first\nsecond\nthird\n");
    EXPECT_EQ(Read(path), "fourth\n");
}

#ifndef _WIN32
// What another user, or a mistake, could leave at the log's path: the tool writes through none of it, says
// so once and goes on without the log.
TEST_F(LogFileTest, RefusesWhatIsNotAFileOfTheUsersOwn) {
    const fs::path path = root_ / "update.log";
    const fs::path elsewhere = root_ / "elsewhere";
    int reader = -1;
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* reason;
    };
    const Case cases[] = {
        {"symbolic link to a file",
         [&] {
             std::ofstream(elsewhere, std::ios::binary) << "someone else's\n";
             fs::create_symlink(elsewhere, path);
         },
         "it is a symbolic link, not a file of its own"},
        {"symbolic link to nothing yet", [&] { fs::create_symlink(elsewhere, path); },
         "it is a symbolic link, not a file of its own"},
        {"FIFO without a reader", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"FIFO with a reader",
         [&] {
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
             reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(reader, 0);
         },
         "it is not a regular file"},
        {"folder", [&] { fs::create_directory(path); }, "it is a folder, not a file"},
        {"another user's file",
         [&] {
             std::ofstream(path, std::ios::binary) << "theirs\n";
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         },
         "it belongs to another user (uid 65534)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's file" && ::geteuid() != 0) {
            continue; // only root can hand a file to another user here
        }
        fs::remove_all(path);
        fs::remove_all(elsewhere);
        errors_.reset(std::tmpfile());
        c.plant();
        const bool targetBefore = fs::exists(elsewhere);
        const std::string before = targetBefore ? Read(elsewhere) : std::string();
        const std::string pathBefore =
            fs::is_regular_file(fs::symlink_status(path)) ? Read(path) : std::string();

        auto log = Make(path);
        log->Write("secret line\n");
        log->Write("another\n");
        EXPECT_EQ(Errors(), "velmar-kesto4-update: cannot write the log file " + path.string() + ": " +
                                c.reason + "; going on without it\n");
        EXPECT_EQ(fs::exists(elsewhere), targetBefore) << "the link's target is never made";
        if (targetBefore) {
            EXPECT_EQ(Read(elsewhere), before) << "the link's target stays untouched";
        }
        if (fs::is_regular_file(fs::symlink_status(path))) {
            EXPECT_EQ(Read(path), pathBefore);
        }
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing reached the FIFO's reader";
            ::close(reader);
            reader = -1;
        }
    }
}

// The attack of a user on a root shell that kept the user's HOME (sudo -E): a folder on the log's way
// made a link to somewhere the user wants root to write. The link is never followed, nothing is made
// where it points, and the log is given up with one line.
TEST_F(LogFileTest, ALinkOnTheWayToTheLogIsNotFollowed) {
    const fs::path target = root_ / "where-root-should-not-write";
    fs::create_directory(target);
    const fs::path state = root_ / "state";
    fs::create_symlink(target, state);
    if (::geteuid() == 0) {
        // Made by the user, not by the administrator: a link only root could have made would be followed.
        ASSERT_EQ(::lchown(state.c_str(), 65534, 65534), 0);
    }
    const fs::path path = state / "velmar-kesto4-update" / "update.log";
    auto log = Make(path);
    log->Write("secret\n");
    EXPECT_EQ(Errors(), "velmar-kesto4-update: cannot write the log file " + path.string() +
                            ": a folder on its way is a symbolic link (state); going on without it\n");
    EXPECT_TRUE(fs::is_empty(target)) << "something was made where the link points";
}

// Root writes nothing into a tree that another user owns: that user could swap any folder in it.
TEST_F(LogFileTest, AsTheAdministratorNoLogGoesIntoAnotherUsersFolders) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can hand a folder to another user here";
    }
    const fs::path home = root_ / "home";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    const fs::path path = home / ".local" / "state" / "velmar-kesto4-update" / "update.log";
    auto log = Make(path);
    log->Write("secret\n");
    EXPECT_EQ(Errors(), "velmar-kesto4-update: cannot write the log file " + path.string() +
                            ": a folder on its way belongs to another user (uid 65534); the administrator "
                            "writes no log into it; going on without it\n");
    EXPECT_TRUE(fs::is_empty(home));

    // A link of the administrator's own, in a folder only the administrator changes, is followed.
    const fs::path real = root_ / "real";
    fs::create_directory(real);
    fs::create_symlink(real, root_ / "system-link");
    const fs::path throughLink = root_ / "system-link" / "update.log";
    auto linked = Make(throughLink);
    linked->Write("kept\n");
    EXPECT_EQ(Read(real / "update.log"), "kept\n");
}

// A folder swapped for a link after the log was opened: the rotation renames and removes in the folder
// that was checked, never in the one the link points at.
TEST_F(LogFileTest, RotationStaysInTheFolderThatWasChecked) {
    const fs::path folder = root_ / "logs";
    const fs::path path = folder / "update.log";
    auto log = Make(path, 8);
    log->Write("first\n");
    const fs::path moved = root_ / "moved";
    fs::rename(folder, moved);
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directory(elsewhere);
    std::ofstream(elsewhere / "update.log") << "theirs\n";
    std::ofstream(elsewhere / "update.log.1") << "theirs too\n";
    fs::create_symlink(elsewhere, folder);
    log->Write("second\n");
    EXPECT_EQ(Read(elsewhere / "update.log"), "theirs\n");
    EXPECT_EQ(Read(elsewhere / "update.log.1"), "theirs too\n");
    EXPECT_EQ(Read(moved / "update.log.1"), "first\n");
}

TEST_F(LogFileTest, FileAndFoldersAreTheUsersAloneWhateverTheUmask) {
    const mode_t saved = ::umask(002);
    const fs::path path = root_ / "state" / "velmar-kesto4-update" / "update.log";
    auto log = Make(path);
    log->Write("one\n");
    ::umask(saved);
    EXPECT_EQ(Read(path), "one\n");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const fs::path& folder : {root_ / "state", path.parent_path()}) {
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    }

    // A log an earlier version left readable by others is the user's alone from now on.
    const fs::path earlier = root_ / "earlier.log";
    std::ofstream(earlier) << "old\n";
    fs::permissions(earlier, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);
    auto later = Make(earlier);
    later->Write("new\n");
    EXPECT_EQ(Read(earlier), "old\nnew\n");
    EXPECT_EQ(fs::status(earlier).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Errors(), "");
}

TEST_F(LogFileTest, AProgramTheToolStartsDoesNotGetTheLog) {
    const fs::path path = root_ / "update.log";
    auto log = Make(path);
    log->Write("open now\n");
    const fs::path listing = root_ / "listing";
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
    ASSERT_EQ(posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, listing.c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC, 0600),
              0);
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char command[] = "ls -l /proc/self/fd";
    char* argv[] = {sh, dashC, command, nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, sh, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string text = Read(listing);
    ASSERT_NE(text.find(listing.string()), std::string::npos) << "the listing shows open files: " << text;
    EXPECT_EQ(text.find(path.string()), std::string::npos) << text;
}
#endif

TEST_F(LogFileTest, DiagnosticsLinesReachTheInstalledSinkOnly) {
    const fs::path path = root_ / "update.log";
    auto log = Make(path);
    {
        const Diagnostics::CSinkScope scope(log.get());
        Diagnostics::Line("status", "two\nlines");
    }
    Diagnostics::Line("status", "after the scope");
    const std::string text = Read(path);
    EXPECT_NE(text.find(" status: two\\nlines\n"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// The attack: a device string with escape sequences and broken UTF-8 in a status. The log (and the
// terminal a support engineer reads it on) gets it shown, not acted on, and as valid UTF-8.
TEST_F(LogFileTest, ADevicesEscapeSequencesReachTheLogAsVisibleText) {
    const fs::path path = root_ / "update.log";
    auto log = Make(path);
    {
        const Diagnostics::CSinkScope scope(log.get());
        Diagnostics::Line("port connected", wxString::From8BitData("Kesto\x1b]0;owned\x07\x1b[2J\xff"));
    }
    const std::string text = Read(path);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    EXPECT_NE(text.find(" port connected: Kesto\\x1b]0;owned\\x07\\x1b[2J"), std::string::npos) << text;
}

} // namespace
