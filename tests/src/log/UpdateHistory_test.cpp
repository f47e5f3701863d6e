// One record per attempt begun: the instrument and container as they were at the start, the outcome at
// the end, the times from the clock, attempts counted per instrument.
#include "ScratchFolder.h"
#include "log/HistoryRead.h"
#include "log/UpdateHistory.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

class UpdateHistoryTest : public CScratchFolderTest {
protected:
    std::vector<History::Entry> ReadBack() {
        // Whatever the reader reports through its callback fails the test, so a damaged line can't
        // go unnoticed behind a correct entry count.
        return History::ReadHistory(path_.string(), [](const std::string& text) { ADD_FAILURE() << text; });
    }
    std::filesystem::path Path() const { return root_ / "history.jsonl"; }

    // Filled in by the test body, because root_ is still empty while the fixture is being
    // constructed and gets its value in SetUp.
    std::filesystem::path path_;
    std::chrono::system_clock::time_point now_ =
        std::chrono::system_clock::from_time_t(1799032365); // 2027-01-04T03:12:45Z
};

TEST_F(UpdateHistoryTest, EachAttemptBegunBecomesOneRecordWithItsFacts) {
    path_ = Path();
    History::CHistoryFile file(path_.string(), nullptr);
    // Each reading returns the present time and then moves the clock on by 65 seconds. Four
    // readings give 03:12:45, 03:13:50, 03:14:55 and 03:16:00, so the expected times also prove
    // that Begin and End read the clock once each.
    History::CUpdateHistory history(file, {"1.0", 245, "Linux 6.1.0 x86_64"}, [this] {
        const auto now = now_;
        now_ += std::chrono::seconds(65);
        return now;
    });
    // This refused End must neither read the clock nor write a record: otherwise the first start
    // would be 03:13:50 and the entry count below would be 3.
    EXPECT_FALSE(history.End({})) << "nothing was begun";
    History::ContainerFacts container;
    container.sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    container.version = 150;
    container.build = 245;
    History::InstrumentFacts instrument{"K4D00001", "usb:1-2", "Velmar Kesto 4",    3,
                                        143,        12,        "OS v1.43, build 12"};
    history.Begin(instrument, container);
    // The result is left at its default, which the first record must show as Failed.
    History::Outcome failed;
    failed.status = "Erase sector 3 failed";
    failed.errorCode = 7;
    EXPECT_TRUE(history.End(failed));
    history.Begin(instrument, container);
    // The error code 9 is given on purpose with a verified result, so that the check on the second
    // record proves it is dropped.
    History::Outcome verified{History::Result::Verified, "Update completed successfully.", 9, 150, 245,
                              "OS v1.50, build 245"};
    EXPECT_TRUE(history.End(verified));
    EXPECT_FALSE(history.End(verified)) << "an attempt ends once";

    // The history file object is still open here, so each record must be on disk by the time End
    // returns.
    const std::vector<History::Entry> entries = ReadBack();
    ASSERT_EQ(entries.size(), 2u);
    const History::Record& first = entries[0].record;
    EXPECT_EQ(first.start, "2027-01-04T03:12:45Z");
    EXPECT_EQ(first.end, "2027-01-04T03:13:50Z");
    EXPECT_EQ(first.serial, "K4D00001");
    EXPECT_EQ(first.result, History::Result::Failed);
    EXPECT_EQ(first.errorCode, 7);
    EXPECT_EQ(first.attempts, 1);
    EXPECT_EQ(first.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(first.source, History::Source::Carried);
    EXPECT_EQ(first.file, "");
    EXPECT_FALSE(first.versionAfter.has_value());
    const History::Record& second = entries[1].record;
    EXPECT_EQ(second.start, "2027-01-04T03:14:55Z");
    // Both attempts use the same instrument facts, serial K4D00001 included, so the count goes
    // from 1 to 2.
    EXPECT_EQ(second.attempts, 2) << "the second try on the same instrument";
    EXPECT_EQ(second.result, History::Result::Verified);
    EXPECT_FALSE(second.errorCode.has_value()) << "an error code belongs to failures only";
    EXPECT_EQ(second.versionBefore, 143);
    EXPECT_EQ(second.versionAfter, 150);
    EXPECT_EQ(second.buildAfter, 245);
    EXPECT_EQ(second.imagesAfter, "OS v1.50, build 245");
    EXPECT_EQ(second.toolVersion, "1.0");
    EXPECT_EQ(second.toolBuild, 245);
    EXPECT_EQ(second.host, "Linux 6.1.0 x86_64");
}

} // namespace
