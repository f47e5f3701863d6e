// Frame checksum: CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF, most significant bit first, no
// reflection, no final XOR; "123456789" gives 0x29B1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarn {

constexpr uint16_t kCrc16Initial = 0xFFFF;
constexpr uint16_t kCrc16Polynomial = 0x1021;

uint16_t Crc16(const uint8_t* data, size_t length);

// Continues a checksum over further bytes; Crc16(d, n) == Crc16Update(kCrc16Initial, d, n).
uint16_t Crc16Update(uint16_t crc, const uint8_t* data, size_t length);

} // namespace Tarn
