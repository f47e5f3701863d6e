// Messages that announce more than their frame holds are dropped whole: no handler runs, nothing is read
// past the payload.
#include "MsgSamples.h"

#include <gtest/gtest.h>

using namespace Tarn;
using namespace TarnTest;
namespace Ctrl = Tarn::Protocol::Ctrl;
namespace IT = Tarn::Protocol::IT;
namespace UI = Tarn::Protocol::UI;

namespace {

std::string Repeat(const char* hexByte, int count) {
    std::string hex;
    for (int i = 0; i < count; ++i) {
        hex += hexByte;
        hex += ' ';
    }
    return hex;
}

struct PromiseCase {
    const char* name;
    uint32_t protocol;
    uint32_t version;
    uint32_t messageId;
    std::string payload;
    uint32_t localITVersion;
    bool delivered;
};

} // namespace

TEST(Oversized, PromisesBeyondTheFrameAreDroppedWhole) {
    const std::string wideEntry = Repeat("11", 24);
    const std::string narrowEntry = Repeat("22", 12);
    const PromiseCase cases[] = {
        {"CRpyProtocol count 3 with two pairs", 7, 0, Ctrl::MsgId::kRpyProtocol, "03 02 03 06 01", 3, false},
        {"CRpyProtocol count 255 without pairs", 7, 0, Ctrl::MsgId::kRpyProtocol, "FF", 3, false},
        {"CRpyProtocol without its count", 7, 0, Ctrl::MsgId::kRpyProtocol, "", 3, false},
        {"CRpyProtocol count 2 with two pairs", 7, 0, Ctrl::MsgId::kRpyProtocol, "02 02 03 06 01", 3, true},
        {"CRpyVersion with 13 of 14 bytes", 7, 0, Ctrl::MsgId::kRpyVersion, Repeat("01", 13), 3, false},
        {"CRpyVersionSpec with 4 of 5 bytes", 7, 0, Ctrl::MsgId::kRpyVersionSpec, "00 01 02 03", 3, false},
        {"CReqBoot with 3 of 4 bytes", 7, 0, Ctrl::MsgId::kReqBoot, "00 01 02", 3, false},
        {"IT CRpyInfo count 2 with one entry", 2, 3, IT::MsgId::kRpyInfo,
         "00 02 " + wideEntry + "00 00 00 00", 3, false},
        {"IT CRpyInfo narrow entry to a wide protocol", 2, 3, IT::MsgId::kRpyInfo,
         "00 01 " + narrowEntry + "00 00 00 00", 3, false},
        {"IT CRpyInfo narrow entry to a narrow protocol", 2, 3, IT::MsgId::kRpyInfo,
         "00 01 " + narrowEntry + "00 00 00 00", 2, true},
        {"IT CRpyInfo without its third block", 2, 3, IT::MsgId::kRpyInfo, "00 00 00 00", 3, false},
        {"IT CRpyInfo count 17 reads no entries", 2, 3, IT::MsgId::kRpyInfo, "00 11 00 00 00 00", 3, true},
        {"IT CAckErase without its result", 2, 3, IT::MsgId::kAckErase, "00", 3, false},
        {"IT CReqXfrData length 10 with 9 bytes", 2, 3, IT::MsgId::kReqXfrData,
         "00 00 00 0A " + Repeat("AB", 9), 3, false},
        {"IT CReqXfrData length 0xFFFFFFFF", 2, 3, IT::MsgId::kReqXfrData, "FF FF FF FF 01 02", 3, false},
        {"IT CReqXfrData length 10 with 10 bytes", 2, 3, IT::MsgId::kReqXfrData,
         "00 00 00 0A " + Repeat("AB", 10), 3, true},
        {"IT CAckMemDump length 5 with 4 bytes", 2, 3, IT::MsgId::kAckMemDump,
         "00 00 00 00 00 05 01 02 03 04", 3, false},
        {"IT CReqMemWrite length 4 with 3 bytes", 2, 3, IT::MsgId::kReqMemWrite,
         "00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 04 01 02 03", 1, false},
        {"IT CReqMemWrite without its option field", 2, 3, IT::MsgId::kReqMemWrite,
         "00 00 00 00 00 00 00 01 00 00 00 00", 1, false},
        {"IT CReqMemWrite of version 0 has no option field", 2, 0, IT::MsgId::kReqMemWrite,
         "00 00 00 00 00 00 00 01 00 00 00 00", 0, true},
        {"UI CRpyInfo count 3 with two entries", 6, 1, UI::MsgId::kRpyInfo,
         "00 00 00 00 03 " + Repeat("05", 6), 3, false},
        {"UI CRpyInfo count 12 with seven entries", 6, 1, UI::MsgId::kRpyInfo,
         "00 00 00 00 0C " + Repeat("05", 21), 3, false},
        {"UI CRpyInfo count 12 with eight entries", 6, 1, UI::MsgId::kRpyInfo,
         "00 00 00 00 0C " + Repeat("05", 24), 3, true},
        {"UI CReqText length 10 with 9 characters", 6, 1, UI::MsgId::kReqText,
         "00 00 00 00 00 00 0A " + Repeat("41", 9), 3, false},
        {"UI CReqText length 40 with 32 characters", 6, 1, UI::MsgId::kReqText,
         "00 00 00 00 00 00 28 " + Repeat("41", 32), 3, false},
        {"UI CReqText length 40 with 40 characters", 6, 1, UI::MsgId::kReqText,
         "00 00 00 00 00 00 28 " + Repeat("41", 40), 3, true},
        {"UI CAckBegin with 3 of 4 bytes", 6, 1, UI::MsgId::kAckBegin, "00 00 00", 3, false},
        {"UI CReqProgress with 3 of 4 bytes", 6, 1, UI::MsgId::kReqProgress, "00 01 00", 3, false},
    };
    for (const PromiseCase& c : cases) {
        CFamilies families(c.localITVersion);
        const Bytes frame = MakeFrame(c.protocol, c.version, c.messageId, FromHex(c.payload));
        EXPECT_EQ(families.port.ReceiveBytes(frame), Port::kErrNone) << c.name;
        EXPECT_EQ(families.Deliveries(), c.delivered ? 1u : 0u) << c.name;
    }
}

