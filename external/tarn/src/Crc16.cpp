#include "tarn/Crc16.h"

#include <array>

namespace Tarn {

namespace {

// Eight bytes are folded per step: table k holds the checksum contribution of a byte followed by k zero
// bytes, so the eight lookups of a step are independent. Table 0 is the classic byte-at-a-time table.
constexpr size_t kSlices = 8;
using CrcTables = std::array<std::array<uint16_t, 256>, kSlices>;

constexpr CrcTables BuildTables() {
    CrcTables tables{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000u) != 0 ? (crc << 1) ^ kCrc16Polynomial : crc << 1;
        }
        tables[0][b] = static_cast<uint16_t>(crc);
    }
    for (size_t k = 1; k < kSlices; ++k) {
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t previous = tables[k - 1][b];
            tables[k][b] = static_cast<uint16_t>(((previous << 8) & 0xFFFFu) ^ tables[0][previous >> 8]);
        }
    }
    return tables;
}

// Constant-initialised, so it is ready before any static constructor of any port runs.
constexpr CrcTables kTables = BuildTables();

} // namespace

uint16_t Crc16Update(uint16_t crc, const uint8_t* data, size_t length) {
    uint32_t c = crc;
    while (length >= kSlices) {
        c = kTables[7][data[0] ^ (c >> 8)] ^ kTables[6][data[1] ^ (c & 0xFFu)] ^ kTables[5][data[2]] ^
            kTables[4][data[3]] ^ kTables[3][data[4]] ^ kTables[2][data[5]] ^ kTables[1][data[6]] ^
            kTables[0][data[7]];
        data += kSlices;
        length -= kSlices;
    }
    for (size_t i = 0; i < length; ++i) {
        c = ((c << 8) & 0xFFFFu) ^ kTables[0][(c >> 8) ^ data[i]];
    }
    return static_cast<uint16_t>(c);
}

uint16_t Crc16(const uint8_t* data, size_t length) {
    return Crc16Update(kCrc16Initial, data, length);
}

} // namespace Tarn
