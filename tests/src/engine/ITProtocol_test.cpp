// The image-transfer client against the virtual instrument running its update image.
#include "TransferRig.h"
#include "engine/ITProtocol.h"

#include <brok/USB/USBResult.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using State = CITProtocol::State;
using Lines = std::vector<std::string>;
namespace IT = Tarn::Protocol::IT;

using VkTest::DisplayKind;
using VkTest::Geometry;
using VkTest::kFrameFor1024;
using VkTest::Pattern;

// The first flag gives the instrument a display, the second lets that display take text.
constexpr DisplayKind kNoDisplay{false, true};
constexpr DisplayKind kProgressOnlyDisplay{true, false};

// The rig is a base class, so the tests use its client, port, instrument and recorders directly.
// Start may be called again within one test, as the table loops do. Their exact comparisons rely
// on it beginning a new transfer with empty progress and finish records.
class ITProtocolTest : public ::testing::Test, public VkTest::CTransferRig {
protected:
    // Copies the first bytes of the flash area for comparison with an image. The size must not
    // exceed the area, because the end iterator is not checked against it.
    std::vector<std::uint8_t> AreaStart(std::size_t size) const {
        const std::vector<std::uint8_t>& area = instrument->flash().Contents();
        return std::vector<std::uint8_t>(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(size));
    }
};

TEST_F(ITProtocolTest, WithoutDisplayTheImageIsErasedWrittenAndClosed) {
    Start(Geometry(), kNoDisplay);
    EXPECT_TRUE(Transfer(Pattern(5000)));
    EXPECT_EQ(finish.results, std::vector<bool>{true});
    EXPECT_EQ(client->GetState(), State::Done);
    // Erasing covers 0 to 30 percent and the data the remaining 70, rounded down. Five sectors
    // step by 30 / 5 = 6, each value shown before its erase, so the last is 24. After the first
    // block 30 + 70 * 1024 / 5000 = 44.3 shows as 44. The single 50 between the phases means the
    // host's values do not only rise: 30 follows it.
    EXPECT_EQ(progress.Calls(),
              (Lines{"status Freeing space for update...", "progress 0", "progress 6", "progress 12",
                     "progress 18", "progress 24", "progress 50", "status Sending update...", "progress 30",
                     "progress 44", "progress 58", "progress 73", "progress 87", "progress 100"}));
    // The expected checksum is worked out here from the image itself: all bytes added as unsigned
    // numbers, of which the low 16 bits are kept.
    const std::uint32_t sum = std::accumulate(image.begin(), image.end(), 0u) & 0xFFFF;
    char end[16];
    std::snprintf(end, sizeof end, "it end %04X", sum);
    // An image of 5000 bytes makes four full blocks of 1024 and a last one of 904. All sectors are
    // erased before the transfer begins.
    EXPECT_EQ(Sent(), (Lines{"it info", "it erase 0", "it erase 1", "it erase 2", "it erase 3", "it erase 4",
                             "it begin 00400000 5000", "it data 1024", "it data 1024", "it data 1024",
                             "it data 1024", "it data 904", end}));
    // The sent lines show only what the host asked for. The flash shows that the instrument took
    // the image and holds it byte for byte.
    EXPECT_EQ(instrument->flash().State(), KestoSim::AreaState::Complete);
    EXPECT_EQ(AreaStart(image.size()), image);
    EXPECT_FALSE(client->IsTimeoutRunning());
}

