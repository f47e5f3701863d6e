#include "MsgTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace Tarn;
using TarnTest::Bytes;
using TarnTest::FromHex;
using TarnTest::ToHex;

namespace {

// Bit-by-bit model of the addressing: position p is bit 7 - (p mod 8) of byte p / 8.
bool BitAt(const Bytes& bytes, uint32_t p) {
    return ((bytes[p / 8] >> (7 - p % 8)) & 1) != 0;
}

void SetBit(Bytes& bytes, uint32_t p, bool bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (p % 8));
    bytes[p / 8] = static_cast<uint8_t>(bit ? bytes[p / 8] | mask : bytes[p / 8] & ~mask);
}

uint32_t ModelPeek(const Bytes& bytes, uint32_t p, uint32_t n) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i) {
        value = (value << 1) | (BitAt(bytes, p + i) ? 1u : 0u);
    }
    return value;
}

void ModelWrite(Bytes& bytes, uint32_t p, uint32_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        SetBit(bytes, p + i, ((value >> (n - 1 - i)) & 1u) != 0);
    }
}

} // namespace

TEST(BitStream, WritesMultiByteFieldsBigEndian) {
    Bytes buffer(8, 0xEE);
    CBitStreamO out(buffer.data(), 64);
    out.Write16(0x1234);
    out.Write32(0x01020304);
    out.Write8(0xAB);
    EXPECT_EQ(ToHex(buffer), "12 34 01 02 03 04 AB EE");
    EXPECT_EQ(out.GetPos(), 56u);

    CBitStreamI in(buffer.data(), 64);
    EXPECT_EQ(in.Read16(), 0x1234);
    EXPECT_EQ(in.Read32(), 0x01020304u);
    EXPECT_EQ(in.Read8(), 0xAB);
    EXPECT_EQ(in.GetPos(), 56u);
}

TEST(BitStream, WriteAtPatchesTheLengthWithoutMovingThePosition) {
    Bytes buffer(16, 0x77);
    CBitStreamO out(buffer.data(), 128);
    for (int i = 0; i < 16; ++i) {
        out.Write8(0x55);
    }
    out.WriteAt(0, 18, 32);
    EXPECT_EQ(ToHex(Bytes(buffer.begin(), buffer.begin() + 5)), "00 00 00 12 55");
    EXPECT_EQ(out.GetPos(), 128u);
}

TEST(BitStream, ThreeBitWriteAtSixTouchesOnlyItsBits) {
    Bytes buffer = {0x00, 0x00, 0xFF};
    CBitStreamO out(buffer.data(), 24);
    out.WriteAt(6, 0x7, 3);
    EXPECT_EQ(ToHex(buffer), "03 80 FF");
    buffer = {0xFF, 0xFF};
    CBitStreamO ones(buffer.data(), 16);
    ones.WriteAt(6, 0x0, 3);
    EXPECT_EQ(ToHex(buffer), "FC 7F");
}

TEST(BitStream, PeekReadsTheLastTwoBytesWithoutMoving) {
    const Bytes buffer = FromHex("00 11 22 33 C4 D5");
    CBitStreamI in(buffer.data(), 48);
    in.Read8();
    EXPECT_EQ(in.Peek(48 - 16, 16), 0xC4D5u);
    EXPECT_EQ(in.Peek(0, 0), 0u);
    EXPECT_EQ(in.Peek(0, 32), 0x00112233u);
    EXPECT_EQ(in.GetPos(), 8u);
}

TEST(BitStream, SetPosReturnsThePreviousPosition) {
    uint8_t buffer[4] = {};
    CBitStreamO out(buffer, 32);
    EXPECT_EQ(out.SetPos(32), 0u);
    EXPECT_EQ(out.SetPos(8), 32u);
    CBitStreamI in(buffer, 32);
    EXPECT_EQ(in.SetPos(32), 0u);
    EXPECT_EQ(in.GetSize(), 32u);
    EXPECT_EQ(in.GetBuffer(), buffer);
}

