// The deterministic byte generator behind "random SEED" contents: SplitMix64, each 64-bit output
// giving 8 bytes, least significant first. The same seed gives the same bytes on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ContainerBuilder {

class CSplitMix64 {
public:
    explicit CSplitMix64(uint64_t seed) : m_state(seed) {}
    uint64_t Next();

private:
    uint64_t m_state;
};

void FillRandom(uint64_t seed, uint8_t* out, std::size_t length);

} // namespace ContainerBuilder
