// The checksum methods behind Crc16 and Crc16UpdateBy.
#pragma once

#include "tarn/Crc16.h"
#include "tarn/Crc16Methods.h"

#include <cstddef>
#include <cstdint>

namespace Tarn {
namespace Crc16Kernels {

uint16_t UpdateBytewise(uint16_t crc, const uint8_t* data, size_t length);
uint16_t UpdateSliced(uint16_t crc, const uint8_t* data, size_t length);

// What the processor offers of the folding's instructions; none where the folding is not compiled.
Crc16Features ProcessorFeatures();
// Only where Crc16MethodRuns(Crc16Method::Folded) holds.
uint16_t UpdateFolded(uint16_t crc, const uint8_t* data, size_t length);
// Only where Crc16MethodRuns(Crc16Method::FoldedWide) holds.
uint16_t UpdateFoldedWide(uint16_t crc, const uint8_t* data, size_t length);

// x^n modulo the checksum polynomial: the factor that moves bytes n bits further from the end.
constexpr uint64_t PowerOfX(unsigned n) {
    uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if ((r & 0x10000u) != 0) {
            r ^= 0x10000u | kCrc16Polynomial;
        }
    }
    return r;
}

} // namespace Crc16Kernels
} // namespace Tarn
