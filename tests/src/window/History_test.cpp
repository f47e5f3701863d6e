// The window's updates in the history and the capture: one record per press of Update, ended by the
// verification, by the engine's failure, or by the window's closing during the update; with a capture,
// the port's frames recorded.
#include "GuiTest.h"

#include "log/FlatJson.h"
#include "log/HistoryRead.h"
#include "log/UpdateHistory.h"
#include "window/QuitQuestion.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

using namespace GuiTest;
namespace fs = std::filesystem;

namespace {

const std::string kSuccess = "Update completed successfully.";
// The quit question, answered Yes.
class CAnswerQuitYes : public wxExpectModalBase<CQuitQuestion, CAnswerQuitYes> {
protected:
    // Answers the question in place of a user, so that Close() goes on to close the window.
    int OnInvoked(CQuitQuestion*) const override { return wxID_YES; }
};

class HistoryTest : public CWindowTest {
protected:
    // The session is handed over before any test opens a window. It holds only a plain pointer to
    // the history, which the fixture goes on owning.
    void SetUp() override {
        ResetPlatform();
        std::random_device random;
        // The random number keeps test processes that run at the same time out of each other's
        // folders.
        folder_ = fs::temp_directory_path() / ("vk-window-history-" + std::to_string(random()));
        fs::create_directories(folder_);
        file_ = std::make_unique<History::CHistoryFile>((folder_ / "history.jsonl").string(), nullptr);
        history_ = std::make_unique<History::CUpdateHistory>(*file_, History::ToolFacts{"1.0", 245, "test"});
        WindowSession session;
        session.history = history_.get();
        session.recordPath = (folder_ / "window.pcapng").string();
        App().SetSession(session);
    }
    // The session is cleared while history_ still exists, so the application is not left with a
    // pointer to a destroyed object. The folder goes last, and the error_code overload keeps a
    // failed removal from throwing.
    void TearDown() override {
        CWindowTest::TearDown();
        App().SetSession({});
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Reads the file afresh on each call, so it can be polled; whatever the reader reports through
    // the callback fails the test.
    std::vector<History::Entry> Records() {
        return History::ReadHistory((folder_ / "history.jsonl").string(),
                                    [](const std::string& text) { ADD_FAILURE() << text; });
    }

    // Uses EXPECT_TRUE because the ASSERT macros return without a value and work only in void
    // functions. After a timeout the failure is noted and the button is pressed all the same.
    CImageTransferFrame& ConnectAndPress() {
        CImageTransferFrame& frame = OpenWindow();
        Current().PlugInstrument();
        EXPECT_TRUE(RunUntil([&] { return UpdateButton(frame)->IsEnabled(); }));
        Press(*UpdateButton(frame));
        return frame;
    }

    fs::path folder_;
    // Declared before history_, which is built on it, and therefore destroyed after it.
    std::unique_ptr<History::CHistoryFile> file_;
    std::unique_ptr<History::CUpdateHistory> history_;
};

TEST_F(HistoryTest, AVerifiedUpdateLeavesOneRecordAndItsFramesInTheCapture) {
    CImageTransferFrame& frame = ConnectAndPress();
    ASSERT_TRUE(RunUntil([&] { return Label(StatusText(frame)) == kSuccess; }));
    // Handles what is still queued when the success text appears, before the file is read.
    RunPending();
    const std::vector<History::Entry> records = Records();
    ASSERT_EQ(records.size(), 1u);
    const History::Record& r = records[0].record;
    EXPECT_EQ(r.result, History::Result::Verified);
    EXPECT_EQ(r.status, kSuccess);
    EXPECT_FALSE(r.serial.empty());
    EXPECT_FALSE(r.port.empty());
    // Versions are kept as whole numbers: 143 is the v1.43 of the status text, and 144 is v1.44.
    EXPECT_EQ(r.versionBefore, 143);
    EXPECT_EQ(r.buildBefore, 12);
    EXPECT_EQ(r.versionAfter, 144);
    EXPECT_EQ(r.buildAfter, 2808);
    EXPECT_EQ(r.offeredVersion, 144);
    EXPECT_EQ(r.source, History::Source::Carried);
    // A SHA-256 digest has 32 bytes, written as two hex digits each.
    EXPECT_EQ(r.sha256.size(), 64u);

    Press(*UpdateButton(frame)); // Done
    ASSERT_TRUE(RunUntil([this] { return WindowGone(); }));
    EXPECT_EQ(Records().size(), 1u) << "closing after the end writes nothing more";
    // Section, interface, then two packets for each of a few hundred frames.
    EXPECT_GT(fs::file_size(folder_ / "window.pcapng"), 64u * 500);
}

TEST_F(HistoryTest, AFailedUpdateIsRecordedWithItsText) {
    Current().usb->Locked([] { Current().instrument->Instrument().faults().stayInOsAfterReboot = true; });
    CImageTransferFrame& frame = ConnectAndPress();
    const std::string failure = "ERROR: Synth is still not in update mode after reboot.";
    ASSERT_TRUE(RunUntil([&] { return Label(StatusText(frame)) == failure; }));
    // Polled, because the status text may change before the record is in the file.
    ASSERT_TRUE(RunUntil([&] { return Records().size() == 1; }));
    // A copy, as Records() returns a temporary vector and a reference into it would dangle after
    // this line.
    const History::Record r = Records()[0].record;
    EXPECT_EQ(r.result, History::Result::Failed);
    EXPECT_EQ(r.status, failure);
    EXPECT_EQ(r.versionAfter, 143) << "it still runs its old OS";
}

TEST_F(HistoryTest, ClosingTheWindowDuringAnUpdateRecordsItAsStopped) {
    // An ignored reboot request keeps the update from ending, so the close surely falls within it.
    Current().usb->Locked([] { Current().instrument->Instrument().faults().ignoreReboot = true; });
    CImageTransferFrame& frame = ConnectAndPress();
    // Four version queries at the connection, then the version and the reboot request, which the
    // instrument ignores: the engine waits.
    constexpr std::uint32_t kRebootRequestFrame = 6;
    // The count is copied out under the lock. The comparison is "at least", since polling can miss
    // the moment when the count is exactly six.
    ASSERT_TRUE(RunUntil([] {
        std::uint32_t received = 0;
        Current().usb->Locked([&] { received = Current().instrument->Instrument().FramesReceived(); });
        return received >= kRebootRequestFrame;
    }));
    wxTEST_DIALOG(frame.Close(), CAnswerQuitYes());
    ASSERT_TRUE(RunUntil([this] { return WindowGone(); }));
    const std::vector<History::Entry> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].record.result, History::Result::Stopped);
    EXPECT_EQ(records[0].record.status, "the window was closed during the update");
}

} // namespace