// With a display the client puts a ui step between its image-transfer requests: the percentage
// goes out before the erase or block that follows it, and 100 goes out after the last block but
// before the end request. The host's 50 has no counterpart on the display, which gets the new text
// at that point instead.
TEST_F(ITProtocolTest, ATextDisplayShowsTheStepsAndTheSamePercentages) {
    Start(Geometry());
    Transfer(Pattern(5000));
    EXPECT_EQ(finish.results, std::vector<bool>{true});
    const Lines sent = Sent();
    const Lines expected = {"ui info",
                            "ui begin",
                            "it info",
                            "ui text Erasing...",
                            "ui progress 0 0",
                            "it erase 0",
                            "ui progress 0 6",
                            "it erase 1",
                            "ui progress 0 12",
                            "it erase 2",
                            "ui progress 0 18",
                            "it erase 3",
                            "ui progress 0 24",
                            "it erase 4",
                            "ui text Receiving...",
                            "it begin 00400000 5000",
                            "ui progress 0 30",
                            "it data 1024",
                            "ui progress 0 44",
                            "it data 1024",
                            "ui progress 0 58",
                            "it data 1024",
                            "ui progress 0 73",
                            "it data 1024",
                            "ui progress 0 87",
                            "it data 904",
                            "ui progress 0 100"};
    // Two more lines follow the fixed list: the end request, whose checksum is left to other
    // tests, and the display's end. The size is asserted first because the slice and the index
    // below depend on it.
    ASSERT_EQ(sent.size(), expected.size() + 2);
    EXPECT_EQ(Lines(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    EXPECT_EQ(sent[expected.size()].substr(0, 7), "it end ");
    EXPECT_EQ(sent.back(), "ui end");
    // The host's own percentages are the same as without a display.
    EXPECT_EQ(progress.Percentages(), (std::vector<int>{0, 6, 12, 18, 24, 50, 30, 44, 58, 73, 87, 100}));
    // Ending the display gives up the claim on it but leaves the last text and percentage in
    // place.
    EXPECT_EQ(instrument->display().Text(), "Receiving...");
    EXPECT_EQ(instrument->display().Progress(), 100);
    EXPECT_FALSE(instrument->display().IsClaimed());
    EXPECT_EQ(client->GetState(), State::Done);
}

TEST_F(ITProtocolTest, ADisplayWithoutTextGetsOnlyProgress) {
    Start(Geometry(), kProgressOnlyDisplay);
    Transfer(Pattern(3000));
    EXPECT_EQ(finish.results, std::vector<bool>{true});
    // Without text support no "ui text" line is sent, and the first number of each progress line
    // is 1 where a text display gets 0. For 3000 bytes the three sectors give 0, 10 and 20; the
    // blocks give 30 + 70 * 1024 / 3000 = 53.9, shown as 53, then 77 and 100.
    EXPECT_EQ(SentOf(6), (Lines{"ui info", "ui begin", "ui progress 1 0", "ui progress 1 10",
                                "ui progress 1 20", "ui progress 1 30", "ui progress 1 53",
                                "ui progress 1 77", "ui progress 1 100", "ui end"}));
}

TEST_F(ITProtocolTest, EndChecksumIsTheByteSumOfTheImage) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* end;
    };
    // The second and third rows lie on either side of the 16-bit limit: 256 * 255 = 65280 is FF00
    // and still fits, while 258 * 255 = 65790 is 100FE and loses its top digit, leaving 00FE.
    const Case cases[] = {
        {{0x01, 0x02, 0xFF}, "it end 0102"},
        {std::vector<std::uint8_t>(256, 0xFF), "it end FF00"},
        {std::vector<std::uint8_t>(258, 0xFF), "it end 00FE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        Start(Geometry(), kNoDisplay);
        Transfer(c.bytes);
        const Lines sent = Sent();
        // The end request is the last line only because there is no display here; with one, "ui
        // end" would come after it.
        EXPECT_EQ(sent.back(), c.end);
        EXPECT_EQ(finish.results.back(), true);
        EXPECT_EQ(instrument->flash().State(), KestoSim::AreaState::Complete);
    }
}

// The area has 12 sectors but the image fills only 2560 / 256 = 10 of them. The percentages are
// shares of the sectors to be erased, not of the whole area, so each step is 30 / 10 = 3.
TEST_F(ITProtocolTest, TenSectorsGiveTheErasePercentagesInTenths) {
    Geometry geometry;
    geometry.sectorSize = 256;
    geometry.sectorCount = 12;
    Start(geometry);
    Transfer(Pattern(2560));
    const Lines ui = SentOf(6);
    Lines erasing;
    for (const std::string& line : ui) {
        // Collecting stops at ten lines because the later progress lines belong to the data phase.
        if (line.rfind("ui progress", 0) == 0 && erasing.size() < 10) {
            erasing.push_back(line);
        }
    }
    EXPECT_EQ(erasing, (Lines{"ui progress 0 0", "ui progress 0 3", "ui progress 0 6", "ui progress 0 9",
                              "ui progress 0 12", "ui progress 0 15", "ui progress 0 18", "ui progress 0 21",
                              "ui progress 0 24", "ui progress 0 27"}));
    const std::vector<int> host = progress.Percentages();
    ASSERT_GE(host.size(), 12u);
    // Ten erase values, then the 50 between the phases and the 30 at which sending starts.
    EXPECT_EQ(std::vector<int>(host.begin(), host.begin() + 12),
              (std::vector<int>{0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 50, 30}));
}

TEST_F(ITProtocolTest, SectorsToEraseAreTheImageSizeRoundedUpToSectors) {
    struct Case {
        std::size_t size;
        std::size_t erases;
    };
    // With 256-byte sectors 2560 bytes fill exactly 10, and one byte more needs an eleventh. An
    // exact multiple must not cost an extra erase, and a single byte still costs a whole one.
    const Case cases[] = {{2560, 10}, {2561, 11}, {1, 1}, {256, 1}, {257, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Geometry geometry;
        geometry.sectorSize = 256;
        geometry.sectorCount = 12;
        Start(geometry, kNoDisplay);
        Transfer(Pattern(c.size));
        std::size_t erases = 0;
        for (const std::string& line : Sent()) {
            erases += line.rfind("it erase", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(erases, c.erases);
        EXPECT_EQ(finish.results.back(), true);
    }
}

// 25 sectors of 4 KiB hold 102400 bytes: 100 KB of 1024 bytes (102 of 1000).
TEST_F(ITProtocolTest, OneSectorTooManyIsTooBig) {
    Geometry geometry;
    geometry.sectorSize = 4096;
    geometry.sectorCount = 25;
    // A data frame is 22 bytes longer than its block, so this size lets each block carry 4096
    // bytes.
    geometry.maxMessageSize = 4096 + 22;
    Start(geometry);
    Transfer(Pattern(25 * 4096));
    EXPECT_EQ(finish.results, std::vector<bool>{true});

    // The same geometry again, now with an image one byte larger than the area.
    Start(geometry);
    Transfer(Pattern(25 * 4096 + 1));
    EXPECT_EQ(progress.Calls(), (Lines{"message Error: File is too big! Memory is only 100 KB."}));
    EXPECT_EQ(client->GetState(), State::Failed);
    EXPECT_EQ(finish.results, std::vector<bool>{false});
    // The size is checked as soon as the info reply tells the area's geometry, before the first
    // erase, so an image that is too big leaves the flash untouched.
    EXPECT_EQ(SentOf(2), (Lines{"it info"}));
    EXPECT_FALSE(client->IsTimeoutRunning());
}

TEST_F(ITProtocolTest, ARefusedEraseNamesItsSector) {
    Start(Geometry());
    // Sectors are counted from 0, so this is the fourth of the five. The text and the request both
    // use the same number.
    instrument->faults().refuseEraseOfSector = 3;
    Transfer(Pattern(5000));
    EXPECT_EQ(progress.LastText(), "Erase sector 3 failed");
    EXPECT_TRUE(progress.Saw("message Erase sector 3 failed"));
    EXPECT_EQ(client->GetState(), State::Failed);
    EXPECT_EQ(finish.results, std::vector<bool>{false});
    const Lines it = SentOf(2);
    // No further erase follows the refused one, and the transfer is never begun.
    EXPECT_EQ(it.back(), "it erase 3");
    EXPECT_FALSE(client->IsTimeoutRunning());
}

TEST_F(ITProtocolTest, BlocksFillTheLargestFrame) {
    struct Case {
        std::uint32_t maxMessageSize;
        std::uint32_t blockSize;
    };
    // The block is the largest frame less 22 bytes, but at most 65536: 49152 gives 49130, 65558
    // just reaches the limit, and 70000 would give 69978 but is held to 65536.
    const Case cases[] = {
        {kFrameFor1024, 1024}, {49152, 49130}, {65557, 65535}, {65558, 65536}, {70000, 65536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxMessageSize);
        Geometry geometry;
        geometry.maxMessageSize = c.maxMessageSize;
        geometry.sectorSize = 0x10000;
        geometry.sectorCount = 4;
        Start(geometry, kNoDisplay);
        // One byte more than a block forces a second data message, which shows that the first was
        // filled completely.
        Transfer(Pattern(c.blockSize + 1));
        EXPECT_EQ(client->GetBlockSize(), c.blockSize);
        const Lines it = SentOf(2);
        ASSERT_GE(it.size(), 3u);
        // Counted from the back, the lines are the end request, the one-byte block and the full
        // block.
        EXPECT_EQ(it[it.size() - 3], "it data " + std::to_string(c.blockSize));
        EXPECT_EQ(it[it.size() - 2], "it data 1");
        EXPECT_EQ(finish.results.back(), true);
        const std::vector<VkTest::WireFrame> frames = port->FramesToInstrument();
        std::size_t largest = 0;
        for (const VkTest::WireFrame& frame : frames) {
            largest = std::max(largest, frame.bytes.size());
        }
        // Measured on the frames themselves, so the 22 bytes are checked as well as the client's
        // own figure. In the last row the largest frame is 65558 bytes, below the 70000 allowed.
        EXPECT_EQ(largest, c.blockSize + 22u);
    }
}

// The transfer begins 50 ms after the last erase was acknowledged. Real time is measured: from below
// exactly, from above only as far as a loaded machine allows (a pause given in seconds would show).
TEST_F(ITProtocolTest, TheTransferBeginsFiftyMillisecondsAfterTheLastErase) {
    using Clock = std::chrono::steady_clock;
    Start(Geometry(), kNoDisplay);
    Clock::time_point lastErased{};
    Clock::time_point begun{};
    // Each erase acknowledgement overwrites the time before it, so what remains is that of the
    // last one.
    port->SetReplyListener([&](const VkTest::WireFrame& frame) {
        if (frame.Protocol() == IT::kProtocolId && frame.MessageId() == IT::MsgId::kAckErase) {
            lastErased = Clock::now();
        }
    });
    port->SetSendListener([&](const VkTest::WireFrame& frame) {
        if (frame.Protocol() == IT::kProtocolId && frame.MessageId() == IT::MsgId::kReqXfrBegin) {
            begun = Clock::now();
        }
    });
    Transfer(Pattern(3000));
    // A time point still at its initial value means the frame was never seen. Without these checks
    // the difference below would be meaningless.
    ASSERT_NE(lastErased, Clock::time_point{});
    ASSERT_NE(begun, Clock::time_point{});
    EXPECT_GE(begun - lastErased, std::chrono::milliseconds(50));
    EXPECT_LT(begun - lastErased, std::chrono::milliseconds(1000));
    EXPECT_EQ(finish.results, std::vector<bool>{true});
}

// The sent lines end with begin, one data message and the end request: an image that fills its
// block exactly is not followed by an empty data message.
TEST_F(ITProtocolTest, AnImageOfExactlyOneBlockIsOneDataMessage) {
    Start(Geometry(), kNoDisplay);
    Transfer(Pattern(1024));
    const Lines it = SentOf(2);
    ASSERT_GE(it.size(), 2u);
    EXPECT_EQ(it[it.size() - 2], "it data 1024");
    EXPECT_EQ(it[it.size() - 3], "it begin 00400000 1024");
    EXPECT_EQ(progress.Percentages().back(), 100);
}

TEST_F(ITProtocolTest, AMessageThatDoesNotFitTheLargestFrameFailsAsAFailedSend) {
    struct Case {
        std::uint32_t maxMessageSize;
        std::uint32_t blockSize;
        const char* lastSent;
    };
    // The erase request is a 26-byte frame, the transfer begin a 30-byte one.
    const Case cases[] = {{22, 0, "it info"}, {29, 7, "it erase 0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxMessageSize);
        Geometry geometry;
        geometry.maxMessageSize = c.maxMessageSize;
        Start(geometry, kNoDisplay);
        Transfer(Pattern(100));
        EXPECT_EQ(client->GetBlockSize(), c.blockSize);
        EXPECT_EQ(progress.LastText(), "CITProtocol::OnError 6 (Send failed)");
        EXPECT_EQ(client->GetState(), State::Failed);
        EXPECT_EQ(finish.results, std::vector<bool>{false});
        EXPECT_EQ(SentOf(2).back(), c.lastSent);
        // A request that was not sent will get no reply, so no timeout may be left running to
        // report a second failure.
        EXPECT_FALSE(client->IsTimeoutRunning());
    }
}

TEST_F(ITProtocolTest, RefusedAcknowledgementsFailTheTransfer) {
    struct Case {
        const char* what;
        std::function<void(KestoSim::Faults&)> arm;
        const char* text;
        const char* lastSent;
    };
    // One refusal for each acknowledgement after the erases. Blocks are counted from 0, so
    // refusing block 1 lets the first one through.
    const Case cases[] = {
        {"begin", [](KestoSim::Faults& f) { f.xfrBeginResult = 3; },
         "status ERROR: Unable to initiate data transfer.", "it begin 00400000 5000"},
        {"second block", [](KestoSim::Faults& f) { f.refuseDataBlock = 1; },
         "status ERROR: Data transfer failed.", "it data 1024"},
        {"end", [](KestoSim::Faults& f) { f.xfrEndResult = 9; },
         "status ERROR: Unable to complete data transfer.", "it end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(Geometry(), kNoDisplay);
        c.arm(instrument->faults());
        Transfer(Pattern(5000));
        EXPECT_EQ(client->GetState(), State::Failed);
        EXPECT_EQ(finish.results, std::vector<bool>{false});
        EXPECT_EQ(progress.Calls().back(), c.text);
        // Only the start of the line is compared, because the end request also carries the
        // checksum of the image.
        EXPECT_EQ(SentOf(2).back().substr(0, std::string(c.lastSent).size()), c.lastSent);
        EXPECT_FALSE(client->IsTimeoutRunning());
    }
}

TEST_F(ITProtocolTest, NoReplyTimesOut) {
    Start(Geometry(), kNoDisplay);
    instrument->faults().noReply = KestoSim::Trigger::OnMessage(IT::kProtocolId, IT::MsgId::kReqErase);
    // Transfer returns although the first erase is unanswered. The client is then still waiting,
    // and the test fires its timeout by hand instead of waiting out the real time.
    Transfer(Pattern(5000));
    EXPECT_EQ(client->GetState(), State::AwaitErase);
    EXPECT_TRUE(port->ExpireNextTimeout());
    EXPECT_EQ(progress.Calls().back(), "status ERROR: Timeout: No reply from synth");
    EXPECT_EQ(client->GetState(), State::Failed);
    EXPECT_FALSE(client->Succeeded());
    EXPECT_EQ(finish.results, std::vector<bool>{false});
}

// A rejected frame never reaches its reply handler, and it is the handler that stops the reply
// timeout. The client is therefore Failed at once while the timeout still runs, and a second text
// replaces the first when it expires.
TEST_F(ITProtocolTest, RejectedFramesArePortErrorsAndTheTimeoutFollows) {
    struct Case {
        const char* what;
        std::function<void(KestoSim::Faults&)> arm;
        const char* text;
    };
    const Case cases[] = {
        {"checksum", [](KestoSim::Faults& f) { f.corruptChecksum = KestoSim::Trigger::OnMessage(2, 8); },
         "status CITProtocol::OnError 2 (Message CRC error)"},
        {"length", [](KestoSim::Faults& f) { f.wrongLength = KestoSim::Trigger::OnMessage(2, 8); },
         "status CITProtocol::OnError 3 (Buffer size error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(Geometry(), kNoDisplay);
        c.arm(instrument->faults());
        Transfer(Pattern(5000));
        EXPECT_EQ(progress.Calls().back(), c.text);
        EXPECT_EQ(client->GetState(), State::Failed);
        EXPECT_TRUE(client->IsTimeoutRunning());
        EXPECT_TRUE(port->ExpireNextTimeout());
        EXPECT_EQ(progress.Calls().back(), "status ERROR: Timeout: No reply from synth");
        // Two failure texts, but the owner hears of the failure once.
        EXPECT_EQ(finish.results, std::vector<bool>{false});
    }
}

TEST_F(ITProtocolTest, PortErrorsAreIgnoredOnceTheTransferIsDone) {
    Start(Geometry(), kNoDisplay);
    Transfer(Pattern(2000));
    ASSERT_EQ(client->GetState(), State::Done);
    // The number of calls is noted so that even a repeated text would show. While erasing, the
    // same error is reported and fails the transfer, as the next test shows.
    const std::size_t before = progress.Calls().size();
    port->ReportUSBError(Brok::USB::kUSBNoMatchingOverlapped);
    EXPECT_EQ(progress.Calls().size(), before);
    EXPECT_EQ(client->GetState(), State::Done);
}

TEST_F(ITProtocolTest, APortErrorWhileErasingIsReportedThenTheTimeoutReplacesIt) {
    Start(Geometry(), kNoDisplay);
    // The unanswered erase keeps the client in the middle of the transfer, with its reply timeout
    // running, when the port reports the error.
    instrument->faults().noReply = KestoSim::Trigger::OnMessage(IT::kProtocolId, IT::MsgId::kReqErase);
    Transfer(Pattern(5000));
    port->ReportUSBError(Brok::USB::kUSBNoMatchingOverlapped);
    EXPECT_EQ(progress.Calls().back(), "status CITProtocol::OnError 23 (No matching overlapped structure)");
    EXPECT_EQ(client->GetState(), State::Failed);
    // The port error does not stop the timeout, so it still expires and its text becomes the last
    // one shown.
    EXPECT_TRUE(port->ExpireNextTimeout());
    EXPECT_EQ(progress.Calls().back(), "status ERROR: Timeout: No reply from synth");
}

// The display is only a courtesy to the user: whichever of its steps is refused, the image must
// still be written completely and reported as a success.
TEST_F(ITProtocolTest, DisplayRefusalsNeverHoldUpTheTransfer) {
    struct Case {
        const char* what;
        std::function<void(KestoSim::Faults&)> arm;
        // The exact display requests expected; left empty where the row does not check them.
        Lines ui;
    };
    const Case cases[] = {
        // A refused info query leaves the display client waiting: begin and end are refused at once.
        {"info", [](KestoSim::Faults& f) { f.displayInfoResult = 2; }, Lines{"ui info"}},
        {"begin", [](KestoSim::Faults& f) { f.displayBeginResult = 2; }, Lines{}},
        {"end", [](KestoSim::Faults& f) { f.displayEndResult = 2; }, Lines{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(Geometry());
        c.arm(instrument->faults());
        Transfer(Pattern(3000));
        EXPECT_EQ(finish.results, std::vector<bool>{true});
        EXPECT_EQ(client->GetState(), State::Done);
        if (!c.ui.empty()) {
            EXPECT_EQ(SentOf(6), c.ui);
        }
        EXPECT_EQ(instrument->flash().State(), KestoSim::AreaState::Complete);
    }
}

TEST_F(ITProtocolTest, AnUnansweredDisplayRequestEndsInTheReplyTimeout) {
    struct Case {
        const char* what;
        std::uint32_t messageId;
    };
    const Case cases[] = {
        {"info", Tarn::Protocol::UI::MsgId::kQryInfo},
        {"begin", Tarn::Protocol::UI::MsgId::kReqBegin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(Geometry());
        instrument->faults().noReply =
            KestoSim::Trigger::OnMessage(Tarn::Protocol::UI::kProtocolId, c.messageId);
        Transfer(Pattern(3000));
        // One state covers both waits, for the display's info and for its begin. The
        // image-transfer info query has not been sent yet.
        EXPECT_EQ(client->GetState(), State::DisplayBeforeInfo);
        // Two timeouts run side by side here, the transfer client's and the display client's.
        EXPECT_TRUE(client->IsTimeoutRunning());
        // The display client's own request runs out first and fails it silently.
        EXPECT_TRUE(port->ExpireNextTimeout());
        EXPECT_EQ(client->GetDisplay()->GetState(), Brok::Protocol::UI::CUIProtocol::State::Failed);
        // The display client's failure alone does not end the transfer. The owner is told only
        // when the transfer client's own timeout expires.
        EXPECT_TRUE(finish.results.empty());
        EXPECT_TRUE(port->ExpireNextTimeout());
        EXPECT_EQ(progress.Calls().back(), "status ERROR: Timeout: No reply from synth");
        EXPECT_EQ(client->GetState(), State::Failed);
        EXPECT_EQ(finish.results, std::vector<bool>{false});
        // Both timeouts are used up, so nothing can fire later and report the failure again.
        EXPECT_FALSE(port->ExpireNextTimeout());
    }
}

// Once the image is accepted the display's end is waited for a few seconds only: a display that accepts
// the end and never answers it is let go, and the transfer is reported as the success it is. An answer
// within the bound finishes at once; a refused end does not hold up the finish either.
TEST_F(ITProtocolTest, ADisplayThatDoesNotAnswerItsEndDoesNotHoldUpTheFinishedTransfer) {
    Start(Geometry());
    instrument->faults().noReply =
        KestoSim::Trigger::OnMessage(Tarn::Protocol::UI::kProtocolId, Tarn::Protocol::UI::MsgId::kReqEnd);
    Transfer(Pattern(3000));
    EXPECT_EQ(client->GetState(), State::Done);
    EXPECT_EQ(SentOf(6).back(), "ui end");
    // The state is already Done, but the owner is not told until the display has answered or the
    // wait is over.
    EXPECT_TRUE(finish.results.empty());
    ASSERT_TRUE(client->IsTimeoutRunning());
    // The client's own timeout now runs with the short display bound instead of the one-minute
    // reply timeout.
    EXPECT_EQ(client->GetInterval(), static_cast<int>(CITProtocol::kDisplayEndTimeoutMs));
    EXPECT_LT(CITProtocol::kDisplayEndTimeoutMs, 10000u);
    EXPECT_TRUE(client->IsOneShot());
    // Empties the recorded calls, so that the check after the timeout sees only what the timeout
    // adds.
    progress.Take();
    // Fired on the client itself, because the display client has a timeout of its own running for
    // the unanswered end. Unlike a reply timeout, this one reports success and shows no text.
    EXPECT_TRUE(client->ExpireTimeout());
    EXPECT_EQ(finish.results, std::vector<bool>{true});
    EXPECT_TRUE(progress.Take().empty());
    EXPECT_EQ(client->GetState(), State::Done);
    EXPECT_TRUE(client->Succeeded());
    // The silent display is let go with its own timer: nothing is left to fire.
    EXPECT_EQ(client->GetDisplay(), nullptr);
    // Protocol 6 is the display's. Its client must be gone from the port as well, not only from
    // the transfer client.
    EXPECT_EQ(port->GetProtocol(6), nullptr);
    EXPECT_FALSE(port->ExpireNextTimeout());
    EXPECT_EQ(finish.results, std::vector<bool>{true});
}

// The cable is pulled while the instrument's reply is on its way: the reply still arrives, and the
// display step it leads to cannot be sent.
TEST_F(ITProtocolTest, ADisplayStepThatCannotBeSentEndsTheTransfer) {
    struct Case {
        const char* what;
        std::uint32_t replyId; // the image-transfer reply in flight
        // Counted from 0: the erase row pulls the cable at the second acknowledgement, so the
        // progress step before the third erase is the one that fails.
        int nth;               // which one of them
        const char* text;
    };
    const Case cases[] = {
        {"text after the info", IT::MsgId::kRpyInfo, 0,
         "status Unexpected AfterUIText. State seems broken (2)."},
        {"progress after an erase", IT::MsgId::kAckErase, 1, "status ERROR: Progress sending failed"},
        {"progress after a block", IT::MsgId::kAckXfrData, 0, "status ERROR: Progress sending failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(Geometry());
        int seen = 0;
        // The listener runs while the reply is being delivered, so the port is already unplugged
        // when the client handles that reply and tries to send the display step.
        port->SetReplyListener([this, &c, &seen](const VkTest::WireFrame& frame) {
            if (frame.Protocol() == IT::kProtocolId && frame.MessageId() == c.replyId && seen++ == c.nth) {
                port->Unplug();
            }
        });
        Transfer(Pattern(3000));
        const Lines calls = progress.Calls();
        ASSERT_GE(calls.size(), 2u);
        // The failed write arrives first as a port error, which puts the client in Failed. The
        // step's own failure is reported after that, which is why the text row names state 2. Only
        // the start is compared, as the rest of the message gives the cause of the write failure.
        EXPECT_EQ(
            calls[calls.size() - 2].rfind("status CITProtocol::OnError 20 (Bulk pipe write failed: ", 0), 0u)
            << calls[calls.size() - 2];
        EXPECT_EQ(calls.back(), c.text);
        EXPECT_EQ(client->GetState(), State::Failed);
        // Both reports lead to a single call to the owner.
        EXPECT_EQ(finish.results, std::vector<bool>{false});
    }
}

// An information reply that no instrument sends: the handler is called directly.
TEST_F(ITProtocolTest, AnInfoReplyWithoutEntriesFailsSilently) {
    Start(Geometry(), kNoDisplay);
    // Holding back the real reply keeps the client in AwaitInfo, the state in which the handler
    // accepts an info reply.
    instrument->faults().noReply = KestoSim::Trigger::OnMessage(IT::kProtocolId, IT::MsgId::kQryInfo);
    Transfer(Pattern(5000));
    ASSERT_EQ(client->GetState(), State::AwaitInfo);
    // Drops the texts shown so far, so that an empty list below proves the failure itself adds
    // none.
    progress.Clear();
    IT::CRpyInfo empty(client.get());
    client->OnRpyInfo(empty);
    EXPECT_EQ(client->GetState(), State::Failed);
    EXPECT_TRUE(progress.Calls().empty());
    // The handler stopped the reply timeout, so no timeout text follows later either.
    EXPECT_FALSE(port->ExpireNextTimeout());
}

} // namespace
