// The checksum by carry-less multiplication. The bytes are read as one polynomial over GF(2), first
// byte highest, 16 bytes to a 128-bit lane. Moving a lane forward by d bits is a multiplication by x^d,
// which modulo the checksum polynomial is a multiplication of each 64-bit half by a 16-bit constant;
// the product has fewer than 80 bits, so a lane stays 128 bits wide however far it is moved. Many lanes
// are folded side by side, then joined in order into one, whose checksum from a zero register stands
// for every byte folded into it. Only these functions are compiled for the instructions they use; the
// processor is asked before they run.
#include "Crc16Kernels.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define TARN_CRC16_CLMUL 1
#include <immintrin.h>
#endif

namespace Tarn {
namespace Crc16Kernels {

#ifdef TARN_CRC16_CLMUL

namespace {

constexpr size_t kLaneBytes = 16;
constexpr uint64_t kLaneHigh = PowerOfX(kLaneBytes * 8 + 64);
constexpr uint64_t kLaneLow = PowerOfX(kLaneBytes * 8);

// In 128-bit registers: eight lanes, 128 bytes per step.
constexpr size_t kLanes = 8;
constexpr size_t kStepBytes = kLaneBytes * kLanes;
constexpr uint64_t kStepHigh = PowerOfX(kStepBytes * 8 + 64);
constexpr uint64_t kStepLow = PowerOfX(kStepBytes * 8);

// In 256-bit registers, two lanes of consecutive blocks each: eight registers, 256 bytes per step.
constexpr size_t kWideBytes = 2 * kLaneBytes;
constexpr size_t kWideRegisters = 8;
constexpr size_t kWideStepBytes = kWideBytes * kWideRegisters;
constexpr uint64_t kWideStepHigh = PowerOfX(kWideStepBytes * 8 + 64);
constexpr uint64_t kWideStepLow = PowerOfX(kWideStepBytes * 8);

__attribute__((target("pclmul,ssse3"))) inline __m128i ReverseBytes() {
    return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// Byte 0 goes to the top of the lane.
__attribute__((target("pclmul,ssse3"))) inline __m128i Load(const uint8_t* at) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), ReverseBytes());
}

__attribute__((target("pclmul,ssse3"))) inline __m128i Fold(__m128i lane, __m128i by, __m128i next) {
    const __m128i high = _mm_clmulepi64_si128(lane, by, 0x11);
    const __m128i low = _mm_clmulepi64_si128(lane, by, 0x00);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// The factors of a move by the given high and low constants.
__attribute__((target("pclmul,ssse3"))) inline __m128i By(uint64_t high, uint64_t low) {
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// The register stands for all bytes before the first lane; it enters as if added to their first two.
__attribute__((target("pclmul,ssse3"))) inline __m128i WithRegister(uint16_t crc) {
    return _mm_set_epi64x(static_cast<long long>(uint64_t{crc} << 48), 0);
}

// The checksum from a zero register of one lane's 16 bytes.
__attribute__((target("pclmul,ssse3"))) inline uint16_t LaneChecksum(__m128i lane) {
    uint8_t bytes[kLaneBytes];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(lane, ReverseBytes()));
    return UpdateSliced(0, bytes, kLaneBytes);
}

__attribute__((target("vpclmulqdq,avx2,pclmul"))) inline __m256i LoadWide(const uint8_t* at) {
    const __m256i reverse = _mm256_broadcastsi128_si256(ReverseBytes());
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), reverse);
}

__attribute__((target("vpclmulqdq,avx2,pclmul"))) inline __m256i FoldWide(__m256i lanes, __m256i by,
                                                                          __m256i next) {
    const __m256i high = _mm256_clmulepi64_epi128(lanes, by, 0x11);
    const __m256i low = _mm256_clmulepi64_epi128(lanes, by, 0x00);
    return _mm256_xor_si256(_mm256_xor_si256(high, low), next);
}

} // namespace

