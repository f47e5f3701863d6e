#include "tarn/Crc16.h"
#include "tarn/Crc16Methods.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Tarn::Crc16Method;

uint16_t BitwiseUpdate(uint16_t crc, uint8_t byte) {
    uint32_t c = crc ^ (static_cast<uint32_t>(byte) << 8);
    for (int bit = 0; bit < 8; ++bit) {
        c = (c & 0x8000u) != 0 ? ((c << 1) ^ 0x1021u) & 0xFFFFu : (c << 1) & 0xFFFFu;
    }
    return static_cast<uint16_t>(c);
}

uint16_t BitwiseCrc(uint16_t crc, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        crc = BitwiseUpdate(crc, data[i]);
    }
    return crc;
}

std::vector<uint8_t> RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> data(size);
    for (auto& b : data) {
        b = static_cast<uint8_t>(random());
    }
    return data;
}

std::vector<Crc16Method> MethodsThatRun() {
    std::vector<Crc16Method> methods;
    for (Crc16Method method : Tarn::kCrc16Methods) {
        if (Tarn::Crc16MethodRuns(method)) {
            methods.push_back(method);
        }
    }
    return methods;
}

} // namespace

TEST(Crc16, CheckValueByEveryMethod) {
    const char* digits = "123456789";
    EXPECT_EQ(Tarn::Crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0x29B1);
    EXPECT_EQ(Tarn::Crc16(nullptr, 0), 0xFFFF);
    for (Crc16Method method : MethodsThatRun()) {
        SCOPED_TRACE(Tarn::Crc16MethodName(method));
        EXPECT_EQ(Tarn::Crc16UpdateBy(method, 0xFFFF, reinterpret_cast<const uint8_t*>(digits), 9), 0x29B1);
        EXPECT_EQ(Tarn::Crc16UpdateBy(method, 0x1234, nullptr, 0), 0x1234);
    }
}

// The two documented 18-byte frames: the checksum of their first 16 bytes is their last two.
TEST(Crc16, DocumentedFramesByEveryMethod) {
    const std::vector<std::vector<uint8_t>> frames = {
        {0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x47,
         0xD3},
        {0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x67,
         0x91},
    };
    for (const auto& frame : frames) {
        const uint16_t stored = static_cast<uint16_t>(frame[16] << 8 | frame[17]);
        EXPECT_EQ(Tarn::Crc16(frame.data(), 16), stored);
        for (Crc16Method method : MethodsThatRun()) {
            EXPECT_EQ(Tarn::Crc16UpdateBy(method, Tarn::kCrc16Initial, frame.data(), 16), stored)
                << Tarn::Crc16MethodName(method);
        }
    }
}

// Every length from 0 to 4096 bytes at every position within 16 bytes, against a bit-by-bit reference;
// Crc16 itself, whichever method it picked, and each method that runs here.
TEST(Crc16, EveryMethodMatchesBitwiseReferenceAtEveryLengthAndAlignment) {
    constexpr size_t kLongest = 4096;
    constexpr size_t kAlignments = 16;
    const std::vector<uint8_t> data = RandomBytes(kLongest + kAlignments, 3);
    const std::vector<Crc16Method> methods = MethodsThatRun();
    for (size_t offset = 0; offset < kAlignments; ++offset) {
        const uint8_t* start = data.data() + offset;
        uint16_t expected = 0xFFFF;
        for (size_t length = 0; length <= kLongest; ++length) {
            if (length > 0) {
                expected = BitwiseUpdate(expected, start[length - 1]);
            }
            ASSERT_EQ(Tarn::Crc16(start, length), expected) << "offset " << offset << " length " << length;
            for (Crc16Method method : methods) {
                ASSERT_EQ(Tarn::Crc16UpdateBy(method, 0xFFFF, start, length), expected)
                    << Tarn::Crc16MethodName(method) << " offset " << offset << " length " << length;
            }
        }
    }
}

// Any register value continues a checksum, as a frame checked in parts would.
TEST(Crc16, EveryMethodContinuesAChecksumFromAnyRegister) {
    const std::vector<uint8_t> data = RandomBytes(1500, 11);
    std::mt19937 random(5);
    for (Crc16Method method : MethodsThatRun()) {
        SCOPED_TRACE(Tarn::Crc16MethodName(method));
        for (size_t split : {0u, 1u, 7u, 8u, 16u, 127u, 128u, 129u, 500u, 1499u, 1500u}) {
            const uint16_t first = Tarn::Crc16UpdateBy(method, 0xFFFF, data.data(), split);
            EXPECT_EQ(Tarn::Crc16UpdateBy(method, first, data.data() + split, data.size() - split),
                      Tarn::Crc16(data.data(), data.size()))
                << split;
            const auto crc = static_cast<uint16_t>(random());
            EXPECT_EQ(Tarn::Crc16UpdateBy(method, crc, data.data() + split, data.size() - split),
                      BitwiseCrc(crc, data.data() + split, data.size() - split))
                << split << " from " << crc;
        }
    }
    const uint16_t first = Tarn::Crc16(data.data(), 700);
    EXPECT_EQ(Tarn::Crc16Update(first, data.data() + 700, 800), Tarn::Crc16(data.data(), data.size()));
}

// A method the processor does not run still gives the right checksum.
TEST(Crc16, EveryMethodNamedGivesTheChecksumWhereverItRuns) {
    const std::vector<uint8_t> data = RandomBytes(1000, 17);
    const uint16_t expected = BitwiseCrc(0xFFFF, data.data(), data.size());
    for (Crc16Method method : Tarn::kCrc16Methods) {
        EXPECT_EQ(Tarn::Crc16UpdateBy(method, 0xFFFF, data.data(), data.size()), expected)
            << Tarn::Crc16MethodName(method) << (Tarn::Crc16MethodRuns(method) ? "" : " (not run here)");
    }
    EXPECT_TRUE(Tarn::Crc16MethodRuns(Tarn::Crc16FastestMethod()));
}
