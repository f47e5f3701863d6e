// The checksum by carry-less multiplication. The bytes are read as one polynomial over GF(2), first
// byte highest, 16 bytes to a 128-bit lane. Moving a lane forward by d bits is a multiplication by x^d,
// which modulo the checksum polynomial is a multiplication of each 64-bit half by a 16-bit constant;
// the product has fewer than 80 bits, so a lane stays 128 bits wide however far it is moved. Eight lanes
// are folded side by side, and at the end one lane is left whose checksum from a zero register is the
// checksum of all bytes folded into it. Only this file is compiled for the instructions it uses; the
// processor is asked before they run.
#include "Crc16Kernels.h"

#include "tarn/Crc16.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define TARN_CRC16_CLMUL 1
#include <immintrin.h>
#endif

namespace Tarn {
namespace Crc16Kernels {

#ifdef TARN_CRC16_CLMUL

namespace {

constexpr size_t kLaneBytes = 16;
constexpr size_t kLanes = 8;
constexpr size_t kStepBytes = kLaneBytes * kLanes;

// x^n modulo the checksum polynomial.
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

// The constants that move a lane forward by the given number of bits: high half, low half.
constexpr uint64_t kStepHigh = PowerOfX(kStepBytes * 8 + 64);
constexpr uint64_t kStepLow = PowerOfX(kStepBytes * 8);
constexpr uint64_t kLaneHigh = PowerOfX(kLaneBytes * 8 + 64);
constexpr uint64_t kLaneLow = PowerOfX(kLaneBytes * 8);

__attribute__((target("pclmul,ssse3"))) inline __m128i Load(const uint8_t* at, __m128i reverse) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), reverse);
}

__attribute__((target("pclmul,ssse3"))) inline __m128i Fold(__m128i lane, __m128i by, __m128i next) {
    const __m128i high = _mm_clmulepi64_si128(lane, by, 0x11);
    const __m128i low = _mm_clmulepi64_si128(lane, by, 0x00);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

} // namespace

bool FoldedRuns() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

__attribute__((target("pclmul,ssse3"))) uint16_t UpdateFolded(uint16_t crc, const uint8_t* data,
                                                              size_t length) {
    if (length < kStepBytes) {
        return UpdateSliced(crc, data, length);
    }
    // Byte 0 of a load goes to the top of the lane.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i lanes[kLanes];
    for (size_t i = 0; i < kLanes; ++i) {
        lanes[i] = Load(data + i * kLaneBytes, reverse);
    }
    // The register stands for all bytes before these; it enters as if added to the first two.
    lanes[0] = _mm_xor_si128(lanes[0], _mm_set_epi64x(static_cast<long long>(uint64_t{crc} << 48), 0));
    data += kStepBytes;
    length -= kStepBytes;

    const __m128i byStep =
        _mm_set_epi64x(static_cast<long long>(kStepHigh), static_cast<long long>(kStepLow));
    while (length >= kStepBytes) {
        for (size_t i = 0; i < kLanes; ++i) {
            lanes[i] = Fold(lanes[i], byStep, Load(data + i * kLaneBytes, reverse));
        }
        data += kStepBytes;
        length -= kStepBytes;
    }

    const __m128i byLane =
        _mm_set_epi64x(static_cast<long long>(kLaneHigh), static_cast<long long>(kLaneLow));
    __m128i folded = lanes[0];
    for (size_t i = 1; i < kLanes; ++i) {
        folded = Fold(folded, byLane, lanes[i]);
    }
    while (length >= kLaneBytes) {
        folded = Fold(folded, byLane, Load(data, reverse));
        data += kLaneBytes;
        length -= kLaneBytes;
    }

    uint8_t bytes[kLaneBytes];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(folded, reverse));
    return UpdateSliced(UpdateSliced(0, bytes, kLaneBytes), data, length);
}

#else

bool FoldedRuns() {
    return false;
}

uint16_t UpdateFolded(uint16_t crc, const uint8_t* data, size_t length) {
    return UpdateSliced(crc, data, length);
}

#endif

} // namespace Crc16Kernels
} // namespace Tarn