Crc16Features ProcessorFeatures() {
    __builtin_cpu_init();
    Crc16Features features;
    features.pclmul = __builtin_cpu_supports("pclmul");
    features.ssse3 = __builtin_cpu_supports("ssse3");
    features.avx2 = __builtin_cpu_supports("avx2");
    features.vpclmulqdq = __builtin_cpu_supports("vpclmulqdq");
    return features;
}

__attribute__((target("pclmul,ssse3"))) uint16_t UpdateFolded(uint16_t crc, const uint8_t* data,
                                                              size_t length) {
    if (length < kStepBytes) {
        return UpdateSliced(crc, data, length);
    }
    __m128i lanes[kLanes];
    for (size_t i = 0; i < kLanes; ++i) {
        lanes[i] = Load(data + i * kLaneBytes);
    }
    lanes[0] = _mm_xor_si128(lanes[0], WithRegister(crc));
    data += kStepBytes;
    length -= kStepBytes;

    const __m128i byStep = By(kStepHigh, kStepLow);
    while (length >= kStepBytes) {
        for (size_t i = 0; i < kLanes; ++i) {
            lanes[i] = Fold(lanes[i], byStep, Load(data + i * kLaneBytes));
        }
        data += kStepBytes;
        length -= kStepBytes;
    }

    const __m128i byLane = By(kLaneHigh, kLaneLow);
    __m128i folded = lanes[0];
    for (size_t i = 1; i < kLanes; ++i) {
        folded = Fold(folded, byLane, lanes[i]);
    }
    while (length >= kLaneBytes) {
        folded = Fold(folded, byLane, Load(data));
        data += kLaneBytes;
        length -= kLaneBytes;
    }
    return UpdateSliced(LaneChecksum(folded), data, length);
}

__attribute__((target("vpclmulqdq,avx2,pclmul"))) uint16_t UpdateFoldedWide(uint16_t crc, const uint8_t* data,
                                                                            size_t length) {
    if (length < kWideStepBytes) {
        return UpdateFolded(crc, data, length);
    }
    __m256i registers[kWideRegisters];
    for (size_t i = 0; i < kWideRegisters; ++i) {
        registers[i] = LoadWide(data + i * kWideBytes);
    }
    registers[0] = _mm256_xor_si256(registers[0], _mm256_zextsi128_si256(WithRegister(crc)));
    data += kWideStepBytes;
    length -= kWideStepBytes;

    const __m256i byStep = _mm256_broadcastsi128_si256(By(kWideStepHigh, kWideStepLow));
    while (length >= kWideStepBytes) {
        for (size_t i = 0; i < kWideRegisters; ++i) {
            registers[i] = FoldWide(registers[i], byStep, LoadWide(data + i * kWideBytes));
        }
        data += kWideStepBytes;
        length -= kWideStepBytes;
    }

    // Lane order: the low half of a register holds the earlier block.
    const __m128i byLane = By(kLaneHigh, kLaneLow);
    __m128i folded = _mm256_castsi256_si128(registers[0]);
    folded = Fold(folded, byLane, _mm256_extracti128_si256(registers[0], 1));
    for (size_t i = 1; i < kWideRegisters; ++i) {
        folded = Fold(folded, byLane, _mm256_castsi256_si128(registers[i]));
        folded = Fold(folded, byLane, _mm256_extracti128_si256(registers[i], 1));
    }
    return UpdateFolded(LaneChecksum(folded), data, length);
}

#else

Crc16Features ProcessorFeatures() {
    return Crc16Features();
}

uint16_t UpdateFolded(uint16_t crc, const uint8_t* data, size_t length) {
    return UpdateSliced(crc, data, length);
}

uint16_t UpdateFoldedWide(uint16_t crc, const uint8_t* data, size_t length) {
    return UpdateSliced(crc, data, length);
}

#endif

} // namespace Crc16Kernels
} // namespace Tarn
