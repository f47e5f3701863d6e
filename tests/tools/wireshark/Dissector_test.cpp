// The Wireshark dissector in tshark over captures the capture writer made: every message of the three
// families named as the system names it, in the order sent, with its CRC checked; frames with a bad CRC or
// a lying length flagged; fields decoded, display texts shown as text; the vendor requests of
// identification with their answers.
#include "MsgSamples.h"
#include "ScratchFolder.h"
#include "TsharkRun.h"
#include "capture/UsbCapture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace UI = Tarn::Protocol::UI;
namespace IT = Tarn::Protocol::IT;

// Messages the tool sends travel on the bulk-out pipe; the instrument's answers on bulk-in.
bool ToInstrument(const std::string& className) {
    // rfind with position 0 can match only at the start, which makes it a prefix test. Any other
    // prefix, such as that of CRpyInfo, counts as an answer.
    return className.rfind("CQry", 0) == 0 || className.rfind("CReq", 0) == 0;
}

// Each test writes frames into a fresh capture with Send, Receive and Vendor, then calls Fields
// once to run tshark over the file and compares the rows it returns with what was written.
class DissectorTest : public CScratchFolderTest {
protected:
    void SetUp() override {
        // The base class goes first because the path is built from root_. A failed ASSERT in SetUp
        // keeps the test body from running.
        CScratchFolderTest::SetUp();
        path_ = (root_ / "capture.pcapng").string();
        std::string error;
        ASSERT_TRUE(capture_.Create(path_, error)) << error;
    }

    void Send(const TarnTest::Bytes& frame) {
        capture_.FrameSent(sequence_, frame.data(), frame.size());
        // The completion carries the same sequence number as its frame, so the number may move on
        // only after both calls.
        capture_.SendDone(sequence_, 0, static_cast<std::uint32_t>(frame.size()));
        ++sequence_;
    }
    void Receive(const TarnTest::Bytes& frame) { capture_.FrameReceived(frame.data(), frame.size(), 0); }
    void Vendor(std::uint8_t type, std::uint8_t request, std::uint16_t length,
                const TarnTest::Bytes& answer) {
        // A USB setup packet: request type, request, value and index (both 0 here), then the
        // length with its low byte first. A length of 255 becomes 0xFF, 0x00.
        const std::uint8_t setup[8] = {type,
                                       request,
                                       0,
                                       0,
                                       0,
                                       0,
                                       static_cast<std::uint8_t>(length),
                                       static_cast<std::uint8_t>(length >> 8)};
        capture_.ControlIn(setup, answer.data(), answer.size(), 0);
    }

    TsharkResult Fields(const std::vector<std::string>& fields) {
        // EXPECT rather than ASSERT, because the fatal macros return without a value and this
        // function returns a result.
        EXPECT_FALSE(capture_.Failed()) << capture_.Error();
        // The display filter drops packets the dissector did not claim, so row numbers count only
        // its own. Columns come in the order of the requested fields, and a field absent from a
        // packet leaves an empty column.
        std::vector<std::string> arguments = {"-Y", "kesto4", "-T", "fields", "-E", "separator=/t"};
        for (const std::string& field : fields) {
            arguments.push_back("-e");
            arguments.push_back(field);
        }
        TsharkResult result = RunTshark(VK_TSHARK, VK_DISSECTOR, path_, arguments);
        EXPECT_EQ(result.status, 0) << result.errors;
        // Script errors are looked for in the error output as well, so that a zero exit status
        // alone does not pass the run.
        EXPECT_EQ(result.errors.find("Lua"), std::string::npos) << "the dissector failed: " << result.errors;
        return result;
    }

    // The clock reads now_, which is initialised after capture_, so it must not be called before
    // the fixture is constructed. Each call gives a value one higher, which keeps timestamps
    // rising and the same in every run.
    Capture::CUsbCapture capture_{[this] { return now_++; }};
    std::int64_t now_ = 1767225600LL * 1000000;
    std::string path_;
    int sequence_ = 1;
};

