#include "MsgTestSupport.h"

#include <tarn/BinFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using namespace Tarn::BinFile;

using TarnTest::FromHex;

struct SumCase {
    const char* data;
    uint32_t initial;
    uint16_t expected;
};

TEST(ByteSum16, AddsUnsignedBytesToTheInitialValueAndKeepsTheLow16Bits) {
    const SumCase cases[] = {
        {"", 0, 0x0000},         {"", 0x12345, 0x2345},        {"01 02 03", 0, 0x0006},
        {"80 80 80", 0, 0x0180}, {"01 02 03", 0xFFFF, 0x0005}, {"FF FF", 0xFFFFFFFF, 0x01FD},
    };
    for (const SumCase& c : cases) {
        const std::vector<uint8_t> data = FromHex(c.data);
        EXPECT_EQ(ByteSum16(data.data(), data.size(), c.initial), c.expected) << c.data;
    }
}

TEST(ByteSum16, WrapsOverLongRuns) {
    // 258 bytes of 0xFF sum to 65790, which is 254 past 65536.
    const std::vector<uint8_t> run(258, 0xFF);
    EXPECT_EQ(ByteSum16(run.data(), run.size(), 0), 0x00FE);
    // More than 4 GiB worth of sum: the 32-bit accumulator wraps, the low 16 bits stay right.
    const std::vector<uint8_t> big(17 * 1024 * 1024 + 3, 0xFF);
    EXPECT_EQ(ByteSum16(big.data(), big.size(), 0), static_cast<uint16_t>((17ull * 1024 * 1024 + 3) * 0xFF));
}

TEST(ByteSum16, ChunkedSumsEqualTheWholeSum) {
    std::vector<uint8_t> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    uint16_t chunked = 0;
    for (std::size_t at = 0; at < data.size(); at += 333) {
        chunked = ByteSum16(data.data() + at, std::min<std::size_t>(333, data.size() - at), chunked);
    }
    EXPECT_EQ(chunked, ByteSum16(data.data(), data.size(), 0));
}

TEST(ByteSum16, MatchesAByteLoopAtEveryLengthAndAlignment) {
    std::vector<uint8_t> data(2200);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(0xFF - (i * 7) % 13);
    }
    // Lengths around the word size and around the 128-word fold of the word-wise sum.
    for (std::size_t start = 0; start < 8; ++start) {
        for (std::size_t length :
             {0, 1, 7, 8, 9, 15, 16, 17, 1023, 1024, 1025, 1031, 1032, 1033, 2048, 2191}) {
            uint32_t expected = 0xABCD;
            for (std::size_t i = start; i < start + length; ++i) {
                expected += data[i];
            }
            EXPECT_EQ(ByteSum16(data.data() + start, length, 0xABCD), static_cast<uint16_t>(expected))
                << "start " << start << " length " << length;
        }
    }
}

} // namespace
