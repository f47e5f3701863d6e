// The instrument's display as the display protocol drives it.
#include <gtest/gtest.h>

#include <tarn/Crc16.h>

#include "ToolSide.h"

namespace KestoSimTest {
namespace {

using KestoSim::CInstrument;
using KestoSim::CTestHost;
using KestoSim::DisplayEvent;

// Runs display messages from the tool against an instrument in its update image, since the OS
// leaves them unanswered. A test picks the display's elements, lets the tool claim the display,
// sends text or progress and then reads the instrument's display: its text, its progress, whether
// it is claimed, and a history of the messages with a flag for those shown. Begin and End are
// acknowledged and mark the claim; text and progress get no reply, so their effect can only be
// read on the instrument's side.
KestoSim::Settings InUpdateImage(std::vector<KestoSim::DisplayElement> elements) {
    KestoSim::Settings settings = SmallInstrument();
    settings.runningImage = KestoSim::ImageType::Update;
    settings.display.elements = std::move(elements);
    return settings;
}

TEST(Display, ShowsTextAndProgressOnlyWhileClaimed) {
    CTestHost host;
    CInstrument instrument(host, InUpdateImage({{0, 1, 32}}));
    CTool tool(host, instrument);

    tool.DisplayText("early");
    tool.DisplayProgress(0, 10);
    ASSERT_EQ(tool.DisplayBegin(), 0u);
    tool.DisplayText("Erasing...");
    tool.DisplayProgress(0, 27);
    ASSERT_EQ(tool.DisplayEnd(), 0u);
    tool.DisplayText("late");

    EXPECT_TRUE(tool.Received().size() == 2u); // only the two acknowledgements
    EXPECT_FALSE(instrument.display().IsClaimed());
    // The display keeps what it last showed.
    EXPECT_EQ(instrument.display().Text(), "Erasing...");
    EXPECT_EQ(instrument.display().Progress(), 27);
    const auto& history = instrument.display().History();
    // Two messages before the claim, Begin, two while claimed, End and one after it make seven:
    // messages that are not shown are recorded too.
    ASSERT_EQ(history.size(), 7u);
    EXPECT_FALSE(history[0].shown);
    EXPECT_EQ(history[0].text, "early");
    EXPECT_FALSE(history[1].shown);
    EXPECT_EQ(history[2].kind, DisplayEvent::Kind::Begin);
    EXPECT_TRUE(history[3].shown);
    EXPECT_TRUE(history[4].shown);
    // In a progress event values[1] holds the first argument of DisplayProgress and values[3] the
    // second, here 27.
    EXPECT_EQ(history[4].values[3], 27);
    EXPECT_EQ(history[5].kind, DisplayEvent::Kind::End);
    EXPECT_FALSE(history[6].shown);
}

TEST(Display, WithoutATextElementShowsProgressOnly) {
    CTestHost host;
    // Neither element starts with 0, as the text element {0, 1, 32} of the other tests does, so
    // text has nowhere to go.
    CInstrument instrument(host, InUpdateImage({{1, 2, 100}, {2, 0, 0}}));
    CTool tool(host, instrument);
    const auto info = tool.QueryDisplayInfo();
    ASSERT_TRUE(info);
    ASSERT_EQ(info->count, 2u);
    EXPECT_EQ(info->entries[0].values[0], 1u);
    ASSERT_EQ(tool.DisplayBegin(), 0u);

    tool.DisplayText("Receiving...");
    tool.DisplayProgress(1, 55);

    EXPECT_EQ(instrument.display().Text(), "");
    EXPECT_EQ(instrument.display().Progress(), 55);
    // Entry 0 is Begin, so entry 1 is the text, recorded but not shown, and entry 2 is the
    // progress.
    EXPECT_FALSE(instrument.display().History()[1].shown);
    EXPECT_EQ(instrument.display().History()[2].values[1], 1);
}

TEST(Display, ALongTextShowsItsFirst32Characters) {
    CTestHost host;
    CInstrument instrument(host, InUpdateImage({{0, 1, 32}}));
    CTool tool(host, instrument);
    ASSERT_EQ(tool.DisplayBegin(), 0u);
    // CReqText with 40 characters, written out by hand: the tool's encoder would cut it itself.
    Bytes frame = FromHex("00 00 00 00 00 00 00 06 00 00 00 01 00 00 00 06 00 00 00 00 00 00 28");
    for (int i = 0; i < 40; ++i) {
        frame.push_back(static_cast<std::uint8_t>('A' + i % 26));
    }
    // Makes room for the checksum, so that the size taken next is that of the whole frame: 23 + 40
    // + 2 = 65.
    frame.push_back(0);
    frame.push_back(0);
    const auto length = static_cast<std::uint32_t>(frame.size());
    // One byte is enough, as 65 is below 256. The length must be in place before the checksum is
    // computed, because the checksum covers it.
    frame[3] = static_cast<std::uint8_t>(length);
    const std::uint16_t crc = Tarn::Crc16(frame.data(), frame.size() - 2);
    // The checksum covers everything but its own two bytes and is stored high byte first.
    frame[frame.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
    frame[frame.size() - 1] = static_cast<std::uint8_t>(crc & 0xFF);

    tool.Send(frame);
    tool.Run();

    // 26 letters and then A to F make the 32 characters that are kept.
    EXPECT_EQ(instrument.display().Text(), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF");
}

TEST(Display, ReportsAtMostEightElements) {
    std::vector<KestoSim::DisplayElement> elements;
    for (std::uint8_t i = 0; i < 10; ++i) {
        // Each element carries its own index, so the reply shows which ones were kept: entry 7
        // holding 7 means the first eight, in order.
        elements.push_back({i, i, i});
    }
    CTestHost host;
    CInstrument instrument(host, InUpdateImage(elements));
    CTool tool(host, instrument);

    const auto info = tool.QueryDisplayInfo();

    ASSERT_TRUE(info);
    EXPECT_EQ(info->count, 8u);
    EXPECT_EQ(info->entries[7].values[2], 7u);
}

// A display of another protocol version is announced with that version and does not answer the
// project's display messages (version 1).
TEST(Display, OfAnotherProtocolVersionIsAnnouncedButAnswersNothing) {
    // Takes the values on both sides of version 1 and the largest one that fits the single byte a
    // version has in the protocol list.
    for (const std::uint32_t version : {0u, 2u, 255u}) {
        SCOPED_TRACE(version);
        KestoSim::Settings settings = SmallInstrument();
        settings.runningImage = KestoSim::ImageType::Update;
        settings.display.protocolVersion = version;
        CTestHost host;
        CInstrument instrument(host, settings);
        CTool tool(host, instrument);

        const auto protocols = tool.QueryProtocols();
        ASSERT_TRUE(protocols);
        EXPECT_TRUE(protocols->supported[Tarn::Protocol::UI::kProtocolId]);
        EXPECT_EQ(protocols->versions[Tarn::Protocol::UI::kProtocolId], version);
        EXPECT_FALSE(tool.QueryDisplayInfo());
        EXPECT_FALSE(tool.DisplayBegin());
        // The messages do not even reach the history, unlike text sent to a display that is merely
        // unclaimed.
        EXPECT_TRUE(instrument.display().History().empty());
        // The image transfer itself is not affected.
        EXPECT_TRUE(tool.QueryFlashInfo());
    }
}

// A reboot gives up the claim but does not clear the screen.
TEST(Display, KeepsItsLastTextAcrossAReboot) {
    CTestHost host;
    CInstrument instrument(host, InUpdateImage({{0, 1, 32}}));
    CTool tool(host, instrument);
    ASSERT_EQ(tool.DisplayBegin(), 0u);
    tool.DisplayText("Receiving...");

    tool.Reboot(Tarn::Protocol::Ctrl::kImageUpdate);

    EXPECT_FALSE(instrument.display().IsClaimed());
    EXPECT_EQ(instrument.display().Text(), "Receiving...");
}

} // namespace
} // namespace KestoSimTest