TEST_F(DissectorTest, EveryMessageOfTheThreeFamiliesIsNamedInOrderWithItsCrcGood) {
    TarnTest::CFamilies families;
    std::vector<std::string> names;
    for (const TarnTest::MsgSample& sample : TarnTest::AllMsgSamples()) {
        const std::string sampleName = sample.name;
        // Keeps what follows the first space. Without a space, npos + 1 wraps to 0 and the whole
        // name is kept.
        const std::string className = sampleName.substr(sampleName.find(' ') + 1);
        const TarnTest::Bytes frame = sample.encode(families);
        if (ToInstrument(className)) {
            Send(frame);
        } else {
            Receive(frame);
        }
        names.push_back(className);
    }
    const TsharkResult result = Fields({"kesto4.message", "kesto4.crc.status", "usb.endpoint_address"});
    // Send makes two capture calls per frame, yet the counts must match: a completion may not show
    // up as a message of its own.
    ASSERT_EQ(result.rows.size(), names.size()) << result.output;
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(result.rows[i].size(), 3u) << result.output;
        EXPECT_EQ(result.rows[i][0], names[i]) << i;
        EXPECT_EQ(result.rows[i][1], "1") << names[i] << ": CRC good";
        // Bit 7 of an endpoint address marks the direction towards the host, so endpoint 1 is 0x01
        // outwards and 0x81 inwards.
        EXPECT_EQ(result.rows[i][2], ToInstrument(names[i]) ? "0x01" : "0x81") << names[i];
    }
}

TEST_F(DissectorTest, FramesTheReceiverWouldDropAreFlagged) {
    TarnTest::CFamilies families;
    UI::CReqBegin begin(&families.ui);
    const TarnTest::Bytes good = TarnTest::Encode(begin);
    TarnTest::Bytes flipped = good;
    flipped[15] ^= 0x02; // message id 0 becomes 2: CReqEnd, but the checksum no longer fits
    TarnTest::Bytes lying = good;
    lying[3] = 0x13; // the length field says 19 for an 18-byte transfer
    TarnTest::Bytes badCrc = good;
    // Only the last byte changes here, so the message itself is intact and the check must fail on
    // the checksum alone.
    badCrc.back() ^= 0x01;
    Send(good);
    Send(flipped);
    Send(lying);
    Send(badCrc);
    const TsharkResult result =
        Fields({"kesto4.message", "kesto4.crc.status", "_ws.expert.message", "_ws.col.Info"});
    // Damaged frames still get a row each; they are flagged, not left out.
    ASSERT_EQ(result.rows.size(), 4u) << result.output;
    EXPECT_EQ(result.rows[0][1], "1");
    EXPECT_EQ(result.rows[0][2], "");
    EXPECT_EQ(result.rows[1][0], "CReqEnd");
    EXPECT_EQ(result.rows[1][1], "0");
    EXPECT_NE(result.rows[1][2].find("Bad CRC-16"), std::string::npos) << result.rows[1][2];
    EXPECT_NE(result.rows[1][3].find("[CRC bad]"), std::string::npos) << result.rows[1][3];
    EXPECT_NE(result.rows[2][2].find("Length field says 19 bytes, the transfer carried 18"),
              std::string::npos)
        << result.rows[2][2];
    EXPECT_EQ(result.rows[3][1], "0");
}

