/*
 * Checks Crc16 and Crc16Update against a published check value and a reference that works bit by
 * bit. The lengths, offsets and split points are chosen around eight-byte steps, where a faster
 * routine changes between its main loop and its tail.
 */
#include "tarn/Crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

uint16_t BitwiseCrc(const uint8_t* data, size_t length) {
    // The register starts at 0xFFFF and is held in 32 bits, so each shift must be masked back to
    // 16.
    uint32_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) {
            // When the top bit is set, it is shifted out and 0x1021 is mixed in: 0x8000 becomes
            // 0x1021.
            crc = (crc & 0x8000u) != 0 ? ((crc << 1) ^ 0x1021u) & 0xFFFFu : (crc << 1) & 0xFFFFu;
        }
    }
    return static_cast<uint16_t>(crc);
}

} // namespace

TEST(Crc16, CheckValue) {
    const char* digits = "123456789";
    EXPECT_EQ(Tarn::Crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0x29B1);
    // No data leaves the starting value, and a null pointer is accepted with length 0.
    EXPECT_EQ(Tarn::Crc16(nullptr, 0), 0xFFFF);
}

// Every length around the eight-byte steps, at every alignment, against a bit-by-bit reference.
TEST(Crc16, MatchesBitwiseReferenceAtAllLengthsAndAlignments) {
    std::mt19937 random(3);
    std::vector<uint8_t> data(300);
    for (auto& b : data) {
        b = static_cast<uint8_t>(random());
    }
    for (size_t offset = 0; offset < 8; ++offset) {
        // Lengths 0 to 40 are all tried, then every 37th up to the end of the buffer.
        for (size_t length = 0; length + offset <= data.size(); length += (length < 40 ? 1 : 37)) {
            ASSERT_EQ(Tarn::Crc16(data.data() + offset, length), BitwiseCrc(data.data() + offset, length))
                << "offset " << offset << " length " << length;
        }
    }
}

TEST(Crc16, UpdateContinuesAChecksum) {
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    const uint16_t whole = Tarn::Crc16(data.data(), data.size());
    // Splits 0 and 1000 leave one side empty, so an update with no bytes must return its input.
    for (size_t split : {0u, 1u, 7u, 8u, 9u, 500u, 999u, 1000u}) {
        const uint16_t first = Tarn::Crc16(data.data(), split);
        EXPECT_EQ(Tarn::Crc16Update(first, data.data() + split, data.size() - split), whole) << split;
    }
}
