// The checksum methods behind Crc16 and Crc16UpdateBy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tarn {
namespace Crc16Kernels {

uint16_t UpdateBytewise(uint16_t crc, const uint8_t* data, size_t length);
uint16_t UpdateSliced(uint16_t crc, const uint8_t* data, size_t length);

// Whether the processor offers carry-less multiplication (and the byte shuffle the folding uses).
bool FoldedRuns();
// Only where FoldedRuns() holds.
uint16_t UpdateFolded(uint16_t crc, const uint8_t* data, size_t length);

} // namespace Crc16Kernels
} // namespace Tarn
