#include "Crc16Kernels.h"

#include "tarn/Crc16.h"

#include <array>

namespace Tarn {
namespace Crc16Kernels {

namespace {

// Table k holds the checksum contribution of a byte followed by k zero bytes, so the sixteen lookups
// of a step do not depend on each other. Table 0 is the byte-at-a-time table.
constexpr size_t kSlices = 16;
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

uint16_t UpdateBytewise(uint16_t crc, const uint8_t* data, size_t length) {
    uint32_t c = crc;
    for (size_t i = 0; i < length; ++i) {
        c = ((c << 8) & 0xFFFFu) ^ kTables[0][(c >> 8) ^ data[i]];
    }
    return static_cast<uint16_t>(c);
}

uint16_t UpdateSliced(uint16_t crc, const uint8_t* data, size_t length) {
    uint32_t c = crc;
    while (length >= kSlices) {
        // The register meets the first two bytes of the step; the other fourteen only need their
        // distance from the step's end.
        c = kTables[15][data[0] ^ (c >> 8)] ^ kTables[14][data[1] ^ (c & 0xFFu)] ^ kTables[13][data[2]] ^
            kTables[12][data[3]] ^ kTables[11][data[4]] ^ kTables[10][data[5]] ^ kTables[9][data[6]] ^
            kTables[8][data[7]] ^ kTables[7][data[8]] ^ kTables[6][data[9]] ^ kTables[5][data[10]] ^
            kTables[4][data[11]] ^ kTables[3][data[12]] ^ kTables[2][data[13]] ^ kTables[1][data[14]] ^
            kTables[0][data[15]];
        data += kSlices;
        length -= kSlices;
    }
    return UpdateBytewise(static_cast<uint16_t>(c), data, length);
}

} // namespace Crc16Kernels
} // namespace Tarn