TEST_F(DissectorTest, FieldsAndDisplayTextsAreDecoded) {
    TarnTest::CFamilies families(3);
    UI::CReqText text(&families.ui);
    text.SetText("Erasing...", 10);
    Send(TarnTest::Encode(text));
    IT::CReqErase erase(&families.it);
    erase.sector = 5;
    Send(TarnTest::Encode(erase));
    IT::CRpyInfo info(&families.it);
    // Just one entry is filled in. tshark joins repeated values of a field with commas, so the
    // plain "64" and "4096" expected below also show that no unused entry is listed.
    info.blocks[0].count = 1;
    info.blocks[0].entries[0] = {0x08000000, 64, 4096, {}, 0};
    Receive(TarnTest::Encode(info));
    // A text that promises more bytes than the frame holds is not read past the payload.
    TarnTest::Bytes promise = TarnTest::Encode(text);
    // The text's length becomes 64 although only 10 characters follow. Resealing has to come after
    // this edit, so that the promised length is what the dissector stumbles on and not the
    // checksum.
    promise[22] = 0x40;
    TarnTest::Reseal(promise);
    Send(promise);
    const TsharkResult result = Fields({"kesto4.message", "kesto4.ui.text", "kesto4.it.sector",
                                        "kesto4.it.sector_count", "kesto4.it.sector_size", "_ws.col.Info"});
    ASSERT_EQ(result.rows.size(), 4u) << result.output;
    EXPECT_EQ(result.rows[0][0], "CReqText");
    EXPECT_EQ(result.rows[0][1], "Erasing...");
    EXPECT_EQ(result.rows[0][5], "CReqText \"Erasing...\"");
    EXPECT_EQ(result.rows[1][0], "CReqErase");
    EXPECT_EQ(result.rows[1][2], "5");
    EXPECT_EQ(result.rows[2][0], "CRpyInfo");
    EXPECT_EQ(result.rows[2][3], "64");
    EXPECT_EQ(result.rows[2][4], "4096");
    // The text is left out altogether, not cut down to the bytes that are there.
    EXPECT_EQ(result.rows[3][1], "") << "no text read past the frame";
    EXPECT_NE(result.rows[3][5].find("[short]"), std::string::npos) << result.rows[3][5];
}

TEST_F(DissectorTest, VendorRequestsOfIdentificationAreNamedWithTheirAnswers) {
    Vendor(0xC0, 4, 2, {0x96, 0x00});             // version 150
    // Numbers arrive with the low byte first: 0x00, 0xC0 is 0xC000, or 49152.
    Vendor(0xC0, 8, 4, {0x00, 0xC0, 0x00, 0x00}); // largest frame 49152
    Vendor(0xC0, 2, 2, {0x04, 0x00});             // runs its update image
    Vendor(0xC0, 1, 2, {0x03});                   // a short answer does not count
    // Four bytes answer a request for 255. For a text that is a full answer, unlike the short
    // number above.
    Vendor(0xC1, 6, 255, {'M', 'a', 'i', 'n'});
    Vendor(0x80, 6, 18, TarnTest::Bytes(18, 0)); // a standard GET_DESCRIPTOR is not ours
    const TsharkResult result =
        Fields({"kesto4.vendor.request", "kesto4.vendor.name", "kesto4.vendor.value", "_ws.col.Info"});
    // Five vendor requests give two rows each, the question and its answer. The standard request
    // adds none, or there would be more than 10.
    ASSERT_EQ(result.rows.size(), 10u) << result.output;
    const std::vector<std::string> infos = {
        "Vendor request 4: Version? (2 bytes)",
        "Vendor request 4: Version = 150 (1.50)",
        "Vendor request 8: Largest frame? (4 bytes)",
        "Vendor request 8: Largest frame = 49152",
        "Vendor request 2: Image type? (2 bytes)",
        "Vendor request 2: Image type = 4 (Update)",
        "Vendor request 1: Hardware version? (2 bytes)",
        "Vendor request 1: Hardware version = 1 bytes instead of 2: not counted",
        "Vendor request 6: Interface text? (255 bytes)",
        "Vendor request 6: Interface text = \"Main\"",
    };
    for (std::size_t i = 0; i < infos.size(); ++i) {
        EXPECT_EQ(result.rows[i][3], infos[i]) << i;
    }
    // Row 3 is the answer to the second request; the value field holds the bare number without the
    // wording of the Info column.
    EXPECT_EQ(result.rows[3][2], "49152");
}

} // namespace
