/*
 * Turns a 64-bit seed into a repeatable byte sequence with the SplitMix64 generator.
 */
#include "containerbuilder/Random.h"

namespace ContainerBuilder {

uint64_t CSplitMix64::Next() {
    m_state += 0x9E3779B97F4A7C15ull;
    uint64_t z = m_state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void FillRandom(uint64_t seed, uint8_t* out, std::size_t length) {
    CSplitMix64 generator(seed);
    std::size_t i = 0;
    while (i < length) {
        uint64_t value = generator.Next();
        // Takes the low byte first, whatever the host's byte order. A length of 10 uses 8 bytes of
        // one value and 2 of the next.
        for (int k = 0; k < 8 && i < length; ++k, ++i) {
            out[i] = static_cast<uint8_t>(value);
            value >>= 8;
        }
    }
}

} // namespace ContainerBuilder