// Every width at every offset against the bit-by-bit model, over random backgrounds.
TEST(BitStream, UnalignedFieldsMatchTheBitModel) {
    std::mt19937 random(7);
    for (uint32_t n = 0; n <= 32; ++n) {
        for (uint32_t p = 0; p < 24; ++p) {
            Bytes buffer(8);
            for (auto& b : buffer) {
                b = static_cast<uint8_t>(random());
            }
            Bytes model = buffer;
            const uint32_t value = static_cast<uint32_t>(random()) & (n == 32 ? 0xFFFFFFFFu : (1u << n) - 1u);

            CBitStreamI in(buffer.data(), 64);
            ASSERT_EQ(in.Peek(p, n), ModelPeek(buffer, p, n)) << "n=" << n << " p=" << p;

            CBitStreamO out(buffer.data(), 64);
            out.WriteAt(p, value, n);
            ModelWrite(model, p, value, n);
            ASSERT_EQ(ToHex(buffer), ToHex(model)) << "n=" << n << " p=" << p;
        }
    }
}

TEST(BitStream, UnalignedReadsAndWritesRoundTrip) {
    Bytes buffer(12, 0);
    CBitStreamO out(buffer.data(), 96);
    out.SetPos(3);
    out.Write8(0xA5);
    out.Write16(0xBEEF);
    out.Write32(0xDEADC0DE);
    const uint8_t tail[] = {0x01, 0xFE};
    out.WriteBytes(tail, 2);

    CBitStreamI in(buffer.data(), 96);
    in.SetPos(3);
    EXPECT_EQ(in.Read8(), 0xA5);
    EXPECT_EQ(in.Read16(), 0xBEEF);
    EXPECT_EQ(in.Read32(), 0xDEADC0DEu);
    EXPECT_EQ(in.Read8(), 0x01);
    EXPECT_EQ(in.Read8(), 0xFE);
    EXPECT_FALSE(BitAt(buffer, 0) || BitAt(buffer, 1) || BitAt(buffer, 2));
}

TEST(PackedFields, SixteenBitExample) {
    Bytes buffer(4, 0xFF);
    CBitStreamO out(buffer.data(), 32);
    WriteField16(true, out, 0xABCD);
    EXPECT_EQ(ToHex(buffer), "55 73 20 FF");
    EXPECT_EQ(out.GetPos(), 24u);

    CBitStreamI in(buffer.data(), 32);
    EXPECT_EQ(ReadField16(true, in), 0xABCD);
    EXPECT_EQ(in.GetPos(), 24u);
}

TEST(PackedFields, PlainFormIsTheOrdinaryField) {
    Bytes buffer(6, 0);
    CBitStreamO out(buffer.data(), 48);
    WriteField16(false, out, 0xABCD);
    WriteField32(false, out, 0x01020304);
    EXPECT_EQ(ToHex(buffer), "AB CD 01 02 03 04");
    CBitStreamI in(buffer.data(), 48);
    EXPECT_EQ(ReadField16(false, in), 0xABCD);
    EXPECT_EQ(ReadField32(false, in), 0x01020304u);
}

// Sizes 3 and 5, ceil(8n/7) for arrays, and no output byte with bit 7 set even over a 0xFF background.
TEST(PackedFields, SizesAndClearTopBit) {
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        Bytes buffer(16, 0xFF);
        CBitStreamO out(buffer.data(), 128);
        const uint32_t value = static_cast<uint32_t>(random());
        WriteField16(true, out, static_cast<uint16_t>(value));
        ASSERT_EQ(out.GetPos(), 24u);
        WriteField32(true, out, value);
        ASSERT_EQ(out.GetPos(), 64u);
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(buffer[i] & 0x80, 0) << "byte " << i << " of " << ToHex(buffer);
        }
        CBitStreamI in(buffer.data(), 128);
        ASSERT_EQ(ReadField16(true, in), static_cast<uint16_t>(value));
        ASSERT_EQ(ReadField32(true, in), value);
    }
    for (uint32_t length = 0; length <= 64; ++length) {
        Bytes data(length);
        for (auto& b : data) {
            b = static_cast<uint8_t>(random() | 0x80);
        }
        Bytes buffer(80, 0xFF);
        CBitStreamO out(buffer.data(), 80 * 8);
        WriteFieldBytes(true, out, data.data(), length);
        const uint32_t expected = (8 * length + 6) / 7;
        ASSERT_EQ(out.GetPos(), 8 * expected) << length;
        ASSERT_EQ(FieldBytesSize(true, length), expected);
        for (uint32_t i = 0; i < expected; ++i) {
            ASSERT_EQ(buffer[i] & 0x80, 0) << "length " << length << " byte " << i;
        }
        CBitStreamI in(buffer.data(), 80 * 8);
        const uint8_t* read = ReadFieldBytes(true, in, length);
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(Bytes(read, read + length), data);
        ASSERT_EQ(in.GetPos(), 8 * expected);
    }
    EXPECT_EQ(FieldBytesSize(true, 7), 8u);
    EXPECT_EQ(FieldBytesSize(true, 1), 2u);
}

