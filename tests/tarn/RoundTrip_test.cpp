// Every message of the three families, encoded, received and encoded again, in the plain and packed forms.
#include "MsgSamples.h"

#include <gtest/gtest.h>

using namespace Tarn;
using namespace TarnTest;

namespace {
constexpr uint32_t kITVersions[] = {0, 1, 2, 3, 4};
} // namespace

TEST(RoundTrip, PlainFrameSizesAndHeaders) {
    for (const MsgSample& sample : AllMsgSamples()) {
        CFamilies families(3);
        const Bytes frame = sample.encode(families);
        ASSERT_EQ(frame.size(), sample.plainFrameSize) << sample.name;
        CBitStreamI in(frame.data(), static_cast<uint32_t>(frame.size() * 8));
        EXPECT_EQ(in.Read32(), frame.size()) << sample.name;
        EXPECT_EQ(in.Read32(), static_cast<uint32_t>(sample.protocol)) << sample.name;
        in.Read32();
        EXPECT_EQ(in.Read32(), sample.messageId) << sample.name;
    }
}

TEST(RoundTrip, EveryMessageInBothForms) {
    for (bool packed : {false, true}) {
        for (uint32_t version : kITVersions) {
            for (const MsgSample& sample : AllMsgSamples()) {
                CFamilies families(version, packed);
                const Bytes frame = sample.encode(families);
                const std::string what = std::string(sample.name) + (packed ? " packed" : " plain") + " v" +
                                         std::to_string(version);
                ASSERT_FALSE(frame.empty()) << what;
                ASSERT_EQ(families.port.ReceiveBytes(frame), Port::kErrNone) << what;
                CRecorder& recorder = RecorderFor(families, sample.protocol);
                ASSERT_EQ(families.Deliveries(), 1u) << what;
                ASSERT_EQ(recorder.deliveries.size(), 1u) << what;
                EXPECT_EQ(recorder.deliveries[0].messageId, sample.messageId) << what;
                EXPECT_EQ(ToHex(recorder.deliveries[0].reencoded), ToHex(frame)) << what;
            }
        }
    }
}

TEST(RoundTrip, PackedPayloadsKeepBitSevenClear) {
    for (const MsgSample& sample : AllMsgSamples()) {
        if (!sample.allPackable) {
            continue;
        }
        CFamilies families(3, true);
        const Bytes frame = sample.encode(families);
        for (size_t i = Port::kFrameHeaderSize; i + Port::kFrameTrailerSize < frame.size(); ++i) {
            ASSERT_EQ(frame[i] & 0x80, 0) << sample.name << " byte " << i;
        }
    }
}

TEST(RoundTrip, PackedFieldsTakeThreeAndFiveBytes) {
    CFamilies packed(3, true);
    Protocol::IT::CReqXfrBegin begin(&packed.it);
    EXPECT_EQ(Encode(begin).size(), 18u + 3 + 3 + 5 + 5);
    Protocol::IT::CReqXfrData data(&packed.it);
    data.data = SampleData();
    data.length = 7;
    EXPECT_EQ(Encode(data).size(), 18u + 5 + 8);
    data.length = 1;
    EXPECT_EQ(Encode(data).size(), 18u + 5 + 2);
}
