#include "tarn/BinFile.h"

#include <algorithm>
#include <cstring>

namespace Tarn {
namespace BinFile {

namespace {

constexpr std::size_t kWordBytes = 8;
constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
// A word adds at most 2 x 255 to each 16-bit lane, so 128 words keep every lane below 65536.
constexpr std::size_t kWordsPerFold = 128;

uint32_t FoldLanes(uint64_t lanes) {
    return static_cast<uint32_t>(lanes & 0xFFFF) + static_cast<uint32_t>((lanes >> 16) & 0xFFFF) +
           static_cast<uint32_t>((lanes >> 32) & 0xFFFF) + static_cast<uint32_t>(lanes >> 48);
}

} // namespace

uint16_t ByteSum16(const uint8_t* data, std::size_t length, uint32_t initial) {
    // Every byte has the same weight in the sum, so the bytes of a word can be added in any order:
    // its even and odd bytes go into four 16-bit lanes, which are folded into the sum before any of
    // them could carry into its neighbour. This runs several times faster than a byte loop over the
    // 3.5 MB of an OS image.
    uint32_t sum = initial;
    std::size_t i = 0;
    while (length - i >= kWordBytes) {
        const std::size_t words = std::min((length - i) / kWordBytes, kWordsPerFold);
        uint64_t lanes = 0;
        for (std::size_t w = 0; w < words; ++w, i += kWordBytes) {
            uint64_t word = 0;
            std::memcpy(&word, data + i, kWordBytes);
            lanes += (word & kEvenBytes) + ((word >> 8) & kEvenBytes);
        }
        sum += FoldLanes(lanes);
    }
    for (; i < length; ++i) {
        sum += data[i];
    }
    return static_cast<uint16_t>(sum);
}

} // namespace BinFile
} // namespace Tarn
