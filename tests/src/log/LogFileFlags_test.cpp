// The log file's edges that a user never sees until they bite: what stands at its path cannot stall the
// tool, and rotation never throws away the older file for nothing.
#include "ScratchFolder.h"
#include "log/LogFile.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

class LogFileFlagsTest : public CScratchFolderTest {
protected:
    void SetUp() override {
        CScratchFolderTest::SetUp();
        errors_ = std::tmpfile();
        ASSERT_NE(errors_, nullptr);
    }
    void TearDown() override {
        std::fclose(errors_);
        CScratchFolderTest::TearDown();
    }
    std::unique_ptr<CLogFile> Make(const fs::path& path, std::uint64_t limit) {
        return std::make_unique<CLogFile>(path.string(), "velmar-kesto4-update", limit, errors_);
    }

    std::FILE* errors_ = nullptr;
};

// An empty log (a new one, or one an earlier run began) has nothing to rotate: a first line longer than
// the bound goes into it, and the older file of the run before stays what it was.
TEST_F(LogFileFlagsTest, AFirstLineLongerThanTheBoundRotatesNothing) {
    const fs::path path = root_ / "update.log";
    const fs::path older = root_ / "update.log.1";
    for (const bool emptyFileThere : {false, true}) {
        SCOPED_TRACE(emptyFileThere ? "an empty log is there" : "no log yet");
        fs::remove(path);
        std::ofstream(older, std::ios::binary) << "the run before\n";
        if (emptyFileThere) {
            std::ofstream(path, std::ios::binary).flush();
        }
        auto log = Make(path, 8);
        log->Write("a first line well over the bound\n");
        EXPECT_EQ(Read(path), "a first line well over the bound\n");
        EXPECT_EQ(Read(older), "the run before\n") << "the older file was replaced by an empty one";

        // The next line finds the bound passed: now the file rotates.
        log->Write("next\n");
        EXPECT_EQ(Read(older), "a first line well over the bound\n");
        EXPECT_EQ(Read(path), "next\n");
    }
}

#ifndef _WIN32
// A FIFO at the log's path that nobody reads would block an ordinary open for ever: the tool must not
// wait for a reader that may never come. Should the open block after all, the test opens the reader
// itself, so that it fails instead of hanging.
TEST_F(LogFileFlagsTest, AFifoAtThePathWithoutAReaderDoesNotStallTheTool) {
    const fs::path path = root_ / "update.log";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto log = Make(path, CLogFile::kDefaultLimit);
    auto written = std::async(std::launch::async, [&log] { log->Write("line\n"); });
    const bool returned = written.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        written.wait();
        if (reader >= 0) {
            ::close(reader);
        }
    }
    EXPECT_TRUE(returned) << "writing the log waited for a reader of the FIFO";
    EXPECT_TRUE(log->FailureReported());
}
#endif

} // namespace