TEST(PackedFields, ReadsIgnoreBitSeven) {
    Bytes buffer = {0x55 | 0x80, 0x73 | 0x80, 0x20 | 0x80};
    CBitStreamI in(buffer.data(), 24);
    EXPECT_EQ(ReadField16(true, in), 0xABCD);
}

TEST(PackedFields, ByteArraysLongerThanTheScratchBufferAreRefused) {
    Bytes buffer(1200, 0x11);
    CBitStreamI in(buffer.data(), static_cast<uint32_t>(buffer.size() * 8));
    in.SetPos(8);
    EXPECT_EQ(ReadFieldBytes(true, in, kPackedScratchSize + 1), nullptr);
    EXPECT_EQ(in.GetPos(), 8u);
    Bytes data(kPackedScratchSize + 1, 0x5A);
    Bytes packed(FieldBytesSize(true, kPackedScratchSize + 1), 0xEE);
    CBitStreamO out(packed.data(), static_cast<uint32_t>(packed.size() * 8));
    out.SetPos(8);
    EXPECT_FALSE(WriteFieldBytes(true, out, data.data(), kPackedScratchSize + 1));
    EXPECT_EQ(out.GetPos(), 8u);
    EXPECT_EQ(packed, Bytes(packed.size(), 0xEE));
    out.SetPos(0);
    ASSERT_TRUE(WriteFieldBytes(true, out, data.data(), kPackedScratchSize));
    data.pop_back();
    CBitStreamI full(packed.data(), static_cast<uint32_t>(packed.size() * 8));
    const uint8_t* read = ReadFieldBytes(true, full, kPackedScratchSize);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(Bytes(read, read + kPackedScratchSize), data);
}

TEST(PackedFields, PlainByteArraysPointIntoTheBuffer) {
    const Bytes buffer = FromHex("01 02 03 04 05");
    CBitStreamI in(buffer.data(), 40);
    in.Read8();
    EXPECT_EQ(ReadFieldBytes(false, in, 3), buffer.data() + 1);
    EXPECT_EQ(in.GetPos(), 32u);
}

TEST(MIDIStream, StartsAtTheBitStreamsByteAndCountsWholeBytes) {
    Bytes buffer(10, 0);
    CBitStreamO out(buffer.data(), 80);
    out.SetPos(16);
    CMIDIStreamO midi(out);
    EXPECT_EQ(midi.GetCapacity(), 8u);
    EXPECT_EQ(out.GetPos(), 16u);
    midi.WriteBits(0x7F, 7);
    midi.WriteBit(true);
    EXPECT_EQ(midi.GetPos(), 8u);
    EXPECT_EQ(midi.GetByteCount(), 1u);
    midi.WriteBits(0, 0);
    EXPECT_EQ(midi.GetPos(), 8u);
    EXPECT_EQ(ToHex(buffer), "00 00 7F 40 00 00 00 00 00 00");

    CBitStreamI in(buffer.data(), 80);
    in.SetPos(16);
    CMIDIStreamI read(in);
    EXPECT_EQ(read.GetCapacity(), 8u);
    EXPECT_EQ(read.ReadBits(7), 0x7Fu);
    EXPECT_TRUE(read.ReadBit());
    EXPECT_EQ(read.ReadBits(0), 0u);
    EXPECT_EQ(read.GetByteCount(), 1u);
}