// The encoders write exactly what the decoders read, so cutting any payload short by even one byte drops
// the message.
TEST(Oversized, EveryTruncatedMessageIsDropped) {
    for (bool packed : {false, true}) {
        for (uint32_t version : {0u, 3u}) {
            for (const MsgSample& sample : AllMsgSamples()) {
                CFamilies encoder(version, packed);
                const Bytes frame = sample.encode(encoder);
                const size_t payload = frame.size() - Port::kMinFrameSize;
                for (size_t kept = 0; kept < payload; ++kept) {
                    Bytes cut(frame.begin(), frame.begin() + Port::kFrameHeaderSize + kept);
                    cut.resize(cut.size() + Port::kFrameTrailerSize);
                    Reseal(cut);
                    CFamilies families(version, packed);
                    ASSERT_EQ(families.port.ReceiveBytes(cut), Port::kErrNone);
                    ASSERT_EQ(families.Deliveries(), 0u) << sample.name << (packed ? " packed" : " plain")
                                                         << " v" << version << " kept " << kept;
                }
            }
        }
    }
}

// Only the messages without fields are delivered from an empty payload.
TEST(Oversized, EmptyPayloadsReachOnlyMessagesWithoutFields) {
    for (const MsgSample& sample : AllMsgSamples()) {
        CFamilies families;
        const uint32_t version = sample.protocol == UI::kProtocolId ? UI::kProtocolVersion : 0;
        const Bytes frame = MakeFrame(sample.protocol, version, sample.messageId, {});
        ASSERT_EQ(families.port.ReceiveBytes(frame), Port::kErrNone);
        EXPECT_EQ(families.Deliveries(), sample.plainFrameSize == Port::kMinFrameSize ? 1u : 0u)
            << sample.name;
    }
}

// A packed byte array longer than the scratch buffer is refused even when the frame holds all of it.
TEST(Oversized, PackedArraysBeyondTheScratchBufferAreDropped) {
    for (uint32_t length : {kPackedScratchSize, kPackedScratchSize + 1}) {
        // The payload of a CReqXfrData as a packed writer without the limit would make it.
        Bytes payload(FieldBytesSize(true, 4) + FieldBytesSize(true, length));
        CBitStreamO out(payload.data(), static_cast<uint32_t>(payload.size() * 8));
        WriteField32(true, out, length);
        CMIDIStreamO midi(out);
        for (uint32_t i = 0; i < length; ++i) {
            midi.WriteByte(0x5A);
        }
        while (midi.GetPos() % 7 != 0) {
            midi.WriteBit(false);
        }
        ASSERT_EQ(out.GetPos() / 8 + midi.GetByteCount(), payload.size());
        CFamilies families(3, true);
        const Bytes frame = MakeFrame(IT::kProtocolId, 3, IT::MsgId::kReqXfrData, payload);
        ASSERT_EQ(families.port.ReceiveBytes(frame), Port::kErrNone);
        EXPECT_EQ(families.Deliveries(), length <= kPackedScratchSize ? 1u : 0u) << length;
    }
}

// What a reader refuses is never written: every message with a byte array refuses to encode a packed array
// longer than the scratch buffer, and takes the same array in the plain form.
TEST(Oversized, PackedArraysBeyondTheScratchBufferAreNotEncoded) {
    Bytes data(kPackedScratchSize + 1, 0x5A);
    for (bool packed : {false, true}) {
        for (uint32_t length : {kPackedScratchSize, kPackedScratchSize + 1}) {
            const bool accepted = !packed || length <= kPackedScratchSize;
            CFamilies families(3, packed);
            IT::CReqXfrData chunk(&families.it);
            chunk.data = data.data();
            chunk.length = length;
            IT::CAckMemDump dump(&families.it);
            dump.data = data.data();
            dump.length = length;
            IT::CReqMemWrite write(&families.it);
            write.data = data.data();
            write.length = length;
            const std::pair<const char*, Bytes> encoded[] = {{"CReqXfrData", Encode(chunk)},
                                                             {"CAckMemDump", Encode(dump)},
                                                             {"CReqMemWrite", Encode(write)}};
            for (const auto& message : encoded) {
                EXPECT_EQ(message.second.empty(), !accepted)
                    << message.first << (packed ? " packed " : " plain ") << length;
                if (accepted) {
                    ASSERT_EQ(families.port.ReceiveBytes(message.second), Port::kErrNone);
                }
            }
            EXPECT_EQ(families.Deliveries(), accepted ? 3u : 0u) << (packed ? "packed " : "plain ") << length;
        }
    }
}
